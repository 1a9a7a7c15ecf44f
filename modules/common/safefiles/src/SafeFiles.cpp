// Folder walk, creation, hand-over, replacement and temporaries of every
// writer (see SafeFiles.h).
#include "safefiles/SafeFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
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

bool ProcessRuns(pid_t pid)
{
    if (pid == getpid()) {
        return true;
    }
    return kill(pid, 0) == 0 || errno == EPERM;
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
    if (!CheckRegular(fd, false, call)) {
        CloseKeepingError(fd);
        return -1;
    }
    return fd;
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
    if (!CheckRegular(fd, true, call)) {
        CloseKeepingError(fd);
        return -1;
    }
    if ((flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0) {
        Failed(call, "ftruncate", errno);
        CloseKeepingError(fd);
        return -1;
    }
    return fd;
}

int ReplaceInFolder(int folder, const char* name, const void* data, size_t length, mode_t mode, int keepMode,
                    const char** call)
{
    RemoveDeadTemporaries(folder);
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
    if (exists && keepMode) {
        if (fchmod(fd, old.st_mode & 07777) != 0) {
            error = errno, function = "fchmod";
        } else if (geteuid() == 0 && fchown(fd, old.st_uid, old.st_gid) != 0) {
            error = errno, function = "fchown";
        }
    } else if (fchmod(fd, mode) != 0) {
        error = errno, function = "fchmod";
    } else if (!HandToFolderOwner(folder, fd, &function)) {
        error = errno;
    }
    if (error == 0 && !WriteAll(fd, static_cast<const char*>(data), length)) {
        error = errno, function = "write";
    }
    if (error == 0 && fsync(fd) != 0) {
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
    fsync(folder);
    return 0;
}

int TemporaryName(char* name, size_t size)
{
    const int n = snprintf(name, size, ".~%ld-%lu", static_cast<long>(getpid()), temporaryCounter++);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

pid_t TemporaryWriter(const char* name)
{
    const char* end = name + strlen(name);
    if (name[0] == '.' && name[1] == '~') {
        const char* dash = strchr(name + 2, '-');
        return dash != nullptr && AllDigits(dash + 1, end) ? PidOf(name + 2, dash) : 0;
    }
    // The key box's temporaries of earlier versions.
    static const char* const earlier[] = {"keyBoxPrng.tmp-", "keyBoxPrng.old.tmp-"};
    for (const char* prefix : earlier) {
        const size_t n = strlen(prefix);
        if (strncmp(name, prefix, n) == 0) {
            return PidOf(name + n, end);
        }
    }
    // ".<file>.tmp-<pid>-<n>" of earlier versions: hidden, never an item.
    if (name[0] == '.' && name[1] != '\0') {
        const char* tail = nullptr;
        for (const char* at = strstr(name + 1, ".tmp-"); at != nullptr; at = strstr(at + 1, ".tmp-")) {
            tail = at;
        }
        const char* dash = tail != nullptr && tail > name + 1 ? strchr(tail + 5, '-') : nullptr;
        return dash != nullptr && AllDigits(dash + 1, end) ? PidOf(tail + 5, dash) : 0;
    }
    return 0;
}

int IsDeadWritersTemporary(int folder, const char* name)
{
    const pid_t pid = TemporaryWriter(name);
    if (pid == 0) {
        return 0;
    }
    struct stat st;
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return 0;
    }
    return !ProcessRuns(pid);
}

void RemoveDeadTemporaries(int folder)
{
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

int IsNoSpaceError(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

}  // extern "C"
