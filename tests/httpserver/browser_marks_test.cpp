// Every request a real browser sends to loopback carries a header that the
// server refuses: a recorder on 127.0.0.1 serves a page that asks for its
// own routes and another port's in every way a page can (fetch of each mode,
// a preflight, XHR, a beacon, an image, a script, a style sheet, a frame, a
// form), and each request that came, the page's own navigation included, is
// judged by the server's rule. Sec-Fetch-Mode alone, which the server does
// not refuse, must never be all a browser sent.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "BrowserPage.h"
#include "TimeScale.h"
#include "httpserver/origin.hpp"

namespace {

using testsupport::shellOutput;

// Header values are not kept, because requests are judged by their header names alone.
struct Recorded {
    std::string line;                  // the request line
    std::vector<std::string> names;    // its header names, as sent
};

// Answers every request on 127.0.0.1 at a port of its own and keeps its
// request line and header names: "/" gets `page`, "/done" ends the wait,
// anything else an empty 200 (text/plain; a style sheet, a script).
class Recorder {
public:
    explicit Recorder(std::string page) : page_(std::move(page))
    {
        listener_ = testsupport::listenLoopback(64, port_);
        // Started in the constructor's body, when the listener is open and the members declared
        // after the thread, the mutex among them, are already built.
        serving_ = std::thread([this] { serve(); });
    }
    ~Recorder()
    {
        // The shutdown wakes the blocked accept4, which fails and ends serve(). That thread is
        // joined before clients_ is walked, since it is the one that adds to the list.
        shutdown(listener_, SHUT_RDWR);
        close(listener_);
        serving_.join();
        // A client thread waiting for its next request ends when the browser closes the
        // connection, or after 30 idle seconds. The test kills the browser before its recorders
        // are destroyed, which closes those connections.
        for (std::thread& t : clients_)
            t.join();
    }
    uint16_t port() const { return port_; }
    // The page names the recorder's own port, which is known only once the recorder listens, so
    // the text is set after construction and before the browser starts.
    void setPage(std::string page)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        page_ = std::move(page);
    }
    bool waitForDone(std::chrono::milliseconds limit)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate covers a "/done" that came before the wait began, as well as spurious
        // wakeups. The result is false when the limit passes first.
        return changed_.wait_for(lock, limit, [this] { return done_; });
    }
    std::vector<Recorded> requests()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Returned as a copy, so a caller can walk it without the lock while client threads still
        // append.
        return requests_;
    }

