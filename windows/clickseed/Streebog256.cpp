// The 396-byte context is the stand-alone digest's record with 32-bit
// counters; every step is done by the stand-alone digest on a copy.
#include "Streebog256.h"

#include "Crypto/Streebog.h"
#include "WindowRunner.h"

#include <cstring>

namespace talvex::clickseed {

namespace {

// The flag and the six 64-byte arrays take 385 bytes; three bytes of padding align count at 388,
// size follows at 392, and the total is 396. Reordering or resizing a field breaks the layout
// callers hold.
struct Context {
    uint8_t initialised;
    uint8_t h[64];
    uint8_t sigma[64];
    uint8_t N[64];
    uint8_t m[64];
    uint8_t lps[64];
    uint8_t compress[64];
    uint32_t count;
    uint32_t size;
};
static_assert(sizeof(Context) == kStreebog256ContextSize, "context layout");

// Status values of the stand-alone digest. An update may end with either one, while the final step
// accepts kSuccess alone.
constexpr uint32_t kSuccess = 65535;
constexpr uint32_t kPartial = 1;

// Message M2 of the standard (72 bytes, in the order they are hashed) and
// its 256-bit hash code in output order.
const uint8_t kSelftestMessage[72] = {
    0xd1, 0xe5, 0x20, 0xe2, 0xe5, 0xf2, 0xf0, 0xe8, 0x2c, 0x20, 0xd1, 0xf2, 0xf0, 0xe8, 0xe1, 0xee,
    0xe6, 0xe8, 0x20, 0xe2, 0xed, 0xf3, 0xf6, 0xe8, 0x2c, 0x20, 0xe2, 0xe5, 0xfe, 0xf2, 0xfa, 0x20,
    0xf1, 0x20, 0xec, 0xee, 0xf0, 0xff, 0x20, 0xf1, 0xf2, 0xf0, 0xe5, 0xeb, 0xe0, 0xec, 0xe8, 0x20,
    0xed, 0xe0, 0x20, 0xf5, 0xf0, 0xe0, 0xe1, 0xf0, 0xfb, 0xff, 0x20, 0xef, 0xeb, 0xfa, 0xea, 0xfb,
    0x20, 0xc8, 0xe3, 0xee, 0xf0, 0xe5, 0xe2, 0xfb};
const uint8_t kSelftestDigest[32] = {
    0x9d, 0xd2, 0xfe, 0x4e, 0x90, 0x40, 0x9e, 0x5d, 0xa8, 0x7f, 0x53, 0x97, 0x6d, 0x74, 0x05, 0xb0,
    0xc0, 0xca, 0xc6, 0x28, 0xfc, 0x66, 0x9a, 0x74, 0x1d, 0x50, 0x06, 0x3c, 0x55, 0x7e, 0x8f, 0x50};

// The caller's block may be unaligned: it is read and written by copy.
void load(const void* ctx, Context& c, GostR3411Context_& g)
{
    std::memcpy(&c, ctx, sizeof c);
    g.initialised = c.initialised;
    std::memcpy(g.h, c.h, 64);
    std::memcpy(g.sigma, c.sigma, 64);
    std::memcpy(g.N, c.N, 64);
    std::memcpy(g.m, c.m, 64);
    // The last two areas have other names in the stand-alone record: lps is scratch and compress
    // is K. store() must use the same pairing, or a context would change between calls.
    std::memcpy(g.scratch, c.lps, 64);
    std::memcpy(g.K, c.compress, 64);
    g.count = c.count;
    g.size = c.size;
}

void store(void* ctx, Context& c, const GostR3411Context_& g)
{
    c.initialised = g.initialised;
    std::memcpy(c.h, g.h, 64);
    std::memcpy(c.sigma, g.sigma, 64);
    std::memcpy(c.N, g.N, 64);
    std::memcpy(c.m, g.m, 64);
    std::memcpy(c.lps, g.scratch, 64);
    std::memcpy(c.compress, g.K, 64);
    c.count = static_cast<uint32_t>(g.count);
    c.size = static_cast<uint32_t>(g.size);
    std::memcpy(ctx, &c, sizeof c);
}

void wipeCopies(Context& c, GostR3411Context_& g)
{
    windows::wipe(&c, sizeof c);
    windows::wipe(&g, sizeof g);
}

}  // namespace

int streebog256_init(void* ctx, int* size)
{
    if (!size)
        return 0;
    // This query is the one case that writes *size; with a context given, the caller's value stays
    // as it was.
    if (!ctx) {
        *size = kStreebog256ContextSize;
        return 1;
    }
    Context c;
    std::memset(&c, 0, sizeof c);
    // A state filled with 0x01 is the standard's starting value for the 256-bit digest; the
    // 512-bit one starts from zeros. It must agree with the size of 32 set below.
    std::memset(c.h, 0x01, sizeof c.h);
    c.size = 32;
    c.initialised = 1;
    std::memcpy(ctx, &c, sizeof c);
    return 1;
}

int streebog256_update(void* ctx, const uint8_t* data, uint32_t length)
{
    if (!ctx || !data)
        return 0;
    if (length == 0)
        return 1;
    Context c;
    GostR3411Context_ g;
    load(ctx, c, g);
    // A zeroed context is refused, which includes one that streebog256_final has finished with: it
    // needs streebog256_init again.
    if (!g.initialised) {
        wipeCopies(c, g);
        return 0;
    }
    const uint32_t status = streebogUpdate(&g, data, length);
    // The state goes back to the caller whatever the status, and only then are the local copies
    // wiped, as they hold message data.
    store(ctx, c, g);
    wipeCopies(c, g);
    return status == kSuccess || status == kPartial ? 1 : 0;
}

int streebog256_final(void* ctx, uint8_t* out)
{
    if (!ctx || !out)
        return 0;
    Context c;
    GostR3411Context_ g;
    load(ctx, c, g);
    if (!g.initialised) {
        wipeCopies(c, g);
        return 0;
    }
    uint8_t digest[64] = {};
    // The result goes to a 64-byte local buffer first. Its first 32 bytes reach out only on
    // success, so a failed call leaves out untouched.
    const uint32_t status = streebogFinal(&g, digest);
    if (status == kSuccess)
        std::memcpy(out, digest, 32);
    windows::wipe(digest, sizeof digest);
    wipeCopies(c, g);
    // Cleared on failure too, so a context that got this far cannot be finalised twice.
    std::memset(ctx, 0, kStreebog256ContextSize);
    return status == kSuccess ? 1 : 0;
}

// The 72-byte message is longer than one 64-byte block, so the check covers a full block as well
// as the padded remainder of 8 bytes.
int streebog256_selftest()
{
    alignas(8) uint8_t ctx[kStreebog256ContextSize];
    int size = 0;
    uint8_t digest[32] = {};
    if (!streebog256_init(ctx, &size) ||
        !streebog256_update(ctx, kSelftestMessage, sizeof kSelftestMessage) ||
        !streebog256_final(ctx, digest))
        return 0;
    return std::memcmp(digest, kSelftestDigest, sizeof digest) == 0 ? 1 : 0;
}

}  // namespace talvex::clickseed
