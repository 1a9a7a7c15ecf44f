/*
 * Opens a folder part by part and keeps its descriptor, so that the file work of SafeFolder runs
 * relative to that descriptor and a path changed later cannot lead it elsewhere. Files are opened
 * without following a link in the last part and are checked through the open descriptor before
 * use. Content is replaced by way of a temporary in the same folder that is renamed over the
 * target. The temporary's name carries its writer's pid, which cleanup reads back, so
 * temporaryName and temporaryWriter must agree on the format. System call failures mostly end in
 * fail, which throws Error, while Descriptor closes what is still open.
 */
#include "platform/SafeFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/Platform.h"

namespace platform {

namespace {

const int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Counted over one whole walk, so links that point at each other end in ELOOP instead of looping
// forever.
const int maxLinks = 40;

[[noreturn]] void fail(const std::string& action, const char* function, int code)
{
    throw Error(action, function, code);
}

// Owns one descriptor, with -1 for none. Copying is deleted because two owners would close the
// same number twice.
struct Descriptor {
    int fd = -1;
    Descriptor() = default;
    explicit Descriptor(int value) : fd(value) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    // The argument is evaluated before the old descriptor is closed, so a caller may open the new
    // one relative to the old.
    void reset(int value)
    {
        if (fd >= 0)
            ::close(fd);
        fd = value;
    }
    // Passes ownership to the caller; the destructor then finds -1 and closes nothing.
    int release()
    {
        const int value = fd;
        fd = -1;
        return value;
    }
};

// A folder whose entries only root can change: a link in it is root's.
bool onlyRootChanges(int folder)
{
    struct stat info {};
    // 022 are the write bits of group and others: a root folder of mode 0755 passes, one of 0775
    // or 1777 does not. A failed fstat counts as no.
    return ::fstat(folder, &info) == 0 && info.st_uid == 0 && (info.st_mode & 022) == 0;
}

// Gives what root has just made to the owner and group of the folder it lies in, so that the
// folder's account can use it. Without root, or in a folder of root's, ownership stays as it was
// made.
void handOverTo(int folder, int fd, const std::string& action)
{
    if (::geteuid() != 0)
        return;
    struct stat owner {};
    if (::fstat(folder, &owner) != 0)
        fail(action, "fstat", errno);
    if (owner.st_uid != 0 && ::fchown(fd, owner.st_uid, owner.st_gid) != 0)
        fail(action, "fchown", errno);
}

// Walks `folder` part by part; as root links are followed only where root
// alone could have put them. Missing parts are made with `create`.
int walk(const std::filesystem::path& folder, bool create)
{
    const std::string action = "opening folder " + folder.string();
    const bool root = ::geteuid() == 0;
    std::string rest = folder.string();
    Descriptor current(::open(!rest.empty() && rest[0] == '/' ? "/" : ".", folderFlags));
    if (current.fd < 0)
        fail(action, "open", errno);
    int links = 0;
    size_t at = 0;
    // `rest` is the path still to be walked and `at` the position in it; `current` is the folder
    // reached so far.
    while (at < rest.size()) {
        if (rest[at] == '/') {
            ++at;
            continue;
        }
        const size_t end = std::min(rest.find('/', at), rest.size());
        const std::string part = rest.substr(at, end - at);
        at = end;
        // Only "." is skipped. A ".." is opened like a name and leads to the real parent of the
        // folder reached.
        if (part == ".")
            continue;
        // As root a link must fail here so that it can be judged below; other accounts follow it
        // with their own rights.
        int child = ::openat(current.fd, part.c_str(), folderFlags | (root ? O_NOFOLLOW : 0));
        if (child < 0 && errno == ENOENT && create) {
            // EEXIST means that someone else made the part in the meantime. It is then used as it
            // is, without a change of mode or owner.
            const bool madeHere = ::mkdirat(current.fd, part.c_str(), 0700) == 0;
            if (!madeHere && errno != EEXIST)
                fail(action, "mkdirat", errno);
            child = ::openat(current.fd, part.c_str(), folderFlags | (root ? O_NOFOLLOW : 0));
            if (child >= 0 && madeHere) {
                // Holds the new folder while the next steps may throw. The fchmod is needed
                // because the umask can take bits from the mode given to mkdirat.
                Descriptor made(child);
                if (::fchmod(made.fd, 0700) != 0)
                    fail(action, "fchmod", errno);
                handOverTo(current.fd, made.fd, action);
                child = made.release();
            }
        }
        if (child >= 0) {
            current.reset(child);
            continue;
        }
        // Saved because the fstatat below can overwrite errno, and the first error is the one to
        // report.
        const int error = errno;
        struct stat info {};
        // With O_DIRECTORY and O_NOFOLLOW a link can show up as ENOTDIR as well as ELOOP, and
        // ENOTDIR also fits a plain file, so fstatat decides whether it is a link.
        if (!root || (error != ELOOP && error != ENOTDIR) ||
            ::fstatat(current.fd, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(info.st_mode))
            fail(action, "openat", error);
        if (!onlyRootChanges(current.fd) || ++links > maxLinks)
            fail(action, "openat", ELOOP);
        // readlinkat cuts a long target without an error, so a result that fills the buffer is
        // refused; 4095 bytes is the longest accepted.
        std::string target(4096, '\0');
        const ssize_t length = ::readlinkat(current.fd, part.c_str(), target.data(), target.size());
        if (length <= 0 || static_cast<size_t>(length) >= target.size())
            fail(action, "readlinkat", length < 0 ? errno : ENAMETOOLONG);
        target.resize(static_cast<size_t>(length));
        // The target takes the link's place before the unread rest, and its parts are checked like
        // the others. With "run" linking to "/run", "/var/run/app" becomes "/run//app"; the
        // doubled slash is skipped.
        rest = target + "/" + rest.substr(at);
        at = 0;
        // A relative target goes on from `current`, which is still the folder that holds the link.
        if (target[0] == '/') {
            current.reset(::open("/", folderFlags));
            if (current.fd < 0)
                fail(action, "open", errno);
        }
    }
    return current.release();
}

// Atomic, so that threads of one process get different temporary names.
std::atomic<unsigned long> temporaryCounter{0};

// Tests the range from `from` up to but not including `to`. An empty range is false, so a name
// with a missing number is not taken for a temporary.
bool allDigits(const std::string& text, size_t from, size_t to)
{
    if (from >= to || to > text.size())
        return false;
    for (size_t i = from; i < to; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

bool processRuns(pid_t pid)
{
    if (pid == ::getpid())
        return true;
    // Signal 0 only asks whether the process exists; EPERM means that it does but belongs to
    // another account.
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// write may take fewer bytes than offered, so the loop goes on from where it stopped. On false,
// errno is still that of write.
bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// An existing file opened with O_NONBLOCK (so that a planted FIFO cannot
// block): it must be a regular file, for root with no second name when
// `refuseLinked` (a hard link could lead outside the folder); then blocking
// again. Throws platform::Error.
void checkRegular(int fd, const std::string& action, bool refuseLinked)
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        fail(action, "fstat", errno);
    if (!S_ISREG(info.st_mode))
        fail(action, "openat", EINVAL);
    if (refuseLinked && ::geteuid() == 0 && info.st_nlink != 1)
        fail(action, "openat", EPERM);
    const int status = ::fcntl(fd, F_GETFL);
    if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0)
        fail(action, "fcntl", errno);
}

}  // namespace

SafeFolder::SafeFolder(const std::filesystem::path& folder, bool create) : path_(folder)
{
    // An empty path, such as the parent of a bare file name, means the current folder.
    fd_ = walk(folder.empty() ? std::filesystem::path(".") : folder, create);
}

SafeFolder::~SafeFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

SafeFolder::SafeFolder(SafeFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_))
{
    // The moved-from object must not close the descriptor that now belongs to this one.
    other.fd_ = -1;
}

uid_t SafeFolder::owner() const
{
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        fail("reading folder " + path_.string(), "fstat", errno);
    return info.st_uid;
}

mode_t SafeFolder::mode() const
{
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        fail("reading folder " + path_.string(), "fstat", errno);
    // Holds the file type bits too; mask them off before comparing permissions.
    return info.st_mode;
}

void SafeFolder::handOver(int fd) const
{
    handOverTo(fd_, fd, "handing over " + path_.string());
}

// Creates first with O_EXCL, so that the kernel decides in one step whether the file is new, and
// only on EEXIST opens the existing one. The caller owns the returned descriptor; `mode` applies
// to a new file only.
int SafeFolder::open(const std::string& name, int flags, mode_t mode, bool* created) const
{
    const std::string action = "opening " + (path_ / name).string();
    // O_TRUNC is held back until checkRegular has passed, so that a file that is refused keeps its
    // content.
    const int access = flags & ~(O_TRUNC | O_CREAT | O_EXCL);
    Descriptor file(::openat(fd_, name.c_str(), access | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
    if (file.fd >= 0) {
        if (created)
            *created = true;
        // The umask may have narrowed the mode. If mode or owner cannot be set, the new file is
        // removed again.
        try {
            if (::fchmod(file.fd, mode) != 0)
                fail(action, "fchmod", errno);
            handOver(file.fd);
        } catch (const Error&) {
            ::unlinkat(fd_, name.c_str(), 0);
            throw;
        }
        return file.release();
    }
    if (errno != EEXIST)
        fail(action, "openat", errno);
    if (created)
        *created = false;
    file.reset(::openat(fd_, name.c_str(), access | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (file.fd < 0)
        fail(action, "openat", errno);
    checkRegular(file.fd, action, true);
    if ((flags & O_TRUNC) != 0 && ::ftruncate(file.fd, 0) != 0)
        fail(action, "ftruncate", errno);
    return file.release();
}

int SafeFolder::openForReading(const std::string& name) const
{
    const std::string action = "reading " + (path_ / name).string();
    Descriptor file(::openat(fd_, name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW));
    if (file.fd < 0)
        fail(action, "openat", errno);
    // Further hard links are accepted for reading, unlike in open.
    checkRegular(file.fd, action, false);
    return file.release();
}

// Readers of `name` see the old content or the new, never a part, because the rename swaps them in
// one step. An existing file keeps its mode, and as root its owner; `mode` is for a new one.
void SafeFolder::replace(const std::string& name, const std::string& content, mode_t mode) const
{
    const std::string action = "writing " + (path_ / name).string();
    removeDeadTemporaries();
    struct stat old {};
    const bool exists = ::fstatat(fd_, name.c_str(), &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(old.st_mode))
        fail(action, "fstatat", S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
    std::string temporary;
    Descriptor file;
    for (int attempt = 0; attempt < 100 && file.fd < 0; ++attempt) {
        temporary = temporaryName();
        // `file` is empty whenever the loop gets here, so reset closes nothing and errno is still
        // openat's. Mode 0600 keeps other accounts out until the final mode is set.
        file.reset(::openat(fd_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (file.fd < 0 && errno != EEXIST)
            fail(action, "openat", errno);
    }
    if (file.fd < 0)
        fail(action, "openat", EEXIST);
    // From here errors are collected instead of thrown, so that one place below removes the
    // temporary. Each step runs only while `error` is 0, except close.
    int error = 0;
    const char* function = "";
    if (exists) {
        if (::fchmod(file.fd, old.st_mode & 07777) != 0)
            error = errno, function = "fchmod";
        else if (::geteuid() == 0 && ::fchown(file.fd, old.st_uid, old.st_gid) != 0)
            error = errno, function = "fchown";
    } else if (::fchmod(file.fd, mode) != 0) {
        error = errno, function = "fchmod";
    } else {
        try {
            handOver(file.fd);
        } catch (const Error& failed) {
            error = failed.code(), function = "fchown";
        }
    }
    if (error == 0 && !writeAll(file.fd, content.data(), content.size()))
        error = errno, function = "write";
    // Must come before the rename, or a crash could leave `name` pointing at content that never
    // reached the disk.
    if (error == 0 && ::fsync(file.fd) != 0)
        error = errno, function = "fsync";
    // Released first so that the destructor does not close the number again. An earlier error is
    // kept over one from close.
    if (::close(file.release()) != 0 && error == 0)
        error = errno, function = "close";
    if (error == 0 && ::renameat(fd_, temporary.c_str(), fd_, name.c_str()) != 0)
        error = errno, function = "renameat";
    if (error != 0) {
        ::unlinkat(fd_, temporary.c_str(), 0);
        fail(action, function, error);
    }
    // Makes the rename itself durable; the new content is in place either way.
    sync();
}

void SafeFolder::remove(const std::string& name) const
{
    // A file that is already gone counts as removed.
    if (::unlinkat(fd_, name.c_str(), 0) == 0 || errno == ENOENT)
        return;
    // Linux answers EISDIR for a folder; AT_REMOVEDIR then removes it only if it is empty.
    if (errno == EISDIR && (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT))
        return;
    fail("removing " + (path_ / name).string(), "unlinkat", errno);
}

void SafeFolder::sync() const
{
    ::fsync(fd_);
}

void SafeFolder::removeDeadTemporaries() const
{
    // closedir also closes the descriptor given to fdopendir, so it gets a copy and fd_ stays
    // open. Failures here are passed over, since cleanup must not stop a write.
    const int copy = ::dup(fd_);
    if (copy < 0)
        return;
    DIR* dir = ::fdopendir(copy);
    if (dir == nullptr) {
        ::close(copy);
        return;
    }
    while (const dirent* entry = ::readdir(dir))
        if (isDeadWritersTemporary(fd_, entry->d_name))
            ::unlinkat(fd_, entry->d_name, 0);
    ::closedir(dir);
}

// Makes missing parent folders. A file that exists keeps its content, as O_TRUNC is not given.
void createFile(const std::filesystem::path& file, mode_t mode)
{
    const SafeFolder folder(file.parent_path(), true);
    ::close(folder.open(file.filename().string(), O_WRONLY, mode));
}

std::string temporaryName()
{
    return ".~" + std::to_string(::getpid()) + "-" + std::to_string(temporaryCounter++);
}

// Returns the pid in a temporary's name, or 0 when the name is not one. In ".~4711-3" the dash is
// at 6, so the digits from 2 to 5 give 4711.
pid_t temporaryWriter(const std::string& name)
{
    long pid = 0;
    if (name.rfind(".~", 0) == 0) {
        const size_t dash = name.find('-', 2);
        if (dash != std::string::npos && allDigits(name, 2, dash) && allDigits(name, dash + 1, name.size()))
            pid = std::strtol(name.c_str() + 2, nullptr, 10);
    } else if (name.size() > 1 && name[0] == '.') {
        // ".<file>.tmp-<pid>-<n>" of earlier versions: hidden, never an item.
        const size_t tail = name.rfind(".tmp-");
        // In ".a.tmp-12-0" the tail starts at 2 and the dash is at 9, which gives pid 12. The last
        // ".tmp-" counts, as the file's own name may contain one.
        const size_t dash = tail != std::string::npos ? name.find('-', tail + 5) : std::string::npos;
        if (tail != std::string::npos && tail > 1 && dash != std::string::npos && allDigits(name, tail + 5, dash) &&
            allDigits(name, dash + 1, name.size()))
            pid = std::strtol(name.c_str() + tail + 5, nullptr, 10);
    }
    // Zero must not reach kill, which would take it for the caller's process group. A number too
    // long for strtol becomes LONG_MAX and is refused here as well.
    return pid > 0 && pid <= 0x3fffffff ? static_cast<pid_t>(pid) : 0;
}

bool isDeadWritersTemporary(int folder, const std::string& name)
{
    const pid_t pid = temporaryWriter(name);
    if (pid == 0)
        return false;
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode))
        return false;
    // The age limit of 60 seconds covers a pid that has since passed to another process. It also
    // means that a temporary unwritten for longer counts as dead while its writer still runs.
    return !processRuns(pid) || info.st_mtime < std::time(nullptr) - 60;
}

bool noSpaceLeft(const std::filesystem::path& folder)
{
    struct statvfs info {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &info) != 0)
        return false;
    // File systems without a fixed number of inodes report f_files as 0, so the free inode count
    // is used only when there is a total. A failed statvfs yields false.
    return info.f_bavail == 0 || (info.f_files != 0 && info.f_favail == 0);
}

}  // namespace platform
