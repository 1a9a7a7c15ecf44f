#include "httpserver/webserver.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <easylogging++.h>

#include "httpserver/origin.hpp"
#include "httpserver/router.hpp"
#include "platform/Sockets.h"

namespace httpserver {

namespace {

using Clock = std::chrono::steady_clock;

// One TCP connection (libmicrohttpd's socket context) and what its current
// request has gathered between the calls of the access handler.
struct exchange {
    int fd = -1;
    // Guarded by the server's connection mutex: the watcher reads them.
    bool waiting = true;       // no request in progress: its header is awaited
    Clock::time_point since;   // when the wait began
    Clock::time_point deadline;
    bool closing = false;      // shut down by the server

    // Known once per connection, at its first request.
    bool peerRead = false;
    std::string localAddress;
    std::optional<uint32_t> peerUid;

    // The current request.
    bool started = false;      // the access handler saw its header
    bool nulInPath = false;
    size_t reserved = 0;       // of the body budget
    std::string body;
};

}  // namespace

struct webserver::impl {
    create_webserver settings;
    router routes;
    std::set<uint32_t> allowed;  // IPv4 addresses in network byte order
    mutable std::mutex mutex;   // guards daemon, port and allowed
    MHD_Daemon* daemon = nullptr;
    uint16_t port = 0;

    // Body bytes reserved by requests being read; the server's thread only.
    size_t buffered = 0;

    // Open connections, and the watcher that closes those whose header is late.
    std::mutex connectionMutex;
    std::condition_variable wake;
    std::set<exchange*> connections;
    bool watching = false;
    std::thread watcher;
    size_t closedLate = 0;
    size_t closedOverLimit = 0;

    explicit impl(const create_webserver& given) : settings(given) {}
};

namespace {

const char* const allowOrigin = "Access-Control-Allow-Origin";

bool sameName(const std::string& left, const std::string& right)
{
    return !header_comparator()(left, right) && !header_comparator()(right, left);
}

MHD_Result queue(MHD_Connection* connection, int status, const std::string& body,
                 const header_map& headers, const std::string& origin, bool ownOriginAllowed, uint16_t port)
{
    if (status < 100 || status > 999)
        status = 500;
    MHD_Response* response =
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    const bool ownOrigin = !origin.empty() && is_own_origin(origin, port);
    for (const auto& [key, value] : headers) {
        // An allow header is only ever sent for this service's own origin.
        if (sameName(key, allowOrigin) && (ownOriginAllowed || !ownOrigin || value != origin))
            continue;
        // libmicrohttpd refuses empty values; such a header is left out.
        if (!value.empty())
            MHD_add_response_header(response, key.c_str(), value.c_str());
    }
    if (ownOriginAllowed && ownOrigin) {
        MHD_add_response_header(response, allowOrigin, origin.c_str());
        MHD_add_response_header(response, "Vary", "Origin");
    }
    const MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(status), response);
    MHD_destroy_response(response);
    return result;
}

MHD_Result queuePlain(MHD_Connection* connection, int status, const std::string& body)
{
    header_map headers;
    headers["Content-Type"] = "text/plain";
    // Refused before its body was read: the connection cannot be reused.
    if (status == 413 || status == 403 || status == 400 || status == 503)
        headers["Connection"] = "close";
    return queue(connection, status, body, headers, "", false, 0);
}

MHD_Result collectHeader(void* target, MHD_ValueKind, const char* key, const char* value)
{
    auto& map = *static_cast<header_map*>(target);
    map.emplace(key, value ? value : "");
    return MHD_YES;
}

MHD_Result collectPlain(void* target, MHD_ValueKind, const char* key, const char* value)
{
    auto& map = *static_cast<std::map<std::string, std::string>*>(target);
    map.emplace(key, value ? value : "");
    return MHD_YES;
}

// The connection's own address and the uid owning its peer's socket, looked
// up in the socket table by the whole four-tuple.
void readPeer(MHD_Connection* connection, exchange& state)
{
    state.peerRead = true;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr || info->client_addr->sa_family != AF_INET || state.fd < 0)
        return;
    sockaddr_in peer{};
    std::memcpy(&peer, info->client_addr, sizeof peer);
    sockaddr_in own{};
    socklen_t length = sizeof own;
    if (getsockname(state.fd, reinterpret_cast<sockaddr*>(&own), &length) != 0 || own.sin_family != AF_INET) {
        LOG(WARNING) << "HTTP server: no local address of a connection: " << std::strerror(errno);
        return;
    }
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &own.sin_addr, text, sizeof text);
    state.localAddress = text;
    try {
        // The peer's end: its own address is the peer's, its other end is ours.
        const std::optional<platform::TcpSocket> socket = platform::findTcpSocket(peer, own);
        if (socket && socket->established)
            state.peerUid = socket->uid;
    } catch (const std::exception& error) {
        LOG(WARNING) << "HTTP server: the owner of a peer's socket is unknown: " << error.what();
    }
}

