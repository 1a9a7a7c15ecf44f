// The account's process of root's run for another account, and the pipe
// through which it reports to root (see AccountPart.h).
#include "AccountPart.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <easylogging++.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>
#include <vector>

#include "Command.h"
#include "Logging.h"
#include "hoardix/IntegrityFiles.h"
#include "platform/SafeFolder.h"

namespace commands {

namespace {

// What a report is: a log line (its level, then its text), the error file's
// text, data handed over, or an errno handed over.
enum Kind : char { lineKind = 'L', errorKind = 'E', dataKind = 'D', refusalKind = 'R' };

// The most bytes of a line or error text root takes.
const size_t textLimit = 1024 * 1024;

// The write end in the account's process; -1 in any other.
int channel = -1;
// The error text the account's process last sent.
std::string lastError;

bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// One report: its kind, its length (8 bytes), its bytes.
void send(Kind kind, const std::string& body)
{
    if (channel < 0)
        return;
    char head[9];
    head[0] = kind;
    const uint64_t length = body.size();
    std::memcpy(head + 1, &length, sizeof length);
    if (writeAll(channel, head, sizeof head))
        writeAll(channel, body.data(), body.size());
}

// The variable that shortens the account's time (tests of the bound).
const char* const timeVariable = "TALVEX_ACCOUNT_PROCESS_SECONDS";

// The child as root's process sees it while it waits: whether it ended,
// how long it has been stopped (the account can stop its own process), and
// whether it must be ended.
class Watch {
public:
    enum class Verdict { fine, late, stopped };

    Watch(pid_t child, uint64_t deadline) : child_(child), deadline_(deadline) {}

    // Takes what the child did since; false once it must be ended.
    bool fine()
    {
        int status = 0;
        pid_t seen = 0;
        while (!ended_ && ((seen = ::waitpid(child_, &status, WNOHANG | WUNTRACED | WCONTINUED)) == child_ ||
                           (seen < 0 && errno == EINTR))) {
            if (seen < 0)
                continue;
            const uint64_t now = platform::monotonicNanoseconds();
            if (WIFSTOPPED(status)) {
                if (stoppedSince_ == 0)
                    stoppedSince_ = now;
            } else if (WIFCONTINUED(status)) {
                if (stoppedSince_ != 0)
                    stoppedFor_ += now - stoppedSince_;
                stoppedSince_ = 0;
            } else {
                ended_ = true;
                status_ = status;
            }
        }
        if (ended_)
            return true;
        const uint64_t now = platform::monotonicNanoseconds();
        const uint64_t stopped = stoppedFor_ + (stoppedSince_ != 0 ? now - stoppedSince_ : 0);
        if (stopped >= uint64_t(accountStopLimit) * 1000000000u)
            verdict_ = Verdict::stopped;
        else if (now >= deadline_)
            verdict_ = Verdict::late;
        return verdict_ == Verdict::fine;
    }
    // Kills the child unless it has ended, and reaps it.
    void end()
    {
        if (ended_)
            return;
        ::kill(child_, SIGKILL);
        while (::waitpid(child_, &status_, 0) < 0 && errno == EINTR) {
        }
        ended_ = true;
    }

    bool ended() const { return ended_; }
    int status() const { return status_; }
    Verdict verdict() const { return verdict_; }

private:
    pid_t child_;
    uint64_t deadline_;
    bool ended_ = false;
    int status_ = 0;
    uint64_t stoppedSince_ = 0;
    uint64_t stoppedFor_ = 0;
    Verdict verdict_ = Verdict::fine;
};

// How often root looks at the child while it waits for its reports.
const int lookMilliseconds = 100;

// What the child prints (its standard output and error), which root writes
// to its own, one escaped line at a time.
class Printed {
public:
    Printed(int fd, int target) : fd_(fd), target_(target) {}

