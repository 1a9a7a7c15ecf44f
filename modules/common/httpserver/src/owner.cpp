#include "server.hpp"

#include <arpa/inet.h>

#include <cstring>

#include "platform/Sockets.h"

namespace httpserver::detail {

namespace {

// The uid owning the peer's end of the connection from `peer` to `own`: the
// socket table asked for the exact four-tuple. None when it shows no socket
// of the peer's own there (none at all, or one that keeps no uid); a table
// that cannot be read is counted in the server's messages.
template <typename Address>
std::optional<uint32_t> peerUidOf(webserver::impl& server, const Address& peer, const Address& own)
{
    std::string failure;
    try {
        const std::optional<platform::TcpSocket> socket = platform::findTcpSocket(peer, own);
        if (socket && socket->full)
            return socket->uid;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    if (!failure.empty())
        countMessage(server, "no owner of a peer's socket: " + failure);
    return std::nullopt;
}

}  // namespace

// The connection's own address, and with a wildcard bind the uid of its
// peer (otherwise it was checked on accept: the owner's).
void readPeer(webserver::impl& server, MHD_Connection* connection, exchange& state, bool checked)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    // On [::1] the peer was checked on accept.
    if (info && info->client_addr && info->client_addr->sa_family == AF_INET6) {
        state.peerUid = server.ownerUid;
        sockaddr_in6 own{};
        socklen_t length = sizeof own;
        char text[INET6_ADDRSTRLEN] = {};
        if (state.fd >= 0 && getsockname(state.fd, reinterpret_cast<sockaddr*>(&own), &length) == 0 &&
            own.sin6_family == AF_INET6 && inet_ntop(AF_INET6, &own.sin6_addr, text, sizeof text))
            state.localAddress = text;
        return;
    }
    if (checked)
        state.peerUid = server.ownerUid;
    if (!info || !info->client_addr || info->client_addr->sa_family != AF_INET || state.fd < 0)
        return;
    sockaddr_in peer{};
    std::memcpy(&peer, info->client_addr, sizeof peer);
    sockaddr_in own{};
    socklen_t length = sizeof own;
    if (getsockname(state.fd, reinterpret_cast<sockaddr*>(&own), &length) != 0 || own.sin_family != AF_INET)
        return;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &own.sin_addr, text, sizeof text);
    state.localAddress = text;
    if (checked)
        return;
    state.peerUid = peerUidOf(server, peer, own);
}

namespace {

// Yes for a peer of the owner's uid; the others are counted refused.
MHD_Result admitOwners(webserver::impl& server, const std::optional<uint32_t>& uid)
{
    if (uid == server.ownerUid)
        return MHD_YES;
    std::lock_guard<std::mutex> lock(server.connectionMutex);
    ++server.closed.refused[uid];
    return MHD_NO;
}

// Lets in the owner's connections alone, before a byte of them is read: the
// peer's socket must belong to the owner's uid (and its address be allowed).
// A peer on [::1]: its socket must be the owner's too.
MHD_Result admitIpv6(webserver::impl& server, const sockaddr* address, socklen_t length)
{
    if (length < sizeof(sockaddr_in6))
        return MHD_NO;
    sockaddr_in6 peer{};
    std::memcpy(&peer, address, sizeof peer);
    sockaddr_in6 own{};
    own.sin6_family = AF_INET6;
    own.sin6_addr = in6addr_loopback;
    {
        std::lock_guard<std::mutex> lock(server.mutex);
        const std::string bytes(reinterpret_cast<const char*>(peer.sin6_addr.s6_addr), sizeof peer.sin6_addr.s6_addr);
        if (server.settings.get_default_policy() != policy::accept && !server.allowed6.count(bytes))
            return MHD_NO;
        own.sin6_port = htons(server.port);
    }
    return admitOwners(server, peerUidOf(server, peer, own));
}

MHD_Result admit(void* cls, const sockaddr* address, socklen_t length)
{
    auto& server = *static_cast<webserver::impl*>(cls);
    if (address && address->sa_family == AF_INET6)
        return admitIpv6(server, address, length);
    if (!address || address->sa_family != AF_INET || length < sizeof(sockaddr_in))
        return MHD_NO;
    sockaddr_in peer{};
    std::memcpy(&peer, address, sizeof peer);
    sockaddr_in own;
    {
        std::lock_guard<std::mutex> lock(server.mutex);
        if (server.settings.get_default_policy() != policy::accept && !server.allowed.count(peer.sin_addr.s_addr))
            return MHD_NO;
        own = server.listening;
    }
    // Bound to every address, the connection's own end is known only once
    // it has started.
    if (own.sin_addr.s_addr == htonl(INADDR_ANY))
        return MHD_YES;
    return admitOwners(server, peerUidOf(server, peer, own));
}

}  // namespace

MHD_Result onAccept(void* cls, const sockaddr* address, socklen_t length)
{
    std::lock_guard<std::recursive_mutex> serving(static_cast<webserver::impl*>(cls)->serving);
    try {
        return admit(cls, address, length);
    } catch (...) {
        logCaught("checking a connection on accept (refused)");
        return MHD_NO;
    }
}

}  // namespace httpserver::detail
