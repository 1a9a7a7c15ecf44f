// What the server does with its connections: the owner's alone served, the
// peer socket's owner handed to resources, a connection limit, the time a
// header may take, and the library's messages in the log. Small limits, a
// server of its own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <netinet/in.h>
#include <poll.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <chrono>
#include <cstdio>
#include <cstdio>
#include <fstream>
#include <future>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <httpserver.hpp>

#include "CloseWait.h"
#include "HttpClient.h"
#include "LogCapture.h"
#include "TimeScale.h"
#include "UnixAccount.h"
#include "platform/Sockets.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::scaled;
using testsupport::closeWaitSockets;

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

// A reply larger than the sockets' buffers can hold, so that it is still
// being sent while its client reads slowly.
class Big : public httpserver::http_resource {
public:
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request&) override
    {
        return std::make_shared<httpserver::string_response>(std::string(32 * 1048576, 'r'), 200, "text/plain");
    }
};

class Socket {
public:
    // To 127.0.0.1, or from an IPv6 socket to the IPv6 address given (such
    // as ::ffff:127.0.0.1, the same through the v4-mapped address).
    explicit Socket(uint16_t port, const char* ipv6 = nullptr)
        : fd_(socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        if (ipv6) {
            sockaddr_in6 peer{};
            peer.sin6_family = AF_INET6;
            peer.sin6_port = htons(port);
            inet_pton(AF_INET6, ipv6, &peer.sin6_addr);
            connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
            return;
        }
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    }
    int fd() const { return fd_; }
    ~Socket() { close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    bool connected() const { return connected_; }
    void write(const std::string& bytes) const { ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL); }
    // Reads up to `count` bytes of what there is; false once the
    // connection is gone.
    bool readSome(size_t count) const
    {
        std::vector<char> bytes(count);
        const ssize_t n = recv(fd_, bytes.data(), count, MSG_DONTWAIT);
        return n > 0 || (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
    }
    // Whether the server has reset the connection or closed its end.
    bool endedByServer() const
    {
        tcp_info info{};
        socklen_t length = sizeof info;
        return getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 &&
               (info.tcpi_state == TCP_CLOSE || info.tcpi_state == TCP_CLOSE_WAIT);
    }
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
                                                             .reply_timeout(1)
                                                             .default_policy(httpserver::policy::accept));
        server->register_resource("/peer", &peer);
        server->register_resource("/big", &big);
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
    Big big;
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

// What came on the socket until `untilText` did, the close, or `timeoutMs`.
std::string replyOn(const Socket& socket, int timeoutMs, const std::string& untilText)
{
    std::string received;
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (received.find(untilText) == std::string::npos && Clock::now() < end && !socket.closed(100, &received)) {
    }
    return received;
}

int ms(std::chrono::milliseconds value)
{
    return static_cast<int>(value.count());
}

// Every header has the header time from its first byte, and every reply
// the reply time while bytes of it wait for its client: after an idle
// pause, after pipelined requests whose next header began in the same
// write, and for a reply read one byte at a time or steadily but slowly.
TEST_F(Connections, EveryHeaderHasItsTime)
{
    const std::string whole = partial + "\r\n";
    const std::string chunked = partial + "Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n";
    const struct {
        std::string what;
        std::string first;   // written at once
        int replies;         // read whole before the clock starts
        std::string trickle; // then written a byte every 100 ms
        size_t readEach;     // or a reply read so many bytes every 10 ms
    } rows[] = {
        {"after an idle pause, a header trickled", whole, 1, "X", 0},
        {"a request and the next header's first bytes", whole + "GET /peer HTTP/1.1\r\nX-", 1, "", 0},
        {"two requests and the third header's first bytes", whole + whole + "GET /pe", 2, "", 0},
        {"pipelined, then the header trickled", whole + "GET /peer HTTP/1.1\r\nX-", 1, "X", 0},
        {"a chunked request and the next header's first bytes", chunked + "GET /peer HTTP/1.1\r\nX-", 1, "", 0},
        {"a chunked request and part of the next request line", chunked + "GET /pe", 1, "", 0},
        {"a reply read a byte at a time", "GET /big HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n",
         0, "", 1},
        // 400 KB/s: the 32 MiB would take 80 s.
        {"a reply read steadily but slowly",
         "GET /big HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n", 0, "", 4096},
    };
    for (const auto& row : rows) {
        Socket kept(port);
        kept.write(row.first);
        std::string received;
        const Clock::time_point asked = Clock::now();
        for (int answered = 0; answered < row.replies;) {
            ASSERT_FALSE(kept.closed(2000, &received)) << row.what;
            ASSERT_LT(Clock::now() - asked, scaled(std::chrono::seconds(4))) << row.what;
            for (size_t at = received.find(" 127.0.0.1"); at != std::string::npos; at = received.find(" 127.0.0.1"))
                received.erase(0, at + 10), ++answered;
        }
        if (row.what.rfind("after an idle pause", 0) == 0) {
            // Idling between requests longer than the header time is no fault.
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
            ASSERT_FALSE(kept.closed(0)) << row.what;
        }
        // A slow reader is seen once its buffers are full and it takes
        // nothing more: a few seconds on a busy machine.
        const auto limit = scaled(std::chrono::milliseconds(row.readEach ? 10000 : 2500));
        const Clock::time_point start = Clock::now();
        bool closed = false;
        while (!closed && Clock::now() - start < 2 * limit) {
            if (row.readEach) {
                closed = !kept.readSome(row.readEach) || kept.endedByServer();
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            if (!row.trickle.empty())
                kept.write(row.trickle);
            closed = kept.closed(100);
        }
        EXPECT_TRUE(closed) << row.what;
        EXPECT_LT(Clock::now() - start, limit) << row.what;
    }
}

// Answers a POST after a pause longer than the body time.
class Slow : public httpserver::http_resource {
public:
    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request& request) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        return std::make_shared<httpserver::string_response>(std::to_string(request.get_content().size()), 200,
                                                             "text/plain");
    }
};

