/*
 * Keeps the state the whole GUI shares in file-level variables: the settings store, the remembered
 * log path, the status bar and its permanent widget. Settings reads and writes an INI file and
 * supplies a default for what is not stored, while the log functions take their path from it once.
 * The store therefore has to be set before the log path is first asked for, or the default path
 * stays in use. The status functions work with or without a bar, and the permanent widget moves
 * into the bar when one is there.
 */
#include "Settings.h"

#include <platform/Platform.h>

#include "Config.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QPixmap>
#include <QPointer>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTextCodec>

namespace {

// The desktop's documents folder (its user-dirs entry, "~/Документы" on a
// Russian desktop), or the home folder where that folder is missing.
QString defaultExportPath()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString folder = !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
    // Callers get a path that ends with a slash, so a file name can be appended directly.
    return folder.endsWith('/') ? folder : folder + "/";
}

// The default, fixed at its first use.

const QString& defaultPathToLog()
{
    static const QString path = QDir::homePath() + "/.Talvex/logs/TalvexControl.log";
    return path;
}

// Not owned here: setInstance replaces the pointer without deleting the old store.
Settings* theSettings = nullptr;
// QPointer turns null when Qt destroys the bar or the widget, so later calls see that it is gone
// instead of using a dead pointer.
QPointer<QStatusBar> theStatusBar;
QPointer<StatusBarWidget> theStatusWidget;
bool logPathKnown = false;
QString keptLogPath;

}  // namespace

Settings::Settings(const QString& filePath)
{
    if (!QFile::exists(filePath)) {
        QFile file(filePath);
        if (file.open(QIODevice::WriteOnly))
            file.close();
    }
    opened = true;
    settings = std::make_unique<QSettings>(filePath, QSettings::IniFormat);
    // Set before any value is read or written: without a codec Qt 5 reads INI text as Latin-1 and
    // writes other characters as escape sequences.
    settings->setIniCodec(QTextCodec::codecForName("utf-8"));
}

QString Settings::exportPath() const { return value("ExportPath", defaultExportPath()).toString(); }
QString Settings::locale() const { return value("Locale", "DEFAULT").toString(); }
QString Settings::pathToLog() const { return value("PathToLOG", defaultPathToLog()).toString(); }
QString Settings::serverPort() const
{
    // The service's configuration is looked up on each call, even when a stored ServerPort then
    // wins. The fallback is not written to the store, so a later change of the service's port is
    // followed.
    const std::optional<uint16_t> configured = servicePort();
    return value("ServerPort", configured ? QString::number(*configured) : QString("8080")).toString();
}