    int fd() const { return fd_; }
    // Takes what is waiting; false once the child's end is closed.
    bool take()
    {
        char buffer[4096];
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        if (got <= 0) {
            flush();
            return false;
        }
        add(buffer, static_cast<size_t>(got));
        return true;
    }
    // What is left, once the child has ended.
    void drain()
    {
        const int flags = ::fcntl(fd_, F_GETFL);
        ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
        char buffer[4096];
        for (ssize_t got; (got = ::read(fd_, buffer, sizeof buffer)) > 0;)
            add(buffer, static_cast<size_t>(got));
        flush();
    }

private:
    // A line is written when it ends, or at this length.
    static constexpr size_t lineLimit = 65536;

    void add(const char* data, size_t size)
    {
        pending_.append(data, size);
        for (size_t end; (end = pending_.find('\n')) != std::string::npos;) {
            write(pending_.substr(0, end + 1));
            pending_.erase(0, end + 1);
        }
        if (pending_.size() >= lineLimit)
            flush();
    }

    void flush()
    {
        if (!pending_.empty())
            write(pending_ + "\n");
        pending_.clear();
    }
    void write(const std::string& line)
    {
        std::cout.flush();
        const std::string shown = logging::escapedLine(line);
        writeAll(target_, shown.data(), shown.size());
    }

