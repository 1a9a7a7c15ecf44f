#include "server.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <memory>

namespace httpserver::detail {

namespace {

// The connection that goes for a new one past the limit, or none (then the
// new one goes): one that never sent a request, else one idle between
// requests, the oldest of each. Under the connection mutex.
exchange* victimFor(webserver::impl& server, const exchange& added)
{
    exchange* best = nullptr;
    int bestRank = 0;
    for (exchange* open : server.connections) {
        if (open == &added || open->closing)
            continue;
        int rank;
        if (open->clock.at() == phase::header && !open->clock.used())
            rank = 1;
        else if (open->clock.at() == phase::idle)
            rank = 2;
        else
            continue;
        if (!best || rank < bestRank || (rank == bestRank && open->clock.since() < best->clock.since())) {
            best = open;
            bestRank = rank;
        }
    }
    return best;
}

}  // namespace

// The connection's own record, handed out by libmicrohttpd.
exchange* stateOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<exchange*>(info->socket_context) : nullptr;
}

// Shuts the connection's socket down: libmicrohttpd then reads its end and
// closes it on its own thread. An aborted one is reset on close, its unsent
// bytes dropped. Under the connection mutex.
void shutDown(webserver::impl& server, exchange& state, bool abort)
{
    if (state.closing || state.fd < 0)
        return;
    state.closing = true;
    --server.liveConnections;
    if (abort) {
        const linger reset{1, 0};
        setsockopt(state.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    shutdown(state.fd, SHUT_RDWR);
}

namespace {

void started(webserver::impl& server, MHD_Connection* connection, void** socket_context)
{
    auto made = std::make_unique<exchange>(server.limits);
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
    made->fd = info ? info->connect_fd : -1;
    bool checked;
    {
        std::lock_guard<std::mutex> lock(server.mutex);
        checked = server.listening.sin_addr.s_addr != htonl(INADDR_ANY);
    }
    readPeer(server, connection, *made, checked);
    std::lock_guard<std::mutex> lock(server.connectionMutex);
    server.connections.insert(made.get());
    exchange* state = made.release();
    *socket_context = state;
    if (state->peerUid != server.ownerUid) {
        // Bound to every address, the peer is known only now: shut down
        // before anything of it is handed on.
        state->refused = true;
        state->closing = true;
        if (state->fd >= 0)
            shutdown(state->fd, SHUT_RDWR);
        ++server.closed.refused[state->peerUid];
        return;
    }
    ++server.liveConnections;
    if (server.liveConnections <= server.settings.get_connection_limit())
        return;
    exchange* victim = victimFor(server, *state);
    shutDown(server, victim ? *victim : *state);
    ++server.closed.overLimit;
}

void closed(webserver::impl& server, void** socket_context)
{
    auto* state = static_cast<exchange*>(*socket_context);
    *socket_context = nullptr;
    if (!state)
        return;
    releaseBody(server, *state);
    {
        std::lock_guard<std::mutex> lock(server.connectionMutex);
        server.connections.erase(state);
        if (!state->closing)
            --server.liveConnections;
    }
    delete state;
}

}  // namespace

void onConnection(void* cls, MHD_Connection* connection, void** socket_context, MHD_ConnectionNotificationCode code)
{
    auto& server = *static_cast<webserver::impl*>(cls);
    std::lock_guard<std::recursive_mutex> serving(server.serving);
    if (code != MHD_CONNECTION_NOTIFY_STARTED) {
        closed(server, socket_context);
        return;
    }
    try {
        started(server, connection, socket_context);
    } catch (...) {
        logCaught("starting a connection (closed)");
        // Without its record the connection's requests are refused; it
        // goes now.
        if (!*socket_context) {
            const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
            if (info)
                shutdown(info->connect_fd, SHUT_RDWR);
        }
    }
}

}  // namespace httpserver::detail
