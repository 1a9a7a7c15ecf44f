/*
 * Makes a window open on the desktop of the client that asked for it. AskingProcess leaves on the
 * current thread a function that finds the client's process ids; WindowDisplay, built around a
 * window call, uses it to look for display variables in those processes' environments and then in
 * a hand-over file. What it finds replaces the variables of this process until the destructor
 * restores the saved ones. The finder belongs to one thread, but the environment is shared by the
 * whole process.
 */
#include "Window/Display.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <utility>

#include "platform/Platform.h"

namespace crypto::window {

namespace {

// With the display, the session's bus, where a screen reader hears the windows.
const char* const variables[] = {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "DBUS_SESSION_BUS_ADDRESS", nullptr};

// An environment or a hand-over file is small; more is no such file.
const size_t readLimit = 1 << 20;

// One per thread, so requests served on different threads each find their own clients.
thread_local AskingProcess::Finder asking;

bool isDisplayVariable(const std::string& name)
{
    for (const char* const* v = variables; *v; ++v)
        if (name == *v)
            return true;
    return false;
}

bool namesDisplay(const DisplaySettings& settings)
{
    const auto set = [&](const char* name) {
        const auto found = settings.find(name);
        return found != settings.end() && !found->second.empty();
    };
    // One of the two is enough if it is not empty; XAUTHORITY or the bus address alone names no
    // place for a window.
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// The whole file, opened without following a link, when it is a regular
// file of this account (or /proc's file of a process of this account).
std::optional<std::string> readOwn(const std::string& path)
{
    // O_NONBLOCK keeps the open from hanging if a FIFO stands at this path.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    std::string text;
    // Checked on the open descriptor and not on the path, so the file that passes is the one that
    // is read.
    bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == ::geteuid();
    char buffer[4096];
    while (ok) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        // The negative case is tested first, so the cast never turns an error into a huge size.
        if (got < 0 || text.size() + static_cast<size_t>(got) > readLimit)
            ok = false;
        else if (got == 0)
            break;
        else
            text.append(buffer, static_cast<size_t>(got));
    }
    ::close(fd);
    if (!ok)
        return std::nullopt;
    return text;
}

// The display variables among "NAME=value" entries separated by `separator`.
DisplaySettings parse(const std::string& text, char separator)
{
    DisplaySettings settings;
    size_t start = 0;
    while (start < text.size()) {
        // The last entry may lack a separator; the end of the text closes it.
        size_t end = text.find(separator, start);
        if (end == std::string::npos)
            end = text.size();
        const std::string entry = text.substr(start, end - start);
        // Splits at the first '=', so "DBUS_SESSION_BUS_ADDRESS=unix:path=/run/bus" keeps
        // "unix:path=/run/bus" as its value. If a name repeats, the first one stays.
        const size_t equals = entry.find('=');
        if (equals != std::string::npos && isDisplayVariable(entry.substr(0, equals)))
            settings.emplace(entry.substr(0, equals), entry.substr(equals + 1));
        start = end + 1;
    }
    return settings;
}

std::optional<DisplaySettings> ofProcess(pid_t pid)
{
    const std::string folder = "/proc/" + std::to_string(pid);
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::geteuid())
        return std::nullopt;
    const std::optional<std::string> environment = readOwn(folder + "/environ");
    if (!environment)
        return std::nullopt;
    // Entries in /proc's environ end with a zero byte and show the environment the process was
    // started with.
    DisplaySettings settings = parse(*environment, '\0');
    if (!namesDisplay(settings))
        return std::nullopt;
    return settings;
}

std::optional<DisplaySettings> handedOver()
{
    std::string path;
    try {
        path = handedOverDisplayPath();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const std::optional<std::string> text = readOwn(path);
    if (!text)
        return std::nullopt;
    const std::string first = text->substr(0, text->find('\n'));
    if (first != "pid=" + std::to_string(::getpid()))
        return std::nullopt;  // left for an earlier service
    // Begins at the newline after the pid line; the empty entry this makes has no '=' and is
    // skipped.
    DisplaySettings settings = parse(text->substr(first.size()), '\n');
    if (!namesDisplay(settings))
        return std::nullopt;
    return settings;
}

void apply(const DisplaySettings& settings)
{
    for (const char* const* v = variables; *v; ++v) {
        const auto found = settings.find(*v);
        // A variable the settings lack is removed, not kept, so the client's WAYLAND_DISPLAY never
        // mixes with a DISPLAY of this process.
        if (found == settings.end())
            ::unsetenv(*v);
        else
            ::setenv(*v, found->second.c_str(), 1);
    }
}

}  // namespace

DisplaySettings processDisplay()
{
    DisplaySettings settings;
    for (const char* const* v = variables; *v; ++v)
        if (const char* value = std::getenv(*v))
            settings.emplace(*v, value);
    return settings;
}

std::string handedOverDisplayPath()
{
    return platform::homeFolder() + "/.Talvex/service.display";
}

std::string handedOverDisplayText(pid_t pid, const DisplaySettings& settings)
{
    std::string text = "pid=" + std::to_string(pid) + "\n";
    // A value with a newline would read back as two entries, so it is left out.
    for (const auto& [name, value] : settings)
        if (isDisplayVariable(name) && value.find('\n') == std::string::npos)
            text += name + "=" + value + "\n";
    return text;
}

std::optional<DisplaySettings> clientDisplay(const std::vector<pid_t>& clients)
{
    // The first client whose environment names a display wins; the hand-over file counts only when
    // none does.
    for (const pid_t client : clients)
        if (client > 0)
            if (std::optional<DisplaySettings> own = ofProcess(client))
                return own;
    return handedOver();
}

// Keeps the finder that was set before, so nested objects work if they are destroyed in reverse
// order on the same thread.
AskingProcess::AskingProcess(Finder clients) : previous_(std::move(asking))
{
    asking = std::move(clients);
}

AskingProcess::~AskingProcess()
{
    asking = previous_;
}

std::vector<pid_t> AskingProcess::current()
{
    return asking ? asking() : std::vector<pid_t>();
}

WindowDisplay::WindowDisplay()
{
    const std::optional<DisplaySettings> wanted = clientDisplay(AskingProcess::current());
    // With no display found the environment stays as it is, and the empty saved_ makes the
    // destructor do nothing.
    if (!wanted)
        return;
    saved_ = processDisplay();
    apply(*wanted);
}

WindowDisplay::~WindowDisplay()
{
    if (saved_)
        apply(*saved_);
}

}  // namespace crypto::window
