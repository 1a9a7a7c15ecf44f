// The tests' port picker: no port it hands out can be the own end of a
// client's connection, and none goes to two processes while both live.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <vector>

#include "ClaimedPort.h"

namespace {

TEST(ClaimedPort, PortsLieOutsideTheKernelsRangeForOwnEndsAndAreFree)
{
    int low = 0;
    int high = 0;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    ASSERT_GT(high, low);
    std::set<uint16_t> seen;
    for (int i = 0; i < 20; ++i) {
        const uint16_t port = testsupport::claimPort();
        EXPECT_TRUE(port < low || port > high) << port << " in " << low << "-" << high;
        EXPECT_TRUE(testsupport::claimedport::free(AF_INET, port)) << port;
        EXPECT_TRUE(seen.insert(port).second) << port << " handed out twice";
    }
}

TEST(ClaimedPort, NoOtherProcessGetsAPortWhileItsClaimerLives)
{
    std::set<uint16_t> own;
    for (int i = 0; i < 50; ++i)
        own.insert(testsupport::claimPort());
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        // A process of its own: the claims of this copy's parent are not its.
        for (int i = 0; i < 200; ++i) {
            const uint16_t port = testsupport::claimPort();
            if (::write(pipeEnds[1], &port, sizeof port) != sizeof port)
                ::_exit(1);
        }
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    std::vector<uint16_t> theirs;
    uint16_t port = 0;
    while (::read(pipeEnds[0], &port, sizeof port) == sizeof port)
        theirs.push_back(port);
    ::close(pipeEnds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(theirs.size(), 200u);
    for (const uint16_t taken : theirs)
        EXPECT_EQ(own.count(taken), 0u) << taken << " claimed by both";
    // Gone with its process, the child's claims are free for others again.
    const int again = testsupport::claimedport::claim(theirs.front());
    EXPECT_GE(again, 0);
    ::close(again);
}

}  // namespace
