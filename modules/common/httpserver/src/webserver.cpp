#include "httpserver/webserver.hpp"

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <microhttpd.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <easylogging++.h>

#include "httpserver/origin.hpp"
#include "httpserver/router.hpp"
#include "platform/Sockets.h"

namespace httpserver {

namespace {

using Clock = std::chrono::steady_clock;

// Where a connection is: awaiting a header (the first, or one whose bytes
// came after a reply), idle between requests, reading a body, in the
// handler, or sending its reply.
enum class phase { header, idle, body, handler, reply };

// One TCP connection (libmicrohttpd's socket context) and what its current
// request has gathered between the calls of the access handler.
struct exchange {
    int fd = -1;
    // Known from the accept on.
    std::string localAddress;
    std::optional<uint32_t> peerUid;
    bool refused = false;      // not the owner's: shut down unread

    // Guarded by the server's connection mutex: the watcher reads them.
    phase at = phase::header;
    bool used = false;         // a request of it has been answered
    Clock::time_point since;   // when the phase began
    Clock::time_point deadline; // of the idle time
    // Time of the phase in which the client could have sent (header, body)
    // or read (reply) and did not, summed at the watcher's looks.
    Clock::duration charged{};
    Clock::time_point looked;
    uint64_t ackedMark = 0;    // reply bytes the client had acknowledged at the last look
    uint64_t receivedMark = 0; // bytes of the requests before the next header
    bool goneSeen = false;     // its peer's close seen at the last look, in this phase
    bool closing = false;      // shut down by the server

    // The current request; the server's thread only.
    bool started = false;      // the access handler saw its header
    bool nulInPath = false;
    uint64_t consumed = 0;     // bytes of the requests answered, as sent
    size_t wireSize = 0;       // of the current request: header and declared body
    bool chunked = false;      // its body has no declared length
    bool lengthDeclared = false;
    size_t declared = 0;
    size_t buffered = 0;       // the body's buffer as counted in the budget
    std::string body;
};

}  // namespace

struct webserver::impl {
    create_webserver settings;
    router routes;
    std::set<uint32_t> allowed;  // IPv4 addresses in network byte order
    mutable std::mutex mutex;   // guards daemon, port, listening and allowed
    MHD_Daemon* daemon = nullptr;
    uint16_t port = 0;
    sockaddr_in listening{};    // the address and port listened on

    uint32_t ownerUid;

    // Body bytes buffered by requests being read; written by the server's
    // thread only.
    std::atomic<size_t> buffered{0};

    // Open connections, and the watcher that closes those that are late.
    std::mutex connectionMutex;
    std::condition_variable wake;
    std::set<exchange*> connections;
    size_t liveConnections = 0;   // open and not shut down by the server
    bool watching = false;
    std::thread watcher;

    // What was closed or refused since the last report.
    struct tally {
        size_t lateHeaders = 0;
        size_t lateBodies = 0;
        size_t lateReplies = 0;
        size_t peersGone = 0;
        size_t overLimit = 0;
        // Connections refused on accept by the uid of their peer (none: not found).
        std::map<std::optional<uint32_t>, size_t> refused;
    } closed;  // guarded by the connection mutex
    std::atomic<size_t> refusedBodies{0};     // 413 and 503
    std::atomic<size_t> cutBodies{0};         // closed mid-body for the limit or the budget

    // libmicrohttpd's messages while the server runs (most are about one
    // connection each), counted by text until the next report.
    std::atomic<bool> summarising{false};
    std::mutex messageMutex;
    std::map<std::string, size_t> messages;
    size_t otherMessages = 0;

