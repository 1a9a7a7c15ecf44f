// Input files of a command: regular files only, of a bounded size, read
// with the process's own rights (see SafeFiles.h).
#include "safefiles/SafeFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "SafeFilesShared.h"

using namespace safefiles;

namespace {

// Opens a file given by path for reading and, on request, loads its content into memory up to a
// byte limit. The folder part is resolved first and the last name is opened relative to that
// descriptor. For other accounts the kernel follows a link in the last name; for root it is read
// here and the open starts over with the new path, so the link's own folder is walked under the
// same rules. Failures return -1 with errno set, so cleanup must not disturb errno.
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
    // Without O_NONBLOCK, opening a FIFO would wait for a writer; RegularOrClosed rejects it
    // afterwards and restores blocking mode for regular files.
    int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | (root ? O_NOFOLLOW : 0));
    if (fd < 0 && root && (errno == ELOOP || errno == EMLINK) && OnlyRootChanges(folder)) {
        // Root's own link: followed like one on the way to the folder.
        char* target = static_cast<char*>(malloc(walkSize));
        const ssize_t n = target != nullptr ? readlinkat(folder, name, target, walkSize - 1) : -1;
        int error = target == nullptr ? ENOMEM : errno;
        // Link 40 is still followed; link 41 ends in ELOOP below, which also stops links that form
        // a circle.
        if (n > 0 && ++links <= maxInputLinks) {
            target[n] = '\0';
            char* next = target;
            char* joined = nullptr;
            if (target[0] != '/') {
                // A relative target starts at the link's folder: for "/etc/app/conf" pointing to
                // "real.conf" the prefix is 9 bytes, giving "/etc/app/real.conf".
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
            // Freed only now, since the nested call reads its path from one of these buffers.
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

int OpenInputFile(const char* path, const char** call)
{
    if (path == nullptr || path[0] == '\0') {
        return Failed(call, "open", ENOENT);
    }
    return OpenInput(path, 0, call);
}

// On success the caller frees *data, which is not NUL-terminated and is non-null even for an empty
// file.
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
    // With limit 10 and a 4-byte file this is 5; if the file grows meanwhile, the buffer goes to
    // 10, then 11, and a full 11 means EFBIG.
    size_t capacity = size < limit + 1 ? size : limit + 1;
    char* buffer = static_cast<char*>(malloc(capacity));
    size_t got = 0;
    int error = buffer == nullptr ? ENOMEM : 0;
    while (error == 0) {
        // Making room first keeps the read size above zero, so a result of 0 can only mean end of
        // file.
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

}  // extern "C"
