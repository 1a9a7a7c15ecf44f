// The time a connection has for what it is doing, from what its socket
// shows at each look: no sockets and no clock of its own, so that a table
// can drive it.
#ifndef TALVEX_HTTPSERVER_CONNECTION_CLOCK_HPP
#define TALVEX_HTTPSERVER_CONNECTION_CLOCK_HPP

#include <chrono>
#include <cstdint>

namespace httpserver::detail {

using Clock = std::chrono::steady_clock;

// Where a connection is: awaiting a header (the first, or one whose bytes
// came after a reply), idle between requests, reading a body, in the
// handler, or sending its reply.
enum class phase { header, idle, body, handler, reply };

// What the kernel says of the connection's socket at one look.
struct socket_sample {
    bool known = false;       // its queues could be read
    bool peer_closed = false; // the peer has closed its end (CLOSE-WAIT)
    uint64_t seen = 0;        // bytes received in all
    int unread = 0;           // received bytes not read by the server yet
    int unsent = 0;           // written bytes not acknowledged yet
};

enum class verdict { open, late_header, late_body, late_reply, peer_gone };

struct clock_limits {
    Clock::duration header{};
    Clock::duration body{};
    Clock::duration reply{};
    Clock::duration idle{};
};

// The fewest bytes a chunked body of `size` bytes takes as sent, with
// `trailers` bytes of trailer lines: the body in one chunk, its size in hex
// digits. Its framing is not known; counting the least means that bytes
// past it are taken for the next header's, never a header's for idling.
uint64_t least_chunked_size(uint64_t size, uint64_t trailers);

class connection_clock {
public:
    // A new connection: its first header's time runs from `now`.
    connection_clock(const clock_limits& limits, Clock::time_point now);

    // Into the next phase of the current request (body, handler, reply).
    void enter(phase next, Clock::time_point now);
    // The request ended; it took `bytes` of the connection as sent (the
    // least it can have taken when that is not known): idle until bytes
    // past it are seen.
    void request_ended(uint64_t bytes, Clock::time_point now);

    // What the look finds: still open, or late (or gone) and to be closed.
    verdict look(const socket_sample& sample, Clock::time_point now);
    // The time the connection is closed at if it goes on as at the last
    // look (max when nothing runs out).
    Clock::time_point deadline() const;

    phase at() const { return at_; }
    bool used() const { return used_; }        // a request of it has ended
    Clock::time_point since() const { return since_; }  // when the phase began
    uint64_t consumed() const { return consumed_; }

private:
    Clock::duration limitOf(phase of) const;

    clock_limits limits_;
    phase at_ = phase::header;
    bool used_ = false;
    Clock::time_point since_;
    Clock::time_point looked_;
    Clock::time_point idleEnd_;
    // Time of the phase in which the client could have sent (header, body)
    // or had reply bytes waiting for it (reply), summed at the looks.
    Clock::duration charged_{};
    bool charging_ = false;   // at the last look
    uint64_t consumed_ = 0;   // bytes of the requests ended, as sent
    bool goneSeen_ = false;   // the peer's close seen at the last look, in this phase
};

}  // namespace httpserver::detail

#endif