TEST(ConnectionDeadlines, ABodyMustComeInTime)
{
    httpserver::webserver server(
        httpserver::create_webserver(0).body_timeout(1).default_policy(httpserver::policy::accept));
    Slow slow;
    server.register_resource("/slow", &slow);
    server.start();
    const uint16_t port = server.bound_port();
    const std::string head =
        "POST /slow HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nContent-Length: 100\r\n\r\n";

    // A byte every 100 ms would make the body whole in 10 s: it is cut at 1 s.
    Socket trickling(port);
    trickling.write(head);
    const Clock::time_point start = Clock::now();
    std::string received;
    bool closed = false;
    while (!closed && Clock::now() - start < scaled(std::chrono::seconds(8))) {
        trickling.write("b");
        closed = trickling.closed(100, &received);
    }
    EXPECT_TRUE(closed);
    EXPECT_EQ(received, "");
    EXPECT_LT(Clock::now() - start, scaled(std::chrono::milliseconds(2500)));

    // A body whole in time is answered, however long its handler takes.
    Socket whole(port);
    whole.write(head + std::string(100, 'b'));
    const std::string reply = replyOn(whole, ms(scaled(std::chrono::milliseconds(5000))), "\r\n\r\n100");
    EXPECT_NE(reply.find("200 OK"), std::string::npos) << reply;
    EXPECT_NE(reply.find("\r\n\r\n100"), std::string::npos) << reply;
    server.stop();
}

// Answers after a little work of the thread's, as a self-test does.
class Busy : public httpserver::http_resource {
public:
    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request& request) override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return std::make_shared<httpserver::string_response>(std::to_string(request.get_content().size()), 200,
                                                             "text/plain");
    }
};

// The body time counts the client's time only: while other connections keep
// the one thread busy, a body sent at once is read between their requests,
// slowly, and is never cut however long that takes.
TEST(ConnectionDeadlines, ABusyThreadIsNotTheClientsDelay)
{
    httpserver::webserver server(
        httpserver::create_webserver(0).body_timeout(1).default_policy(httpserver::policy::accept));
    Busy busy;
    server.register_resource("/busy", &busy);
    server.start();
    const uint16_t port = server.bound_port();
    const std::string head = "POST /busy HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    std::atomic<bool> done{false};
    std::atomic<int> loops{0};
    std::vector<std::thread> loopers;
    for (int i = 0; i < 16; ++i)
        loopers.emplace_back([&] {
            Socket looping(port);
            while (!done) {
                looping.write(head + "Content-Length: 1\r\n\r\nb");
                std::string reply;
                if (replyOn(looping, 5000, "\r\n\r\n1").find("\r\n\r\n1") == std::string::npos)
                    return;
                ++loops;
            }
        });
    const size_t size = 4 * 1048576;
    Socket upload(port);
    upload.write(head + "Content-Length: " + std::to_string(size) + "\r\n\r\n" + std::string(size, 'u'));
    const Clock::time_point start = Clock::now();
    const std::string reply = replyOn(upload, ms(scaled(std::chrono::milliseconds(120000))), "\r\n\r\n" + std::to_string(size));
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    done = true;
    for (std::thread& looper : loopers)
        looper.join();
    std::printf("[ figures  ] 4 MiB read in %lld ms beside %d busy requests\n", static_cast<long long>(took),
                loops.load());
    EXPECT_NE(reply.find("\r\n\r\n" + std::to_string(size)), std::string::npos) << reply.substr(0, 200);
    server.stop();
}

