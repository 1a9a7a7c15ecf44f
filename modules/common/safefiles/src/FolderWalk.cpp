// The walk to a folder from a trusted descriptor, making missing folders on
// the way (see SafeFiles.h).
#include "safefiles/SafeFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SafeFilesShared.h"

namespace safefiles {

// A folder whose entries only root can change: a link in it is root's.
bool OnlyRootChanges(int folder)
{
    struct stat st;
    // 022 are the write bits of group and others: root's folder with mode 0755 passes, one with
    // 1777 does not, sticky bit or not. A failed fstat counts as no.
    return fstat(folder, &st) == 0 && st.st_uid == 0 && (st.st_mode & 022) == 0;
}

}  // namespace safefiles

using namespace safefiles;

namespace {

// A real read descriptor, not O_PATH: fchmod and fsync are later called on such folders.
const int folderFlags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
// Ends a chain of links that leads back to itself, which would otherwise be walked forever.
const int maxLinks = 40;

// The missing folder `part` of `parent`, made 0700 and handed over: its
// descriptor, or -1.
int MakeFolder(int parent, const char* part, int openFlags, const char** call)
{
    // With EEXIST another process made the folder first; it is then opened as it is, and its mode
    // and owner stay untouched.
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
    // The owner comes from the parent, so in a row of new folders each passes on the owner that
    // the one above it has just been given.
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
    // Only root has to judge links itself; for other accounts the kernel follows them with that
    // account's own rights.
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
    // In each round `fd` is the folder reached so far and `part` the text still to walk. Empty
    // parts are skipped, so "/a//b/" opens "a" and then "b" from "/". A ".." gets no special
    // treatment and is opened like a name.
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
            // ELOOP or ENOTDIR means that something else took the name after the first openat. It
            // may be a link, so it goes through the same link test below as one found at once.
            if (child < 0 && errno != ELOOP && errno != ENOTDIR) {
                error = errno;
                break;
            }
        }
        if (child >= 0) {
            // The parent can be closed only now, because the child was opened relative to it.
            close(fd);
            fd = child;
            part = next;
            continue;
        }
        error = errno;
        function = "openat";
        struct stat st;
        // Which of the two errors a link gives depends on how the kernel treats O_NOFOLLOW
        // together with O_DIRECTORY, and a plain file gives ENOTDIR as well. fstatat tells them
        // apart.
        if (!root || (error != ELOOP && error != ENOTDIR) || fstatat(fd, part, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISLNK(st.st_mode)) {
            break;
        }
        // A link: followed only where no other account could have put it.
        if (!OnlyRootChanges(fd) || ++links > maxLinks) {
            error = ELOOP;
            break;
        }
        // readlinkat adds no end mark; the '/' and the copied rest, with its zero byte, close the
        // text below.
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
        // With the link text "/srv/x" and "c/d" still to walk, `target` becomes "/srv/x/c/d".
        // `next` points into `rest`, so the copy has to come before the buffers trade places.
        target[n] = '/';
        memcpy(target + n + 1, next, tail + 1);
        char* swap = rest;
        rest = target;
        target = swap;
        error = 0;
        part = rest;
        // An absolute link starts again from "/"; a relative one goes on from `fd`, still the
        // folder that holds the link.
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
        // `error` was kept aside because the calls since the failure may have changed errno.
        return Failed(call, function, error);
    }
    return fd;
}

}  // namespace

extern "C" {

int OpenSafeFolder(const char* folder, int create, const char** call)
{
    if (folder == nullptr) {
        return Failed(call, "open", ENOENT);
    }
    // An empty text would pass the walk without a single part; it means the working folder here.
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
    // The slash is counted in, so "/x" gives the folder "/" and not an empty text, and "a/b" gives
    // "a/". *name points into `path` and is valid only as long as that is; for "a/" it is empty.
    const size_t n = static_cast<size_t>(slash - path) + 1;
    char* folder = static_cast<char*>(malloc(n + 1));
    if (folder == nullptr) {
        return Failed(call, "malloc", ENOMEM);
    }
    memcpy(folder, path, n);
    folder[n] = '\0';
    const int fd = OpenSafeFolder(folder, 0, call);
    // Kept over free, which may change errno in some C libraries.
    const int error = errno;
    free(folder);
    errno = error;
    return fd;
}

}  // extern "C"