    explicit impl(const create_webserver& given)
        : settings(given), ownerUid(given.get_owner_uid() ? *given.get_owner_uid() : geteuid())
    {
    }
};

namespace {

const char* const allowOrigin = "Access-Control-Allow-Origin";

// A message about one connection: counted by text for the next report, a few
// texts at most.
void countMessage(webserver::impl& server, const std::string& text)
{
    std::lock_guard<std::mutex> lock(server.messageMutex);
    const auto found = server.messages.find(text);
    if (found != server.messages.end())
        ++found->second;
    else if (server.messages.size() < 8)
        server.messages.emplace(text, 1);
    else
        ++server.otherMessages;
}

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

// The uid owning the peer's end of the connection from `peer` to `own`: the
// socket table asked for the exact four-tuple. None when it shows no socket
// of the peer's own there (none at all, or one that keeps no uid).
std::optional<uint32_t> peerUidOf(const sockaddr_in& peer, const sockaddr_in& own, std::string& failure)
{
    try {
        const std::optional<platform::TcpSocket> socket = platform::findTcpSocket(peer, own);
        if (socket && socket->full)
            return socket->uid;
    } catch (const std::exception& error) {
        failure = error.what();
    }
    return std::nullopt;
}

// The connection's own address, and with a wildcard bind the uid of its
// peer (otherwise it was checked on accept: the owner's).
void readPeer(webserver::impl& server, MHD_Connection* connection, exchange& state, bool checked)
{
    if (checked)
        state.peerUid = server.ownerUid;
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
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
    std::string failure;
    state.peerUid = peerUidOf(peer, own, failure);
    if (!failure.empty())
        countMessage(server, "no owner of a peer's socket: " + failure);
}

http_request readRequest(MHD_Connection* connection, const char* url, const char* method, const char* version,
                         exchange& state, uint16_t port)
{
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

// Body bytes that may still be buffered: what is left of the budget.
size_t budgetLeft(const webserver::impl& server)
{
    const size_t budget = server.settings.get_body_budget();
    return budget - std::min(server.buffered.load(), budget);
}

// The capacity of an empty text, held inside the record itself.
const size_t inPlace = std::string().capacity();

// Makes room for `needed` body bytes: the buffer grows to twice its size at
// most, never past the declared length or the size limit, nor past what the
// budget has free; the budget counts its whole capacity. False when not
// even `needed` fits.
bool makeRoom(webserver::impl& server, exchange& state, size_t needed, size_t limit)
{
    if (needed <= state.body.capacity())
        return true;
    const size_t room = state.buffered + budgetLeft(server);
    if (needed > room)
        return false;
    size_t grown = std::max(needed, 2 * state.body.capacity());
    grown = std::min({grown, state.lengthDeclared ? state.declared : limit, room});
    grown = std::max(grown, needed);
    // A fresh text takes the capacity asked for (reserve on a full one may double it).
    std::string bigger;
    bigger.reserve(grown);
    bigger.append(state.body);
    state.body.swap(bigger);
    const size_t held = state.body.capacity() > inPlace ? state.body.capacity() : 0;
    server.buffered += held;
    server.buffered -= std::min(server.buffered.load(), state.buffered);
    state.buffered = held;
    return true;
}

void releaseBody(webserver::impl& server, exchange& state)
{
    server.buffered -= std::min(server.buffered.load(), state.buffered);
    state.buffered = 0;
    state.declared = 0;
    state.lengthDeclared = false;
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

// What the kernel says of a connection's socket: its state, the bytes it
// received and those of ours the peer acknowledged, and the bytes waiting
// in its queues (received and not read yet, written and not acknowledged).
struct socketLook {
    bool known = false;
    int state = 0;
    uint64_t received = 0;
    uint64_t acked = 0;
    int unread = 0;
    int unsent = 0;
};

// The kernel's state of a socket whose peer has closed (TCP_CLOSE_WAIT).
const int closeWait = 8;

socketLook lookAt(int fd)
{
    socketLook look;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return look;
    look.known = ioctl(fd, SIOCINQ, &look.unread) == 0 && ioctl(fd, SIOCOUTQ, &look.unsent) == 0;
    look.state = info.tcpi_state;
    look.received = info.tcpi_bytes_received;
    look.acked = info.tcpi_bytes_acked;
    return look;
}

uint64_t bytesReceived(int fd)
{
    return lookAt(fd).received;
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

// The request's Content-Length headers: how many, and the value of the first
// when it is a plain decimal number.
struct declaredLength {
    size_t headers = 0;
    const char* first = nullptr;
};

MHD_Result countLength(void* target, MHD_ValueKind, const char* key, const char* value)
{
    auto& found = *static_cast<declaredLength*>(target);
    if (key && strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0 && found.headers++ == 0)
        found.first = value ? value : "";
    return MHD_YES;
}

// What a browser adds to a request of a web page: its origin, and how its
// site stands to this one.
struct pageMarks {
    uint16_t port = 0;
    bool other = false;
};

MHD_Result markOtherPage(void* target, MHD_ValueKind, const char* key, const char* value)
{
    auto& marks = *static_cast<pageMarks*>(target);
    if (!key)
        return MHD_YES;
    const std::string text = value ? value : "";
    if (strcasecmp(key, "Origin") == 0 && !is_own_origin(text, marks.port))
        marks.other = true;
    if (strcasecmp(key, "Sec-Fetch-Site") == 0 &&
        (strcasecmp(text.c_str(), "cross-site") == 0 || strcasecmp(text.c_str(), "same-site") == 0))
        marks.other = true;
    return MHD_YES;
}

// Whether the request comes from a web page that is not the service's own:
// an Origin of another, or a browser saying the page is of another site. No
// program of the owner's sends either. A preflight is answered as ever: its
// reply grants such a page nothing.
bool fromOtherPage(MHD_Connection* connection, const char* method, uint16_t port)
{
    if (method && std::strcmp(method, "OPTIONS") == 0)
        return false;
    pageMarks marks;
    marks.port = port;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, markOtherPage, &marks);
    return marks.other;
}

// Moves the connection to its next phase, under the connection mutex.
void enter(webserver::impl& server, exchange& state, phase next, Clock::time_point deadline = {})
{
    std::lock_guard<std::mutex> lock(server.connectionMutex);
    state.at = next;
    state.since = Clock::now();
    state.deadline = deadline;
    state.charged = {};
    state.goneSeen = false;
    state.ackedMark = 0;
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
    if (state->refused)
        return MHD_NO;
    // A reply queued before the body is read: the connection ends with it.
    const auto refuse = [&](int status, const char* text) {
        enter(server, *state, phase::reply);
        return queuePlain(connection, status, text);
    };
    if (!state->started) {
        // Headers are in, the body is not: refuse here what must not be read.
        state->started = true;
        enter(server, *state, phase::body);
        const MHD_ConnectionInfo* header = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
        state->wireSize = header ? header->header_size : 0;
        state->chunked =
            MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_TRANSFER_ENCODING) != nullptr;
        if (state->nulInPath)
            return refuse(400, "Bad Request");
        const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_HOST);
        if (!host || !is_own_host(host, port))
            return refuse(403, "Forbidden");
        if (fromOtherPage(connection, method, port))
            return refuse(403, "Forbidden: requests of web pages other than the service's own are not served");
        declaredLength length;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, countLength, &length);
        if (length.headers > 1)
            return refuse(400, "Bad Request");
        if (length.first) {
            const char* text = length.first;
            if (*text == '\0' || std::strspn(text, "0123456789") != std::strlen(text))
                return refuse(400, "Bad Request");
            errno = 0;
            const unsigned long long declared = std::strtoull(text, nullptr, 10);
            if (errno == ERANGE || declared > limit) {
                ++server.refusedBodies;
                return refuse(413, "Payload Too Large");
            }
            // Nothing is set aside for it: its buffer grows as its bytes
            // come. One that could not fit now is not read at all.
            if (declared > budgetLeft(server)) {
                ++server.refusedBodies;
                return refuse(503, "Service Unavailable");
            }
            state->lengthDeclared = true;
            state->declared = static_cast<size_t>(declared);
            state->wireSize += state->declared;
        }
        return MHD_YES;
    }
    if (*upload_data_size != 0) {
        const size_t size = *upload_data_size;
        // A body that outgrows the limit or the budget: the connection is
        // closed unread, as no reply can be queued in the middle of a body.
        if (size > limit - std::min(state->body.size(), limit) ||
            !makeRoom(server, *state, state->body.size() + size, limit)) {
            ++server.cutBodies;
            return MHD_NO;
        }
        state->body.append(upload_data, size);
        *upload_data_size = 0;
        return MHD_YES;
    }
    // The body is whole: the handler has no deadline (it may wait for a
    // window); its reply has the reply time.
    enter(server, *state, phase::handler);
    const MHD_Result queued = answer(server, connection, url, method, version, *state, port);
    enter(server, *state, phase::reply);
    return queued;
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
    // The requests' bytes as sent: what the socket received past them is
    // the next header's, read already or not. After a chunked body its
    // length as sent is not known: the count starts again from what came.
    const uint64_t received = bytesReceived(state->fd);
    state->consumed = state->chunked ? received : state->consumed + state->wireSize;
    state->started = false;
    state->nulInPath = false;
    state->chunked = false;
    state->wireSize = 0;
    // Idle now: the watcher sees the next header's first bytes come.
    std::lock_guard<std::mutex> lock(server.connectionMutex);
    state->at = phase::idle;
    state->used = true;
    state->receivedMark = state->consumed;
    state->charged = {};
    state->goneSeen = false;
    state->since = Clock::now();
    state->deadline = state->since + std::chrono::seconds(server.settings.get_connection_timeout()) +
                      std::chrono::seconds(server.settings.get_header_timeout());
}

// Shuts the connection's socket down: libmicrohttpd then reads its end and
// closes it on its own thread. An aborted one is reset on close, its unsent
// bytes dropped. Under the connection mutex.
void shutDown(webserver::impl& server, exchange& state, bool abort = false)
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
        if (open->at == phase::header && !open->used)
            rank = 1;
        else if (open->at == phase::idle)
            rank = 2;
        else
            continue;
        if (!best || rank < bestRank || (rank == bestRank && open->since < best->since)) {
            best = open;
            bestRank = rank;
        }
    }
    return best;
}

