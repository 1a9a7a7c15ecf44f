// Folder walk, creation, hand-over and temporaries of the engine's writers.
#include "SafeFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace {

// Opens folders and files relative to folder descriptors, so that a name is resolved once and
// later calls stay in the folder that was found. OpenSafeFolder picks between a plain open and
// WalkFolder by the effective user, and its descriptor is what the other functions take. Files are
// created exclusively first, then passed through HandToFolderOwner, and removed again if that
// fails. Temporaries carry their writer's pid in the name, which CreateTemporaryInFolder writes
// and RemoveDeadTemporaries reads back. Failing opens leave the reason in errno, saved across the
// cleanup calls.
const int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Ends a walk through links that point at each other: the 41st link gives ELOOP.
const int maxLinks = 40;
// Size of both path buffers with the terminator: 8191 characters fit, 8192 give ENAMETOOLONG.
const size_t walkSize = 8192;

// A folder whose entries only root can change: a link in it is root's.
bool OnlyRootChanges(int folder)
{
    struct stat st;
    // 022 are the write bits of group and others: mode 0755 leaves 0 and passes, 0775 leaves 020
    // and does not.
    return fstat(folder, &st) == 0 && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

// Walks `folder` part by part from "/" or the working folder.
int WalkFolder(const char* folder)
{
    char* rest = static_cast<char*>(malloc(walkSize));
    char* target = static_cast<char*>(malloc(walkSize));
    if (rest == nullptr || target == nullptr) {
        free(rest);
        free(target);
        errno = ENOMEM;
        return -1;
    }
    int fd = -1;
    int links = 0;
    int error = 0;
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
        // The current folder stays open until its child is, because the link handling below still
        // needs it when this open fails.
        int child = openat(fd, part, folderFlags | O_NOFOLLOW);
        if (child >= 0) {
            close(fd);
            fd = child;
            part = next;
            continue;
        }
        error = errno;
        struct stat st;
        // With these flags a link fails with ELOOP or ENOTDIR, but a plain file gives ENOTDIR too;
        // the entry's own type tells them apart. If it is no link, the error of the open is
        // reported.
        if ((error != ELOOP && error != ENOTDIR) || fstatat(fd, part, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode)) {
            break;
        }
        // A link: followed only where no other account could have put it.
        if (!OnlyRootChanges(fd) || ++links > maxLinks) {
            error = ELOOP;
            break;
        }
        ssize_t n = readlinkat(fd, part, target, walkSize - 1);
        if (n <= 0) {
            error = n < 0 ? errno : ENOENT;
            break;
        }
        target[n] = '\0';
        // The link's text, then the parts after it, in `target`; the two
        // buffers then trade places.
        size_t tail = strlen(next);
        // Room is needed for the link's text, a slash, the tail and the terminator. For "/lib/x"
        // with lib linking to "usr/lib" that is 7 + 1 + 1 + 1 = 10 bytes, and the walk goes on
        // with "usr/lib/x".
        if (static_cast<size_t>(n) + 1 + tail >= walkSize) {
            error = ENAMETOOLONG;
            break;
        }
        target[n] = '/';
        memcpy(target + n + 1, next, tail + 1);
        // The trade must follow the copy, as `next` points into the old `rest`.
        char* swap = rest;
        rest = target;
        target = swap;
        error = 0;
        part = rest;
        // An absolute link starts again from the root; a relative one goes on from the folder that
        // holds the link, which fd still is.
        if (rest[0] == '/') {
            close(fd);
            fd = open("/", folderFlags);
            if (fd < 0) {
                error = errno;
            }
        }
    }
    free(rest);
    free(target);
    if (error != 0) {
        if (fd >= 0) {
            close(fd);
        }
        // Set last, since the close before it may change errno.
        errno = error;
        return -1;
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

// The writer's pid of a temporary's name, 0 when the name is none.
long TemporaryWriter(const char* name)
{
    const char* end = name + strlen(name);
    // ".~412-7" gives 412; ".~412-" and ".~412-7a" give 0, because both numbers must be whole and
    // not empty.
    if (name[0] == '.' && name[1] == '~') {
        const char* dash = strchr(name + 2, '-');
        if (dash != nullptr && AllDigits(name + 2, dash) && AllDigits(dash + 1, end)) {
            return strtol(name + 2, nullptr, 10);
        }
        return 0;
    }
    // The key box's temporaries of earlier versions.
    static const char* const earlier[] = {"keyBoxPrng.tmp-", "keyBoxPrng.old.tmp-"};
    for (const char* prefix : earlier) {
        size_t n = strlen(prefix);
        if (strncmp(name, prefix, n) == 0 && AllDigits(name + n, end)) {
            return strtol(name + n, nullptr, 10);
        }
    }
    return 0;
}

bool ProcessRuns(long pid)
{
    // kill takes 0 and negative numbers as process groups, so they must not reach it. The upper
    // bound keeps the cast to pid_t from changing the value.
    if (pid <= 0 || pid > 0x3fffffff) {
        return false;
    }
    if (pid == static_cast<long>(getpid())) {
        return true;
    }
    // Signal 0 delivers nothing and just tests for the process; EPERM means that it exists under
    // another account.
    return kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

}  // namespace

int OpenSafeFolder(const char* folder)
{
    // Refused here because WalkFolder would take an empty name for the working folder.
    if (folder == nullptr || folder[0] == '\0') {
        errno = ENOENT;
        return -1;
    }
    if (geteuid() != 0) {
        return open(folder, folderFlags);
    }
    return WalkFolder(folder);
}

int OpenFolderOf(const char* path, const char** name)
{
    const char* slash = strrchr(path, '/');
    if (slash == nullptr) {
        *name = path;
        return OpenSafeFolder(".");
    }
    *name = slash + 1;
    // The slash is kept, so that "/key" gives the folder "/" and not an empty name.
    size_t n = static_cast<size_t>(slash - path) + 1;
    char* folder = static_cast<char*>(malloc(n + 1));
    if (folder == nullptr) {
        errno = ENOMEM;
        return -1;
    }
    memcpy(folder, path, n);
    folder[n] = '\0';
    int fd = OpenSafeFolder(folder);
    int error = errno;
    free(folder);
    errno = error;
    return fd;
}

int OpenInFolderForReading(int folder, const char* name)
{
    // O_NONBLOCK keeps the open from waiting on a pipe without a writer. The type is then checked
    // on the descriptor, which a later change of the name cannot affect.
    int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        errno = EINVAL;
        return -1;
    }
    // Back to blocking reads: the descriptor is a regular file.
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) {
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    }
    return fd;
}

