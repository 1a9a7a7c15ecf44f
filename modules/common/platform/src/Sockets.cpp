#include "platform/Sockets.h"

#include <arpa/inet.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <iterator>

#include "platform/Platform.h"

namespace platform {

namespace {

// NLMSG_OK without its comparison of a signed and an unsigned length.
bool wholeMessage(const nlmsghdr* header, int length)
{
    return length >= static_cast<int>(sizeof(nlmsghdr)) && header->nlmsg_len >= sizeof(nlmsghdr) &&
           header->nlmsg_len <= static_cast<unsigned>(length);
}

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

// Whether a socket in the kernel's TCP state `state` is a connection of the
// program that holds it: not a listener, not a request not yet accepted
// (SYN-RECV, NEW-SYN-RECV), not TIME-WAIT (the kernel's), nor a state that
// names no connection.
bool ofConnection(int state)
{
    switch (state) {
    case TCP_ESTABLISHED:
    case TCP_SYN_SENT:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE:
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
    case TCP_CLOSING:
        return true;
    default:
        return false;
    }
}

// An address of the table as its four 32-bit words: an IPv4 one in the
// first, an IPv6 one in all.
using Words = std::array<uint32_t, 4>;

Words wordsOf(const in_addr& address)
{
    return {address.s_addr, 0, 0, 0};
}

Words wordsOf(const in6_addr& address)
{
    Words words;
    std::memcpy(words.data(), address.s6_addr, sizeof words);
    return words;
}

// The v4-mapped form (::ffff:a.b.c.d) of an IPv4 address.
Words mapped(const Words& ipv4)
{
    return {0, 0, htonl(0xffff), ipv4[0]};
}

bool same(const __be32 (&table)[4], const Words& words)
{
    return std::equal(std::begin(table), std::end(table), words.begin());
}

// The answer's netlink messages, each read only as far as its length says:
// an error (no socket when ENOENT), or the entry of the socket asked for.
std::optional<TcpSocket> readAnswer(const unsigned char* answer, size_t size, int family, const Words& local,
                                    uint16_t localPort, const Words& remote, uint16_t remotePort)
{
    size_t at = 0;
    while (size - at >= sizeof(nlmsghdr)) {
        nlmsghdr header;
        std::memcpy(&header, answer + at, sizeof header);
        if (header.nlmsg_len < sizeof header || header.nlmsg_len > size - at)
            break;
        const unsigned char* data = answer + at + NLMSG_HDRLEN;
        const size_t held = header.nlmsg_len - std::min<size_t>(header.nlmsg_len, NLMSG_HDRLEN);
        at += std::min<size_t>(NLMSG_ALIGN(header.nlmsg_len), size - at);
        if (header.nlmsg_type == NLMSG_ERROR) {
            int code = 0;
            if (held < sizeof code)
                throw Error(action, "SOCK_DIAG_BY_FAMILY", EPROTO);
            std::memcpy(&code, data, sizeof code);
            // No socket of that four-tuple.
            if (code == -ENOENT)
                return std::nullopt;
            // An error is told as a negative errno; anything else is no answer.
            throw Error(action, "SOCK_DIAG_BY_FAMILY", code < 0 && code != INT_MIN ? -code : EPROTO);
        }
        if (header.nlmsg_type != SOCK_DIAG_BY_FAMILY || held < sizeof(inet_diag_msg))
            continue;
        inet_diag_msg entry;
        std::memcpy(&entry, data, sizeof entry);
        // A listener answers for an address without a connection: only the
        // exact four-tuple counts.
        const bool exact = entry.idiag_family == family && same(entry.id.idiag_src, local) &&
                           same(entry.id.idiag_dst, remote);
        const bool viaMapped = family == AF_INET && entry.idiag_family == AF_INET6 &&
                               same(entry.id.idiag_src, mapped(local)) && same(entry.id.idiag_dst, mapped(remote));
        if ((!exact && !viaMapped) || entry.id.idiag_sport != localPort || entry.id.idiag_dport != remotePort)
            return std::nullopt;
        TcpSocket found;
        found.uid = entry.idiag_uid;
        found.inode = entry.idiag_inode;
        found.state = entry.idiag_state;
        found.established = entry.idiag_state == TCP_ESTABLISHED;
        // An entry without an inode has no socket any more (closed, or the
        // kernel's own, as in TIME-WAIT): its uid is nobody's.
        found.full = entry.idiag_inode != 0 && ofConnection(entry.idiag_state);
        return found;
    }
    throw Error(action, "SOCK_DIAG_BY_FAMILY", EPROTO);
}

// The one socket of the four-tuple. An IPv4 tuple is also the v4-mapped one
// of an IPv6 socket: the kernel answers for it with family AF_INET6.
std::optional<TcpSocket> find(int family, const Words& local, uint16_t localPort, const Words& remote,
                              uint16_t remotePort)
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
    message.request.sdiag_family = static_cast<uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = ~0u;
    std::copy(local.begin(), local.end(), message.request.id.idiag_src);
    message.request.id.idiag_sport = localPort;
    std::copy(remote.begin(), remote.end(), message.request.id.idiag_dst);
    message.request.id.idiag_dport = remotePort;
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

