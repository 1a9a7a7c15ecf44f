/*
 * Answers who an account is from the passwd database: the current one by effective uid, others by
 * login name. The lookups run through the helpers of Passwd.h, which give back an optional entry
 * and the call's last code. A missing entry becomes an Error, except in accountExists, where it is
 * an ordinary answer.
 */
#include "platform/Platform.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "Passwd.h"

namespace platform {

namespace {

// The passwd entry of the effective uid; throws Error when there is none.
detail::PasswdEntry currentAccount()
{
    int code = 0;
    std::optional<detail::PasswdEntry> found = detail::passwdOfUid(geteuid(), &code);
    // A lookup can find nothing and still report no error; ENOENT then stands in for the 0.
    if (!found)
        throw Error("getting current user name", "getpwuid_r", code != 0 ? code : ENOENT);
    return *found;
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
    // Needs no passwd entry, so it also answers for a uid where userName() throws.
    return std::to_string(static_cast<unsigned long>(geteuid()));
}

std::string homeFolder()
{
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0')
        return home;
    return currentAccount().home;
}

std::string homeFolderOf(const std::string& account)
{
    int code = 0;
    const std::optional<detail::PasswdEntry> found = detail::passwdOfName(account, &code);
    if (!found)
        throw Error("looking up the account `" + account + "`", "getpwnam_r", code != 0 ? code : ENOENT);
    return found->home;
}

bool accountExists(const std::string& account)
{
    int code = 0;
    const std::optional<detail::PasswdEntry> found = detail::passwdOfName(account, &code);
    // Not found: no error, or one of those the lookup gives for a name it lacks.
    if (!found && code != 0 && code != ENOENT && code != ESRCH && code != EBADF && code != EPERM)
        throw Error("looking up the account `" + account + "`", "getpwnam_r", code);
    return found.has_value();
}

}  // namespace platform
