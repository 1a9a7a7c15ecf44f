// TalvexTray against fake service, administration GUI and desktop handler
// scripts: starting, attaching, stopping, menu states, Exit, the admin GUI,
// the log folder, the language and the single instance.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLockFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProcess>
#include <QLocalServer>
#include <QLocalSocket>
#include <QHostAddress>
#include <QSystemTrayIcon>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <future>

#include "ClaimedPort.h"
#include "CaughtSignals.h"
#include "DesktopDisplay.h"
#include "Config.h"
#include "PortSquatter.h"
#include "ServiceWatch.h"
#include "ServiceErrors.h"
#include "TrayGUI.h"
#include "TrayStart.h"
#include "platform/Platform.h"
#include "platform/Processes.h"
#include "TimeScale.h"
#include "UnixAccount.h"

namespace {

QApplication& application()
{
    static int argc = 1;
    static char name[] = "tray_test";
    static char* argv[] = {name, nullptr};
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

QStringList& debugLines()
{
    static QStringList lines;
    return lines;
}

void collect(QtMsgType, const QMessageLogContext&, const QString& message)
{
    debugLines() << message;
}

// Every wait of these tests allows 10 s.
bool waitFor(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, testsupport::scaledMs(10000));
}

QStringList readLines(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// Saves a picture of the widget into $TALVEX_SCREENSHOT_DIR when it is set.
void screenshot(QWidget& widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("TALVEX_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        widget.grab().save(QDir(folder).filePath(name));
}

// Saves what the screen shows (a tray message and all) into
// $TALVEX_SCREENSHOT_DIR when it is set and the display is a real one.
void screenshotScreen(const QString& name)
{
    const QString folder = qEnvironmentVariable("TALVEX_SCREENSHOT_DIR");
    QScreen* screen = QGuiApplication::primaryScreen();
    if (folder.isEmpty() || QGuiApplication::platformName() != "xcb" || !screen)
        return;
    QTest::qWait(500);  // the message's own fade-in
    screen->grabWindow(0).save(QDir(folder).filePath(name));
}

// The whole program, and every tray it starts, has a common folder and a
// home of its own: the machine's configuration (an installed service on its
// port, say) and the account's running service (the lock of its ~/.Talvex)
// are none of the tests'. A test that needs a port writes its own there.
class OwnFolders : public ::testing::Environment {
public:
    void SetUp() override
    {
        ASSERT_TRUE(common_.isValid());
        ASSERT_TRUE(home_.isValid());
        qputenv("TALVEX_COMMON_DATA", QFile::encodeName(common_.path()));
        qputenv("HOME", QFile::encodeName(home_.path()));
    }

private:
    QTemporaryDir common_;
    QTemporaryDir home_;
};

::testing::Environment* const ownFolders = ::testing::AddGlobalTestEnvironment(new OwnFolders);

class Tray : public ::testing::Test {
protected:
    void SetUp() override
    {
        application();
        debugLines().clear();
        qInstallMessageHandler(collect);
        ASSERT_TRUE(folder_.isValid());
        // A home of this test alone: its ~/.Talvex, and no GUI of the real user.
        savedHome_ = qgetenv("HOME");
        qputenv("HOME", QFile::encodeName(path("home")));
        ASSERT_TRUE(QDir().mkpath(path("home")));
        QFile::setPermissions(folder_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner |
                                                  QFile::ReadOther | QFile::ExeOther | QFile::ReadGroup |
                                                  QFile::ExeGroup);
        // A name of this test process alone: parallel tests, and real services
        // of the same user, do not meet it.
        programs_.folder = folder_.path();
        programs_.service = QStringLiteral("tvx%1").arg(::getpid());
        programs_.control = QStringLiteral("tvxctl%1").arg(::getpid());
        ASSERT_TRUE(QFile::copy(TRAY_FAKES "/fake-service.sh", servicePath()));
        ASSERT_TRUE(QFile::copy(TRAY_FAKES "/fake-control.sh", path(programs_.control)));
        // Fake services hold the service lock of their $HOME/.Talvex, as the
        // real one does.
        qputenv("FAKE_LOCK_HELPER", SERVICE_STAND_IN);
    }

    void TearDown() override
    {
        tray_.reset();
        touch(path("stop.request"));
        for (QProcess* p : started_) {
            p->waitForFinished(5000);
            delete p;
        }
        qInstallMessageHandler(nullptr);
        qunsetenv("FAKE_LOCK_HELPER");
        qputenv("HOME", savedHome_);
    }

    QString path(const QString& name) const { return folder_.filePath(name); }
    QString servicePath() const { return path(programs_.service); }
    QStringList calls() const { return readLines(path("calls.log")); }
    QAction* action(const char* name) { return tray_->findChild<QAction*>(QLatin1String(name)); }
    bool shownRunning() { return !action("start")->isEnabled() && action("stop")->isEnabled(); }
    bool shownStopped() { return action("start")->isEnabled() && !action("stop")->isEnabled(); }

    // Calls of the service other than "stop", as "<pid> <arguments>".
    QStringList starts() const
    {
        QStringList found;
        for (const QString& line : calls())
            if (!line.endsWith(QLatin1String(" stop")) && !line.endsWith(QLatin1String("ended cleanly")))
                found << line;
        return found;
    }

    // A fake service run by the test itself (the launcher did not start it).
    // `environment`: what to set ("NAME" alone: to remove) for it.
    QProcess* runService(const QString& stopFile = QString(), const QStringList& environment = {})
    {
        auto* p = new QProcess;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        if (!stopFile.isEmpty())
            env.insert(QStringLiteral("FAKE_STOP_FILE"), stopFile);
        for (const QString& setting : environment) {
            if (setting.contains(QLatin1Char('=')))
                env.insert(setting.section(QLatin1Char('='), 0, 0), setting.section(QLatin1Char('='), 1));
            else
                env.remove(setting);
        }
        p->setProcessEnvironment(env);
        p->start(servicePath(), {QStringLiteral("started-by-test")});
        EXPECT_TRUE(p->waitForStarted());
        started_ << p;
        EXPECT_TRUE(waitFor([&] { return starts().size() == 1; }));
        return p;
    }

    void makeTray()
    {
        tray_ = std::make_unique<TrayGUI>(programs_);
    }

    QSystemTrayIcon* icon() { return tray_->findChild<QSystemTrayIcon*>(); }
    // The console line for the end of a service the launcher did not start:
    // no code (the launcher cannot learn it), and never the placeholder.
    bool toldUnknownCode() const
    {
        if (debugLines().contains(QStringLiteral("Talvex closed with code: %1").arg(Process::detachedExitCode)))
            return false;
        return !debugLines()
                    .filter(QRegularExpression(QStringLiteral(
                        "^Talvex \\(process [0-9]+\\) has ended; its exit code is unknown to this launcher, "
                        "which did not start it$")))
                    .isEmpty();
    }
    QString talvexFolder() const { return path("home") + "/.Talvex"; }
    // Lines the launcher wrote to its console (and showed as tray messages)
    // about the service's end or failed start.
    QStringList told() const
    {
        QStringList found;
        for (const QString& line : debugLines())
            if (line.contains(QString::fromUtf8("службу Талвекс")) || line.contains(QString::fromUtf8("Служба Талвекс")))
                found << line;
        return found;
    }

    QTemporaryDir folder_;
    QByteArray savedHome_;
    TrayGUI::Programs programs_;
    std::unique_ptr<TrayGUI> tray_;
    QList<QProcess*> started_;
};

TEST_F(Tray, MenuEntriesInOrder)
{
    makeTray();
    auto* menu = tray_->findChild<QMenu*>();
    ASSERT_NE(menu, nullptr);
    struct Entry {
        const char* text;
        bool icon;
    };
    const std::vector<Entry> expected = {{"Запустить", true},   {"Остановить", true}, {"", false},
                                         {"Управление", true},  {"Открыть LOG", true}, {"Показать терминал", false},
                                         {"", false},           {"Выход", false}};
    const QList<QAction*> actions = menu->actions();
    ASSERT_EQ(actions.size(), static_cast<int>(expected.size()));
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(actions[i]->text(), QString::fromUtf8(expected[i].text));
        EXPECT_EQ(actions[i]->isSeparator(), *expected[i].text == '\0');
        EXPECT_EQ(!actions[i]->icon().isNull(), expected[i].icon);
    }
    EXPECT_TRUE(action("showTerminal")->isCheckable());
    EXPECT_FALSE(action("showTerminal")->isChecked());
    // State unknown until the first start signal: both offered.
    EXPECT_TRUE(action("start")->isEnabled());
    EXPECT_TRUE(action("stop")->isEnabled());
    // Stop does nothing while Start is offered.
    action("stop")->trigger();
    EXPECT_TRUE(calls().isEmpty());
}

TEST_F(Tray, StartsWithItsArgumentsStopsAndRestartsWithout)
{
    makeTray();
    tray_->setArguments({"--no-gui", "--port=18080"});
    ASSERT_TRUE(waitFor([&] { return starts().size() == 1; }));
    EXPECT_TRUE(starts()[0].endsWith(" --no-gui --port=18080"));
    EXPECT_TRUE(shownRunning());
    // Both output channels are echoed line by line, without line ends.
    ASSERT_TRUE(waitFor([&] { return debugLines().contains("to error output"); }));
    ASSERT_TRUE(waitFor([&] { return debugLines().contains("second line"); }));
    EXPECT_TRUE(debugLines().contains("service output line"));

    action("stop")->trigger();
    // The stop command was run and has ended: shown stopped before the service ends.
    EXPECT_TRUE(calls().filter(QRegularExpression(" stop$")).size() == 1) << calls().join('\n').toStdString();
    EXPECT_TRUE(shownStopped());
    EXPECT_TRUE(debugLines().contains("Talvex closed with code: 0"));
    ASSERT_TRUE(waitFor([&] { return debugLines().count("Talvex closed with code: 0") == 2; }));
    EXPECT_TRUE(shownStopped());

    debugLines().clear();
    action("start")->trigger();
    ASSERT_TRUE(waitFor([&] { return starts().size() == 2; }));
    EXPECT_FALSE(starts()[1].contains("--no-gui"));
    EXPECT_TRUE(shownRunning());
    action("stop")->trigger();
    ASSERT_TRUE(waitFor([&] { return debugLines().count("Talvex closed with code: 0") == 2; }));
}

TEST_F(Tray, MissingServiceProgramLeavesTheMenuAlone)
{
    QFile::remove(servicePath());
    makeTray();
    tray_->setArguments({});
    QTest::qWait(200);
    EXPECT_TRUE(action("start")->isEnabled());
    EXPECT_TRUE(action("stop")->isEnabled());
}

TEST_F(Tray, AttachesToTheUsersRunningServiceOnce)
{
    QProcess* running = runService();
    makeTray();
    tray_->setArguments({"--no-gui"});
    ASSERT_TRUE(waitFor([&] { return shownRunning(); }));
    EXPECT_EQ(starts().size(), 1) << calls().join('\n').toStdString();
    EXPECT_TRUE(shownRunning());
    // Start is not offered while it runs; its end is noticed without being our child.
    touch(path("stop.request"));
    ASSERT_TRUE(running->waitForFinished(testsupport::scaledMs(5000)));
    ASSERT_TRUE(waitFor([&] { return toldUnknownCode(); }));
    EXPECT_TRUE(shownStopped());
}

TEST_F(Tray, StopsAnAttachedService)
{
    QProcess* running = runService();
    makeTray();
    tray_->setArguments({});
    ASSERT_TRUE(shownRunning());
    action("stop")->trigger();
    EXPECT_EQ(calls().filter(QRegularExpression(" stop$")).size(), 1);
    EXPECT_TRUE(running->waitForFinished(testsupport::scaledMs(5000)));
    ASSERT_TRUE(waitFor([&] { return toldUnknownCode(); }));
}

// The service's configuration at the port, in a common folder of the test
// alone, while it lives.
class ConfiguredPort {
public:
    ConfiguredPort(const QString& common, uint16_t port) : saved_(qgetenv("TALVEX_COMMON_DATA"))
    {
        qputenv("TALVEX_COMMON_DATA", QFile::encodeName(common));
        const QString folder = common + "/Talvex/" + QString::fromStdString(platform::userName());
        QDir().mkpath(folder);
        const std::vector<uint8_t> text = config::defaultText(std::to_string(port));
        QFile file(folder + "/config.txt");
        file.open(QIODevice::WriteOnly);
        file.write(reinterpret_cast<const char*>(text.data()), static_cast<qint64>(text.size()));
    }
    ~ConfiguredPort()
    {
        if (saved_.isNull())
            qunsetenv("TALVEX_COMMON_DATA");
        else
            qputenv("TALVEX_COMMON_DATA", saved_);
    }

private:
    QByteArray saved_;
};

// A service of an earlier release holds no lock: a process of the user
// listening on the configured port is the service to attach to.
TEST_F(Tray, AttachesToAServiceOfAnEarlierRelease)
{
    const uint16_t port = testsupport::claimPort();
    const ConfiguredPort configured(path("common"), port);
    // It runs the program (by its name) without the lock.
    testsupport::PortSquatter earlier(port, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", std::nullopt, 0,
                                      path("earlier-stop-signal").toStdString());
    ASSERT_TRUE(earlier.ready()) << earlier.error();
    makeTray();
    tray_->setArguments({});
    ASSERT_TRUE(waitFor([&] { return shownRunning(); }));
    EXPECT_TRUE(starts().isEmpty()) << calls().join('\n').toStdString();
    earlier.end();
    ASSERT_TRUE(waitFor([&] { return toldUnknownCode(); }));
    EXPECT_TRUE(shownStopped());
}

// Another account's program at the configured port: nothing is started, and
// the user is told whose program it is.
TEST_F(Tray, AnotherAccountAtThePortStartsNothing)
{
    if (!testsupport::UnixAccount::possible())
        GTEST_SKIP() << testsupport::UnixAccount::whyNot();
    const testsupport::UnixAccount other("tvxtray");
    ASSERT_TRUE(other.ready()) << other.error();
    const uint16_t port = testsupport::claimPort();
    const ConfiguredPort configured(path("common"), port);
    testsupport::PortSquatter squatter(port, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", other.uid(),
                                       other.gid());
    ASSERT_TRUE(squatter.ready()) << squatter.error();
    makeTray();
    tray_->setArguments({"--no-gui"});
    const QString line = QString::fromStdString("Talvex not started: port " + std::to_string(port) +
                                                " is held by a program of account " + other.name() + " (uid " +
                                                std::to_string(other.uid()) + ")");
    ASSERT_TRUE(waitFor([&] { return debugLines().contains(line); })) << debugLines().join('\n').toStdString();
    // The balloon, wrapped at blanks.
    EXPECT_TRUE(debugLines().join(' ').replace('\n', ' ').contains(
        QString::fromUtf8("Порт %1 занят программой учётной записи %2 (uid %3).")
            .arg(port)
            .arg(QString::fromStdString(other.name()))
            .arg(other.uid())))
        << debugLines().join('\n').toStdString();
    EXPECT_TRUE(starts().isEmpty()) << calls().join('\n').toStdString();
    EXPECT_TRUE(shownStopped());
    EXPECT_EQ(squatter.received(), "");
}

TEST_F(Tray, IgnoresAServiceOfAnotherUser)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run a service as another user (runuser -u nobody)";
    auto* other = new QProcess;
    started_ << other;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("FAKE_STOP_FILE", path("nobody.stop"));
    // It could not reach the lock helper in the build folder.
    env.remove("FAKE_LOCK_HELPER");
    other->setProcessEnvironment(env);
    other->start("runuser", {"-u", "nobody", "--", servicePath()});
    ASSERT_TRUE(other->waitForStarted());
    pid_t otherPid = -1;
    ASSERT_TRUE(waitFor([&] {
        for (const auto& entry : platform::listProcesses())
            if (platform::runsProgram(entry, programs_.service.toStdString()) &&
                platform::processOwnerName(entry.pid) == "nobody")
                otherPid = entry.pid;
        return otherPid > 0;
    }));
    Process probe(programs_.service.toUtf8());
    EXPECT_FALSE(probe.findRunning());

    makeTray();
    tray_->setArguments({"--mine"});
    ASSERT_TRUE(waitFor([&] { return starts().filter(" --mine").size() == 1; }));
    EXPECT_TRUE(shownRunning());
    touch(path("nobody.stop"));
    EXPECT_TRUE(other->waitForFinished(testsupport::scaledMs(5000)));
}

TEST_F(Tray, ExitLetsAStartedServiceEndCleanly)
{
    qputenv("FAKE_STOP_DELAY", "1");
    makeTray();
    tray_->setArguments({});
    ASSERT_TRUE(waitFor([&] { return starts().size() == 1; }));
    const QString pid = starts()[0].section(' ', 0, 0);
    action("exit")->trigger();
    tray_.reset();
    qunsetenv("FAKE_STOP_DELAY");
    EXPECT_TRUE(calls().contains(pid + " ended cleanly")) << calls().join('\n').toStdString();
}

// "Выход" ends only what this launcher started: a service it attached to
// (started in a terminal) is not asked to stop, as the session's end leaves it.
TEST_F(Tray, ExitLeavesAnAttachedServiceRunning)
{
    QProcess* running = runService();
    makeTray();
    tray_->setArguments({});
    ASSERT_TRUE(shownRunning());
    action("exit")->trigger();
    tray_.reset();
    EXPECT_EQ(calls().filter(QRegularExpression(" stop$")).size(), 0) << calls().join('\n').toStdString();
    QTest::qWait(300);
    EXPECT_EQ(running->state(), QProcess::Running);
    EXPECT_TRUE(debugLines().filter("was not started by this launcher: left running").size() == 1)
        << debugLines().join('\n').toStdString();
    touch(path("stop.request"));
    EXPECT_TRUE(running->waitForFinished(testsupport::scaledMs(5000)));
}

// Only the account's service (the holder of the service lock in ~/.Talvex)
// is attached to; a program merely named like it is passed over and the
// launcher starts the service.
TEST_F(Tray, LookAlikesAreNotTheService)
{
    struct Case {
        const char* what;
        QStringList environment;
    };
    const Case cases[] = {
        {"same name, no lock (a command of the program, a copy)", {"FAKE_LOCK_HELPER"}},
        {"the service of another folder (a test's own)", {"HOME=" + path("other-home")}},
    };
    ASSERT_TRUE(QDir().mkpath(path("other-home")));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path("calls.log"));
        QProcess* alike = runService(path("alike.stop"), c.environment);
        makeTray();
        tray_->setArguments({QStringLiteral("--own")});
        ASSERT_TRUE(waitFor([&] { return starts().filter(" --own").size() == 1; })) << calls().join('\n').toStdString();
        EXPECT_TRUE(shownRunning());
        action("stop")->trigger();
        ASSERT_TRUE(waitFor([&] { return calls().filter("ended cleanly").size() == 1; }));
        tray_.reset();
        EXPECT_EQ(alike->state(), QProcess::Running);
        touch(path("alike.stop"));
        EXPECT_TRUE(alike->waitForFinished(testsupport::scaledMs(5000)));
    }
}

