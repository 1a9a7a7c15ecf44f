// Helpers of the tests that drive a real browser: a command's output, a
// count of a text's parts, and a page served on a loopback port of its own.
#ifndef TALVEX_TESTS_BROWSER_PAGE_H
#define TALVEX_TESTS_BROWSER_PAGE_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "Loopback.h"

namespace testsupport {

// What the shell command wrote on its standard output.
inline std::string shellOutput(const std::string& command)
{
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        output.append(buffer, n);
    pclose(pipe);
    return output;
}

inline size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Serves one page, whatever is asked, from 127.0.0.1 at a port of its own
// until it goes (HTTP/1.0, so that its replies tell apart from a service's).
class PageServer {
public:
    explicit PageServer(const std::string& page) : page_(page)
    {
        listener_ = testsupport::listenLoopback(8, port_);
        serving_ = std::thread([this] {
            for (;;) {
                const int client = accept(listener_, nullptr, nullptr);
                if (client < 0)
                    return;
                char buffer[65536];
                pollfd wait{client, POLLIN, 0};
                if (poll(&wait, 1, 5000) > 0)
                    recv(client, buffer, sizeof buffer, 0);
                const std::string reply = "HTTP/1.0 200 Page\r\nContent-Type: text/html\r\nContent-Length: " +
                                          std::to_string(page_.size()) + "\r\n\r\n" + page_;
                send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
                close(client);
            }
        });
    }
    ~PageServer()
    {
        shutdown(listener_, SHUT_RDWR);
        serving_.join();
        close(listener_);
    }
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;
    uint16_t port() const { return port_; }

private:
    std::string page_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread serving_;
};

} // namespace testsupport

#endif
