// Who holds the service's port, as the kernel tells it: for a client's own
// connection (127.0.0.1 and [::1]; accepted or still in the listener's
// queue) and for starting and stopping (the lock's holder, a process of the
// account on the port without the lock, another account, nothing).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "ClaimedPort.h"
#include "Loopback.h"
#include "PortSquatter.h"
#include "UnixAccount.h"
#include "platform/Processes.h"
#include "platform/ServicePort.h"

namespace {

using Kind = platform::PortHolder::Kind;

const char* const notFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";

struct Descriptor {
    explicit Descriptor(int fd = -1) : fd(fd) {}
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

// A connected client socket to the loopback address of the family.
int connectTo(int family, uint16_t port)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const testsupport::LoopbackAddress address(family, port);
    if (::connect(fd, address.get(), address.length) == 0)
        return fd;
    ::close(fd);
    return -1;
}

// A listener of this process on the loopback address of the family; port 0
// picks one.
int listenOn(int family, uint16_t& port)
{
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (testsupport::bindLoopback(fd, family, port) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return -1;
    }
    sockaddr_storage own{};
    socklen_t length = sizeof own;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &length);
    port = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in&>(own).sin_port
                                   : reinterpret_cast<sockaddr_in6&>(own).sin6_port);
    return fd;
}

class ServicePort : public ::testing::Test {
protected:
    void SetUp() override
    {
        char pattern[] = "/tmp/talvex-port-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        locked = (root / "locked").string();
        free = (root / "free").string();
        ::mkdir(locked.c_str(), 0700);
        ::mkdir(free.c_str(), 0700);
        // This process is the service of `locked` (for the whole program).
        ASSERT_EQ(platform::holdServiceLock(locked), 0);
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    std::filesystem::path root;
    std::string locked;
    std::string free;
};

const int families[] = {AF_INET, AF_INET6};

std::string familyName(int family) { return family == AF_INET ? "127.0.0.1" : "[::1]"; }

TEST_F(ServicePort, AConnectionToAnotherAccountsListener)
{
    if (!testsupport::UnixAccount::possible())
        GTEST_SKIP() << testsupport::UnixAccount::whyNot();
    const testsupport::UnixAccount other("tvxsock");
    ASSERT_TRUE(other.ready()) << other.error();
    const uint16_t port = testsupport::claimPort();
    testsupport::PortSquatter squatter(port, notFound, other.uid(), other.gid());
    ASSERT_TRUE(squatter.ready()) << squatter.error();
    for (const int family : families) {
        SCOPED_TRACE(familyName(family));
        Descriptor client(connectTo(family, port));
        ASSERT_GE(client.fd, 0);
        const platform::PortHolder holder = platform::connectionHolder(client.fd, locked);
        EXPECT_EQ(holder.kind, Kind::otherAccount);
        EXPECT_EQ(holder.uid, other.uid());
        EXPECT_EQ(holder.port, port);
        EXPECT_EQ(platform::describe(holder), "port " + std::to_string(port) + " is held by a program of account " +
                                                  other.name() + " (uid " + std::to_string(other.uid()) + ")");
    }
    // To start and stop too, the port is another account's.
    const platform::PortHolder held = platform::portHolder(free, port);
    EXPECT_EQ(held.kind, Kind::otherAccount);
    EXPECT_EQ(held.uid, other.uid());
}

// A listener of the account's own that holds no service lock: a connection
// to it is not the service's; to start and stop it is the service (of an
// earlier release) only when it runs the program, else a process of the
// account's that keeps the port.
TEST_F(ServicePort, AConnectionToAnOwnListenerThatIsNotTheService)
{
    const uint16_t port = testsupport::claimPort();
    testsupport::PortSquatter squatter(port, notFound);
    ASSERT_TRUE(squatter.ready()) << squatter.error();
    for (const std::string* folder : {&locked, &free})
        for (const int family : families) {
            SCOPED_TRACE(familyName(family) + " " + *folder);
            Descriptor client(connectTo(family, port));
            ASSERT_GE(client.fd, 0);
            const platform::PortHolder holder = platform::connectionHolder(client.fd, *folder);
            EXPECT_EQ(holder.kind, Kind::ownProcess);
            EXPECT_EQ(holder.pid, squatter.pid());
            EXPECT_EQ(platform::describe(holder), "port " + std::to_string(port) + " is held by process " +
                                                      std::to_string(squatter.pid()) +
                                                      " of yours, which is not the service");
        }
    const platform::PortHolder other = platform::portHolder(free, port);
    EXPECT_EQ(other.kind, Kind::ownProcess);
    EXPECT_FALSE(other.locked);
    EXPECT_EQ(other.pid, squatter.pid());
    {
        const uint16_t earlier = testsupport::claimPort();
        testsupport::PortSquatter release(earlier, notFound, std::nullopt, 0, (root / "stop_signal.txt").string());
        ASSERT_TRUE(release.ready()) << release.error();
        const platform::PortHolder running = platform::portHolder(free, earlier);
        EXPECT_EQ(running.kind, Kind::service);
        EXPECT_FALSE(running.locked);
        EXPECT_EQ(running.pid, release.pid());
    }
    // The lock's holder is the service wherever it listens.
    const platform::PortHolder lockHolder = platform::portHolder(locked, port);
    EXPECT_EQ(lockHolder.kind, Kind::service);
    EXPECT_TRUE(lockHolder.locked);
    EXPECT_EQ(lockHolder.pid, ::getpid());
}

// The lock's holder listens: its connection is the service's while it waits
// in the listener's queue and once accepted; another folder's service it is
// not.
TEST_F(ServicePort, AConnectionToTheLockHolder)
{
    for (const int family : families) {
        SCOPED_TRACE(familyName(family));
        uint16_t port = 0;
        Descriptor listener(listenOn(family, port));
        ASSERT_GE(listener.fd, 0);
        Descriptor client(connectTo(family, port));
        ASSERT_GE(client.fd, 0);
        platform::PortHolder holder = platform::connectionHolder(client.fd, locked);
        EXPECT_EQ(holder.kind, Kind::service) << "waiting to be accepted";
        EXPECT_EQ(holder.pid, ::getpid());
        EXPECT_EQ(platform::describe(holder), "");
        EXPECT_EQ(platform::connectionHolder(client.fd, free).kind, Kind::ownProcess);

        Descriptor accepted(::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC));
        ASSERT_GE(accepted.fd, 0);
        holder = platform::connectionHolder(client.fd, locked);
        EXPECT_EQ(holder.kind, Kind::service) << "accepted";
        EXPECT_EQ(platform::connectionHolder(client.fd, free).kind, Kind::ownProcess);

        // Its end gone, nobody holds the connection.
        ::close(accepted.fd);
        accepted.fd = -1;
        ::close(listener.fd);
        listener.fd = -1;
        EXPECT_NE(platform::connectionHolder(client.fd, locked).kind, Kind::service);
    }
}

