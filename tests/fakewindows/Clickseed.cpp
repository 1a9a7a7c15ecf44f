// Test-only libclickseed.so: the seed collection answered from the script.
// BioRngException and the seed's statistical tests are the real library's,
// compiled in.
#include "clickseed.h"

#include "BioRng.h"
#include "FakeWindows.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string>

namespace {

constexpr size_t kResultSize = 32;

// The outcome of the last BIORNG_InitWindow of this process.
struct Collection {
    // Empty covers every case with nothing to hand out: no collection yet, a cancelled or failed
    // one, and one already fetched. Only Ready vouches for the bytes in seed.
    enum class State { Empty, Ready, Bad } state = State::Empty;
    unsigned char seed[kResultSize] = {};
};

Collection collection;

void wipeCollection()
{
    fakewindows::wipe(collection.seed, kResultSize);
    collection.state = Collection::State::Empty;
}

int hexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Takes exactly 64 hex digits in either case, two per byte with the high one first: "1f" gives 1 *
// 16 + 15 = 31. Bytes before a bad digit are already written to out when it returns false, so the
// caller wipes them.
bool parseHex(const std::string& text, unsigned char* out)
{
    if (text.size() != 2 * kResultSize)
        return false;
    for (size_t i = 0; i < kResultSize; ++i) {
        const int high = hexDigit(text[2 * i]);
        const int low = hexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return false;
        out[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return true;
}

// Counts bits from the lowest of each byte: i = 10 is bit 2 of byte 1.
int bitAt(const unsigned char* bytes, size_t i)
{
    return (bytes[i / 8] >> (i % 8)) & 1;
}

// The checks a collected seed passes before the real library hands it out,
// with the longest run of equal bits kept below 25 as the engine wants of a
// seed.
bool soundSeed(const unsigned char* bytes)
{
    if (!talvex::clickseed::BioRng::statisticalTests(bytes))
        return false;
    // The first bit already counts as a run of one, and runs continue across byte borders: 24
    // equal bits pass, the 25th rejects the seed.
    int run = 1;
    for (size_t i = 1; i < kResultSize * 8; ++i) {
        run = bitAt(bytes, i) == bitAt(bytes, i - 1) ? run + 1 : 1;
        if (run > 24)
            return false;
    }
    return true;
}

bool drawRandom(unsigned char* out)
{
    size_t done = 0;
    // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop
    // continues behind the bytes it has.
    while (done < kResultSize) {
        const ssize_t n = getrandom(out + done, kResultSize - done, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

bool fillRandom(unsigned char* out)
{
    // A rejected draw is overwritten whole by the next one; only a failing getrandom ends the loop
    // without a seed.
    do {
        if (!drawRandom(out))
            return false;
    } while (!soundSeed(out));
    return true;
}

}  // namespace

extern "C" int BIORNG_InitWindow()
{
    wipeCollection();
    std::optional<std::string> line = fakewindows::takeAnswer(fakewindows::Window::Seed);
    std::string kind = "none";
    int result = 0;
    // Compared before the "seed " prefix below, which this line also has; there "random" would be
    // parsed as hex and refused.
    if (line && *line == "seed random") {
        kind = "seed";
        if (fillRandom(collection.seed)) {
            collection.state = Collection::State::Ready;
            result = 1;
        }
    } else if (line && line->rfind("seed ", 0) == 0) {
        kind = "seed";
        if (parseHex(line->substr(5), collection.seed)) {
            collection.state = Collection::State::Ready;
            result = 1;
        } else {
            kind = "seed-malformed";
            wipeCollection();
        }
    } else if (line && *line == "seed-bad") {
        kind = "seed-bad";
        collection.state = Collection::State::Bad;
        result = 1;
    } else if (line) {
        kind = *line;  // "seed-cancel" or "fail"
    }
    // The line may hold the seed in hex. The log gets only kind.
    if (line)
        fakewindows::wipe(line->data(), line->size());
    fakewindows::logCall("BIORNG_InitWindow", {}, kind);
    return result;
}

extern "C" int BIORNG_NoDisplay()
{
    return fakewindows::answeredAsWithoutDisplay() ? 1 : 0;
}

extern "C" int BIORNG_GetResult(unsigned char* out)
{
    if (!out)
        return 0;
    // Copied because wipeCollection resets the state, while the choice of exception below still
    // needs it.
    const Collection::State state = collection.state;
    fakewindows::logCall("BIORNG_GetResult", {},
                         state == Collection::State::Ready ? "seed"
                         : state == Collection::State::Bad ? "seed-bad"
                                                            : "none");
    if (state == Collection::State::Ready) {
        std::memcpy(out, collection.seed, kResultSize);
        // A collection is handed out once: a second call without a new BIORNG_InitWindow finds
        // Empty and throws.
        wipeCollection();
        return 1;
    }
    std::memset(out, 0, kResultSize);
    wipeCollection();
    if (state == Collection::State::Bad)
        throw BioRngException("BioRNG result statistical test failed!");
    throw BioRngException("BioRNG not entropy got");
}
