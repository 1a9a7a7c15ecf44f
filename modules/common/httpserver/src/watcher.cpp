#include "server.hpp"

#include <linux/sockios.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <vector>

#include <easylogging++.h>

namespace httpserver::detail {

namespace {

// The kernel's state of a socket whose peer has closed (TCP_CLOSE_WAIT).
const int closeWait = 8;

// Closes connections whose header or body is late, and writes one line per
// report interval about what was closed or refused.
void watchUntilStopped(webserver::impl& server)
{
    const auto interval = std::chrono::seconds(std::max(1u, server.settings.get_report_interval()));
    Clock::time_point nextReport = Clock::now() + interval;
    std::unique_lock<std::mutex> lock(server.connectionMutex);
    while (server.watching) {
        server.wake.wait_for(lock, std::chrono::milliseconds(250));
        const Clock::time_point now = Clock::now();
        for (exchange* open : server.connections) {
            if (open->closing || open->fd < 0)
                continue;
            switch (open->clock.look(sampleOf(open->fd), now)) {
            case verdict::open:
                break;
            case verdict::peer_gone:
                shutDown(server, *open);
                ++server.closed.peersGone;
                break;
            case verdict::late_header:
                shutDown(server, *open);
                ++server.closed.lateHeaders;
                break;
            case verdict::late_body:
                shutDown(server, *open);
                ++server.closed.lateBodies;
                break;
            case verdict::late_reply:
                shutDown(server, *open, true);
                ++server.closed.lateReplies;
                break;
            }
        }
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

void libraryMessage(void* cls, const char* format, va_list arguments)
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

// What the kernel says of a connection's socket: its state, the bytes it
// received and those of ours the peer acknowledged, and the bytes waiting
// in its queues (received and not read yet, written and not acknowledged).
socket_sample sampleOf(int fd)
{
    socket_sample sample;
    tcp_info info{};
    socklen_t length = sizeof info;
    if (fd < 0 || getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
        length < offsetof(tcp_info, tcpi_bytes_received) + sizeof info.tcpi_bytes_received)
        return sample;
    sample.known = ioctl(fd, SIOCINQ, &sample.unread) == 0 && ioctl(fd, SIOCOUTQ, &sample.unsent) == 0;
    sample.peer_closed = info.tcpi_state == closeWait;
    sample.seen = info.tcpi_bytes_received;
    return sample;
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



void watch(webserver::impl& server)
{
    for (;;) {
        try {
            watchUntilStopped(server);
            return;
        } catch (...) {
            logCaught("watching the connections");
        }
    }
}

void onLibraryMessage(void* cls, const char* format, va_list arguments)
{
    try {
        libraryMessage(cls, format, arguments);
    } catch (...) {
        logCaught("writing a message of libmicrohttpd");
    }
}

void logCaught(const char* where) noexcept
{
    try {
        try {
            throw;
        } catch (const std::exception& error) {
            LOG(ERROR) << "HTTP server: " << error.what() << " while " << where;
        } catch (...) {
            LOG(ERROR) << "HTTP server: an unknown exception while " << where;
        }
    } catch (...) {
        // Not even the line could be written.
    }
}

}  // namespace httpserver::detail
