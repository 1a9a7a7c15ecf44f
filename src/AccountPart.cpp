// The account's process of root's run for another account, and the pipe
// through which it reports to root (see AccountPart.h).
#include "AccountPart.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <easylogging++.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <stdexcept>

#include "Command.h"
#include "Logging.h"
#include "platform/SafeFiles.h"

namespace commands {

namespace {

// What a report is: a log line (its level, then its text), the error file's
// text, data handed over, or an errno handed over.
enum Kind : char { lineKind = 'L', errorKind = 'E', dataKind = 'D', refusalKind = 'R' };

// The most bytes of a line or error text root takes.
const size_t textLimit = 1024 * 1024;

// The write end in the account's process; -1 in any other.
int channel = -1;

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

// Reads exactly `length` bytes; false at the end of the pipe.
bool readAll(int fd, char* data, size_t length)
{
    while (length > 0) {
        const ssize_t got = ::read(fd, data, length);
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
// past its bound or broken (the child is then killed).
bool relay(int fd, AccountOutcome& outcome, std::string& fault)
{
    for (;;) {
        char head[9];
        if (!readAll(fd, head, 1))
            return true;
        if (!readAll(fd, head + 1, 8)) {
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
        if (!readAll(fd, body.data(), body.size())) {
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

// The child: its lines go to root from the start, it becomes the account,
// then does the work. Its exit status.
int accountProcess(const platform::AccountIds& account, int fd, const std::function<int()>& work)
{
    channel = fd;
    ::signal(SIGPIPE, SIG_IGN);
    logging::forwardLines([](el::Level level, const std::string& line) {
        const el::base::type::EnumType number = el::LevelHelper::castToInt(level);
        send(lineKind, std::string(reinterpret_cast<const char*>(&number), sizeof number) + line);
    });
    try {
        platform::becomeAccount(account);
    } catch (const platform::Error& error) {
        const std::string text = std::string(error.what()) + ": nothing was done for the account";
        LOG(ERROR) << text;
        send(errorKind, "[0] " + text);
        return exitError;
    }
    ::setenv("HOME", account.home.c_str(), 1);
    const int code = work();
    std::cout.flush();
    return code;
}

}  // namespace

AccountOutcome runAsAccount(const platform::AccountIds& account, const std::function<int()>& work)
{
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        throw platform::Error("starting the process of account `" + account.name + "`", "pipe2", errno);
    std::cout.flush();
    const pid_t child = ::fork();
    if (child < 0) {
        const int error = errno;
        ::close(ends[0]);
        ::close(ends[1]);
        throw platform::Error("starting the process of account `" + account.name + "`", "fork", error);
    }
    if (child == 0) {
        ::close(ends[0]);
        ::_exit(accountProcess(account, ends[1], work));
    }
    ::close(ends[1]);
    AccountOutcome outcome;
    std::string fault;
    const bool whole = relay(ends[0], outcome, fault);
    if (!whole)
        ::kill(child, SIGKILL);
    ::close(ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    const std::string who = "The process of account `" + account.name + "` (" + std::to_string(child) + ")";
    if (!whole) {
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
        LOG(ERROR) << outcome.error->substr(4);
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
