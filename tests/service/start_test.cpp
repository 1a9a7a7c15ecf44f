// `Talvex start` as a process: what it listens on, what it logs, how it stops
// and when it refuses to start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ClaimedPort.h"
#include "HttpClient.h"
#include "Loopback.h"
#include "PortSquatter.h"
#include "ScopedEnv.h"
#include "Program.h"
#include "TemporaryHome.h"
#include "TimeScale.h"
#include "UnixAccount.h"
#include "platform/Platform.h"

namespace {

using namespace std::chrono_literals;
using testservice::readFile;
using testservice::run;
using testservice::writeFile;

// Listening TCP sockets of a process: "address:port" as /proc/net shows them (hex).
std::set<std::string> listening(pid_t pid, const std::string& table)
{
    std::set<std::string> inodes;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code error;
        const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
        if (target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    std::set<std::string> found;
    std::ifstream in("/proc/net/" + table);
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state == "0A" && inodes.count(inode))
            found.insert(local);
    }
    return found;
}

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::string hexPort(uint16_t port)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04X", port);
    return text;
}

class Start : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = testsupport::claimPort();
        ASSERT_EQ(run({"create-config", "--port=" + std::to_string(port)}).status, 0);
        common = home.common / "Talvex";
        // A small listed file keeps each check short on a busy machine.
        const std::filesystem::path listed = home.root / "listed.so";
        writeFile(listed, "listed library");
        writeList(listed.string() + ": " + testservice::gostDigest(listed) + "\n");
    }

    void writeList(const std::string& text) { testservice::writeIntegrityList(common, text); }

    // Waits until the version resource answers.
    bool serving(testservice::Child& child, std::chrono::milliseconds timeout = 30s)
    {
        const auto end = std::chrono::steady_clock::now() + testsupport::scaled(timeout);
        while (std::chrono::steady_clock::now() < end && child.running()) {
            if (testhttp::send(port, {"GET", "/api/authenticate/version", "", {}, false}).status == 200)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    testsupport::TemporaryHome home;
    uint16_t port = 0;
    std::filesystem::path common;
};

TEST_F(Start, ServesOnLoopbackAndStopsOnTheStopCommand)
{
    testservice::Child service({"start"});
    ASSERT_TRUE(serving(service)) << service.output();

    EXPECT_EQ(listening(service.pid(), "tcp"), std::set<std::string>{"0100007F:" + hexPort(port)});
    // [::1] too, so that no other account holds the address that clients
    // resolving localhost may try first.
    EXPECT_EQ(listening(service.pid(), "tcp6"),
              std::set<std::string>{"00000000000000000000000001000000:" + hexPort(port)});
    const testhttp::Reply version = testhttp::send(port, {"GET", "/api/authenticate/version", "", {}, false});
    EXPECT_NE(version.body.find("\"name\":\"authenticate\""), std::string::npos) << version.body;

    const std::string log = service.output();
    for (const char* line : {"Bind to IP address 127.0.0.1", "Register resource /api/authenticate/version",
                             "Register resource /api/authenticate/user", "Selftest core passed",
                             "Selftest certStorage passed"})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_NE(log.find("Bind to port " + std::to_string(port)), std::string::npos);

    // The first pass of the tasks checks the program's digests once more; the
    // stop is timed from a later pass.
    std::this_thread::sleep_for(2s);
    const auto asked = std::chrono::steady_clock::now();
    const testservice::Result stopped = run({"stop"});
    ASSERT_EQ(stopped.status, 0);
    // The stop says which service it asked, and that it has ended.
    EXPECT_NE(stopped.output.find("Asked the service of user `" + platform::userName() + "` (process " +
                                  std::to_string(service.pid()) + ", folder " + (home.home / ".Talvex").string() +
                                  ") to stop: it has ended"),
              std::string::npos)
        << stopped.output;
    // "1 service stopped", however it was asked.
    EXPECT_EQ(service.wait(1s), 1);
    // Picked up within a second, then 0.5 s: about 1.5 s, with room for a
    // machine that runs many tests at once.
    EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s) << service.output();
    const std::filesystem::path stopFile = home.home / ".Talvex" / "stop_signal.txt";
    EXPECT_NE(service.output().find("Received shutdown signal at " + stopFile.string() +
                                    " with message \"stopped using command\" , stopping in 0.5 second"),
              std::string::npos)
        << service.output();
    EXPECT_FALSE(std::filesystem::exists(stopFile));
    EXPECT_NE(testhttp::send(port, {"GET", "/api/authenticate/version", "", {}, false}).status, 200);
}