// What a client of the uid got for the request bytes until the server
// closed (or 2 s passed), from a child process running as that account.
std::string requestAs(uid_t uid, gid_t gid, uint16_t port, const std::string& request, const char* ipv6 = nullptr)
{
    int out[2];
    if (pipe(out) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(out[0]);
        if (setgid(gid) != 0 || setuid(uid) != 0)
            _exit(3);
        Socket socket(port, ipv6);
        if (!socket.connected())
            _exit(4);
        socket.write(request);
        std::string received;
        for (int i = 0; i < 20 && !socket.closed(100, &received); ++i)
            if (received.find(" 127.0.0.1") != std::string::npos || received.find(" ::1") != std::string::npos)
                break;
        _exit(write(out[1], received.data(), received.size()) == static_cast<ssize_t>(received.size()) ? 0 : 5);
    }
    close(out[1]);
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        received.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "the client ended with " + std::to_string(status);
    return received;
}

// The refusals that the server's report lines count for the uid.
size_t refusedFor(const testsupport::LogCapture& log, const std::string& uid)
{
    size_t count = 0;
    for (const std::string& line : log.messages(el::Level::Warning)) {
        const size_t at = line.find(uid + ": ");
        if (line.rfind("HTTP server, last", 0) == 0 && at != std::string::npos)
            count += std::stoul(line.substr(at + uid.size() + 2));
    }
    return count;
}

// Only the owner's connections are served. A server given another owner
// closes the test's own connections unread, whatever they send (a header
// it could not parse included, which it would otherwise answer itself),
// bound to 127.0.0.1 or to every address, and counts them by uid in its
// report line.
TEST(OwnerOnly, OtherUidsAreClosedUnread)
{
    const struct {
        std::string what;
        const char* bind;
        bool owner;
    } rows[] = {
        {"the owner on 127.0.0.1", "127.0.0.1", true},
        {"another owner on 127.0.0.1", "127.0.0.1", false},
        {"the owner on every address", "0.0.0.0", true},
        {"another owner on every address", "0.0.0.0", false},
    };
    for (const auto& row : rows) {
        testsupport::LogCapture log;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, row.bind, &address.sin_addr);
        httpserver::create_webserver settings(0);
        settings.bind_address(reinterpret_cast<const sockaddr*>(&address)).default_policy(httpserver::policy::accept);
        if (!row.owner)
            settings.owner_uid(geteuid() + 1);
        httpserver::webserver server(settings);
        Peer peer;
        server.register_resource("/peer", &peer);
        server.start();
        const uint16_t port = server.bound_port();
        const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";
        const std::string requests[] = {"GET /peer HTTP/1.1\r\n" + host + "\r\n",
                                        "GET /peer HTTP/1.1\r\n" + host + "no colon\r\n\r\n", ""};
        for (const std::string& request : requests) {
            Socket socket(port);
            ASSERT_TRUE(socket.connected()) << row.what;
            socket.write(request);
            const std::string reply = replyOn(socket, ms(scaled(std::chrono::milliseconds(2000))), " 127.0.0.1");
            if (!row.owner) {
                EXPECT_EQ(reply, "") << row.what;
            } else if (request.find("no colon") == std::string::npos && !request.empty()) {
                EXPECT_NE(reply.find("200 OK"), std::string::npos) << row.what << ": " << reply;
            }
        }
        server.stop();
        EXPECT_EQ(refusedFor(log, "uid " + std::to_string(geteuid())), row.owner ? 0u : 3u) << row.what;
    }
}

