#ifndef TALVEX_TESTS_CLAIMED_PORT_H
#define TALVEX_TESTS_CLAIMED_PORT_H

// Ports for the services and listeners that tests start. A port closed right
// after the kernel picked it is anybody's again: another test's pick, or the
// own end of some client's connection, and a test then talks to a stranger.
// So a port comes from outside the kernel's range for connections' own ends
// and is claimed for this process's life by an abstract socket name, which
// every process of the machine sees and which goes with the process.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "Loopback.h"

namespace testsupport {

namespace claimedport {

// The ports handed out: below the kernel's local port range, or above it
// when there is no room below.
inline std::pair<int, int> range()
{
    int low = 32768;
    int high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    const int floor = 10240;
    const int room = 2048;
    if (low - floor >= room)
        return {floor, low - 1};
    if (65535 - high >= room)
        return {high + 1, 65535};
    return {floor, 65535};
}

// True when nobody holds the port on this loopback address now; an address
// the machine lacks (no [::1]) holds nothing.
inline bool free(int family, uint16_t port)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return family == AF_INET6;
    const int bound = bindLoopback(fd, family, port);
    const bool missing = bound != 0 && errno == EADDRNOTAVAIL && family == AF_INET6;
    ::close(fd);
    return bound == 0 || missing;
}

// The claim of the port for this process: a descriptor kept open, or -1
// when another process holds the claim.
inline int claim(uint16_t port)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw std::runtime_error(std::string("claiming a port: ") + std::strerror(errno));
    const std::string name = "talvex-test-port-" + std::to_string(port);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path + 1, name.data(), name.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0)
        return fd;
    ::close(fd);
    return -1;
}

}  // namespace claimedport

// A port free on 127.0.0.1 and [::1], that no other process of the machine
// gets from here while this one lives.
inline uint16_t claimPort()
{
    static std::mutex mutex;
    static std::vector<int> claims;
    const std::lock_guard<std::mutex> lock(mutex);
    const auto [first, last] = claimedport::range();
    const int span = last - first + 1;
    // Processes side by side start their walks apart.
    const int start = static_cast<int>((static_cast<long>(::getpid()) * 7919) % span);
    for (int step = 0; step < span; ++step) {
        const auto port = static_cast<uint16_t>(first + (start + step) % span);
        const int held = claimedport::claim(port);
        if (held < 0)
            continue;
        if (claimedport::free(AF_INET, port) && claimedport::free(AF_INET6, port)) {
            claims.push_back(held);
            return port;
        }
        ::close(held);
    }
    throw std::runtime_error("no free port from " + std::to_string(first) + " to " + std::to_string(last));
}

}  // namespace testsupport

#endif
