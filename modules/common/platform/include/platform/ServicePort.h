// Who is at the service's port, as the kernel tells it: the account's
// service, a process of the account that is not it, or a program of another
// account. The one answer the GUI, the tray and the commands go by before
// they send the service anything or start or stop it.
#ifndef TALVEX_PLATFORM_SERVICEPORT_H
#define TALVEX_PLATFORM_SERVICEPORT_H

#include <sys/types.h>

#include <cstdint>
#include <string>

namespace platform {

struct PortHolder {
    enum class Kind {
        none,          // nobody listens
        service,       // the account's service
        ownProcess,    // a process of the account that is not its service
        otherAccount,  // a program of another account
    };
    Kind kind = Kind::none;
    uint16_t port = 0;
    uid_t uid = 0;
    // The process (service or own process) when it was found, else -1.
    pid_t pid = -1;
    // A service: it holds the service lock of the folder (a service of an
    // earlier release listens on the port without one).
    bool locked = false;
};

// The far end of the connected TCP socket `fd` (to 127.0.0.1 or [::1]): the
// service only when the socket table shows that end (the server's address
// and port, the client's own port) created by this process's uid and its
// socket among the descriptors of the process that holds the service lock
// of `folder` (its listener's socket while the connection waits to be
// accepted). kind none when that end is gone or the socket is no TCP
// connection; throws platform::Error when the kernel cannot be asked.
PortHolder connectionHolder(int fd, const std::string& folder);

// The account's running service for starting and stopping it: the holder of
// the service lock of `folder`, or else a process of this uid running the
// program Talvex that listens on 127.0.0.1 or [::1] at `port` (a service of
// an earlier release holds no lock); another process of this uid there is
// ownProcess; else who listens there (another account), or kind none.
PortHolder portHolder(const std::string& folder, uint16_t port);

// The user's sentence of a holder that is not the service:
// "port 8080 is held by a program of account X (uid N)",
// "port 8080 is held by process P of yours, which is not the service";
// empty for none and the service.
std::string describe(const PortHolder& holder);

// The account name of a uid, or its number in decimal when it has none.
std::string accountName(uid_t uid);

}  // namespace platform

#endif