// Another account's connections are refused, and so are root's when root is
// not the owner; the owner's are served beside them.
TEST(OwnerOnly, AnotherAccountAndRootAreRefused)
{
    if (!testsupport::UnixAccount::possible())
        GTEST_SKIP() << testsupport::UnixAccount::whyNot();
    const testsupport::UnixAccount other("tvxht");
    ASSERT_TRUE(other.ready()) << other.error();
    const struct {
        std::string what;
        uid_t owner;
        uid_t refusedUid;
        gid_t refusedGid;
    } rows[] = {
        {"root's service, the other account asks", 0, other.uid(), other.gid()},
        {"the other account's service, root asks", other.uid(), 0, 0},
    };
    for (const auto& row : rows) {
        testsupport::LogCapture log;
        httpserver::webserver server(
            httpserver::create_webserver(0).owner_uid(row.owner).report_interval(1).default_policy(
                httpserver::policy::accept));
        Peer peer;
        server.register_resource("/peer", &peer);
        server.start();
        const uint16_t port = server.bound_port();
        const std::string request = "GET /peer HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";
        EXPECT_EQ(requestAs(row.refusedUid, row.refusedGid, port, request), "") << row.what;
        const std::string served = requestAs(row.owner, row.owner == 0 ? 0 : other.gid(), port, request);
        EXPECT_NE(served.find("\r\n\r\n" + std::to_string(row.owner) + " 127.0.0.1"), std::string::npos)
            << row.what << ": " << served;
        // Within a report interval, one line counts it.
        const Clock::time_point start = Clock::now();
        while (refusedFor(log, "uid " + std::to_string(row.refusedUid)) == 0 &&
               Clock::now() - start < scaled(std::chrono::seconds(3)))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(refusedFor(log, "uid " + std::to_string(row.refusedUid)), 1u) << row.what;
        server.stop();
    }
}

const char* const mapped = "::ffff:127.0.0.1";

// The errno of a bind of [::1]:<port> by the account (0: it was bound),
// from a child process running as it.
int bindIpv6LoopbackAs(uid_t uid, gid_t gid, uint16_t port)
{
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(gid) != 0 || setuid(uid) != 0)
            _exit(254);
        const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        _exit(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 255;
}

// Listening on [::1] as well, the server holds the address that clients
// resolving localhost may try first: another account can neither listen
// there nor be served there, the owner is served there.
TEST(OwnerOnly, TheIpv6LoopbackIsTheOwnersToo)
{
    testsupport::LogCapture log;
    httpserver::webserver server(httpserver::create_webserver(0).ipv6_loopback(true).report_interval(1).default_policy(
        httpserver::policy::accept));
    Peer peer;
    server.register_resource("/peer", &peer);
    server.start();
    const uint16_t port = server.bound_port();
    const std::string request = "GET /peer HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n\r\n";
    Socket own(port, "::1");
    ASSERT_TRUE(own.connected());
    own.write(request);
    const std::string served = replyOn(own, ms(scaled(std::chrono::milliseconds(4000))), " ::1");
    EXPECT_NE(served.find("\r\n\r\n" + std::to_string(geteuid()) + " ::1"), std::string::npos) << served;
    if (!testsupport::UnixAccount::possible()) {
        server.stop();
        GTEST_SKIP() << "another account's rows: " << testsupport::UnixAccount::whyNot();
    }
    const testsupport::UnixAccount other("tvxv6");
    ASSERT_TRUE(other.ready()) << other.error();
    EXPECT_EQ(bindIpv6LoopbackAs(other.uid(), other.gid(), port), EADDRINUSE);
    EXPECT_EQ(requestAs(other.uid(), other.gid(), port, request, "::1"), "");
    const std::string uid = "uid " + std::to_string(other.uid());
    const Clock::time_point start = Clock::now();
    while (refusedFor(log, uid) == 0 && Clock::now() - start < scaled(std::chrono::seconds(3)))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    EXPECT_EQ(refusedFor(log, uid), 1u);
}