std::optional<uint16_t> Settings::servicePort()
{
    // An exception from the folder lookup or the parser becomes an empty result, so callers need
    // only one check for a missing port.
    try {
        const std::filesystem::path file =
            platform::commonDataFolder() / "Talvex" / platform::userName() / "config.txt";
        QFile config(QString::fromStdString(file.string()));
        if (!config.open(QIODevice::ReadOnly))
            return std::nullopt;
        return config::configuredPort(config.readAll().toStdString());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void Settings::setLocale(const QString& value) { setValue("Locale", value); }
void Settings::setServerPort(const QString& value) { setValue("ServerPort", value); }

QVariant Settings::value(const QString& key, const QVariant& defaultValue) const
{
    return settings->value(key, defaultValue);
}

bool Settings::setValue(const QString& key, const QVariant& value)
{
    if (!opened)
        return false;
    settings->setValue(key, value);
    // Written out at once; QSettings would otherwise delay it until the event loop or its
    // destructor.
    settings->sync();
    return true;
}

Settings* Settings::instance() { return theSettings; }
void Settings::setInstance(Settings* settings) { theSettings = settings; }

bool makeOwnerOnlyFolder(const QString& path)
{
    try {
        platform::createPrivateFolder(QFile::encodeName(path).toStdString());
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// Tries to create the folder on each call, so one removed while the GUI runs comes back. The path
// is returned whatever the outcome.
QString talvexFolder()
{
    const QString folder = QDir::homePath() + "/.Talvex";
    makeOwnerOnlyFolder(folder);
    return folder;
}

QString logPath()
{
    // The first call fixes the path: a PathToLOG changed afterwards takes effect only after
    // resetLogPath.
    if (!logPathKnown) {
        keptLogPath = theSettings ? theSettings->pathToLog() : defaultPathToLog();
        logPathKnown = true;
    }
    return keptLogPath;
}

void resetLogPath() { logPathKnown = false; }

void writeLog(const QString& path, const QString& text, int level)
{
    // Indexed by LogLevel, so the order must follow the enum: ERROR is 2 and picks "ERROR ". A
    // level outside 0 to 4 is logged without a word.
    static const char* const words[] = {"DEBUG ", "WARNING ", "ERROR ", "FATAL ", "INFO "};
    QString line = QDateTime::currentDateTime().toString("yyyy-MM-dd hh:mm:ss ");
    if (level >= 0 && level <= 4)
        line += words[level];
    line += text;
    line += '\n';
    // DEBUG lines are never written, and an empty path turns logging off.
    if (level == DEBUG || path.isEmpty())
        return;
    // Opened for each line in append mode, so earlier lines stay. If the file cannot be opened the
    // line is dropped without notice to the caller.
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return;
    file.write(line.toUtf8());
    file.close();
}

void writeLog(const QString& path, const char* text, int level)
{
    // Bytes are taken as Latin-1, so Cyrillic text has to go through the QString overload.
    writeLog(path, QString::fromLatin1(text), level);
}

ExceptionBox::ExceptionBox(const QString& message) : message(message.toUtf8().toStdString()) {}

// The pointer stays valid only as long as the exception object lives.
const char* ExceptionBox::what() const noexcept { return message.c_str(); }

void setMainStatusBar(QStatusBar* bar) { theStatusBar = bar; }
QStatusBar* mainStatusBar() { return theStatusBar; }

QString fittedStatusText(const QString& text, const QFontMetrics& metrics, int room)
{
    if (metrics.horizontalAdvance(text) <= room)
        return text;
    // A sentence "what happened: what to do" keeps its instruction whole.
    const int colon = text.indexOf(": ");
    // A slash suggests a path, which is better cut in the middle. Otherwise "Cannot save: choose
    // another folder" becomes "Choose another folder", provided that this fits.
    if (colon > 0 && !text.contains('/')) {
        QString instruction = text.mid(colon + 2);
        instruction[0] = instruction[0].toUpper();
        if (metrics.horizontalAdvance(instruction) <= room)
            return instruction;
    }
    return metrics.elidedText(text, Qt::ElideMiddle, room);
}

void showStatusMessage(const QString& text)
{
    if (theStatusBar) {
        // The message keeps to its side of the permanent widget: a long one
        // loses its middle (a path's folders), and is whole in the tool tip.
        if (theStatusBar->layout())
            theStatusBar->layout()->activate();  // the permanent widget where it now is
        // Room is measured up to the permanent widget if it is visible in this bar, else over the
        // whole width, less 12 pixels: a widget starting at 700 leaves 688.
        int room = theStatusBar->width() - 12;
        if (theStatusWidget && theStatusWidget->parentWidget() == theStatusBar && theStatusWidget->isVisible())
            room = theStatusWidget->geometry().left() - 12;
        // A bar not yet on screen has no dependable geometry, so the text is then passed on uncut.
        const bool fit = theStatusBar->isVisible() && room > 0;
        const QString shown = fit ? fittedStatusText(text, theStatusBar->fontMetrics(), room) : text;
        theStatusBar->setToolTip(shown == text ? QString() : text);
        theStatusBar->showMessage(shown, 60000);
    }
    // Lets the message appear before a long operation that follows. Other events and slots may run
    // inside this call, so callers must be ready for re-entry.
    QCoreApplication::processEvents();
}

void clearStatusMessage()
{
    if (theStatusBar) {
        theStatusBar->setToolTip(QString());
        theStatusBar->clearMessage();
    }
}

StatusBarWidget::StatusBarWidget(QWidget* parent)
    : QWidget(parent), stateText(new QLabel), stateIcon(new QLabel), userName(new QLabel)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(12, 0, 0, 0);  // apart from the message
    userName->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    stateText->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    stateIcon->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The labels are created without a parent; adding them to this widget's layout makes them its
    // children.
    layout->addWidget(userName);
    layout->addSpacing(50);
    layout->addWidget(stateText);
    layout->addWidget(stateIcon);
}

StatusBarWidget::~StatusBarWidget()
{
    stateText->deleteLater();
    stateIcon->deleteLater();
    userName->deleteLater();
}

void StatusBarWidget::setConnectionState(bool connected, const QString& text)
{
    stateText->setText(text);
    const QPixmap icon(connected ? ":/connected.png" : ":/disconnected.png");
    stateIcon->setPixmap(icon.scaledToHeight(15, Qt::SmoothTransformation));
}

void StatusBarWidget::setUserName(const QString& text) { userName->setText(text); }

StatusBarWidget* statusBarWidget() { return theStatusWidget; }

namespace {

StatusBarWidget* ensureStatusBarWidget()
{
    // One widget, moved into the status bar of the moment (one made before
    // any bar would otherwise be left without an owner).
    if (!theStatusWidget)
        theStatusWidget = new StatusBarWidget;
    // Adding the widget also makes the bar its parent, so the check keeps later calls from adding
    // it again.
    if (theStatusBar && theStatusWidget->parentWidget() != theStatusBar)
        theStatusBar->addPermanentWidget(theStatusWidget, 0);
    return theStatusWidget;
}

}  // namespace

void showConnectionState(bool connected, const QString& text)
{
    // May be called before there is a bar: the widget keeps the state and enters the bar on a
    // later call.
    ensureStatusBarWidget()->setConnectionState(connected, text);
}

void showUserName(const QString& text) { ensureStatusBarWidget()->setUserName(text); }
