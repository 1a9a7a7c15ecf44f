// Tokens, users and the session registry: token texts and their checks, the
// lifetime rule on a settable clock, identities read from log-in bodies,
// identity checks through /proc, and the registry with its marker files.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <future>
#include <thread>

#include <httpserver.hpp>

#include "Config.h"
#include "LogCapture.h"
#include "SessionSupport.h"
#include "TokenLongevity.h"
#include "Users/Users.h"
#include "exceptions/Exceptions.h"
#include "platform/Platform.h"
#include "platform/Sockets.h"

namespace {

using crypto::authentication::Token;
using crypto::authentication::User;
using crypto::authentication::Users;

// Clock values count ticks of a tenth of a microsecond, 10000000 to the second, so one hour is
// 3600 * second = 36000000000 ticks.
const int64_t second = 10000000;
const int64_t epoch = 1700000000LL * second;

// Replaces the clock of the authentication code for as long as the object lives. The installed
// callback reads `time` through `this`, so a test moves time by assigning the field, and the
// object must stay where it was built. The destructor passes nullptr, so that no callback to a
// dead object remains.
struct FixedClock {
    FixedClock() { crypto::authentication::setClock([this] { return time; }); }
    ~FixedClock() { crypto::authentication::setClock(nullptr); }
    int64_t time = epoch;
};

// Forty consecutive byte values from `start`, wrapping past 255 to 0. Different starts give
// different tokens, and forty bytes are 320 bits, which is exactly 64 base32 characters of 5 bits
// with no padding.
std::vector<uint8_t> counterBytes(uint8_t start)
{
    std::vector<uint8_t> bytes(40);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(start + i);
    return bytes;
}

// Takes the path of a real request: the text goes in as the `authToken` header and the Token
// constructor for requests reads and checks it. A refused header leaves here as that constructor's
// exception.
Token headerToken(const std::string& header)
{
    httpserver::request_builder builder;
    builder.header("authToken", header);
    return Token(builder.request);
}

// Gives the message of a thrown std::exception, or the empty string when the action returns
// normally, which is how the row tables below spell "accepted". An exception of another type
// passes through.
std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "";
}

// The identity of the test process itself, which passes both the account check and the process
// check. Tests change single fields of it, so that a refusal can be put down to the changed field.
// The pin stays unset.
User ownUser()
{
    User user;
    user.systemUserName = platform::userName();
    user.systemUserId = platform::accountSid();
    user.processName = sessiontest::ownExecutableName();
    user.processId = std::to_string(getpid());
    return user;
}

TEST(SessionToken, FortyBytesGiveSixtyFourCharactersAndBack)
{
    const Token token(counterBytes(1));
    const std::string text = token.text();
    ASSERT_EQ(text.size(), 64u);
    EXPECT_EQ(text.find('='), std::string::npos);
    // The tail is the last ten characters: 64 - 10 = 54 is where it starts.
    EXPECT_EQ(token.tail, text.substr(54));
    EXPECT_EQ(Token(text).bytes, counterBytes(1));
    EXPECT_EQ(headerToken(text).text(), text);
}

TEST(SessionToken, UnpaddedBase32DecodesEveryLength)
{
    // RFC 4648 section 10, the padding removed.
    const struct {
        std::string text;
        std::string bytes;
    } rows[] = {{"MY", "f"},           {"MZXQ", "fo"},         {"MZXW6", "foo"},
                {"MZXW6YQ", "foob"}, {"MZXW6YTB", "fooba"}, {"MZXW6YTBOI", "foobar"}};
    for (const auto& row : rows) {
        const std::vector<uint8_t> decoded = crypto::authentication::base32DecodeUnpadded(row.text);
        EXPECT_EQ(std::string(decoded.begin(), decoded.end()), row.bytes) << row.text;
    }
    // In order: nine characters leave 5 bits over, which no whole number of bytes does; "MZ"
    // leaves the bits 01 after its one byte, where "MY" leaves 00; then lower case, two texts with
    // padding, and a single character, too short for a byte.
    for (const char* text : {"MZXW6YTBO", "MZ", "mzxq", "MY======", "MZXW6===", "M"})
        EXPECT_ANY_THROW(crypto::authentication::base32DecodeUnpadded(text)) << text;
}