http_request readRequest(MHD_Connection* connection, const char* url, const char* method, const char* version,
                         exchange& state, uint16_t port)
{
    if (!state.peerRead)
        readPeer(connection, state);
    request_builder build;
    build.method(method).path(url).version(version).content(std::move(state.body)).local_port(port);
    build.local_address(state.localAddress).peer_uid(state.peerUid);
    header_map headers, footers;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader, &headers);
    MHD_get_connection_values(connection, MHD_FOOTER_KIND, collectHeader, &footers);
    for (const auto& [key, value] : headers)
        build.header(key, value);
    for (const auto& [key, value] : footers)
        build.footer(key, value);
    std::map<std::string, std::string> cookies;
    MHD_get_connection_values(connection, MHD_COOKIE_KIND, collectPlain, &cookies);
    for (const auto& [key, value] : cookies)
        build.cookie(key, value);
    // The iterator gives the query's arguments in order; the first of a name stays.
    struct Query {
        request_builder* build;
    } query{&build};
    MHD_get_connection_values(
        connection, MHD_GET_ARGUMENT_KIND,
        [](void* target, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
            static_cast<Query*>(target)->build->query_arg(key, value ? value : "");
            return MHD_YES;
        },
        &query);
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info && info->client_addr && info->client_addr->sa_family == AF_INET) {
        const auto* peer = reinterpret_cast<const sockaddr_in*>(info->client_addr);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer->sin_addr, text, sizeof text);
        build.requestor(text, ntohs(peer->sin_port));
    }
    return std::move(build.request);
}

MHD_Result answer(webserver::impl& server, MHD_Connection* connection, const char* url, const char* method,
                  const char* version, exchange& state, uint16_t port)
{
    http_request request = readRequest(connection, url, method, version, state, port);
    const std::optional<router::match> route = server.routes.find(request.get_path());
    if (!route)
        return queuePlain(connection, 404, "Not Found");
    request_builder withArgs{std::move(request)};
    for (const auto& [key, value] : route->args)
        withArgs.path_arg(key, value);
    const http_request& ready = withArgs.request;
    std::shared_ptr<http_response> reply;
    try {
        reply = route->resource->dispatch(ready);
    } catch (const std::exception& error) {
        LOG(ERROR) << "Request handler of " << ready.get_method() << " " << ready.get_path()
                   << " failed: " << error.what();
    } catch (...) {
        LOG(ERROR) << "Request handler of " << ready.get_method() << " " << ready.get_path()
                   << " failed with an unknown exception";
    }
    if (!reply)
        return queuePlain(connection, 500, "Internal Error");
    return queue(connection, reply->get_response_code(), reply->get_content(), reply->get_headers(),
                 ready.get_header("Origin"), reply->own_origin_allowed(), port);
}

// The connection's own record, handed out by libmicrohttpd.
exchange* stateOf(MHD_Connection* connection)
{
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info ? static_cast<exchange*>(info->socket_context) : nullptr;
}

size_t budgetLeft(const webserver::impl& server)
{
    const size_t budget = server.settings.get_body_budget();
    return budget - std::min(server.buffered, budget);
}

void releaseBody(webserver::impl& server, exchange& state)
{
    server.buffered -= std::min(server.buffered, state.reserved);
    state.reserved = 0;
    std::string().swap(state.body);
}

// Whether the raw request target holds an escaped NUL in its path, which
// decoding would turn into the end of the path.
bool escapedNulInPath(const char* uri)
{
    for (const char* at = uri; *at && *at != '?'; ++at)
        if (at[0] == '%' && at[1] == '0' && at[2] == '0')
            return true;
    return false;
}

// Called with the raw request line's target, before it is decoded: the
// request's record is the connection's.
void* onRequestLine(void*, const char* uri, MHD_Connection* connection)
{
    exchange* state = stateOf(connection);
    if (state) {
        state->started = false;
        state->nulInPath = uri && escapedNulInPath(uri);
    }
    return state;
}

MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method,
                     const char* version, const char* upload_data, size_t* upload_data_size, void** con_cls)
{
    auto& server = *static_cast<webserver::impl*>(cls);
    uint16_t port;
    {
        std::lock_guard<std::mutex> lock(server.mutex);
        port = server.port;
    }
    const size_t limit = server.settings.get_content_size_limit();
    auto* state = static_cast<exchange*>(*con_cls);
    if (!state)
        *con_cls = state = stateOf(connection);
    if (!state)
        return MHD_NO;
    if (!state->started) {
        // Headers are in, the body is not: refuse here what must not be read.
        state->started = true;
        {
            std::lock_guard<std::mutex> lock(server.connectionMutex);
            state->waiting = false;
        }
        if (state->nulInPath)
            return queuePlain(connection, 400, "Bad Request");
        const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
        if (!host || !is_own_host(host, port))
            return queuePlain(connection, 403, "Forbidden");
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        if (length) {
            errno = 0;
            char* end = nullptr;
            const unsigned long long declared = std::strtoull(length, &end, 10);
            if (errno == ERANGE || declared > limit)
                return queuePlain(connection, 413, "Payload Too Large");
            // The whole declared body is reserved before a byte of it is read.
            if (declared > budgetLeft(server)) {
                LOG(WARNING) << "HTTP server: a body of " << declared << " bytes would pass the budget of "
                             << server.settings.get_body_budget() << " bytes being read, answered 503";
                return queuePlain(connection, 503, "Service Unavailable");
            }
            state->reserved = static_cast<size_t>(declared);
            server.buffered += state->reserved;
            // Room for the whole body at once: no copies while it grows.
            state->body.reserve(state->reserved);
        }
        return MHD_YES;
    }
    if (*upload_data_size != 0) {
        // A chunked body that outgrows the limit: the connection is closed
        // unread, as no reply can be queued in the middle of a body.
        if (*upload_data_size > limit - state->body.size() || state->body.size() > limit) {
            LOG(WARNING) << "Request body over " << limit << " bytes on " << method << " " << url
                         << ", connection closed";
            return MHD_NO;
        }
        const size_t needed = state->body.size() + *upload_data_size;
        if (needed > state->reserved) {
            // A body without a declared length takes the budget as it comes.
            const size_t more = needed - state->reserved;
            if (more > budgetLeft(server)) {
                LOG(WARNING) << "HTTP server: a chunked body would pass the budget of "
                             << server.settings.get_body_budget() << " bytes being read, connection closed";
                return MHD_NO;
            }
            state->reserved += more;
            server.buffered += more;
        }
        state->body.append(upload_data, *upload_data_size);
        *upload_data_size = 0;
        return MHD_YES;
    }
    return answer(server, connection, url, method, version, *state, port);
}

void onCompleted(void* cls, MHD_Connection* connection, void** con_cls, MHD_RequestTerminationCode)
{
    auto& server = *static_cast<webserver::impl*>(cls);
    auto* state = static_cast<exchange*>(*con_cls);
    if (!state)
        state = stateOf(connection);
    *con_cls = nullptr;
    if (!state)
        return;
    releaseBody(server, *state);
    state->started = false;
    state->nulInPath = false;
    // Idle now: the next header may come within the idle time and then
    // the header time.
    std::lock_guard<std::mutex> lock(server.connectionMutex);
    state->waiting = true;
    state->since = Clock::now();
    state->deadline = state->since + std::chrono::seconds(server.settings.get_connection_timeout()) +
                      std::chrono::seconds(server.settings.get_header_timeout());
}

// Shuts the connection's socket down: libmicrohttpd then reads its end and
// closes it on its own thread. Under the connection mutex.
void shutDown(exchange& state)
{
    if (state.closing || state.fd < 0)
        return;
    state.closing = true;
    shutdown(state.fd, SHUT_RDWR);
}

void onConnection(void* cls, MHD_Connection* connection, void** socket_context, MHD_ConnectionNotificationCode code)
{
    auto& server = *static_cast<webserver::impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* state = new exchange;
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        state->fd = info ? info->connect_fd : -1;
        state->since = Clock::now();
        state->deadline = state->since + std::chrono::seconds(server.settings.get_header_timeout());
        *socket_context = state;
        std::lock_guard<std::mutex> lock(server.connectionMutex);
        server.connections.insert(state);
        if (server.connections.size() <= server.settings.get_connection_limit())
            return;
        // Over the limit: the connection that has waited longest for a
        // header goes, or this one when every other is busy.
        exchange* oldest = nullptr;
        for (exchange* open : server.connections)
            if (open != state && open->waiting && !open->closing && (!oldest || open->since < oldest->since))
                oldest = open;
        shutDown(oldest ? *oldest : *state);
        ++server.closedOverLimit;
        server.wake.notify_one();
        return;
    }
    auto* state = static_cast<exchange*>(*socket_context);
    *socket_context = nullptr;
    if (!state)
        return;
    releaseBody(server, *state);
    {
        std::lock_guard<std::mutex> lock(server.connectionMutex);
        server.connections.erase(state);
    }
    delete state;
}

// Closes connections whose header is late, and reports what was closed.
void watch(webserver::impl& server)
{
    std::unique_lock<std::mutex> lock(server.connectionMutex);
    while (server.watching) {
        server.wake.wait_for(lock, std::chrono::milliseconds(250));
        const Clock::time_point now = Clock::now();
        for (exchange* open : server.connections)
            if (open->waiting && !open->closing && open->deadline <= now) {
                shutDown(*open);
                ++server.closedLate;
            }
        if (server.closedLate != 0 || server.closedOverLimit != 0) {
            LOG(WARNING) << "HTTP server: closed " << server.closedLate
                         << " connection(s) without a full header in time, "
                         << server.closedOverLimit << " over the limit of " << server.settings.get_connection_limit();
            server.closedLate = server.closedOverLimit = 0;
        }
    }
}