// A second start of the launcher shows the running one's menu instead of
// ending silently.
TEST_F(Tray, ASecondStartShowsTheMenu)
{
    makeTray();
    const QString socket = path("tray.socket");
    ASSERT_TRUE(tray_->listenForSecondStarts(socket));
    auto* menu = tray_->findChild<QMenu*>();
    EXPECT_FALSE(menu->isVisible());
    EXPECT_TRUE(TrayGUI::askRunningToShow(socket));
    ASSERT_TRUE(waitFor([&] { return menu->isVisible(); }));
    EXPECT_TRUE(debugLines().contains("TalvexTray started again: it runs already, its menu is shown"));
    // No tray host here: the menu opens in the screen's corner, not where
    // the pointer happens to be.
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(menu->geometry().bottomRight(), area.bottomRight())
        << menu->geometry().x() << "," << menu->geometry().y();
    menu->hide();
    EXPECT_FALSE(TrayGUI::askRunningToShow(path("no-tray.socket")));
}

TEST_F(Tray, AdminPanelRunsOnceAndRetriesAfterAFailedStart)
{
    const QString control = path(programs_.control);
    const QString kept = path("control.kept");
    ASSERT_TRUE(QFile::rename(control, kept));
    makeTray();
    action("adminPanel")->trigger();
    EXPECT_TRUE(debugLines().contains("Can't open TalvexControl\n"));
    ASSERT_TRUE(QFile::rename(kept, control));

    action("adminPanel")->trigger();
    action("adminPanel")->trigger();
    ASSERT_TRUE(waitFor([&] { return readLines(path("control.log")).size() == 1; }));
    QTest::qWait(200);
    EXPECT_EQ(readLines(path("control.log")).size(), 1);
    touch(path("control.quit"));
    ASSERT_TRUE(waitFor([&] { return debugLines().contains("TalvexControl closed with code: 0"); }));
    action("adminPanel")->trigger();
    ASSERT_TRUE(waitFor([&] { return readLines(path("control.log")).size() == 2; }));
    touch(path("control.quit"));
    ASSERT_TRUE(waitFor([&] { return debugLines().count("TalvexControl closed with code: 0") == 2; }));
}

