// Wrappers of the C library's file calls; the test program's own definitions
// win over the library's for every call made from the program.
#include "CrashHooks.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <atomic>

namespace {

// Counts the program's file calls while armed, and either records their names or kills the process
// at a chosen one. Each wrapper below reports to hit() first and only then forwards to the
// library's function, so a kill lands before the chosen call takes effect. A test arms with 0 to
// learn the sequence, then arms with a position in it to stop there.
std::atomic<bool> armed{false};
std::atomic<unsigned long> seen{0};
unsigned long killAt = 0;
std::vector<std::string> names;

void hit(const char* name)
{
    if (!armed.load())
        return;
    // Disarmed, a nested wrapped call returns from hit() at once, so it is neither counted nor
    // able to recurse.
    armed = false;  // the bookkeeping below makes no counted calls
    const unsigned long number = ++seen;
    if (killAt == 0)
        names.emplace_back(name);
    else if (number == killAt)
        ::raise(SIGKILL);
    armed = true;
}

// RTLD_NEXT searches the objects after this one, so the wrapper finds the library's function and
// not itself.
template <class F>
F real(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

namespace crashhooks {

void arm(unsigned long at)
{
    killAt = at;
    seen = 0;
    names.clear();
    // Set last, so counting starts from the cleared state.
    armed = true;
}

unsigned long disarm()
{
    armed = false;
    return seen.load();
}

// Filled only after arm(0); entry n - 1 is the call arm(n) would stop at in an identical run. The
// list outlasts disarm() until the next arm().
std::vector<std::string> calls()
{
    return names;
}

}  // namespace crashhooks

extern "C" {

int open(const char* path, int flags, ...)
{
    hit("open");
    mode_t mode = 0;
    if (flags & (O_CREAT | O_TMPFILE)) {
        va_list arguments;
        va_start(arguments, flags);
        mode = static_cast<mode_t>(va_arg(arguments, int));
        va_end(arguments);
    }
    static auto next = real<int (*)(const char*, int, ...)>("open");
    // A plain open for reading passes mode 0, which the library ignores.
    return next(path, flags, mode);
}

ssize_t read(int fd, void* buffer, size_t count)
{
    hit("read");
    static auto next = real<ssize_t (*)(int, void*, size_t)>("read");
    return next(fd, buffer, count);
}

ssize_t write(int fd, const void* buffer, size_t count)
{
    hit("write");
    static auto next = real<ssize_t (*)(int, const void*, size_t)>("write");
    return next(fd, buffer, count);
}

int close(int fd)
{
    hit("close");
    static auto next = real<int (*)(int)>("close");
    return next(fd);
}

int fsync(int fd)
{
    hit("fsync");
    static auto next = real<int (*)(int)>("fsync");
    return next(fd);
}

int fchmod(int fd, mode_t mode)
{
    hit("fchmod");
    static auto next = real<int (*)(int, mode_t)>("fchmod");
    return next(fd, mode);
}

int flock(int fd, int operation)
{
    hit("flock");
    static auto next = real<int (*)(int, int)>("flock");
    return next(fd, operation);
}

// A kill here leaves both names as they were.
int rename(const char* from, const char* to)
{
    hit("rename");
    static auto next = real<int (*)(const char*, const char*)>("rename");
    return next(from, to);
}

int unlink(const char* path)
{
    hit("unlink");
    static auto next = real<int (*)(const char*)>("unlink");
    return next(path);
}

int remove(const char* path)
{
    hit("remove");
    static auto next = real<int (*)(const char*)>("remove");
    return next(path);
}

int mkdir(const char* path, mode_t mode)
{
    hit("mkdir");
    static auto next = real<int (*)(const char*, mode_t)>("mkdir");
    return next(path, mode);
}

// Changes nothing on disk but still takes a number, shifting those after it.
int stat(const char* path, struct stat* info)
{
    hit("stat");
    static auto next = real<int (*)(const char*, struct stat*)>("stat");
    return next(path, info);
}

int lstat(const char* path, struct stat* info)
{
    hit("lstat");
    static auto next = real<int (*)(const char*, struct stat*)>("lstat");
    return next(path, info);
}

int fstat(int fd, struct stat* info)
{
    hit("fstat");
    static auto next = real<int (*)(int, struct stat*)>("fstat");
    return next(fd, info);
}

}  // extern "C"
