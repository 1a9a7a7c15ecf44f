// The running GUI raised on request of the tray; the desktop programs
// started without standard streams.
#include "AdminTestSupport.h"

#include "Settings.h"
#include "WindowRaise.h"

#include <gtest/gtest.h>

#include "platform/Processes.h"

#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTemporaryDir>
#include <QWidget>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "ChildEnvironment.h"
#include "TimeScale.h"

namespace {

using namespace std::chrono_literals;

int scaledMs(std::chrono::milliseconds limit)
{
    return int(testsupport::scaled(limit).count());
}

bool waitFor(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, scaledMs(20s));
}

QString readAll(const QString& path) { return QString::fromUtf8(fileBytes(path)); }

class Raise : public ::testing::Test {
protected:
    void SetUp() override
    {
        desktop().reset();
        settings = freshProfile();
    }
    void TearDown() override { Settings::setInstance(nullptr); }
    std::unique_ptr<Settings> settings;
};

// One GUI per desktop session: the socket is named by the display.
TEST_F(Raise, TheSocketLiesInTheUsersTalvexFolder)
{
    struct Row {
        const char* display;
        const char* name;
    };
    for (const Row& row : {Row{nullptr, "TalvexControl.socket"}, Row{":0", "TalvexControl-0.socket"},
                           Row{":1.0", "TalvexControl-1.socket"}}) {
        SCOPED_TRACE(row.name);
        const QByteArray saved = qgetenv("DISPLAY");
        const QByteArray savedWayland = qgetenv("WAYLAND_DISPLAY");
        qunsetenv("WAYLAND_DISPLAY");
        if (row.display)
            qputenv("DISPLAY", row.display);
        else
            qunsetenv("DISPLAY");
        EXPECT_EQ(raiseSocketPath(), testHome() + "/.Talvex/" + row.name);
        if (saved.isNull())
            qunsetenv("DISPLAY");
        else
            qputenv("DISPLAY", saved);
        if (!savedWayland.isNull())
            qputenv("WAYLAND_DISPLAY", savedWayland);
    }
}

// A "raise" line brings a hidden or minimised window up; other lines do nothing.
TEST_F(Raise, ARaiseRequestShowsTheWindow)
{
    struct Case {
        const char* what;
        std::function<void(QWidget&)> before;
        QByteArray sent;
        bool raised;
    };
    const Case cases[] = {
        {"minimised", [](QWidget& w) { w.showMinimized(); }, "raise\n", true},
        {"hidden", [](QWidget& w) { w.hide(); }, "raise\n", true},
        {"another word", [](QWidget& w) { w.showMinimized(); }, "close\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        RaiseListener listener(&window);
        ASSERT_TRUE(listener.isListening());
        c.before(window);
        QLocalSocket socket;
        socket.connectToServer(raiseSocketPath());
        ASSERT_TRUE(socket.waitForConnected(scaledMs(5s)));
        socket.write(c.sent);
        ASSERT_TRUE(socket.waitForBytesWritten(scaledMs(5s)));
        auto up = [&] { return window.isVisible() && !(window.windowState() & Qt::WindowMinimized); };
        if (c.raised) {
            EXPECT_TRUE(waitFor(up));
        } else {
            QTest::qWait(200);
            EXPECT_FALSE(up());
        }
    }
}

// A socket left by a GUI that died does not keep the next one from listening.
TEST_F(Raise, AStaleSocketIsReplaced)
{
    QFile stale(raiseSocketPath());
    ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    stale.close();
    QWidget window;
    RaiseListener listener(&window);
    EXPECT_TRUE(listener.isListening());
}

// The program itself listens: while it waits for the log-in answer, a
// request to raise its window is taken.
TEST_F(Raise, TheProgramTakesARaiseRequestWhileItLogsIn)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    settings->setServerPort(QString::number(server.serverPort()));
    // The GUI sends only to the account's service: this process, holding its lock.
    platform::holdServiceLock((testHome() + "/.Talvex").toStdString());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", testHome());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess gui;
    gui.setProcessEnvironment(env);
    gui.setWorkingDirectory(QStringLiteral("/"));
    gui.start(TALVEXCONTROL_PATH, QStringList());
    ASSERT_TRUE(gui.waitForStarted());
    QByteArray request;
    EXPECT_TRUE(waitFor([&] {
        if (QTcpSocket* socket = server.nextPendingConnection())
            socket->setParent(&server);
        for (QTcpSocket* socket : server.findChildren<QTcpSocket*>())
            request += socket->readAll();
        return request.contains("\r\n\r\n");
    }));
    EXPECT_TRUE(request.startsWith("POST /api/authenticate/user ")) << request.toStdString();
    QLocalSocket raise;
    raise.connectToServer(raiseSocketPath());
    EXPECT_TRUE(raise.waitForConnected(scaledMs(5s)));
    raise.write("raise\n");
    EXPECT_TRUE(raise.waitForBytesWritten(scaledMs(5s)));
    EXPECT_TRUE(waitFor([] {
        return readAll(testHome() + "/.Talvex/logs/TalvexControl.log").contains("INFO Window raised on request");
    }));
    gui.kill();
    gui.waitForFinished(scaledMs(5s));
}

