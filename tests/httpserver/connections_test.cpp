// What the server does with its connections: the peer socket's owner handed
// to resources, a connection limit, the time a header may take, and the
// library's messages in the log. Small limits, a server of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <httpserver.hpp>

#include "HttpClient.h"
#include "LogCapture.h"
#include "TimeScale.h"

namespace {

using Clock = std::chrono::steady_clock;

// Answers the peer's uid and the connection's own address.
class Peer : public httpserver::http_resource {
public:
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request& request) override
    {
        const auto& uid = request.get_peer_uid();
        return std::make_shared<httpserver::string_response>(
            (uid ? std::to_string(*uid) : std::string("none")) + " " + request.get_local_address(), 200, "text/plain");
    }
};

class Socket {
public:
    explicit Socket(uint16_t port) : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    }
    ~Socket() { close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool connected() const { return connected_; }
    void write(const std::string& bytes) const { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Waits at most `timeoutMs` for bytes (appended to `received`) or the
    // server's close; true once the server has closed.
    bool closed(int timeoutMs, std::string* received = nullptr) const
    {
        char buffer[4096];
        pollfd wait{fd_, POLLIN, 0};
        if (poll(&wait, 1, timeoutMs * testsupport::timeScale()) <= 0)
            return false;
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0)
            return true;
        if (received)
            received->append(buffer, static_cast<size_t>(n));
        return false;
    }

private:
    int fd_;
    bool connected_ = false;
};

class Connections : public ::testing::Test {
protected:
    void SetUp() override
    {
        server = std::make_unique<httpserver::webserver>(httpserver::create_webserver(0)
                                                             .connection_limit(4)
                                                             .header_timeout(1)
                                                             .default_policy(httpserver::policy::accept));
        server->register_resource("/peer", &peer);
        server->start();
        port = server->bound_port();
        partial = "GET /peer HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    }

    std::string get()
    {
        testhttp::Request request;
        request.path = "/peer";
        const testhttp::Reply reply = testhttp::send(port, request);
        return std::to_string(reply.status) + " " + reply.body;
    }

    Peer peer;
    std::unique_ptr<httpserver::webserver> server;
    uint16_t port = 0;
    std::string partial;
};

TEST_F(Connections, ResourcesLearnThePeersAccount)
{
    EXPECT_EQ(get(), "200 " + std::to_string(geteuid()) + " 127.0.0.1");
    // The same on every request of a kept-alive connection.
    Socket kept(port);
    const std::string request = partial + "\r\n";
    for (int i = 0; i < 2; ++i) {
        kept.write(request);
        std::string reply;
        while (reply.find(" 127.0.0.1") == std::string::npos && !kept.closed(2000, &reply)) {
        }
        EXPECT_NE(reply.find("\r\n\r\n" + std::to_string(geteuid()) + " 127.0.0.1"), std::string::npos) << reply;
    }
}

TEST_F(Connections, OverTheLimitTheLongestWaitingGoes)
{
    std::vector<std::unique_ptr<Socket>> waiting;
    for (int i = 0; i < 4; ++i) {
        waiting.push_back(std::make_unique<Socket>(port));
        ASSERT_TRUE(waiting.back()->connected());
        waiting.back()->write(partial);
    }
    // The fifth connection, a client that behaves, is served; the first of
    // the waiting ones was closed for it, the others still wait.
    EXPECT_EQ(get().substr(0, 3), "200");
    bool evicted = false;
    for (int i = 0; i < 20 && !evicted; ++i)
        evicted = waiting[0]->closed(100);
    EXPECT_TRUE(evicted);
    for (int i = 1; i < 4; ++i)
        EXPECT_FALSE(waiting[i]->closed(0)) << i;
}

TEST_F(Connections, AHeaderMustComeInTime)
{
    // A connection that finished a request and idles is not one that is late
    // with its header: the idle time between requests is the long one.
    Socket idle(port);
    idle.write(partial + "\r\n");
    std::string first;
    while (first.find(" 127.0.0.1") == std::string::npos && !idle.closed(2000, &first)) {
    }
    ASSERT_NE(first.find("200 OK"), std::string::npos) << first;

    // A byte now and then does not keep a header open past its time.
    Socket slow(port);
    slow.write(partial);
    const Clock::time_point start = Clock::now();
    bool closed = false;
    while (!closed && Clock::now() - start < testsupport::scaled(std::chrono::seconds(10))) {
        slow.write("X");
        closed = slow.closed(200);
    }
    EXPECT_TRUE(closed);
    EXPECT_LT(Clock::now() - start, testsupport::scaled(std::chrono::seconds(4)));

    std::string second;
    idle.write(partial + "\r\n");
    while (second.find(" 127.0.0.1") == std::string::npos && !idle.closed(2000, &second)) {
    }
    EXPECT_NE(second.find("200 OK"), std::string::npos) << second;
}

TEST(ConnectionsLog, LibraryMessagesReachTheLog)
{
    testsupport::LogCapture log;
    httpserver::webserver first(httpserver::create_webserver(0));
    first.start();
    httpserver::webserver second(httpserver::create_webserver(first.bound_port()));
    testing::internal::CaptureStderr();
    EXPECT_THROW(second.start(), std::runtime_error);
    const std::string standardError = testing::internal::GetCapturedStderr();
    EXPECT_EQ(standardError.find("bind"), std::string::npos) << standardError;
    bool logged = false;
    for (const std::string& line : log.messages(el::Level::Warning))
        logged = logged || line.rfind("HTTP server: ", 0) == 0;
    EXPECT_TRUE(logged);
}

}  // namespace