// A stand-in for the user manager's systemctl, first on PATH: it logs its
// words and stops a unit as the manager does, by the termination signal to
// the unit's process (the pid in `pidFile`), or fails with `failure`.
struct UserManager {
    UserManager(const std::filesystem::path& folder, int failure) : folder(folder)
    {
        std::filesystem::create_directories(folder);
        writeFile(folder / "systemctl", "#!/bin/sh\nprintf '%s\\n' \"$*\" >> '" + log.string() + "'\n" +
                                            (failure != 0 ? "exit " + std::to_string(failure) + "\n"
                                                          : "kill -TERM \"$(cat '" + pidFile.string() + "')\"\n"));
        std::filesystem::permissions(folder / "systemctl", std::filesystem::perms::owner_all);
    }
    std::string calls() const { return std::filesystem::exists(log) ? readFile(log) : ""; }
    std::string path() const { return folder.string() + ":" + (::getenv("PATH") ? ::getenv("PATH") : "/usr/bin:/bin"); }

    std::filesystem::path folder;
    std::filesystem::path log = folder / "calls.log";
    std::filesystem::path pidFile = folder / "main.pid";
};

// A service under its systemd user unit (which names itself in TALVEX_UNIT):
// `Talvex stop` hands the stop to the user manager, so that the unit, which
// starts the service again after its exit code 1, leaves it stopped; where
// the manager cannot be reached, the stop signal still ends it, and the
// stop says that the unit starts it again.
TEST_F(Start, UnderItsUserUnitAStopIsTheUserManagers)
{
    const struct {
        const char* what;
        int failure;
    } rows[] = {{"the manager takes the stop", 0}, {"no user manager answers", 1}};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const UserManager manager(home.root / ("manager-" + std::to_string(row.failure)), row.failure);
        std::optional<testservice::Child> service;
        {
            const testsupport::ScopedEnv unit("TALVEX_UNIT", "talvex.service");
            service.emplace(std::vector<std::string>{"--no-gui", "start"});
        }
        ASSERT_TRUE(serving(*service)) << service->output();
        writeFile(manager.pidFile, std::to_string(service->pid()));
        testservice::Result stopped;
        {
            const testsupport::ScopedEnv path("PATH", manager.path().c_str());
            stopped = run({"stop"});
        }
        EXPECT_EQ(stopped.status, 0) << stopped.output;
        EXPECT_EQ(manager.calls(), "--user stop talvex.service\n");
        EXPECT_EQ(service->wait(10s), 1) << service->output();
        const bool bySignalFile = service->output().find("Received shutdown signal at") != std::string::npos;
        if (row.failure == 0) {
            EXPECT_NE(stopped.output.find("Asked the user manager to stop the service of user `" +
                                          platform::userName() + "` (process " + std::to_string(service->pid()) +
                                          ", folder " + (home.home / ".Talvex").string() +
                                          ") (unit talvex.service): it has ended"),
                      std::string::npos)
                << stopped.output;
            // Ended by the manager alone: no stop signal came first, which
            // the unit would have taken for an end of the service's own.
            EXPECT_FALSE(bySignalFile) << service->output();
        } else {
            EXPECT_NE(stopped.output.find("after which the unit starts it again; stop it with `systemctl --user stop "
                                          "talvex.service`"),
                      std::string::npos)
                << stopped.output;
            EXPECT_TRUE(bySignalFile) << service->output();
        }
    }
}