private:
    void serve()
    {
        for (;;) {
            // SOCK_CLOEXEC keeps accepted sockets out of the programs this process starts, the
            // browser among them.
            const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0)
                return;
            // One thread per connection, because a browser opens several at once and an idle one
            // that is kept alive would otherwise hold up the rest.
            clients_.emplace_back([this, client] { answer(client); });
        }
    }
    // Requests of one connection (kept alive by the browser) until it closes.
    void answer(int client)
    {
        std::string buffer;
        for (;;) {
            size_t end;
            // The buffer is searched before anything is read: bytes of the next request may have
            // arrived with the last one, and waiting for more could then stall.
            while ((end = buffer.find("\r\n\r\n")) == std::string::npos) {
                pollfd wait{client, POLLIN, 0};
                char bytes[8192];
                if (poll(&wait, 1, 30000) <= 0)
                    return finish(client);
                const ssize_t n = recv(client, bytes, sizeof bytes, 0);
                if (n <= 0)
                    return finish(client);
                buffer.append(bytes, static_cast<size_t>(n));
            }
            const std::string head = buffer.substr(0, end);
            buffer.erase(0, end + 4);
            Recorded request;
            // `at` stands on the line end before the next field. For "GET / HTTP/1.1\r\nHost:
            // a\r\nAccept: b" it is 14 and `next` is 23, so the field is 23 - 14 - 2 = 7
            // characters from 16, "Host: a". The last field has no line end after it, so `next` is
            // npos, the field runs to the end of the head and the loop stops.
            size_t at = head.find("\r\n");
            request.line = head.substr(0, at);
            size_t bodyLength = 0;
            while (at != std::string::npos) {
                const size_t next = head.find("\r\n", at + 2);
                const std::string field = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
                const std::string name = field.substr(0, field.find(':'));
                request.names.push_back(name);
                // Header names are case-insensitive in HTTP, so the length is found in any
                // spelling, while the recorded name keeps the one that was sent.
                if (strcasecmp(name.c_str(), "Content-Length") == 0)
                    bodyLength = std::stoul(field.substr(field.find(':') + 1));
                at = next;
            }
            // The body, left unread: only its length matters here.
            while (buffer.size() < bodyLength) {
                char bytes[8192];
                const ssize_t n = recv(client, bytes, sizeof bytes, 0);
                if (n <= 0)
                    return finish(client);
                buffer.append(bytes, static_cast<size_t>(n));
            }
            // Only the body goes; bytes beyond it begin the next request, and a body left in place
            // would be taken for a request line.
            buffer.erase(0, bodyLength);
            // The path lies between the first and the last space: in "GET /done HTTP/1.1" these
            // are at 3 and 9, which gives 9 - 3 - 1 = 5 characters from 4.
            const std::string path = request.line.substr(request.line.find(' ') + 1,
                                                         request.line.rfind(' ') - request.line.find(' ') - 1);
            std::string body, type = "text/plain";
            {
                // Requests are recorded before their reply is sent, so whatever the page saw
                // answered is already in the list. "/done" is left out of it and is therefore not
                // judged.
                std::lock_guard<std::mutex> lock(mutex_);
                if (path == "/done") {
                    done_ = true;
                    changed_.notify_all();
                } else {
                    requests_.push_back(request);
                }
                if (path == "/") {
                    body = page_;
                    type = "text/html";
                }
            }
            // Content-Length marks the end of the reply on a connection that stays open, and
            // no-store keeps the browser from answering a later ask out of its cache. No header
            // grants cross-origin access, so the other port's replies stay unreadable to the page,
            // although the requests themselves arrive.
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: " + type +
                                      "\r\nCache-Control: no-store\r\nContent-Length: " +
                                      std::to_string(body.size()) + "\r\n\r\n" + body;
            if (send(client, reply.data(), reply.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(reply.size()))
                return finish(client);
        }
    }
    void finish(int client) { close(client); }

    std::string page_;
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread serving_;
    std::vector<std::thread> clients_;
    // Guards page_, done_ and requests_. clients_ needs no lock: the serving thread alone touches
    // it until the destructor has joined that thread.
    std::mutex mutex_;
    std::condition_variable changed_;
    bool done_ = false;
    std::vector<Recorded> requests_;
};

// The page: requests of each kind to `own` (its origin) and `other` (another
// port of loopback), then "/done" once all have settled.
std::string pageAsking(const std::string& own, const std::string& other)
{
    std::string script = "const ask = [];\n";
    for (const std::string& target : {own, other}) {
        const std::string t = "'" + target + "/api/";
        // Failure also counts as an end, since an empty reply is no valid image and the other
        // port's replies cannot be read. The no-cors POST is text/plain so that it goes out
        // without a preflight, while PUT with authToken forces one on the other port. The form
        // posts into a named frame, or it would navigate the page away; that frame's first, blank
        // load is ignored until `sent` is set. Its name comes from the number of asks so far, f10
        // and then f21, so the two targets use different frames.
        script += "ask.push(fetch(" + t + "fetch-cors'));\n"
                  "ask.push(fetch(" + t + "fetch-no-cors', {mode: 'no-cors'}));\n"
                  "ask.push(fetch(" + t + "fetch-post', {method: 'POST', mode: 'no-cors', headers: "
                  "{'Content-Type': 'text/plain'}, body: '{}'}));\n"
                  "ask.push(fetch(" + t + "fetch-preflight', {method: 'PUT', headers: {'authToken': 'x'}, "
                  "body: '{}'}));\n"
                  "ask.push(fetch(" + t + "fetch-credentials', {credentials: 'include', cache: 'no-store'}));\n"
                  "ask.push(new Promise(done => { const x = new XMLHttpRequest(); x.open('GET', " + t +
                  "xhr'); x.onloadend = done; x.send(); }));\n"
                  "navigator.sendBeacon(" + t + "beacon', '{}');\n"
                  "ask.push(new Promise(done => { const i = new Image(); i.onload = i.onerror = done; i.src = " +
                  t + "image'; }));\n"
                  "ask.push(new Promise(done => { const s = document.createElement('script'); s.onload = "
                  "s.onerror = done; s.src = " + t + "script'; document.head.appendChild(s); }));\n"
                  "ask.push(new Promise(done => { const l = document.createElement('link'); l.rel = "
                  "'stylesheet'; l.onload = l.onerror = done; l.href = " + t +
                  "style'; document.head.appendChild(l); }));\n"
                  "ask.push(new Promise(done => { const f = document.createElement('iframe'); f.onload = done; "
                  "f.src = " + t + "frame'; document.body.appendChild(f); }));\n"
                  "ask.push(new Promise(done => { const f = document.createElement('iframe'); f.name = 'f' + "
                  "ask.length; f.onload = () => { if (f.dataset.sent) done(); }; document.body.appendChild(f); "
                  "const form = document.createElement('form'); form.method = 'POST'; form.action = " + t +
                  "form'; form.target = f.name; document.body.appendChild(form); f.dataset.sent = 1; "
                  "form.submit(); }));\n";
    }
    // The beacons have no promise: a moment for them, then the end.
    script += "Promise.allSettled(ask).then(() => new Promise(r => setTimeout(r, 500))).then(() => "
              "fetch('" + own + "/done', {mode: 'no-cors'}));\n";
    // The script sits inside the body because it appends frames and forms to document.body, which
    // must exist when it runs.
    return "<!DOCTYPE html><html><head><title>page</title></head><body><script>" + script +
           "</script></body></html>";
}

