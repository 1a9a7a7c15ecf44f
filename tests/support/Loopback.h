// TCP sockets on the loopback address of a family: 127.0.0.1 for AF_INET,
// [::1] for AF_INET6. System calls only, so that a forked child may use them.
#ifndef TALVEX_TESTS_LOOPBACK_H
#define TALVEX_TESTS_LOOPBACK_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

namespace testsupport {

// 127.0.0.1 or [::1] at the port.
struct LoopbackAddress {
    explicit LoopbackAddress(int family, uint16_t port)
    {
        if (family == AF_INET) {
            auto& four = reinterpret_cast<sockaddr_in&>(storage);
            four.sin_family = AF_INET;
            four.sin_port = htons(port);
            four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            length = sizeof four;
        } else {
            auto& six = reinterpret_cast<sockaddr_in6&>(storage);
            six.sin6_family = AF_INET6;
            six.sin6_port = htons(port);
            six.sin6_addr = in6addr_loopback;
            length = sizeof six;
        }
    }

    const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }

    sockaddr_storage storage{};
    socklen_t length = 0;
};

// Binds the socket to the loopback address of the family at the port; an
// IPv6 socket to [::1] alone (IPV6_V6ONLY). bind's result.
inline int bindLoopback(int fd, int family, uint16_t port)
{
    if (family == AF_INET6) {
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes);
    }
    const LoopbackAddress address(family, port);
    return ::bind(fd, address.get(), address.length);
}

// A socket listening on 127.0.0.1 at a port the kernel picks, written to
// `port` (a listener of a test's own: it holds its port while it lives).
inline int listenLoopback(int backlog, uint16_t& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    bindLoopback(fd, AF_INET, 0);
    sockaddr_in address{};
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    ::listen(fd, backlog);
    return fd;
}

}  // namespace testsupport

#endif