TEST_F(Tray, OpenLogOpensTheLogFolderWithTheDesktopHandler)
{
    const QString handlers = path("bin");
    ASSERT_TRUE(QDir().mkpath(handlers));
    ASSERT_TRUE(QFile::copy(TRAY_FAKES "/fake-xdg-open.sh", handlers + "/xdg-open"));
    qputenv("PATH", (handlers + ":" + qEnvironmentVariable("PATH")).toUtf8());
    qputenv("HOME", path("home").toUtf8());
    makeTray();
    action("openLog")->trigger();
    ASSERT_TRUE(waitFor([&] { return !readLines(handlers + "/opened.log").isEmpty(); }));
    EXPECT_EQ(readLines(handlers + "/opened.log"), QStringList{path("home") + "/.Talvex/logs"});
}

TEST_F(Tray, TerminalShowsTheEchoedOutput)
{
    makeTray();
    tray_->setArguments({});
    auto* console = tray_->findChild<QPlainTextEdit*>();
    ASSERT_NE(console, nullptr);
    EXPECT_FALSE(console->isVisible());
    ASSERT_TRUE(waitFor([&] { return console->toPlainText().contains("to error output"); }));
    action("showTerminal")->trigger();
    EXPECT_TRUE(console->isVisible());
    EXPECT_TRUE(console->toPlainText().contains("service output line\nsecond line") ||
                console->toPlainText().contains("second line"));
    screenshot(*console, "tray-console.png");
    auto* menu = tray_->findChild<QMenu*>();
    menu->popup(QPoint(0, 0));
    QTest::qWait(100);
    screenshot(*menu, "tray-menu.png");
    menu->hide();
    action("showTerminal")->trigger();
    EXPECT_FALSE(console->isVisible());
    action("stop")->trigger();
}

// Closing the console is only hiding it: the launcher and its service go on.
TEST_F(Tray, ClosingTheConsoleHidesItAndKeepsTheServiceRunning)
{
    makeTray();
    tray_->setArguments({});
    ASSERT_TRUE(waitFor([&] { return starts().size() == 1; }));
    auto* console = tray_->findChild<QPlainTextEdit*>();
    ASSERT_NE(console, nullptr);
    action("showTerminal")->trigger();
    ASSERT_TRUE(console->isVisible());
    ASSERT_TRUE(action("showTerminal")->isChecked());

    bool quitAsked = false;
    QMetaObject::Connection quit =
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { quitAsked = true; });
    EXPECT_TRUE(console->close());
    QTest::qWait(300);
    QObject::disconnect(quit);
    EXPECT_FALSE(console->isVisible());
    EXPECT_FALSE(action("showTerminal")->isChecked());
    EXPECT_FALSE(quitAsked);
    EXPECT_TRUE(shownRunning());
    EXPECT_TRUE(calls().filter(QRegularExpression(" stop$")).isEmpty()) << calls().join('\n').toStdString();
    EXPECT_FALSE(calls().filter(QRegularExpression(" ended cleanly$")).size() > 0);
    // Shown again from the menu, with what came meanwhile.
    action("showTerminal")->trigger();
    EXPECT_TRUE(console->isVisible());
    EXPECT_TRUE(console->toPlainText().contains("service output line"));
    action("stop")->trigger();
}

