// Waiting on a condition with a deadline instead of a fixed sleep.
#ifndef TALVEX_TESTS_WAIT_FOR_H
#define TALVEX_TESTS_WAIT_FOR_H

#include <chrono>
#include <thread>

namespace testsupport {

// Polls until the condition holds or the timeout passes; whether it held.
// The condition is asked once more at the deadline.
template <typename Condition>
bool waitFor(Condition&& condition, std::chrono::milliseconds timeout,
             std::chrono::milliseconds interval = std::chrono::milliseconds(10))
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < end) {
        if (condition())
            return true;
        std::this_thread::sleep_for(interval);
    }
    return condition();
}

}  // namespace testsupport

#endif
