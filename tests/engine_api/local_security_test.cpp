// A running `Talvex --no-gui start` under attack from this machine: another
// account holding a token or faking a log-in, half-open connections, bodies
// that would fill the memory, and hostile request texts.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "ServiceClient.h"
#include "SessionSupport.h"
#include "platform/Platform.h"
#include "BrowserPage.h"
#include "TimeScale.h"
#include "UnixAccount.h"

namespace {

using testsupport::shellOutput;
using testsupport::occurrences;
using testsupport::PageServer;

using namespace enginetest;
using hoardix::Json;
using Clock = std::chrono::steady_clock;

const std::string prngPassword = "prng-password-1";

// A connected socket to the service, closed at the end.
class Connection {
public:
    explicit Connection(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in peer{};
        peer.sin_family = AF_INET;
        peer.sin_port = htons(port);
        peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = fd_ >= 0 && connect(fd_, reinterpret_cast<sockaddr*>(&peer), sizeof peer) == 0;
    }
    ~Connection()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    bool write(const std::string& bytes) const
    {
        size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    // What came within `timeoutMs`, up to the end of the stream or the end
    // of a reply's header and as many body bytes as it declares.
    std::string read(int timeoutMs) const
    {
        std::string received;
        const Clock::time_point end = Clock::now() + testsupport::scaled(std::chrono::milliseconds(timeoutMs));
        char buffer[4096];
        for (;;) {
            pollfd wait{fd_, POLLIN, 0};
            const int left =
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
            if (poll(&wait, 1, left > 0 ? left : 0) <= 0)
                break;
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) {
                closed_ = true;
                break;
            }
            received.append(buffer, static_cast<size_t>(n));
            const size_t headerEnd = received.find("\r\n\r\n");
            const size_t length = received.find("Content-Length: ");
            if (headerEnd != std::string::npos && length != std::string::npos && length < headerEnd &&
                received.size() >= headerEnd + 4 + std::stoul(received.substr(length + 16)))
                break;
        }
        return received;
    }
    // Whether the service has closed its end (reading nothing more).
    bool closedByPeer(int timeoutMs) const
    {
        read(timeoutMs);
        return closed_;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
    mutable bool closed_ = false;
};

std::string header(const std::string& method, const std::string& path, const std::vector<std::string>& lines = {})
{
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service().port) + "\r\n";
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text + "\r\n";
}

class LocalSecurity : public ::testing::Test {
protected:
    void SetUp() override { token = service().logIn(); }
    std::string token;
};

// Replies to hostile texts in paths and headers.
TEST_F(LocalSecurity, HostileRequestTexts)
{
    const std::string longUsi(30000, 'A');
    const std::string usi = createKey(token, "texts", "texts-pin-1");
    const struct {
        std::string what;
        std::string method;
        std::string path;
        std::vector<std::string> headers;
        long status;
    } rows[] = {
        {"a 30 000-character usi of a key", "GET", "/api/kmanager/domestic/keys/" + longUsi, {}, 404},
        {"a 30 000-character usi to sign with", "POST", "/api/engine/domestic/keys/" + longUsi + "/signData", {}, 404},
        {"a 30 000-character usi of a key's PIN", "POST", "/api/engine/domestic/keys/" + longUsi + "/pin", {}, 404},
        {"a decoded NUL in a path", "GET", "/api/authenticate/version%00.html", {}, 400},
        {"a decoded NUL in a token-protected path", "GET", "/api/kmanager/domestic/keys/" + usi + "%00", {}, 400},
        {"the path without the NUL", "GET", "/api/authenticate/version", {}, 200},
        {"OPTIONS without Origin", "OPTIONS", "/api/engine/domestic/keys", {}, 204},
        {"log-out with an unknown token", "DELETE", "/api/authenticate/user",
         {"authToken: " + std::string(64, 'A')}, 401},
        {"log-out without a token", "DELETE", "/api/authenticate/user", {"authToken:"}, 401},
    };
    for (const auto& row : rows) {
        testhttp::Request request;
        request.method = row.method;
        request.path = row.path;
        request.headers = row.headers;
        if (request.headers.empty())
            request.headers.push_back("authToken: " + token);
        if (row.method == "POST")
            request.body = "{}";
        const testhttp::Reply reply = testhttp::send(service().port, request);
        EXPECT_EQ(reply.status, row.status) << row.what << ": " << reply.body.substr(0, 300);
        // No file-system path of the service ever reaches a client.
        EXPECT_EQ(reply.body.find(service().work().string()), std::string::npos) << row.what;
        EXPECT_EQ(reply.body.find("/.Talvex"), std::string::npos) << row.what;
        EXPECT_FALSE(reply.has("access-control-allow-origin")) << row.what;
    }

    // Bytes that are not UTF-8 in a request come back replaced, never raw.
    const testhttp::Reply reply = service().send("GET", "/api/kmanager/domestic/keys/AB%FF%C3CD", "", token);
    EXPECT_EQ(reply.status, 500);
    const std::string message = errorMessage(reply);
    EXPECT_NE(message.find("AB\xEF\xBF\xBD\xEF\xBF\xBD" "CD"), std::string::npos) << message;
    EXPECT_EQ(reply.body.find("\xFF"), std::string::npos);
    EXPECT_EQ(reply.body.find("\xC3" "C"), std::string::npos);
}

// What a browser adds to a request of a web page, one of the service's own
// origin included (the service serves no page: whoever held the port
// before it did): refused at the edge on every route, before any handler
// counts it.
TEST_F(LocalSecurity, WebPagesAreRefusedAtTheEdge)
{
    const std::string wrongLogIn = sessiontest::ownIdentity("wrong-prng-password");
    const std::string port = std::to_string(service().port);
    const std::string own = "http://127.0.0.1:" + port;
    const struct {
        std::string what;
        std::vector<std::string> lines;
    } pages[] = {
        {"a foreign Origin", {"Origin: http://pages.example"}},
        {"Sec-Fetch-Site cross-site", {"Sec-Fetch-Site: cross-site"}},
        // A local page's fetch(..., {mode: 'no-cors'}) of a text/plain body.
        {"a text/plain log-in of a local page",
         {"Content-Type: text/plain;charset=UTF-8", "Origin: http://localhost:8000", "Sec-Fetch-Site: same-site",
          "Sec-Fetch-Mode: no-cors"}},
        {"the own origin with Sec-Fetch-Site same-site", {"Origin: " + own, "Sec-Fetch-Site: same-site"}},
        {"Origin null", {"Origin: null"}},
        {"the own origin 127.0.0.1", {"Origin: " + own}},
        {"the own origin localhost", {"Origin: http://localhost:" + port}},
        {"the own origin [::1]", {"Origin: http://[::1]:" + port}},
        {"Sec-Fetch-Site same-origin", {"Sec-Fetch-Site: same-origin"}},
        {"a page of the own origin", {"Origin: " + own, "Sec-Fetch-Site: same-origin"}},
    };
    const struct {
        std::string method;
        std::string path;
        std::string body;
    } routes[] = {
        {"GET", "/api/authenticate/version", ""},
        {"GET", "/api/engine/version", ""},
        {"POST", "/api/authenticate/user", wrongLogIn},
        {"POST", "/api/selftest", "[\"rng\"]"},
        {"POST", "/api/integrity", "{}"},
        {"GET", "/api/kmanager/domestic/keys", ""},
    };
    for (const auto& page : pages) {
        for (const auto& route : routes) {
            testhttp::Request request;
            request.method = route.method;
            request.path = route.path;
            request.body = route.body;
            request.headers = page.lines;
            request.headers.push_back("authToken: " + token);
            const testhttp::Reply reply = testhttp::send(service().port, request);
            EXPECT_EQ(reply.status, 403) << page.what << ", " << route.path << ": " << reply.body.substr(0, 300);
            EXPECT_NE(reply.body.find("web page"), std::string::npos) << page.what << ", " << route.path;
            EXPECT_FALSE(reply.has("access-control-allow-origin")) << page.what << ", " << route.path;
        }
    }
    // More wrong log-ins of each page than the password has attempts: none
    // was one. The owner's program, and an address the user typed, are
    // served.
    for (const auto& page : pages) {
        for (int i = 0; i < 11; ++i) {
            testhttp::Request request;
            request.method = "POST";
            request.path = "/api/authenticate/user";
            request.body = wrongLogIn;
            request.headers = page.lines;
            EXPECT_EQ(testhttp::send(service().port, request).status, 403) << page.what << ", " << i;
        }
    }
    EXPECT_NO_THROW(service().logIn());
    // Nor an address the user typed, nor a browser's preflight: only a
    // browser sends fetch metadata.
    testhttp::Request typed;
    typed.path = "/api/authenticate/version";
    typed.headers = {"Sec-Fetch-Site: none"};
    EXPECT_EQ(testhttp::send(service().port, typed).status, 403);
    testhttp::Request preflight;
    preflight.method = "OPTIONS";
    preflight.path = "/api/engine/domestic/keys";
    preflight.headers = {"Origin: http://pages.example", "Sec-Fetch-Site: cross-site"};
    const testhttp::Reply answered = testhttp::send(service().port, preflight);
    EXPECT_EQ(answered.status, 403);
    EXPECT_FALSE(answered.has("access-control-allow-origin"));
    // One that names an origin alone is answered, and grants it nothing.
    preflight.headers = {"Origin: http://pages.example"};
    const testhttp::Reply plain = testhttp::send(service().port, preflight);
    EXPECT_EQ(plain.status, 204);
    EXPECT_FALSE(plain.has("access-control-allow-origin"));
}

// A real browser showing a page of another port of loopback: its no-cors
// text/plain log-in and its request of the version are refused (the
// browser's network log has the replies a page cannot read).
TEST_F(LocalSecurity, ABrowsersPageIsRefused)
{
    if (shellOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed: the browser's row needs it";
    const std::string target = "http://127.0.0.1:" + std::to_string(service().port);
    const PageServer page("<html><head><title>page</title></head><body><script>fetch('" + target +
                          "/api/authenticate/user', {method: 'POST', mode: 'no-cors', headers: {'Content-Type': "
                          "'text/plain'}, body: '" + sessiontest::ownIdentity("wrong-prng-password") +
                          "'}).finally(() => fetch('" + target +
                          "/api/authenticate/version', {mode: 'no-cors'})).finally(() => { document.title = 'done'; "
                          "});</script></body></html>");
    char pattern[] = "/tmp/talvex-browser-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::string shown = shellOutput(
        "timeout " + std::to_string(120 * testsupport::timeScale()) +
        " chromium --headless=new --no-sandbox --disable-gpu --no-first-run --disable-background-networking "
        "--disable-component-update --disable-sync --user-data-dir=" + (folder / "profile").string() +
        " --log-net-log=" + (folder / "net.json").string() + " --virtual-time-budget=10000 --dump-dom http://127.0.0.1:" +
        std::to_string(page.port()) + "/ 2>/dev/null");
    const std::string log = testservice::readFile(folder / "net.json");
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    ASSERT_NE(shown.find("<title>done</title>"), std::string::npos) << shown.substr(0, 300);
    // Both requests were sent, as a browser sends them, and both refused.
    EXPECT_GT(occurrences(log, "\"POST /api/authenticate/user HTTP/1.1"), 0u);
    EXPECT_GT(occurrences(log, "\"GET /api/authenticate/version HTTP/1.1"), 0u);
    EXPECT_EQ(occurrences(log, "\"HTTP/1.1 403 "), 2u) << log.size();
    EXPECT_EQ(occurrences(log, "\"HTTP/1.1 200 "), 0u);
    EXPECT_NO_THROW(service().logIn());
}

// The reply to the request bytes sent to [::1] at the service's port, until
// the service closes; "" when nothing came or nothing listens there.
std::string overIpv6Loopback(const std::string& request)
{
    return testhttp::exchangeOverIpv6(service().port, request, 20000);
}

// Clients that resolve localhost to ::1 first reach the service there, and
// no other account can listen on [::1] at its port.
TEST_F(LocalSecurity, LocalhostIsTheServicesOnBothLoopbacks)
{
    const std::string host = "Host: localhost:" + std::to_string(service().port);
    const std::string version =
        overIpv6Loopback("GET /api/authenticate/version HTTP/1.1\r\n" + host + "\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(version.rfind("HTTP/1.1 200", 0), 0u) << version.substr(0, 300);
    const std::string body = sessiontest::ownIdentity(prngPassword);
    const std::string logIn = overIpv6Loopback("POST /api/authenticate/user HTTP/1.1\r\n" + host +
                                               "\r\nConnection: close\r\nContent-Length: " +
                                               std::to_string(body.size()) + "\r\n\r\n" + body);
    EXPECT_EQ(logIn.rfind("HTTP/1.1 200", 0), 0u) << logIn.substr(0, 300);

    if (geteuid() != 0)
        GTEST_SKIP() << "needs root for another account's bind of [::1] at the service's port";
    const testsupport::UnixAccount other("tvxls6");
    ASSERT_TRUE(other.ready()) << other.error();
    const pid_t child = fork();
    if (child == 0) {
        if (setgid(other.gid()) != 0 || setuid(other.uid()) != 0)
            _exit(254);
        const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(service().port);
        address.sin6_addr = in6addr_loopback;
        _exit(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : errno);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), EADDRINUSE);
}

// A PIN sent in a body of a wrong shape is neither answered back nor logged.
TEST_F(LocalSecurity, PinNeverEchoed)
{
    const std::string usi = createKey(token, "echo", "echo-pin-1");
    const std::string path = "/api/engine/domestic/keys/" + usi + "/pin";
    const struct {
        std::string what;
        std::string body;
        std::string secret;
    } rows[] = {
        {"a bare string", "\"bare-secret-4711\"", "bare-secret-4711"},
        {"an escaped member name in a broken object", "{\"p\\u0069n\":\"escaped-secret-4712\"", "escaped-secret-4712"},
        {"an array", "[\"listed-secret-4713\"]", "listed-secret-4713"},
    };
    for (const auto& row : rows) {
        const testhttp::Reply reply = service().send("POST", path, row.body, token);
        EXPECT_EQ(reply.status, 500) << row.what;
        EXPECT_EQ(errorCode(reply), 1165) << row.what;
        EXPECT_EQ(reply.body.find(row.secret), std::string::npos) << row.what << ": " << reply.body;
        EXPECT_NE(errorMessage(reply).find("body of length " + std::to_string(row.body.size())), std::string::npos)
            << reply.body;
    }
    const std::string log = service().log();
    for (const auto& row : rows)
        EXPECT_EQ(log.find(row.secret), std::string::npos) << row.what;
}

// Connections that never finish their header neither block others nor stay
// open for long, even when a byte comes now and then.
TEST_F(LocalSecurity, HalfOpenConnections)
{
    const uint16_t port = service().port;
    const std::string partial = "GET /api/engine/version HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
    std::vector<std::unique_ptr<Connection>> idle;
    for (int i = 0; i < 300; ++i) {
        auto connection = std::make_unique<Connection>(port);
        if (connection->connected() && connection->write(partial))
            idle.push_back(std::move(connection));
    }
    ASSERT_GE(idle.size(), 250u);

    // A client that behaves is served meanwhile.
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(service().send("GET", "/api/engine/version").status, 200);
        EXPECT_EQ(service().send("GET", "/api/kmanager/domestic/keys", "", token).status, 200);
    }

