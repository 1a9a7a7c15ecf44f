// The owner of a TCP socket of this machine, in place of the Windows TCP
// table: the kernel's socket table asked for one exact four-tuple.
#ifndef TALVEX_PLATFORM_SOCKETS_H
#define TALVEX_PLATFORM_SOCKETS_H

#include <netinet/in.h>
#include <sys/types.h>

#include <cstdint>
#include <optional>

namespace platform {

// One socket of the table: the uid that created it (what /proc/net/tcp shows
// in its uid column), its inode (the "socket:[inode]" of a descriptor),
// whether the connection is established, and whether the entry is a socket
// of its own that keeps its uid: any state of a connection but TIME-WAIT and
// SYN-RECV (their entries are the kernel's and show uid 0), half-closed and
// closed but not yet gone included.
struct TcpSocket {
    uid_t uid = 0;
    uint64_t inode = 0;
    bool established = false;
    bool full = false;
};

// The IPv4 TCP socket whose own end is `local` and whose other end is
// `remote` (addresses and ports as in sockaddr_in, network order); none when
// no socket has that four-tuple. One request to the kernel (sock_diag), no
// scan of the table. Throws platform::Error when the kernel cannot be asked.
std::optional<TcpSocket> findTcpSocket(const sockaddr_in& local, const sockaddr_in& remote);

}  // namespace platform

#endif
