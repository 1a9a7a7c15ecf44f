#include "TrayGUI.h"

#include <QAction>
#include <QApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include "Console.h"
#include "ServiceWatch.h"
#include "ServiceErrors.h"
#include "TrayStart.h"
#include "platform/Platform.h"
#include "platform/Processes.h"

#include <poll.h>
#include <unistd.h>

// The resources live in a static library: register them by hand.
static void initResources()
{
    Q_INIT_RESOURCE(tray);
}

TrayGUI::TrayGUI(QWidget* parent) : TrayGUI(Programs{QCoreApplication::applicationDirPath()}, parent) {}

TrayGUI::TrayGUI(const Programs& programs, QWidget* parent) : QMainWindow(parent), programs_(programs)
{
    initResources();
    clock_.start();
    console_ = new Console(this);
    setTrayIconActions();
    showTrayIcon();
    connect(this, &TrayGUI::start, this, &TrayGUI::showRunning);
    connect(console_, &Console::closed, this, [this] { terminalAction_->setChecked(false); });
}

TrayGUI::~TrayGUI()
{
    // However the launcher ends, a service it started is stopped, not killed
    // with its process object. The window being destroyed takes no process
    // end in any more.
    endStartedService();
    // The administration GUI goes on by itself (its output is not ours to
    // read, so nothing breaks when the launcher is gone).
    if (control_ && control_->state() != QProcess::NotRunning) {
        control_->disconnect(this);
        control_->setParent(nullptr);
        control_ = nullptr;
    }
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
    terminalAction_ = terminal;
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
    trayIcon_->setToolTip(tr("Талвекс"));
    // Without a tray host (as on the offscreen platform) the launcher still
    // runs; only its menu cannot be reached.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        trayIcon_->show();
}

void TrayGUI::showRunning(bool running)
{
    startAction_->setEnabled(!running);
    stopAction_->setEnabled(running);
    trayIcon_->setToolTip(running ? tr("Талвекс: служба работает") : tr("Талвекс: служба остановлена"));
}

void TrayGUI::tell(const QString& text)
{
    qDebug().noquote() << text;
    if (trayIcon_->isVisible())
        trayIcon_->showMessage(tr("Талвекс"), text, QSystemTrayIcon::Warning, 15000);
}

void TrayGUI::startServer()
{
    stopAsked_ = false;
    auto* found = new Process(programs_.service.toUtf8(), this);
    if (found->findRunning()) {
        found->attach();
        attached_ = found->pid();
        qDebug().noquote() << QStringLiteral("Talvex (process %1) runs already: attached to it").arg(attached_);
        connect(found, &Process::finished, this,
                [this, found] { serviceEnded(found->exitCode(), found, Ended::Attached); });
        emit start(true);
        return;
    }
    // Another account's program at the port: a start could only fail.
    const platform::PortHolder holder = found->portHolder();
    delete found;
    if (holder.kind == platform::PortHolder::Kind::otherAccount) {
        const QString text = tr("Порт %1 занят программой учётной записи %2 (uid %3).")
                                 .arg(holder.port)
                                 .arg(QString::fromStdString(platform::accountName(holder.uid)))
                                 .arg(holder.uid);
        qDebug().noquote() << "Talvex not started: " + QString::fromStdString(platform::describe(holder));
        tell(tray::wrapped(text + QLatin1Char(' ') +
                           tr("Каждой учётной записи нужен свой порт: выберите другой командой "
                              "«Talvex create-config --port=N» или ключом common.server_port.")));
        emit start(false);
        return;
    }

    auto* process = new QProcess(this);
    connect(process, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, process](int code, QProcess::ExitStatus status) {
                serviceEnded(code, process, status == QProcess::CrashExit ? Ended::Crashed : Ended::Started);
            });
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this, process] { echoOutput(process, QProcess::StandardOutput); });
    connect(process, &QProcess::readyReadStandardError, this,
            [this, process] { echoOutput(process, QProcess::StandardError); });
    // In the folder where the service may write its files, wherever the
    // launcher itself was started.
    process->setWorkingDirectory(tray::talvexFolder());
    lastServiceError_.clear();
    lastServiceErrorAt_.invalidate();
    selfEnd_ = tray::SelfEnd::None;
    serviceArguments_ = arguments_;
    process->start(programPath(programs_.service), arguments_, QIODevice::ReadWrite);
    // Qt reports a failed exec only once the child has tried it.
    if (!process->waitForStarted() || process->state() != QProcess::Running) {
        qDebug().noquote() << "Can't start Talvex: " + process->errorString();
        tell(tr("Не удалось запустить службу Талвекс: программа %1 не найдена или не запускается.")
                 .arg(programPath(programs_.service)));
        trayIcon_->setToolTip(tr("Талвекс: служба остановлена"));
        process->disconnect(this);
        process->deleteLater();
        return;
    }
    service_ = process;
    tray::stopAtExit(process->processId(), programPath(programs_.service), tray::talvexFolder(), stopCommandWaitMs,
                     serviceEndWaitMs, secondStartsPath_);
    emit start(true);
}