bool HandToFolderOwner(int folder, int fd)
{
    if (geteuid() != 0) {
        return true;
    }
    struct stat owner;
    if (fstat(folder, &owner) != 0) {
        return false;
    }
    return owner.st_uid == 0 || fchown(fd, owner.st_uid, owner.st_gid) == 0;
}

namespace {

// The new file `name` of the folder, open as fd, handed to the folder's
// owner: fd, or -1 with errno once the file is removed again.
int HandedOrRemoved(int folder, const char* name, int fd)
{
    if (HandToFolderOwner(folder, fd)) {
        return fd;
    }
    int error = errno;
    close(fd);
    unlinkat(folder, name, 0);
    errno = error;
    return -1;
}

}  // namespace

int OpenInFolderForWriting(int folder, const char* name, int flags, bool* created)
{
    // O_TRUNC is held back until the checks have passed, and the creation flags are set by the two
    // opens below.
    const int access = flags & ~(O_TRUNC | O_CREAT | O_EXCL);
    *created = true;
    int fd = openat(folder, name, access | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
        return HandedOrRemoved(folder, name, fd);
    }
    if (errno != EEXIST) {
        return -1;
    }
    *created = false;
    fd = openat(folder, name, access | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return -1;
    }
    struct stat st;
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    if (ok && geteuid() == 0) {
        // A second name could be a hard link to a file outside the folder.
        ok = st.st_nlink == 1;
    }
    int blocking = ok ? fcntl(fd, F_GETFL) : -1;
    ok = ok && blocking >= 0 && fcntl(fd, F_SETFL, blocking & ~O_NONBLOCK) == 0;
    if (ok && (flags & O_TRUNC) != 0) {
        ok = ftruncate(fd, 0) == 0;
    }
    if (!ok) {
        // A failed check may set no error of its own and leave the EEXIST of the first open
        // behind; that is reported as EPERM.
        int error = errno != 0 ? errno : EPERM;
        close(fd);
        errno = error == EEXIST ? EPERM : error;
        return -1;
    }
    return fd;
}

int CreateTemporaryInFolder(int folder, char* name, size_t size)
{
    // A taken name leads to another try with the next counter value; after 100 of them the result
    // is -1 with EEXIST.
    for (int attempt = 0; attempt < 100; ++attempt) {
        int n = snprintf(name, size, ".~%ld-%lu", static_cast<long>(getpid()), temporaryCounter++);
        if (n < 0 || static_cast<size_t>(n) >= size) {
            errno = ENAMETOOLONG;
            return -1;
        }
        int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            return HandedOrRemoved(folder, name, fd);
        }
        if (errno != EEXIST) {
            return -1;
        }
    }
    return -1;
}

bool IsDeadWritersTemporary(int folder, const char* name)
{
    long pid = TemporaryWriter(name);
    if (pid == 0) {
        return false;
    }
    struct stat st;
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        return false;
    }
    // The age counts as well because the pid may since belong to another process. A file changed
    // exactly 60 seconds ago is still kept, one of 61 seconds is not.
    return !ProcessRuns(pid) || st.st_mtime < time(nullptr) - 60;
}

void RemoveDeadTemporaries(int folder)
{
    // closedir closes the descriptor it was given, so the listing gets a copy and the caller keeps
    // its own.
    int copy = dup(folder);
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

bool IsNoSpaceError(int error)
{
    return error == ENOSPC || error == EDQUOT;
}
