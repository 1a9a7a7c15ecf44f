// The quick test of a short random sequence. Needs nothing of the engine's
// state, so that whatever hands out seeds can compile it in.
#include <cpuid.h>
#include <string.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// The default test of 32 bytes (the bounds below and the nibble test) in one
// pass without memory counters: the nibbles are counted in byte lanes of two
// words (values 0-7 and 8-15) through a table of both nibbles of each byte.
struct NibblePairs {
    u64 low[256];   // lanes of the values 0-7
    u64 high[256];  // lanes of the values 8-15
    constexpr NibblePairs() : low(), high()
    {
        for (int b = 0; b < 256; ++b) {
            for (int half = 0; half < 2; ++half) {
                const int v = half == 0 ? b & 15 : b >> 4;
                (v < 8 ? low[b] : high[b]) += 1ull << (8 * (v & 7));
            }
        }
    }
};
constexpr NibblePairs nibblePairs;

// (x >> s) over four words, 0 < s < 64.
inline void Shift4(const u64* x, u32 s, u64* out)
{
    out[0] = (x[0] >> s) | (x[1] << (64 - s));
    out[1] = (x[1] >> s) | (x[2] << (64 - s));
    out[2] = (x[2] >> s) | (x[3] << (64 - s));
    out[3] = x[3] >> s;
}

inline void And4(u64* x, const u64* y)
{
    for (int i = 0; i < 4; ++i) {
        x[i] &= y[i];
    }
}

// True when some byte of one of the four words is 0xFF.
inline bool AnyFullByte(const u64* x)
{
    u64 any = 0;
    for (int i = 0; i < 4; ++i) {
        any |= (~x[i] - 0x0101010101010101ull) & x[i] & 0x8080808080808080ull;
    }
    return any != 0;
}

// The sum of the squares of the 16 byte-lane counts in two words.
inline u32 SumOfSquares(u64 low, u64 high)
{
#if defined(__SSE2__)
    const __m128i counts = _mm_set_epi64x(static_cast<long long>(high), static_cast<long long>(low));
    const __m128i zero = _mm_setzero_si128();
    const __m128i a = _mm_unpacklo_epi8(counts, zero);
    const __m128i b = _mm_unpackhi_epi8(counts, zero);
    __m128i sum = _mm_add_epi32(_mm_madd_epi16(a, a), _mm_madd_epi16(b, b));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0x4E));
    sum = _mm_add_epi32(sum, _mm_shuffle_epi32(sum, 0xB1));
    return static_cast<u32>(_mm_cvtsi128_si32(sum));
#else
    u32 squares = 0;
    for (int v = 0; v < 8; ++v) {
        const u32 lc = static_cast<u32>(low >> (8 * v)) & 255;
        const u32 hc = static_cast<u32>(high >> (8 * v)) & 255;
        squares += lc * lc + hc * hc;
    }
    return squares;
#endif
}

