#include "platform/Platform.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

namespace platform {

bool openMissingStandardStreams()
{
    bool complete = true;
    for (int stream = 0; stream <= 2; ++stream) {
        if (::fcntl(stream, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower streams are open: the lowest free number is this one.
        const int null = ::open("/dev/null", O_RDWR);
        if (null == stream)
            continue;
        if (null < 0 || ::dup2(null, stream) != stream)
            complete = false;
        if (null >= 0)
            ::close(null);
    }
    return complete;
}

}  // namespace platform