// However the launcher ends (Exit, or its window going with the event loop's
// end on a hang-up or the session's end), a service it started is asked to
// stop and is waited for, never killed, even when it takes a while.
TEST_F(Tray, QuittingStopsAStartedServiceAndWaitsForItsEnd)
{
    struct Case {
        const char* how;
        bool exitFromTheMenu;
        const char* stopDelay;  // seconds the service takes to shut down
    };
    const Case cases[] = {
        {"Exit, a slow shutdown", true, "7"},
        {"the window destroyed without Exit", false, "1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        QFile::remove(path("calls.log"));
        qputenv("FAKE_STOP_DELAY", c.stopDelay);
        makeTray();
        tray_->setArguments({});
        ASSERT_TRUE(waitFor([&] { return starts().size() == 1; }));
        const QString pid = starts()[0].section(' ', 0, 0);
        if (c.exitFromTheMenu)
            action("exit")->trigger();
        tray_.reset();
        qunsetenv("FAKE_STOP_DELAY");
        EXPECT_EQ(calls().filter(QRegularExpression(" stop$")).size(), 1) << calls().join('\n').toStdString();
        EXPECT_TRUE(calls().contains(pid + " ended cleanly")) << calls().join('\n').toStdString();
        EXPECT_FALSE(debugLines().filter("Destroyed while process").size() > 0);
    }
}

// The service and its stop command run in ~/.Talvex (made, owner only, when
// missing), wherever the launcher was started from.
TEST_F(Tray, RunsTheServiceAndItsStopInTheTalvexFolder)
{
    const QString savedFolder = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(QStringLiteral("/")));
    makeTray();
    tray_->setArguments({});
    ASSERT_TRUE(waitFor([&] { return starts().size() == 1; }));
    action("stop")->trigger();
    ASSERT_TRUE(waitFor([&] { return debugLines().count("Talvex closed with code: 0") == 2; }));
    QDir::setCurrent(savedFolder);
    const QStringList folders = readLines(path("folders.log"));
    ASSERT_EQ(folders.size(), 2);
    for (const QString& line : folders)
        EXPECT_EQ(line.section(' ', 1), talvexFolder());
    EXPECT_TRUE(QFileInfo(talvexFolder()).isDir());
    EXPECT_EQ(QFileInfo(talvexFolder()).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                                           QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
              0);
}

// The user is told (a tray message, also a console line) when the service
// cannot start or ends without having been asked; not when it was stopped.
// A log-in the user cancelled in the service's password window: an error
// line of one request that the service outlives.
const char* const cancelledLogin =
    "2026-12-16 10:00:00,101 ERROR Authentication failed for alice, access denied: [1224] Operation was "
    "cancelled by user: getting password from user in its window\n";

TEST_F(Tray, TellsWhenTheServiceEndsUnaskedOrCannotStart)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::function<void()> act;
        const char* expected;  // nullptr: nothing told
        bool whole;            // the whole text, else its start
    };
    const Case cases[] = {
        {"ends at once with an error", [] { qputenv("FAKE_EXIT_AT_ONCE", "3"); }, [] {},
         "Служба Талвекс завершилась с кодом 3.\nСлужба не смогла записать свои файлы в папку\n~/.Talvex.", true},
        // The last error counts, not the last line; a request's failure is
        // not the service's.
        {"ends after an error and later lines",
         [] {
             qputenv("FAKE_EXIT_AT_ONCE", "1");
             qputenv("FAKE_EXIT_LINES",
                     "2026-12-16 10:00:00,101 ERROR Critical files integrity is violated, stopping (x)\n"
                     "2026-12-16 10:00:00,102 ERROR Request handler of GET /api/nowhere failed: [404] Not found\n"
                     "2026-12-16 10:00:00,103 WARNING HTTP server: [404] /api/ZXhhbXBsZS1pZGVudGlmaWVyLXRoYXQtaXMtbG9uZw\n"
                     "2026-12-16 10:00:00,104 INFO Stopping\n");
         },
         [] {}, "Служба Талвекс завершилась с кодом 1.\nНарушена целостность файлов службы.", true},
        // An error seconds before the end did not end it: a crash after a
        // cancelled log-in says only what ended it.
        {"crashes seconds after an unrelated error",
         [] {
             qputenv("FAKE_EXIT_AT_ONCE", "1");
             qputenv("FAKE_EXIT_LINES", cancelledLogin);
             qputenv("FAKE_EXIT_AFTER", "7");
             qputenv("FAKE_EXIT_SIGNAL", "SEGV");
         },
         [] {}, "Служба Талвекс завершена сигналом 11 (SIGSEGV).", true},
        {"aborts right after its fatal error",
         [] {
             qputenv("FAKE_EXIT_AT_ONCE", "1");
             qputenv("FAKE_EXIT_LINES", "2026-12-16 10:00:00,101 FATAL Critical files integrity is violated\n");
             qputenv("FAKE_EXIT_SIGNAL", "ABRT");
         },
         [] {}, "Служба Талвекс завершена сигналом 6 (SIGABRT).\nНарушена целостность файлов службы.", true},
        {"cannot be started", [&] { QFile::remove(servicePath()); }, [] {},
         "Не удалось запустить службу Талвекс: программа ", false},
        {"an attached one ends", [&] { runService(path("own.stop")); }, [&] { touch(path("own.stop")); },
         "Служба Талвекс завершилась.", true},
        {"stopped from the menu", [] {}, [&] { action("stop")->trigger(); }, nullptr, true},
        // The service ends with 1 after a stop as after a failure: what was
        // asked tells them apart.
        {"stopped from the menu, ending with 1", [] { qputenv("FAKE_STOP_EXIT", "1"); },
         [&] { action("stop")->trigger(); }, nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path("calls.log"));
        QFile::remove(servicePath());
        ASSERT_TRUE(QFile::copy(TRAY_FAKES "/fake-service.sh", servicePath()));
        c.arrange();
        debugLines().clear();
        makeTray();
        tray_->setArguments({});
        c.act();
        if (c.expected)
            ASSERT_TRUE(waitFor([&] { return !told().isEmpty(); }));
        else
            ASSERT_TRUE(waitFor([&] { return debugLines().filter("Talvex closed with code: ").size() == 2; }));
        QTest::qWait(300);
        qunsetenv("FAKE_STOP_EXIT");
        qunsetenv("FAKE_EXIT_AT_ONCE");
        qunsetenv("FAKE_EXIT_LINES");
        qunsetenv("FAKE_EXIT_AFTER");
        qunsetenv("FAKE_EXIT_SIGNAL");
        const QStringList shown = told();
        if (c.expected)
            screenshotScreen(QStringLiteral("tray-balloon-%1.png").arg(&c - cases));
        ASSERT_EQ(shown.size(), c.expected ? 1 : 0) << shown.join('\n').toStdString();
        if (c.expected && c.whole) {
            EXPECT_EQ(shown[0].toStdString(), c.expected);
        } else if (c.expected) {
            EXPECT_TRUE(shown[0].startsWith(QString::fromUtf8(c.expected)) && shown[0].contains(servicePath()))
                << shown[0].toStdString();
        }
        tray_.reset();
    }
}

