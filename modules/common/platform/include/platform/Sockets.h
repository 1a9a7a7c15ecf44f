// The owner of a TCP socket of this machine, in place of the Windows TCP
// table: the kernel's socket table asked for one exact four-tuple.
#ifndef TALVEX_PLATFORM_SOCKETS_H
#define TALVEX_PLATFORM_SOCKETS_H

#include <netinet/in.h>
#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace platform {

// One socket of the table: the uid that created it (what /proc/net/tcp shows
// in its uid column), its inode (the "socket:[inode]" of a descriptor),
// whether the connection is established, and whether the entry is a socket
// of its own that keeps its uid: any state of a connection but TIME-WAIT and
// SYN-RECV (their entries are the kernel's and show uid 0), half-closed and
// closed but not yet gone included, as long as it has an inode (a socket
// closed by its program lingers as the kernel's, with inode 0 and uid 0).
struct TcpSocket {
    uid_t uid = 0;
    uint64_t inode = 0;
    int state = 0;  // the kernel's TCP state (TCP_ESTABLISHED, ...)
    bool established = false;
    bool full = false;
};

// The TCP socket whose own end is `local` and whose other end is `remote`
// (addresses and ports as in sockaddr_in, network order); none when no
// socket has that four-tuple. For an IPv4 tuple that is also an IPv6 socket
// whose ends are its v4-mapped addresses (::ffff:a.b.c.d). One request to
// the kernel (sock_diag), no scan of the table. Throws platform::Error when
// the kernel cannot be asked.
std::optional<TcpSocket> findTcpSocket(const sockaddr_in& local, const sockaddr_in& remote);
std::optional<TcpSocket> findTcpSocket(const sockaddr_in6& local, const sockaddr_in6& remote);
// What the kernel's answer to that request (`size` bytes of netlink
// messages, any alignment) says of the socket of the four-tuple; throws
// platform::Error for an error message other than "no such socket" and for
// an answer without entry or error.
std::optional<TcpSocket> readTcpSocketAnswer(const void* answer, size_t size, const sockaddr_in& local,
                                             const sockaddr_in& remote);
std::optional<TcpSocket> readTcpSocketAnswer(const void* answer, size_t size, const sockaddr_in6& local,
                                             const sockaddr_in6& remote);

// One listening TCP socket: its family (AF_INET or AF_INET6), its address as
// four 32-bit words in network order (an IPv4 one in the first), its port
// (host order), the uid that created it and its inode.
struct TcpListener {
    int family = 0;
    std::array<uint32_t, 4> address{};
    uint16_t port = 0;
    uid_t uid = 0;
    uint64_t inode = 0;
};

// Every TCP socket of the machine that listens on `port`, of both families
// (a dump of the kernel's table of listeners, sock_diag). Throws
// platform::Error when the kernel cannot be asked.
std::vector<TcpListener> findTcpListeners(uint16_t port);
// The same for sockets bound to the port that neither listen nor connect
// (they keep it from a listener all the same); none on kernels before 6.5,
// which do not show them.
std::vector<TcpListener> findTcpBound(uint16_t port);

}  // namespace platform

#endif
