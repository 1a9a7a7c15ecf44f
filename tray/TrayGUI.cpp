#include "TrayGUI.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QMenu>
#include <QSystemTrayIcon>

#include "Console.h"
#include "Process.h"
#include "platform/Platform.h"

// The resources live in a static library: register them by hand.
static void initResources()
{
    Q_INIT_RESOURCE(tray);
}

TrayGUI::TrayGUI(QWidget* parent) : TrayGUI(Programs{QCoreApplication::applicationDirPath()}, parent) {}

TrayGUI::TrayGUI(const Programs& programs, QWidget* parent) : QMainWindow(parent), programs_(programs)
{
    initResources();
    console_ = new Console(this);
    setTrayIconActions();
    showTrayIcon();
    connect(this, &TrayGUI::start, this, &TrayGUI::showRunning);
}

TrayGUI::~TrayGUI()
{
    // A started service still running ends with its process object below;
    // the window being destroyed does not take that end in any more.
    for (QProcess* process : findChildren<QProcess*>())
        process->disconnect(this);
    trayIcon_->hide();
    arguments_.clear();
}

void TrayGUI::setArguments(const QStringList& arguments)
{
    arguments_ = arguments;
    startServer();
}

QString TrayGUI::programPath(const QString& name) const
{
    return programs_.folder + QLatin1Char('/') + name;
}

void TrayGUI::setTrayIconActions()
{
    menu_ = new QMenu(this);
    startAction_ = menu_->addAction(QIcon(QStringLiteral(":/play.png")), tr("Запустить"));
    startAction_->setObjectName(QStringLiteral("start"));
    connect(startAction_, &QAction::triggered, this, &TrayGUI::startServer);
    stopAction_ = menu_->addAction(QIcon(QStringLiteral(":/stop.png")), tr("Остановить"));
    stopAction_->setObjectName(QStringLiteral("stop"));
    connect(stopAction_, &QAction::triggered, this, &TrayGUI::stopServer);
    menu_->addSeparator();
    QAction* admin = menu_->addAction(QIcon(QStringLiteral(":/admin_panel.png")), tr("Управление"));
    admin->setObjectName(QStringLiteral("adminPanel"));
    connect(admin, &QAction::triggered, this, &TrayGUI::runControlUtil);
    QAction* log = menu_->addAction(QIcon(QStringLiteral(":/log.png")), tr("Открыть LOG"));
    log->setObjectName(QStringLiteral("openLog"));
    connect(log, &QAction::triggered, this, &TrayGUI::openLOGFile);
    QAction* terminal = menu_->addAction(tr("Показать терминал"));
    terminal->setObjectName(QStringLiteral("showTerminal"));
    terminal->setCheckable(true);
    connect(terminal, &QAction::triggered, this, &TrayGUI::showTerminal);
    menu_->addSeparator();
    QAction* exit = menu_->addAction(tr("Выход"));
    exit->setObjectName(QStringLiteral("exit"));
    connect(exit, &QAction::triggered, this, &TrayGUI::closeApp);
}

void TrayGUI::showTrayIcon()
{
    trayIcon_ = new QSystemTrayIcon(this);
    trayIcon_->setIcon(QIcon(QStringLiteral(":/key.png")));
    trayIcon_->setContextMenu(menu_);
    trayIcon_->setToolTip(QStringLiteral("Talvex"));
    // Without a tray host (as on the offscreen platform) the launcher still
    // runs; only its menu cannot be reached.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        trayIcon_->show();
}

void TrayGUI::showRunning(bool running)
{
    startAction_->setEnabled(!running);
    stopAction_->setEnabled(running);
}

void TrayGUI::startServer()
{
    auto* found = new Process(programs_.service.toUtf8(), this);
    if (found->findRunning()) {
        found->attach();
        connect(found, &Process::finished, this, [this, found] { serviceEnded(found->exitCode(), found); });
        emit start(true);
        return;
    }
    delete found;

    auto* process = new QProcess(this);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, process](int code, QProcess::ExitStatus) { serviceEnded(code, process); });
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, process] { echoOutput(process, QProcess::StandardOutput); });
    connect(process, &QProcess::readyReadStandardError, this,
            [this, process] { echoOutput(process, QProcess::StandardError); });
    process->start(programPath(programs_.service), arguments_, QIODevice::ReadWrite);
    // Qt reports a failed exec only once the child has tried it.
    if (!process->waitForStarted() || process->state() != QProcess::Running) {
        process->disconnect(this);
        process->deleteLater();
        return;
    }
    service_ = process;
    emit start(true);
}

void TrayGUI::serviceEnded(int exitCode, QObject* process)
{
    qDebug().noquote() << "Talvex closed with code: " + QString::number(exitCode);
    arguments_.clear();
    if (auto* started = qobject_cast<QProcess*>(process))
        started->close();
    process->deleteLater();
    emit start(false);
}

void TrayGUI::echoOutput(QProcess* process, QProcess::ProcessChannel channel)
{
    process->setReadChannel(channel);
    while (process->canReadLine()) {
        QString line = QString::fromUtf8(process->readLine());
        line.remove(QLatin1Char('\r'));
        line.remove(QLatin1Char('\n'));
        if (!line.isEmpty())
            qDebug().noquote() << line;
    }
}

void TrayGUI::stopServer()
{
    if (startAction_->isEnabled())
        return;
    auto* stop = new QProcess(this);
    connect(stop, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, stop](int code, QProcess::ExitStatus) { serviceEnded(code, stop); });
    connect(stop, &QProcess::errorOccurred, this, [stop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            stop->deleteLater();
    });
    stop->start(programPath(programs_.service), {QStringLiteral("stop")}, QIODevice::ReadWrite);
    stop->waitForFinished(stopCommandWaitMs);
}

void TrayGUI::runControlUtil()
{
    if (control_)
        return;
    control_ = new QProcess(this);
    QProcess* control = control_;
    connect(control, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, control](int code, QProcess::ExitStatus) {
                qDebug().noquote() << "TalvexControl closed with code: " + QString::number(code);
                control->close();
                control->deleteLater();
                if (control_ == control)
                    control_ = nullptr;
            });
    control->start(programPath(programs_.control), QStringList());
    if (!control->waitForStarted() || control->state() != QProcess::Running) {
        qDebug().noquote() << "Can't open TalvexControl\n";
        // Forgotten, so that a later click tries again.
        control->disconnect(this);
        control->deleteLater();
        control_ = nullptr;
    }
}

void TrayGUI::openLOGFile()
{
    std::string home;
    try {
        home = platform::homeFolder();
    } catch (const std::exception&) {
        return;  // no profile folder: nothing to open
    }
    const QString folder = QDir(QString::fromStdString(home)).filePath(QStringLiteral(".Talvex/logs"));
    QProcess::startDetached(QStringLiteral("xdg-open"), {folder});
}

void TrayGUI::showTerminal(bool show)
{
    console_->setVisible(show);
}

void TrayGUI::closeApp()
{
    stopServer();
    // The stop command only asks; a service this launcher started gets the
    // time to end by itself before its process object goes with the window.
    if (service_ && service_->state() != QProcess::NotRunning)
        service_->waitForFinished(serviceEndWaitMs);
    QApplication::closeAllWindows();
    QCoreApplication::exit(0);
}