// The daily end under the unit is the service's own: nothing asks the user
// manager to stop the unit, and the manager starts the service again after
// its exit code 1.
TEST_F(Start, UnderItsUserUnitTheDailyEndIsNoStopOfTheManagers)
{
    const UserManager manager(home.root / "manager", 0);
    const std::filesystem::path jump = home.root / "clock-jump";
    std::optional<testservice::Child> service;
    {
        const testsupport::ScopedEnv unit("TALVEX_UNIT", "talvex.service");
        const testsupport::ScopedEnv preload("LD_PRELOAD", CLOCK_JUMP);
        const testsupport::ScopedEnv jumpFile("TALVEX_CLOCK_JUMP", jump.c_str());
        const testsupport::ScopedEnv path("PATH", manager.path().c_str());
        service.emplace(std::vector<std::string>{"--no-gui", "start"});
    }
    ASSERT_TRUE(serving(*service)) << service->output();
    writeFile(manager.pidFile, std::to_string(service->pid()));
    // A day and a second later.
    writeFile(jump, "86401\n");
    EXPECT_EQ(service->wait(testsupport::scaled(30s)), 1) << service->output();
    EXPECT_NE(service->output().find("Session timeout, stopping"), std::string::npos) << service->output();
    EXPECT_EQ(manager.calls(), "");
}

// What an earlier run left (its stop signal, the token markers of its
// clients) is removed by a start that runs.
TEST_F(Start, NoWordStartsTooAndAStaleStopFileIsIgnored)
{
    writeFile(home.home / ".Talvex" / "stop_signal.txt", "stopped using command");
    const std::filesystem::path marker = home.home / ".Talvex" / "tokens" / "ABCDEFGHIJ.tvxt";
    std::filesystem::create_directories(marker.parent_path());
    writeFile(marker, "");
    testservice::Child service({});
    ASSERT_TRUE(serving(service)) << service.output();
    EXPECT_FALSE(std::filesystem::exists(marker));
    std::this_thread::sleep_for(2500ms);
    EXPECT_TRUE(service.running());
    EXPECT_EQ(testhttp::send(port, {"GET", "/api/authenticate/version", "", {}, false}).status, 200);
    ASSERT_EQ(run({"stop"}).status, 0);
    EXPECT_EQ(service.wait(10s), 1);
}

// The integrity list missing or broken: the error line, exit status 255,
// the integrity error's code and text in the error file, naming the file
// that differs and saying to install again; nothing listening.
TEST_F(Start, RefusesWithoutASoundIntegrityList)
{
    const std::string program = TALVEX_PROGRAM;
    const std::string right = testservice::gostDigest(program);
    std::string wrong = right;
    wrong[0] = wrong[0] == 'A' ? 'B' : 'A';
    struct Case {
        std::string name;
        std::function<void()> prepare;
        std::string detail;
    };
    const std::vector<Case> cases = {
        {"list missing", [&] { std::filesystem::remove(common / "integrity_list.txt"); },
         "Can not read file"},
        {"digest file missing", [&] { std::filesystem::remove(common / "integrity_list.txt.digest"); },
         "Can not read file"},
        {"program changed", [&] { writeList(program + ": " + wrong + "\n"); },
         "Invalid digest for " + program + " (given is " + wrong + " , correct is " + right + ")"},
        {"list edited after its digest",
         [&] { writeFile(common / "integrity_list.txt", program + ": " + wrong + "\n"); },
         "the integrity list " + (common / "integrity_list.txt").string() + " does not match its digest file " +
             (common / "integrity_list.txt.digest").string()},
        {"no entry", [&] { writeList("\n"); },
         "the integrity list " + (common / "integrity_list.txt").string() + " names no file"},
        // A line that is no entry would leave its file unchecked.
        {"a digest in lower case, as gost12sum prints it",
         [&] { writeList(program + ": " + right + "\n" + program + ": " + lower(right) + "\n"); },
         "Line 2 of the integrity list is not `<file>: <digest in upper-case hex>`: `" + program + ": " +
             lower(right) + "`"},
        {"a line of other text", [&] { writeList("# the program\n" + program + ": " + right + "\n"); },
         "Line 1 of the integrity list is not `<file>: <digest in upper-case hex>`: `# the program`"},
        {"listed file missing", [&] { writeList("/nonexistent/lib.so: " + right + "\n"); },
         "/nonexistent/lib.so"},
    };
    for (const Case& c : cases) {
        writeList(program + ": " + right + "\n");
        c.prepare();
        std::filesystem::remove(home.work / "errorfile.txt");
        const testservice::Result result = run({"start"});
        EXPECT_EQ(result.status, 255) << c.name << result.output;
        const size_t at = result.output.find("Critical files integrity is violated, stopping (");
        ASSERT_NE(at, std::string::npos) << c.name << result.output;
        EXPECT_NE(result.output.find(c.detail, at), std::string::npos) << c.name << result.output;
        const std::string written = readFile(home.work / "errorfile.txt");
        EXPECT_EQ(written.rfind("[1154] Critical files integrity is violated : ", 0), 0u) << c.name << ": " << written;
        EXPECT_NE(written.find(c.detail), std::string::npos) << c.name << ": " << written;
        EXPECT_NE(written.find("; run the installation again (scripts/install, as root)"), std::string::npos)
            << c.name << ": " << written;
        EXPECT_EQ(result.output.find("Register resource"), std::string::npos) << c.name;
    }
}