// A start that finds [::1]:<port> held while clients connect to
// 127.0.0.1:<port> ends with the reason, each run: the daemon already
// listening there is stopped while its thread may be checking a client (a
// race: many runs, so that a hang shows in most runs of the test). A start
// still running after 5 s is a hang: reported, and the program ends (its
// threads cannot be joined).
TEST(OwnerOnly, AHeldIpv6LoopbackEndsTheStartWhileClientsConnect)
{
    for (int run = 0; run < 200; ++run) {
        const int probe = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof any;
        ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&any), &length), 0);
        const uint16_t port = ntohs(any.sin_port);
        close(probe);
        const int held = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(held, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 loopback6{};
        loopback6.sin6_family = AF_INET6;
        loopback6.sin6_port = htons(port);
        loopback6.sin6_addr = in6addr_loopback;
        if (bind(held, reinterpret_cast<sockaddr*>(&loopback6), sizeof loopback6) != 0 || listen(held, 8) != 0) {
            close(held);
            GTEST_SKIP() << "no IPv6 loopback to hold: " << std::strerror(errno);
        }

        std::atomic<bool> starting{true};
        std::vector<std::thread> clients;
        for (int client = 0; client < 3; ++client)
            clients.emplace_back([&] {
                while (starting) {
                    Socket connecting(port);
                }
            });
        auto ended = std::make_shared<std::promise<std::string>>();
        std::future<std::string> reason = ended->get_future();
        auto server = std::make_shared<httpserver::webserver>(
            httpserver::create_webserver(port).ipv6_loopback(true).default_policy(httpserver::policy::accept));
        std::thread([server, ended] {
            try {
                server->start();
                ended->set_value("started");
            } catch (const std::exception& failure) {
                ended->set_value(failure.what());
            }
        }).detach();
        const auto start = Clock::now();
        if (reason.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            ADD_FAILURE() << "run " << run << ": the start still runs after 5 s with [::1]:" << port << " held";
            std::fflush(nullptr);
            _exit(1);
        }
        const auto took = Clock::now() - start;
        starting = false;
        for (std::thread& client : clients)
            client.join();
        close(held);
        EXPECT_NE(reason.get().find("another program listens there"), std::string::npos) << "run " << run;
        EXPECT_LT(took, std::chrono::seconds(1)) << "run " << run;
        EXPECT_FALSE(server->is_running());
        EXPECT_EQ(server->bound_port(), 0);
    }
}

// In a network of its own whose loopback has no IPv6, a server asked for
// [::1] too says so and takes only 127.0.0.1 for its own host: "localhost"
// might be another program's there. From a child process; its exit status
// has a bit per fault.
TEST(OwnerOnly, WithoutAnIpv6LoopbackLocalhostIsNoOwnHost)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for a network namespace of its own (unshare)";
    const pid_t child = fork();
    if (child == 0) {
        if (unshare(CLONE_NEWNET) != 0)
            _exit(100);
        std::ofstream("/proc/sys/net/ipv6/conf/lo/disable_ipv6") << "1\n";
        const int control = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ifreq loopback{};
        std::strcpy(loopback.ifr_name, "lo");
        if (ioctl(control, SIOCGIFFLAGS, &loopback) != 0)
            _exit(101);
        loopback.ifr_flags = static_cast<short>(loopback.ifr_flags | IFF_UP);
        if (ioctl(control, SIOCSIFFLAGS, &loopback) != 0)
            _exit(102);
        close(control);
        int faults = 0;
        {
            testsupport::LogCapture log;
            httpserver::webserver server(
                httpserver::create_webserver(0).ipv6_loopback(true).default_policy(httpserver::policy::accept));
            Peer peer;
            server.register_resource("/peer", &peer);
            try {
                server.start();
            } catch (const std::exception&) {
                _exit(103);
            }
            const uint16_t port = server.bound_port();
            const auto status = [&](const std::string& host) {
                Socket socket(port);
                socket.write("GET /peer HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n");
                return replyOn(socket, 4000, "\r\n\r\n").substr(0, 12);
            };
            if (status("127.0.0.1:" + std::to_string(port)) != "HTTP/1.1 200")
                faults |= 1;
            if (status("localhost:" + std::to_string(port)) != "HTTP/1.1 403")
                faults |= 2;
            server.stop();
            bool said = false;
            for (const std::string& line : log.messages(el::Level::Warning))
                said = said || line.find("no IPv6 loopback") != std::string::npos;
            if (!said)
                faults |= 4;
        }
        _exit(faults);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << status;
    const int faults = WEXITSTATUS(status);
    ASSERT_LT(faults, 100) << "the namespace could not be made: " << faults;
    EXPECT_EQ(faults & 1, 0) << "127.0.0.1 was not served";
    EXPECT_EQ(faults & 2, 0) << "localhost was taken for the own host";
    EXPECT_EQ(faults & 4, 0) << "no line said the machine has no IPv6 loopback";
}