// A desktop launcher may start a program with its standard streams closed
// (and the tray hands its own on to the GUI). Each desktop program holds
// /dev/null there from its start, so that neither its lock file nor its
// display connection takes their numbers and receives what is written on
// standard output and errors.
TEST(DesktopStart, ProgramsStartedWithoutStandardStreamsHoldNullThere)
{
    const char* const programs[] = {TALVEXCONTROL_PATH, TALVEXTRAY_PATH, FILEHASH_PATH};
    for (const char* program : programs) {
        SCOPED_TRACE(program);
        QTemporaryDir home;
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(QDir().mkpath(home.filePath(".Talvex")));
        // A port where nothing answers: no service of anyone is asked.
        QTcpServer silent;
        ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
        {
            Settings profile(home.filePath(".Talvex/config_admin.ini"));
            profile.setServerPort(QString::number(silent.serverPort()));
        }
        std::vector<std::string> environment = testsupport::environmentWithout(
            {"HOME", "XDG_RUNTIME_DIR", "QT_QPA_PLATFORM"},
            {"HOME=" + home.path().toStdString(), "XDG_RUNTIME_DIR=" + home.path().toStdString(),
             "QT_QPA_PLATFORM=offscreen"});
        const std::vector<char*> envp = testsupport::environmentBlock(environment);
        const std::string folder = home.filePath(".Talvex").toStdString();
        // Closed on exec: its end tells that the program runs.
        int started[2];
        ASSERT_EQ(::pipe2(started, O_CLOEXEC), 0);
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(started[0]);
            if (started[1] <= 2)
                ::_exit(125);
            for (int stream = 0; stream <= 2; ++stream)
                ::close(stream);
            if (::chdir(folder.c_str()) != 0)
                ::_exit(126);
            char* argv[] = {const_cast<char*>(program), nullptr};
            ::execve(program, argv, envp.data());
            ::_exit(127);
        }
        ASSERT_GT(pid, 0);
        ::close(started[1]);
        char ignored;
        while (::read(started[0], &ignored, 1) < 0 && errno == EINTR) {
        }
        ::close(started[0]);
        const auto stream = [pid](int number) {
            char target[4096];
            const std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(number);
            const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
            return length > 0 ? std::string(target, size_t(length)) : std::string();
        };
        // Once all three are open: by the program's first step, or by what
        // it opened later in their place (nothing closes them again).
        const bool open = waitFor([&] { return !stream(0).empty() && !stream(1).empty() && !stream(2).empty(); });
        std::vector<std::string> held{stream(0), stream(1), stream(2)};
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
        ASSERT_TRUE(open);
        for (int number = 0; number <= 2; ++number)
            EXPECT_EQ(held[size_t(number)], "/dev/null") << "descriptor " << number;
    }
}

}  // namespace
