// Whether a process itself listens on a loopback TCP port, as /proc shows it.
#ifndef TALVEX_TESTS_LISTENING_H
#define TALVEX_TESTS_LISTENING_H

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace testsupport {

// True when one of the process's sockets listens on 127.0.0.1:port, so that
// an answer on the port is the process's own and not another test's.
inline bool listensOn(pid_t pid, uint16_t port)
{
    std::set<std::string> inodes;
    std::error_code error;
    for (std::filesystem::directory_iterator fd("/proc/" + std::to_string(pid) + "/fd", error), end;
         !error && fd != end; fd.increment(error)) {
        std::error_code ignored;
        const std::string target = std::filesystem::read_symlink(fd->path(), ignored).string();
        if (target.rfind("socket:[", 0) == 0)
            inodes.insert(target.substr(8, target.size() - 9));
    }
    char local[16];
    std::snprintf(local, sizeof local, "0100007F:%04X", port);
    std::ifstream in("/proc/net/tcp");
    std::string line;
    std::getline(in, line);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> address >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        if (state == "0A" && address == local && inodes.count(inode))
            return true;
    }
    return false;
}

}  // namespace testsupport

#endif
