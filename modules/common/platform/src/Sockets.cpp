#include "platform/Sockets.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/Platform.h"

namespace platform {

namespace {

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

const char* const action = "looking up a TCP socket";

// The kernel's state of a connection request not yet accepted (TCP_NEW_SYN_RECV).
const int newSynReceived = 12;

bool sameEnds(const inet_diag_sockid& id, const sockaddr_in& local, const sockaddr_in& remote)
{
    return id.idiag_src[0] == local.sin_addr.s_addr && id.idiag_sport == local.sin_port &&
           id.idiag_dst[0] == remote.sin_addr.s_addr && id.idiag_dport == remote.sin_port;
}

}  // namespace

std::optional<TcpSocket> findTcpSocket(const sockaddr_in& local, const sockaddr_in& remote)
{
    Descriptor netlink(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink.get() < 0)
        throw Error(action, "socket", errno);

    // Without NLM_F_DUMP the kernel looks the one four-tuple up in its hash.
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    message.request.id.idiag_src[0] = local.sin_addr.s_addr;
    message.request.id.idiag_sport = local.sin_port;
    message.request.id.idiag_dst[0] = remote.sin_addr.s_addr;
    message.request.id.idiag_dport = remote.sin_port;
    message.request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    ssize_t sent;
    do
        sent = sendto(netlink.get(), &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
    while (sent < 0 && errno == EINTR);
    if (sent < 0)
        throw Error(action, "sendto", errno);

    alignas(nlmsghdr) char buffer[8192];
    ssize_t received;
    do
        received = recv(netlink.get(), buffer, sizeof buffer, 0);
    while (received < 0 && errno == EINTR);
    if (received < 0)
        throw Error(action, "recv", errno);

    int length = static_cast<int>(received);
    for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
         header = NLMSG_NEXT(header, length)) {
        if (header->nlmsg_type == NLMSG_ERROR) {
            const auto* failure = static_cast<const nlmsgerr*>(NLMSG_DATA(header));
            // No socket of that four-tuple.
            if (failure->error == -ENOENT)
                return std::nullopt;
            throw Error(action, "SOCK_DIAG_BY_FAMILY", -failure->error);
        }
        if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
        // A listener answers for an address without a connection: only the
        // exact four-tuple counts.
        if (entry->idiag_family != AF_INET || !sameEnds(entry->id, local, remote))
            return std::nullopt;
        TcpSocket found;
        found.uid = entry->idiag_uid;
        found.inode = entry->idiag_inode;
        found.established = entry->idiag_state == TCP_ESTABLISHED;
        found.full = entry->idiag_state != TCP_TIME_WAIT && entry->idiag_state != TCP_SYN_RECV &&
                     entry->idiag_state != newSynReceived && entry->idiag_state != TCP_LISTEN;
        return found;
    }
    throw Error(action, "SOCK_DIAG_BY_FAMILY", EPROTO);
}

}  // namespace platform
