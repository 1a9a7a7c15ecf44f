// The wall clock of a program that loads a preload built with
// ClockPreload.cpp, moved by the preload's own clockShift(); the monotonic
// clock is left alone.
#ifndef TALVEX_TESTS_CLOCK_PRELOAD_H
#define TALVEX_TESTS_CLOCK_PRELOAD_H

#include <time.h>

namespace clockpreload {

// The system's clock_gettime.
int realClockGettime(clockid_t clock, struct timespec* out);

// Seconds added to the wall clock now; each preload gives its own.
time_t clockShift();

}  // namespace clockpreload

#endif
