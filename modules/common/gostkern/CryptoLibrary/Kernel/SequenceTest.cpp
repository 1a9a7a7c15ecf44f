// The quick test of a short random sequence. Needs nothing of the engine's
// state, so that whatever hands out seeds can compile it in.
#include "RandomBits.h"
#include "RandomTests.h"

namespace {

// The same figures for 32 or 64 bytes in N whole 64-bit words: the stream
// is the little-endian number of the bytes (bit i of the stream is bit i of
// the number), so ones and changes are population counts and a run longer
// than maxRun is maxRun equal neighbours in a row before the last change.

// One bits of v (no popcnt instruction assumed).
inline u64 PopCount(u64 v)
{
    v -= (v >> 1) & 0x5555555555555555ull;
    v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
    v = (v + (v >> 4)) & 0x0f0f0f0f0f0f0f0full;
    return (v * 0x0101010101010101ull) >> 56;
}

// out := x >> s.
template <int N>
inline void ShiftRight(const u64* x, u32 s, u64* out)
{
    const u32 words = s / 64;
    const u32 bits = s % 64;
    for (int i = 0; i < N; ++i) {
        const u32 at = static_cast<u32>(i) + words;
        const u64 lo = at < static_cast<u32>(N) ? x[at] : 0;
        const u64 hi = at + 1 < static_cast<u32>(N) ? x[at + 1] : 0;
        out[i] = bits == 0 ? lo : (lo >> bits) | (hi << (64 - bits));
    }
}

// True when x has k > 0 one bits in a row: the AND of x shifted by 0..k-1,
// built from runs of doubling length.
template <int N>
bool HasOnesInRow(const u64* x, u64 k)
{
    if (k > 64 * static_cast<u64>(N)) {
        return false;
    }
    u64 power[N], acc[N], shifted[N];  // power bit i: ones at i .. i + len - 1
    for (int i = 0; i < N; ++i) {
        power[i] = x[i];
        acc[i] = ~0ull;
    }
    u32 accLength = 0;
    for (u32 len = 1; len <= k; len *= 2) {
        if ((k & len) != 0) {
            ShiftRight<N>(power, accLength, shifted);
            for (int i = 0; i < N; ++i) {
                acc[i] &= shifted[i];
            }
            accLength += len;
        }
        if (2 * static_cast<u64>(len) > k) {
            break;
        }
        ShiftRight<N>(power, len, shifted);
        for (int i = 0; i < N; ++i) {
            power[i] &= shifted[i];
        }
    }
    u64 any = 0;
    for (int i = 0; i < N; ++i) {
        any |= acc[i];
    }
    return any != 0;
}

template <int N>
bool FailsBitBounds(const u8* bytes, const RandomSequenceBounds& b)
{
    u64 x[N], d[N], same[N];
    for (int i = 0; i < N; ++i) {
        u64 v = 0;
        for (int j = 7; j >= 0; --j) {
            v = (v << 8) | bytes[8 * i + j];
        }
        x[i] = v;
    }
    // d bit i: bit i differs from bit i + 1 (the last bit has no successor).
    ShiftRight<N>(x, 1, d);
    u64 ones = 0;
    u64 changes = 0;
    for (int i = 0; i < N; ++i) {
        d[i] ^= x[i];
        if (i + 1 == N) {
            d[i] &= ~0ull >> 1;
        }
        ones += PopCount(x[i]);
        changes += PopCount(d[i]);
    }
    if (ones <= b.onesLow || ones >= b.onesHigh || changes <= b.changesLow || changes >= b.changesHigh) {
        return true;
    }
    // Without a change the longest run is 1; else the runs that end at a
    // change are those before the last change t: equal neighbours below t.
    if (changes == 0) {
        return 1 > b.maxRun;
    }
    if (b.maxRun == 0) {
        return true;
    }
    // t: the highest set bit of d, found without a loop on the data.
    u32 t = 0;
    for (int i = 0; i < N; ++i) {
        const u32 at = 64 * static_cast<u32>(i) + 63 - static_cast<u32>(__builtin_clzll(d[i] | 1));
        const u32 nonzero = 0u - static_cast<u32>(d[i] != 0);
        t = (at & nonzero) | (t & ~nonzero);
    }
    for (int i = 0; i < N; ++i) {
        const u32 low = 64 * static_cast<u32>(i);
        const u64 below = low + 64 <= t ? ~0ull : (low >= t ? 0 : (~0ull >> (64 - (t - low))));
        same[i] = ~d[i] & below;
    }
    return HasOnesInRow<N>(same, b.maxRun);
}

}  // namespace

const RandomSequenceBounds defaultRandomSequenceBounds = {32, 100, 156, 100, 155, 24};

u32 TestRandomSequence(const u8* bytes, const RandomSequenceBounds* bounds)
{
    if (bytes == nullptr) {
        return 0;
    }
    const RandomSequenceBounds& b = bounds != nullptr ? *bounds : defaultRandomSequenceBounds;
    if (b.length == 32 || b.length == 64) {
        if (b.length == 32 ? FailsBitBounds<4>(bytes, b) : FailsBitBounds<8>(bytes, b)) {
            return 0;
        }
    } else {
        BitStats stats;
        for (u64 i = 0; i < b.length; ++i) {
            stats.add(bytes[i]);
        }
        if (stats.ones <= b.onesLow || stats.ones >= b.onesHigh || stats.changes <= b.changesLow ||
            stats.changes >= b.changesHigh || stats.longestRun > b.maxRun) {
            return 0;
        }
    }
    if (bounds != nullptr) {
        return GK_SUCCESS;
    }
    // X = (sum of (count - 4)^2) / 4 > 34, in integers; the low and the high
    // nibbles count in tables of their own, so that the increments overlap.
    u8 low[16] = {0};
    u8 high[16] = {0};
    for (int i = 0; i < 32; ++i) {
        ++low[bytes[i] & 15];
        ++high[bytes[i] >> 4];
    }
    u32 sum = 0;
    for (int v = 0; v < 16; ++v) {
        const i32 d = static_cast<i32>(low[v]) + high[v] - 4;
        sum += static_cast<u32>(d * d);
    }
    return sum > 136 ? 0 : GK_SUCCESS;
}
