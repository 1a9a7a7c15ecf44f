// Loaded into a service with LD_PRELOAD: its wall clock reads
// TALVEX_CLOCK_AT (seconds since the epoch) at load and runs on from there,
// so that a profile's keys, made at a known time, are within their lifetime.
// The monotonic clock is left alone.
#include <stdlib.h>

#include "ClockPreload.h"

// The shift, fixed at the first call.
time_t clockpreload::clockShift()
{
    static const time_t value = [] {
        const char* at = ::getenv("TALVEX_CLOCK_AT");
        struct timespec now {};
        if (at == nullptr || realClockGettime(CLOCK_REALTIME, &now) != 0)
            return time_t{0};
        return static_cast<time_t>(::strtoll(at, nullptr, 10)) - now.tv_sec;
    }();
    return value;
}
