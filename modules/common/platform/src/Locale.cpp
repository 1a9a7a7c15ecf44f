/*
 * Sets the whole C locale, falling back to C.UTF-8, then to the one already in force.
 */
#include "platform/Platform.h"

#include <clocale>

namespace platform {

std::string setLocale(const std::string& wanted)
{
    const char* set = std::setlocale(LC_ALL, wanted.c_str());
    if (set == nullptr)
        set = std::setlocale(LC_ALL, "C.UTF-8");
    return set != nullptr ? set : std::setlocale(LC_ALL, nullptr);
}

}  // namespace platform
