// Loaded into a service with LD_PRELOAD: its wall clock runs as the
// system's until the file TALVEX_CLOCK_JUMP names appears, and from then on
// ahead by the number of seconds the file holds (read once). The monotonic
// clock is left alone.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

namespace {

using ClockGettime = int (*)(clockid_t, struct timespec*);

ClockGettime realClock()
{
    static const ClockGettime real = reinterpret_cast<ClockGettime>(::dlsym(RTLD_NEXT, "clock_gettime"));
    return real;
}

// 0 until the file is there; then what it says.
time_t shift()
{
    static time_t value = 0;
    static bool read = false;
    if (read)
        return value;
    const char* path = ::getenv("TALVEX_CLOCK_JUMP");
    if (path == nullptr || ::access(path, R_OK) != 0)
        return 0;
    if (FILE* file = ::fopen(path, "r")) {
        long long seconds = 0;
        if (::fscanf(file, "%lld", &seconds) == 1) {
            value = static_cast<time_t>(seconds);
            read = true;
        }
        ::fclose(file);
    }
    return value;
}

}  // namespace

extern "C" {

int clock_gettime(clockid_t clock, struct timespec* out)
{
    const int status = realClock()(clock, out);
    if (status == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
        out->tv_sec += shift();
    return status;
}

time_t time(time_t* out)
{
    struct timespec now {};
    clock_gettime(CLOCK_REALTIME, &now);
    if (out != nullptr)
        *out = now.tv_sec;
    return now.tv_sec;
}

int gettimeofday(struct timeval* out, void*)
{
    struct timespec now {};
    const int status = clock_gettime(CLOCK_REALTIME, &now);
    out->tv_sec = now.tv_sec;
    out->tv_usec = now.tv_nsec / 1000;
    return status;
}

}  // extern "C"