TEST_F(Start, RefusesAPortThatIsNoNumber)
{
    for (const char* value : {"abc", "0", "70000", "80a"}) {
        std::filesystem::path file;
        for (const auto& entry : std::filesystem::directory_iterator(common))
            if (std::filesystem::exists(entry.path() / "config.txt"))
                file = entry.path() / "config.txt";
        ASSERT_FALSE(file.empty());
        std::string text = readFile(file);
        const size_t at = text.find("server_port=");
        const size_t end = text.find('\n', at);
        text.replace(at, end - at, std::string("server_port=") + value);
        writeFile(file, text);
        ASSERT_EQ(run({"update-config"}).status, 0);
        const testservice::Result result = run({"start"});
        EXPECT_EQ(result.status, 255) << value;
        EXPECT_EQ(readFile(home.work / "errorfile.txt"), "[0] Invalid common.server_port `" + std::string(value) +
                                                             "`: a number from 1 to 65535 is expected");
    }
}

// A service of the same account at the port, of another home: a process of
// the account listening there is its service to a start, which is refused
// before it changes anything.
TEST_F(Start, APortInUseIsTheServersError)
{
    testservice::Child first({"start"});
    ASSERT_TRUE(serving(first)) << first.output();
    const testservice::Result second = [&] {
        testsupport::TemporaryHome other;
        EXPECT_EQ(run({"create-config", "--port=" + std::to_string(port)}).status, 0);
        testservice::writeIntegrityList(other.common / "Talvex", std::string(TALVEX_PROGRAM) + ": " +
                                                                     testservice::gostDigest(TALVEX_PROGRAM) + "\n");
        testservice::Result result = run({"start"});
        result.output = readFile(other.work / "errorfile.txt");
        return result;
    }();
    EXPECT_EQ(second.status, 255);
    EXPECT_EQ(second.output, "[1148] Application error occurred: the service of user `" + platform::userName() +
                                 "` (process " + std::to_string(first.pid()) + ", listening on port " +
                                 std::to_string(port) +
                                 " without the service lock: a service of an earlier release) runs already; it ends "
                                 "with `Talvex stop`");
    ASSERT_EQ(run({"stop"}).status, 0);
    EXPECT_EQ(first.wait(10s), 1);
}

