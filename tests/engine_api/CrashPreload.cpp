// Loaded into a running service with LD_PRELOAD: once the process gets
// SIGUSR2 it counts the calls that change files under the folders named in
// TALVEX_CRASH_FOLDERS (":"-separated), and is killed with SIGKILL right
// before the call numbered TALVEX_CRASH_AT (0: count only), as a crash would.
// The count so far is kept in the file TALVEX_CRASH_COUNT. With
// TALVEX_CRASH_FROM_START set, it counts from the start of the process (a
// command that ends by itself), without the signal.
//
// With TALVEX_CRASH_FAIL=<errno> the chosen call is not made and fails with
// that error number instead (a close is made, and answers the error), and
// the process goes on, as a disk that refuses one write would have it.
//
// With TALVEX_CRASH_NO_RANDOM set the process reads the system's random
// source by the getrandom call alone (the vDSO hidden), and once armed
// every such call fails; file calls are counted, never failed.
//
// With TALVEX_CRASH_SWAP="<folder>|<target>" the library counts from the
// start of the process and, instead of the kill, renames <folder> aside (to
// "<folder>.aside") and puts a link to <target> in its place right before
// the chosen call, as another account swapping its folder between a check
// and a write would. Calls by descriptor (openat, renameat, ...) are placed
// by the folder the descriptor names. In this mode opens for reading count
// too (files and folders, and fopen, which glibc does not pass through
// open), since a read after a write may be the one a swap leads astray.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/auxv.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

std::atomic<bool> armed{false};
std::atomic<unsigned long> seen{0};
unsigned long killAt = 0;
int countFd = -1;
char countPath[1024];
char folders[8][512];
int folderCount = 0;
// Descriptors opened for writing, and folders, under the folders.
std::atomic<bool> tracked[4096];
int failErrno = 0;
char swapFolder[512];
char swapTarget[512];

void keepCount(unsigned long number)
{
    if (countFd < 0)
        return;
    // Counts only grow, so the new text covers the old one: a reader never
    // sees an empty file (as it could between a truncation and the write).
    char text[32];
    const int length = snprintf(text, sizeof text, "%lu\n", number);
    syscall(SYS_pwrite64, countFd, text, static_cast<size_t>(length), 0);
}