TEST_F(ServicePort, NothingAtThePort)
{
    const uint16_t port = testsupport::claimPort();
    const platform::PortHolder holder = platform::portHolder(free, port);
    EXPECT_EQ(holder.kind, Kind::none);
    EXPECT_EQ(platform::describe(holder), "");
}

}  // namespace

namespace {

// A folder of another account (reached through a link, say) whose lock that
// account's process holds: no service of a third account that asks, however
// readable the lock file is. Root sees every account's.
TEST(ServiceLock, AnotherAccountsHolderIsNoServiceOfOurs)
{
    if (!testsupport::UnixAccount::possible())
        GTEST_SKIP() << testsupport::UnixAccount::whyNot();
    const testsupport::UnixAccount other("tvxlk", true);
    const testsupport::UnixAccount asker("tvxla");
    ASSERT_TRUE(other.ready()) << other.error();
    ASSERT_TRUE(asker.ready()) << asker.error();
    const std::filesystem::path folder = other.home() / ".Talvex";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::chown(folder.c_str(), other.uid(), other.gid()), 0);
    ::chmod(other.home().c_str(), 0755);
    ::chmod(folder.c_str(), 0755);
    int held[2], done[2];
    ASSERT_EQ(::pipe(held), 0);
    ASSERT_EQ(::pipe(done), 0);
    const pid_t holder = ::fork();
    if (holder == 0) {
        ::close(held[0]);
        ::close(done[1]);
        if (!other.become() || platform::holdServiceLock(folder.string()) != 0)
            ::_exit(121);
        ::chmod((folder / platform::serviceLockName).c_str(), 0644);
        [[maybe_unused]] const ssize_t told = ::write(held[1], "h", 1);
        char end = 0;
        [[maybe_unused]] const ssize_t got = ::read(done[0], &end, 1);
        ::_exit(0);
    }
    ::close(held[1]);
    ::close(done[0]);
    char mark = 0;
    ASSERT_EQ(::read(held[0], &mark, 1), 1);
    int answer[2];
    ASSERT_EQ(::pipe(answer), 0);
    const pid_t asking = ::fork();
    if (asking == 0) {
        ::close(answer[0]);
        if (!asker.become())
            ::_exit(121);
        const pid_t seen = platform::runningService(folder.string());
        [[maybe_unused]] const ssize_t told = ::write(answer[1], &seen, sizeof seen);
        ::_exit(0);
    }
    ::close(answer[1]);
    pid_t seen = 0;
    const bool told = ::read(answer[0], &seen, sizeof seen) == sizeof seen;
    ::close(answer[0]);
    ::waitpid(asking, nullptr, 0);
    const pid_t byRoot = platform::runningService(folder.string());
    ::close(done[1]);
    ::waitpid(holder, nullptr, 0);
    ::close(held[0]);
    ASSERT_TRUE(told);
    EXPECT_EQ(seen, -1) << "another account's process " << holder << " taken for the asker's service";
    EXPECT_EQ(byRoot, holder);
}

}  // namespace