void TrayGUI::serviceEnded(int exitCode, QObject* process, Ended what)
{
    const bool handedOver = what == Ended::Attached && handedOver_;
    if (what == Ended::Attached) {
        // Only the parent of a process learns its exit status: the code the
        // watch reports is a placeholder, not the service's.
        qDebug().noquote() << QStringLiteral("Talvex (process %1) has ended; its exit code is unknown to this "
                                             "launcher, which did not start it")
                                  .arg(attached_);
        attached_ = -1;
        if (handedOver_)
            tray::forgetStopAtExit();
        handedOver_ = false;
        // A service handed over by its launcher is this one's to start
        // again: its own log tells why it stopped.
        if (handedOver)
            selfEnd_ = tray::lastSelfEnd(serviceLogTail());
    } else {
        qDebug().noquote() << "Talvex closed with code: " + QString::number(exitCode);
    }
    if (what == Ended::Started || what == Ended::Crashed)
        tray::forgetStopAtExit();
    arguments_.clear();
    if (auto* started = qobject_cast<QProcess*>(process)) {
        if (what != Ended::StopCommand) {
            echoOutput(started, QProcess::StandardOutput);  // lines not read yet
            echoOutput(started, QProcess::StandardError);
        }
        started->close();
    }
    process->deleteLater();
    // The service stops by itself after 24 hours or a clock set back, with
    // exit code 1: clients would find nothing until someone started it.
    const bool selfEnded = ((what == Ended::Started && exitCode == 1) || handedOver) && !stopAsked_ &&
                           selfEnd_ != tray::SelfEnd::None;
    const bool restart = selfEnded && restartAfterSelfEnd();
    // Another session's launcher starts its service again after a self-made
    // end: this one follows it there.
    if (what == Ended::Attached && !handedOver && !stopAsked_ &&
        tray::lastSelfEnd(serviceLogTail()) != tray::SelfEnd::None) {
        emit start(false);
        attachAgain(attachTries);
        return;
    }
    if (what != Ended::StopCommand && !stopAsked_ && !selfEnded) {
        // What the last error means to the user, when it came just before
        // the end; the raw lines are in the console.
        const qint64 errorAge = lastServiceErrorAt_.isValid() ? lastServiceErrorAt_.elapsed() : -1;
        tell(what == Ended::Attached ? tray::wrapped(tr("Служба Талвекс завершилась."))
                                     : tray::endNotice(what == Ended::Crashed, exitCode, lastServiceError_, errorAge));
    }
    emit start(false);
    if (restart) {
        arguments_ = serviceArguments_;
        qDebug().noquote() << "Talvex stopped by itself: started again";
        startServer();
    }
}

void TrayGUI::attachAgain(int tries)
{
    if (stopAsked_ || service_ || attached_ > 0)
        return;
    Process found(programs_.service.toUtf8());
    if (found.findRunning()) {
        startServer();
        return;
    }
    if (tries <= 0) {
        tell(tray::wrapped(tr("Служба Талвекс завершилась.")));
        return;
    }
    QTimer::singleShot(attachStepMs, this, [this, tries] { attachAgain(tries - 1); });
}

QString TrayGUI::serviceLogTail() const
{
    QFile log(tray::talvexFolder() + QStringLiteral("/logs/Talvex.log"));
    if (!log.open(QIODevice::ReadOnly))
        return QString();
    const qint64 tail = 16384;
    if (log.size() > tail)
        log.seek(log.size() - tail);
    return QString::fromUtf8(log.readAll());
}

