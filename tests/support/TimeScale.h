// Limits of the tests' waits, stretched by TALVEX_TEST_TIME_SCALE (set by the
// instrumented run, whose programs are several times slower; 1 otherwise).
#ifndef TALVEX_TESTS_TIME_SCALE_H
#define TALVEX_TESTS_TIME_SCALE_H

#include <stdlib.h>

#include <chrono>
#include <string>

namespace testsupport {

inline int timeScale()
{
    const char* text = ::getenv("TALVEX_TEST_TIME_SCALE");
    const int scale = text != nullptr ? ::atoi(text) : 1;
    return scale > 0 ? scale : 1;
}

template <class Rep, class Period>
std::chrono::duration<Rep, Period> scaled(std::chrono::duration<Rep, Period> limit)
{
    return limit * timeScale();
}

// A limit in milliseconds, scaled (for Qt's waits).
inline int scaledMs(int milliseconds)
{
    return milliseconds * timeScale();
}

// The head of a shell command line that ends the command after `seconds`
// (scaled): "timeout <n> ".
inline std::string timeoutCommand(int seconds)
{
    return "timeout " + std::to_string(seconds * timeScale()) + " ";
}

}  // namespace testsupport

#endif
