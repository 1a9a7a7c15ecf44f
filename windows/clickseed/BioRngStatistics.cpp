// The statistical tests of a collected seed, the engine's own among them. Kept apart from the collector
// and free of Qt, so that whatever hands out seeds can apply the same tests.
#include "BioRng.h"

#include <algorithm>

#include "gostkern.h"

namespace talvex::clickseed {

namespace {

int bitAt(const uint8_t* bytes, int i)
{
    return (bytes[i / 8] >> (i % 8)) & 1;
}

}  // namespace

bool BioRng::pokerTest(const uint8_t* bytes)
{
    int bins[16] = {};
    for (size_t i = 0; i < kResultSize; ++i) {
        ++bins[bytes[i] >> 4];
        ++bins[bytes[i] & 0x0F];
    }
    double sum = 0;
    for (int count : bins)
        sum += (count - 4) * (count - 4) / 4.0;
    return sum <= 34;
}

bool BioRng::statisticalTests(const uint8_t* bytes)
{
    constexpr int kBits = kResultSize * 8;
    int ones = 0, transitions = 0, run = 1, longest = 1;
    for (int i = 0; i < kBits; ++i) {
        ones += bitAt(bytes, i);
        if (i == 0)
            continue;
        if (bitAt(bytes, i) != bitAt(bytes, i - 1)) {
            ++transitions;
            run = 1;
        } else {
            longest = std::max(longest, ++run);
        }
    }
    return ones >= 101 && ones <= 155 && transitions >= 101 && transitions <= 154 && longest <= 25 &&
           pokerTest(bytes) && TestRandomSequence(bytes, nullptr) == GK_SUCCESS;
}

}  // namespace talvex::clickseed