TEST(SessionToken, HeaderChecks)
{
    // The length is checked first, then the characters, then the decoding. Ten characters are just
    // enough: "ABCDEFGHIA" is 50 bits, six bytes and two zero bits over. In the last row the
    // quoted part holds no wrong character at all, which shows that the message keeps to the tail
    // and leaves "SECRETPART" out.
    const struct {
        std::string header;
        std::string error;  // empty: accepted
    } rows[] = {
        {"", "Invalid token: length less than 10 (0)"},
        {"ABCDEFGHI", "Invalid token: length less than 10 (9)"},
        {"ABCDEFGHIA", ""},
        // A minus sign is refused by the USI check, naming only the last 10 characters.
        {"ABCDEFGH-JKLMNOP", "Invalid usi \"GH-JKLMNOP\" from header `authToken`"},
        {"SECRETPART-ABCDEFGHIJ", "Invalid usi \"ABCDEFGHIJ\" from header `authToken`"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(errorOf([&] { headerToken(row.header); }), row.error) << row.header;
    // USI characters that are no base32: the decoder's own error.
    for (const char* header : {"AAAAAAAAAAA", "AAAAAAAA_AAAAAAA", "AAAAAAAAAAAAAAA="})
        EXPECT_ANY_THROW(headerToken(header)) << header;
}

TEST(SessionToken, LifetimeBoundaries)
{
    // The clock has to be fixed before the token is made, because the token's age counts from the
    // time of its making.
    FixedClock clock;
    // The longevity is static and shared with the other tests, so it is put back at the end. The
    // checks in between are EXPECT, not ASSERT, since an ASSERT would return before the restoring
    // line.
    const double saved = Token::longevity;
    Token::longevity = 3600.0;
    const Token token(counterBytes(7));
    const int64_t lifetime = 3600 * second;
    // A token lives from offset 0 up to, but not including, its lifetime. A clock set back to
    // before its making (-1) counts as dead too.
    const struct {
        int64_t offset;
        bool alive;
    } rows[] = {{0, true}, {lifetime - 1, true}, {lifetime, false}, {lifetime + 1, false}, {-1, false}};
    for (const auto& row : rows) {
        // Set from `epoch` and not added up, so the rows don't depend on their order.
        clock.time = epoch + row.offset;
        EXPECT_EQ(token.isAlive(), row.alive) << row.offset;
    }
    Token::longevity = saved;
}

TEST(SessionToken, LifetimeFromTheConfiguration)
{
    const double saved = Token::longevity;
    // The setting is in hours and the longevity in seconds: 1 gives 3600, 24 gives 86400. A
    // missing value and one out of range both end at 86400.
    const struct {
        std::string text;
        double seconds;
    } rows[] = {
        {"[common]\ntoken_longevity=1\n", 3600.0},
        {"[common]\ntoken_longevity=24\n", 86400.0},
        {"[common]\ntoken_longevity=48\n", 86400.0},  // out of range: the default
        {"[common]\n", 86400.0},
    };
    for (const auto& row : rows) {
        // Cleared first, so that a row can't pass on the value the row before it left behind.
        Token::longevity = 0;
        setTokenLongevity(Config(row.text));
        EXPECT_EQ(Token::longevity, row.seconds) << row.text;
    }
    // One hour: a token dies 3600 seconds after it was made.
    setTokenLongevity(Config("[common]\ntoken_longevity=1\n"));
    FixedClock clock;
    const Token token(counterBytes(3));
    // One tick short of the hour the token still lives; the single tick added below ends it.
    clock.time += 3600 * second - 1;
    EXPECT_TRUE(token.isAlive());
    clock.time += 1;
    EXPECT_FALSE(token.isAlive());
    Token::longevity = saved;
}

TEST(SessionUser, ReadFromLogInBody)
{
    // The body carries an unknown key, "extra", which is ignored, and a pin, which is read but
    // must not come out again in the dump below.
    const User user(hoardix::Json::parse(
        R"({"systemUserName":"anna","systemUserId":"1000","processId":"42","processName":"/opt/TalvexControl","pin":"p","extra":1})"));
    EXPECT_EQ(user.systemUserName, "anna");
    EXPECT_EQ(user.systemUserId, "1000");
    EXPECT_EQ(user.processId, "42");
    EXPECT_EQ(user.processName, "/opt/TalvexControl");
    EXPECT_EQ(user.pin, std::optional<std::string>("p"));
    EXPECT_EQ(hoardix::Json::dump(user),
              R"({"processId":"42","processName":"/opt/TalvexControl","systemUserId":"1000","systemUserName":"anna"})");
    EXPECT_EQ(user.describe(), "[anna, /opt/TalvexControl, 42]");

    const User withoutPin(hoardix::Json::parse(
        R"({"systemUserName":"anna","systemUserId":"1000","processId":"42","processName":"x"})"));
    // The pin is the one optional field: its absence leaves the optional empty, while a missing
    // name or process id is an error that names the key.
    EXPECT_FALSE(withoutPin.pin);

    const struct {
        std::string body;
        std::string error;
    } refused[] = {
        {R"({"systemUserId":"1","processId":"2","processName":"x"})", "No key \"systemUserName\" found"},
        {R"({"systemUserName":"a","systemUserId":"1","processName":"x"})", "No key \"processId\" found"},
    };
    for (const auto& row : refused)
        EXPECT_EQ(errorOf([&] { User(hoardix::Json::parse(row.body)); }), row.error);
    // The process id has to be a JSON string. The number 2 is not converted but fails the cast.
    EXPECT_THROW(User(hoardix::Json::parse(
                     R"({"systemUserName":"a","systemUserId":"1","processId":2,"processName":"x"})")),
                 std::bad_any_cast);
    EXPECT_THROW(User(hoardix::Json::parse("[]")), hoardix::Json::CastError);
}

TEST(SessionUser, AccountComparedWithoutLetterCase)
{
    // Installed before the first check, so that the warnings counted below cover each isCurrent
    // call of this test.
    testsupport::LogCapture log;
    User user = ownUser();
    EXPECT_TRUE(user.isCurrent());
    std::string upper = user.systemUserName;
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // a plain char can hold for letters outside ASCII.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    user.systemUserName = upper;
    EXPECT_TRUE(user.isCurrent());
    EXPECT_TRUE(log.messages(el::Level::Warning).empty());
    // One letter more makes it another account. This refusal gives the single warning, with the
    // real name first and the claimed one second.
    user.systemUserName = platform::userName() + "x";
    EXPECT_FALSE(user.isCurrent());
    ASSERT_EQ(log.messages(el::Level::Warning).size(), 1u);
    EXPECT_EQ(log.messages(el::Level::Warning)[0],
              "current user name is `" + platform::userName() + "`, not `" + platform::userName() + "x`");
}

// A second thread of this process, waiting until it goes.
class WaitingThread {
public:
    // The thread starts in the initializer list and uses both promises at once, which works
    // because they are declared, and so constructed, before `thread_`.
    WaitingThread()
        : thread_([this] {
              // The kernel's own id of this thread. It differs from getpid(), which is the same in
              // every thread of a process.
              id_.set_value(static_cast<pid_t>(syscall(SYS_gettid)));
              done_.get_future().wait();
          })
    {
        // Waits until the thread has published its id, so id() is valid as soon as the constructor
        // returns.
        idValue_ = id_.get_future().get();
    }
    ~WaitingThread()
    {
        // Releases the thread before joining it. Without this the join would wait forever, and
        // without the join the destructor of a running std::thread would end the program.
        done_.set_value();
        thread_.join();
    }
    pid_t id() const { return idValue_; }

private:
    std::promise<pid_t> id_;
    std::promise<void> done_;
    std::thread thread_;
    // Declared after `thread_`, so its initial 0 is set while the thread may already run. The
    // thread therefore hands its id over through the promise and doesn't write here.
    pid_t idValue_ = 0;
};

TEST(SessionUser, ProcessIdentity)
{
    sessiontest::Sleeper sleeper;
    const WaitingThread thread;
    const std::string sleepPid = std::to_string(sleeper.pid());
    // A process is accepted when the id is written exactly as the system writes it and the name's
    // last part after "/" equals the executable's. The odd spellings of the id add to a live
    // process's number, so it is the spelling that gets them refused.
    const struct {
        std::string processName;
        std::string processId;
        bool alive;
    } rows[] = {
        {"sleep", sleepPid, true},
        {"/usr/bin/sleep", sleepPid, true},     // a folder path before the name
        {"C:\\bin\\sleep", sleepPid, false},     // only "/" separates here
        {"Sleep", sleepPid, false},              // letter case counts
        {"sleep", "0" + sleepPid, false},        // a leading zero
        {"sleep", "+" + sleepPid, false},
        {"sleep", sleepPid + " ", false},
        {"sleep", "../" + sleepPid, false},
        {"sleep", std::to_string(sessiontest::deadPid()), false},
        {"sleep", "99999999999", false},
        {"sleep", "", false},
        {sessiontest::ownExecutableName(), std::to_string(getpid()), true},
        // A thread's id has a folder under /proc too, but names no process.
        {sessiontest::ownExecutableName(), std::to_string(thread.id()), false},
    };
    for (const auto& row : rows) {
        // A fresh identity for each row, so the account fields stay right and just the name and id
        // decide.
        User user = ownUser();
        user.processName = row.processName;
        user.processId = row.processId;
        EXPECT_EQ(user.isAlive(), row.alive) << row.processName << " " << row.processId;
    }
}

// A listener on `address` at the port (0: one the system chooses) and one
// connection of this process to it, from 127.0.0.1.
struct Loopback {
    explicit Loopback(const char* address, uint16_t port = 0)
    {
        const int on = 1;
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        server.sin_family = AF_INET;
        server.sin_port = htons(port);
        inet_pton(AF_INET, address, &server.sin_addr);
        bind(listener, reinterpret_cast<sockaddr*>(&server), sizeof server);
        socklen_t length = sizeof server;
        // With port 0 the system picks the port at bind, so the address is read back here; the
        // connect below and serverPort() need the real number.
        getsockname(listener, reinterpret_cast<sockaddr*>(&server), &length);
        // The backlog lets the kernel finish the handshake by itself, so one thread can connect
        // first and accept afterwards.
        listen(listener, 2);
        client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        setsockopt(client, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(client, reinterpret_cast<sockaddr*>(&local), sizeof local);
        connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server);
        length = sizeof local;
        getsockname(client, reinterpret_cast<sockaddr*>(&local), &length);
        // Negative when the accept failed; the tests assert on it before they use the connection.
        accepted = accept(listener, nullptr, nullptr);
    }
    ~Loopback()
    {
        close(accepted);
        close(client);
        close(listener);
    }
    std::string serverAddress() const
    {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &server.sin_addr, text, sizeof text);
        return text;
    }
    // The address structures keep ports in network byte order; these two give them in the order of
    // the host.
    uint16_t clientPort() const { return ntohs(local.sin_port); }
    uint16_t serverPort() const { return ntohs(server.sin_port); }

    int listener = -1, client = -1, accepted = -1;
    sockaddr_in server{}, local{};
};

TEST(SessionUser, ConnectionFoundByItsWholeFourTuple)
{
    const Loopback own("127.0.0.1");
    ASSERT_GE(own.accepted, 0);
    // The socket table: the client's end, and nothing for a tuple nobody uses.
    const std::optional<platform::TcpSocket> socket = platform::findTcpSocket(own.local, own.server);
    ASSERT_TRUE(socket);
    EXPECT_EQ(socket->uid, geteuid());
    EXPECT_TRUE(socket->established);
    EXPECT_NE(socket->inode, 0u);
    sockaddr_in nobody = own.local;
    // The port next to the client's, with 65535 going to 1, since adding one would wrap to port 0.
    nobody.sin_port = htons(static_cast<uint16_t>(own.clientPort() == 65535 ? 1 : own.clientPort() + 1));
    EXPECT_FALSE(platform::findTcpSocket(nobody, own.server));
    // The listener is no connection.
    sockaddr_in anyPeer{};
    anyPeer.sin_family = AF_INET;
    // The lookup may find the listener or nothing; both are fine as long as it isn't reported as
    // established.
    const std::optional<platform::TcpSocket> listening = platform::findTcpSocket(own.server, anyPeer);
    EXPECT_FALSE(listening && listening->established);

    // A connection of this process to the same port on another loopback
    // address does not stand in for one to the service from its local port.
    const Loopback decoy("127.0.0.2", own.serverPort());
    ASSERT_GE(decoy.accepted, 0);
    sessiontest::Sleeper other;
    User me = ownUser();
    me.processName = sessiontest::ownExecutableName();
    me.processId = std::to_string(getpid());
    User sleeper = ownUser();
    sleeper.processName = "sleep";
    sleeper.processId = std::to_string(other.pid());
    const WaitingThread waiting;
    User thread = me;
    thread.processId = std::to_string(waiting.id());
    // The first row is the real connection, and the refused ones depart from it in the process,
    // the server address or the peer port. The decoy's own four-tuple holds, which shows that its
    // peer port is refused at the service because the whole tuple doesn't match, not because the
    // connection is unknown.
    const struct {
        std::string what;
        const User* user;
        std::string server;
        uint16_t peerPort;
        uint16_t serverPort;
        bool holds;
    } rows[] = {
        {"the connection", &me, "127.0.0.1", own.clientPort(), own.serverPort(), true},
        {"another process", &sleeper, "127.0.0.1", own.clientPort(), own.serverPort(), false},
        {"another server address", &me, "127.0.0.3", own.clientPort(), own.serverPort(), false},
        {"another peer port", &me, "127.0.0.1", nobody.sin_port, own.serverPort(), false},
        {"the decoy's own four-tuple", &me, "127.0.0.2", decoy.clientPort(), decoy.serverPort(), true},
        {"the decoy's peer port at the service", &me, "127.0.0.1", decoy.clientPort(), own.serverPort(), false},
        {"a thread of the process", &thread, "127.0.0.1", own.clientPort(), own.serverPort(), false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.user->holdsConnection("127.0.0.1", row.peerPort, row.server, row.serverPort), row.holds)
            << row.what;
}

// The peer's end of a connection to an unaccepted listener, from an IPv6
// socket when `mapped` (127.0.0.1 as ::ffff:127.0.0.1).
struct Unaccepted {
    // Nobody calls accept here: the kernel completes the handshake into the listener's queue, so
    // the client's end is already established when the constructor returns. The zeroed `server`
    // asks for a port of the system's choice, read back by getsockname.
    explicit Unaccepted(bool mapped)
    {
        listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        server.sin_family = AF_INET;
        server.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(listener, reinterpret_cast<sockaddr*>(&server), sizeof server);
        socklen_t length = sizeof server;
        getsockname(listener, reinterpret_cast<sockaddr*>(&server), &length);
        listen(listener, 2);
        if (mapped) {
            client = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in6 target{};
            target.sin6_family = AF_INET6;
            // Both structures hold the port in network byte order, so it is copied without
            // conversion.
            target.sin6_port = server.sin_port;
            inet_pton(AF_INET6, "::ffff:127.0.0.1", &target.sin6_addr);
            connect(client, reinterpret_cast<sockaddr*>(&target), sizeof target);
            sockaddr_in6 own{};
            length = sizeof own;
            getsockname(client, reinterpret_cast<sockaddr*>(&own), &length);
            local.sin_family = AF_INET;
            local.sin_port = own.sin6_port;
            // A v4-mapped address is 16 bytes with the IPv4 address in the last four, hence the
            // offset 12. `local` then has the same form in both branches, and lookups need not
            // know which kind of socket was used.
            std::memcpy(&local.sin_addr, own.sin6_addr.s6_addr + 12, 4);
        } else {
            client = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            connect(client, reinterpret_cast<sockaddr*>(&server), sizeof server);
            length = sizeof local;
            getsockname(client, reinterpret_cast<sockaddr*>(&local), &length);
        }
    }
    ~Unaccepted()
    {
        // orphan() sets the client to -1 after closing it. Without this test the number would be
        // closed twice, and by then it could belong to another descriptor.
        if (client >= 0)
            close(client);
        close(listener);
    }
    // Closes the client's end, which goes on as the kernel's own until its
    // close is done; waits until the table shows it in FIN-WAIT-2.
    bool orphan()
    {
        // MSG_NOSIGNAL turns a broken connection into an error return instead of a SIGPIPE that
        // would end the test program.
        send(client, "GET", 3, MSG_NOSIGNAL);
        close(client);
        client = -1;
        // Up to 200 looks 10 ms apart, about two seconds. The state is reached once the other side
        // has acknowledged the close, and it lasts for a while because the listener's end isn't
        // closed.
        for (int i = 0; i < 200; ++i) {
            const std::optional<platform::TcpSocket> found = platform::findTcpSocket(local, server);
            if (found && found->state == TCP_FIN_WAIT2)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    int listener = -1, client = -1;
    sockaddr_in server{}, local{};
};

// What the socket table says of the peer's end: its own socket while open
// (from an IPv4 socket or from an IPv6 one through the v4-mapped address),
// no socket of anyone's once it was closed before the accept.
TEST(SocketTable, AnEndIsItsOwnersWhileItIsASocket)
{
    for (const bool mapped : {false, true}) {
        Unaccepted connection(mapped);
        std::optional<platform::TcpSocket> found = platform::findTcpSocket(connection.local, connection.server);
        ASSERT_TRUE(found) << (mapped ? "mapped" : "IPv4");
        EXPECT_EQ(found->uid, geteuid()) << mapped;
        EXPECT_TRUE(found->full) << mapped;
        EXPECT_TRUE(found->established) << mapped;
        EXPECT_NE(found->inode, 0u) << mapped;
        ASSERT_TRUE(connection.orphan()) << mapped;
        // The entry is still in the table after the close, so being found is not enough to have an
        // owner: `full` is what tells an open socket from the remains of one.
        found = platform::findTcpSocket(connection.local, connection.server);
        ASSERT_TRUE(found) << mapped;
        EXPECT_FALSE(found->full) << mapped;
    }
}

TEST(SessionUser, ProcessOfAnotherAccountIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process of another account with runuser";
    // The process is alive and its name and id are right, so the foreign account is the one thing
    // left to refuse it for.
    sessiontest::Sleeper foreign("nobody");
    User user = ownUser();
    user.processName = "sleep";
    user.processId = std::to_string(foreign.pid());
    EXPECT_FALSE(user.isAlive());
}

class SessionRegistry : public ::testing::Test {
protected:
    // The registry is a single instance shared by the whole program, so it is emptied on both
    // sides of a test: sessions from elsewhere don't get in and these don't get out.
    void SetUp() override { Users::instance().clear(); }
    void TearDown() override { Users::instance().clear(); }

    std::function<Token()> generator()
    {
        // Hands out counterBytes(1), counterBytes(2) and so on, one step per call, also across
        // several generators, as the counter belongs to the fixture.
        return [this] { return Token(counterBytes(next++)); };
    }

    sessiontest::TemporaryHome home;
    FixedClock clock;
    uint8_t next = 1;
};

TEST_F(SessionRegistry, EveryLogInGetsItsOwnToken)
{
    // Two log-ins with the same identity, not two different users: the registry must keep both
    // sessions side by side.
    User first = ownUser();
    User second = ownUser();
    const Token a = Users::instance().token(first, generator());
    const Token b = Users::instance().token(second, generator());
    EXPECT_NE(a.text(), b.text());
    home.mark(a.text());
    home.mark(b.text());
    EXPECT_EQ(Users::instance().authenticate(a).token().text(), a.text());
    EXPECT_EQ(Users::instance().authenticate(b).token().text(), b.text());
    // Looking up by user gives the session of the latest log-in, even when asked with the object
    // used for the first.
    EXPECT_EQ(Users::instance().findByUser(first).token().text(), b.text());

    // Logging out the earlier session leaves the later one.
    Users::instance().remove(Users::instance().authenticate(a));
    EXPECT_THROW(Users::instance().authenticate(a), exceptions::authentication::NoUser);
    EXPECT_EQ(Users::instance().authenticate(b).token().text(), b.text());
    EXPECT_NO_THROW(Users::instance().findByUser(first));
    Users::instance().remove(Users::instance().authenticate(b));
    // With the last session of this identity gone, the lookup by user fails as well.
    EXPECT_THROW(Users::instance().findByUser(first), std::out_of_range);
}

TEST_F(SessionRegistry, TokenNeedsMarkerAndLife)
{
    User user = ownUser();
    const Token token = Users::instance().token(user, generator());
    testsupport::LogCapture log;
    // Being registered is not enough. The marker file is looked for at each call, so making and
    // removing it below switches the same token on and off.
    EXPECT_THROW(Users::instance().authenticate(token), exceptions::authentication::NoTokenFile);
    home.mark(token.text());
    EXPECT_NO_THROW(Users::instance().authenticate(token));
    home.unmark(token.text());
    EXPECT_THROW(Users::instance().authenticate(token), exceptions::authentication::NoTokenFile);
    home.mark(token.text());
    // Moves the clock to the exact end of the lifetime. The marker is in place, so age alone
    // causes the refusal.
    clock.time += static_cast<int64_t>(Token::longevity) * second;
    EXPECT_THROW(Users::instance().authenticate(token), exceptions::authentication::TokenExpired);
    // The age is the registered token's, not that of the token presented.
    clock.time = epoch;
    // Turning the clock back makes the same token valid again, so the refusal for age did not
    // remove its entry.
    EXPECT_NO_THROW(Users::instance().authenticate(Token(token.text())));
    // No marker exists for this token either, yet the error is NoUser: the registry is asked
    // before the marker folder.
    EXPECT_THROW(Users::instance().authenticate(Token(counterBytes(99))), exceptions::authentication::NoUser);
    // Whatever was logged on the way, successes and refusals alike, must not contain the full
    // token text.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.message.find(token.text()), std::string::npos) << line.message;
}

TEST_F(SessionRegistry, ExpiredEntryIsReplacedAndNoted)
{
    User user = ownUser();
    Users::instance().token(user, generator());
    clock.time += static_cast<int64_t>(Token::longevity) * second;
    // Starts after the first log-in, so the one message expected below comes from the second.
    testsupport::LogCapture log;
    Users::instance().token(user, generator());
    const auto info = log.messages(el::Level::Info);
    ASSERT_EQ(info.size(), 1u);
    EXPECT_EQ(info[0], "token not alive, creating new");
}

TEST_F(SessionRegistry, ExpiredSessionsAreForgottenAtTheNextLogIn)
{
    const int64_t lifetime = static_cast<int64_t>(Token::longevity) * second;
    // A different process id makes a different user, so each call adds an entry to both maps and
    // not just to the tokens.
    auto logIn = [this](const std::string& pid) {
        User user = ownUser();
        user.processId = pid;
        return Users::instance().token(user, generator());
    };
    const Token first = logIn("1");
    // From here on `second` means this token and hides the tick constant, so the lifetime in ticks
    // has to be computed before it.
    const Token second = logIn("2");
    clock.time += lifetime / 2;
    const Token third = logIn("3");
    EXPECT_EQ(Users::instance().tokens.size(), 3u);
    EXPECT_EQ(Users::instance().users.size(), 3u);

    // The first two have expired, the third lives on.
    clock.time = epoch + lifetime;
    const Token fourth = logIn("4");
    EXPECT_EQ(Users::instance().tokens.size(), 2u);
    EXPECT_EQ(Users::instance().users.size(), 2u);
    EXPECT_EQ(Users::instance().tokens.count(first.text()), 0u);
    EXPECT_EQ(Users::instance().tokens.count(second.text()), 0u);
    home.mark(third.text());
    home.mark(fourth.text());
    EXPECT_NO_THROW(Users::instance().authenticate(third));
    EXPECT_NO_THROW(Users::instance().authenticate(fourth));
    // Given a marker so that a missing file can't be the reason for the refusal; the session
    // itself is gone.
    home.mark(first.text());
    EXPECT_THROW(Users::instance().authenticate(first), exceptions::authentication::NoUser);
}

TEST_F(SessionRegistry, RepeatedTokenIsDrawnAgainThenRefused)
{
    User first = ownUser();
    Users::instance().token(first, [] { return Token(counterBytes(1)); });
    User second = ownUser();
    second.processId = "1";
    int draws = 0;
    // The first draw repeats the token already registered and the second gives counterBytes(2),
    // which is the one that must be returned.
    const Token other = Users::instance().token(second, [&] { return Token(counterBytes(++draws == 1 ? 1 : 2)); });
    EXPECT_EQ(other.text(), Token(counterBytes(2)).text());
    User third = ownUser();
    third.processId = "2";
    // This generator has nothing but the taken token to offer, so the drawing has to give up with
    // an error and not go on without end.
    EXPECT_THROW(Users::instance().token(third, [] { return Token(counterBytes(1)); }),
                 exceptions::authentication::RepeatedToken);
    // The failed log-in leaves no half-made entry for the user.
    EXPECT_THROW(Users::instance().findByUser(third), std::out_of_range);
}

TEST_F(SessionRegistry, MarkerFolderIsTheProfiles)
{
    EXPECT_EQ(crypto::authentication::tokenFiles().directory(), home.tokens());
    EXPECT_EQ(crypto::authentication::tokenFiles().extension(), ".tvxt");
    // The folder doesn't exist yet: locking it fails, and the attempt must not create it, as the
    // next line checks.
    EXPECT_FALSE(crypto::authentication::tokenFiles().lock());
    EXPECT_FALSE(std::filesystem::exists(home.tokens()));
}

}  // namespace
