// Lookups in the account database with a buffer that grows until the entry
// fits, shared by the account, folder and process code.
#ifndef TALVEX_PLATFORM_PASSWD_H
#define TALVEX_PLATFORM_PASSWD_H

#include <pwd.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

namespace platform {
namespace detail {

// The fields of a passwd entry that we read, copied out of the lookup's buffer.
struct PasswdEntry {
    std::string name;
    std::string home;
    uid_t uid = 0;
    gid_t gid = 0;
};

// Runs lookup(entry, buffer, size, &result), a getpw*_r call, again with a
// larger buffer while it answers ERANGE. The entry is there when the call
// succeeded and found one; `code`, when given, gets the call's last answer.
template <class Lookup>
std::optional<PasswdEntry> lookUpPasswd(Lookup lookup, int* code)
{
    const long suggested = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(suggested > 0 ? static_cast<size_t>(suggested) : 4096);
    passwd entry{};
    passwd* found = nullptr;
    int answer = 0;
    while ((answer = lookup(&entry, buffer.data(), buffer.size(), &found)) == ERANGE)
        buffer.resize(buffer.size() * 2);
    if (code != nullptr)
        *code = answer;
    if (answer != 0 || found == nullptr)
        return std::nullopt;
    return PasswdEntry{found->pw_name, found->pw_dir, found->pw_uid, found->pw_gid};
}

// The account of a uid (getpwuid_r).
inline std::optional<PasswdEntry> passwdOfUid(uid_t uid, int* code = nullptr)
{
    return lookUpPasswd(
        [uid](passwd* entry, char* buffer, size_t size, passwd** found) {
            return ::getpwuid_r(uid, entry, buffer, size, found);
        },
        code);
}

// The account of a login name (getpwnam_r).
inline std::optional<PasswdEntry> passwdOfName(const std::string& name, int* code = nullptr)
{
    return lookUpPasswd(
        [&name](passwd* entry, char* buffer, size_t size, passwd** found) {
            return ::getpwnam_r(name.c_str(), entry, buffer, size, found);
        },
        code);
}

}  // namespace detail
}  // namespace platform

#endif
