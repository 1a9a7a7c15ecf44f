// The real service under its launchers (tray_child): the windows of two
// desktop sessions' clients, and the service's daily end.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <signal.h>

#include <fstream>
#include <iostream>
#include <string>

#include "ClaimedPort.h"
#include "DesktopDisplay.h"
#include "Program.h"
#include "ServiceProfile.h"
#include "SessionSupport.h"
#include "TemporaryHome.h"
#include "TimeScale.h"

namespace {

QCoreApplication& application()
{
    static int argc = 1;
    static char name[] = "session_display_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication* app = new QCoreApplication(argc, argv);
    return *app;
}

bool waitFor(const std::function<bool()>& done)
{
    return QTest::qWaitFor(done, testsupport::scaledMs(20000));
}

const std::string prngPassword = "prng-password-1";

// A launcher (tray_child) of one session, running the built service; on
// the display given, else on the platform the environment names.
class SessionLauncher {
public:
    SessionLauncher(QProcessEnvironment env, const std::string& display)
    {
        if (!display.empty())
            env.insert("DISPLAY", QString::fromStdString(display));
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::MergedChannels);
        const QFileInfo program(TALVEX_PROGRAM);
        process_.start(TRAY_CHILD, {program.absolutePath(), program.fileName()});
    }
    ~SessionLauncher()
    {
        if (process_.state() != QProcess::NotRunning) {
            ::kill(static_cast<pid_t>(process_.processId()), SIGTERM);
            if (!process_.waitForFinished(testsupport::scaledMs(40000)))
                process_.kill();
        }
    }
    QProcess& process() { return process_; }
    const QString& output()
    {
        output_ += QString::fromUtf8(process_.readAll());
        return output_;
    }

private:
    QProcess process_;
    QString output_;
};

}  // namespace

// Two desktop sessions of one account, each with its launcher on its own
// X display, and the real service started by the first: the window a log-in
// opens shows on the display of the client that logs in, before and after the
// first session ends, and so does one of a later request from another process
// of the session, each with its session's bus; a client without a display of
// its own gets the display and bus of the session the service was handed
// over to.
TEST(SessionDisplays, ALogInsWindowOpensOnItsClientsDisplay)
{
    application();
    testsupport::DesktopDisplay one("800x600", 41, 70);
    testsupport::DesktopDisplay two("800x600", 71, 100);
    if (one.name().empty() || two.name().empty())
        GTEST_SKIP() << "two X displays are needed and Xvfb could not start them";
    testsupport::TemporaryHome home;
    const std::filesystem::path windows = home.root / "windows";
    ASSERT_NO_FATAL_FAILURE(enginetest::prepareProfile(home, windows, prngPassword));
    const uint16_t port = testsupport::claimPort();
    ASSERT_EQ(testservice::run({"create-config", "--port=" + std::to_string(port)}).status, 0);
    // The scripted windows answer only on a display that is there.
    testservice::writeFile(windows / "need-display", "");

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"WAYLAND_DISPLAY", "WAYLAND_SOCKET", "XAUTHORITY"})
        env.remove(name);
    env.insert("QT_QPA_PLATFORM", "xcb");
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.root.string()));
    // Each session has a session bus of its own (an address nobody serves:
    // the windows only carry it).
    const auto busOf = [&](const std::string& display) {
        return display.empty() ? std::string() : "unix:path=" + (home.root / ("bus" + display.substr(1))).string();
    };
    // A session's display and bus as the window log shows them.
    const auto seen = [&](const std::string& display) { return display + " " + busOf(display); };
    const auto sessionEnv = [&](const std::string& display) {
        QProcessEnvironment own = env;
        own.insert("DBUS_SESSION_BUS_ADDRESS", QString::fromStdString(busOf(display)));
        return own;
    };
    const auto calls = [&] {
        return QString::fromStdString(testservice::readFile(windows / "calls.log"))
            .split('\n', Qt::SkipEmptyParts)
            .filter(QRegularExpression("\"call\":\"InitWindow_(New)?Password\""));
    };
    // A client process of a session (session_client with `arguments`) whose
    // request opens one password window; the reply and the display and bus
    // of the one window it opened.
    struct Shown {
        std::string reply;
        std::string display;
    };
    const auto ask = [&](const std::string& display, const QStringList& arguments) {
        testservice::writeFile(windows / "answers", "pin " + prngPassword + "\n");
        const int before = calls().size();
        QProcess client;
        QProcessEnvironment clientEnv = sessionEnv(display);
        clientEnv.remove("QT_QPA_PLATFORM");
        if (display.empty()) {
            clientEnv.remove("DISPLAY");
            clientEnv.remove("DBUS_SESSION_BUS_ADDRESS");
        }
        else {
            clientEnv.insert("DISPLAY", QString::fromStdString(display));
        }
        client.setProcessEnvironment(clientEnv);
        client.start(SESSION_CLIENT, QStringList{QString::number(port)} + arguments);
        EXPECT_TRUE(client.waitForFinished(testsupport::scaledMs(60000)));
        Shown shown{QString::fromUtf8(client.readAllStandardOutput()).trimmed().toStdString(), ""};
        EXPECT_EQ(shown.reply.rfind("200 ", 0), 0u) << shown.reply;
        const QStringList now = calls();
        if (now.size() != before + 1) {
            shown.display = std::to_string(now.size() - before) + " windows: " + shown.reply;
            return shown;
        }
        for (const char* name : {"display", "bus"}) {
            const QRegularExpressionMatch match =
                QRegularExpression(QString("\"%1\":(null|\"([^\"]*)\")").arg(name)).match(now.last());
            shown.display += (shown.display.empty() ? "" : " ") + (match.captured(1) == "null"
                                                                     ? std::string("unset")
                                                                     : match.captured(2).toStdString());
        }
        return shown;
    };
    // A client of a session logs in; the display and bus of its window.
    const auto logIn = [&](const std::string& display) { return ask(display, {}).display; };
    // A client of a session logs in and ends; another process of the same
    // session asks with its token for a key of a new PIN: the display of
    // that PIN window, with its bus.
    const auto requestKey = [&](const std::string& display) {
        const Shown login = ask(display, {});
        if (login.display != seen(display))
            return "log-in window on " + login.display;
        const std::string token = QString::fromStdString(login.reply.substr(4)).remove('"').toStdString();
        // The client's mark of its token, as a client of the service leaves it.
        sessiontest::markToken(home.home / ".Talvex", token);
        return ask(display, {"POST", "/api/storage/current/csrs", QString::fromStdString(token),
                             "{\"subjectName\":\"CN=Session key\",\"keyUsage\":[\"digitalSignature\"]}"})
            .display;
    };

    SessionLauncher first(sessionEnv(one.name()), one.name());
    ASSERT_TRUE(first.process().waitForStarted());
    ASSERT_TRUE(waitFor([&] {
        return enginetest::sendTo(port, "GET", "/api/engine/version", "", "").status == 200;
    })) << first.output().toStdString();
    SessionLauncher second(sessionEnv(two.name()), two.name());
    ASSERT_TRUE(waitFor([&] { return second.output().contains("runs already: attached to it"); }))
        << second.output().toStdString();

    EXPECT_EQ(logIn(two.name()), seen(two.name()));
    EXPECT_EQ(logIn(one.name()), seen(one.name()));
    // The window of a later request goes to the display of the process that
    // sent it, not to the one of the log-in's process (ended by then).
    for (const std::string& display : {two.name(), one.name()})
        EXPECT_EQ(requestKey(display), seen(display)) << "a request from another process of " << display;

    // The first session ends; its launcher hands the service over.
    one.endServer();
    ASSERT_TRUE(first.process().waitForFinished(testsupport::scaledMs(30000)));
    ASSERT_TRUE(first.output().contains("the service is left to the launcher of another session"))
        << first.output().toStdString();

    EXPECT_EQ(logIn(two.name()), seen(two.name()));
    EXPECT_EQ(requestKey(two.name()), seen(two.name()));
    EXPECT_EQ(logIn(""), seen(two.name())) << "a client without a display of its own";
}

