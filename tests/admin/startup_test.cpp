// The GUI's start-up beside the log-in: the service started when none
// answers, and the running GUI raised on request of the tray.
#include "AdminTestSupport.h"

#include "AdminGUI.h"

#include "ServiceStart.h"
#include "Settings.h"
#include "WindowRaise.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QStatusBar>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QWidget>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>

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

// A loopback port that refuses connections until listen() is called: bound,
// so that nobody else takes it meanwhile, but not listening.
class QuietPort {
public:
    QuietPort()
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~QuietPort()
    {
        if (!server_.isListening() && fd_ >= 0)
            ::close(fd_);
    }
    quint16 port() const { return port_; }
    QString text() const { return QString::number(port_); }
    // From now on it answers; connections wait in the returned server.
    QTcpServer& listen()
    {
        if (::listen(fd_, 8) == 0)
            server_.setSocketDescriptor(fd_);
        return server_;
    }

private:
    int fd_ = -1;
    quint16 port_ = 0;
    QTcpServer server_;
};

// The fake service program records its call in the test home.
QString fakeFile(const char* name) { return testHome() + "/" + name; }

class ServiceStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        desktop().reset();
        settings = freshProfile();
        for (const char* name : {"talvex-args.txt", "talvex-cwd.txt", "talvex.stop"})
            QFile::remove(fakeFile(name));
    }
    void TearDown() override
    {
        // A fake service started to stay ends, taking the stop file away.
        if (!qEnvironmentVariableIsEmpty("FAKE_TALVEX_STAY") && QFile::exists(fakeFile("talvex-cwd.txt"))) {
            QFile(fakeFile("talvex.stop")).open(QIODevice::WriteOnly);
            EXPECT_TRUE(waitFor([] { return !QFile::exists(fakeFile("talvex.stop")); }));
        }
        for (const char* name : {"FAKE_TALVEX_STAY", "FAKE_TALVEX_ERROR", "FAKE_TALVEX_EXIT"})
            qunsetenv(name);
        Settings::setInstance(nullptr);
    }
    QStringList arguments() const { return readAll(fakeFile("talvex-args.txt")).split('\n', Qt::SkipEmptyParts); }

    std::unique_ptr<Settings> settings;
};

// Nothing answers: "Talvex start" is started beside the GUI, in ~/.Talvex,
// with the error file, and the wait ends once the port answers.
TEST_F(ServiceStart, StartsTheServiceBesideTheGuiWhenNothingAnswers)
{
    QuietPort port;
    ASSERT_NE(port.port(), 0);
    qputenv("FAKE_TALVEX_STAY", "1");
    // The port answers once the service program was started.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        if (QFile::exists(fakeFile("talvex-cwd.txt"))) {
            port.listen();
            answer.stop();
        }
    });
    answer.start(10);
    AdminGUI window;
    window.show();
    bool disabledMeanwhile = false;
    QString toldMeanwhile;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, [&] {
        disabledMeanwhile |= !window.isEnabled();
        if (toldMeanwhile.isEmpty())
            toldMeanwhile = window.statusBar()->currentMessage();
    });
    look.start(5);
    EXPECT_TRUE(startServiceIfSilent(port.text(), &window, scaledMs(20s)));
    EXPECT_EQ(arguments(), QStringList({"start", "--errorfile=" + testHome() + "/.Talvex/errors.txt"}));
    EXPECT_EQ(readAll(fakeFile("talvex-cwd.txt")).trimmed(), testHome() + "/.Talvex");
    EXPECT_TRUE(disabledMeanwhile);
    EXPECT_EQ(toldMeanwhile, QString::fromUtf8("Запуск СКЗИ..."));
    EXPECT_TRUE(window.isEnabled());
    EXPECT_TRUE(desktop().boxes.empty());
}

TEST_F(ServiceStart, LeavesAnAnsweringServiceAlone)
{
    QTcpServer running;
    ASSERT_TRUE(running.listen(QHostAddress::LocalHost));
    EXPECT_TRUE(startServiceIfSilent(QString::number(running.serverPort()), nullptr, scaledMs(20s)));
    EXPECT_FALSE(QFile::exists(fakeFile("talvex-args.txt")));
}

