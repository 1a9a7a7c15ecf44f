// Claims a port as the tests' own picker does, for scripts: prints it and
// holds the claim until the reader of its output has gone.
#include <poll.h>
#include <unistd.h>

#include <cstdio>

#include "ClaimedPort.h"

int main()
{
    std::printf("%u\n", static_cast<unsigned>(testsupport::claimPort()));
    if (std::fflush(stdout) != 0)
        return 1;
    // A pipe's writing end reports an error once nobody reads it.
    pollfd out{STDOUT_FILENO, 0, 0};
    while (::poll(&out, 1, -1) >= 0 && (out.revents & (POLLERR | POLLHUP | POLLNVAL)) == 0) {
    }
    return 0;
}
