// A hostile client that another account runs against the service: opens many
// connections that each hold a request open in one way, watches which of
// them the service closes, and prints what it held. Links nothing of the
// project, so that it runs from any folder.
//
//   peer_flood <service port> <connections> <mode> <seconds>
//
// Modes, each connection sending a complete header of POST /api/selftest:
//   trickle:<declared>:<ms>   then one body byte every <ms> milliseconds
//   silent:<declared>         then nothing
//   send:<declared>:<bytes>   then <bytes> body bytes at once, then nothing
//   gone:<declared>:<bytes>   as send, then closes after one second
// and one that needs no body:
//   rehead:<ms>               a whole GET answered, then the next header one
//                             byte every <ms> milliseconds
//
// Prints one line:
//   opened=<n> refused=<n> answered=<n> maxOpen=<n> endOpen=<n> lastClose=<ms>
// maxOpen is the most connections open at once from one second after the
// last was opened; lastClose the time of the last close by the service,
// counted from the last connection opened (-1: none closed).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct Held {
    int fd = -1;
    bool open = false;
    bool answered = false;
    std::string received;
};

int connectTo(uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    sockaddr_in service{};
    service.sin_family = AF_INET;
    service.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    service.sin_port = htons(port);
    if (connect(fd, reinterpret_cast<sockaddr*>(&service), sizeof service) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

// Reads what is there without waiting; false once the service has closed.
bool stillOpen(Held& held)
{
    char buffer[4096];
    for (;;) {
        pollfd wait{held.fd, POLLIN, 0};
        if (poll(&wait, 1, 0) <= 0)
            return true;
        const ssize_t n = recv(held.fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0)
            return false;
        held.received.append(buffer, static_cast<size_t>(n));
        held.answered = true;
    }
}

std::vector<std::string> split(const std::string& text)
{
    std::vector<std::string> parts;
    std::stringstream stream(text);
    std::string part;
    while (std::getline(stream, part, ':'))
        parts.push_back(part);
    return parts;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::cerr << "usage: peer_flood <service port> <connections> <mode> <seconds>\n";
        return 2;
    }
    const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
    const int count = std::atoi(argv[2]);
    const std::vector<std::string> mode = split(argv[3]);
    const auto duration = std::chrono::seconds(std::atoi(argv[4]));
    const std::string kind = mode.empty() ? "" : mode[0];
    const auto number = [&](size_t index) { return index < mode.size() ? std::atoll(mode[index].c_str()) : 0; };
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const std::string post = "POST /api/selftest HTTP/1.1\r\n" + host + "Content-Length: " +
                             std::to_string(number(1)) + "\r\n\r\n";
    const std::string get = "GET /api/authenticate/version HTTP/1.1\r\n" + host + "\r\n";

    std::vector<Held> held;
    int refused = 0;
    // Made before any connect: a header's time runs from it.
    std::string first = post;
    if (kind == "send" || kind == "gone")
        first += std::string(static_cast<size_t>(number(2)), 'x');
    for (int i = 0; i < count; ++i) {
        Held one;
        one.fd = connectTo(port);
        if (one.fd < 0) {
            ++refused;
            continue;
        }
        one.open = true;
        if (kind == "rehead")
            sendAll(one.fd, get);
        else
            one.open = sendAll(one.fd, first);
        held.push_back(std::move(one));
    }
    const Clock::time_point opened = Clock::now();
    if (kind == "rehead") {
        // The first reply comes before the next header starts.
        for (Held& one : held) {
            const Clock::time_point end = Clock::now() + std::chrono::seconds(10);
            while (one.open && one.received.find("\r\n\r\n") == std::string::npos && Clock::now() < end) {
                one.open = stillOpen(one);
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            one.received.clear();
            one.answered = false;
        }
    }

    const std::string next = "GET /api/authenticate/version HTTP/1.1\r\n" + host + "X-Slow: " + std::string(200, 'y');
    const long long interval = kind == "trickle" ? number(2) : kind == "rehead" ? number(1) : 0;
    size_t maxOpen = 0;
    long long lastClose = -1;
    size_t trickled = 0;
    Clock::time_point nextByte = Clock::now();
    const Clock::time_point start = Clock::now();
    bool gone = false;
    while (Clock::now() - start < duration) {
        const Clock::time_point now = Clock::now();
        if (interval > 0 && now >= nextByte) {
            const std::string byte = kind == "trickle" ? "x" : std::string(1, next[trickled % next.size()]);
            ++trickled;
            for (Held& one : held)
                if (one.open)
                    sendAll(one.fd, byte);
            nextByte = now + std::chrono::milliseconds(interval);
        }
        if (kind == "gone" && !gone && now - start >= std::chrono::seconds(1)) {
            gone = true;
            for (Held& one : held)
                if (one.open) {
                    close(one.fd);
                    one.fd = -1;
                    one.open = false;
                }
        }
        size_t open = 0;
        for (Held& one : held) {
            if (!one.open)
                continue;
            if (stillOpen(one)) {
                ++open;
            } else {
                one.open = false;
                lastClose = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - opened).count();
            }
        }
        if (now - opened >= std::chrono::seconds(1))
            maxOpen = std::max(maxOpen, open);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    size_t endOpen = 0;
    int answered = 0;
    for (Held& one : held) {
        if (one.open && stillOpen(one))
            ++endOpen;
        if (one.answered)
            ++answered;
        if (one.fd >= 0)
            close(one.fd);
    }
    std::cout << "opened=" << held.size() << " refused=" << refused << " answered=" << answered
              << " maxOpen=" << maxOpen << " endOpen=" << endOpen << " lastClose=" << lastClose << std::endl;
    return 0;
}