    int fd_;
    int target_;
    std::string pending_;
};

// Reads exactly `length` bytes; false at the end of the pipe, and when the
// child must be ended first (`watch` says why). What the child prints
// meanwhile goes on to root's standard output and error.
bool readAll(int fd, char* data, size_t length, Watch& watch, std::vector<Printed>& printed)
{
    while (length > 0) {
        std::vector<pollfd> wait{{fd, POLLIN, 0}};
        for (const Printed& stream : printed)
            wait.push_back({stream.fd(), POLLIN, 0});
        const int ready = ::poll(wait.data(), wait.size(), lookMilliseconds);
        if (!watch.fine())
            return false;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0)
            continue;
        for (size_t i = printed.size(); ready > 0 && i > 0; --i)
            if ((wait[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !printed[i - 1].take())
                printed.erase(printed.begin() + static_cast<std::ptrdiff_t>(i - 1));
        if (ready > 0 && (wait[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        const ssize_t got = ready > 0 ? ::read(fd, data, length) : -1;
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        data += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

// The reports of the child until it closes the pipe; false when one was
// past its bound or broken, or the child must be ended (it is then killed).
bool relay(int fd, AccountOutcome& outcome, std::string& fault, Watch& watch, std::vector<Printed>& printed)
{
    const auto take = [&](int from, char* data, size_t length) {
        return readAll(from, data, length, watch, printed);
    };
    for (;;) {
        char head[9];
        if (!take(fd, head, 1))
            return watch.verdict() == Watch::Verdict::fine;
        if (!take(fd, head + 1, 8)) {
            fault = "a report was cut short";
            return false;
        }
        uint64_t length = 0;
        std::memcpy(&length, head + 1, sizeof length);
        const Kind kind = static_cast<Kind>(head[0]);
        const uint64_t limit = kind == dataKind ? platform::inputFileLimit : kind == refusalKind ? sizeof(int) : textLimit;
        if ((kind != lineKind && kind != errorKind && kind != dataKind && kind != refusalKind) || length > limit) {
            fault = "a report of " + std::to_string(length) + " bytes was past its bound or of no known kind";
            return false;
        }
        std::string body(static_cast<size_t>(length), '\0');
        if (!take(fd, body.data(), body.size())) {
            fault = "a report was cut short";
            return false;
        }
        if (kind == lineKind && body.size() >= sizeof(el::base::type::EnumType)) {
            el::base::type::EnumType level = 0;
            std::memcpy(&level, body.data(), sizeof level);
            logging::writeLine(el::LevelHelper::castFromInt(level), body.substr(sizeof level));
        } else if (kind == errorKind) {
            outcome.error = std::move(body);
        } else if (kind == dataKind) {
            outcome.data = std::move(body);
        } else if (kind == refusalKind && body.size() == sizeof(int)) {
            int code = 0;
            std::memcpy(&code, body.data(), sizeof code);
            outcome.refusal = code;
        }
    }
}

// The text of a "[code] message" error without its code.
std::string withoutCode(const std::string& error)
{
    const size_t end = error.find("] ");
    if (error.empty() || error[0] != '[' || end == std::string::npos || end < 2 ||
        error.find_first_not_of("0123456789", 1) != end)
        return error;
    return error.substr(end + 2);
}

// Puts `fd` in place of the standard stream `stream`.
bool replaceStream(int fd, int stream)
{
    return fd >= 0 && (fd == stream || ::dup2(fd, stream) == stream);
}

// The child: its lines go to root from the start; it keeps nothing of root's
// terminal (standard input from /dev/null, what it prints through pipes to
// root, a session of its own) and clears its dumpable flag, so that no
// process of the account may trace it or reach its memory and descriptors;
// then it becomes the account and does the work.
int accountProcess(const platform::AccountIds& account, int fd, int output, int errors,
                   const std::function<int()>& work)
{
    channel = fd;
    ::signal(SIGPIPE, SIG_IGN);
    logging::forwardLines([](el::Level level, const std::string& line) {
        const el::base::type::EnumType number = el::LevelHelper::castToInt(level);
        // A line past what root takes is cut, not the end of the work.
        send(lineKind, std::string(reinterpret_cast<const char*>(&number), sizeof number) +
                           line.substr(0, textLimit - sizeof number));
    });
    const int nothing = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    const bool detached = ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0 && replaceStream(nothing, 0) &&
                          replaceStream(output, 1) && replaceStream(errors, 2) && ::setsid() >= 0;
    const int failure = errno;
    for (const int spare : {nothing, output, errors})
        if (spare > 2)
            ::close(spare);
    if (!detached) {
        const std::string text = "The process of account `" + account.name + "` could not leave root's terminal (" +
                                 std::strerror(failure) + "): nothing was done for the account";
        LOG(ERROR) << text;
        send(errorKind, "[0] " + text);
        return exitError;
    }
    try {
        platform::becomeAccount(account);
    } catch (const platform::Error& error) {
        const std::string text = std::string(error.what()) + ": nothing was done for the account";
        LOG(ERROR) << text;
        send(errorKind, "[0] " + text);
        return exitError;
    }
    // A change of ids sets the flag from the kernel's fs.suid_dumpable and
    // clears the parent's death signal: both again. The child ends with
    // root's run, as it did in root's session.
    if (::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0 || ::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 ||
        ::getppid() == 1) {
        send(errorKind, "[0] The process of account `" + account.name + "` could not keep the account out of it");
        return exitError;
    }
    ::setenv("HOME", account.home.c_str(), 1);
    hoardix::integrity::limitWaiting(accountStoreWait);
    const int code = work();
    std::cout.flush();
    std::cerr.flush();
    if (code != exitDone && hoardix::integrity::waitedOut()) {
        const std::string why = "the stores of account `" + account.name + "` were kept locked by another process "
                                "(a service or program of the account) for all of the " +
                                std::to_string(accountStoreWait) + " s that a word waits for them";
        LOG(ERROR) << why;
        send(errorKind, (lastError.empty() ? std::string("[0] The word gave up") : lastError) + ": " + why);
    }
    return code;
}

}  // namespace

unsigned accountProcessSeconds()
{
    const char* text = std::getenv(timeVariable);
    if (text == nullptr || *text == '\0')
        return accountProcessLimit;
    char* end = nullptr;
    const unsigned long seconds = std::strtoul(text, &end, 10);
    // Only a shorter time is taken: root's run is never left waiting longer.
    if (*end != '\0' || seconds == 0 || seconds > accountProcessLimit)
        return accountProcessLimit;
    return static_cast<unsigned>(seconds);
}

AccountOutcome runAsAccount(const platform::AccountIds& account, const std::function<int()>& work)
{
    // The reports, then what the child prints on its standard output and error.
    int ends[3][2];
    for (int i = 0; i < 3; ++i) {
        if (::pipe2(ends[i], O_CLOEXEC) != 0) {
            const int error = errno;
            for (int k = 0; k < i; ++k) {
                ::close(ends[k][0]);
                ::close(ends[k][1]);
            }
            throw platform::Error("starting the process of account `" + account.name + "`", "pipe2", error);
        }
    }
    const auto closeAll = [&ends](int side) {
        for (auto& pair : ends)
            ::close(pair[side]);
    };
    const unsigned seconds = accountProcessSeconds();
    const uint64_t deadline = platform::monotonicNanoseconds() + uint64_t(seconds) * 1000000000u;
    std::cout.flush();
    std::cerr.flush();
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        closeAll(0);
        closeAll(1);
        throw platform::Error("starting the process of account `" + account.name + "`", "fork", error);
    }
    if (child == 0) {
        closeAll(0);
        ::_exit(accountProcess(account, ends[0][1], ends[1][1], ends[2][1], work));
    }
    closeAll(1);
    std::vector<Printed> printed{Printed(ends[1][0], 1), Printed(ends[2][0], 2)};
    AccountOutcome outcome;
    std::string fault;
    Watch watch(child, deadline);
    bool whole = relay(ends[0][0], outcome, fault, watch, printed);
    ::close(ends[0][0]);
    // The pipe is closed when the child ends; it is reaped under the same
    // watch.
    while (whole && !watch.ended()) {
        if (!watch.fine())
            whole = false;
        else if (!watch.ended())
            ::poll(nullptr, 0, 10);
    }
    watch.end();
    for (Printed& stream : printed)
        stream.drain();
    ::close(ends[1][0]);
    ::close(ends[2][0]);
    const int status = watch.status();
    const std::string who = "The process of account `" + account.name + "` (" + std::to_string(child) + ")";
    if (watch.verdict() == Watch::Verdict::late) {
        outcome.code = exitError;
        outcome.error = "[0] " + who + " did not finish within " + std::to_string(seconds) + " s and was ended";
    } else if (watch.verdict() == Watch::Verdict::stopped) {
        outcome.code = exitError;
        outcome.error = "[0] " + who + " did not finish in time: it was kept stopped for " +
                        std::to_string(accountStopLimit) + " s (a stop signal of the account) and was ended";
    } else if (!whole) {
        outcome.code = exitError;
        outcome.error = "[0] " + who + " was ended: " + fault;
    } else if (WIFSIGNALED(status)) {
        outcome.code = exitError;
        if (!outcome.error)
            outcome.error = "[0] " + who + " was ended by signal " + std::to_string(WTERMSIG(status));
    } else {
        outcome.code = WIFEXITED(status) ? WEXITSTATUS(status) : exitError;
        if (outcome.code != exitDone && !outcome.error)
            outcome.error = "[0] " + who + " ended with " + std::to_string(outcome.code) + "; the log says why";
    }
    if (outcome.code != exitDone && (!whole || WIFSIGNALED(status)))
        LOG(ERROR) << withoutCode(*outcome.error);
    return outcome;
}

std::string readInputFileAs(const platform::AccountIds& account, const std::filesystem::path& path)
{
    const AccountOutcome outcome = runAsAccount(account, [&path] {
        try {
            handToRoot(platform::readInputFile(path));
            return exitDone;
        } catch (const platform::Error& error) {
            refuseToRoot(error.code());
            return exitError;
        }
    });
    if (outcome.code == exitDone && outcome.data)
        return *outcome.data;
    if (outcome.refusal)
        throw platform::Error("reading " + path.string() + " as account `" + account.name + "`", "open",
                              *outcome.refusal);
    throw std::runtime_error("The file " + path.string() + " could not be read as account `" + account.name +
                             "`: " + outcome.error.value_or("no answer"));
}

bool inAccountProcess()
{
    return channel >= 0;
}

bool reportErrorToRoot(const std::string& text)
{
    if (channel < 0)
        return false;
    lastError = text.substr(0, textLimit / 2);
    send(errorKind, text.substr(0, textLimit));
    return true;
}

void handToRoot(const std::string& data)
{
    send(dataKind, data);
}

void refuseToRoot(int code)
{
    send(refusalKind, std::string(reinterpret_cast<const char*>(&code), sizeof code));
}

}  // namespace commands
