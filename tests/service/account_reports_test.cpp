// Root's process and the child that became the account, in-process: what
// the child keeps of root's (its terminal, its dumpable flag) and what root
// makes of the child's reports, short, long or cut by a signal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <easylogging++.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>

#include "AccountPart.h"
#include "Command.h"
#include "Logging.h"
#include "TemporaryHome.h"
#include "UnixAccount.h"

namespace {

std::string linkOf(int fd)
{
    char target[256];
    const ssize_t length = ::readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), target, sizeof target - 1);
    return length > 0 ? std::string(target, static_cast<size_t>(length)) : std::string("closed");
}

// What the child sees of itself: its flag, its standard streams, whether it
// can reach a controlling terminal, whether its session is its own.
std::string selfView()
{
    const int terminal = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    const int failure = errno;
    if (terminal >= 0)
        ::close(terminal);
    std::string streams;
    for (int fd = 0; fd < 3; ++fd) {
        std::string target = linkOf(fd);
        if (target.rfind("pipe:", 0) == 0)
            target = "pipe";
        streams += std::to_string(fd) + "=" + target + " ";
    }
    return "dumpable=" + std::to_string(::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0)) + " " + streams +
           "tty=" + (terminal >= 0 ? std::string("open") : std::strerror(failure)) +
           " session=" + (::getsid(0) == ::getpid() ? "own" : "root's");
}

class AccountReports : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::UnixAccount::possible())
            GTEST_SKIP() << testsupport::UnixAccount::whyNot();
        ASSERT_TRUE(account.ready()) << account.error();
        ids = platform::accountIds(account.name());
        setupLogging(logging::ConfChoice{false});
    }

    testsupport::TemporaryHome home;
    testsupport::UnixAccount account{"tvxar", true};
    platform::AccountIds ids;
};

// Root's run on a terminal of its own (a pseudo-terminal, as a login gives
// it): the child holds none of it, has its dumpable flag cleared, and what
// it prints reaches root's terminal escaped.
TEST_F(AccountReports, TheChildKeepsNothingOfRootsTerminal)
{
    int master = -1, slave = -1;
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t root = ::fork();
    if (root == 0) {
        ::close(master);
        ::close(answer[0]);
        if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0 || ::dup2(slave, 0) != 0 || ::dup2(slave, 1) != 1 ||
            ::dup2(slave, 2) != 2)
            ::_exit(121);
        const commands::AccountOutcome outcome = commands::runAsAccount(ids, [] {
            commands::handToRoot(selfView());
            std::cout << "printed \x1b]0;owned\x07" << std::endl;
            std::cerr << "to error\n" << std::flush;
            return commands::exitDone;
        });
        const std::string seen = outcome.data.value_or("nothing") + "|" + std::to_string(outcome.code);
        [[maybe_unused]] const ssize_t written = ::write(answer[1], seen.data(), seen.size());
        ::_exit(0);
    }
    ::close(slave);
    ::close(answer[1]);
    std::string seen;
    char buffer[4096];
    for (ssize_t got; (got = ::read(answer[0], buffer, sizeof buffer)) > 0;)
        seen.append(buffer, static_cast<size_t>(got));
    ::close(answer[0]);
    int status = 0;
    ::waitpid(root, &status, 0);
    std::string terminal;
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t got; (got = ::read(master, buffer, sizeof buffer)) > 0;)
        terminal.append(buffer, static_cast<size_t>(got));
    ::close(master);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(seen, "dumpable=0 0=/dev/null 1=pipe 2=pipe tty=No such device or address session=own|0");
    EXPECT_NE(terminal.find("printed \\x1b]0;owned\\x07"), std::string::npos) << terminal;
    EXPECT_NE(terminal.find("to error"), std::string::npos) << terminal;
    EXPECT_EQ(terminal.find('\x1b'), std::string::npos) << terminal;
}

// Reports of every length: none past root's bound ends the work, none too
// short for a code stops root.
TEST_F(AccountReports, RootTakesReportsOfAnyLength)
{
    const struct {
        const char* what;
        std::function<int()> work;
        int code;
        std::string error;
    } rows[] = {
        {"a short error, then a signal",
         [] {
             commands::reportErrorToRoot("x");
             ::raise(SIGKILL);
             return commands::exitDone;
         },
         commands::exitError, "x"},
        {"an empty error, then a signal",
         [] {
             commands::reportErrorToRoot("");
             ::raise(SIGKILL);
             return commands::exitDone;
         },
         commands::exitError, ""},
        {"a log line of 2 MiB",
         [] {
             LOG(INFO) << std::string(2 * 1024 * 1024, 'a');
             return commands::exitDone;
         },
         commands::exitDone, ""},
    };
    for (const auto& row : rows) {
        const commands::AccountOutcome outcome = commands::runAsAccount(ids, row.work);
        EXPECT_EQ(outcome.code, row.code) << row.what << ": " << outcome.error.value_or("");
        EXPECT_EQ(outcome.error.value_or(""), row.error) << row.what;
    }
}

// Lines the child prints just before its end, more than root takes at a
// look: each reaches root's output as the line it was, whether root read
// it while the child ran or after.
TEST_F(AccountReports, LinesPrintedAtTheEndStayLines)
{
    std::string printed;
    for (int line = 0; line < 500; ++line)
        printed += "line " + std::to_string(line) + " " + std::string(60, 'x') + "\n";
    char pattern[] = "/tmp/talvex-printed-XXXXXX";
    const int file = ::mkstemp(pattern);
    ASSERT_GE(file, 0);
    ::unlink(pattern);
    std::cout.flush();
    const int saved = ::dup(1);
    ::dup2(file, 1);
    const commands::AccountOutcome outcome = commands::runAsAccount(ids, [&printed] {
        // One write, then the end: the pipe holds it all when root sees the end.
        if (::write(1, printed.data(), printed.size()) != static_cast<ssize_t>(printed.size()))
            return commands::exitError;
        return commands::exitDone;
    });
    std::cout.flush();
    ::dup2(saved, 1);
    ::close(saved);
    std::string shown;
    char buffer[4096];
    ::lseek(file, 0, SEEK_SET);
    for (ssize_t got; (got = ::read(file, buffer, sizeof buffer)) > 0;)
        shown.append(buffer, static_cast<size_t>(got));
    ::close(file);
    EXPECT_EQ(outcome.code, commands::exitDone);
    EXPECT_EQ(shown, printed);
}

}  // namespace