// A client on an IPv6 socket that reaches 127.0.0.1 by its v4-mapped
// address is judged by its account like any other: the owner's served,
// another account's refused and counted under its uid.
TEST(OwnerOnly, ADualStackClientIsJudgedByItsAccount)
{
    const bool root = testsupport::UnixAccount::possible();
    std::unique_ptr<testsupport::UnixAccount> other;
    if (root) {
        other = std::make_unique<testsupport::UnixAccount>("tvxds");
        ASSERT_TRUE(other->ready()) << other->error();
    } else {
        std::printf("[ skipped  ] another account's row: %s\n", testsupport::UnixAccount::whyNot().c_str());
    }
    testsupport::LogCapture log;
    httpserver::webserver server(
        httpserver::create_webserver(0).report_interval(1).default_policy(httpserver::policy::accept));
    Peer peer;
    server.register_resource("/peer", &peer);
    server.start();
    const uint16_t port = server.bound_port();
    const std::string request = "GET /peer HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n\r\n";

    Socket own(port, mapped);
    ASSERT_TRUE(own.connected());
    own.write(request);
    const std::string served = replyOn(own, ms(scaled(std::chrono::milliseconds(4000))), " 127.0.0.1");
    EXPECT_NE(served.find("\r\n\r\n" + std::to_string(geteuid()) + " 127.0.0.1"), std::string::npos) << served;
    if (other) {
        EXPECT_EQ(requestAs(other->uid(), other->gid(), port, request, mapped), "");
        const std::string uid = "uid " + std::to_string(other->uid());
        const Clock::time_point start = Clock::now();
        while (refusedFor(log, uid) == 0 && Clock::now() - start < scaled(std::chrono::seconds(3)))
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(refusedFor(log, uid), 1u);
    }
    server.stop();
    EXPECT_EQ(refusedFor(log, "uid unknown"), 0u);
}

// Holds the server's one thread until released.
class Hold : public httpserver::http_resource {
public:
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request&) override
    {
        entered.set_value();
        released.get_future().wait();
        return std::make_shared<httpserver::string_response>("held", 200, "text/plain");
    }
    std::promise<void> entered, released;
};

// Counts the requests it answers.
class Counted : public httpserver::http_resource {
public:
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request&) override
    {
        ++answered;
        return std::make_shared<httpserver::string_response>("counted", 200, "text/plain");
    }
    std::atomic<int> answered{0};
};