    // Every half-open connection is closed within the header time (seconds),
    // although each sends a byte a second.
    const Clock::time_point start = Clock::now();
    size_t open = idle.size();
    std::vector<bool> closed(idle.size(), false);
    while (open > 0 && Clock::now() - start < testsupport::scaled(std::chrono::seconds(30))) {
        for (size_t i = 0; i < idle.size(); ++i) {
            if (closed[i])
                continue;
            idle[i]->write("X");
            if (idle[i]->closedByPeer(0)) {
                closed[i] = true;
                --open;
            }
        }
        if (open > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(open, 0u);
    EXPECT_LT(Clock::now() - start, testsupport::scaled(std::chrono::seconds(20)));
    EXPECT_EQ(service().send("GET", "/api/engine/version").status, 200);
}

// Bodies being read share one budget of the bytes they buffered: a declared
// length beyond what is left is refused at once, unread; within it every
// request is served.
TEST_F(LocalSecurity, BodyBudget)
{
    const std::string large = header("POST", "/api/authenticate/user", {"Content-Length: 104857600"});
    // Made before the connects: the header time runs from them, and making
    // 100 MiB may take seconds on a busy machine.
    const std::string nearlyWhole = large + std::string(104857599, 'x');
    Connection first(service().port);
    ASSERT_TRUE(first.write(nearlyWhole));
    // Connected only now: a busy machine may take longer than the header
    // time to send the first body.
    Connection second(service().port);
    ASSERT_TRUE(second.write(nearlyWhole));
    // Both are being read and nearly whole, so a third is refused now.
    std::string refused;
    for (int attempt = 0; attempt < 50 && refused.empty(); ++attempt) {
        Connection third(service().port);
        ASSERT_TRUE(third.write(large));
        refused = third.read(2000);
    }
    EXPECT_EQ(refused.rfind("HTTP/1.1 503", 0), 0u) << refused.substr(0, 200);

    // A small request is served.
    EXPECT_EQ(service().send("GET", "/api/engine/version").status, 200);
    EXPECT_EQ(service().send("GET", "/api/kmanager/domestic/keys", "", token).status, 200);

    // The first body is read whole and answered; its share comes back.
    ASSERT_TRUE(first.write("x"));
    const std::string answered = first.read(20000);
    EXPECT_EQ(answered.rfind("HTTP/1.1 500", 0), 0u) << answered.substr(0, 200);
    const std::string request = large + std::string(104857600, 'x');
    Connection fourth(service().port);
    ASSERT_TRUE(fourth.write(request));
    const std::string again = fourth.read(20000);
    EXPECT_EQ(again.rfind("HTTP/1.1 500", 0), 0u) << again.substr(0, 200);
}

// A throw-away Unix account, removed at the end.
class OtherAccount {
public:
    OtherAccount() : name_("tvxpeer" + std::to_string(getpid()))
    {
        created_ = std::system(("useradd -M -N -r -s /usr/sbin/nologin " + name_ + " >/dev/null 2>&1").c_str()) == 0;
        char pattern[] = "/tmp/talvex-peer-XXXXXX";
        if (mkdtemp(pattern)) {
            folder_ = pattern;
            chmod(pattern, 0755);
            // A build inside a private folder is out of the account's reach: the
            // client goes to a folder it can enter.
            std::filesystem::copy_file(PEER_REQUEST_PROGRAM, folder_ / "peer_request");
            chmod((folder_ / "peer_request").c_str(), 0755);
        }
    }
    ~OtherAccount()
    {
        if (created_)
            std::system(("userdel " + name_ + " >/dev/null 2>&1").c_str());
        std::error_code ignored;
        std::filesystem::remove_all(folder_, ignored);
    }
    OtherAccount(const OtherAccount&) = delete;
    OtherAccount& operator=(const OtherAccount&) = delete;

    bool ready() const { return created_ && !folder_.empty(); }
    // The reply to the request bytes, sent by this account from the local port (0: any).
    std::string send(const std::string& request, uint16_t localPort = 0) const
    {
        const std::filesystem::path file = folder_ / ("request" + std::to_string(++requests_));
        testservice::writeFile(file, request);
        chmod(file.c_str(), 0644);
        return shellOutput("runuser -u " + name_ + " -- " + (folder_ / "peer_request").string() + " " +
                           std::to_string(service().port) + " " + std::to_string(localPort) + " " + file.string() +
                           " 2>&1");
    }

private:
    std::string name_;
    bool created_ = false;
    std::filesystem::path folder_;
    mutable int requests_ = 0;
};

// Another account that got hold of a token gets nothing with it.
TEST_F(LocalSecurity, TokenOfAnotherAccount)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to create a second Unix account (useradd) and run a client as it (runuser)";
    const OtherAccount thief;
    ASSERT_TRUE(thief.ready());
    const std::string pin = "stolen-pin-1";
    const std::string usi = createKey(token, "stolen", pin);
    const std::string keyPath = "/api/engine/domestic/keys/" + usi;
    const std::string pinBody = Json::encodeObject({{"pin", Json::String{pin, {}}}});
    ASSERT_EQ(service().send("POST", keyPath + "/pin", pinBody, token).status, 200);
    const std::string data = base64(bytesOf("pay 100"));
    ASSERT_EQ(service().send("POST", keyPath + "/signData", data, token).status, 200);

    const std::vector<std::string> auth = {"authToken: " + token, "Connection: close"};
    const struct {
        std::string what;
        std::string request;
    } rows[] = {
        {"the key list", header("GET", "/api/kmanager/domestic/keys", auth)},
        {"signing with the kept PIN",
         header("POST", keyPath + "/signData",
                {"authToken: " + token, "Connection: close", "Content-Length: " + std::to_string(data.size())}) +
             data},
        {"who am I", header("GET", "/api/authenticate/user", auth)},
        {"log-out", header("DELETE", "/api/authenticate/user", auth)},
    };
    for (const auto& row : rows) {
        const std::string reply = thief.send(row.request);
        // Closed on accept: nothing of the service answers another account.
        EXPECT_EQ(reply.find("HTTP/"), std::string::npos) << row.what << ": " << reply.substr(0, 300);
    }
    // The owner's session is untouched.
    EXPECT_EQ(service().send("POST", keyPath + "/signData", data, token).status, 200);
    EXPECT_EQ(service().send("GET", "/api/authenticate/user", "", token).status, 200);
}

// Another account cannot log in as this one by borrowing the local port of a
// connection of an owner's process (one to another loopback address at the
// service's port).
TEST_F(LocalSecurity, LogInFromAnotherAccount)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to create a second Unix account (useradd) and run a client as it (runuser)";
    const OtherAccount intruder;
    ASSERT_TRUE(intruder.ready());
    const uint16_t port = service().port;