void onConnection(void* cls, MHD_Connection* connection, void** socket_context, MHD_ConnectionNotificationCode code)
{
    auto& server = *static_cast<webserver::impl*>(cls);
    if (code == MHD_CONNECTION_NOTIFY_STARTED) {
        auto* state = new exchange;
        const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        state->fd = info ? info->connect_fd : -1;
        bool checked;
        {
            std::lock_guard<std::mutex> lock(server.mutex);
            checked = server.listening.sin_addr.s_addr != htonl(INADDR_ANY);
        }
        readPeer(server, connection, *state, checked);
        state->since = Clock::now();
        state->deadline = state->since + std::chrono::seconds(server.settings.get_header_timeout());
        *socket_context = state;
        std::lock_guard<std::mutex> lock(server.connectionMutex);
        server.connections.insert(state);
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
        if (!state->closing)
            --server.liveConnections;
    }
    delete state;
}

// The report of what was closed, refused or said since the last one, or ""
// when nothing was; starts the next. Under the connection mutex.
std::string takeReport(webserver::impl& server)
{
    const webserver::impl::tally closed = server.closed;
    server.closed = {};
    const size_t refused = server.refusedBodies.exchange(0), cut = server.cutBodies.exchange(0);
    std::map<std::string, size_t> messages;
    size_t otherMessages;
    {
        std::lock_guard<std::mutex> lock(server.messageMutex);
        messages.swap(server.messages);
        otherMessages = server.otherMessages;
        server.otherMessages = 0;
    }
    size_t strangers = 0;
    for (const auto& [uid, count] : closed.refused)
        strangers += count;
    if (strangers + closed.lateHeaders + closed.lateBodies + closed.lateReplies + closed.peersGone +
            closed.overLimit + refused + cut + messages.size() + otherMessages ==
        0)
        return "";
    std::ostringstream line;
    line << "HTTP server, last " << std::max(1u, server.settings.get_report_interval()) << " s: refused "
         << strangers << " connection(s) of other accounts than uid " << server.ownerUid;
    if (strangers != 0) {
        // The uids that asked, the most frequent first, eight at most.
        std::vector<std::pair<size_t, std::optional<uint32_t>>> byCount;
        for (const auto& [uid, count] : closed.refused)
            byCount.emplace_back(count, uid);
        std::stable_sort(byCount.begin(), byCount.end(),
                         [](const auto& left, const auto& right) { return left.first > right.first; });
        line << " (";
        size_t shown = 0, rest = 0;
        for (const auto& [count, uid] : byCount) {
            if (shown == 8) {
                rest += count;
                continue;
            }
            line << (shown++ ? ", " : "") << (uid ? "uid " + std::to_string(*uid) : std::string("uid unknown"))
                 << ": " << count;
        }
        if (rest != 0)
            line << ", other uids: " << rest;
        line << ")";
    }
    line << "; closed " << closed.lateHeaders << " without a full header in time, " << closed.lateBodies
         << " without a full body in time, " << closed.lateReplies << " with a reply not taken in time, "
         << closed.peersGone << " whose peer had gone, " << closed.overLimit << " over the limit of "
         << server.settings.get_connection_limit() << "; refused " << refused
         << " body(ies) unread and cut " << cut << " off for the size limit or the budget; open now "
         << server.liveConnections << ", body bytes buffered " << server.buffered.load();
    if (!messages.empty() || otherMessages != 0) {
        line << "; libmicrohttpd said";
        for (const auto& [text, count] : messages)
            line << " " << count << " x \"" << text << "\"";
        if (otherMessages != 0)
            line << " and " << otherMessages << " other message(s)";
    }
    return line.str();
}