struct Browser {
    const char* name;
    const char* program;
    // The command line, given a profile folder and the address.
    std::string (*command)(const std::string& profile, const std::string& url);
};

// Profile and address go into the shell line unquoted, so neither may hold a space or a shell
// sign. As root, Chromium does not start with its sandbox on, hence the extra flag.
std::string chromiumCommand(const std::string& profile, const std::string& url)
{
    return std::string("chromium --headless=new --disable-gpu --disable-quic --no-first-run "
                       "--disable-background-networking --disable-component-update --disable-sync") +
           (geteuid() == 0 ? " --no-sandbox" : "") + " --user-data-dir=" + profile + " " + url;
}

// Unlike chromiumCommand this also writes to disk: user.js must be in the profile before the
// start, because Firefox reads it then.
std::string firefoxCommand(const std::string& profile, const std::string& url)
{
    // A profile of its own, with no first-run pages and no background traffic.
    shellOutput("mkdir -p " + profile + " && printf '%s\\n' "
                "'user_pref(\"browser.shell.checkDefaultBrowser\", false);' "
                "'user_pref(\"browser.startup.homepage_override.mstone\", \"ignore\");' "
                "'user_pref(\"datareporting.policy.dataSubmissionEnabled\", false);' "
                "'user_pref(\"app.update.enabled\", false);' "
                "'user_pref(\"network.captive-portal-service.enabled\", false);' "
                "'user_pref(\"network.connectivity-service.enabled\", false);' "
                "> " + profile + "/user.js");
    // The caller puts "exec" in front of the line, which takes a program and not an assignment, so
    // the variables are set through env. HOME inside the profile keeps stray files in the folder
    // that the test removes.
    return "env HOME=" + profile + " MOZ_HEADLESS=1 firefox-esr --headless --no-remote --profile " + profile + " " + url;
}

class BrowserMarks : public ::testing::TestWithParam<Browser> {};

