// Folder walk, creation, hand-over, replacement and temporaries of every
// writer (see SafeFiles.h).
#include "safefiles/SafeFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {

const int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
const int maxLinks = 40;
const size_t walkSize = 8192;

// -1 with errno `error` and the failed call named.
int Failed(const char** call, const char* function, int error)
{
    if (call != nullptr) {
        *call = function;
    }
    errno = error;
    return -1;
}

// Closes fd keeping errno.
void CloseKeepingError(int fd)
{
    const int error = errno;
    close(fd);
    errno = error;
}

// A folder whose entries only root can change: a link in it is root's.
bool OnlyRootChanges(int folder)
{
    struct stat st;
    return fstat(folder, &st) == 0 && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

// The missing folder `part` of `parent`, made 0700 and handed over: its
// descriptor, or -1.
int MakeFolder(int parent, const char* part, int openFlags, const char** call)
{
    const bool madeHere = mkdirat(parent, part, 0700) == 0;
    if (!madeHere && errno != EEXIST) {
        return Failed(call, "mkdirat", errno);
    }
    const int child = openat(parent, part, openFlags);
    if (child < 0 || !madeHere) {
        return child < 0 ? Failed(call, "openat", errno) : child;
    }
    if (fchmod(child, 0700) != 0) {
        const int error = errno;
        close(child);
        return Failed(call, "fchmod", error);
    }
    if (!HandToFolderOwner(parent, child, call)) {
        CloseKeepingError(child);
        return -1;
    }
    return child;
}

// Walks `folder` part by part from "/" or the working folder.
int WalkFolder(const char* folder, bool create, const char** call)
{
    const bool root = geteuid() == 0;
    const int partFlags = folderFlags | (root ? O_NOFOLLOW : 0);
    char* rest = static_cast<char*>(malloc(walkSize));
    char* target = static_cast<char*>(malloc(walkSize));
    if (rest == nullptr || target == nullptr) {
        free(rest);
        free(target);
        return Failed(call, "malloc", ENOMEM);
    }
    int fd = -1;
    int links = 0;
    int error = 0;
    const char* function = "open";
    if (snprintf(rest, walkSize, "%s", folder) >= static_cast<int>(walkSize)) {
        error = ENAMETOOLONG;
    } else {
        fd = open(rest[0] == '/' ? "/" : ".", folderFlags);
        if (fd < 0) {
            error = errno;
        }
    }
    char* part = rest;
    while (error == 0) {
        while (*part == '/') {
            ++part;
        }
        if (*part == '\0') {
            break;
        }
        char* end = strchr(part, '/');
        char* next = end != nullptr ? end + 1 : part + strlen(part);
        if (end != nullptr) {
            *end = '\0';
        }
        if (strcmp(part, ".") == 0) {
            part = next;
            continue;
        }
        int child = openat(fd, part, partFlags);
        if (child < 0 && errno == ENOENT && create) {
            child = MakeFolder(fd, part, partFlags, &function);
            if (child < 0 && errno != ELOOP && errno != ENOTDIR) {
                error = errno;
                break;
            }
        }
        if (child >= 0) {
            close(fd);
            fd = child;
            part = next;
            continue;
        }
        error = errno;
        function = "openat";
        struct stat st;
        if (!root || (error != ELOOP && error != ENOTDIR) || fstatat(fd, part, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode)) {
            break;
        }
        // A link: followed only where no other account could have put it.
        if (!OnlyRootChanges(fd) || ++links > maxLinks) {
            error = ELOOP;
            break;
        }
        const ssize_t n = readlinkat(fd, part, target, walkSize - 1);
        if (n <= 0) {
            error = n < 0 ? errno : ENOENT;
            function = "readlinkat";
            break;
        }
        // The link's text, then the parts after it, in `target`; the two
        // buffers then trade places.
        const size_t tail = strlen(next);
        if (static_cast<size_t>(n) + 1 + tail >= walkSize) {
            error = ENAMETOOLONG;
            function = "readlinkat";
            break;
        }
        target[n] = '/';
        memcpy(target + n + 1, next, tail + 1);
        char* swap = rest;
        rest = target;
        target = swap;
        error = 0;
        part = rest;
        if (rest[0] == '/') {
            close(fd);
            fd = open("/", folderFlags);
            if (fd < 0) {
                error = errno;
                function = "open";
            }
        }
    }
    free(rest);
    free(target);
    if (error != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return Failed(call, function, error);
    }
    return fd;
}

std::atomic<unsigned long> temporaryCounter{0};

bool AllDigits(const char* from, const char* to)
{
    if (from >= to) {
        return false;
    }
    for (const char* c = from; c < to; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
    }
    return true;
}

// The number of the digits from..to, 0 when it is no process id.
pid_t PidOf(const char* from, const char* to)
{
    if (!AllDigits(from, to) || to - from > 10) {
        return 0;
    }
    const long pid = strtol(from, nullptr, 10);
    return pid > 0 && pid <= 0x3fffffff ? static_cast<pid_t>(pid) : 0;
}

// The start time of process `pid` in clock ticks since boot (field 22 of
// /proc/<pid>/stat), or 0 when there is no such process or it can not be read.
unsigned long long StartTimeOf(pid_t pid)
{
    char path[32];
    snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[1024];
    ssize_t got;
    do {
        got = read(fd, text, sizeof text - 1);
    } while (got < 0 && errno == EINTR);
    close(fd);
    if (got <= 0) {
        return 0;
    }
    text[got] = '\0';
    // The command name in parentheses may hold blanks and parentheses.
    const char* at = strrchr(text, ')');
    if (at == nullptr) {
        return 0;
    }
    ++at;
    for (int field = 3; field < 22 && at != nullptr; ++field) {
        at = strchr(at + 1, ' ');
    }
    return at != nullptr ? strtoull(at + 1, nullptr, 10) : 0;
}

std::atomic<pid_t> startPid{0};
std::atomic<unsigned long long> startTicks{0};

// This process's start time (kept per process id: a forked child has its own).
unsigned long long OwnStartTime()
{
    const pid_t self = getpid();
    if (startPid.load() != self) {
        startTicks = StartTimeOf(self);
        startPid = self;
    }
    return startTicks.load();
}

// Whether the writer of a temporary runs: a process of that id, and, when
// the name holds the writer's start time, one that started then (not a
// later process that took the id).
bool WriterRuns(pid_t pid, bool timed, unsigned long long start)
{
    if (pid == getpid()) {
        return !timed || start == OwnStartTime();
    }
    if (kill(pid, 0) != 0 && errno != EPERM) {
        return false;
    }
    if (!timed) {
        return true;
    }
    const unsigned long long running = StartTimeOf(pid);
    // Unreadable (/proc hidden): the id alone decides.
    return running == 0 || running == start;
}

// The writer's process id and start time (*timed false for the forms
// without one) of a temporary's name; pid 0 for a name that is none.
void ParseTemporary(const char* name, pid_t* pid, bool* timed, unsigned long long* start)
{
    *pid = 0;
    *timed = false;
    *start = 0;
    const char* end = name + strlen(name);
    if (name[0] == '.' && name[1] == '~') {
        // ".~<pid>-<n>" of earlier versions, ".~<pid>-<start>-<n>".
        const char* dash = strchr(name + 2, '-');
        if (dash == nullptr) {
            return;
        }
        const char* second = strchr(dash + 1, '-');
        if (second == nullptr) {
            *pid = AllDigits(dash + 1, end) ? PidOf(name + 2, dash) : 0;
            return;
        }
        if (second - dash - 1 > 20 || !AllDigits(dash + 1, second) || !AllDigits(second + 1, end)) {
            return;
        }
        *pid = PidOf(name + 2, dash);
        *timed = true;
        *start = strtoull(dash + 1, nullptr, 10);
        return;
    }
    // The key box's temporaries of earlier versions.
    static const char* const earlier[] = {"keyBoxPrng.tmp-", "keyBoxPrng.old.tmp-"};
    for (const char* prefix : earlier) {
        const size_t n = strlen(prefix);
        if (strncmp(name, prefix, n) == 0) {
            *pid = PidOf(name + n, end);
            return;
        }
    }
    // ".<file>.tmp-<pid>-<n>" of earlier versions: hidden, never an item.
    if (name[0] == '.' && name[1] != '\0') {
        const char* tail = nullptr;
        for (const char* at = strstr(name + 1, ".tmp-"); at != nullptr; at = strstr(at + 1, ".tmp-")) {
            tail = at;
        }
        const char* dash = tail != nullptr && tail > name + 1 ? strchr(tail + 5, '-') : nullptr;
        *pid = dash != nullptr && AllDigits(dash + 1, end) ? PidOf(tail + 5, dash) : 0;
    }
}

// The folders this process swept already, each held open so that its
// inode can not come back as another folder. Reset in a forked child.
struct SweptFolder {
    dev_t device;
    ino_t inode;
    int fd;
};
const size_t sweptKept = 64;
pthread_mutex_t sweptLock = PTHREAD_MUTEX_INITIALIZER;
SweptFolder swept[sweptKept];
size_t sweptCount = 0;
size_t sweptNext = 0;
pid_t sweptPid = 0;

// Whether the folder was swept by this process; else marks it swept.
bool SweptBefore(int folder)
{
    struct stat st;
    if (fstat(folder, &st) != 0) {
        return false;
    }
    pthread_mutex_lock(&sweptLock);
    if (sweptPid != getpid()) {
        for (size_t i = 0; i < sweptCount; ++i) {
            close(swept[i].fd);
        }
        sweptCount = 0;
        sweptNext = 0;
        sweptPid = getpid();
    }
    bool found = false;
    for (size_t i = 0; i < sweptCount && !found; ++i) {
        found = swept[i].device == st.st_dev && swept[i].inode == st.st_ino;
    }
    if (!found) {
        const int held = fcntl(folder, F_DUPFD_CLOEXEC, 0);
        if (held >= 0) {
            size_t slot = sweptCount;
            if (sweptCount < sweptKept) {
                ++sweptCount;
            } else {
                // The oldest entry makes room: that folder is swept again later.
                slot = sweptNext;
                close(swept[slot].fd);
                sweptNext = (sweptNext + 1) % sweptKept;
            }
            swept[slot] = SweptFolder{st.st_dev, st.st_ino, held};
        }
    }
    pthread_mutex_unlock(&sweptLock);
    return found;
}

// The owner a file that this process makes in the folder gets.
uid_t NewFilesOwner(const struct stat& folder)
{
    const uid_t self = geteuid();
    return self == 0 && folder.st_uid != 0 ? folder.st_uid : self;
}

// An existing file opened with O_NONBLOCK (so that a planted FIFO cannot
// block): a regular file, for root with no second name when `refuseLinked`;
// then blocking again. false with errno and *call.
bool CheckRegular(int fd, bool refuseLinked, const char** call)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        Failed(call, "fstat", errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        Failed(call, "openat", EINVAL);
        return false;
    }
    if (refuseLinked && geteuid() == 0 && st.st_nlink != 1) {
        Failed(call, "openat", EPERM);
        return false;
    }
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        Failed(call, "fcntl", errno);
        return false;
    }
    return true;
}

