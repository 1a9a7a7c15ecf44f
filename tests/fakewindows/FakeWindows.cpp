/*
 * Answers window calls from a script file and logs them, both in a folder that the environment
 * names and that is looked up anew on each call. takeAnswer first checks the display if the folder
 * asks for one, then takeLine cuts the first fitting line out of the script; the outcome stays in
 * a process-wide flag that answeredAsWithoutDisplay reads, so that must be asked before the next
 * takeAnswer. logCall appends one JSON line per call. Both files are used under an exclusive lock,
 * so processes sharing the folder take turns.
 */
#include "FakeWindows.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fakewindows {

namespace {

std::optional<std::string> folder()
{
    const char* dir = std::getenv("TALVEX_FAKE_WINDOWS");
    // An empty variable counts as unset: no answer is taken and nothing is logged.
    if (!dir || !*dir)
        return std::nullopt;
    return std::string(dir);
}

// Holds an exclusive flock on an open descriptor and closes it.
class LockedFile {
public:
    // The mode 0644 matters only when flags include O_CREAT, as for the log.
    LockedFile(const std::string& path, int flags) : fd_(::open(path.c_str(), flags | O_CLOEXEC, 0644))
    {
        if (fd_ >= 0) {
            while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~LockedFile()
    {
        if (fd_ >= 0)
            ::close(fd_);  // closing releases the lock
    }
    // A copy would close the same descriptor a second time.
    LockedFile(const LockedFile&) = delete;
    LockedFile& operator=(const LockedFile&) = delete;

    int fd() const { return fd_; }

private:
    int fd_;
};

bool writeAll(int fd, const std::string& text)
{
    size_t done = 0;
    // write may accept only part of the text, so the loop goes on from the first unwritten byte.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string readAll(int fd)
{
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return text;
}

// The word before the first blank, or the whole line without one: "pin 1234" gives "pin".
std::string kindOf(const std::string& line)
{
    const size_t blank = line.find(' ');
    return blank == std::string::npos ? line : line.substr(0, blank);
}

bool fits(const std::string& line, Window window)
{
    const std::string kind = kindOf(line);
    if (kind == "fail")
        return true;
    switch (window) {
    case Window::Password: return kind == "pin" || kind == "close";
    case Window::Seed: return kind == "seed" || kind == "seed-cancel" || kind == "seed-bad";
    case Window::SignPreview: return kind == "sign" || kind == "cancel";
    }
    return false;
}

void appendJsonString(std::string& out, const std::string& text)
{
    out += '"';
    for (unsigned char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                out += escaped;
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += '"';
}

}  // namespace

std::optional<std::string> argumentText(const char* value)
{
    return value ? std::optional<std::string>(value) : std::nullopt;
}

namespace {

// True until a takeAnswer finds an answer, so also before the first call.
bool withoutDisplay = true;

}  // namespace

// The first fitting line of the script, taken out of it.
std::optional<std::string> takeLine(Window window);

bool answeredAsWithoutDisplay()
{
    return withoutDisplay;
}

// With <dir>/need-display present, a window is shown only where DISPLAY
// names a local X server that accepts a connection (":N" or ":N.S"), as the
// real libraries need one.
static bool displayMissing()
{
    const std::optional<std::string> dir = folder();
    if (!dir || ::access((*dir + "/need-display").c_str(), F_OK) != 0)
        return false;
    const char* display = std::getenv("DISPLAY");
    if (!display || display[0] != ':')
        return true;
    // Drops the screen: ":10.0" gives "10". A bare ":" gives an empty number and counts as no
    // display.
    const std::string number = std::string(display + 1).substr(0, std::string(display + 1).find('.'));
    if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos)
        return true;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + number;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Connecting, not just finding the socket's path, shows that a server is listening; a socket
    // file left behind refuses.
    const bool answers = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    if (fd >= 0)
        ::close(fd);
    return !answers;
}

std::optional<std::string> takeAnswer(Window window)
{
    // Without a display the script is not touched, so its line stays for a later call.
    const std::optional<std::string> answer = displayMissing() ? std::nullopt : takeLine(window);
    withoutDisplay = !answer;
    return answer;
}

std::optional<std::string> takeLine(Window window)
{
    const std::optional<std::string> dir = folder();
    if (!dir)
        return std::nullopt;
    // Without O_CREAT a missing script stays missing and means no answer. The lock lasts until the
    // function returns, covering both reading and rewriting, so two processes cannot take the same
    // line.
    LockedFile file(*dir + "/answers", O_RDWR);
    if (file.fd() < 0)
        return std::nullopt;
    std::string text = readAll(file.fd());

    std::optional<std::string> taken;
    std::string rest;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // next lies behind the newline, end before it. With "pin 1\nseed 2\n" and the Seed window,
        // the first line has end 5 and next 6 and goes to rest with its newline; "seed 2" is
        // taken.
        const size_t next = end == std::string::npos ? text.size() : end + 1;
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        // The carriage return is dropped only for matching; lines that stay are copied from text
        // with their original ending.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!taken && !line.empty() && fits(line, window))
            taken = line;
        else
            rest.append(text, start, next - start);
        start = next;
    }
    if (taken) {
        // Reading left the offset at the old end; without the seek, the rest would be written
        // there behind a gap of zero bytes.
        if (::ftruncate(file.fd(), 0) != 0 || ::lseek(file.fd(), 0, SEEK_SET) != 0 || !writeAll(file.fd(), rest))
            std::fprintf(stderr, "fake windows: cannot rewrite %s/answers\n", dir->c_str());
    }
    // Both buffers can hold PINs and seeds of the script.
    wipe(rest.data(), rest.size());
    wipe(text.data(), text.size());
    return taken;
}

void logCall(const std::string& call, const std::vector<Argument>& arguments, const std::string& answer)
{
    const std::optional<std::string> dir = folder();
    if (!dir)
        return;
    std::string line = "{\"call\":";
    appendJsonString(line, call);
    for (const Argument& argument : arguments) {
        line += ',';
        appendJsonString(line, argument.first);
        line += ':';
        // Keeps a null pointer (null) apart from an empty text ("").
        if (argument.second)
            appendJsonString(line, *argument.second);
        else
            line += "null";
    }
    if (::access((*dir + "/need-display").c_str(), F_OK) == 0) {
        line += ",\"display\":";
        if (const char* display = std::getenv("DISPLAY"))
            appendJsonString(line, display);
        else
            line += "null";
        line += ",\"bus\":";
        if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"))
            appendJsonString(line, bus);
        else
            line += "null";
    }
    line += ",\"answer\":";
    appendJsonString(line, answer);
    line += "}\n";
    LockedFile file(*dir + "/calls.log", O_WRONLY | O_CREAT | O_APPEND);
    if (file.fd() < 0 || !writeAll(file.fd(), line))
        std::fprintf(stderr, "fake windows: cannot append to %s/calls.log\n", dir->c_str());
}

void wipe(void* p, unsigned long n)
{
    // Writes through volatile must be carried out, whereas a plain memset of a buffer about to be
    // freed may be removed as useless.
    volatile unsigned char* bytes = static_cast<volatile unsigned char*>(p);
    for (unsigned long i = 0; i < n; ++i)
        bytes[i] = 0;
}

}  // namespace fakewindows