TEST_P(BrowserMarks, EveryRequestCarriesARefusedMark)
{
    const Browser& browser = GetParam();
    // `command -v` prints nothing for a program that is not on the PATH.
    if (shellOutput(std::string("command -v ") + browser.program).empty())
        GTEST_SKIP() << browser.program << " is not installed: its row needs it";
    Recorder own(""), other("");
    const std::string ownOrigin = "http://127.0.0.1:" + std::to_string(own.port());
    own.setPage(pageAsking(ownOrigin, "http://127.0.0.1:" + std::to_string(other.port())));
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char pattern[] = "/tmp/talvex-browser-marks-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path folder = pattern;

    // The browser in a process group of its own, ended once the page said so.
    const std::string command = browser.command((folder / "profile").string(), ownOrigin + "/");
    const pid_t child = fork();
    if (child == 0) {
        // The child's pid becomes its group's id, so that the later kill(-child) also reaches the
        // helper processes the browser starts.
        setpgid(0, 0);
        // With "exec" the shell is replaced by the command, so the pid that is reaped belongs to
        // the browser and not to a shell around it.
        execl("/bin/sh", "sh", "-c", ("exec " + command + " > /dev/null 2>&1").c_str(), nullptr);
        // Reached only when execl failed. _exit skips the exit handlers and buffered output copied
        // from the test process.
        _exit(127);
    }
    ASSERT_GT(child, 0);
    const bool done = own.waitForDone(testsupport::scaled(std::chrono::milliseconds(120000)));
    // Kill, reap and removal come before the verdict, because FAIL returns from the test and would
    // leave them undone.
    kill(-child, SIGKILL);
    waitpid(child, nullptr, 0);
    std::error_code ignored;
    // The error_code overload reports a folder that cannot be removed without throwing, so a
    // leftover does not decide the test.
    std::filesystem::remove_all(folder, ignored);
    if (!done) {
        std::string lines;
        for (Recorder* r : {&own, &other})
            for (const Recorded& request : r->requests())
                lines += request.line + "\n";
        FAIL() << browser.name << " did not finish the page; what came:\n" << lines;
    }

    std::vector<Recorded> all = own.requests();
    for (const Recorded& r : other.requests())
        all.push_back(r);
    // An empty list would pass this loop, so the path checks further down are what show that there
    // was something to judge.
    for (const Recorded& request : all) {
        SCOPED_TRACE(std::string(browser.name) + ": " + request.line);
        // rfind from position 0 is a starts-with test. Preflights go by marks_browser_request and
        // the other requests by marks_web_page; in both cases one marked name is enough.
        const bool preflight = request.line.rfind("OPTIONS ", 0) == 0;
        bool marked = false;
        std::string names;
        for (const std::string& name : request.names) {
            names += name + " ";
            marked = marked || (preflight ? httpserver::marks_browser_request(name) : httpserver::marks_web_page(name));
        }
        EXPECT_TRUE(marked) << "no refused header among: " << names;
    }
    // The page's requests came, on both ports (a favicon's may come too).
    for (const std::string& origin : {std::string("own"), std::string("other")}) {
        Recorder& recorder = origin == "own" ? own : other;
        std::string lines;
        for (const Recorded& r : recorder.requests())
            lines += r.line + "\n";
        // The " HTTP/1.1" added to each path pins its end, so a longer path that merely starts the
        // same does not count.
        for (const char* path : {"GET /api/fetch-cors", "GET /api/fetch-no-cors", "POST /api/fetch-post",
                                 "GET /api/xhr", "POST /api/beacon", "GET /api/image", "GET /api/script",
                                 "GET /api/style", "GET /api/frame", "POST /api/form", "GET /api/fetch-credentials"})
            EXPECT_NE(lines.find(std::string(path) + " HTTP/1.1"), std::string::npos)
                << browser.name << ", " << origin << " port: " << path << " missing from\n" << lines;
        // The method is left open: the page's own port gets the PUT itself, while the other port
        // gets an OPTIONS whose reply grants nothing, so no PUT follows.
        EXPECT_NE(lines.find("/api/fetch-preflight HTTP/1.1"), std::string::npos) << browser.name << ", " << origin;
    }
}

INSTANTIATE_TEST_SUITE_P(RealBrowsers, BrowserMarks,
                         ::testing::Values(Browser{"Chromium", "chromium", chromiumCommand},
                                           Browser{"Firefox ESR", "firefox-esr", firefoxCommand}),
                         [](const ::testing::TestParamInfo<Browser>& info) {
                             // A test name may hold only letters, digits and underscores, so the
                             // display name "Firefox ESR" with its space cannot serve. Comparing
                             // through std::string compares the text and not two pointers.
                             return std::string(info.param.program == std::string("chromium") ? "Chromium"
                                                                                              : "FirefoxEsr");
                         });

}  // namespace