// fd when CheckRegular passes; otherwise fd closed and -1.
int RegularOrClosed(int fd, bool refuseLinked, const char** call)
{
    if (!CheckRegular(fd, refuseLinked, call)) {
        CloseKeepingError(fd);
        return -1;
    }
    return fd;
}

// fd of the file `name` just created in the folder, given `mode` and the
// folder's owner; when either fails, the file is closed and removed again
// and the result is -1.
int SettleNewFile(int folder, const char* name, int fd, mode_t mode, const char** call)
{
    if (fchmod(fd, mode) != 0) {
        Failed(call, "fchmod", errno);
    } else if (HandToFolderOwner(folder, fd, call)) {
        return fd;
    }
    CloseKeepingError(fd);
    const int error = errno;
    unlinkat(folder, name, 0);
    errno = error;
    return -1;
}

bool WriteAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = write(fd, data, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            if (written == 0) {
                errno = EIO;
            }
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// A new temporary of the folder, 0600: its descriptor, its name in `name`.
int CreateTemporary(int folder, char* name, size_t size, const char** call)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (TemporaryName(name, size) != 0) {
            return Failed(call, "snprintf", ENAMETOOLONG);
        }
        const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            return Failed(call, "openat", errno);
        }
    }
    return Failed(call, "openat", EEXIST);
}


