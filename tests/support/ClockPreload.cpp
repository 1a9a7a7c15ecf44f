/*
 * Replaces the C library's wall clock calls: time and gettimeofday both read through the
 * clock_gettime here, so the shift is added in one place and exactly once.
 */
#include "ClockPreload.h"

#include <dlfcn.h>
#include <sys/time.h>

namespace clockpreload {

int realClockGettime(clockid_t clock, struct timespec* out)
{
    using ClockGettime = int (*)(clockid_t, struct timespec*);
    // RTLD_NEXT looks past this library; an ordinary lookup could find the clock_gettime below and
    // recurse. The static keeps the result after the first call.
    static const ClockGettime real = reinterpret_cast<ClockGettime>(::dlsym(RTLD_NEXT, "clock_gettime"));
    return real(clock, out);
}

}  // namespace clockpreload

extern "C" {

int clock_gettime(clockid_t clock, struct timespec* out)
{
    const int status = clockpreload::realClockGettime(clock, out);
    if (status == 0 && (clock == CLOCK_REALTIME || clock == CLOCK_REALTIME_COARSE))
        out->tv_sec += clockpreload::clockShift();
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
