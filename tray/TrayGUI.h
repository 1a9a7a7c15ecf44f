// The launcher's hidden main window: the tray icon and its menu, the service
// it started or attached to, and the administration GUI it started.
#ifndef TALVEX_TRAY_TRAYGUI_H
#define TALVEX_TRAY_TRAYGUI_H

#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QProcess>
#include <QStringList>

#include "ServiceErrors.h"

class Console;
class QAction;
class QLocalServer;
class QMenu;
class QSystemTrayIcon;

class TrayGUI : public QMainWindow {
    Q_OBJECT
public:
    // Where the programs the launcher runs are: its own folder and their names.
    struct Programs {
        QString folder;
        QString service = QStringLiteral("Talvex");
        QString control = QStringLiteral("TalvexControl");
    };
    // How long quitting waits for a started service to end after the stop
    // command; one that has not ended by then is left running.
    static constexpr int serviceEndWaitMs = 30000;
    static constexpr int stopCommandWaitMs = 30000;
    // A service that stopped by itself (24 hours, the clock set back) is
    // started again, at most this many times within restartWindowMs: more
    // is a loop that a start cannot mend.
    static constexpr int maxRestarts = 3;
    static constexpr qint64 restartWindowMs = 600000;
    // How long a launcher attached to another's service looks for it to run
    // again after its self-made end: tries, each so many ms apart.
    static constexpr int attachTries = 50;
    static constexpr int attachStepMs = 100;

    // Programs from the launcher's own folder.
    explicit TrayGUI(QWidget* parent = nullptr);
    explicit TrayGUI(const Programs& programs, QWidget* parent = nullptr);
    ~TrayGUI() override;

    // Keeps the arguments for the service and starts or attaches to it.
    void setArguments(const QStringList& arguments);

    // Listens on the local socket `path` (owner only) for a second start of
    // the launcher, which shows this one's menu; false when it cannot listen.
    bool listenForSecondStarts(const QString& path);
    // A second start: asks the launcher listening on `path` to show its
    // menu; true when one took the request.
    static bool askRunningToShow(const QString& path);

    // Where a menu of `menu` size opens for the tray icon at `icon` within
    // the screen's `area`: beside the icon, inside the area; at the area's
    // lower right corner when the icon's place is unknown (invalid).
    static QPoint menuPlace(const QRect& icon, const QSize& menu, const QRect& area);

signals:
    void start(bool running);

public slots:
    void runControlUtil();
    void closeApp();
    void openLOGFile();
    void startServer();
    void stopServer();
    void showTerminal(bool show);
    void setTrayIconActions();
    void showTrayIcon();

private:
    enum class Ended { Started, Crashed, Attached, StopCommand };

    QString programPath(const QString& name) const;
    void serviceEnded(int exitCode, QObject* process, Ended what);
    void runStopCommand();
    void endStartedService();
    void endHandedOverService();
    void leaveRunning(QProcess* service);
    // Another session's launcher that started the attached service `pid`
    // ends: this one stops it at its own end. False for any other process.
    bool takeOver(long pid);
    bool raiseRunningControl();
    // A tray message and a console line.
    void tell(const QString& text);
    void echoOutput(QProcess* process, QProcess::ProcessChannel channel);
    void showRunning(bool running);
    void showMenuForSecondStart();
    // After a self-made end of the started service: whether to start it
    // again (counted), told in a balloon either way.
    bool restartAfterSelfEnd();
    // The last part of the service's log, ~/.Talvex/logs/Talvex.log.
    QString serviceLogTail() const;
    // After a self-made end of a service another session's launcher started
    // (which starts it again): attaches to the new service once it runs,
    // looking `tries` more times; tells of the end when none comes.
    void attachAgain(int tries);

    Programs programs_;
    QAction* startAction_ = nullptr;
    QAction* stopAction_ = nullptr;
    QMenu* menu_ = nullptr;
    QSystemTrayIcon* trayIcon_ = nullptr;
    QProcess* control_ = nullptr;
    QStringList arguments_;
    QPointer<QProcess> service_;  // the service this launcher started, while it runs
    bool stopAsked_ = false;      // the running service was asked to stop from here
    QStringList serviceArguments_;  // what the started service was started with
    tray::SelfEnd selfEnd_ = tray::SelfEnd::None;  // what the started service told of
    QElapsedTimer clock_;           // since the launcher was made
    QList<qint64> restarts_;        // when (clock_) self-ended services were started again
    QString lastServiceError_;    // the last error line the started service wrote
    QElapsedTimer lastServiceErrorAt_;  // since it came
    Console* console_ = nullptr;
    QAction* terminalAction_ = nullptr;
    QLocalServer* secondStarts_ = nullptr;
    long attached_ = -1;  // the service found running, not started here
    bool handedOver_ = false;  // ... and handed over by the launcher that started it
    QString secondStartsPath_;
};

#endif
