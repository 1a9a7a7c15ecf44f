// What Linux tells about a local process of a client: the layer that stands
// where the process snapshot was.
#ifndef TALVEX_USERS_PROCESS_H
#define TALVEX_USERS_PROCESS_H

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace crypto::authentication::process {

// The process id of a canonical decimal text (no sign, no leading zero, no
// blanks, above 0 and within pid_t); none for anything else.
std::optional<pid_t> parsePid(const std::string& text);
// Whether /proc can be read at all.
bool procAvailable();
// Whether the id names a process: /proc shows a folder for every thread id
// too, and a thread of another process is none (its thread group is not
// its own id).
bool isProcess(pid_t pid);
// The uid owning /proc/<pid>; none when no process has that id.
std::optional<uid_t> owner(pid_t pid);
// The file name (after the last "/") of the process's executable; none when
// it cannot be read.
std::optional<std::string> executableName(pid_t pid);
// The inode of the peer's end of the established TCP connection (IPv4 or IPv6) from
// peerAddress:peerPort to serverAddress:serverPort (the one socket of that
// whole four-tuple), when that socket belongs to the uid `owner`.
std::optional<uint64_t> peerSocketInode(const std::string& peerAddress, uint16_t peerPort,
                                        const std::string& serverAddress, uint16_t serverPort, uid_t owner);
// Whether the id names a process one of whose file descriptors is the socket
// with that inode.
bool holdsSocket(pid_t pid, uint64_t inode);
// The processes of the uid `owner` that hold the socket with that inode, by
// ascending id (a forked child shares its parent's sockets).
std::vector<pid_t> socketHolders(uint64_t inode, uid_t owner);

}  // namespace crypto::authentication::process

#endif
