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
#include "BrowserPage.h"
#include "TimeScale.h"

namespace {

using testsupport::shellOutput;
using testsupport::occurrences;
using testsupport::PageServer;

// Counts the requests that reach it.
class Counting : public DefaultResource {
public:
    // Counts first and then answers 200, so a request that got through would raise the counter and
    // also give the browser a success status.
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request&) override
    {
        ++count;
        return Response("{}", 200, "text/json");
    }
    // Atomic, because the server's threads raise it while the test's thread reads it.
    std::atomic<int> count{0};
};

// The routes are registered by the address of these members, so the module has to stay alive while
// the server can still dispatch to them.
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

TEST(Speculation, PrefetchAndPrerenderReachNoHandler)
{
    // The shell prints nothing for a command it can't find, and an empty answer skips the test
    // instead of failing it.
    if (shellOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed: the speculation test needs a browser";
    testsupport::LogCapture log;
    // Port 0 lets the system pick a free port, which is known only after start(). Loopback is
    // allowed below, so the address policy alone doesn't turn the browser away.
    httpserver::webserver server(httpserver::create_webserver(0).default_policy(httpserver::policy::reject));
    server.allow_ip("127.0.0.1");
    Module module;
    module.registerResources(server, "/api/engine");
    server.start();
    const std::string target = "http://127.0.0.1:" + std::to_string(server.bound_port()) + "/api/engine";
    // Each rule names a different route, so the prefetch and the prerender are told apart both in
    // the browser's log and in the counters.
    const PageServer page("<html><head><title>page</title><script type=\"speculationrules\">{\"prefetch\": "
                          "[{\"source\": \"list\", \"urls\": [\"" + target + "/counted/keys\"]}], \"prerender\": "
                          "[{\"source\": \"list\", \"urls\": [\"" + target + "/counted/version\"]}]}</script>"
                          "</head><body>page</body></html>");
    // A writable array, since mkdtemp replaces the X's in place with the name it created.
    char pattern[] = "/tmp/talvex-speculation-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    // The call has to last until the browser exits, because its network log is read right after.
    // Chromium won't start as root with its sandbox on, hence the extra switch for user id 0.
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
    // With an error code, a failed clean-up doesn't throw and end the test before its checks.
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    server.stop();
    // The browser sent both, as speculations, and was refused each time.
    EXPECT_GT(occurrences(net, "\"GET /api/engine/counted/keys HTTP/1.1"), 0u) << net.size();
    EXPECT_GT(occurrences(net, "\"GET /api/engine/counted/version HTTP/1.1"), 0u) << net.size();
    EXPECT_GT(occurrences(net, "\"Sec-Purpose: prefetch;prerender\""), 0u);
    // The closing quote keeps this from matching the prerender header, whose value continues after
    // "prefetch".
    EXPECT_GT(occurrences(net, "\"Sec-Purpose: prefetch\""), 0u);
    EXPECT_EQ(occurrences(net, "\"HTTP/1.1 200 "), 0u);
    // A count of zero would also hold if the browser had sent nothing; the checks above that its
    // requests are in the log give it meaning.
    EXPECT_EQ(module.keys.count.load(), 0);
    EXPECT_EQ(module.version.count.load(), 0);
}

}  // namespace