// A start that fails: the error the service wrote is shown, or (no program,
// no answer in time) only logged; the log-in then fails as before.
TEST_F(ServiceStart, AFailedStartIsReportedAndEndsTheWait)
{
    struct Case {
        const char* what;
        const char* stay;   // FAKE_TALVEX_STAY
        const char* error;  // FAKE_TALVEX_ERROR
        QString program;    // empty: the one beside the GUI
        int waitMs;
        QString details;    // details of the box shown, empty for no box
        const char* logged;
    };
    const Case cases[] = {
        {"ends at once with its error", nullptr, "[1154] Can not load object with usi `config`", QString(),
         scaledMs(20s), "[1154] Can not load object with usi `config`",
         "Error occurs with the process: [1154] Can not load object with usi `config`"},
        {"ends at once without an error", nullptr, nullptr, QString(), scaledMs(20s), QString(),
         "Talvex start ended without serving"},
        {"no program", nullptr, nullptr, testHome() + "/no-such/Talvex", scaledMs(20s), QString(),
         "Process Talvex start not running!"},
        {"runs but never answers", "1", nullptr, QString(), 300, QString(),
         "Talvex start did not answer in time"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        desktop().reset();
        QFile::remove(testHome() + "/.Talvex/logs/TalvexControl.log");
        QFile::remove(fakeFile("talvex-cwd.txt"));
        if (c.stay)
            qputenv("FAKE_TALVEX_STAY", c.stay);
        if (c.error) {
            qputenv("FAKE_TALVEX_ERROR", c.error);
            qputenv("FAKE_TALVEX_EXIT", "255");
        }
        QuietPort port;
        EXPECT_FALSE(startServiceIfSilent(port.text(), nullptr, c.waitMs, c.program));
        if (c.details.isEmpty()) {
            EXPECT_TRUE(desktop().boxes.empty());
        } else {
            ASSERT_EQ(desktop().boxes.size(), 1u);
            EXPECT_EQ(desktop().boxes[0].text, QString::fromUtf8("Не удалось запустить СКЗИ (программу Talvex)."));
            EXPECT_EQ(desktop().boxes[0].details, c.details);
            EXPECT_EQ(desktop().boxes[0].title, QString::fromUtf8("Ошибка"));
        }
        EXPECT_TRUE(readAll(testHome() + "/.Talvex/logs/TalvexControl.log").contains(c.logged))
            << readAll(testHome() + "/.Talvex/logs/TalvexControl.log").toStdString();
        for (const char* name : {"FAKE_TALVEX_STAY", "FAKE_TALVEX_ERROR", "FAKE_TALVEX_EXIT"})
            qunsetenv(name);
        if (c.stay) {  // the one still running ends, taking the stop file away
            QFile(fakeFile("talvex.stop")).open(QIODevice::WriteOnly);
            ASSERT_TRUE(waitFor([] { return !QFile::exists(fakeFile("talvex.stop")); }));
        }
    }
}

// The program itself: started with no service answering, it starts one
// beside it and then logs in to it.
TEST_F(ServiceStart, TheProgramStartsTheServiceAndThenLogsIn)
{
    QTemporaryDir programs;
    ASSERT_TRUE(QFile::copy(TALVEXCONTROL_PATH, programs.filePath("TalvexControl")));
    ASSERT_TRUE(QFile::copy(QCoreApplication::applicationDirPath() + "/Talvex", programs.filePath("Talvex")));
    QuietPort port;
    settings->setServerPort(port.text());
    qputenv("FAKE_TALVEX_STAY", "1");  // the one started stays until TearDown ends it
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", testHome());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    QProcess gui;
    gui.setProcessEnvironment(env);
    gui.setWorkingDirectory(QStringLiteral("/"));
    gui.start(programs.filePath("TalvexControl"), QStringList());
    ASSERT_TRUE(gui.waitForStarted());
    const bool started = waitFor([] { return QFile::exists(fakeFile("talvex-cwd.txt")); });
    if (started) {
        EXPECT_EQ(arguments().value(0), "start");
        EXPECT_EQ(readAll(fakeFile("talvex-cwd.txt")).trimmed(), testHome() + "/.Talvex");
        QTcpServer& server = port.listen();
        QByteArray request;
        EXPECT_TRUE(waitFor([&] {
            if (QTcpSocket* socket = server.nextPendingConnection())
                socket->setParent(&server);
            for (QTcpSocket* socket : server.findChildren<QTcpSocket*>())
                request += socket->readAll();
            return request.contains("\r\n\r\n");
        }));
        EXPECT_TRUE(request.startsWith("POST /api/authenticate/user ")) << request.toStdString();
        // While it waits for the answer, it still takes a request to raise its window.
        QLocalSocket raise;
        raise.connectToServer(raiseSocketPath());
        ASSERT_TRUE(raise.waitForConnected(scaledMs(5s)));
        raise.write("raise\n");
        ASSERT_TRUE(raise.waitForBytesWritten(scaledMs(5s)));
        EXPECT_TRUE(waitFor([] {
            return readAll(testHome() + "/.Talvex/logs/TalvexControl.log").contains("INFO Window raised on request");
        }));
    }
    EXPECT_TRUE(started) << "no service program was started";
    gui.kill();
    gui.waitForFinished(scaledMs(5s));
}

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

TEST_F(Raise, TheSocketLiesInTheUsersTalvexFolder)
{
    EXPECT_EQ(raiseSocketPath(), testHome() + "/.Talvex/TalvexControl.socket");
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

}  // namespace
