// Loaded into a service with LD_PRELOAD: its wall clock reads
// TALVEX_CLOCK_AT (seconds since the epoch) at load and runs on from there,
// so that a profile's keys, made at a known time, are within their lifetime.
// The monotonic clock is left alone.
#include <dlfcn.h>
#include <stdlib.h>
#include <sys/time.h>
#include <time.h>

namespace {

using ClockGettime = int (*)(clockid_t, struct timespec*);

ClockGettime realClock()
{
    static const ClockGettime real = reinterpret_cast<ClockGettime>(::dlsym(RTLD_NEXT, "clock_gettime"));
    return real;
}

// The shift, fixed at the first call.
time_t shift()
{
    static const time_t value = [] {
        const char* at = ::getenv("TALVEX_CLOCK_AT");
        struct timespec now {};
        if (at == nullptr || realClock()(CLOCK_REALTIME, &now) != 0)
            return time_t{0};
        return static_cast<time_t>(::strtoll(at, nullptr, 10)) - now.tv_sec;
    }();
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