const int maxInputLinks = 40;

// Opens the input file `path` for reading (see OpenInputFile); `links`
// counts the links followed so far.
int OpenInput(const char* path, int links, const char** call)
{
    const char* name = nullptr;
    const int folder = OpenFolderOf(path, &name, call);
    if (folder < 0) {
        return -1;
    }
    const bool root = geteuid() == 0;
    int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (root ? O_NOFOLLOW : 0));
    if (fd < 0 && root && (errno == ELOOP || errno == EMLINK) && OnlyRootChanges(folder)) {
        // Root's own link: followed like one on the way to the folder.
        char* target = static_cast<char*>(malloc(walkSize));
        const ssize_t n = target != nullptr ? readlinkat(folder, name, target, walkSize - 1) : -1;
        int error = target == nullptr ? ENOMEM : errno;
        if (n > 0 && ++links <= maxInputLinks) {
            target[n] = '\0';
            char* next = target;
            char* joined = nullptr;
            if (target[0] != '/') {
                const size_t prefix = static_cast<size_t>(name - path);
                joined = static_cast<char*>(malloc(prefix + static_cast<size_t>(n) + 1));
                if (joined != nullptr) {
                    memcpy(joined, path, prefix);
                    memcpy(joined + prefix, target, static_cast<size_t>(n) + 1);
                }
                next = joined;
            }
            close(folder);
            fd = next != nullptr ? OpenInput(next, links, call) : Failed(call, "malloc", ENOMEM);
            error = errno;
            free(joined);
            free(target);
            errno = error;
            return fd;
        }
        free(target);
        close(folder);
        return Failed(call, "readlinkat", n > 0 ? ELOOP : (n == 0 ? ENOENT : error));
    }
    if (fd < 0) {
        const int error = errno;
        close(folder);
        return Failed(call, "openat", error);
    }
    close(folder);
    return RegularOrClosed(fd, false, call);
}

}  // namespace