void arm(int)
{
    if (countFd >= 0)
        syscall(SYS_close, countFd);
    countFd = static_cast<int>(
        syscall(SYS_openat, AT_FDCWD, countPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    seen = 0;
    keepCount(0);
    armed = true;
}

__attribute__((constructor)) void setUp()
{
    const char* at = getenv("TALVEX_CRASH_AT");
    const char* list = getenv("TALVEX_CRASH_FOLDERS");
    const char* count = getenv("TALVEX_CRASH_COUNT");
    if (at == nullptr || list == nullptr || count == nullptr)
        return;
    killAt = strtoul(at, nullptr, 10);
    if (const char* fail = getenv("TALVEX_CRASH_FAIL"))
        failErrno = atoi(fail);
    if (strlen(count) >= sizeof countPath)
        return;
    strcpy(countPath, count);
    const char* start = list;
    while (*start != '\0' && folderCount < 8) {
        const char* end = strchr(start, ':');
        const size_t length = end ? static_cast<size_t>(end - start) : strlen(start);
        if (length > 0 && length < sizeof folders[0]) {
            memcpy(folders[folderCount], start, length);
            folders[folderCount][length] = '\0';
            ++folderCount;
        }
        if (end == nullptr)
            break;
        start = end + 1;
    }
    // Not inherited by the commands the service may run.
    unsetenv("LD_PRELOAD");
    const char* swap = getenv("TALVEX_CRASH_SWAP");
    const char* bar = swap != nullptr ? strchr(swap, '|') : nullptr;
    if (bar != nullptr && static_cast<size_t>(bar - swap) < sizeof swapFolder && strlen(bar + 1) < sizeof swapTarget) {
        memcpy(swapFolder, swap, static_cast<size_t>(bar - swap));
        swapFolder[bar - swap] = '\0';
        strcpy(swapTarget, bar + 1);
        arm(0);
        return;
    }
    if (getenv("TALVEX_CRASH_FROM_START") != nullptr) {
        unsetenv("TALVEX_CRASH_FROM_START");
        arm(0);
        return;
    }
    struct sigaction action {};
    action.sa_handler = arm;
    sigaction(SIGUSR2, &action, nullptr);
}

// The folder swapped for a link, by raw system calls.
void swapNow()
{
    char aside[600];
    snprintf(aside, sizeof aside, "%s.aside", swapFolder);
    syscall(SYS_renameat, AT_FDCWD, swapFolder, AT_FDCWD, aside);
    syscall(SYS_symlinkat, swapTarget, AT_FDCWD, swapFolder);
}

bool inFolders(const char* path)
{
    if (path == nullptr)
        return false;
    for (int i = 0; i < folderCount; ++i) {
        if (strncmp(path, folders[i], strlen(folders[i])) == 0)
            return true;
    }
    return false;
}

// The full path of `path` taken from the folder `dirfd`, in `out`.
const char* placed(int dirfd, const char* path, char* out, size_t size)
{
    if (path == nullptr)
        return nullptr;
    if (path[0] == '/' || dirfd == AT_FDCWD)
        return path;
    char link[64];
    snprintf(link, sizeof link, "/proc/self/fd/%d", dirfd);
    const ssize_t n = syscall(SYS_readlinkat, AT_FDCWD, link, out, size - 2);
    if (n <= 0)
        return nullptr;
    out[n] = '\0';
    strncat(out, "/", size - static_cast<size_t>(n) - 1);
    strncat(out, path, size - strlen(out) - 1);
    return out;
}

bool inFoldersAt(int dirfd, const char* path)
{
    char full[2048];
    return inFolders(placed(dirfd, path, full, sizeof full));
}

bool isTracked(int fd)
{
    return fd >= 0 && fd < 4096 && tracked[fd].load();
}

void track(int fd, bool on)
{
    if (fd >= 0 && fd < 4096)
        tracked[fd] = on;
}

// One counted call: killed when it is the chosen one; true when it is to
// fail instead.
bool hit()
{
    if (!armed.load())
        return false;
    const unsigned long number = ++seen;
    const bool chosen = killAt != 0 && number == killAt;
    if (chosen && swapFolder[0] == '\0' && failErrno == 0)
        raise(SIGKILL);
    keepCount(number);
    if (chosen && failErrno != 0)
        return true;
    if (chosen)
        swapNow();
    return false;
}

// The answer of a call that fails.
int failed()
{
    errno = failErrno;
    return -1;
}

template <class F>
F real(const char* name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

bool writes(int flags)
{
    return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

// Whether an open under the folders is a counted call: a write, or in the
// swap mode any open.
bool countsOpen(int flags)
{
    return writes(flags) || swapFolder[0] != '\0';
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    const bool counted = inFolders(path) && (writes(flags) || (flags & O_DIRECTORY));
    if (inFolders(path) && countsOpen(flags) && hit())
        return failed();
    static auto next = real<int (*)(const char*, int, ...)>("open");
    const int fd = next(path, flags, mode);
    track(fd, counted);
    return fd;
}

// The same call under its large-file name.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

ssize_t write(int fd, const void* buffer, size_t count)
{
    if (isTracked(fd) && hit())
        return failed();
    static auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    return next(fd, buffer, count);
}

int fsync(int fd)
{
    if (isTracked(fd) && hit())
        return failed();
    static auto next = real<int (*)(int)>("fsync");
    return next(fd);
}

int close(int fd)
{
    bool fails = false;
    if (isTracked(fd)) {
        fails = hit();
        track(fd, false);
    }
    static auto next = real<int (*)(int)>("close");
    const int closed = next(fd);
    return fails ? failed() : closed;
}

int fchmod(int fd, mode_t mode)
{
    if (isTracked(fd) && hit())
        return failed();
    static auto next = real<int (*)(int, mode_t)>("fchmod");
    return next(fd, mode);
}

FILE* fopen(const char* path, const char* mode)
{
    (void)mode;
    if (swapFolder[0] != '\0' && inFolders(path))
        hit();  // counted in the swap mode only, which fails nothing
    static auto next = real<FILE* (*)(const char*, const char*)>("fopen");
    return next(path, mode);
}

FILE* fopen64(const char* path, const char* mode) __attribute__((alias("fopen")));

int rename(const char* from, const char* to)
{
    if ((inFolders(from) || inFolders(to)) && hit())
        return failed();
    static auto next = real<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}

int unlink(const char* path)
{
    if (inFolders(path) && hit())
        return failed();
    static auto next = real<int (*)(const char*)>("unlink");
    return next(path);
}

int unlinkat(int dirfd, const char* path, int flags)
{
    if ((isTracked(dirfd) || inFoldersAt(dirfd, path)) && hit())
        return failed();
    static auto next = real<int (*)(int, const char*, int)>("unlinkat");
    return next(dirfd, path, flags);
}

int remove(const char* path)
{
    if (inFolders(path) && hit())
        return failed();
    static auto next = real<int (*)(const char*)>("remove");
    return next(path);
}

int mkdir(const char* path, mode_t mode)
{
    if (inFolders(path) && hit())
        return failed();
    static auto next = real<int (*)(const char*, mode_t)>("mkdir");
    return next(path, mode);
}

int openat(int dirfd, const char* path, int flags, ...)
{
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    const bool placedInFolders = inFoldersAt(dirfd, path);
    const bool counted = placedInFolders && (writes(flags) || (flags & O_DIRECTORY));
    if (placedInFolders && countsOpen(flags) && hit())
        return failed();
    static auto next = real<int (*)(int, const char*, int, ...)>("openat");
    const int fd = next(dirfd, path, flags, mode);
    track(fd, counted);
    return fd;
}

int openat64(int dirfd, const char* path, int flags, ...) __attribute__((alias("openat")));

int renameat(int fromFolder, const char* from, int toFolder, const char* to)
{
    if ((inFoldersAt(fromFolder, from) || inFoldersAt(toFolder, to)) && hit())
        return failed();
    static auto next = real<int (*)(int, const char*, int, const char*)>("renameat");
    return next(fromFolder, from, toFolder, to);
}

int mkdirat(int dirfd, const char* path, mode_t mode)
{
    if (inFoldersAt(dirfd, path) && hit())
        return failed();
    static auto next = real<int (*)(int, const char*, mode_t)>("mkdirat");
    return next(dirfd, path, mode);
}

int fchown(int fd, uid_t owner, gid_t group)
{
    if (isTracked(fd) && hit())
        return failed();
    static auto next = real<int (*)(int, uid_t, gid_t)>("fchown");
    return next(fd, owner, group);
}

int ftruncate(int fd, off_t length)
{
    if (isTracked(fd) && hit())
        return failed();
    static auto next = real<int (*)(int, off_t)>("ftruncate");
    return next(fd, length);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset)
{
    if (isTracked(fd) && hit())
        return failed();
    static auto next = real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
    return next(fd, buffer, count, offset);
}

bool noRandom()
{
    static const bool on = getenv("TALVEX_CRASH_NO_RANDOM") != nullptr;
    return on;
}

unsigned long getauxval(unsigned long type)
{
    if (type == AT_SYSINFO_EHDR && noRandom())
        return 0;
    static auto next = real<unsigned long (*)(unsigned long)>("getauxval");
    return next(type);
}

ssize_t getrandom(void* buffer, size_t length, unsigned int flags)
{
    if (noRandom() && armed.load()) {
        errno = ENOSYS;
        return -1;
    }
    return syscall(SYS_getrandom, buffer, length, flags);
}

}  // extern "C"