__attribute__((always_inline)) inline bool PassesDefault32(const u8* bytes)
{
    u64 x[4], d[4];
    for (int i = 0; i < 4; ++i) {
        memcpy(&x[i], bytes + 8 * i, 8);
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
        x[i] = __builtin_bswap64(x[i]);
#endif
    }
    Shift4(x, 1, d);
    u64 ones = 0;
    u64 changes = 0;
    for (int i = 0; i < 4; ++i) {
        d[i] ^= x[i];
    }
    d[3] &= ~0ull >> 1;  // the last bit has no successor
    for (int i = 0; i < 4; ++i) {
        ones += static_cast<u64>(__builtin_popcountll(x[i]));
        changes += static_cast<u64>(__builtin_popcountll(d[i]));
    }
    const RandomSequenceBounds& b = defaultRandomSequenceBounds;
    if (ones <= b.onesLow || ones >= b.onesHigh || changes <= b.changesLow || changes >= b.changesHigh) {
        return false;
    }
    // Runs end at changes: equal neighbours below the last change t; a run
    // longer than 24 bits is 24 of them in a row (changes > 0 here), which
    // holds two whole bytes of them.
    u32 t = 0;
    for (int i = 0; i < 4; ++i) {
        if (d[i] != 0) {
            t = 64 * static_cast<u32>(i) + 63 - static_cast<u32>(__builtin_clzll(d[i]));
        }
    }
    u64 same[4];
    for (int i = 0; i < 4; ++i) {
        const u32 low = 64 * static_cast<u32>(i);
        const u64 below = low + 64 <= t ? ~0ull : (low >= t ? 0 : (~0ull >> (64 - (t - low))));
        same[i] = ~d[i] & below;
    }
    if (AnyFullByte(same)) {
        u64 s2[4], s4[4], s8[4], s16[4], shifted[4];
        Shift4(same, 1, shifted);
        for (int i = 0; i < 4; ++i) s2[i] = same[i] & shifted[i];
        Shift4(s2, 2, shifted);
        for (int i = 0; i < 4; ++i) s4[i] = s2[i] & shifted[i];
        Shift4(s4, 4, shifted);
        for (int i = 0; i < 4; ++i) s8[i] = s4[i] & shifted[i];
        Shift4(s8, 8, shifted);
        for (int i = 0; i < 4; ++i) s16[i] = s8[i] & shifted[i];
        Shift4(s8, 16, shifted);
        And4(s16, shifted);
        if ((s16[0] | s16[1] | s16[2] | s16[3]) != 0) {
            return false;
        }
    }
    // X = (sum of (count - 4)^2) / 4 > 34: the sum of the squared counts,
    // less 8 * 64 - 16 * 16, above 136.
    // Four sums of each kind, so that the additions do not wait on each other.
    u64 low[4] = {0, 0, 0, 0}, high[4] = {0, 0, 0, 0};
    for (int i = 0; i < 32; i += 4) {
        for (int j = 0; j < 4; ++j) {
            low[j] += nibblePairs.low[bytes[i + j]];
            high[j] += nibblePairs.high[bytes[i + j]];
        }
    }
    const u64 lowCounts = (low[0] + low[1]) + (low[2] + low[3]);
    const u64 highCounts = (high[0] + high[1]) + (high[2] + high[3]);
    return SumOfSquares(lowCounts, highCounts) - 256 <= 136;
}

// Words in general registers: vectorised, the few words go through memory.
// (GCC's switch; other compilers keep their own choice.)
#if defined(__GNUC__) && !defined(__clang__)
#define GOSTKERN_WORDS_IN_REGISTERS __attribute__((optimize("no-tree-vectorize", "no-tree-slp-vectorize")))
#else
#define GOSTKERN_WORDS_IN_REGISTERS
#endif

GOSTKERN_WORDS_IN_REGISTERS __attribute__((target("popcnt,lzcnt"))) bool PassesDefault32Popcnt(const u8* bytes)
{
    return PassesDefault32(bytes);
}

GOSTKERN_WORDS_IN_REGISTERS bool PassesDefault32Plain(const u8* bytes) { return PassesDefault32(bytes); }

// POPCNT, and LZCNT (CPUID 0x80000001, ECX bit 5), which not every
// compiler's __builtin_cpu_supports names.
bool HasPopcnt()
{
    __builtin_cpu_init();
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    const bool lzcnt = __get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx) != 0 && (ecx & (1u << 5)) != 0;
    return __builtin_cpu_supports("popcnt") && lzcnt;
}

}  // namespace

const RandomSequenceBounds defaultRandomSequenceBounds = {32, 100, 156, 100, 155, 24};

u32 TestRandomSequence(const u8* bytes, const RandomSequenceBounds* bounds)
{
    if (bytes == nullptr) {
        return 0;
    }
    if (bounds == nullptr) {
        static const bool popcnt = HasPopcnt();
        return (popcnt ? PassesDefault32Popcnt(bytes) : PassesDefault32Plain(bytes)) ? GK_SUCCESS : 0;
    }
    const RandomSequenceBounds& b = *bounds;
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
    return GK_SUCCESS;
}
