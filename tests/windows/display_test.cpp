// The libraries in processes whose display Qt cannot use: every export must
// answer as "no display" instead of Qt aborting the host. Each case runs the
// display_child program in a child process with its own environment.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "ChildEnvironment.h"

namespace {

using Environment = std::vector<std::pair<std::string, std::string>>;

// The defaults describe a run that never started. runChild returns them unchanged when it cannot
// make its pipe, so the checks on exited and status both fail.
struct ChildRun {
    bool exited = false;  // normally, not by a signal or the time limit
    int status = -1;
    std::string output;   // stdout and stderr
};

// The variables that choose a display are dropped from the inherited
// environment; `extra` sets the case's own.
ChildRun runChild(const char* mode, const Environment& extra)
{
    std::vector<std::string> own;
    for (const auto& [name, value] : extra)
        own.push_back(name + "=" + value);
    std::vector<std::string> variables = testsupport::environmentWithout(
        {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
         "QT_QPA_PLATFORM_PLUGIN_PATH", "XDG_RUNTIME_DIR"},
        own);
    // Everything execve needs is built before the fork, so the forked child itself only calls
    // dup2, execve and _exit.
    const std::vector<char*> envp = testsupport::environmentBlock(variables);
    std::string program = TALVEX_DISPLAY_CHILD;
    std::string modeText = mode;
    char* argv[] = {program.data(), modeText.data(), nullptr};

    int out[2];
    // O_CLOEXEC removes both original descriptors at the exec. The copies dup2 puts on 1 and 2
    // don't inherit the flag, so they stay open in the new program.
    if (pipe2(out, O_CLOEXEC) != 0)
        return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(out[1], 1);
        dup2(out[1], 2);
        execve(program.c_str(), argv, envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stream flushing
        // inherited from the test process, and the run then reports status 127.
        _exit(127);
    }
    // The parent must give up its own write end, or read would never report end of file after the
    // child has ended.
    close(out[1]);
    ChildRun run;
    // This is longer than the 60-second alarm in the child, so a child stuck in a window normally
    // dies of its own SIGALRM first. The kill below covers what the alarm does not end.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    char buffer[4096];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                std::chrono::steady_clock::now());
        pollfd p{out[0], POLLIN, 0};
        // The limit holds for the whole run: each poll gets only the time that is left, however
        // often output arrives. A poll error is handled like a timeout.
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            kill(pid, SIGKILL);
            run.output += "\n[killed: no answer in time]";
            break;
        }
        const ssize_t got = read(out[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        run.output.append(buffer, static_cast<size_t>(got));
    }
    close(out[0]);
    int status = 0;
    // Reaps the child after a kill as well, so no zombie is left behind.
    waitpid(pid, &status, 0);
    run.exited = WIFEXITED(status);
    // A signal is stored as a negative number to keep it apart from exit codes: an abort (SIGABRT,
    // 6) gives -6, and expectNoDisplayAnswers negates it again for its message.
    run.status = run.exited ? WEXITSTATUS(status) : -WTERMSIG(status);
    return run;
}

void expectNoDisplayAnswers(const Environment& environment)
{
    const ChildRun run = runChild("exports", environment);
    EXPECT_TRUE(run.exited) << "signal " << -run.status << ":\n" << run.output;
    EXPECT_EQ(run.status, 0) << run.output;
    EXPECT_NE(run.output.find("DLL NO INIT\n"), std::string::npos) << run.output;
    // The four zeros are the return values printed without separators. untouched=1 means the state
    // and password buffer kept their presets, and app=0 that no Qt application object was left
    // behind.
    EXPECT_NE(run.output.find("results=0000 untouched=1 app=0\n"), std::string::npos) << run.output;
}

std::string readyAnswer(const Environment& environment)
{
    const ChildRun run = runChild("ready", environment);
    EXPECT_TRUE(run.exited && run.status == 0) << run.output;
    if (run.output.find("ready=1") != std::string::npos)
        return "ready";
    if (run.output.find("ready=0") != std::string::npos)
        return "not ready";
    // With neither answer found, the raw output is returned, so the failing comparison shows what
    // the child printed.
    return run.output;
}

// A folder for XDG_RUNTIME_DIR with no compositor in it.
class RuntimeFolder {
public:
    RuntimeFolder()
    {
        // The process id keeps test processes that run at the same time out of each other's
        // folder.
        path_ = std::filesystem::path(::testing::TempDir()) / ("talvex-runtime-" + std::to_string(getpid()));
        std::filesystem::create_directories(path_);
    }
    ~RuntimeFolder()
    {
        // The overload with an error code keeps a failed removal from throwing out of the
        // destructor.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    std::string path() const { return path_.string(); }

private:
    std::filesystem::path path_;
};

// An X server of one screen for the cases that need a running one.
class XServer : public ::testing::Test {
protected:
    // Starts one server for the whole suite. Any failure on the way leaves display_ empty, and
    // SetUp then skips each test.
    static void SetUpTestSuite()
    {
        if (access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        int fds[2];
        // Made without O_CLOEXEC, because the write end has to survive the exec: the server
        // reports its display number through it.
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            close(fds[0]);
            const int devnull = open("/dev/null", O_RDWR);
            dup2(devnull, 1);
            dup2(devnull, 2);
            const std::string fd = std::to_string(fds[1]);
            // With -displayfd the server picks a free display number itself and writes it, ended
            // by a newline, to the descriptor. Its single screen is number 0, which the cases with
            // .1 and .5 count on.
            execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "320x240x24", "-nolisten",
                  "tcp", static_cast<char*>(nullptr));
            _exit(127);
        }
        // If the server cannot start, this leaves no writer, so the read below ends at once
        // instead of waiting out its 30 seconds.
        close(fds[1]);
        std::string number;
        char c;
        pollfd p{fds[0], POLLIN, 0};
        // Collects the digits up to the newline: "99\n" makes display_ ":99".
        while (poll(&p, 1, 30000) > 0 && read(fds[0], &c, 1) == 1 && c != '\n')
            number += c;
        close(fds[0]);
        if (!number.empty())
            display_ = ":" + number;
    }
    static void TearDownTestSuite()
    {
        // The value is -1 when nothing was started, and kill with -1 would signal every process
        // this user may signal.
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    void SetUp() override
    {
        if (display_.empty())
            GTEST_SKIP() << "no Xvfb";
    }

    static pid_t pid_;
    static std::string display_;
};

pid_t XServer::pid_ = -1;
std::string XServer::display_;

}  // namespace

TEST(NoDisplay, WaylandNamedWithoutItsPlugin)
{
    RuntimeFolder runtime;
    expectNoDisplayAnswers({{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", runtime.path()}});
    expectNoDisplayAnswers({{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", runtime.path()},
                            {"XDG_SESSION_TYPE", "wayland"}});
    expectNoDisplayAnswers({{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_RUNTIME_DIR", runtime.path()},
                            {"QT_QPA_PLATFORM", "wayland"}});
}

TEST(NoDisplay, UnknownPlatform)
{
    expectNoDisplayAnswers({{"QT_QPA_PLATFORM", "nosuchplatform"}});
    // Qt takes a list separated by semicolons, with arguments after a colon. Here both listed
    // names are unknown, so no fallback is left.
    expectNoDisplayAnswers({{"QT_QPA_PLATFORM", "nosuch:arg=1;alsonot"}});
    expectNoDisplayAnswers({{"QT_QPA_PLATFORM", ""}});
}

TEST(NoDisplay, XServerNotThere)
{
    // This holds only while no X server runs as display 97.
    expectNoDisplayAnswers({{"DISPLAY", ":97"}});
    expectNoDisplayAnswers({{"DISPLAY", ":97"}, {"QT_QPA_PLATFORM", "xcb"}});
}

TEST_F(XServer, ScreenTheServerLacks)
{
    // The server itself answers here; only the screen number is wrong.
    expectNoDisplayAnswers({{"DISPLAY", display_ + ".5"}});
    expectNoDisplayAnswers({{"DISPLAY", display_ + ".1"}, {"QT_QPA_PLATFORM", "xcb"}});
}

// The check lets through what Qt can start on, and Qt starts on the platform checked.
TEST_F(XServer, UsableDisplaysStayReady)
{
    EXPECT_EQ(readyAnswer({{"DISPLAY", display_}}), "ready");
    EXPECT_EQ(readyAnswer({{"DISPLAY", display_ + ".0"}, {"QT_QPA_PLATFORM", "xcb"}}), "ready");
    EXPECT_EQ(readyAnswer({{"QT_QPA_PLATFORM", "offscreen"}}), "ready");
    // One usable entry is enough: the unknown first name is passed over for offscreen. The next
    // case does the same with a known platform whose server is missing.
    EXPECT_EQ(readyAnswer({{"QT_QPA_PLATFORM", "nosuchplatform;offscreen"}}), "ready");
    EXPECT_EQ(readyAnswer({{"QT_QPA_PLATFORM", "xcb;offscreen"}, {"DISPLAY", ":97"}}), "ready");
    // The counterpart to the cases above: the same running server with a missing screen must not
    // count as ready.
    EXPECT_EQ(readyAnswer({{"DISPLAY", display_ + ".5"}}), "not ready");
}
