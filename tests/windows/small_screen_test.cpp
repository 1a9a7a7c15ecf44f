// The windows of the three libraries on a 1024 × 600 screen with IceWM
// (its panel takes the bottom): each window's frame lies in the screen's
// available area, the seed window's with a smaller board. Skipped where no
// X server can start.
#include "DesktopDisplay.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {

// Runs the child on the display; its output, or "" when it failed.
std::string runChild(const testsupport::DesktopDisplay& display, int* status)
{
    int out[2];
    if (::pipe(out) != 0)
        return std::string();
    std::vector<std::string> argv{TALVEX_SMALL_SCREEN_CHILD};
    if (const char* folder = std::getenv("TALVEX_SCREENSHOT_DIR"))
        argv.push_back(folder);
    std::vector<char*> args;
    for (std::string& a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> environment = display.environment({"QT_QPA_PLATFORM=xcb", "LANG=ru_RU.UTF-8"});
    const std::vector<char*> envp = testsupport::environmentBlock(environment);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        ::execve(args[0], args.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string output;
    char buffer[4096];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;)
        output.append(buffer, size_t(n));
    ::close(out[0]);
    ::waitpid(pid, status, 0);
    return output;
}

TEST(SmallScreen, EveryLibraryWindowFitsTheAvailableArea)
{
    testsupport::DesktopDisplay display("1024x600", 81, 89);
    if (display.name().empty())
        GTEST_SKIP() << "no Xvfb could start (package xvfb) on the displays :81 to :89";
    if (!display.managed())
        GTEST_SKIP() << "IceWM is not installed (package icewm): no frames and no panel to fit beside";
    int status = 0;
    const std::string output = runChild(display, &status);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;
    for (const char* window : {"seed window", "password window", "new password window", "sign preview"}) {
        SCOPED_TRACE(window);
        EXPECT_NE(output.find(std::string(window) + ": inside\n"), std::string::npos) << output;
    }
}

}  // namespace
