// Becoming another account for good, in place of acting for it one call at a
// time: root's process that does an account's work first takes that
// account's groups, gid and uid, so that the kernel judges every open, read,
// write and signal as it judges the account's own.
#ifndef TALVEX_PLATFORM_CREDENTIALS_H
#define TALVEX_PLATFORM_CREDENTIALS_H

#include <sys/types.h>

#include <string>
#include <vector>

#include "platform/Platform.h"

namespace platform {

// An account of the account database.
struct AccountIds {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    std::string home;
    // Its supplementary groups by the group database, its own gid included.
    std::vector<gid_t> groups;
};

// The account of the login name; Error ("getpwnam_r", ENOENT when there is
// none; "getgrouplist").
AccountIds accountIds(const std::string& name);

// Makes this process the account for good: its supplementary groups
// (setgroups), then its real, effective and saved gid (setresgid) and uid
// (setresuid). Then checks with getresuid, getresgid and getgroups that the
// process holds the account's ids and groups and nothing else, and that
// neither uid 0, gid 0 nor root's groups can be taken back. Error naming the
// step that failed; the process must then end without touching anything.
// For a process of one thread (a child just forked), run as root.
void becomeAccount(const AccountIds& account);

}  // namespace platform

#endif