bool TrayGUI::restartAfterSelfEnd()
{
    const qint64 now = clock_.elapsed();
    while (!restarts_.isEmpty() && now - restarts_.first() > restartWindowMs)
        restarts_.removeFirst();
    const bool restart = restarts_.size() < maxRestarts;
    if (restart)
        restarts_ << now;
    tell(tray::selfEndNotice(selfEnd_, restart));
    return restart;
}

void TrayGUI::echoOutput(QProcess* process, QProcess::ProcessChannel channel)
{
    process->setReadChannel(channel);
    while (process->canReadLine()) {
        QString line = QString::fromUtf8(process->readLine());
        line.remove(QLatin1Char('\r'));
        line.remove(QLatin1Char('\n'));
        if (line.isEmpty())
            continue;
        qDebug().noquote() << line;
        const tray::SelfEnd why = process == service_ ? tray::selfEnd(line) : tray::SelfEnd::None;
        if (why != tray::SelfEnd::None)
            selfEnd_ = why;
        if (process == service_ && tray::isServiceError(line, channel == QProcess::StandardError)) {
            lastServiceError_ = line;
            lastServiceErrorAt_.start();
        }
    }
}

void TrayGUI::stopServer()
{
    if (startAction_->isEnabled())
        return;
    runStopCommand();
}

void TrayGUI::runStopCommand()
{
    stopAsked_ = true;
    auto* stop = new QProcess(this);
    connect(stop, QOverload<int, QProcess::ExitStatus>::of(&QProcess::finished), this,
            [this, stop](int code, QProcess::ExitStatus) { serviceEnded(code, stop, Ended::StopCommand); });
    connect(stop, &QProcess::errorOccurred, this, [stop](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            stop->deleteLater();
    });
    stop->setWorkingDirectory(tray::talvexFolder());
    stop->start(programPath(programs_.service), {QStringLiteral("stop")}, QIODevice::ReadWrite);
    stop->waitForFinished(stopCommandWaitMs);
}

void TrayGUI::endStartedService()
{
    if (handedOver_ && attached_ > 0) {
        endHandedOverService();
        return;
    }
    if (!service_ || service_->state() == QProcess::NotRunning)
        return;
    QProcess* service = service_;
    if (!stopAsked_) {
        // The launcher of another desktop session attached to it keeps it.
        if (!secondStartsPath_.isEmpty() &&
            tray::handOver(service->processId(),
                           tray::otherSessionSockets(QFile::encodeName(secondStartsPath_).toStdString()),
                           tray::handOverWaitMs)) {
            qDebug().noquote() << "Talvex is left running for the launcher of another session";
            leaveRunning(service);
            return;
        }
        runStopCommand();
    }
    if (service->state() == QProcess::NotRunning || service->waitForFinished(serviceEndWaitMs))
        return;
    // Destroying the process object would kill the service: it is left to
    // end by itself.
    qDebug().noquote() << "Talvex has not ended after the stop command; left running";
    leaveRunning(service);
}

void TrayGUI::leaveRunning(QProcess* service)
{
    tray::forgetStopAtExit();
    service->disconnect(this);
    service->setParent(nullptr);
    service_ = nullptr;
}

void TrayGUI::endHandedOverService()
{
    // Not our child: its end is seen through a watch of the process.
    const int watch = platform::openProcessWatch(static_cast<pid_t>(attached_));
    if (!stopAsked_)
        runStopCommand();
    if (watch < 0)
        return;
    pollfd ended{watch, POLLIN, 0};
    if (::poll(&ended, 1, serviceEndWaitMs) <= 0)
        qDebug().noquote() << "Talvex has not ended after the stop command; left running";
    ::close(watch);
    tray::forgetStopAtExit();
}

bool TrayGUI::raiseRunningControl()
{
    QLocalSocket socket;
    socket.connectToServer(tray::controlSocketPath());
    if (!socket.waitForConnected(1000))
        return false;
    socket.write("raise\n");
    socket.flush();
    socket.disconnectFromServer();
    return true;
}

void TrayGUI::runControlUtil()
{
    // A GUI of this user that runs already (started here or not) shows its
    // window; one started here that does not listen yet is still starting.
    if (raiseRunningControl() || control_)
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
    control->setWorkingDirectory(tray::talvexFolder());
    control->setProcessChannelMode(QProcess::ForwardedChannels);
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
    // Only what this launcher started is stopped (and waited for); a service
    // it found running, started in a terminal, goes on as the session's end
    // leaves it.
    if (attached_ > 0 && !service_ && !handedOver_)
        qDebug().noquote() << "Talvex (process " + QString::number(attached_) +
                                  ") was not started by this launcher: left running";
    endStartedService();
    QApplication::closeAllWindows();
    QCoreApplication::exit(0);
}

