/*
 * Turns a privileged process into one of an ordinary account for good. accountIds collects the ids
 * and the full group list, and becomeAccount applies them, reads them back from the kernel and
 * checks that root can not be regained. A failure throws without restoring what was already
 * changed, so after an exception the process may hold a mixture of ids.
 */
#include "platform/Credentials.h"

#include <grp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "Passwd.h"

namespace platform {

namespace {

[[noreturn]] void fail(const AccountIds& account, const char* function, int code)
{
    throw Error("becoming the account `" + account.name + "`", function, code);
}

// Gives group lists one form, so that == ignores order and duplicates and binary_search can be
// used.
std::vector<gid_t> sorted(std::vector<gid_t> groups)
{
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    return groups;
}

// The groups this process holds now.
std::vector<gid_t> heldGroups(const AccountIds& account)
{
    const int count = ::getgroups(0, nullptr);
    if (count < 0)
        fail(account, "getgroups", errno);
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (count > 0 && ::getgroups(count, groups.data()) != count)
        fail(account, "getgroups", errno);
    return groups;
}

}  // namespace

AccountIds accountIds(const std::string& name)
{
    int code = 0;
    const std::optional<detail::PasswdEntry> found = detail::passwdOfName(name, &code);
    if (!found)
        throw Error("looking up the account `" + name + "`", "getpwnam_r", code != 0 ? code : ENOENT);
    AccountIds account{found->name, found->uid, found->gid, found->home, {}};
    int count = 32;
    for (int attempt = 0; attempt < 8; ++attempt) {
        account.groups.resize(static_cast<size_t>(count));
        int given = count;
        // When the array is too small the call fails and puts the needed number in `given`. With
        // 40 groups the first try at 32 fails, and the next has room for max(40, 64) = 64.
        if (::getgrouplist(found->name.c_str(), found->gid, account.groups.data(), &given) >= 0) {
            account.groups.resize(static_cast<size_t>(given));
            account.groups = sorted(account.groups);
            return account;
        }
        count = std::max(given, count * 2);
    }
    throw Error("listing the groups of `" + name + "`", "getgrouplist", ERANGE);
}

void becomeAccount(const AccountIds& account)
{
    if (account.uid == 0)
        fail(account, "setresuid", EPERM);
    // The order matters: groups and gid need the privilege that setresuid gives up, so the uid
    // goes last.
    if (::setgroups(account.groups.size(), account.groups.data()) != 0)
        fail(account, "setgroups", errno);
    if (::setresgid(account.gid, account.gid, account.gid) != 0)
        fail(account, "setresgid", errno);
    // The saved uid is set too, as a process may switch back to it.
    if (::setresuid(account.uid, account.uid, account.uid) != 0)
        fail(account, "setresuid", errno);

    uid_t ruid = 0, euid = 0, suid = 0;
    if (::getresuid(&ruid, &euid, &suid) != 0)
        fail(account, "getresuid", errno);
    if (ruid != account.uid || euid != account.uid || suid != account.uid)
        fail(account, "getresuid", EPERM);
    gid_t rgid = 0, egid = 0, sgid = 0;
    if (::getresgid(&rgid, &egid, &sgid) != 0)
        fail(account, "getresgid", errno);
    if (rgid != account.gid || egid != account.gid || sgid != account.gid)
        fail(account, "getresgid", EPERM);
    // Relies on account.groups being sorted and free of duplicates, as accountIds leaves it.
    if (sorted(heldGroups(account)) != account.groups)
        fail(account, "getgroups", EPERM);
    // No way back: root's ids and groups are out of reach now.
    if (::setresuid(0, 0, 0) == 0 || ::seteuid(0) == 0)
        fail(account, "setresuid", EPERM);
    const gid_t rootGroup = 0;
    // An account whose own gid is 0 may set it again without privilege, so that test is skipped
    // when the list holds 0. setgroups needs privilege for whatever list, so it has to fail in
    // either case.
    const bool ownsGroup0 = std::binary_search(account.groups.begin(), account.groups.end(), rootGroup);
    if ((!ownsGroup0 && ::setresgid(0, 0, 0) == 0) || ::setgroups(1, &rootGroup) == 0)
        fail(account, "setresgid", EPERM);
}

}  // namespace platform
