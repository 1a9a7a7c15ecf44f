#include "connection_clock.hpp"

#include <algorithm>

namespace httpserver::detail {

uint64_t least_chunked_size(uint64_t size, uint64_t trailers)
{
    uint64_t digits = 1;
    for (uint64_t rest = size; rest >= 16; rest /= 16)
        ++digits;
    // "<size>\r\n<bytes>\r\n", then "0\r\n", the trailers and "\r\n".
    return (size != 0 ? digits + 2 + size + 2 : 0) + 3 + trailers + 2;
}

connection_clock::connection_clock(const clock_limits& limits, Clock::time_point now)
    : limits_(limits), since_(now), looked_(now)
{
}

void connection_clock::enter(phase next, Clock::time_point now)
{
    at_ = next;
    since_ = now;
    charged_ = {};
    charging_ = false;
    goneSeen_ = false;
}

void connection_clock::request_ended(uint64_t bytes, Clock::time_point now)
{
    enter(phase::idle, now);
    consumed_ += bytes;
    used_ = true;
    // The idle time, and not a moment more: the next header's time runs
    // from its first byte.
    idleEnd_ = now + limits_.idle;
}

Clock::duration connection_clock::limitOf(phase of) const
{
    switch (of) {
    case phase::header:
        return limits_.header;
    case phase::body:
        return limits_.body;
    case phase::reply:
        return limits_.reply;
    default:
        return Clock::duration::max();
    }
}

verdict connection_clock::look(const socket_sample& sample, Clock::time_point now)
{
    // The next request's first bytes, read already or not: its header
    // time starts now.
    if (at_ == phase::idle && sample.seen > consumed_)
        enter(phase::header, now);
    const Clock::duration elapsed = now - std::max(looked_, since_);
    looked_ = now;
    // A peer that has closed while its request waits for bytes that can no
    // longer come (nothing of it is left unread): seen at two looks in the
    // same phase, so that bytes just read are handled.
    const bool waitsForBytes = at_ == phase::header || at_ == phase::idle || at_ == phase::body;
    if (waitsForBytes && sample.known && sample.peer_closed && sample.unread == 0) {
        if (goneSeen_)
            return verdict::peer_gone;
        goneSeen_ = true;
    } else {
        goneSeen_ = false;
    }
    // The client's time: while nothing it sent waits unread (header, body),
    // or while bytes of its reply wait in the socket for it, however much
    // of it it takes meanwhile: a reply taken slowly is as late as one not
    // taken at all.
    switch (at_) {
    case phase::header:
    case phase::body:
        charging_ = sample.known && sample.unread == 0;
        if (charging_)
            charged_ += elapsed;
        if (charged_ >= limitOf(at_))
            return at_ == phase::body ? verdict::late_body : verdict::late_header;
        return verdict::open;
    case phase::reply:
        charging_ = sample.known && sample.unsent > 0;
        if (charging_)
            charged_ += elapsed;
        return charged_ >= limits_.reply ? verdict::late_reply : verdict::open;
    case phase::idle:
        return idleEnd_ <= now ? verdict::late_header : verdict::open;
    case phase::handler:
        break;
    }
    return verdict::open;
}

Clock::time_point connection_clock::deadline() const
{
    if (at_ == phase::idle)
        return idleEnd_;
    if (at_ == phase::handler || !charging_)
        return Clock::time_point::max();
    return looked_ + (limitOf(at_) - charged_);
}

}  // namespace httpserver::detail
