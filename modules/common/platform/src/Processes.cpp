#include "platform/Processes.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <system_error>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <limits.h>

#include "Passwd.h"

namespace platform {

namespace {

bool allDigits(const char* text)
{
    if (*text == '\0')
        return false;
    for (; *text; ++text)
        if (!std::isdigit(static_cast<unsigned char>(*text)))
            return false;
    return true;
}

bool sameIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string readComm(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::string readExecutable(pid_t pid)
{
    char target[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    std::string path(target, static_cast<size_t>(length));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::string readExecutableBase(pid_t pid)
{
    const std::string path = readExecutable(pid);
    return path.substr(path.find_last_of('/') + 1);
}

// Whether a lock file of `uid` may name a service of this process's account:
// only its own, or any for root.
bool ownedHere(uid_t uid)
{
    const uid_t own = ::geteuid();
    return own == 0 || uid == own;
}

// The folder's service lock file opened without following a link or blocking
// on a FIFO; -1 with errno set when it is not a regular file of the folder's
// owner and of this process's account (EPERM: another account's folder,
// reached through a link, holds no service of ours) or cannot be opened.
int openServiceLock(const std::string& folder, int flags)
{
    struct stat place {};
    if (::stat(folder.c_str(), &place) != 0)
        return -1;
    const std::string path = folder + "/" + serviceLockName;
    const int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0)
        return -1;
    struct stat file {};
    if (::fstat(fd, &file) != 0 || !S_ISREG(file.st_mode) || file.st_uid != place.st_uid ||
        !ownedHere(file.st_uid)) {
        ::close(fd);
        errno = EPERM;
        return -1;
    }
    return fd;
}

// The real uid of the process (/proc/<pid>/status), whatever its dumpable
// flag makes /proc/<pid> owned by.
std::optional<uid_t> processUid(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("Uid:", 0) == 0) {
            char* end = nullptr;
            const unsigned long uid = std::strtoul(line.c_str() + 4, &end, 10);
            if (end != line.c_str() + 4)
                return static_cast<uid_t>(uid);
        }
    return std::nullopt;
}

// The process holding a write lock on the open file, or -1.
pid_t lockHolder(int fd)
{
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type == F_UNLCK || lock.l_pid <= 0)
        return -1;
    return lock.l_pid;
}

// The lock file this process holds the service lock on, if any: the holder
// itself must not open and close it to ask (that would drop its POSIX lock),
// and the system shows no process its own lock.
struct HeldLock {
    bool held = false;
    dev_t device = 0;
    ino_t inode = 0;
};

HeldLock& heldLock()
{
    static HeldLock lock;
    return lock;
}

}  // namespace

const char* const serviceLockName = "service.pid";

pid_t holdServiceLock(const std::string& folder)
{
    const int fd = openServiceLock(folder, O_RDWR | O_CREAT);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), folder + "/" + serviceLockName);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_SETLK, &lock) != 0) {
        const int error = errno;
        const pid_t holder = lockHolder(fd);
        ::close(fd);
        if (holder > 0)
            return holder;
        throw std::system_error(error, std::generic_category(), folder + "/" + serviceLockName);
    }
    struct stat file {};
    if (::fstat(fd, &file) == 0)
        heldLock() = HeldLock{true, file.st_dev, file.st_ino};
    // The id is for people; the lock is what counts, so a full disk that
    // keeps the text out does not matter.
    const std::string text = std::to_string(::getpid()) + "\n";
    if (::ftruncate(fd, 0) == 0) {
        [[maybe_unused]] const ssize_t written = ::pwrite(fd, text.data(), text.size(), 0);
    }
    return 0;  // the descriptor stays open with the lock
}

pid_t runningService(const std::string& folder)
{
    // The holder itself knows its lock without opening the file.
    const HeldLock& own = heldLock();
    struct stat named {};
    if (own.held && ::lstat((folder + "/" + serviceLockName).c_str(), &named) == 0 && named.st_dev == own.device &&
        named.st_ino == own.inode)
        return ::getpid();
    const int fd = openServiceLock(folder, O_RDONLY);
    if (fd < 0)
        return -1;
    struct stat file {};
    const pid_t holder = ::fstat(fd, &file) == 0 ? lockHolder(fd) : -1;
    ::close(fd);
    // The holder counts only as a process of the lock file's account, which
    // is this process's (root sees every account's); /proc/<pid> of an
    // undumpable process is root's, its status tells.
    if (holder <= 0 || processUid(holder) != std::optional<uid_t>(file.st_uid) || !ownedHere(file.st_uid))
        return -1;
    return holder;
}

std::string processExecutable(pid_t pid)
{
    return pid < 0 ? std::string() : readExecutable(pid);
}

std::vector<ProcessEntry> listProcesses()
{
    std::vector<ProcessEntry> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return found;
    while (dirent* item = ::readdir(proc)) {
        if (!allDigits(item->d_name))
            continue;
        ProcessEntry entry;
        entry.pid = static_cast<pid_t>(std::stol(item->d_name));
        entry.name = readComm(entry.pid);
        if (entry.name.empty())
            continue;  // ended meanwhile
        entry.executable = readExecutableBase(entry.pid);
        found.push_back(std::move(entry));
    }
    ::closedir(proc);
    std::sort(found.begin(), found.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return found;
}

bool runsProgram(const ProcessEntry& entry, const std::string& name)
{
    if (!entry.executable.empty() && sameIgnoringCase(entry.executable, name))
        return true;
    return sameIgnoringCase(entry.name, name.substr(0, 15));
}

std::string processOwnerName(pid_t pid)
{
    if (pid < 0)
        return {};
    struct stat info {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0)
        return "Undefined";
    const std::optional<detail::PasswdEntry> owner = detail::passwdOfUid(info.st_uid);
    if (!owner)
        return "Undefined";
    return owner->name;
}

int openProcessWatch(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace platform