// Start and stop against what holds the account: its service (the lock's
// holder), a service of an earlier release (a process of the account on the
// port without the lock), another account's program on the port (127.0.0.1
// and [::1]), nothing. A start is refused before it touches the token markers
// or the stop signal, or runs; a stop names the service it asked and returns
// once it has ended, or says that none runs.
TEST_F(Start, StartAndStopKnowWhatHoldsTheAccount)
{
    const std::filesystem::path talvex = home.home / ".Talvex";
    const std::filesystem::path signal = talvex / "stop_signal.txt";
    const std::filesystem::path marker = talvex / "tokens" / "ABCDEFGHIJ.tvxt";
    const std::string user = "user `" + platform::userName() + "`";
    const std::string notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
    enum class Holder { service, earlierRelease, otherAccount, nothing };
    const struct {
        const char* what;
        Holder holder;
    } rows[] = {
        {"the lock held by a service", Holder::service},
        {"the port held by the account's process without the lock", Holder::earlierRelease},
        {"the port held by another account", Holder::otherAccount},
        {"nothing", Holder::nothing},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        std::unique_ptr<testservice::Child> service;
        std::unique_ptr<testsupport::UnixAccount> other;
        std::unique_ptr<testsupport::PortSquatter> squatter;
        pid_t holder = -1;
        std::filesystem::remove(signal);
        if (row.holder == Holder::service) {
            service = std::make_unique<testservice::Child>(std::vector<std::string>{"start"});
            ASSERT_TRUE(serving(*service)) << service->output();
            holder = service->pid();
        } else if (row.holder == Holder::earlierRelease) {
            squatter = std::make_unique<testsupport::PortSquatter>(port, notFound, std::nullopt, 0, signal.string());
            ASSERT_TRUE(squatter->ready()) << squatter->error();
            holder = squatter->pid();
        } else if (row.holder == Holder::otherAccount) {
            if (!testsupport::UnixAccount::possible()) {
                std::printf("[ skipped  ] %s: %s\n", row.what, testsupport::UnixAccount::whyNot().c_str());
                continue;
            }
            other = std::make_unique<testsupport::UnixAccount>("tvxport");
            ASSERT_TRUE(other->ready()) << other->error();
            squatter = std::make_unique<testsupport::PortSquatter>(port, notFound, other->uid(), other->gid());
            ASSERT_TRUE(squatter->ready()) << squatter->error();
            // Its stale stop signal stays too (a running service would take it).
            writeFile(signal, "left by an earlier run");
        } else {
            const testservice::Result stopped = run({"stop"});
            EXPECT_EQ(stopped.status, 0);
            EXPECT_NE(stopped.output.find("No service of " + user + " is running: there is nothing to stop"),
                      std::string::npos)
                << stopped.output;
            writeFile(signal, "left by an earlier run");
        }
        std::filesystem::create_directories(marker.parent_path());
        writeFile(marker, "");
        const bool signalBefore = std::filesystem::exists(signal);

        // The start.
        std::filesystem::remove(home.work / "errorfile.txt");
        const auto nameOf = [&] {
            return row.holder == Holder::earlierRelease
                ? "the service of " + user + " (process " + std::to_string(holder) + ", listening on port " +
                      std::to_string(port) + " without the service lock: a service of an earlier release)"
                : "the service of " + user + " (process " + std::to_string(holder) + ", folder " + talvex.string() +
                      ")";
        };
        if (row.holder == Holder::nothing) {
            service = std::make_unique<testservice::Child>(std::vector<std::string>{"start"});
            ASSERT_TRUE(serving(*service)) << service->output();
            holder = service->pid();
            EXPECT_FALSE(std::filesystem::exists(marker)) << "a start that runs clears what is stale";
            EXPECT_FALSE(std::filesystem::exists(signal));
        } else {
            const testservice::Result started = run({"start"});
            const std::string error = readFile(home.work / "errorfile.txt");
            EXPECT_EQ(started.status, 255) << started.output;
            std::string expected = "[1148] Application error occurred: ";
            if (row.holder == Holder::service)
                expected += "the service of " + user + " runs already (process " + std::to_string(holder) +
                            ", folder " + talvex.string() + "); it ends with `Talvex stop`";
            else if (row.holder == Holder::earlierRelease)
                expected += nameOf() + " runs already; it ends with `Talvex stop`";
            else
                expected += "Can not start the service: port " + std::to_string(port) +
                            " is held by a program of account " + other->name() + " (uid " +
                            std::to_string(other->uid()) +
                            "): each account's service needs a port of its own; choose another with "
                            "`Talvex create-config --port=N` or the configuration key common.server_port";
            EXPECT_EQ(error, expected);
            EXPECT_TRUE(std::filesystem::exists(marker)) << "its clients keep their tokens";
            EXPECT_EQ(std::filesystem::exists(signal), signalBefore);
            if (signalBefore) {
                EXPECT_EQ(readFile(signal), "left by an earlier run");
            }
            EXPECT_EQ(started.output.find("Register resource"), std::string::npos);
        }

        // The stop.
        const auto asked = std::chrono::steady_clock::now();
        const testservice::Result stopped = run({"stop"});
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - asked);
        EXPECT_EQ(stopped.status, 0) << stopped.output;
        if (row.holder == Holder::otherAccount) {
            EXPECT_NE(stopped.output.find("No service of " + user + " is running: there is nothing to stop"),
                      std::string::npos)
                << stopped.output;
            EXPECT_NE(stopped.output.find("port " + std::to_string(port) + " is held by a program of account " +
                                          other->name()),
                      std::string::npos)
                << stopped.output;
        } else {
            EXPECT_NE(stopped.output.find("Asked " + nameOf() + " to stop: it has ended"), std::string::npos)
                << stopped.output;
            // Ended when the stop returns: a start may follow at once.
            if (service) {
                EXPECT_EQ(service->wait(0ms), 1);
            } else {
                EXPECT_TRUE(squatter->ended());
            }
        }
        std::printf("[ figures  ] %s: stop returned in %lld ms\n", row.what, static_cast<long long>(took.count()));
    }
}