// A service that stops by itself (24 hours of running, the clock set back)
// is started again with its arguments, and the balloon says why; a stop
// from the menu, a failed start, a crash and a loop of such ends are not.
TEST_F(Tray, StartsAgainAfterTheServiceStopsByItself)
{
    const char* const timeout = "2026-12-16 10:00:00,101 WARNING Session timeout, stopping\n";
    const char* const clockBack = "2026-12-16 10:00:00,101 WARNING Time moved backwards, stopping\n";
    const char* const futureStart = "2026-12-16 10:00:00,101 WARNING Session start in future, stopping\n";
    // A request refused just before: not what ended the service.
    const std::string refusedThenTimeout =
        std::string("2026-12-16 10:00:00,100 ERROR Token refused: the connection is of uid 1001\n") + timeout;
    struct Case {
        const char* what;
        const char* lines;
        const char* exitCode;
        bool firstOnly;    // only the first start ends so
        const char* signal;
        int starts;        // starts of the service in all
        const char* told;  // the last balloon; nullptr: none
    };
    const Case cases[] = {
        {"24 hours", timeout, "1", true, nullptr, 2,
         "Служба Талвекс остановилась сама: истекли 24\nчаса её работы.\nСлужба запущена снова; программам нужно войти\nзаново."},
        {"24 hours after a refused request", refusedThenTimeout.c_str(), "1", true, nullptr, 2,
         "Служба Талвекс остановилась сама: истекли 24\nчаса её работы.\nСлужба запущена снова; программам нужно войти\nзаново."},
        {"the clock set back", clockBack, "1", true, nullptr, 2,
         "Служба Талвекс остановилась сама: часы\nкомпьютера переведены назад.\nСлужба запущена снова; программам нужно войти\nзаново."},
        {"the clock before the start", futureStart, "1", true, nullptr, 2,
         "Служба Талвекс остановилась сама: часы\nкомпьютера переведены назад.\nСлужба запущена снова; программам нужно войти\nзаново."},
        {"every start ends so", timeout, "1", false, nullptr, 1 + TrayGUI::maxRestarts,
         "Служба Талвекс остановилась сама: истекли 24\nчаса её работы.\nОна останавливалась так слишком часто и больше\nне запускается сама: запустите её из меню."},
        {"a failed start", "2026-12-16 10:00:00,101 ERROR Exiting with error: x\n", "255", true, nullptr, 1,
         "Служба Талвекс завершилась с кодом 255.\nСлужба сообщила об ошибке. Подробности в журнале\n(меню «Открыть LOG»)."},
        {"a crash after the line", timeout, "1", true, "SEGV", 1, "Служба Талвекс завершена сигналом 11 (SIGSEGV)."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path("calls.log"));
        QFile::remove(path("exited-once"));
        qputenv("FAKE_EXIT_AT_ONCE", c.exitCode);
        qputenv("FAKE_EXIT_LINES", c.lines);
        if (c.firstOnly)
            qputenv("FAKE_EXIT_FIRST", "1");
        if (c.signal)
            qputenv("FAKE_EXIT_SIGNAL", c.signal);
        debugLines().clear();
        makeTray();
        tray_->setArguments({QStringLiteral("--no-gui")});
        ASSERT_TRUE(waitFor([&] { return starts().size() == c.starts && !told().isEmpty(); }))
            << starts().join('\n').toStdString() << "\n" << debugLines().join('\n').toStdString();
        if (c.starts > 1 && c.firstOnly)
            ASSERT_TRUE(waitFor([&] { return shownRunning(); }));
        else
            ASSERT_TRUE(waitFor([&] { return shownStopped(); }));
        for (const QString& start : starts())
            EXPECT_TRUE(start.endsWith(" --no-gui")) << start.toStdString();
        qunsetenv("FAKE_EXIT_AT_ONCE");
        qunsetenv("FAKE_EXIT_LINES");
        qunsetenv("FAKE_EXIT_FIRST");
        qunsetenv("FAKE_EXIT_SIGNAL");
        EXPECT_EQ(told().last().toStdString(), c.told);
        tray_.reset();
        EXPECT_EQ(starts().size(), c.starts);
    }
    // A stop from the menu: the service ends with 1 too, and stays stopped.
    QFile::remove(path("calls.log"));
    qputenv("FAKE_STOP_EXIT", "1");
    makeTray();
    tray_->setArguments({});
    // Running as the tray shows it, and started as the service's own call
    // record says: a stop sent before that record would race its start.
    ASSERT_TRUE(waitFor([&] { return shownRunning() && starts().size() == 1; }));
    action("stop")->trigger();
    ASSERT_TRUE(waitFor([&] { return debugLines().filter("Talvex closed with code: ").size() == 2; }));
    qunsetenv("FAKE_STOP_EXIT");
    EXPECT_EQ(starts().size(), 1);
    EXPECT_TRUE(shownStopped());
}

