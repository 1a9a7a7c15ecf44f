// Which display the service's windows open on: the one of the client whose
// request asks for the window.
#ifndef TALVEX_CRYPTO_WINDOW_DISPLAY_H
#define TALVEX_CRYPTO_WINDOW_DISPLAY_H

#include <sys/types.h>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace crypto::window {

// The variables that name a desktop session's display, with their values;
// a name missing from the map is unset in that session.
using DisplaySettings = std::map<std::string, std::string>;

// This process's display variables that are set: DISPLAY, WAYLAND_DISPLAY
// and XAUTHORITY, the names a session's display is told by, and
// DBUS_SESSION_BUS_ADDRESS, its session bus (a screen reader's way in).
DisplaySettings processDisplay();

// The file in ~/.Talvex where a launcher that takes the service over from
// another session leaves its own session's display: "pid=<service>" on the
// first line, then one "NAME=value" line for each display variable set.
std::string handedOverDisplayPath();
// Its text for the service `pid` and the settings.
std::string handedOverDisplayText(pid_t pid, const DisplaySettings& settings);

// The display a window for a client opens on: the display variables of the
// environment (/proc/<pid>/environ) of the first of the client's processes
// `clients` that is of this account, whose environment the kernel lets be
// read and names a display; else the display handed over to this service
// (the file above, this account's, for this process); else none, and the
// service keeps the display it was started with.
std::optional<DisplaySettings> clientDisplay(const std::vector<pid_t>& clients);

// The client processes whose request runs on this thread, for as long as the
// object lives: the one that holds the request's connection before the one
// that logged in. They are looked for only when a window opens.
class AskingProcess {
public:
    using Finder = std::function<std::vector<pid_t>()>;
    explicit AskingProcess(Finder clients);
    ~AskingProcess();
    AskingProcess(const AskingProcess&) = delete;
    AskingProcess& operator=(const AskingProcess&) = delete;

    // The clients of this thread's request; none outside a request.
    static std::vector<pid_t> current();

private:
    Finder previous_;
};

// For one window call: the process's display variables are those of
// clientDisplay(AskingProcess::current()), and back as they were after.
class WindowDisplay {
public:
    WindowDisplay();
    ~WindowDisplay();
    WindowDisplay(const WindowDisplay&) = delete;
    WindowDisplay& operator=(const WindowDisplay&) = delete;

private:
    std::optional<DisplaySettings> saved_;
};

}  // namespace crypto::window

#endif