// A second start of the same account while its service runs is refused
// before it changes anything: the running service's clients stay logged in
// (their token markers are kept).
TEST_F(Start, ASecondStartChangesNothingOfTheRunningService)
{
    testservice::Child first({"start"});
    ASSERT_TRUE(serving(first)) << first.output();
    const std::filesystem::path marker = home.home / ".Talvex" / "tokens" / "ABCDEFGHIJ.tvxt";
    std::filesystem::create_directories(marker.parent_path());
    writeFile(marker, "");

    for (const std::vector<std::string>& words : {std::vector<std::string>{"start"}, std::vector<std::string>{}}) {
        std::filesystem::remove(home.work / "errorfile.txt");
        const testservice::Result second = run(words);
        EXPECT_EQ(second.status, 255) << second.output;
        EXPECT_EQ(readFile(home.work / "errorfile.txt"),
                  "[1148] Application error occurred: the service of user `" + platform::userName() +
                      "` runs already (process " + std::to_string(first.pid()) + ", folder " +
                      (home.home / ".Talvex").string() + "); it ends with `Talvex stop`");
        EXPECT_TRUE(std::filesystem::exists(marker));
        EXPECT_EQ(second.output.find("Register resource"), std::string::npos);
    }
    EXPECT_TRUE(first.running());
    EXPECT_EQ(testhttp::send(port, {"GET", "/api/authenticate/version", "", {}, false}).status, 200);
    ASSERT_EQ(run({"stop"}).status, 0);
    EXPECT_EQ(first.wait(10s), 1);
}

