// A page that another program served at the service's port while the
// service was down, kept in a real browser's HTTP cache and opened again
// once the service runs: its requests of the service's own origin reach no
// handler and spend no password attempt.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include "ClaimedPort.h"
#include "ServiceClient.h"
#include "SessionSupport.h"
#include "platform/Platform.h"
#include "BrowserPage.h"
#include "TimeScale.h"

namespace {

using testsupport::shellOutput;

using namespace enginetest;

// Serves one page for a year's cache life at "/kept.html", and the same page
// uncached at any other path, on 127.0.0.1:<port> until it goes.
class PageHolder {
public:
    PageHolder(uint16_t port, const std::string& page)
    {
        listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int on = 1;
        setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        listening_ = bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
                     listen(listener_, 8) == 0;
        const std::string head = "HTTP/1.0 200 Page\r\nContent-Type: text/html\r\nContent-Length: " +
                                 std::to_string(page.size()) + "\r\n";
        const std::string kept = head + "Cache-Control: max-age=31536000\r\n\r\n" + page;
        const std::string other = head + "Cache-Control: no-store\r\n\r\n" + page;
        serving_ = std::thread([this, kept, other] {
            for (;;) {
                const int client = accept(listener_, nullptr, nullptr);
                if (client < 0)
                    return;
                char buffer[65536];
                ssize_t got = 0;
                pollfd wait{client, POLLIN, 0};
                if (poll(&wait, 1, 5000) > 0)
                    got = recv(client, buffer, sizeof buffer, 0);
                const bool page = got > 0 && std::string(buffer, static_cast<size_t>(got)).rfind("GET /kept.html ", 0) == 0;
                const std::string& reply = page ? kept : other;
                send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
                close(client);
            }
        });
    }
    ~PageHolder()
    {
        shutdown(listener_, SHUT_RDWR);
        serving_.join();
        close(listener_);
    }
    bool listening() const { return listening_; }

private:
    int listener_ = -1;
    bool listening_ = false;
    std::thread serving_;
};

// The page's DOM once it has run, in headless Chromium with the profile
// given (kept from run to run).
std::string openInChromium(const std::filesystem::path& profile, const std::string& url)
{
    return shellOutput("timeout " + std::to_string(120 * testsupport::timeScale()) +
                       " chromium --headless --disable-gpu --disable-quic --no-first-run "
                       "--disable-background-networking --disable-component-update --disable-sync" +
                       std::string(geteuid() == 0 ? " --no-sandbox" : "") + " --user-data-dir=" + profile.string() +
                       " --virtual-time-budget=20000 --dump-dom " + url + " 2>/dev/null");
}

TEST(KeptPage, ReachesNoHandlerAndSpendsNoAttempt)
{
    if (shellOutput("command -v chromium").empty())
        GTEST_SKIP() << "chromium is not installed: the kept page's test needs a browser";
    // As a hostile page does: log-ins with a wrong password from each
    // process id past the one in its address's fragment, until one is the
    // browser's (the reply is not "no such process"), then more of them
    // than the password has attempts; then the version. The title tells
    // what came back: replies refused at the edge, log-ins that reached the
    // password, the version's status.
    const std::string page =
        "<html><head><title>kept</title></head><body><script>(async () => {"
        "const base = parseInt(location.hash.slice(1) || '1');"
        "const identity = pid => JSON.stringify({pin: 'wrong-prng-password', processId: String(pid), "
        "processName: 'chromium', systemUserId: '" + platform::accountSid() + "', systemUserName: '" +
        platform::userName() + "'});"
        "const logIn = async pid => (await fetch('/api/authenticate/user', {method: 'POST', "
        "headers: {'Content-Type': 'text/plain'}, body: identity(pid)})).status;"
        "let tries = 0, refused = 0, attempts = 0, found = 0;"
        "const count = status => { ++tries; if (status == 403) ++refused; else if (status != 404) ++attempts;"
        " return status; };"
        "for (let pid = base; pid < base + 400 && !found; ++pid) { const status = count(await logIn(pid));"
        " if (status != 403 && status != 404) found = pid; }"
        "for (let i = 0; found && i < 11; ++i) count(await logIn(found));"
        "const version = (await fetch('/api/authenticate/version')).status;"
        "document.title = 'ran tries=' + tries + ' refused=' + refused + ' attempts=' + attempts + "
        "' version=' + version;"
        "})().catch(e => { document.title = 'failed ' + e; });</script></body></html>";
    char pattern[] = "/tmp/talvex-kept-page-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;
    const std::filesystem::path profile = folder / "profile";
    const uint16_t port = testsupport::claimPort();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/kept.html";
    {
        const PageHolder holder(port, page);
        ASSERT_TRUE(holder.listening());
        const std::string first = openInChromium(profile, url);
        ASSERT_NE(first.find("<title>ran "), std::string::npos) << first.substr(0, 300);
    }
    // The service on the port now; the page comes from the browser's cache.
    // Its network process will have an id a little past the last one.
    Service kept(port);
    const std::string last = testservice::readFile("/proc/sys/kernel/ns_last_pid");
    const std::string again = openInChromium(profile, url + "#" + std::to_string(std::atoi(last.c_str()) + 1));
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
    const size_t title = again.find("<title>ran ");
    ASSERT_NE(title, std::string::npos) << "the page was not kept: " << again.substr(0, 300);
    EXPECT_EQ(again.substr(title, again.find("</title>") - title),
              "<title>ran tries=400 refused=400 attempts=0 version=403");
    // No handler saw a request of the page: the right password has all its attempts.
    EXPECT_NO_THROW(kept.logIn());
}

}  // namespace
