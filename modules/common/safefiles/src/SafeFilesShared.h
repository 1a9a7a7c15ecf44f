// What the four parts of the safe-file routines share (private to this
// archive; its symbols are hidden like the rest).
#ifndef TALVEX_SAFE_FILES_SHARED_H
#define TALVEX_SAFE_FILES_SHARED_H

#include <errno.h>
#include <stddef.h>
#include <unistd.h>

namespace safefiles {

// The longest path a walk or an input file's link holds, with its parts.
const size_t walkSize = 8192;

// -1 with errno `error` and the failed call named.
inline int Failed(const char** call, const char* function, int error)
{
    if (call != nullptr) {
        *call = function;
    }
    errno = error;
    return -1;
}

// Closes fd keeping errno.
inline void CloseKeepingError(int fd)
{
    const int error = errno;
    close(fd);
    errno = error;
}

// A folder whose entries only root can change: a link in it is root's
// (FolderWalk.cpp).
bool OnlyRootChanges(int folder);

// fd when it is a regular file (for root with no second name when
// `refuseLinked`), made blocking again; otherwise fd closed and -1 with errno
// and *call (FilesInFolder.cpp).
int RegularOrClosed(int fd, bool refuseLinked, const char** call);

}  // namespace safefiles

#endif