// `stop` asks only the account's service: a program merely named like it is
// no service to wait for.
TEST_F(Start, StopKnowsTheServiceFromALookAlike)
{
    const std::filesystem::path alike = home.work / "Talvex";
    std::filesystem::copy_file("/bin/sleep", alike);
    const pid_t sleeper = ::fork();
    if (sleeper == 0) {
        ::execl(alike.c_str(), "Talvex", "60", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ASSERT_GT(sleeper, 0);
    const auto end = std::chrono::steady_clock::now() + testsupport::scaled(10s);
    std::error_code ignored;
    while (std::filesystem::read_symlink("/proc/" + std::to_string(sleeper) + "/exe", ignored) != alike &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(10ms);
    // Only the look-alike runs for this folder (and, on a shared machine,
    // services of other folders): nothing is waited for.
    const testservice::Result stopped = run({"stop"});
    EXPECT_EQ(stopped.status, 0);
    EXPECT_NE(stopped.output.find("No service of user `" + platform::userName() + "` is running"),
              std::string::npos)
        << stopped.output;
    ::kill(sleeper, SIGKILL);
    ::waitpid(sleeper, nullptr, 0);
}

}  // namespace

namespace {

// Another account binds [::1] at the port and does not listen there: the
// start names that account before it starts anything.
TEST_F(Start, AnotherAccountBoundToTheIpv6LoopbackIsNamed)
{
    if (!testsupport::UnixAccount::possible())
        GTEST_SKIP() << testsupport::UnixAccount::whyNot();
    const testsupport::UnixAccount other("tvxbnd");
    ASSERT_TRUE(other.ready()) << other.error();
    int bound[2], done[2];
    ASSERT_EQ(::pipe(bound), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t binder = ::fork();
    if (binder == 0) {
        ::close(bound[0]);
        ::close(done[1]);
        if (!other.become())
            ::_exit(121);
        const int fd = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const char answer = testsupport::bindLoopback(fd, AF_INET6, port) == 0 ? 'b' : 'n';
        [[maybe_unused]] const ssize_t told = ::write(bound[1], &answer, 1);
        char end = 0;
        [[maybe_unused]] const ssize_t got = ::read(done[0], &end, 1);
        ::_exit(0);
    }
    ::close(bound[1]);
    ::close(done[0]);
    char answer = 0;
    const bool told = ::read(bound[0], &answer, 1) == 1;
    ::close(bound[0]);
    const testservice::Result started = told && answer == 'b' ? run({"start"}) : testservice::Result{};
    ::close(done[1]);
    ::waitpid(binder, nullptr, 0);
    ASSERT_EQ(answer, 'b') << "the other account could not bind [::1]:" << port;
    EXPECT_EQ(started.status, 255) << started.output;
    EXPECT_EQ(readFile(home.work / "errorfile.txt"),
              "[1148] Application error occurred: Can not start the service: port " + std::to_string(port) +
                  " is held by a program of account " + other.name() + " (uid " + std::to_string(other.uid()) +
                  "): each account's service needs a port of its own; choose another with `Talvex create-config "
                  "--port=N` or the configuration key common.server_port");
}

}  // namespace

namespace {

// A program of the account's own that listens on the port and is no Talvex:
// no service of any release. The start names it, the stop asks nobody and
// says so at once.
TEST_F(Start, AnOwnListenerOfAnotherProgramIsNoService)
{
    testsupport::PortSquatter squatter(port, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
    ASSERT_TRUE(squatter.ready()) << squatter.error();
    const std::string held = "port " + std::to_string(port) + " is held by process " + std::to_string(squatter.pid()) +
                             " of yours, which is not the service";
    const testservice::Result started = run({"start"});
    EXPECT_EQ(started.status, 255) << started.output;
    EXPECT_EQ(readFile(home.work / "errorfile.txt"),
              "[1148] Application error occurred: Can not start the service: " + held +
                  ": each account's service needs a port of its own; choose another with `Talvex create-config "
                  "--port=N` or the configuration key common.server_port");
    const testservice::Result stopped = run({"stop"});
    EXPECT_EQ(stopped.status, 0) << stopped.output;
    EXPECT_NE(stopped.output.find("No service of user `" + platform::userName() +
                                  "` is running: there is nothing to stop"),
              std::string::npos)
        << stopped.output;
    EXPECT_NE(stopped.output.find(held), std::string::npos) << stopped.output;
    EXPECT_FALSE(squatter.ended());
}

}  // namespace
