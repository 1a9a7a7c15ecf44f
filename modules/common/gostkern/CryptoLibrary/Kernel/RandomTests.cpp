// Random-sequence tests.
#include "RandomTests.h"

namespace {

struct ByteBits {
    u8 ones[256];
    ByteBits()
    {
        for (int v = 0; v < 256; ++v) {
            int c = 0;
            for (int b = 0; b < 8; ++b) {
                c += (v >> b) & 1;
            }
            ones[v] = static_cast<u8>(c);
        }
    }
};
const ByteBits byteBits;

// Bit statistics over a stream of bytes, bits taken from bit 0 to bit 7.
// A run is measured when it ends at a change; the run reaching the end of
// the data is not measured, and a stream without a change has a longest run of 1.
struct BitStats {
    u64 ones = 0;
    u64 changes = 0;
    u64 longestRun = 1;
    u64 run = 0;
    int previous = -1;

    void add(u8 value)
    {
        ones += byteBits.ones[value];
        for (int b = 0; b < 8; ++b) {
            int bit = (value >> b) & 1;
            if (previous < 0) {
                run = 1;
            } else if (bit == previous) {
                ++run;
            } else {
                ++changes;
                if (run > longestRun) {
                    longestRun = run;
                }
                run = 1;
            }
            previous = bit;
        }
    }
};

}  // namespace

const RandomSequenceBounds defaultRandomSequenceBounds = {32, 100, 156, 100, 155, 24};

u32 TestRandomSequence(const u8* bytes, const RandomSequenceBounds* bounds)
{
    if (bytes == nullptr) {
        return 0;
    }
    const RandomSequenceBounds& b = bounds != nullptr ? *bounds : defaultRandomSequenceBounds;
    BitStats stats;
    for (u64 i = 0; i < b.length; ++i) {
        stats.add(bytes[i]);
    }
    if (stats.ones <= b.onesLow || stats.ones >= b.onesHigh || stats.changes <= b.changesLow ||
        stats.changes >= b.changesHigh || stats.longestRun > b.maxRun) {
        return 0;
    }
    if (bounds != nullptr) {
        return GK_SUCCESS;
    }
    int counts[16] = {0};
    for (int i = 0; i < 32; ++i) {
        ++counts[bytes[i] >> 4];
        ++counts[bytes[i] & 15];
    }
    double x = 0.0;
    for (int v = 0; v < 16; ++v) {
        double d = counts[v] - 4.0;
        x += d * d;
    }
    x *= 0.25;
    return x > 34.0 ? 0 : GK_SUCCESS;
}