// A service handed over by the launcher of another session stops by itself:
// its own log says why, and this launcher starts it again; one that
// stopped on a stop signal stays stopped.
TEST_F(Tray, StartsAgainAHandedOverServiceThatStoppedByItself)
{
    struct Case {
        const char* what;
        const char* lastLines;
        int starts;
        const char* told;
    };
    const Case cases[] = {
        {"24 hours",
         "2026-12-16 10:00:00,100 INFO Authentication succeed for x\n"
         "2026-12-16 10:00:00,101 WARNING Session timeout, stopping\n"
         "2026-12-16 10:00:00,102 INFO Asked the service of user `u` (process 1) to stop: it has ended\n",
         2, "Служба Талвекс остановилась сама: истекли 24\nчаса её работы.\nСлужба запущена снова; программам нужно войти\nзаново."},
        {"a stop signal after an old timeout",
         "2026-12-16 10:00:00,101 WARNING Session timeout, stopping\n"
         "2026-12-16 11:00:00,101 WARNING Received shutdown signal at /x with message \"stopped using command\" , "
         "stopping in 0.5 second\n",
         1, "Служба Талвекс завершилась."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(path("calls.log"));
        QProcess* service = runService(path("own.stop"));
        makeTray();
        tray_->setArguments({});
        ASSERT_TRUE(waitFor([&] { return shownRunning(); }));
        const QString socket = path("tray.socket");
        ASSERT_TRUE(tray_->listenForSecondStarts(socket));
        // As the other session's launcher asks, from its own process: this
        // one's event loop answers meanwhile.
        std::future<bool> taken = std::async(std::launch::async, [&] {
            return tray::handOver(service->processId(), {QFile::encodeName(socket).toStdString()}, 5000);
        });
        ASSERT_TRUE(waitFor([&] { return taken.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
        ASSERT_TRUE(taken.get());
        ASSERT_TRUE(QDir().mkpath(talvexFolder() + "/logs"));
        QFile log(talvexFolder() + "/logs/Talvex.log");
        ASSERT_TRUE(log.open(QIODevice::WriteOnly | QIODevice::Truncate));
        log.write(c.lastLines);
        log.close();
        debugLines().clear();
        touch(path("own.stop"));
        ASSERT_TRUE(waitFor([&] { return !told().isEmpty() && starts().size() == c.starts; }))
            << starts().join('\n').toStdString() << "\n" << debugLines().join('\n').toStdString();
        EXPECT_EQ(told().last().toStdString(), c.told);
        if (c.starts > 1) {
            ASSERT_TRUE(waitFor([&] { return shownRunning(); }));
        }
        tray_.reset();
        QFile::remove(socket);
    }
}

// Which lines of the service are errors, what they tell the user, and the
// balloon's lines, never longer than it shows.
TEST(TrayServiceErrors, ErrorLinesSentencesAndWrapping)
{
    struct Line {
        const char* line;
        bool errorOutput;
        bool error;
        const char* sentence;
    };
    const Line lines[] = {
        {"2026-12-16 10:00:00,123 ERROR Exiting with error: Can not write file `log.conf`", false, true,
         "Служба не смогла записать свои файлы в папку ~/.Talvex."},
        {"2026-12-16 10:00:00,123 FATAL Critical files integrity is violated", false, true,
         "Нарушена целостность файлов службы."},
        {"2026-12-16 10:00:00,123 ERROR Exiting with error: [1135] selftest failed", false, true,
         "Самотестирование не пройдено."},
        {"2026-12-16 10:00:00 ERROR Can't listen: Address already in use", false, true,
         "Порт службы занят другой программой или недоступен."},
        {"2026-12-16 10:00:00,123 ERROR Exiting with error: something else", false, true,
         "Служба сообщила об ошибке. Подробности в журнале (меню «Открыть LOG»)."},
        {"2026-12-16 10:00:00,123 ERROR Request handler of GET /api/x failed", false, false, nullptr},
        {"2026-12-16 10:00:00,123 WARNING HTTP server: [404] /api/x", false, false, nullptr},
        {"2026-12-16 10:00:00,123 INFO Talvex 1.0", false, false, nullptr},
        {"Can not write file `log.conf`", true, true, "Служба не смогла записать свои файлы в папку ~/.Talvex."},
        {"service output line", false, false, nullptr},
        {"   ", true, false, nullptr},
    };
    for (const Line& l : lines) {
        SCOPED_TRACE(l.line);
        EXPECT_EQ(tray::isServiceError(QString::fromUtf8(l.line), l.errorOutput), l.error);
        if (l.sentence) {
            EXPECT_EQ(tray::errorSentence(QString::fromUtf8(l.line)).toStdString(), l.sentence);
        }
    }
    EXPECT_EQ(tray::wrapped("one two three", 7), "one two\nthree");
    EXPECT_EQ(tray::wrapped("first\nsecond line", 6), "first\nsecond\nline");
    EXPECT_EQ(tray::wrapped("ab ABCDEFGHIJ c", 4), "ab\nABCD\nEFGH\nIJ c");
    const QString identifier(120, QLatin1Char('x'));
    for (const QString& line : tray::wrapped("Ошибка " + identifier).split('\n'))
        EXPECT_LE(line.size(), 48);
}

// What ended the service and how, and its last error line only when that
// came in the last seconds before the end: an older one is not the cause.
TEST(TrayServiceErrors, TheBalloonNamesOnlyAnErrorOfTheLastSeconds)
{
    struct End {
        const char* what;
        bool bySignal;
        int code;
        const char* line;  // the last error line, nullptr: none
        qint64 ageMs;      // how long before the end it came
        const char* expected;
    };
    const char* const integrity = "2026-12-16 10:00:00,101 ERROR Critical files integrity is violated";
    const qint64 window = tray::recentErrorMs;
    const End ends[] = {
        {"a start that fails on its folder", false, 3, "Can not write file `log.conf`", 0,
         "Служба Талвекс завершилась с кодом 3.\nСлужба не смогла записать свои файлы в папку\n~/.Talvex."},
        {"an error at the window's edge", false, 1, integrity, window,
         "Служба Талвекс завершилась с кодом 1.\nНарушена целостность файлов службы."},
        {"an error just before the window", false, 1, integrity, window + 1, "Служба Талвекс завершилась с кодом 1."},
        {"a crash 11 s after a cancelled log-in", true, 11, cancelledLogin, 11000,
         "Служба Талвекс завершена сигналом 11 (SIGSEGV)."},
        {"an abort right after a fatal line", true, 6, "2026-12-16 10:00:00,101 FATAL Critical files integrity is "
                                                      "violated", 40,
         "Служба Талвекс завершена сигналом 6 (SIGABRT).\nНарушена целостность файлов службы."},
        {"killed, no error at all", true, 9, nullptr, -1, "Служба Талвекс завершена сигналом 9 (SIGKILL)."},
        {"a signal without a name", true, 40, nullptr, -1, "Служба Талвекс завершена сигналом 40."},
        {"ended with 0, no error", false, 0, nullptr, -1, "Служба Талвекс завершилась с кодом 0."},
    };
    for (const End& e : ends) {
        SCOPED_TRACE(e.what);
        const QString line = e.line ? QString::fromUtf8(e.line).trimmed() : QString();
        EXPECT_EQ(tray::endNotice(e.bySignal, e.code, line, e.ageMs).toStdString(), e.expected);
    }
}

TEST_F(Tray, ToolTipShowsTheServiceState)
{
    makeTray();
    ASSERT_NE(icon(), nullptr);
    tray_->setArguments({});
    ASSERT_TRUE(waitFor([&] { return shownRunning(); }));
    EXPECT_EQ(icon()->toolTip(), QString::fromUtf8("Талвекс: служба работает"));
    action("stop")->trigger();
    ASSERT_TRUE(waitFor([&] { return shownStopped(); }));
    EXPECT_EQ(icon()->toolTip(), QString::fromUtf8("Талвекс: служба остановлена"));

    QFile::remove(servicePath());
    tray_.reset();
    makeTray();
    tray_->setArguments({});
    EXPECT_EQ(icon()->toolTip(), QString::fromUtf8("Талвекс: служба остановлена"));
}

// The administration GUI started from the menu outlives the launcher.
TEST_F(Tray, QuittingLeavesTheGuiItStartedRunning)
{
    makeTray();
    action("adminPanel")->trigger();
    ASSERT_TRUE(waitFor([&] { return readLines(path("control.log")).size() == 1; }));
    const pid_t gui = readLines(path("control.log"))[0].section(' ', 0, 0).toInt();
    action("exit")->trigger();
    tray_.reset();
    QTest::qWait(300);
    EXPECT_EQ(::kill(gui, 0), 0) << "the GUI was ended with the launcher";
    touch(path("control.quit"));
    EXPECT_TRUE(waitFor([&] { return !QFile::exists(path("control.quit")); }));
}

// "Управление" while a GUI of the user runs (started here or elsewhere) asks
// it to raise its window, over the local socket in ~/.Talvex that the GUI
// listens on, and starts no second one.
TEST_F(Tray, AdminPanelRaisesARunningGui)
{
    ASSERT_TRUE(QDir().mkpath(talvexFolder()));
    QLocalServer gui;
    ASSERT_TRUE(gui.listen(tray::controlSocketPath()));
    QStringList asked;
    QObject::connect(&gui, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* socket = gui.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::readyRead, [&asked, socket] {
                while (socket->canReadLine())
                    asked << QString::fromUtf8(socket->readLine());
            });
        }
    });
    makeTray();
    // One started elsewhere: raised, not started again.
    action("adminPanel")->trigger();
    ASSERT_TRUE(waitFor([&] { return asked.size() == 1; }));
    EXPECT_EQ(asked[0], "raise\n");
    EXPECT_TRUE(readLines(path("control.log")).isEmpty());

    // One started here, still starting (not yet listening): started once.
    gui.close();
    action("adminPanel")->trigger();
    ASSERT_TRUE(waitFor([&] { return readLines(path("control.log")).size() == 1; }));
    ASSERT_TRUE(gui.listen(tray::controlSocketPath()));
    action("adminPanel")->trigger();
    ASSERT_TRUE(waitFor([&] { return asked.size() == 2; }));
    EXPECT_EQ(readLines(path("control.log")).size(), 1);
    touch(path("control.quit"));
    ASSERT_TRUE(waitFor([&] { return debugLines().contains("TalvexControl closed with code: 0"); }));
}

TEST(TrayLanguage, ChoosesTheCatalogue)
{
    struct Case {
        const char* system;
        const char* locale;  // nullptr: no settings file
        bool english;
    };
    const Case cases[] = {
        {"ru_RU", nullptr, false}, {"en_US", nullptr, true},  {"de_DE", nullptr, true},
        {"ru_RU", "en_US", true},  {"en_US", "ru_RU", false}, {"ru_RU", "DEFAULT", false},
        {"en_US", "DEFAULT", true}, {"C", nullptr, true},
    };
    for (const Case& c : cases) {
        QTemporaryDir folder;  // QSettings caches a file it has read
        const QString settings = folder.filePath(QStringLiteral("config_admin.ini"));
        if (c.locale) {
            QFile file(settings);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray("[General]\nLocale=") + c.locale + "\n");
        }
        EXPECT_EQ(tray::wantsEnglish(c.system, settings), c.english) << c.system << " " << (c.locale ? c.locale : "-");
    }
}

