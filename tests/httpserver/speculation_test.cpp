// A page that any account serves on another port of loopback asks a real
// browser to prefetch and prerender the server's routes (speculation rules):
// the browser sends them as a request the user made ("Sec-Fetch-Site: none",
// no Origin), yet none reaches a handler.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "ApiModule.h"
#include "LogCapture.h"
#include "Responses.h"
#include "TimeScale.h"

namespace {

std::string shellOutput(const std::string& command)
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

size_t occurrences(const std::string& text, const std::string& part)
{
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// Counts the requests that reach it.
class Counting : public DefaultResource {
public:
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request&) override
    {
        ++count;
        return Response("{}", 200, "text/json");
    }
    std::atomic<int> count{0};
};

class Module : public ApiModule {
public:
    Module() : ApiModule(Version{"engine", "f", "v", "a"}) {}
    Counting version, keys;

protected:
    void _registerResources(httpserver::webserver& server, const std::string& prefix) override
    {
        _registerResource(server, prefix + "/counted/version", &version);
        _registerResource(server, prefix + "/counted/keys", &keys);
    }
};

// Serves one page, whatever is asked, from 127.0.0.1 at a port of its own.
class PageServer {
public:
    explicit PageServer(const std::string& page) : page_(page)
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        listen(listener_, 8);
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
    uint16_t port() const { return port_; }

private:
    std::string page_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread serving_;
};

TEST(Speculation, PrefetchAndPrerenderReachNoHandler)
{
    if (shellOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed: the speculation test needs a browser";
    testsupport::LogCapture log;
    httpserver::webserver server(httpserver::create_webserver(0).default_policy(httpserver::policy::reject));
    server.allow_ip("127.0.0.1");
    Module module;
    module.registerResources(server, "/api/engine");
    server.start();
    const std::string target = "http://127.0.0.1:" + std::to_string(server.bound_port()) + "/api/engine";
    const PageServer page("<html><head><title>page</title><script type=\"speculationrules\">{\"prefetch\": "
                          "[{\"source\": \"list\", \"urls\": [\"" + target + "/counted/keys\"]}], \"prerender\": "
                          "[{\"source\": \"list\", \"urls\": [\"" + target + "/counted/version\"]}]}</script>"
                          "</head><body>page</body></html>");
    char pattern[] = "/tmp/talvex-speculation-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    shellOutput("timeout " + std::to_string(120 * testsupport::timeScale()) +
                " chromium --headless=new --disable-gpu --disable-quic --no-first-run "
                "--disable-background-networking --disable-component-update --disable-sync" +
                std::string(geteuid() == 0 ? " --no-sandbox" : "") + " --user-data-dir=" +
                (folder / "profile").string() + " --log-net-log=" + (folder / "net.json").string() +
                " --virtual-time-budget=10000 --dump-dom http://127.0.0.1:" + std::to_string(page.port()) +
                "/ 2>/dev/null");
    std::ifstream in(folder / "net.json");
    std::stringstream text;
    text << in.rdbuf();
    const std::string net = text.str();
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    server.stop();
    // The browser sent both, as speculations, and was refused each time.
    EXPECT_GT(occurrences(net, "\"GET /api/engine/counted/keys HTTP/1.1"), 0u) << net.size();
    EXPECT_GT(occurrences(net, "\"GET /api/engine/counted/version HTTP/1.1"), 0u) << net.size();
    EXPECT_GT(occurrences(net, "\"Sec-Purpose: prefetch;prerender\""), 0u);
    EXPECT_GT(occurrences(net, "\"Sec-Purpose: prefetch\""), 0u);
    EXPECT_EQ(occurrences(net, "\"HTTP/1.1 200 "), 0u);
    EXPECT_EQ(module.keys.count.load(), 0);
    EXPECT_EQ(module.version.count.load(), 0);
}

}  // namespace
