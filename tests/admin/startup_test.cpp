// The running GUI raised on request of the tray.
#include "AdminTestSupport.h"

#include "Settings.h"
#include "WindowRaise.h"

#include <gtest/gtest.h>

#include <QLocalSocket>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWidget>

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

// The program itself listens: while it waits for the log-in answer, a
// request to raise its window is taken.
TEST_F(Raise, TheProgramTakesARaiseRequestWhileItLogsIn)
{
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    settings->setServerPort(QString::number(server.serverPort()));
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

}  // namespace