// The launcher follows the file the GUI writes, wherever it was started from.
TEST(TrayLanguage, FollowsTheSettingsOfTheGui)
{
    QTemporaryDir home, elsewhere;
    const QByteArray savedHome = qgetenv("HOME");
    const QString savedFolder = QDir::currentPath();
    qputenv("HOME", QFile::encodeName(home.path()));
    ASSERT_TRUE(QDir().mkpath(home.filePath(QStringLiteral(".Talvex"))));
    EXPECT_EQ(tray::settingsPath(), home.path() + QStringLiteral("/.Talvex/config_admin.ini"));
    {
        QFile file(tray::settingsPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nLocale=en_US\n");
    }
    // A file in the working folder says otherwise; it does not count.
    ASSERT_TRUE(QDir::setCurrent(elsewhere.path()));
    {
        QFile file(QStringLiteral("config_admin.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("[General]\nLocale=ru_RU\n");
    }
    EXPECT_TRUE(tray::wantsEnglish(QStringLiteral("ru_RU"), tray::settingsPath()));
    QDir::setCurrent(savedFolder);
    qputenv("HOME", savedHome);

    // Qt's own Russian catalogue is there for the Russian menu's dialogs.
    QTranslator qt;
    ASSERT_TRUE(tray::loadQtRussian(qt));
    EXPECT_EQ(qt.translate("QPlatformTheme", "Cancel"), QString::fromUtf8("Отмена"));
}

TEST_F(Tray, EnglishCatalogueGivesTheEnglishMenu)
{
    QTranslator translator;
    ASSERT_TRUE(tray::loadEnglish(translator));
    QApplication::installTranslator(&translator);
    makeTray();
    QStringList texts;
    for (QAction* a : tray_->findChild<QMenu*>()->actions())
        if (!a->isSeparator())
            texts << a->text();
    EXPECT_EQ(texts, QStringList({"Start", "Stop", "Admin Panel", "Open LOG", "Show Terminal", "Exit"}));
    tray_.reset();
    QApplication::removeTranslator(&translator);
}

// The menu a second start shows opens at the tray icon, wherever the panel
// is, and stays on the screen's free area.
TEST(TrayMenu, OpensBesideTheIcon)
{
    const QRect area(0, 0, 1280, 770);  // a panel of 30 px below
    const QSize menu(180, 200);
    struct Row {
        const char* where;
        QRect icon;
        QPoint place;
    };
    const Row rows[] = {
        {"bottom panel, right", QRect(1200, 775, 22, 22), QPoint(1100, 570)},
        {"bottom panel, left", QRect(4, 775, 22, 22), QPoint(4, 570)},
        {"top panel", QRect(900, 2, 22, 22), QPoint(900, 24)},
        {"left edge, low", QRect(0, 700, 22, 22), QPoint(0, 500)},
        {"no icon place", QRect(), QPoint(1100, 570)},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.where);
        EXPECT_EQ(TrayGUI::menuPlace(row.icon, menu, area), row.place);
    }
}

TEST(TrayProcess, OwnerNames)
{
    EXPECT_EQ(Process::ownerName(-1), QString());
    EXPECT_EQ(Process::ownerName(::getpid()).toStdString(), platform::userName());
    EXPECT_EQ(Process::ownerName(0x3fffffff), QString("Undefined"));
    Process none("no-such-program-here");
    EXPECT_FALSE(none.findRunning());
    EXPECT_FALSE(none.attach());
    EXPECT_EQ(none.exitCode(), Process::detachedExitCode);
}

namespace {

// A listener at `path` that answers every "take" with "taken", run by a
// child as `uid` (root's test may give another account's); the node's owner
// can then be changed to `nodeOwner`. Ends with the object.
class TakingListener {
public:
    TakingListener(const std::string& path, uid_t uid, gid_t gid, uid_t nodeOwner)
    {
        int ready[2];
        if (::pipe(ready) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(ready[0]);
            if (uid != ::geteuid() && (::setgroups(0, nullptr) != 0 || ::setresgid(gid, gid, gid) != 0 ||
                                       ::setresuid(uid, uid, uid) != 0))
                ::_exit(3);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
            if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
                ::_exit(4);
            ::chmod(path.c_str(), 0777);
            const char byte = 1;
            if (::write(ready[1], &byte, 1) != 1)
                ::_exit(5);
            for (;;) {
                const int caller = ::accept(fd, nullptr, nullptr);
                char request[64];
                if (caller >= 0 && ::read(caller, request, sizeof request) > 0 &&
                    ::write(caller, "taken\n", 6) != 6)
                    ::_exit(6);
                if (caller >= 0)
                    ::close(caller);
            }
        }
        ::close(ready[1]);
        char byte = 0;
        ready_ = pid_ > 0 && ::read(ready[0], &byte, 1) == 1;
        ::close(ready[0]);
        if (ready_ && nodeOwner != uid)
            ready_ = ::lchown(path.c_str(), nodeOwner, static_cast<gid_t>(-1)) == 0;
    }
    ~TakingListener()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool ready() const { return ready_; }

private:
    pid_t pid_ = -1;
    bool ready_ = false;
};

}  // namespace

// A launcher that ends hands its service over only to a launcher of its own
// account: the socket's node and the peer at it (SO_PEERCRED) must both be
// the account's, wherever the folder is shared.
TEST(TrayHandOver, OnlyTheAccountsOwnLauncherTakesTheService)
{
    char pattern[] = "/tmp/talvex-handover-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    ::chmod(folder.c_str(), 01777);  // a shared folder, as /tmp is
    const std::string stem = folder + "/TalvexTray-" + std::to_string(::getuid());
    const std::string own = stem + "-:1.socket";
    const uid_t me = ::geteuid();
    {
        SCOPED_TRACE("a launcher of the account");
        TakingListener listener(stem + "-:2.socket", me, ::getegid(), me);
        ASSERT_TRUE(listener.ready());
        EXPECT_TRUE(tray::handOver(4242, tray::otherSessionSockets(own), 2000));
        ::unlink((stem + "-:2.socket").c_str());
    }
    if (!testsupport::UnixAccount::possible()) {
        std::filesystem::remove_all(folder);
        GTEST_SKIP() << testsupport::UnixAccount::whyNot();
    }
    testsupport::UnixAccount other("tvxho");
    ASSERT_TRUE(other.ready()) << other.error();
    struct Case {
        const char* what;
        bool peerIsOther;
        bool nodeIsOther;
    };
    const Case cases[] = {
        {"another account's listener and node", true, true},
        {"another account's listener, the node given to the account", true, false},
        {"the account's listener, the node given to another account", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = stem + "-:" + std::to_string(&c - cases + 3) + ".socket";
        const uid_t peer = c.peerIsOther ? other.uid() : me;
        TakingListener listener(path, peer, c.peerIsOther ? other.gid() : ::getegid(),
                                c.nodeIsOther ? other.uid() : me);
        ASSERT_TRUE(listener.ready());
        EXPECT_EQ(tray::otherSessionSockets(own), std::vector<std::string>{path});
        EXPECT_FALSE(tray::handOver(4242, tray::otherSessionSockets(own), 2000));
        ::unlink(path.c_str());
    }
    std::filesystem::remove_all(folder);
}

// The program itself: a second launcher of the user ends at once with -1;
// a hang-up ends the first through the event loop.
TEST(TrayProgram, SingleInstanceAndHangUp)
{
    QTemporaryDir runtime;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", runtime.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess first;
    first.setProcessEnvironment(env);
    first.setWorkingDirectory(runtime.path());
    first.start(TRAY_PROGRAM, QStringList());
    ASSERT_TRUE(first.waitForStarted());
    const QString lock = QDir(runtime.path()).filePath(QFileInfo(tray::instanceLockPath()).fileName());
    ASSERT_TRUE(waitFor([&] { return QFile::exists(lock); }));
    // Past the application's set-up: its hang-up handler is in place.
    ASSERT_TRUE(waitFor([&] { return testsupport::catchesSignal(static_cast<pid_t>(first.processId()), SIGHUP); }));

    // The second says so, and the first shows its menu.
    ASSERT_TRUE(waitFor([&] {
        return QFile::exists(QDir(runtime.path()).filePath(QFileInfo(tray::instanceSocketPath()).fileName()));
    }));
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(TRAY_PROGRAM, QStringList());
    ASSERT_TRUE(second.waitForFinished(testsupport::scaledMs(10000)));
    EXPECT_EQ(second.exitCode(), 255);
    EXPECT_EQ(second.readAllStandardError().toStdString(), "TalvexTray runs already: its menu is shown\n");
    EXPECT_EQ(first.state(), QProcess::Running);
    QByteArray told;
    EXPECT_TRUE(waitFor([&] {
        first.waitForReadyRead(100);
        told += first.readAllStandardError();
        return told.contains("TalvexTray started again: it runs already, its menu is shown");
    })) << told.toStdString();

    ::kill(static_cast<pid_t>(first.processId()), SIGHUP);
    ASSERT_TRUE(first.waitForFinished(testsupport::scaledMs(10000)));
    EXPECT_EQ(first.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(first.exitCode(), 0);
}

}  // namespace

namespace {

// An X server of one launcher's own on a free display number; killing it is
// how a desktop session's end reaches the launcher.
class OwnXServer {
public:
    OwnXServer()
    {
        if (::access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        int fds[2];
        if (::pipe(fds) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            const int devnull = ::open("/dev/null", O_RDWR);
            ::dup2(devnull, 1);
            ::dup2(devnull, 2);
            const std::string fd = std::to_string(fds[1]);
            ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-nolisten",
                    "tcp", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        std::string number;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        while (::poll(&p, 1, testsupport::scaledMs(30000)) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        ::close(fds[0]);
        if (!number.empty())
            display_ = QStringLiteral(":") + QString::fromStdString(number);
    }
    ~OwnXServer() { kill(); }

    const QString& display() const { return display_; }
    void kill()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    QString display_;
};

}  // namespace

// However the desktop session ends the launcher (a termination request, an
// interrupt, a hang-up, or its X server gone, where Qt ends the process with
// exit()), the service it started is stopped and ends cleanly, not left
// running for the next log-in's launcher to attach to.
TEST(TrayProgram, EveryEndOfTheSessionStopsTheServiceItStarted)
{
    if (::access("/usr/bin/Xvfb", X_OK) != 0)
        GTEST_SKIP() << "no Xvfb";
    struct Case {
        const char* how;
        int signal;  // 0: the X server is killed
    };
    const Case cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"SIGHUP", SIGHUP}, {"X server killed", 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        OwnXServer x;
        ASSERT_FALSE(x.display().isEmpty());
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString service = QStringLiteral("tvxs%1").arg(::getpid());
        ASSERT_TRUE(QFile::copy(TRAY_FAKES "/fake-service.sh", folder.filePath(service)));
        ASSERT_TRUE(QDir().mkpath(folder.filePath("home")));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", folder.filePath("home"));
        env.insert("XDG_RUNTIME_DIR", folder.path());
        env.insert("DISPLAY", x.display());
        env.insert("QT_QPA_PLATFORM", "xcb");
        env.insert("FAKE_STOP_DELAY", "1");
        QProcess launcher;
        launcher.setProcessEnvironment(env);
        launcher.setProcessChannelMode(QProcess::MergedChannels);
        launcher.start(TRAY_CHILD, {folder.path(), service});
        ASSERT_TRUE(launcher.waitForStarted());
        const auto calls = [&] { return readLines(folder.filePath("calls.log")); };
        ASSERT_TRUE(waitFor([&] { return !calls().isEmpty(); }));
        const QString pid = calls()[0].section(' ', 0, 0);
        ASSERT_TRUE(waitFor([&] {
            return testsupport::catchesSignal(static_cast<pid_t>(launcher.processId()), SIGTERM);
        }));
        if (c.signal)
            ::kill(static_cast<pid_t>(launcher.processId()), c.signal);
        else
            x.kill();
        ASSERT_TRUE(launcher.waitForFinished(testsupport::scaledMs(20000)));
        const QString output = QString::fromUtf8(launcher.readAll());
        EXPECT_EQ(launcher.exitStatus(), QProcess::NormalExit) << output.toStdString();
        EXPECT_EQ(calls().filter(QRegularExpression(" stop$")).size(), 1) << calls().join('\n').toStdString();
        EXPECT_TRUE(calls().contains(pid + " ended cleanly")) << calls().join('\n').toStdString() << "\n"
                                                              << output.toStdString();
    }
}

namespace {

// A launcher (tray_child) of one desktop session, its output gathered.
class SessionLauncher {
public:
    SessionLauncher(const QProcessEnvironment& base, const std::string& display, const QString& folder,
                    const QString& service)
    {
        QProcessEnvironment env = base;
        env.insert("DISPLAY", QString::fromStdString(display));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        process_.start(TRAY_CHILD, {folder, service});
    }
    ~SessionLauncher()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    QProcess& process() { return process_; }
    // What it wrote so far.
    const QString& output()
    {
        output_ += QString::fromUtf8(process_.readAll());
        return output_;
    }
    bool said(const QString& line) { return output().split(QLatin1Char('\n')).contains(line); }

private:
    QProcess process_;
    QString output_;
};

}  // namespace

// Two desktop sessions of one account, each with its launcher on its own
// display: the first session's launcher started the service, the second's
// attached to it. The first session ends (its X server goes): the service
// goes on for the second, whose launcher answers a second start on its
// display; the end of that last launcher stops the service.
TEST(TrayProgram, TwoSessionsTheLastLauncherToEndStopsTheService)
{
    application();
    testsupport::DesktopDisplay one("800x600", 41, 70);
    testsupport::DesktopDisplay two("800x600", 71, 100);
    if (one.name().empty() || two.name().empty())
        GTEST_SKIP() << "two X displays are needed and Xvfb could not start them";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString service = QStringLiteral("tvxd%1").arg(::getpid());
    ASSERT_TRUE(QFile::copy(TRAY_FAKES "/fake-service.sh", folder.filePath(service)));
    ASSERT_TRUE(QDir().mkpath(folder.filePath("home")));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY", "QT_QPA_PLATFORM"})
        env.remove(name);
    env.insert("HOME", folder.filePath("home"));
    env.insert("XDG_RUNTIME_DIR", folder.path());
    env.insert("TALVEX_COMMON_DATA", folder.filePath("common"));
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("FAKE_LOCK_HELPER", SERVICE_STAND_IN);
    const auto calls = [&] { return readLines(folder.filePath("calls.log")); };

    SessionLauncher first(env, one.name(), folder.path(), service);
    ASSERT_TRUE(first.process().waitForStarted());
    ASSERT_TRUE(waitFor([&] { return !calls().isEmpty(); })) << first.output().toStdString();
    const QString pid = calls()[0].section(' ', 0, 0);
    ASSERT_TRUE(waitFor([&] {
        return testsupport::catchesSignal(static_cast<pid_t>(first.process().processId()), SIGTERM);
    }));
    SessionLauncher second(env, two.name(), folder.path(), service);
    ASSERT_TRUE(second.process().waitForStarted());
    ASSERT_TRUE(waitFor([&] { return second.output().contains("runs already: attached to it"); }))
        << "second launcher (state " << second.process().state() << "): " << second.output().toStdString()
        << "\nfirst launcher: " << first.output().toStdString() << "\n" << calls().join('\n').toStdString();
    EXPECT_EQ(calls().size(), 1) << calls().join('\n').toStdString();

    // The first session ends.
    one.endServer();
    ASSERT_TRUE(first.process().waitForFinished(testsupport::scaledMs(20000)));
    EXPECT_EQ(first.process().state(), QProcess::NotRunning);
    EXPECT_TRUE(calls().filter(QRegularExpression(" stop$")).isEmpty()) << calls().join('\n').toStdString();
    EXPECT_FALSE(calls().contains(pid + " ended cleanly")) << first.output().toStdString();
    EXPECT_EQ(::kill(static_cast<pid_t>(pid.toLong()), 0), 0) << "the service is gone";
    EXPECT_EQ(second.process().state(), QProcess::Running) << second.output().toStdString();

    // The second session's launcher answers on its own display.
    QProcess again;
    QProcessEnvironment againEnv = env;
    againEnv.insert("DISPLAY", QString::fromStdString(two.name()));
    again.setProcessEnvironment(againEnv);
    again.start(TRAY_PROGRAM, QStringList());
    ASSERT_TRUE(again.waitForFinished(testsupport::scaledMs(10000)));
    EXPECT_EQ(again.exitCode(), 255);
    EXPECT_EQ(again.readAllStandardError().toStdString(), "TalvexTray runs already: its menu is shown\n");
    EXPECT_TRUE(waitFor([&] { return second.said("TalvexTray started again: it runs already, its menu is shown"); }))
        << second.output().toStdString();

    // The last launcher's end stops the service.
    ::kill(static_cast<pid_t>(second.process().processId()), SIGTERM);
    ASSERT_TRUE(second.process().waitForFinished(testsupport::scaledMs(40000)));
    EXPECT_EQ(calls().filter(QRegularExpression(" stop$")).size(), 1) << calls().join('\n').toStdString();
    EXPECT_TRUE(waitFor([&] { return calls().contains(pid + " ended cleanly"); }))
        << calls().join('\n').toStdString() << "\n"
        << second.output().toStdString();
}