MHD_Result onAccept(void* cls, const sockaddr* address, socklen_t)
{
    auto& server = *static_cast<webserver::impl*>(cls);
    if (server.settings.get_default_policy() == policy::accept)
        return MHD_YES;
    if (!address || address->sa_family != AF_INET)
        return MHD_NO;
    const uint32_t peer = reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr;
    std::lock_guard<std::mutex> lock(server.mutex);
    return server.allowed.count(peer) ? MHD_YES : MHD_NO;
}

void onLibraryMessage(void*, const char* format, va_list arguments)
{
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    size_t size = std::strlen(text);
    while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r'))
        text[--size] = '\0';
    LOG(WARNING) << "HTTP server: " << text;
}

}  // namespace

webserver::webserver(const create_webserver& settings) : impl_(std::make_unique<impl>(settings)) {}

webserver::~webserver()
{
    stop();
}

bool webserver::register_resource(const std::string& path_template, http_resource* resource, bool family)
{
    if (family)
        throw std::invalid_argument("Path families are not supported: " + path_template);
    if (!resource)
        throw std::invalid_argument("No resource for " + path_template);
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->routes.add(path_template, resource);
}

void webserver::allow_ip(const std::string& address)
{
    in_addr parsed{};
    if (inet_pton(AF_INET, address.c_str(), &parsed) != 1)
        throw std::invalid_argument("Not an IPv4 address: " + address);
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->allowed.insert(parsed.s_addr);
}

void webserver::start(bool blocking)
{
    if (blocking)
        throw std::invalid_argument("Blocking start is not supported");
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (impl_->daemon)
        return;
    sockaddr_in address{};
    if (const sockaddr* given = impl_->settings.get_bind_address()) {
        if (given->sa_family != AF_INET)
            throw std::invalid_argument("The bind address must be IPv4");
        std::memcpy(&address, given, sizeof address);
    } else {
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    if (address.sin_port == 0)
        address.sin_port = htons(impl_->settings.get_port());
    const unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ERROR_LOG;
    // Past the limit, connections are closed on accept by libmicrohttpd
    // itself; below it the server closes the longest waiting one.
    const unsigned hardLimit = impl_->settings.get_connection_limit() + 32;
    // The logger comes first, so that messages about the later options reach it.
    impl_->daemon = MHD_start_daemon(
        flags, ntohs(address.sin_port), onAccept, impl_.get(), onRequest, impl_.get(), MHD_OPTION_EXTERNAL_LOGGER,
        onLibraryMessage, nullptr, MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&address),
        MHD_OPTION_CONNECTION_TIMEOUT, static_cast<unsigned>(impl_->settings.get_connection_timeout()),
        MHD_OPTION_CONNECTION_LIMIT, hardLimit, MHD_OPTION_NOTIFY_COMPLETED, onCompleted, impl_.get(),
        MHD_OPTION_NOTIFY_CONNECTION, onConnection, impl_.get(), MHD_OPTION_URI_LOG_CALLBACK, onRequestLine,
        impl_.get(), MHD_OPTION_END);
    if (!impl_->daemon) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &address.sin_addr, text, sizeof text);
        throw std::runtime_error("Unable to start the web server on " + std::string(text) + ":" +
                                 std::to_string(ntohs(address.sin_port)));
    }
    const MHD_DaemonInfo* info = MHD_get_daemon_info(impl_->daemon, MHD_DAEMON_INFO_BIND_PORT);
    impl_->port = info ? info->port : ntohs(address.sin_port);
    std::lock_guard<std::mutex> watchLock(impl_->connectionMutex);
    impl_->watching = true;
    impl_->watcher = std::thread(watch, std::ref(*impl_));
}

void webserver::stop()
{
    MHD_Daemon* daemon;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        daemon = impl_->daemon;
        impl_->daemon = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(impl_->connectionMutex);
        impl_->watching = false;
        impl_->wake.notify_one();
    }
    if (impl_->watcher.joinable())
        impl_->watcher.join();
    // Outside the lock: the server's thread takes it for every request.
    if (daemon)
        MHD_stop_daemon(daemon);
    std::lock_guard<std::mutex> lock(impl_->mutex);
    if (!impl_->daemon)
        impl_->port = 0;
}

bool webserver::is_running() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->daemon != nullptr;
}

uint16_t webserver::bound_port() const
{
    std::lock_guard<std::mutex> lock(impl_->mutex);
    return impl_->port;
}

}  // namespace httpserver