// Closes connections whose header or body is late, and writes one line per
// report interval about what was closed or refused.
void watch(webserver::impl& server)
{
    const auto header = std::chrono::seconds(server.settings.get_header_timeout());
    const auto body = std::chrono::seconds(server.settings.get_body_timeout());
    const auto reply = std::chrono::seconds(server.settings.get_reply_timeout());
    const auto interval = std::chrono::seconds(std::max(1u, server.settings.get_report_interval()));
    Clock::time_point nextReport = Clock::now() + interval;
    std::unique_lock<std::mutex> lock(server.connectionMutex);
    while (server.watching) {
        server.wake.wait_for(lock, std::chrono::milliseconds(250));
        const Clock::time_point now = Clock::now();
        for (exchange* open : server.connections) {
            if (open->closing || open->fd < 0)
                continue;
            const socketLook look = lookAt(open->fd);
            // The next request's first bytes: its header time starts now.
            if (open->at == phase::idle && look.received > open->receivedMark) {
                open->at = phase::header;
                open->since = now;
                open->charged = {};
                open->goneSeen = false;
            }
            // A peer that has closed while its request waits for bytes that
            // can no longer come (nothing of it is left unread): seen at two
            // looks in the same phase, so that bytes just read are handled.
            const bool waitsForBytes = open->at == phase::header || open->at == phase::idle || open->at == phase::body;
            if (waitsForBytes && look.known && look.state == closeWait && look.unread == 0) {
                if (open->goneSeen) {
                    shutDown(server, *open);
                    ++server.closed.peersGone;
                    continue;
                }
                open->goneSeen = true;
            } else {
                open->goneSeen = false;
            }
            // The client's time: while nothing it sent waits unread (header,
            // body), or while its reply waits and it takes none of it.
            const Clock::duration elapsed = now - std::max(open->looked, open->since);
            if (open->at == phase::header || open->at == phase::body) {
                if (look.known && look.unread == 0)
                    open->charged += elapsed;
                if (open->charged < (open->at == phase::body ? body : header))
                    continue;
                shutDown(server, *open);
                ++(open->at == phase::body ? server.closed.lateBodies : server.closed.lateHeaders);
            } else if (open->at == phase::reply) {
                if (look.known && look.unsent > 0 && look.acked == open->ackedMark)
                    open->charged += elapsed;
                open->ackedMark = look.acked;
                if (open->charged < reply)
                    continue;
                shutDown(server, *open, true);
                ++server.closed.lateReplies;
            } else if (open->at == phase::idle && open->deadline <= now) {
                shutDown(server, *open);
                ++server.closed.lateHeaders;
            }
        }
        for (exchange* open : server.connections)
            open->looked = now;
        if (now < nextReport || !server.watching)
            continue;
        nextReport = now + interval;
        const std::string line = takeReport(server);
        if (line.empty())
            continue;
        // Written outside the lock: every request takes it.
        lock.unlock();
        LOG(WARNING) << line;
        lock.lock();
    }
}

