// The connection clock from tables of what sockets show at each look: no
// sockets, no sleeps. Header time 1 s, body and reply time 2 s, idle time
// 30 s. Each phase ends within its time, however the client goes on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection_clock.hpp"

namespace {

using httpserver::detail::Clock;
using httpserver::detail::clock_limits;
using httpserver::detail::connection_clock;
using httpserver::detail::least_chunked_size;
using httpserver::detail::phase;
using httpserver::detail::socket_sample;
using httpserver::detail::verdict;

const char* nameOf(verdict value)
{
    switch (value) {
    case verdict::open:
        return "open";
    case verdict::late_header:
        return "late header";
    case verdict::late_body:
        return "late body";
    case verdict::late_reply:
        return "late reply";
    case verdict::peer_gone:
        return "peer gone";
    }
    return "?";
}

enum class act { look, enter, ended };

// One step at a time in milliseconds from the connection: a look at what
// the socket shows and what it finds, a phase entered, or a request ended
// after so many bytes.
struct step {
    int ms;
    act what;
    socket_sample sample{};
    verdict expected = verdict::open;
    phase next = phase::header;
    uint64_t bytes = 0;
};

step look(int ms, socket_sample sample, verdict expected = verdict::open)
{
    return {ms, act::look, sample, expected};
}

step enter(int ms, phase next)
{
    step made{ms, act::enter};
    made.next = next;
    return made;
}

step ended(int ms, uint64_t bytes)
{
    step made{ms, act::ended};
    made.bytes = bytes;
    return made;
}

// What a socket shows: bytes received in all, unread, and for a reply
// bytes not yet acknowledged.
socket_sample shows(uint64_t seen, int unread = 0, int unsent = 0, bool peerClosed = false)
{
    socket_sample sample;
    sample.known = true;
    sample.seen = seen;
    sample.unread = unread;
    sample.unsent = unsent;
    sample.peer_closed = peerClosed;
    return sample;
}

// Looks every 250 ms from `from` to `to` (both included), each finding
// `expected` but the last, which finds `last`.
std::vector<step> looks(int from, int to, socket_sample sample, verdict last, verdict expected = verdict::open)
{
    std::vector<step> steps;
    for (int ms = from; ms <= to; ms += 250)
        steps.push_back(look(ms, sample, ms + 250 > to ? last : expected));
    return steps;
}

std::vector<step> operator+(std::vector<step> left, const std::vector<step>& right)
{
    left.insert(left.end(), right.begin(), right.end());
    return left;
}

// A request of 100 bytes answered, its reply taken: idle from 500 ms on.
const std::vector<step> answered = {enter(100, phase::body), enter(200, phase::handler), enter(300, phase::reply),
                                    ended(500, 100)};

// The bytes of "GET /peer HTTP/1.1\r\nHost: 127.0.0.1:1\r\nTransfer-Encoding:
// chunked\r\n\r\n" and of its body "3\r\nabc\r\n0\r\n\r\n".
const uint64_t chunkedHeader = 69;
const uint64_t chunkedRequest = chunkedHeader + 13;

TEST(ConnectionClock, EveryPhaseHasItsTime)
{
    const struct {
        std::string what;
        std::vector<step> steps;
    } rows[] = {
        {"a first header that never comes", looks(250, 1000, shows(10), verdict::late_header)},
        {"a byte now and then does not keep a header open",
         {look(250, shows(10)), look(500, shows(11)), look(750, shows(12)), look(1000, shows(13), verdict::late_header)}},
        {"header bytes waiting unread are the server's delay, not the client's",
         looks(250, 5000, shows(10, 10), verdict::open) + looks(5250, 6000, shows(10), verdict::late_header)},
        {"no look at the queues, no time counted", looks(250, 10000, socket_sample{}, verdict::open)},
        {"idle between requests: the idle time and no more",
         answered + looks(750, 30500, shows(100), verdict::late_header)},
        {"idle, looked at seldom: closed at the first look past the idle time",
         answered + std::vector<step>{look(20000, shows(100)), look(30499, shows(100)),
                                      look(30500, shows(100), verdict::late_header)}},
        {"the next header after an idle pause has the header time",
         answered + std::vector<step>{look(10000, shows(100)), look(10250, shows(105))} +
             looks(10500, 11250, shows(105), verdict::late_header)},
        {"the next header's first bytes came in the same write",
         answered + looks(750, 1750, shows(123), verdict::late_header)},
        {"a chunked request and the next header's first bytes",
         std::vector<step>{enter(100, phase::body), enter(200, phase::handler), enter(300, phase::reply),
                           ended(500, least_chunked_size(3, 0) + chunkedHeader)} +
             looks(750, 1750, shows(chunkedRequest + 23), verdict::late_header)},
        {"a chunked request alone idles",
         std::vector<step>{enter(100, phase::body), enter(200, phase::handler), enter(300, phase::reply),
                           ended(500, least_chunked_size(3, 0) + chunkedHeader)} +
             looks(750, 20000, shows(chunkedRequest), verdict::open)},
        {"a body that stops coming", std::vector<step>{enter(100, phase::body)} + looks(250, 2250, shows(50), verdict::late_body)},
        {"the handler has no deadline", std::vector<step>{enter(100, phase::handler)} + looks(250, 60000, shows(50), verdict::open)},
        // What the client takes meanwhile plays no part: the time runs
        // while bytes of the reply wait for it.
        {"a reply its client takes none of, or takes slowly",
         std::vector<step>{enter(100, phase::reply)} + looks(250, 2250, shows(50, 0, 1000), verdict::late_reply)},
        {"a reply looked at seldom: cut at the first look past its time",
         std::vector<step>{enter(100, phase::reply), look(1000, shows(50, 0, 1000)), look(2000, shows(50, 0, 1000)),
                           look(2100, shows(50, 0, 1000), verdict::late_reply)}},
        {"a reply the client has all of but for a moment",
         std::vector<step>{enter(100, phase::reply)} + looks(250, 1750, shows(50, 0, 1000), verdict::open) +
             looks(2000, 5000, shows(50, 0, 0), verdict::open)},
        {"a reply sent whole waits for nothing",
         std::vector<step>{enter(100, phase::reply)} + looks(250, 5000, shows(50, 0, 0), verdict::open)},
        {"the second reply of a kept connection is charged from its first look",
         answered + std::vector<step>{look(750, shows(100)), look(1000, shows(200)), enter(1100, phase::body),
                                      enter(1200, phase::handler), enter(1300, phase::reply)} +
             looks(1550, 3300, shows(200, 0, 1000), verdict::late_reply)},
        {"a body trickled a byte a look is cut at the body time",
         std::vector<step>{enter(100, phase::body), look(250, shows(50)), look(500, shows(51)), look(750, shows(52)),
                           look(1000, shows(53)), look(1250, shows(54)), look(1500, shows(55)), look(1750, shows(56)),
                           look(2000, shows(57)), look(2100, shows(58), verdict::late_body)}},
        {"a peer gone while its header is awaited, seen at two looks",
         {look(250, shows(10, 0, 0, true)), look(500, shows(10, 0, 0, true), verdict::peer_gone)}},
        {"a peer gone with bytes unread: they are read first",
         looks(250, 750, shows(10, 5, 0, true), verdict::open)},
        {"a peer gone during its handler is left to the reply",
         std::vector<step>{enter(100, phase::handler)} + looks(250, 1000, shows(10, 0, 0, true), verdict::open)},
    };
    const clock_limits limits{std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(2),
                              std::chrono::seconds(30)};
    for (const auto& row : rows) {
        const Clock::time_point start{};
        connection_clock clock(limits, start);
        for (size_t i = 0; i < row.steps.size(); ++i) {
            const step& at = row.steps[i];
            const Clock::time_point now = start + std::chrono::milliseconds(at.ms);
            if (at.what == act::enter) {
                clock.enter(at.next, now);
            } else if (at.what == act::ended) {
                clock.request_ended(at.bytes, now);
            } else {
                const verdict found = clock.look(at.sample, now);
                EXPECT_STREQ(nameOf(found), nameOf(at.expected)) << row.what << ", at " << at.ms << " ms";
                if (found != at.expected)
                    break;
            }
        }
    }
}

// The time a connection is closed at if it goes on as it is.
TEST(ConnectionClock, DeadlineOfWhatRuns)
{
    const clock_limits limits{std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(2),
                              std::chrono::seconds(30)};
    const Clock::time_point start{};
    const auto at = [&](int ms) { return start + std::chrono::milliseconds(ms); };
    connection_clock clock(limits, start);
    clock.look(shows(10), at(250));
    EXPECT_EQ(clock.deadline(), at(1000));
    clock.look(shows(10, 10), at(500));
    EXPECT_EQ(clock.deadline(), Clock::time_point::max());  // the server's delay
    clock.enter(phase::handler, at(600));
    clock.look(shows(10), at(750));
    EXPECT_EQ(clock.deadline(), Clock::time_point::max());
    clock.request_ended(10, at(1000));
    EXPECT_EQ(clock.deadline(), at(31000));
    clock.look(shows(12), at(2000));
    clock.look(shows(12), at(2250));
    EXPECT_EQ(clock.deadline(), at(3000));
}

// The least a chunked body takes: one chunk, its size in hex, the trailers.
TEST(ConnectionClock, LeastChunkedSize)
{
    const struct {
        uint64_t size, trailers, least;
    } rows[] = {
        {0, 0, 5},           // "0\r\n\r\n"
        {3, 0, 13},          // "3\r\nabc\r\n0\r\n\r\n"
        {15, 0, 25},         // "f\r\n...\r\n0\r\n\r\n"
        {16, 0, 27},         // "10\r\n...\r\n0\r\n\r\n"
        {4096, 0, 4096 + 13},  // "1000\r\n...\r\n0\r\n\r\n"
        {3, 8, 21},          // and "X-Sum:1\r\n"
    };
    for (const auto& row : rows)
        EXPECT_EQ(least_chunked_size(row.size, row.trailers), row.least) << row.size << " " << row.trailers;
}

}  // namespace