bool TrayGUI::listenForSecondStarts(const QString& path)
{
    delete secondStarts_;
    secondStartsPath_ = path;
    secondStarts_ = new QLocalServer(this);
    secondStarts_->setSocketOptions(QLocalServer::UserAccessOption);
    // The instance lock is ours: what is there is a dead launcher's.
    QLocalServer::removeServer(path);
    connect(secondStarts_, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* caller = secondStarts_->nextPendingConnection()) {
            // The request may be in before the signal is connected.
            const auto read = [this, caller] {
                const QByteArray request = caller->readAll();
                if (request.startsWith("take "))
                    caller->write(takeOver(request.mid(5).trimmed().toLong()) ? "taken\n" : "no\n");
                else if (request.contains("show"))
                    showMenuForSecondStart();
            };
            connect(caller, &QLocalSocket::readyRead, this, read);
            connect(caller, &QLocalSocket::disconnected, caller, &QObject::deleteLater);
            read();
        }
    });
    return secondStarts_->listen(path);
}

bool TrayGUI::askRunningToShow(const QString& path)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    if (!socket.waitForConnected(1000))
        return false;
    socket.write("show\n");
    const bool sent = socket.waitForBytesWritten(1000);
    socket.disconnectFromServer();
    return sent;
}

void TrayGUI::showMenuForSecondStart()
{
    qDebug().noquote() << "TalvexTray started again: it runs already, its menu is shown";
    const QRect icon = trayIcon_->isVisible() ? trayIcon_->geometry() : QRect();
    // A menu at the icon says it all; a balloon there would cover its
    // entries. Only an icon whose place is unknown gets one.
    if (trayIcon_->isVisible() && !icon.isValid())
        trayIcon_->showMessage(tr("Талвекс"), tr("Талвекс уже запущен: его меню здесь, в области уведомлений."),
                               QSystemTrayIcon::Information, 10000);
    QScreen* screen = icon.isValid() ? QGuiApplication::screenAt(icon.center()) : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect();
    menu_->popup(menuPlace(icon, menu_->sizeHint(), area));
    menu_->activateWindow();
}

bool TrayGUI::takeOver(long pid)
{
    if (pid <= 0 || pid != attached_)
        return false;
    handedOver_ = true;
    // Its arguments, for a start again after it stopped by itself.
    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(pid));
    serviceArguments_.clear();
    if (commandLine.open(QIODevice::ReadOnly)) {
        QByteArray text = commandLine.readAll();
        text.chop(1);  // each argument ends with a zero byte
        const QList<QByteArray> words = text.split('\0');
        for (int i = 1; i < words.size(); ++i)
            serviceArguments_ << QString::fromLocal8Bit(words[i]);
    }
    tray::talvexFolder();  // made when missing
    if (!tray::leaveDisplayToService(pid))
        qDebug().noquote() << "Can't leave this session's display to the service";
    qDebug().noquote() << QStringLiteral("Talvex (process %1) is handed over by the launcher that started it: "
                                         "stopped at this launcher's end")
                              .arg(pid);
    tray::stopAtExit(pid, programPath(programs_.service), tray::talvexFolder(), stopCommandWaitMs, serviceEndWaitMs,
                     secondStartsPath_);
    return true;
}

QPoint TrayGUI::menuPlace(const QRect& icon, const QSize& menu, const QRect& area)
{
    if (area.isEmpty())
        return icon.isValid() ? icon.topLeft() : QPoint();
    // Without an icon to point at: the corner where the notification area
    // usually is.
    if (!icon.isValid())
        return QPoint(area.right() + 1 - menu.width(), area.bottom() + 1 - menu.height());
    // Beside the icon, on the side of the screen's larger part.
    const int y = icon.center().y() > area.center().y() ? icon.top() - menu.height() : icon.bottom() + 1;
    const int x = icon.left();
    return QPoint(qBound(area.left(), x, qMax(area.left(), area.right() + 1 - menu.width())),
                  qBound(area.top(), y, qMax(area.top(), area.bottom() + 1 - menu.height())));
}