// The service stops itself once its clock has run 24 hours; the launcher
// that started it starts it again, and the port answers again; the launcher
// of another session attaches to the new service without telling of an end.
TEST(DailyEnd, TheLauncherStartsTheServiceAgainAfterTwentyFourHours)
{
    application();
    testsupport::TemporaryHome home;
    const std::filesystem::path windows = home.root / "windows";
    ASSERT_NO_FATAL_FAILURE(enginetest::prepareProfile(home, windows, prngPassword));
    const uint16_t port = testsupport::claimPort();
    ASSERT_EQ(testservice::run({"create-config", "--port=" + std::to_string(port)}).status, 0);
    const std::filesystem::path jump = home.root / "clock-jump";

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", QString::fromStdString(home.root.string()));
    env.insert("LD_PRELOAD", CLOCK_JUMP);
    env.insert("TALVEX_CLOCK_JUMP", QString::fromStdString(jump.string()));
    SessionLauncher launcher(env, "");
    const auto answers = [&] { return enginetest::sendTo(port, "GET", "/api/engine/version", "", "").status == 200; };
    // The handshake: the service takes its session's start before its port
    // answers, so the jump below moves the present alone.
    ASSERT_TRUE(waitFor(answers)) << launcher.output().toStdString();
    // The launcher of another session (its own display's name, offscreen),
    // attached to the service.
    QProcessEnvironment otherEnv = env;
    otherEnv.insert("QT_QPA_PLATFORM", "offscreen");
    SessionLauncher other(otherEnv, ":901");
    ASSERT_TRUE(waitFor([&] { return other.output().contains("runs already: attached to it"); }))
        << other.output().toStdString();

    // A day and a second later.
    QElapsedTimer clock;
    clock.start();
    testservice::writeFile(jump, "86401\n");
    ASSERT_TRUE(waitFor([&] { return launcher.output().contains("Talvex closed with code: 1"); }))
        << launcher.output().toStdString();
    const qint64 ended = clock.elapsed();
    ASSERT_TRUE(waitFor([&] { return launcher.output().contains("Talvex stopped by itself: started again"); }))
        << launcher.output().toStdString();
    ASSERT_TRUE(waitFor(answers)) << launcher.output().toStdString();
    const qint64 back = clock.elapsed();
    EXPECT_TRUE(launcher.output().contains("Session timeout, stopping")) << launcher.output().toStdString();
    EXPECT_TRUE(launcher.output().contains(QString::fromUtf8("истекли 24"))) << launcher.output().toStdString();
    // The other session's launcher attaches to the service started again
    // and tells of no end.
    ASSERT_TRUE(waitFor([&] { return other.output().count("runs already: attached to it") == 2; }))
        << other.output().toStdString();
    EXPECT_FALSE(other.output().contains(QString::fromUtf8("Служба Талвекс завершилась.")))
        << other.output().toStdString();
    std::cout << "the 24-hour end came " << ended << " ms after the clock's jump; the port answered again "
              << back - ended << " ms after the end\n";
    RecordProperty("end_to_answer_ms", static_cast<int>(back - ended));
}
