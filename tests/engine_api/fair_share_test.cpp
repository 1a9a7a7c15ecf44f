// A running `Talvex --no-gui start` pushed on by another local account: the
// service serves its own account alone, so the other account's connections
// are closed unread on every route and whatever they hold open, while the
// owner is served all the while; and the owner's own bodies and sockets are
// given back as soon as their client goes.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <ostream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "CloseWait.h"
#include "OtherAccount.h"
#include "ServiceClient.h"
#include "SessionSupport.h"
#include "TimeScale.h"
#include "UnixAccount.h"

namespace {

using namespace enginetest;
using Clock = std::chrono::steady_clock;
using testsupport::scaled;

const std::string prngPassword = "prng-password-1";

// The server's figures (its README): the time a header may take and how
// often it reports.
const size_t mebibyte = 1048576;
const auto headerTime = std::chrono::seconds(10);
const auto reportInterval = std::chrono::seconds(10);

// What one run of peer_flood reports.
struct Flood {
    std::string output;
    std::map<std::string, long long> figures;

    long long operator[](const std::string& name) const
    {
        const auto found = figures.find(name);
        return found == figures.end() ? -2 : found->second;
    }
};

Flood figuresOf(const std::string& output)
{
    Flood result;
    result.output = output;
    std::istringstream words(output);
    std::string word;
    while (words >> word) {
        const size_t equals = word.find('=');
        if (equals != std::string::npos)
            result.figures[word.substr(0, equals)] = std::atoll(word.c_str() + equals + 1);
    }
    return result;
}

// The other account and its copies of the flooding and the requesting client.
class FairShare : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!testsupport::UnixAccount::possible())
            return;
        peer = new testsupport::UnixAccount("tvxht");
        copy = new testsupport::ProgramCopy(PEER_FLOOD_PROGRAM, {PEER_REQUEST_PROGRAM});
    }
    static void TearDownTestSuite()
    {
        delete copy;
        delete peer;
        copy = nullptr;
        peer = nullptr;
    }
    void SetUp() override { token = service().logIn(); }

    // Skips a test that needs the other account when it cannot be had.
    static bool otherAccount()
    {
        if (!testsupport::UnixAccount::possible())
            return false;
        EXPECT_TRUE(peer->ready()) << peer->error();
        return peer->ready();
    }

    // peer_flood in the background, run by the other account or by the owner.
    static std::future<Flood> flood(int connections, const std::string& mode, std::chrono::seconds duration,
                                    bool asOwner = false)
    {
        const std::vector<std::string> argv{asOwner ? std::string(PEER_FLOOD_PROGRAM) : copy->program().string(),
                                            std::to_string(service().port), std::to_string(connections), mode,
                                            std::to_string(duration.count())};
        return std::async(std::launch::async, [argv, asOwner] {
            if (!asOwner)
                return figuresOf(peer->run(argv).second);
            std::string command;
            for (const std::string& word : argv)
                command += word + " ";
            std::string output;
            if (FILE* pipe = ::popen(command.c_str(), "r")) {
                char buffer[4096];
                for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
                    output.append(buffer, n);
                ::pclose(pipe);
            }
            return figuresOf(output);
        });
    }

    // What the other account got back for the request bytes (peer_request).
    static std::string sendAsOther(const std::string& request)
    {
        const std::filesystem::path file = copy->folder() / ("request" + std::to_string(++requests));
        {
            std::ofstream out(file, std::ios::binary);
            out << request;
        }
        std::filesystem::permissions(file, std::filesystem::perms(0644));
        const std::string program = (copy->folder() / "peer_request").string();
        return peer->run({program, std::to_string(service().port), "0", file.string()}).second;
    }

    static testsupport::UnixAccount* peer;
    static testsupport::ProgramCopy* copy;
    static int requests;
    std::string token;
};

testsupport::UnixAccount* FairShare::peer = nullptr;
testsupport::ProgramCopy* FairShare::copy = nullptr;
int FairShare::requests = 0;

// The owner's client asking for a while: log-in, version, digests.
struct OwnerAnswers {
    int served = 0;
    int failed = 0;
    std::chrono::milliseconds worst{0};
    std::string firstFailure;
};