extern "C" {

int OpenSafeFolder(const char* folder, int create, const char** call)
{
    if (folder == nullptr) {
        return Failed(call, "open", ENOENT);
    }
    return WalkFolder(folder[0] == '\0' ? "." : folder, create != 0, call);
}

int OpenFolderOf(const char* path, const char** name, const char** call)
{
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) {
        *name = path;
        return OpenSafeFolder(".", 0, call);
    }
    *name = slash + 1;
    const size_t n = static_cast<size_t>(slash - path) + 1;
    char* folder = static_cast<char*>(malloc(n + 1));
    if (folder == nullptr) {
        return Failed(call, "malloc", ENOMEM);
    }
    memcpy(folder, path, n);
    folder[n] = '\0';
    const int fd = OpenSafeFolder(folder, 0, call);
    const int error = errno;
    free(folder);
    errno = error;
    return fd;
}

int OpenInFolderForReading(int folder, const char* name, const char** call)
{
    const int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return Failed(call, "openat", errno);
    }
    return RegularOrClosed(fd, false, call);
}

int HandToFolderOwner(int folder, int fd, const char** call)
{
    if (geteuid() != 0) {
        return 1;
    }
    struct stat owner;
    if (fstat(folder, &owner) != 0) {
        Failed(call, "fstat", errno);
        return 0;
    }
    if (owner.st_uid != 0 && fchown(fd, owner.st_uid, owner.st_gid) != 0) {
        Failed(call, "fchown", errno);
        return 0;
    }
    return 1;
}

