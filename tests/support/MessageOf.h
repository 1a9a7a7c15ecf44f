// The text of the error an action throws, for tests that compare messages.
#ifndef TALVEX_TESTS_MESSAGE_OF_H
#define TALVEX_TESTS_MESSAGE_OF_H

#include <exception>
#include <string>

namespace testsupport {

// what() of the std::exception that `action` throws, or "no error".
template <class F>
std::string messageOf(F&& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

}  // namespace testsupport

#endif