    return readAnswer(reinterpret_cast<const unsigned char*>(buffer), static_cast<size_t>(received), family, local, localPort, remote, remotePort);
}

// The kernel's state of a socket bound to an address and port that neither
// listens nor connects (TCP_BOUND_INACTIVE, dumped since Linux 6.5).
const int boundInactive = 13;

// The sockets of one family on the port in `state`: a dump of the kernel's
// sockets of that state, read message by message until its end.
void socketsIn(int state, int family, uint16_t port, std::vector<TcpListener>& found)
{
    Descriptor netlink(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
    if (netlink.get() < 0)
        throw Error(action, "socket", errno);
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    message.header.nlmsg_seq = 1;
    message.request.sdiag_family = static_cast<uint8_t>(family);
    message.request.sdiag_protocol = IPPROTO_TCP;
    message.request.idiag_states = 1u << state;
    message.request.id.idiag_sport = htons(port);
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

    alignas(nlmsghdr) char buffer[16384];
    for (;;) {
        ssize_t received;
        do
            received = recv(netlink.get(), buffer, sizeof buffer, 0);
        while (received < 0 && errno == EINTR);
        if (received < 0)
            throw Error(action, "recv", errno);
        if (received == 0)
            throw Error(action, "SOCK_DIAG_BY_FAMILY", EPROTO);
        int length = static_cast<int>(received);
        for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); wholeMessage(header, length);
             header = NLMSG_NEXT(header, length)) {
            if (header->nlmsg_type == NLMSG_DONE)
                return;
            if (header->nlmsg_type == NLMSG_ERROR) {
                // Its code only when the message holds one.
                int code = EPROTO;
                if (header->nlmsg_len >= NLMSG_LENGTH(sizeof(int))) {
                    int error = 0;
                    std::memcpy(&error, NLMSG_DATA(header), sizeof error);
                    if (error < 0 && error > -4096)
                        code = -error;
                }
                throw Error(action, "SOCK_DIAG_BY_FAMILY", code);
            }
            if (header->nlmsg_type != SOCK_DIAG_BY_FAMILY || header->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
                continue;
            const auto* entry = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
            // A socket only bound is shown in the state it is in: closed.
            const bool wanted =
                entry->idiag_state == state || (state == boundInactive && entry->idiag_state == TCP_CLOSE);
            if (!wanted || ntohs(entry->id.idiag_sport) != port)
                continue;
            TcpListener listener;
            listener.family = entry->idiag_family;
            std::copy(std::begin(entry->id.idiag_src), std::end(entry->id.idiag_src), listener.address.begin());
            listener.port = port;
            listener.uid = entry->idiag_uid;
            listener.inode = entry->idiag_inode;
            found.push_back(listener);
        }
    }
}

}  // namespace

std::vector<TcpListener> findTcpListeners(uint16_t port)
{
    std::vector<TcpListener> found;
    socketsIn(TCP_LISTEN, AF_INET, port, found);
    socketsIn(TCP_LISTEN, AF_INET6, port, found);
    return found;
}

std::vector<TcpListener> findTcpBound(uint16_t port)
{
    std::vector<TcpListener> found;
    socketsIn(boundInactive, AF_INET, port, found);
    socketsIn(boundInactive, AF_INET6, port, found);
    return found;
}

std::optional<TcpSocket> findTcpSocket(const sockaddr_in& local, const sockaddr_in& remote)
{
    return find(AF_INET, wordsOf(local.sin_addr), local.sin_port, wordsOf(remote.sin_addr), remote.sin_port);
}

std::optional<TcpSocket> findTcpSocket(const sockaddr_in6& local, const sockaddr_in6& remote)
{
    return find(AF_INET6, wordsOf(local.sin6_addr), local.sin6_port, wordsOf(remote.sin6_addr), remote.sin6_port);
}

std::optional<TcpSocket> readTcpSocketAnswer(const void* answer, size_t size, const sockaddr_in& local,
                                             const sockaddr_in& remote)
{
    return readAnswer(static_cast<const unsigned char*>(answer), size, AF_INET, wordsOf(local.sin_addr),
                      local.sin_port, wordsOf(remote.sin_addr), remote.sin_port);
}

std::optional<TcpSocket> readTcpSocketAnswer(const void* answer, size_t size, const sockaddr_in6& local,
                                             const sockaddr_in6& remote)
{
    return readAnswer(static_cast<const unsigned char*>(answer), size, AF_INET6, wordsOf(local.sin6_addr),
                      local.sin6_port, wordsOf(remote.sin6_addr), remote.sin6_port);
}

}  // namespace platform