// Lets in the owner's connections alone, before a byte of them is read: the
// peer's socket must belong to the owner's uid (and its address be allowed).
MHD_Result onAccept(void* cls, const sockaddr* address, socklen_t length)
{
    auto& server = *static_cast<webserver::impl*>(cls);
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
    std::string failure;
    const std::optional<uint32_t> uid = peerUidOf(peer, own, failure);
    if (!failure.empty())
        countMessage(server, "no owner of a peer's socket: " + failure);
    if (uid == server.ownerUid)
        return MHD_YES;
    std::lock_guard<std::mutex> lock(server.connectionMutex);
    ++server.closed.refused[uid];
    return MHD_NO;
}

void onLibraryMessage(void* cls, const char* format, va_list arguments)
{
    auto& server = *static_cast<webserver::impl*>(cls);
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    size_t size = std::strlen(text);
    while (size > 0 && (text[size - 1] == '\n' || text[size - 1] == '\r'))
        text[--size] = '\0';
    if (!server.summarising) {
        LOG(WARNING) << "HTTP server: " << text;
        return;
    }
    // While serving, a client can make a message per connection.
    countMessage(server, text);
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
    // Accepts take it as the connections' own end; the port is known once listening.
    impl_->listening = address;
    const unsigned flags = MHD_USE_AUTO_INTERNAL_THREAD | MHD_USE_ERROR_LOG;
    // Past the limit, connections are closed on accept by libmicrohttpd
    // itself; below it the server closes the longest waiting one.
    const unsigned hardLimit = impl_->settings.get_connection_limit() + 32;
    // The logger comes first, so that messages about the later options reach it.
    impl_->daemon = MHD_start_daemon(
        flags, ntohs(address.sin_port), onAccept, impl_.get(), onRequest, impl_.get(), MHD_OPTION_EXTERNAL_LOGGER,
        onLibraryMessage, impl_.get(), MHD_OPTION_SOCK_ADDR, reinterpret_cast<const sockaddr*>(&address),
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
    impl_->listening.sin_port = htons(impl_->port);
    std::lock_guard<std::mutex> watchLock(impl_->connectionMutex);
    impl_->watching = true;
    impl_->summarising = true;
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
    // What the last report did not tell yet.
    impl_->summarising = false;
    std::string last;
    {
        std::lock_guard<std::mutex> lock(impl_->connectionMutex);
        last = takeReport(*impl_);
    }
    if (!last.empty())
        LOG(WARNING) << last;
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