    // A listener on 127.0.0.2 at the service's port, and a connection of this
    // process (the owner's) to it from a local port the intruder then binds too.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int on = 1;
    setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in decoy{};
    decoy.sin_family = AF_INET;
    decoy.sin_port = htons(port);
    inet_pton(AF_INET, "127.0.0.2", &decoy.sin_addr);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&decoy), sizeof decoy), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    const int owner = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    setsockopt(owner, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(owner, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    ASSERT_EQ(connect(owner, reinterpret_cast<sockaddr*>(&decoy), sizeof decoy), 0);
    const int accepted = accept(listener, nullptr, nullptr);
    ASSERT_GE(accepted, 0);
    socklen_t length = sizeof local;
    getsockname(owner, reinterpret_cast<sockaddr*>(&local), &length);

    const std::string body = sessiontest::ownIdentity(prngPassword);
    const std::string request =
        header("POST", "/api/authenticate/user",
               {"Connection: close", "Content-Length: " + std::to_string(body.size())}) +
        body;
    const std::string reply = intruder.send(request, ntohs(local.sin_port));
    EXPECT_EQ(reply.find("HTTP/"), std::string::npos) << reply.substr(0, 300);
    EXPECT_EQ(reply.find(token.substr(0, 20)), std::string::npos);
    // From any port the intruder is refused as well.
    EXPECT_EQ(intruder.send(request).find("HTTP/"), std::string::npos);
    close(accepted);
    close(owner);
    close(listener);
    // The owner logs in as before.
    EXPECT_NO_THROW(service().logIn());
}

}  // namespace
