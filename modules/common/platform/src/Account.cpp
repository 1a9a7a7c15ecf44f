#include "platform/Platform.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

namespace platform {

namespace {

// The passwd entry of the effective uid; throws Error when there is none.
struct Account {
    std::string name;
    std::string home;
};

Account currentAccount()
{
    long suggested = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    int code = 0;
    while ((code = getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (code != 0 || found == nullptr)
        throw Error("getting current user name", "getpwuid_r", code != 0 ? code : ENOENT);
    return {found->pw_name, found->pw_dir};
}

}  // namespace

Error::Error(const std::string& action, const std::string& function, int code)
    : std::runtime_error("Error [" + std::to_string(code) + "] while " + action + " using `" + function + "`"),
      function_(function), code_(code)
{
}

std::string userName()
{
    return currentAccount().name;
}

std::string accountSid()
{
    return std::to_string(static_cast<unsigned long>(geteuid()));
}

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
        return home;
    return currentAccount().home;
}

}  // namespace platform