OwnerAnswers askAsOwner(const std::string& token, std::chrono::seconds duration)
{
    OwnerAnswers answers;
    const auto timed = [&](const std::string& what, const std::string& method, const std::string& path,
                           const std::string& body, const std::string& withToken) {
        const Clock::time_point start = Clock::now();
        const testhttp::Reply reply = service().send(method, path, body, withToken);
        answers.worst = std::max(answers.worst,
                                 std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start));
        if (reply.status == 200) {
            ++answers.served;
        } else if (answers.failed++ == 0) {
            answers.firstFailure = what + ": " + std::to_string(reply.status) + " " + reply.error + reply.body.substr(0, 300);
        }
        return reply;
    };
    // One digest fed all the while (a session keeps a bounded number of them).
    const testhttp::Reply created = timed("a new digest", "POST", "/api/engine/hash/x", "", token);
    const std::string usi = created.status == 200 ? jsonString(created.body) : "none";
    const Clock::time_point end = Clock::now() + duration;
    while (Clock::now() < end) {
        timed("version", "GET", "/api/authenticate/version", "", "");
        timed("log-in", "POST", "/api/authenticate/user", sessiontest::ownIdentity(prngPassword), "");
        timed("digest data", "PUT", "/api/engine/hash/x/" + usi, base64(bytesOf("owner's data")), token);
    }
    timed("the digest", "GET", "/api/engine/hash/x/" + usi, "", token);
    return answers;
}

std::string header(const std::string& method, const std::string& path, const std::vector<std::string>& lines)
{
    std::string text = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(service().port) + "\r\n";
    for (const std::string& line : lines)
        text += line + "\r\n";
    return text + "\r\n";
}

// A connection of the owner's, written to whole and read until a reply's
// status line or the end.
// The header time runs from the connect: make what is sent first, then
// connect (building 100 MiB takes seconds on a loaded machine).
class Connection {
public:
    Connection()
    {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in service{};
        service.sin_family = AF_INET;
        service.sin_port = htons(enginetest::service().port);
        service.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&service), sizeof service) == 0;
    }
    ~Connection() { close(); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    bool connected() const { return connected_; }
    bool write(const std::string& bytes) const
    {
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            sent += static_cast<size_t>(n);
        }
        return true;
    }
    std::string statusLine(std::chrono::milliseconds timeout) const
    {
        std::string received;
        const Clock::time_point end = Clock::now() + timeout;
        char buffer[4096];
        while (received.find("\r\n") == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            pollfd wait{fd_, POLLIN, 0};
            if (left <= 0 || poll(&wait, 1, static_cast<int>(left)) <= 0)
                break;
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            received.append(buffer, static_cast<size_t>(n));
        }
        return received.substr(0, received.find("\r\n"));
    }
    uint16_t localPort() const
    {
        sockaddr_in own{};
        socklen_t length = sizeof own;
        return getsockname(fd_, reinterpret_cast<sockaddr*>(&own), &length) == 0 ? ntohs(own.sin_port) : 0;
    }
    // Reads what came after a status line, for a short reply.
    void drain() const
    {
        char buffer[4096];
        pollfd wait{fd_, POLLIN, 0};
        while (poll(&wait, 1, 20) > 0 && recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT) > 0) {
        }
    }
    void close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_ = -1;
    bool connected_ = false;
};

// The service's sockets of the port whose peer has closed and that it has
// not closed yet.
size_t closeWaitSockets()
{
    return testsupport::closeWaitSockets(service().port);
}

// Whether every byte written on the connection has been read by the
// service: none waits in the client's send queue nor in the service's
// receive queue (the kernel's table, its "tx_queue:rx_queue" column).
bool readByService(const Connection& connection)
{
    char client[8], own[8];
    std::snprintf(client, sizeof client, ":%04X", connection.localPort());
    std::snprintf(own, sizeof own, ":%04X", service().port);
    std::ifstream table("/proc/net/tcp");
    std::string line;
    std::getline(table, line);
    bool clientEmpty = false, serviceEmpty = false;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        if (!(fields >> slot >> local >> remote >> state >> queues) || local.size() < 5 || remote.size() < 5)
            continue;
        const bool isClient = local.compare(local.size() - 5, 5, client) == 0 && remote.compare(remote.size() - 5, 5, own) == 0;
        const bool isService = local.compare(local.size() - 5, 5, own) == 0 && remote.compare(remote.size() - 5, 5, client) == 0;
        if (isClient)
            clientEmpty = queues.substr(0, queues.find(':')) == "00000000";
        if (isService)
            serviceEmpty = queues.substr(queues.find(':') + 1) == "00000000";
    }
    return clientEmpty && serviceEmpty;
}

