// Every kind of window the GUI opens over its main window paints on a real
// X display: a fresh Xvfb with a window manager where one is installed, the
// GUI side started as the tray starts the GUI (in ~/.Talvex of its HOME,
// with the environment it inherits). The offscreen platform draws into
// memory and cannot show a window whose picture never reaches the screen.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "ChildEnvironment.h"
#include "DesktopDisplay.h"
#include "TimeScale.h"

namespace {

using namespace std::chrono_literals;

// How a child's standard streams are given.
enum class Streams {
    piped,         // output and errors into a pipe that the test reads
    quiet,         // all into /dev/null (a child nobody reads)
    outputClosed,  // output and errors closed, as a launcher started
                   // without them hands them on; what the test reads
                   // comes on descriptor 3
};

// A child process, killed with the object.
class Child {
public:
    Child(const std::vector<std::string>& argv, const std::vector<std::string>& environment,
          const std::string& folder = std::string(), Streams streams = Streams::piped)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            return;
        std::vector<char*> args;
        std::vector<std::string> a = argv, e = environment;
        for (std::string& s : a)
            args.push_back(s.data());
        args.push_back(nullptr);
        const std::vector<char*> envp = testsupport::environmentBlock(e);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            if (null == 0)
                ::fcntl(0, F_SETFD, 0);
            else
                ::dup2(null, 0);
            if (streams == Streams::outputClosed) {
                if (out[1] == 3)
                    ::fcntl(3, F_SETFD, 0);
                else
                    ::dup2(out[1], 3);
                ::close(1);
                ::close(2);
            } else {
                const int sink = streams == Streams::quiet ? null : out[1];
                ::dup2(sink, 1);
                ::dup2(sink, 2);
            }
            if (!folder.empty() && ::chdir(folder.c_str()) != 0)
                ::_exit(126);
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
    }
    ~Child()
    {
        if (pid_ > 0 && !ended_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0)
            ::close(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads until the child closes its output or the limit passes (then it is
    // killed); the exit status, or -1.
    int finish(std::chrono::milliseconds limit)
    {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        char buffer[4096];
        while (out_ >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            pollfd p{out_, POLLIN, 0};
            if (left.count() <= 0 || ::poll(&p, 1, int(left.count())) <= 0) {
                output_ += "\n[killed: no end in time]";
                ::kill(pid_, SIGKILL);
                break;
            }
            const ssize_t got = ::read(out_, buffer, sizeof buffer);
            if (got <= 0)
                break;
            output_.append(buffer, size_t(got));
        }
        int status = 0;
        ::waitpid(pid_, &status, 0);
        ended_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t pid() const { return pid_; }
    const std::string& output() const { return output_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool ended_ = false;
    std::string output_;
};

// The inherited environment without what chooses a display, plus `extra`.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra)
{
    return testsupport::environmentWithout(
        {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XAUTHORITY", "HOME", "LANG", "LANGUAGE",
         "LC_ALL", "LC_MESSAGES"},
        extra);
}

// The child's lines "<kind>: <verdict>" checked: the window of one colour
// reads as its colour (the pictures are of the windows they name), every
// other kind as painted.
void expectEveryKindPainted(const std::string& output)
{
    std::map<std::string, std::string> verdicts;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        const size_t colon = line.find(": ");
        if (colon != std::string::npos)
            verdicts[line.substr(0, colon)] = line.substr(colon + 2);
    }
    EXPECT_EQ(verdicts["one-colour window"], "one colour #3366cc") << output;
    std::vector<std::string> kinds{"main window", "message box with a parent", "file dialog", "tool tip",
                                   "combo pop-up"};
    for (const char* where : {"at the corner", "mid-screen"}) {
        for (const char* window : {"request form", "error box over the form", "save question", "save dialog"})
            kinds.push_back(std::string(window) + " " + where);
    }
    for (const std::string& kind : kinds) {
        SCOPED_TRACE(kind);
        EXPECT_EQ(verdicts[kind], "painted") << output;
    }
}

class Paint : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::access("/usr/bin/Xvfb", X_OK) != 0)
            GTEST_SKIP() << "Xvfb is not installed (package xvfb): no real display to paint on";
        // A display number of its own, away from those people use; -displayfd
        // tells when the server is ready (or it ends when the number is taken).
        for (int number = 71; number <= 79 && display_.empty(); ++number) {
            int ready[2];
            ASSERT_EQ(::pipe(ready), 0);
            const std::string name = ":" + std::to_string(number), fd = std::to_string(ready[1]);
            server_ = std::make_unique<Child>(
                std::vector<std::string>{"/usr/bin/Xvfb", name, "-displayfd", fd, "-screen", "0", "1280x800x24",
                                         "-nolisten", "tcp", "-nocursor"},
                environmentWith({}), std::string(), Streams::quiet);
            ::close(ready[1]);
            std::string said;
            char c;
            pollfd p{ready[0], POLLIN, 0};
            while (::poll(&p, 1, testsupport::scaledMs(30000)) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n')
                said += c;
            ::close(ready[0]);
            if (said == std::to_string(number))
                display_ = name;
            else
                server_.reset();
        }
        if (display_.empty())
            GTEST_SKIP() << "no Xvfb could start on the displays :71 to :79";
        home_ = std::filesystem::temp_directory_path() / ("talvex-paint-" + std::to_string(::getpid()));
        std::filesystem::create_directories(home_ / ".Talvex");
        ::chmod(home_.c_str(), 0700);
        if (::access("/usr/bin/icewm", X_OK) == 0)
            manager_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/icewm"},
                                               environmentWith({"DISPLAY=" + display_, "HOME=" + home_.string()}),
                                               home_.string(), Streams::quiet);
    }
    void TearDown() override
    {
        manager_.reset();
        server_.reset();
        if (!home_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(home_, ignored);
        }
    }

    std::string display_;
    std::filesystem::path home_;
    std::unique_ptr<Child> server_, manager_;
};

// The GUI side writes a line on its standard output and errors once its main
// window is up, as any library may (Qt's own X error lines among them).
TEST_F(Paint, EveryKindOfWindowShowsMoreThanOneColour)
{
    struct Launch {
        const char* how;
        Streams streams;
    };
    // Closed output streams: the tray started from a desktop launcher that
    // gave it none hands its own on to the GUI. A file or the X connection
    // opened later must not take their numbers.
    const Launch launches[] = {{"output into a pipe", Streams::piped},
                               {"output streams closed", Streams::outputClosed}};
    for (const Launch& launch : launches) {
        SCOPED_TRACE(launch.how);
        // As the tray starts the GUI: in ~/.Talvex, with what it inherits.
        std::vector<std::string> argv{TALVEX_PAINT_CHILD};
        if (launch.streams == Streams::outputClosed)
            argv.push_back("--report-fd=3");
        if (const char* folder = std::getenv("TALVEX_SCREENSHOT_DIR"))
            argv.push_back(folder);
        Child gui(argv,
                  environmentWith({"DISPLAY=" + display_, "HOME=" + home_.string(), "QT_QPA_PLATFORM=xcb",
                                   "LANG=ru_RU.UTF-8"}),
                  (home_ / ".Talvex").string(), launch.streams);
        const int status = gui.finish(testsupport::scaled(std::chrono::milliseconds(120s)));
        ASSERT_EQ(status, 0) << gui.output();
        expectEveryKindPainted(gui.output());
    }
}

// The same at a scale factor of 2 on a 2560 x 1600 screen, as on a screen
// of that density: Qt draws in twice the pixels it places windows in.
TEST(PaintAtScale, EveryKindOfWindowShowsMoreThanOneColourAtFactorTwo)
{
    testsupport::DesktopDisplay display("2560x1600", 101, 109);
    if (display.name().empty())
        GTEST_SKIP() << "no Xvfb could start (package xvfb) on the displays :101 to :109";
    std::vector<std::string> argv{TALVEX_PAINT_CHILD};
    if (const char* folder = std::getenv("TALVEX_SCREENSHOT_DIR"))
        argv.push_back(folder);
    Child gui(argv, display.environment({"QT_QPA_PLATFORM=xcb", "LANG=ru_RU.UTF-8", "QT_SCALE_FACTOR=2"}),
              (display.home() / ".Talvex").string());
    ASSERT_EQ(gui.finish(testsupport::scaled(std::chrono::milliseconds(120s))), 0) << gui.output();
    expectEveryKindPainted(gui.output());
}

// A 1024 x 600 screen less IceWM's panel: the main window and each dialog
// over it keep their whole frame in the available area.
TEST(SmallScreen, MainWindowAndDialogsFitTheAvailableArea)
{
    testsupport::DesktopDisplay display("1024x600", 61, 69);
    if (display.name().empty())
        GTEST_SKIP() << "no Xvfb could start (package xvfb) on the displays :61 to :69";
    if (!display.managed())
        GTEST_SKIP() << "IceWM is not installed (package icewm): no frames and no panel to fit beside";
    std::vector<std::string> argv{TALVEX_PAINT_CHILD, "--fit"};
    if (const char* folder = std::getenv("TALVEX_SCREENSHOT_DIR"))
        argv.push_back(folder);
    Child gui(argv, display.environment({"QT_QPA_PLATFORM=xcb", "LANG=ru_RU.UTF-8"}),
              (display.home() / ".Talvex").string());
    ASSERT_EQ(gui.finish(testsupport::scaled(std::chrono::milliseconds(120s))), 0) << gui.output();
    for (const char* window : {"main window", "request form", "certificate viewer", "revocation list viewer"}) {
        SCOPED_TRACE(window);
        EXPECT_NE(gui.output().find(std::string(window) + ": inside\n"), std::string::npos) << gui.output();
    }
}

}  // namespace
