#include "FileHashWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTranslator>

#include <exception>

#include "FileDigest.h"

// The icon lives in a static library: register it by hand.
static void initResources()
{
    Q_INIT_RESOURCE(filehash);
}

namespace {

// Thrown from the message pump when the window was closed mid-computation.
struct Abandoned {};

const QString prompt = QStringLiteral("Укажите путь к файлу:");

// The two painted texts: the prompt from the left edge to the counter, the
// counter up to a gap before the progress bar.
const QRect promptPlace(10, 20, FileHashWindow::promptRoom(), 0);
const QRect counterPlace(245, 20, FileHashWindow::counterRoom(), 0);

// Bold `face` ("courier new"), 17 pixels high and 7 wide on average.
QFont windowFont(const QString& face)
{
    QFont font(face);
    font.setStyleHint(QFont::TypeWriter);
    font.setPixelSize(17);
    font.setWeight(QFont::Bold);
    const int width = QFontMetrics(font).averageCharWidth();
    if (width > 0 && width != 7)
        font.setStretch(qBound(1, 700 / width, 4000));
    return font;
}

QPlainTextEdit* makeEdit(QWidget* parent, const QRect& place, bool readOnly)
{
    auto* edit = new QPlainTextEdit(parent);
    edit->setGeometry(place);
    edit->setReadOnly(readOnly);
    edit->setFrameShape(QFrame::Box);
    edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    return edit;
}

// `font`, narrowed where `text` would not fit `room` pixels: the width is
// measured on the text itself, whichever face the desktop gives.
QFont fitted(QFont font, const QString& text, int room)
{
    int stretch = font.stretch() > 0 ? font.stretch() : 100;
    while (QFontMetrics(font).horizontalAdvance(text) > room && stretch > 1) {
        stretch -= qMax(1, stretch / 50);
        font.setStretch(stretch);
    }
    return font;
}

}  // namespace

QString FileHashWindow::widestCounter(const QFont& font)
{
    // The largest count, written with the widest digit of the face.
    const QFontMetrics metrics(font);
    QChar widest = QLatin1Char('0');
    for (char digit = '1'; digit <= '9'; ++digit) {
        if (metrics.horizontalAdvance(QLatin1Char(digit)) > metrics.horizontalAdvance(widest))
            widest = QLatin1Char(digit);
    }
    const QString number(int(QString::number(filehash::maxBlockCount).size()), widest);
    return counterText(number, number);
}

QString FileHashWindow::counterText(const QString& index, const QString& count)
{
    return QStringLiteral("Часть файла %1 из %2").arg(index, count);
}

bool FileHashWindow::loadQtRussian(QTranslator& translator)
{
    return translator.load(QStringLiteral("qt_ru"), QLibraryInfo::location(QLibraryInfo::TranslationsPath));
}

QString FileHashWindow::startFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

FileHashWindow::FileHashWindow(QWidget* parent, const QString& face)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::WindowSystemMenuHint),
      font_(windowFont(face)),
      promptFont_(fitted(font_, prompt, promptPlace.width())),
      counterFont_(fitted(font_, widestCounter(font_), counterPlace.width()))
{
    initResources();
    setWindowTitle(QStringLiteral("Расчет хеш-функции ГОСТ Р 34.11-2012 для файла"));
    setWindowIcon(QIcon(QStringLiteral(":/filehash.png")));
    setFixedSize(620, 180);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect desktop = screen->geometry();
        move(desktop.width() / 3 - 150, desktop.height() / 3 - 75);
    }
    setFont(font_);

    progress_ = new QProgressBar(this);
    progress_->setObjectName(QStringLiteral("progress"));
    progress_->setGeometry(progressLeft(), 20, 200, 20);
    progress_->setTextVisible(false);
    progress_->setRange(0, 100);
    progress_->setValue(0);

    chooseButton_ = new QPushButton(QStringLiteral("Выбор файла"), this);
    chooseButton_->setObjectName(QStringLiteral("chooseFile"));
    chooseButton_->setGeometry(480, 50, 120, 40);
    connect(chooseButton_, &QPushButton::clicked, this, &FileHashWindow::chooseFile);

    computeButton_ = new QPushButton(QStringLiteral("Посчитать"), this);
    computeButton_->setObjectName(QStringLiteral("compute"));
    computeButton_->setGeometry(480, 100, 120, 30);
    connect(computeButton_, &QPushButton::clicked, this, &FileHashWindow::compute);

    pathEdit_ = makeEdit(this, QRect(10, 50, 460, 40), false);
    pathEdit_->setObjectName(QStringLiteral("path"));
    resultEdit_ = makeEdit(this, QRect(10, 100, 460, 30), true);
    resultEdit_->setObjectName(QStringLiteral("result"));
    fitDigestLine(resultEdit_);
}