// A client that sent its request and closed before the server accepted it
// leaves an entry of the kernel's own (no inode, uid 0): no one's socket,
// not root's, even when root is the owner.
TEST(OwnerOnly, AClientGoneBeforeItsAcceptIsNoOnes)
{
    if (!testsupport::UnixAccount::possible())
        GTEST_SKIP() << "needs root: the server's owner is root and the test's own request holds its thread";
    testsupport::LogCapture log;
    httpserver::webserver server(
        httpserver::create_webserver(0).owner_uid(0).report_interval(1).default_policy(httpserver::policy::accept));
    Hold hold;
    Counted counted;
    server.register_resource("/hold", &hold);
    server.register_resource("/counted", &counted);
    server.start();
    const uint16_t port = server.bound_port();
    const std::string host = "Host: 127.0.0.1:" + std::to_string(port) + "\r\n";

    Socket holding(port);
    holding.write("GET /hold HTTP/1.1\r\n" + host + "\r\n");
    ASSERT_EQ(hold.entered.get_future().wait_for(scaled(std::chrono::seconds(10))), std::future_status::ready);
    sockaddr_in local{}, server4{};
    {
        Socket gone(port);
        ASSERT_TRUE(gone.connected());
        socklen_t length = sizeof local;
        getsockname(gone.fd(), reinterpret_cast<sockaddr*>(&local), &length);
        length = sizeof server4;
        getpeername(gone.fd(), reinterpret_cast<sockaddr*>(&server4), &length);
        gone.write("GET /counted HTTP/1.1\r\n" + host + "\r\n");
    }
    bool orphaned = false;
    for (int i = 0; i < 500 && !orphaned; ++i) {
        const std::optional<platform::TcpSocket> found = platform::findTcpSocket(local, server4);
        orphaned = found && found->state == TCP_FIN_WAIT2;
        if (!orphaned)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_TRUE(orphaned);
    hold.released.set_value();
    EXPECT_NE(replyOn(holding, ms(scaled(std::chrono::milliseconds(4000))), "held").find("held"), std::string::npos);
    const Clock::time_point start = Clock::now();
    while (refusedFor(log, "uid unknown") == 0 && Clock::now() - start < scaled(std::chrono::seconds(3)))
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    server.stop();
    EXPECT_EQ(refusedFor(log, "uid unknown"), 1u);
    EXPECT_EQ(refusedFor(log, "uid 0"), 0u);
    EXPECT_EQ(counted.answered.load(), 0);
}

// Under connection churn every connection of the owner's is found in the
// socket table and served: none is refused as of an unknown account.
TEST(OwnerOnly, NoOwnersConnectionIsRefusedUnderChurn)
{
    testsupport::LogCapture log;
    httpserver::webserver server(httpserver::create_webserver(0).default_policy(httpserver::policy::accept));
    Peer peer;
    server.register_resource("/peer", &peer);
    server.start();
    const uint16_t port = server.bound_port();
    const std::string request =
        "GET /peer HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
    const int threads = 4, each = 5000;
    std::atomic<int> missed{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < threads; ++t)
        clients.emplace_back([&] {
            for (int i = 0; i < each; ++i) {
                Socket socket(port);
                socket.write(request);
                if (replyOn(socket, 5000, " 127.0.0.1").find("200 OK") == std::string::npos)
                    ++missed;
            }
        });
    for (std::thread& client : clients)
        client.join();
    server.stop();
    EXPECT_EQ(missed.load(), 0) << "of " << threads * each;
    EXPECT_EQ(refusedFor(log, "uid unknown") + refusedFor(log, "uid " + std::to_string(geteuid())), 0u);
}

// Bodies count what they buffered, not what they declare: two bodies of the
// whole budget's length are both read when they come one after the other,
// and a body that would pass the budget is cut off.
TEST(BodyBudget, BytesCountAsTheyCome)
{
    httpserver::webserver server(httpserver::create_webserver(0)
                                     .body_budget(1000)
                                     .default_policy(httpserver::policy::accept));
    Slow slow;
    server.register_resource("/slow", &slow);
    server.start();
    const uint16_t port = server.bound_port();
    const auto declaring = [port](size_t bytes) {
        return "POST /slow HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
               "\r\nContent-Length: " + std::to_string(bytes) + "\r\n\r\n";
    };
    const int wait = ms(scaled(std::chrono::milliseconds(5000)));

    Socket first(port), second(port);
    first.write(declaring(1000));
    second.write(declaring(1000));
    EXPECT_FALSE(second.closed(200));
    second.write(std::string(1000, 'b'));
    EXPECT_NE(replyOn(second, wait, "\r\n\r\n1000").find("200 OK"), std::string::npos);
    first.write(std::string(1000, 'b'));
    EXPECT_NE(replyOn(first, wait, "\r\n\r\n1000").find("200 OK"), std::string::npos);

    // 600 bytes held: a declared 500 is refused at once, and a body declared
    // before them is cut off when its bytes would pass the budget.
    Socket holding(port), refused(port), cut(port);
    holding.write(declaring(1000));
    cut.write(declaring(600));
    EXPECT_FALSE(cut.closed(100));
    holding.write(std::string(600, 'b'));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    refused.write(declaring(500));
    EXPECT_NE(replyOn(refused, wait, "\r\n\r\n").find("HTTP/1.1 503"), std::string::npos);
    cut.write(std::string(600, 'b'));
    std::string received;
    bool closed = false;
    for (int i = 0; i < 50 && !closed; ++i)
        closed = cut.closed(100, &received);
    EXPECT_TRUE(closed);
    EXPECT_EQ(received, "");
    server.stop();
}

// A client that goes in the middle of its request, its last bytes and its
// close arriving together, has its socket closed and its body's bytes freed
// at once, whatever it had sent: part of a header, a header and part of a
// body, or a body that its bytes had grown.
TEST(PeerGone, ItsConnectionIsClosedAtOnce)
{
    httpserver::webserver server(httpserver::create_webserver(0)
                                     .body_budget(1048576)
                                     .default_policy(httpserver::policy::accept));
    Slow slow;
    server.register_resource("/slow", &slow);
    server.start();
    const uint16_t port = server.bound_port();
    const std::string head = "POST /slow HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const struct {
        std::string what;
        std::string sent;
    } rows[] = {
        {"part of a header", head + "X-Part: yes"},
        {"a header and part of a body", head + "Content-Length: 1048576\r\n\r\n" + std::string(1000, 'b')},
        {"most of a body", head + "Content-Length: 1048576\r\n\r\n" + std::string(1000000, 'b')},
        {"part of a chunked body", head + "Transfer-Encoding: chunked\r\n\r\n1000\r\n" + std::string(2000, 'c')},
    };
    const int wait = ms(scaled(std::chrono::milliseconds(5000)));
    for (const auto& row : rows) {
        for (int i = 0; i < 50; ++i) {
            Socket going(port);
            going.write(row.sent);
        }
        // Gone at once: nothing left half-closed, and the whole budget is free.
        size_t waiting = closeWaitSockets(port);
        const Clock::time_point gone = Clock::now();
        while (waiting != 0 && Clock::now() - gone < scaled(std::chrono::milliseconds(1500))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            waiting = closeWaitSockets(port);
        }
        EXPECT_EQ(waiting, 0u) << row.what;
        // Their buffers are freed as libmicrohttpd ends them, just after the close.
        std::string reply;
        const std::string request = head + "Content-Length: 1048576\r\n\r\n" + std::string(1048576, 'w');
        for (const Clock::time_point start = Clock::now();
             reply.find("200 OK") == std::string::npos && Clock::now() - start < scaled(std::chrono::seconds(3));) {
            Socket whole(port);
            whole.write(request);
            // A 503 closes the connection: the wait ends with it.
            reply = replyOn(whole, wait, "\r\n\r\n1048576");
            if (reply.find("200 OK") == std::string::npos)
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        EXPECT_NE(reply.find("200 OK"), std::string::npos) << row.what << ": " << reply.substr(0, 200);
    }
    server.stop();
}

// The budget bounds the memory that bodies hold: a chunked body's buffer
// counts with its whole capacity, which its growth may make larger than the
// bytes received, so a declared length that only the bytes would leave room
// for is refused.
TEST(BodyBudget, BuffersCountWhatTheyHold)
{
    httpserver::webserver server(
        httpserver::create_webserver(0).body_budget(1000).default_policy(httpserver::policy::accept));
    Slow slow;
    server.register_resource("/slow", &slow);
    server.start();
    const uint16_t port = server.bound_port();
    const std::string head = "POST /slow HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const int wait = ms(scaled(std::chrono::milliseconds(5000)));
    // 300 bytes in three chunks, read one after the other: a buffer of 400.
    Socket chunked(port);
    chunked.write(head + "Transfer-Encoding: chunked\r\n\r\n");
    for (int i = 0; i < 3; ++i) {
        chunked.write("64\r\n" + std::string(100, 'c') + "\r\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    Socket declared(port);
    declared.write(head + "Content-Length: 700\r\n\r\n");
    EXPECT_NE(replyOn(declared, wait, "\r\n\r\n").find("HTTP/1.1 503"), std::string::npos);
    // The chunked body ends and is answered; its buffer is free again.
    chunked.write("0\r\n\r\n");
    EXPECT_NE(replyOn(chunked, wait, "\r\n\r\n300").find("200 OK"), std::string::npos);
    Socket again(port);
    again.write(head + "Content-Length: 700\r\n\r\n" + std::string(700, 'd'));
    EXPECT_NE(replyOn(again, wait, "\r\n\r\n700").find("200 OK"), std::string::npos);
    server.stop();
}

// Connections closed by the server are told in one line per report interval,
// with counts, not one line each.
TEST(ConnectionsLog, OneSummaryLinePerInterval)
{
    testsupport::LogCapture log;
    httpserver::webserver server(httpserver::create_webserver(0)
                                     .connection_limit(2)
                                     .header_timeout(30)
                                     .report_interval(1)
                                     .default_policy(httpserver::policy::accept));
    server.start();
    const uint16_t port = server.bound_port();
    const std::string partial = "GET /peer HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    const Clock::time_point start = Clock::now();
    std::vector<std::unique_ptr<Socket>> sockets;
    // One after the other, as under churn.
    for (int i = 0; i < 12; ++i) {
        sockets.push_back(std::make_unique<Socket>(port));
        sockets.back()->write(partial);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // 10 went over the limit; libmicrohttpd's messages about them are in
    // the same line.
    const std::string marker = " over the limit of 2";
    size_t told = 0, lines = 0;
    while (told < 10 && Clock::now() - start < scaled(std::chrono::seconds(5))) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        told = lines = 0;
        for (const std::string& line : log.messages(el::Level::Warning)) {
            if (line.rfind("HTTP server", 0) != 0)
                continue;
            ++lines;
            const size_t at = line.find(marker);
            if (at == std::string::npos)
                continue;
            const size_t number = line.rfind(' ', at - 1) + 1;
            told += std::stoul(line.substr(number, at - number));
        }
    }
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start).count();
    EXPECT_EQ(told, 10u);
    EXPECT_LE(lines, static_cast<size_t>(seconds) + 1);
    server.stop();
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
