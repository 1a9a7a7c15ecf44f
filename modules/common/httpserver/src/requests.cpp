#include "server.hpp"

#include <strings.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "httpserver/origin.hpp"

namespace httpserver::detail {

namespace {

// Whether the raw request target holds an escaped NUL in its path, which
// decoding would turn into the end of the path.
bool escapedNulInPath(const char* uri)
{
    for (const char* at = uri; *at && *at != '?'; ++at)
        if (at[0] == '%' && at[1] == '0' && at[2] == '0')
            return true;
    return false;
}

// The request's Content-Length headers: how many, and the value of the first
// when it is a plain decimal number.
struct declaredLength {
    size_t headers = 0;
    std::optional<std::string> first;
};

MHD_Result countLength(void* target, MHD_ValueKind, const char* key, const char* value)
{
    auto& found = *static_cast<declaredLength*>(target);
    if (key && strcasecmp(key, MHD_HTTP_HEADER_CONTENT_LENGTH) == 0 && found.headers++ == 0)
        found.first = fieldValue(value);
    return MHD_YES;
}

struct pageMarks {
    bool preflight = false;
    std::string first;
};

MHD_Result markWebPage(void* target, MHD_ValueKind, const char* key, const char*)
{
    auto& marks = *static_cast<pageMarks*>(target);
    if (key && *key && (marks.preflight ? marks_browser_request(key) : marks_web_page(key))) {
        marks.first = key;
        return MHD_NO;
    }
    return MHD_YES;
}

// The first header, as sent, that marks the request as a web page's or a
// browser's (the service's own origin included: it serves no page); empty
// when none does. No program of the owner's marks its requests so. A
// preflight that names an origin alone is answered: its reply grants no page
// anything.
std::string webPageMark(MHD_Connection* connection, const char* method)
{
    pageMarks marks;
    marks.preflight = method && std::strcmp(method, "OPTIONS") == 0;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, markWebPage, &marks);
    return marks.first;
}

MHD_Result addFooterSize(void* target, MHD_ValueKind, const char* key, const char* value)
{
    // "name:value" and its line end, blanks left out.
    *static_cast<size_t*>(target) += std::strlen(key ? key : "") + 1 + std::strlen(value ? value : "") + 2;
    return MHD_YES;
}

// The fewest bytes the chunked body of `size` bytes and the request's
// trailers took as sent.
uint64_t leastChunkedSize(MHD_Connection* connection, size_t size)
{
    size_t trailers = 0;
    MHD_get_connection_values(connection, MHD_FOOTER_KIND, addFooterSize, &trailers);
    return least_chunked_size(size, trailers);
}

// Moves the connection to its next phase, under the connection mutex.
void enter(webserver::impl& server, exchange& state, phase next)
{
    std::lock_guard<std::mutex> lock(server.connectionMutex);
    state.clock.enter(next, Clock::now());
}

MHD_Result handle(void* cls, MHD_Connection* connection, const char* url, const char* method, const char* version,
                   const char* upload_data, size_t* upload_data_size, void** con_cls)
{
    auto& server = *static_cast<webserver::impl*>(cls);
    uint16_t port;
    bool localhost;
    {
        std::lock_guard<std::mutex> lock(server.mutex);
        port = server.port;
        localhost = server.localhostOwn;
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
    const auto refuse = [&](int status, const std::string& text) {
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
        if (!host || !is_own_host(fieldValue(host), port, localhost))
            return refuse(403, "Forbidden");
        const std::string mark = webPageMark(connection, method);
        if (!mark.empty())
            return refuse(403, "Forbidden: requests of web pages are not served (header " + mark + ")");
        declaredLength length;
        MHD_get_connection_values(connection, MHD_HEADER_KIND, countLength, &length);
        if (length.headers > 1)
            return refuse(400, "Bad Request");
        if (length.first) {
            const std::string& text = *length.first;
            if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos)
                return refuse(400, "Bad Request");
            errno = 0;
            const unsigned long long declared = std::strtoull(text.c_str(), nullptr, 10);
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
        // A chunked body that outgrows the limit: its bytes are let go as
        // they come (no reply can be queued in the middle of a body), and its
        // end gets the refusal (a declared one was refused before). One that
        // outgrows the budget: the connection is closed unread.
        if (!state->overflow && size > limit - std::min(state->body.size(), limit)) {
            state->overflow = 413;
            ++server.cutBodies;
            releaseBody(server, *state);
        }
        if (!state->overflow) {
            if (!makeRoom(server, *state, state->body.size() + size, limit)) {
                ++server.cutBodies;
                return MHD_NO;
            }
            state->body.append(upload_data, size);
        }
        *upload_data_size = 0;
        return MHD_YES;
    }
    if (state->overflow)
        return refuse(413, "Payload Too Large");
    // The body is whole: the handler has no deadline (it may wait for a
    // window); its reply has the reply time.
    if (state->chunked)
        state->wireSize += leastChunkedSize(connection, state->body.size());
    enter(server, *state, phase::handler);
    const MHD_Result queued = answer(server, connection, url, method, version, *state, port);
    enter(server, *state, phase::reply);
    return queued;
}

void ended(void* cls, MHD_Connection* connection, void** con_cls)
{
    auto& server = *static_cast<webserver::impl*>(cls);
    auto* state = static_cast<exchange*>(*con_cls);
    if (!state)
        state = stateOf(connection);
    *con_cls = nullptr;
    if (!state)
        return;
    releaseBody(server, *state);
    // The request's bytes as sent: what the socket received past them is
    // the next header's, read already or not.
    const uint64_t bytes = state->wireSize;
    state->started = false;
    state->nulInPath = false;
    state->chunked = false;
    state->overflow = 0;
    state->wireSize = 0;
    // Idle now: the watcher sees the next header's first bytes come.
    std::lock_guard<std::mutex> lock(server.connectionMutex);
    state->clock.request_ended(bytes, Clock::now());
}

}  // namespace

// Called with the raw request line's target, before it is decoded: the
// request's record is the connection's.
void* onRequestLine(void* cls, const char* uri, MHD_Connection* connection)
{
    std::lock_guard<std::recursive_mutex> serving(static_cast<webserver::impl*>(cls)->serving);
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
    std::lock_guard<std::recursive_mutex> serving(static_cast<webserver::impl*>(cls)->serving);
    try {
        return handle(cls, connection, url, method, version, upload_data, upload_data_size, con_cls);
    } catch (...) {
        logCaught("reading a request (answered 503 or closed)");
    }
    // A reply can be queued before the body or once it is whole; in the
    // middle of a body the connection is closed.
    if (*upload_data_size != 0)
        return MHD_NO;
    try {
        if (exchange* state = stateOf(connection))
            enter(*static_cast<webserver::impl*>(cls), *state, phase::reply);
        return queuePlain(connection, 503, "Service Unavailable");
    } catch (...) {
        return MHD_NO;
    }
}

void onCompleted(void* cls, MHD_Connection* connection, void** con_cls, MHD_RequestTerminationCode)
{
    std::lock_guard<std::recursive_mutex> serving(static_cast<webserver::impl*>(cls)->serving);
    try {
        ended(cls, connection, con_cls);
    } catch (...) {
        logCaught("ending a request");
    }
}

}  // namespace httpserver::detail
