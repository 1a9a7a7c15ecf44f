#include "SystemRandom.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include "Library.h"
#include "../EngineUtils.h"

namespace {

// One buffer per thread; bytes are handed out once and wiped as they go.
struct RandomBuffer {
    u8 bytes[4096];
    size_t pos = sizeof(bytes);
    ~RandomBuffer() { SecureZero(bytes, sizeof(bytes)); }
};

thread_local RandomBuffer randomBuffer;

bool ReadSource(u8* out, size_t length)
{
    while (length > 0) {
        ssize_t got = getrandom(out, length, 0);
        if (got < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        out += got;
        length -= static_cast<size_t>(got);
    }
    return true;
}

bool Refill()
{
    if (!ReadSource(randomBuffer.bytes, sizeof(randomBuffer.bytes))) {
        return false;
    }
    randomBuffer.pos = 0;
    return true;
}

u32 systemRandomWord = 0;

}  // namespace

bool SystemRandomFill(void* buffer, u64 length)
{
    u8* out = static_cast<u8*>(buffer);
    RandomBuffer& rb = randomBuffer;
    while (length > 0) {
        if (rb.pos == sizeof(rb.bytes) && !Refill()) {
            return false;
        }
        size_t take = sizeof(rb.bytes) - rb.pos;
        if (take > length) {
            take = static_cast<size_t>(length);
        }
        memcpy(out, rb.bytes + rb.pos, take);
        SecureZero(rb.bytes + rb.pos, take);
        rb.pos += take;
        out += take;
        length -= take;
    }
    return true;
}

u32 GetSystemRandomWord(void)
{
    u8 b[4];
    if (!SystemRandomFill(b, sizeof(b))) {
        systemRandomWord = 0;
        return 0;
    }
    systemRandomWord = static_cast<u32>(b[0]) | static_cast<u32>(b[1]) << 8 |
                       static_cast<u32>(b[2]) << 16 | static_cast<u32>(b[3]) << 24;
    SecureZero(b, sizeof(b));
    return systemRandomWord;
}
