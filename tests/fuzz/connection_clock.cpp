// The connection clock driven by sequences of looks and of the server's
// steps (phases entered, requests ended) taken from the input. Oracle, the
// bounds each phase has, kept by the target from the times it gave: a
// phase ends (a look finds it late) within its time when all that time was
// the client's (header and body: nothing it sent waited unread; reply:
// bytes of the reply waited for it), and never before its time; the idle
// time ends the idle phase at once; a late verdict names the phase it ends;
// a peer counts as gone only at the second look that sees it closed with
// nothing unread while it is awaited; and for a client that sends nothing
// (and takes nothing of a reply) the deadline never moves later.
// Input: four bytes of limits, then steps of a kind byte and its fields.
#include <chrono>
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "connection_clock.hpp"

namespace {

using namespace httpserver::detail;
using std::chrono::milliseconds;

class Input {
public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

const char* nameOf(phase at)
{
    switch (at) {
    case phase::header:
        return "header";
    case phase::idle:
        return "idle";
    case phase::body:
        return "body";
    case phase::handler:
        return "handler";
    case phase::reply:
        return "reply";
    }
    return "?";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Input input(data, size);
    clock_limits limits;
    limits.header = milliseconds(250 * (1 + input.byte() % 40));
    limits.body = milliseconds(250 * (1 + input.byte() % 40));
    limits.reply = milliseconds(250 * (1 + input.byte() % 40));
    limits.idle = milliseconds(250 * (1 + input.byte() % 240));

    Clock::time_point now{};
    connection_clock clock(limits, now);
    // The oracle's own account of the connection.
    phase at = phase::header;
    Clock::time_point since = now;
    bool allClients = true;       // every look of the phase saw the client's time
    bool goneBefore = false;      // the last look of the phase saw the peer gone
    bool quietBefore = false;     // the last look of the phase saw a client doing nothing
    Clock::time_point deadlineBefore = Clock::time_point::max();
    uint64_t consumed = 0, seen = 0;
    std::string trail;

    const auto begin = [&](phase next) {
        at = next;
        since = now;
        allClients = true;
        goneBefore = quietBefore = false;
    };
    const auto limitOf = [&](phase of) {
        switch (of) {
        case phase::header:
            return limits.header;
        case phase::body:
            return limits.body;
        case phase::reply:
            return limits.reply;
        case phase::idle:
            return limits.idle;
        default:
            return Clock::duration::max();
        }
    };

    for (int steps = 0; !input.empty() && steps < 400; ++steps) {
        const uint8_t kind = input.byte();
        now += milliseconds(4 * input.byte());
        trail += std::to_string(kind % 4) + "@" +
                 std::to_string(std::chrono::duration_cast<milliseconds>(now.time_since_epoch()).count()) + " ";
        if (kind % 4 == 1) {
            const phase next = static_cast<phase>(2 + input.byte() % 3);  // body, handler, reply
            clock.enter(next, now);
            begin(next);
            continue;
        }
        if (kind % 4 == 2) {
            const uint64_t bytes = input.byte();
            clock.request_ended(bytes, now);
            consumed += bytes;
            begin(phase::idle);
            continue;
        }
        // A look.
        const uint8_t flags = input.byte();
        socket_sample sample;
        sample.known = !(flags & 1);
        sample.peer_closed = flags & 2;
        sample.unread = (flags & 4) ? 1 + input.byte() : 0;
        sample.unsent = (flags & 8) ? 1 + input.byte() : 0;
        const bool sends = flags & 16;
        if (sends)
            seen += 1 + input.byte();
        sample.seen = seen;
        if (at == phase::idle && seen > consumed)
            begin(phase::header);
        const bool awaited = at == phase::header || at == phase::idle || at == phase::body;
        const bool clients = at == phase::reply ? sample.known && sample.unsent > 0
                                                : sample.known && sample.unread == 0;
        const bool gone = awaited && sample.known && sample.peer_closed && sample.unread == 0;
        const bool quiet = !sends && clients;
        allClients = allClients && clients;

        const verdict found = clock.look(sample, now);
        const Clock::duration spent = now - since;
        const std::string where = std::string(nameOf(at)) + " phase, " +
                                  std::to_string(std::chrono::duration_cast<milliseconds>(spent).count()) +
                                  " ms in; steps " + trail;
        switch (found) {
        case verdict::open:
            FUZZ_CHECK(!gone || !goneBefore, "a peer seen gone twice is kept: " + where);
            if (at == phase::idle)
                FUZZ_CHECK(spent < limits.idle, "idle past the idle time: " + where);
            if (at == phase::header || at == phase::body || at == phase::reply)
                FUZZ_CHECK(!allClients || spent < limitOf(at), "open past its time, all of it the client's: " + where);
            break;
        case verdict::peer_gone:
            FUZZ_CHECK(gone && goneBefore, "a peer taken for gone: " + where);
            return 0;
        case verdict::late_header:
            FUZZ_CHECK(at == phase::header || at == phase::idle, "late header in another phase: " + where);
            FUZZ_CHECK(spent >= limitOf(at), "late before its time: " + where);
            return 0;
        case verdict::late_body:
            FUZZ_CHECK(at == phase::body, "late body in another phase: " + where);
            FUZZ_CHECK(spent >= limits.body, "late before its time: " + where);
            return 0;
        case verdict::late_reply:
            FUZZ_CHECK(at == phase::reply, "late reply in another phase: " + where);
            FUZZ_CHECK(spent >= limits.reply, "late before its time: " + where);
            return 0;
        }
        const Clock::time_point deadline = clock.deadline();
        if (quiet && quietBefore)
            FUZZ_CHECK(deadline <= deadlineBefore, "the deadline of a client doing nothing moved later: " + where);
        goneBefore = gone;
        quietBefore = quiet;
        deadlineBefore = deadline;
    }
    return 0;
}
