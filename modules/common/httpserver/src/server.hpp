// The web server's own state, shared by its parts: the connections and
// their requests, the budget, the watcher's tallies, and the callbacks
// libmicrohttpd calls.
#ifndef TALVEX_HTTPSERVER_SERVER_HPP
#define TALVEX_HTTPSERVER_SERVER_HPP

#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "connection_clock.hpp"
#include "httpserver/router.hpp"
#include "httpserver/webserver.hpp"

namespace httpserver {

namespace detail {

// One TCP connection (libmicrohttpd's socket context) and what its current
// request has gathered between the calls of the access handler.
struct exchange {
    explicit exchange(const clock_limits& limits) : clock(limits, Clock::now()) {}

    int fd = -1;
    // Known from the accept on.
    std::string localAddress;
    std::optional<uint32_t> peerUid;
    bool refused = false;      // not the owner's: shut down unread

    // Guarded by the server's connection mutex: the watcher reads it.
    connection_clock clock;
    bool closing = false;      // shut down by the server

    // The current request; the server's thread only.
    bool started = false;      // the access handler saw its header
    bool nulInPath = false;
    uint64_t wireSize = 0;     // of the current request as sent: its header and body (the least of a chunked one)
    bool chunked = false;      // its body has no declared length
    int overflow = 0;          // 413 once a chunked body passed the limit: read, not kept
    bool lengthDeclared = false;
    size_t declared = 0;
    size_t buffered = 0;       // the body's buffer as counted in the budget
    std::string body;
};

}  // namespace detail

struct webserver::impl {
    create_webserver settings;
    router routes;
    std::set<uint32_t> allowed;  // IPv4 addresses in network byte order
    std::set<std::string> allowed6;  // IPv6 addresses as their 16 bytes
    // Held by start and stop from end to end; no callback takes it.
    std::mutex lifecycle;
    mutable std::mutex mutex;   // guards the daemons, port, listening, localhostOwn and allowed
    MHD_Daemon* daemon = nullptr;
    MHD_Daemon* daemon6 = nullptr;  // on [::1], when asked for and the machine has it
    uint16_t port = 0;
    sockaddr_in listening{};    // the address and port listened on
    bool localhostOwn = true;   // "localhost" names this server (false: no [::1] of its own)

    // Taken by every callback of the daemons: one request at a time, as
    // on one thread.
    std::recursive_mutex serving;

    uint32_t ownerUid;
    detail::clock_limits limits;

    // Body bytes buffered by requests being read; written by the server's
    // thread only.
    std::atomic<size_t> buffered{0};

    // Open connections, and the watcher that closes those that are late.
    std::mutex connectionMutex;
    std::condition_variable wake;
    std::set<detail::exchange*> connections;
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

    explicit impl(const create_webserver& given);
};

namespace detail {

// The owner check (owner.cpp).
MHD_Result onAccept(void* cls, const sockaddr* address, socklen_t length);
// The connection's own address, and with a wildcard bind the uid of its
// peer (otherwise it was checked on accept: the owner's).
void readPeer(webserver::impl& server, MHD_Connection* connection, exchange& state, bool checked);

// Connections opened and closed, and their slots (connections.cpp).
void onConnection(void* cls, MHD_Connection* connection, void** socket_context, MHD_ConnectionNotificationCode code);
exchange* stateOf(MHD_Connection* connection);
void shutDown(webserver::impl& server, exchange& state, bool abort = false);

// The request edge: what is refused before a handler, and the phases of a
// request (requests.cpp).
void* onRequestLine(void* cls, const char* uri, MHD_Connection* connection);
MHD_Result onRequest(void* cls, MHD_Connection* connection, const char* url, const char* method, const char* version,
                     const char* upload_data, size_t* upload_data_size, void** con_cls);
void onCompleted(void* cls, MHD_Connection* connection, void** con_cls, MHD_RequestTerminationCode code);

// The body budget (budget.cpp).
size_t budgetLeft(const webserver::impl& server);
bool makeRoom(webserver::impl& server, exchange& state, size_t needed, size_t limit);
void releaseBody(webserver::impl& server, exchange& state);

// Replies (replies.cpp).
MHD_Result queuePlain(MHD_Connection* connection, int status, const std::string& body);
// A field's value as the request has it: the blanks (spaces, tabs) around
// it are no part of it (RFC 9110 5.5); "" for none. Every header and
// trailer value the server reads is taken through it.
std::string fieldValue(const char* value);
MHD_Result answer(webserver::impl& server, MHD_Connection* connection, const char* url, const char* method,
                  const char* version, exchange& state, uint16_t port);

// The watcher and its report (watcher.cpp).
socket_sample sampleOf(int fd);
void watch(webserver::impl& server);
std::string takeReport(webserver::impl& server);
void countMessage(webserver::impl& server, const std::string& text);
void onLibraryMessage(void* cls, const char* format, va_list arguments);
// Logs the exception being handled, caught where a callback of
// libmicrohttpd or the watcher's loop would have let it out; never throws.
void logCaught(const char* where) noexcept;

}  // namespace detail

}  // namespace httpserver

#endif
