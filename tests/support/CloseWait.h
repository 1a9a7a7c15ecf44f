// The sockets of a local TCP port whose peer has closed and that the
// port's own end has not closed yet (state 08 of /proc/net/tcp).
#ifndef TALVEX_TESTS_CLOSE_WAIT_H
#define TALVEX_TESTS_CLOSE_WAIT_H

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace testsupport {

// The kernel's lines of those sockets, as the table has them.
inline std::vector<std::string> closeWaitLines(uint16_t port)
{
    char own[8];
    std::snprintf(own, sizeof own, ":%04X", port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::vector<std::string> lines;
    std::getline(table, line);
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        if (fields >> slot >> local >> remote >> state && local.size() >= 5 &&
            local.compare(local.size() - 5, 5, own) == 0 && state == "08")
            lines.push_back(line);
    }
    return lines;
}

inline size_t closeWaitSockets(uint16_t port)
{
    return closeWaitLines(port).size();
}

}  // namespace testsupport

#endif