int OpenInFolderForWriting(int folder, const char* name, int flags, mode_t mode, int* created, const char** call)
{
    const int access = flags & ~(O_TRUNC | O_CREAT | O_EXCL);
    int fd = openat(folder, name, access | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
        if (created != nullptr) {
            *created = 1;
        }
        return SettleNewFile(folder, name, fd, mode, call);
    }
    if (errno != EEXIST) {
        return Failed(call, "openat", errno);
    }
    if (created != nullptr) {
        *created = 0;
    }
    fd = openat(folder, name, access | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return Failed(call, "openat", errno);
    }
    if (RegularOrClosed(fd, true, call) < 0) {
        return -1;
    }
    if ((flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0) {
        Failed(call, "ftruncate", errno);
        CloseKeepingError(fd);
        return -1;
    }
    return fd;
}

int ReplaceInFolder(int folder, const char* name, const void* data, size_t length, mode_t mode, const char** call)
{
    return ReplaceInFolderSyncing(folder, name, data, length, mode, REPLACE_SYNC_FILE | REPLACE_SYNC_FOLDER, call);
}

int ReplaceInFolderSyncing(int folder, const char* name, const void* data, size_t length, mode_t mode, int syncs,
                           const char** call)
{
    SweepFolderOnce(folder);
    struct stat old;
    const bool exists = fstatat(folder, name, &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        return Failed(call, "fstatat", S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
    }
    char temporary[64];
    const int fd = CreateTemporary(folder, temporary, sizeof temporary, call);
    if (fd < 0) {
        return -1;
    }
    int error = 0;
    const char* function = "";
    if (fchmod(fd, mode) != 0) {
        error = errno, function = "fchmod";
    } else if (!HandToFolderOwner(folder, fd, &function)) {
        error = errno;
    }
    if (error == 0 && !WriteAll(fd, static_cast<const char*>(data), length)) {
        error = errno, function = "write";
    }
    if (error == 0 && (syncs & REPLACE_SYNC_FILE) != 0 && fsync(fd) != 0) {
        error = errno, function = "fsync";
    }
    if (close(fd) != 0 && error == 0) {
        error = errno, function = "close";
    }
    if (error == 0 && renameat(folder, temporary, folder, name) != 0) {
        error = errno, function = "renameat";
    }
    if (error != 0) {
        unlinkat(folder, temporary, 0);
        return Failed(call, function, error);
    }
    // Makes the rename itself durable; the new content is in place either way.
    if ((syncs & REPLACE_SYNC_FOLDER) != 0) {
        fsync(folder);
    }
    return 0;
}

int TemporaryName(char* name, size_t size)
{
    const int n = snprintf(name, size, ".~%ld-%llu-%lu", static_cast<long>(getpid()), OwnStartTime(),
                           temporaryCounter++);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

pid_t TemporaryWriter(const char* name)
{
    pid_t pid;
    bool timed;
    unsigned long long start;
    ParseTemporary(name, &pid, &timed, &start);
    return pid;
}

int IsDeadWritersTemporary(int folder, const char* name)
{
    pid_t pid;
    bool timed;
    unsigned long long start;
    ParseTemporary(name, &pid, &timed, &start);
    if (pid == 0) {
        return 0;
    }
    // Only the running account's own, in a folder of its own.
    const uid_t self = geteuid();
    struct stat owner;
    struct stat st;
    if (fstat(folder, &owner) != 0 || owner.st_uid != self ||
        fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != self) {
        return 0;
    }
    return !WriterRuns(pid, timed, start);
}

void RemoveDeadTemporaries(int folder)
{
    SweptBefore(folder);
    struct stat owner;
    if (fstat(folder, &owner) != 0 || owner.st_uid != geteuid()) {
        return;
    }
    const int copy = dup(folder);
    if (copy < 0) {
        return;
    }
    DIR* dir = fdopendir(copy);
    if (dir == nullptr) {
        close(copy);
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        if (IsDeadWritersTemporary(folder, entry->d_name)) {
            unlinkat(folder, entry->d_name, 0);
        }
    }
    closedir(dir);
}

void SweepFolderOnce(int folder)
{
    if (!SweptBefore(folder)) {
        RemoveDeadTemporaries(folder);
    }
}

int OpenLockFile(int folder, const char* name, int create, mode_t mode, const char** call)
{
    if (create) {
        const int fd = openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) {
            return SettleNewFile(folder, name, fd, mode, call);
        }
        if (errno != EEXIST) {
            return Failed(call, "openat", errno);
        }
    }
    // A lock needs no write access: another account's lock file is read-only.
    int fd = openat(folder, name, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == EACCES) {
        fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        return Failed(call, "openat", errno);
    }
    return RegularOrClosed(fd, false, call);
}

int RemoveOwnFile(int folder, const char* name, const char** call)
{
    struct stat owner;
    struct stat st;
    if (fstat(folder, &owner) != 0) {
        return Failed(call, "fstat", errno);
    }
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : Failed(call, "fstatat", errno);
    }
    if (!S_ISREG(st.st_mode) || st.st_uid != NewFilesOwner(owner)) {
        return 0;
    }
    if (unlinkat(folder, name, 0) != 0) {
        return errno == ENOENT ? 0 : Failed(call, "unlinkat", errno);
    }
    return 1;
}

int OpenInputFile(const char* path, const char** call)
{
    if (path == nullptr || path[0] == '\0') {
        return Failed(call, "open", ENOENT);
    }
    return OpenInput(path, 0, call);
}

int ReadInputFile(const char* path, size_t limit, char** data, size_t* length, const char** call)
{
    *data = nullptr;
    *length = 0;
    const int fd = OpenInputFile(path, call);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0) {
        CloseKeepingError(fd);
        return Failed(call, "fstat", errno);
    }
    if (static_cast<unsigned long long>(st.st_size) > limit) {
        close(fd);
        return Failed(call, "fstat", EFBIG);
    }
    // One byte more than the bound tells a file that grew past it.
    const size_t size = static_cast<size_t>(st.st_size) + 1;
    size_t capacity = size < limit + 1 ? size : limit + 1;
    char* buffer = static_cast<char*>(malloc(capacity));
    size_t got = 0;
    int error = buffer == nullptr ? ENOMEM : 0;
    while (error == 0) {
        if (got == capacity) {
            if (capacity > limit) {
                error = EFBIG;
                break;
            }
            const size_t grown = capacity * 2 < limit + 1 ? capacity * 2 : limit + 1;
            char* more = static_cast<char*>(realloc(buffer, grown));
            if (more == nullptr) {
                error = ENOMEM;
                break;
            }
            buffer = more;
            capacity = grown;
        }
        const ssize_t n = read(fd, buffer + got, capacity - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            error = errno;
        } else if (n == 0) {
            break;
        } else {
            got += static_cast<size_t>(n);
        }
    }
    close(fd);
    if (error == 0 && got > limit) {
        error = EFBIG;
    }
    if (error != 0) {
        free(buffer);
        return Failed(call, error == EFBIG ? "fstat" : "read", error);
    }
    *data = buffer;
    *length = got;
    return 0;
}

int IsNoSpaceError(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

}  // extern "C"
