// A desktop for tests that need a real one: a fresh Xvfb of a given size on
// a display number of its own, and IceWM on it where it is installed, with
// a HOME of their own. Empty (name() == "") when no server could start.
#ifndef TALVEX_TESTS_DESKTOP_DISPLAY_H
#define TALVEX_TESTS_DESKTOP_DISPLAY_H

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ChildEnvironment.h"
#include "TimeScale.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

class DesktopDisplay {
public:
    // Tries the displays first..last; `size` as "1024x600".
    DesktopDisplay(const std::string& size, int first, int last)
    {
        if (::access("/usr/bin/Xvfb", X_OK) != 0)
            return;
        for (int number = first; number <= last && name_.empty(); ++number) {
            int ready[2];
            if (::pipe(ready) != 0)
                return;
            const std::string name = ":" + std::to_string(number);
            server_ = spawn({"/usr/bin/Xvfb", name, "-displayfd", std::to_string(ready[1]), "-screen", "0",
                             size + "x24", "-nolisten", "tcp", "-nocursor"},
                            {}, ready[1]);
            ::close(ready[1]);
            std::string said;
            char c;
            pollfd p{ready[0], POLLIN, 0};
            while (::poll(&p, 1, scaledMs(30000)) > 0 && ::read(ready[0], &c, 1) == 1 && c != '\n')
                said += c;
            ::close(ready[0]);
            if (said == std::to_string(number))
                name_ = name;
            else
                end(server_);
        }
        if (name_.empty())
            return;
        home_ = std::filesystem::temp_directory_path() /
                ("talvex-desktop-" + std::to_string(::getpid()) + name_.substr(1));
        std::filesystem::create_directories(home_ / ".Talvex");
        ::chmod(home_.c_str(), 0700);
        if (::access("/usr/bin/icewm", X_OK) == 0) {
            manager_ = spawn({"/usr/bin/icewm"}, {"DISPLAY=" + name_, "HOME=" + home_.string()}, -1);
            waitForWorkArea();
        }
    }
    ~DesktopDisplay()
    {
        end(manager_);
        end(server_);
        if (!home_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(home_, ignored);
        }
    }
    DesktopDisplay(const DesktopDisplay&) = delete;
    DesktopDisplay& operator=(const DesktopDisplay&) = delete;

    const std::string& name() const { return name_; }
    const std::filesystem::path& home() const { return home_; }
    bool managed() const { return manager_ > 0; }
    // Ends the X server (the window manager goes with it): a session ends.
    void endServer() { end(server_); }

    // The inherited environment without what chooses a display or a
    // language, plus this display, its HOME and `extra`.
    std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const
    {
        std::vector<std::string> mine{"DISPLAY=" + name_, "HOME=" + home_.string()};
        mine.insert(mine.end(), extra.begin(), extra.end());
        return environmentWithout({"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM", "XAUTHORITY",
                                   "HOME", "LANG", "LANGUAGE", "LC_ALL", "LC_MESSAGES"},
                                  mine);
    }

private:
    // Until the manager has told the screen's work area (what its panel
    // leaves): a program started before would take the whole screen.
    void waitForWorkArea() const
    {
        if (::access("/usr/bin/xprop", X_OK) != 0)
            return;
        const std::string ask = "/usr/bin/xprop -display " + name_ + " -root _NET_WORKAREA 2>/dev/null";
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(scaledMs(30000));
        while (std::chrono::steady_clock::now() < deadline) {
            std::string said;
            if (FILE* answer = ::popen(ask.c_str(), "r")) {
                char buffer[256];
                while (std::fgets(buffer, sizeof buffer, answer))
                    said += buffer;
                ::pclose(answer);
            }
            if (said.find(" = ") != std::string::npos)
                return;
            ::poll(nullptr, 0, 50);
        }
    }

    // A child with /dev/null as its streams (`keep`, when not -1, stays open).
    static pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra, int keep)
    {
        std::vector<std::string> a = argv;
        std::vector<std::string> e = environmentWithout({"DISPLAY", "HOME"}, extra);
        std::vector<char*> args;
        for (std::string& s : a)
            args.push_back(s.data());
        args.push_back(nullptr);
        const std::vector<char*> envp = environmentBlock(e);
        const pid_t pid = ::fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            for (int fd = 0; fd < 3; ++fd) {
                if (fd != keep)
                    ::dup2(null, fd);
            }
            ::execve(args[0], args.data(), envp.data());
            ::_exit(127);
        }
        return pid;
    }
    static void end(pid_t& pid)
    {
        if (pid > 0) {
            ::kill(pid, SIGTERM);
            ::waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }

    std::string name_;
    std::filesystem::path home_;
    pid_t server_ = -1;
    pid_t manager_ = -1;
};

}  // namespace testsupport

#endif
