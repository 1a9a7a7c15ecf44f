// Loaded into a service with LD_PRELOAD: its wall clock runs as the
// system's until the file TALVEX_CLOCK_JUMP names appears, and from then on
// ahead by the number of seconds the file holds (read once). The monotonic
// clock is left alone.
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include "ClockPreload.h"

// 0 until the file is there; then what it says.
time_t clockpreload::clockShift()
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