// The kernel's lines of those sockets, with their queues, for a failure's message.
std::string closeWaitDetails()
{
    std::string shown;
    for (const std::string& line : testsupport::closeWaitLines(service().port))
        shown += line + "\n";
    return shown;
}

// The service's last line about the connections and bodies it held and closed.
std::string lastReport()
{
    const std::string log = service().log();
    const size_t at = log.rfind("HTTP server, last");
    return at == std::string::npos ? std::string("none\n") : log.substr(at, log.find('\n', at) - at + 1);
}

// The connections of the other account refused in the service's report
// lines since `from` (an offset in its log), by the count after "uid N: ".
long long refusedInReports(const std::string& log, size_t from, uint32_t uid)
{
    const std::string marker = "uid " + std::to_string(uid) + ": ";
    long long total = 0;
    for (size_t at = log.find("HTTP server, last", from); at != std::string::npos;
         at = log.find("HTTP server, last", at + 1)) {
        const size_t end = log.find('\n', at);
        const size_t found = log.find(marker, at);
        if (found != std::string::npos && found < end)
            total += std::atoll(log.c_str() + found + marker.size());
    }
    return total;
}

// Waits for the report lines to count `expected` refusals of the uid.
long long awaitRefusals(size_t from, uint32_t uid, long long expected)
{
    long long counted = 0;
    const Clock::time_point end = Clock::now() + reportInterval + scaled(std::chrono::seconds(5));
    while ((counted = refusedInReports(service().log(), from, uid)) < expected && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    return counted;
}

// Every route, the tokenless ones included, answers the other account
// nothing: its connection is closed unread, and one report line counts it.
TEST_F(FairShare, OtherAccountsAreRefusedOnEveryRoute)
{
    if (!otherAccount())
        GTEST_SKIP() << testsupport::UnixAccount::whyNot();
    const std::string identity = sessiontest::ownIdentity(prngPassword);
    const auto request = [](const std::string& method, const std::string& path, const std::string& body,
                            std::vector<std::string> lines) {
        lines.push_back("Connection: close");
        if (!body.empty())
            lines.push_back("Content-Length: " + std::to_string(body.size()));
        return header(method, path, lines) + body;
    };
    const struct {
        std::string what;
        std::string request;
    } rows[] = {
        {"the version", request("GET", "/api/authenticate/version", "", {})},
        {"a self-test", request("POST", "/api/selftest", "[\"rng\"]", {})},
        {"a log-in claiming the owner", request("POST", "/api/authenticate/user", identity, {})},
        {"the integrity check", request("POST", "/api/integrity", "{}", {})},
        {"the key list with the owner's token", request("GET", "/api/kmanager/domestic/keys", "", {"authToken: " + token})},
        {"a header the server could not parse", "GET /api/authenticate/version HTTP/1.1\r\nno colon here\r\n\r\n"},
        {"nothing but a request line", "GET / HTTP/1.1\r\n"},
    };
    const size_t from = service().log().size();
    for (const auto& row : rows) {
        const std::string reply = sendAsOther(row.request);
        EXPECT_EQ(reply.find("HTTP/"), std::string::npos) << row.what << ": " << reply.substr(0, 300);
        EXPECT_EQ(service().send("GET", "/api/authenticate/version").status, 200) << row.what;
    }
    const long long counted = awaitRefusals(from, peer->uid(), std::size(rows));
    EXPECT_GE(counted, static_cast<long long>(std::size(rows))) << lastReport();
    // Counted, never a line each: nothing of the requests reached the log.
    const std::string added = service().log().substr(from);
    EXPECT_EQ(added.find("/api/selftest"), std::string::npos) << added.substr(0, 2000);
    EXPECT_EQ(added.find("no colon"), std::string::npos) << added.substr(0, 2000);
    // The owner's session is untouched.
    EXPECT_EQ(service().send("GET", "/api/kmanager/domestic/keys", "", token).status, 200);
}

// One way of holding requests open, from many connections at once.
struct Holding {
    std::string what;
    int connections;
    std::string mode;
};

void PrintTo(const Holding& holding, std::ostream* out)
{
    *out << holding.what;
}

class HeldByAnotherAccount : public FairShare, public ::testing::WithParamInterface<Holding> {};

// However the other account holds its connections, each is closed at once
// and unanswered, and the owner is answered at once meanwhile.
TEST_P(HeldByAnotherAccount, NothingIsHeld)
{
    if (!otherAccount())
        GTEST_SKIP() << testsupport::UnixAccount::whyNot();
    const Holding& row = GetParam();
    const size_t from = service().log().size();
    std::future<Flood> held = flood(row.connections, row.mode, std::chrono::seconds(6));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const OwnerAnswers owner = askAsOwner(token, std::chrono::seconds(4));
    const Flood flooded = held.get();
    std::printf("[ figures  ] %s: owner served %d, failed %d, worst %lld ms; other account: %s",
                row.what.c_str(), owner.served, owner.failed, static_cast<long long>(owner.worst.count()),
                flooded.output.c_str());
    EXPECT_EQ(owner.failed, 0) << owner.firstFailure;
    EXPECT_GT(owner.served, 10);
    EXPECT_LT(owner.worst, scaled(std::chrono::milliseconds(2000)));
    EXPECT_EQ(flooded["opened"] + flooded["refused"], row.connections) << flooded.output;
    EXPECT_EQ(flooded["maxOpen"], 0) << flooded.output;
    EXPECT_EQ(flooded["answered"], 0) << flooded.output;
    // Counted in the report lines (with what an earlier test's connections left to tell).
    EXPECT_GE(awaitRefusals(from, peer->uid(), flooded["opened"]), flooded["opened"]) << lastReport();
}

INSTANTIATE_TEST_SUITE_P(Holdings, HeldByAnotherAccount,
                         ::testing::Values(Holding{"a body byte every 5 s", 300, "trickle:1000:5000"},
                                           Holding{"a complete header and no body", 256, "silent:1000"},
                                           Holding{"60 MiB bodies sent at once", 4,
                                                   "send:" + std::to_string(60 * mebibyte) + ":" +
                                                       std::to_string(60 * mebibyte)},
                                           Holding{"a next header trickled", 4, "rehead:500"}));

// After an answered request the next header must come whole within the
// header time too, however steadily its bytes trickle (the owner's own).
TEST_F(FairShare, EveryHeaderHasItsDeadline)
{
    std::future<Flood> slow = flood(4, "rehead:500", headerTime + scaled(std::chrono::seconds(8)), true);
    const Flood flooded = slow.get();
    std::printf("[ figures  ] next header trickled: %s", flooded.output.c_str());
    EXPECT_EQ(flooded["opened"], 4) << flooded.output;
    EXPECT_EQ(flooded["endOpen"], 0) << flooded.output;
    EXPECT_GE(flooded["lastClose"], 0) << flooded.output;
    EXPECT_LE(flooded["lastClose"],
              std::chrono::duration_cast<std::chrono::milliseconds>(headerTime + scaled(std::chrono::seconds(3)))
                  .count())
        << flooded.output;
}

// A declared length reserves nothing: the owner's body of the largest size
// is read and answered while other connections of its own declare the
// whole budget and send nothing.
TEST_F(FairShare, DeclaredLengthsReserveNothing)
{
    const auto duration = std::chrono::seconds(8);
    std::future<Flood> large = flood(2, "silent:" + std::to_string(100 * mebibyte), duration, true);
    std::future<Flood> rest = flood(1, "silent:" + std::to_string(56 * mebibyte), duration, true);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::string request = header("POST", "/api/authenticate/user", {"Content-Length: 104857600"}) +
                                std::string(104857600, 'x');
    Connection big;
    ASSERT_TRUE(big.connected());
    ASSERT_TRUE(big.write(request));
    EXPECT_EQ(big.statusLine(scaled(std::chrono::milliseconds(20000))), "HTTP/1.1 500 Internal Server Error");
    const Flood declaredLarge = large.get();
    const Flood declaredRest = rest.get();
    std::printf("[ figures  ] 2 x 100 MiB declared: %s[ figures  ] 56 MiB declared: %s", declaredLarge.output.c_str(),
                declaredRest.output.c_str());
    EXPECT_EQ(declaredLarge["opened"], 2) << declaredLarge.output;
    EXPECT_EQ(declaredRest["opened"], 1) << declaredRest.output;
}

// The body time counts the client's time only: while 16 connections of the
// owner's loop self-tests on the one handler thread, the owner's largest
// upload, sent at once, is read between them and answered, never cut.
TEST_F(FairShare, AnUploadOutlastsABusyThread)
{
    std::atomic<bool> done{false};
    std::atomic<int> selftests{0}, failures{0};
    std::vector<std::thread> loopers;
    const std::string selftest = header("POST", "/api/selftest", {"Content-Length: 8"}) + "[\"core\"]";
    for (int i = 0; i < 16; ++i)
        loopers.emplace_back([&] {
            Connection looping;
            while (!done) {
                if (!looping.write(selftest) ||
                    looping.statusLine(scaled(std::chrono::milliseconds(20000))) != "HTTP/1.1 200 OK") {
                    ++failures;
                    return;
                }
                // The rest of the reply: its body is short.
                looping.drain();
                ++selftests;
            }
        });
    const std::string request = header("POST", "/api/authenticate/user", {"Content-Length: 104857600"}) +
                                std::string(104857600, 'x');
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    Connection upload;
    const Clock::time_point start = Clock::now();
    // The loopers are joined whatever happens here.
    const bool written = upload.write(request);
    EXPECT_TRUE(written);
    const std::string status = written ? upload.statusLine(scaled(std::chrono::milliseconds(600000))) : "";
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
    done = true;
    for (std::thread& looper : loopers)
        looper.join();
    std::printf("[ figures  ] 100 MiB upload answered after %lld ms beside %d self-tests of 16 connections\n",
                static_cast<long long>(took), selftests.load());
    EXPECT_EQ(status, "HTTP/1.1 500 Internal Server Error");
    EXPECT_EQ(failures.load(), 0);
    EXPECT_GT(selftests.load(), 16);
}

// A body's bytes count from their arrival until the request ends, and the
// request ends as soon as its client goes, not when the connection times out.
TEST_F(FairShare, BudgetComesBackWhenThePeerCloses)
{
    const auto declaring = [](size_t bytes) {
        return header("POST", "/api/authenticate/user", {"Content-Length: " + std::to_string(bytes)});
    };
    const std::string large = declaring(100 * mebibyte);
    const std::string largeRequest = large + std::string(100 * mebibyte, 'x');
    const struct {
        std::string what;
        std::vector<size_t> declared;
        size_t sent;
        int trickled;  // bytes sent one by one afterwards
        bool full;     // a third declared 100 MiB does not fit meanwhile
    } rows[] = {
        {"90 MiB of two bodies", {100 * mebibyte, 100 * mebibyte}, 90 * mebibyte, 0, true},
        {"a byte of three bodies", {100 * mebibyte, 100 * mebibyte, 56 * mebibyte}, 1, 0, false},
        {"three bodies trickled", {100 * mebibyte, 100 * mebibyte, 56 * mebibyte}, 0, 6, false},
    };
    for (const auto& row : rows) {
        {
            std::vector<std::unique_ptr<Connection>> going;
            for (size_t declared : row.declared) {
                const std::string request = declaring(declared) + std::string(row.sent, 'x');
                going.push_back(std::make_unique<Connection>());
                ASSERT_TRUE(going.back()->write(request)) << row.what;
            }
            for (int i = 0; i < row.trickled; ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                for (const auto& connection : going)
                    ASSERT_TRUE(connection->write("x")) << row.what;
            }
            // Every byte sent is read, and so counted, before the next step.
            const Clock::time_point sent = Clock::now();
            const auto allRead = [&] {
                return std::all_of(going.begin(), going.end(), [](const auto& c) { return readByService(*c); });
            };
            while (!allRead() && Clock::now() - sent < scaled(std::chrono::seconds(20)))
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            ASSERT_TRUE(allRead()) << row.what;
            if (row.full) {
                Connection third;
                ASSERT_TRUE(third.write(large));
                EXPECT_EQ(third.statusLine(scaled(std::chrono::milliseconds(20000))),
                          "HTTP/1.1 503 Service Unavailable")
                    << row.what;
            }
        }
        // The clients went mid-body: their bytes are freed and their sockets closed.
        const Clock::time_point gone = Clock::now();
        std::string status;
        while (Clock::now() - gone < scaled(std::chrono::seconds(20))) {
            Connection again;
            // Refused (503, the connection closed mid-write) while the bytes
            // are still held; read whole and answered once they are freed.
            const bool whole = again.write(largeRequest);
            status = again.statusLine(scaled(std::chrono::milliseconds(20000)));
            if (whole && status != "HTTP/1.1 503 Service Unavailable")
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        EXPECT_EQ(status, "HTTP/1.1 500 Internal Server Error") << row.what;
        size_t waiting = closeWaitSockets();
        const Clock::time_point looked = Clock::now();
        while (waiting != 0 && Clock::now() - looked < scaled(std::chrono::seconds(10))) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            waiting = closeWaitSockets();
        }
        EXPECT_EQ(waiting, 0u) << row.what << "\n" << closeWaitDetails();
    }
}

}  // namespace