// The 64 digits of a digest on one line of the result box: no wrapping,
// and the font narrowed where its digits would not fit the box.
void FileHashWindow::fitDigestLine(QPlainTextEdit* edit)
{
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    edit->document()->setDocumentMargin(2);
    const QString widest(64, QLatin1Char('D'));
    const int room = edit->width() - 2 * edit->frameWidth() - 2 * 2 - 2;
    edit->setFont(fitted(edit->font(), widest, room));
}

void FileHashWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(QPalette::WindowText));
    painter.setFont(promptFont_);
    painter.drawText(promptPlace.adjusted(0, 0, 0, QFontMetrics(promptFont_).height()), Qt::AlignLeft | Qt::AlignTop,
                     prompt);
    if (!status_.isEmpty()) {
        painter.setFont(counterFont_);
        painter.drawText(counterPlace.adjusted(0, 0, 0, QFontMetrics(counterFont_).height()),
                         Qt::AlignLeft | Qt::AlignTop, status_);
    }
}

void FileHashWindow::closeEvent(QCloseEvent* event)
{
    closed_ = true;
    event->accept();
}

void FileHashWindow::chooseFile()
{
    const QStringList chosen = QFileDialog::getOpenFileNames(nullptr, QString(), startFolder());
    QString path;
    if (chosen.size() == 1)
        path = chosen.front();
    else if (chosen.size() > 1)
        path = QFileInfo(chosen.front()).absolutePath();
    pathEdit_->setPlainText(path);
}

void FileHashWindow::setProgressRange(uint32_t count)
{
    blockCount_ = count;
    progress_->setRange(0, static_cast<int>(count) + 1);
}

void FileHashWindow::onBlockProgress(uint32_t index)
{
    // The file could be opened: the last digest belongs to another file.
    if (index == 0)
        resultEdit_->clear();
    // The file is read in a fixed number of parts: say which of them.
    status_ = counterText(QString::number(index + 1), QString::number(blockCount_));
    update();
    progress_->setValue(progress_->value() + 1);
}

void FileHashWindow::pumpMessages()
{
    QCoreApplication::processEvents();
    if (closed_)
        throw Abandoned{};
}

void FileHashWindow::compute()
{
    if (computing_)
        return;
    computing_ = true;
    chooseButton_->setEnabled(false);
    computeButton_->setEnabled(false);
    progress_->setValue(0);
    try {
        // File names are UTF-8 here; the path goes to the system as it was typed.
        const std::string path = QFile::encodeName(pathEdit_->toPlainText()).toStdString();
        setProgressRange(filehash::blockCount(path));
        const filehash::DigestBuffer digest = filehash::hashFile(
            path, [this](uint32_t index) { onBlockProgress(index); }, [this] { pumpMessages(); });
        progress_->setValue(progress_->value() + 1);
        resultEdit_->setPlainText(QString::fromStdString(filehash::digestText(digest)));
    } catch (const Abandoned&) {
    } catch (const std::exception& error) {
        QMessageBox box(QMessageBox::Critical, QStringLiteral("Ошибка"), QString::fromUtf8(error.what()),
                        QMessageBox::Ok, QApplication::activeWindow());
        box.exec();
    }
    chooseButton_->setEnabled(true);
    computeButton_->setEnabled(true);
    computing_ = false;
}
