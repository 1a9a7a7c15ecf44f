#include "Gost89Lanes.h"

#include <immintrin.h>

#include "Gost89Sboxes.h"
#include "../TargetInstructions.h"

namespace {

// Byte p of a round value is substituted by rows 2p (low nibble) and
// 2p + 1 (high nibble): entry 16p + v of low is row 2p at v, of high row
// 2p + 1 at v moved to the high nibble.
//
// gather[h] takes four Magma blocks (32 bytes, halves big-endian) to the
// lanes of N1 (h = 0: bytes 4-7 of each) or N2 (h = 1: bytes 0-3);
// scatter[t] takes the result lanes back to bytes 16t .. 16t + 15.
struct alignas(64) NibbleTables {
    u8 low[64];
    u8 high[64];
    u8 gather[2][64];
    u8 scatter[2][16];
    bool supported;
    NibbleTables()
    {
        __builtin_cpu_init();
        supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                    __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
        for (u32 lane = 0; lane < 4; ++lane) {
            for (u32 p = 0; p < 4; ++p) {
                gather[0][4 * lane + p] = static_cast<u8>(8 * lane + 4 + 3 - p);
                gather[1][4 * lane + p] = static_cast<u8>(8 * lane + 3 - p);
            }
        }
        for (u32 j = 0; j < 32; ++j) {
            const u32 lane = j / 8, r = j % 8;
            // bytes 0-3 of a block: the lane of the second result word (the first source)
            scatter[j / 16][j % 16] = static_cast<u8>(r < 4 ? 4 * lane + 3 - r : 16 + 4 * lane + 3 - (r - 4));
        }
        for (u32 p = 0; p < 4; ++p) {
            for (u32 v = 0; v < 16; ++v) {
                low[16 * p + v] = static_cast<u8>(kSboxParamZ[16 * (2 * p) + v] & 15);
                high[16 * p + v] = static_cast<u8>((kSboxParamZ[16 * (2 * p + 1) + v] & 15) << 4);
            }
        }
    }
};

const NibbleTables& Tables()
{
    static const NibbleTables tables;
    return tables;
}

GOSTKERN_TARGET_BEGIN("avx512f,avx512vl,avx512bw,avx512vbmi")

// The four lanes live in the low quarter of 512-bit registers, so that the
// byte permutes take them without moves between register widths.
struct Round {
    __m512i low;
    __m512i high;
    __m512i nibble;    // 0x0F in every byte
    __m512i position;  // byte p of every word: 16p
};

// y ^= rol11(S(x + k)) on the four lanes; each substituted nibble is
// rotated on its own, so that both lookups meet y in one step. The
// constants come first in the index steps, which keeps t in place.
inline __m512i Step(__m512i x, __m512i y, __m512i k, const Round& r)
{
    const __m512i t = _mm512_add_epi32(x, k);
    const __m512i lowIndex = _mm512_ternarylogic_epi32(r.position, t, r.nibble, 0xF8);
    const __m512i highIndex = _mm512_ternarylogic_epi32(r.position, _mm512_srli_epi32(t, 4), r.nibble, 0xF8);
    const __m512i lowValue = _mm512_permutexvar_epi8(lowIndex, r.low);
    const __m512i highValue = _mm512_permutexvar_epi8(highIndex, r.high);
    return _mm512_ternarylogic_epi32(y, _mm512_rol_epi32(lowValue, 11), _mm512_rol_epi32(highValue, 11), 0x96);
}

// The 32 rounds on (a, b) with the key words in k[0..7] (each broadcast).
inline u32 Rounds(__m512i& a, __m512i& b, const __m512i* k, const Round& r)
{
    volatile u32 groups = 0;  // round groups run, against skipped rounds
    for (u32 g = 0; g < 3; ++g) {
        for (u32 j = 0; j < 8; j += 2) {
            b = Step(a, b, k[j], r);
            a = Step(b, a, k[j + 1], r);
        }
        ++groups;
    }
    for (u32 j = 8; j > 0; j -= 2) {
        b = Step(a, b, k[j - 1], r);
        a = Step(b, a, k[j - 2], r);
    }
    ++groups;
    return groups;
}

inline Round RoundConstants(const NibbleTables& tables)
{
    return {_mm512_load_si512(tables.low), _mm512_load_si512(tables.high), _mm512_set1_epi8(15),
            _mm512_set1_epi32(0x30201000)};
}

u32 EncryptParamZ(u32* n1, u32* n2, const u32* k)
{
    const Round r = RoundConstants(Tables());
    __m512i keys[8];
    for (u32 j = 0; j < 8; ++j) {
        keys[j] = _mm512_set1_epi32(static_cast<int>(k[j]));
    }
    __m512i a = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(n1)));
    __m512i b = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(n2)));
    const u32 groups = Rounds(a, b, keys, r);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(n1), _mm512_castsi512_si128(b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(n2), _mm512_castsi512_si128(a));
    return groups;
}

u32 EncryptMagma4(u8* blocks, const u32* keyShare, const u32* keyMask)
{
    const NibbleTables& tables = Tables();
    const Round r = RoundConstants(tables);
    // The key words are formed in a register only.
    const __m512i key = _mm512_castsi256_si512(
        _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(keyShare)),
                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keyMask))));
    __m512i keys[8];
    for (u32 j = 0; j < 8; ++j) {
        keys[j] = _mm512_permutexvar_epi32(_mm512_set1_epi32(static_cast<int>(j)), key);
    }
    const __m512i in = _mm512_castsi256_si512(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(blocks)));
    __m512i a = _mm512_permutexvar_epi8(_mm512_load_si512(tables.gather[0]), in);
    __m512i b = _mm512_permutexvar_epi8(_mm512_load_si512(tables.gather[1]), in);
    const u32 groups = Rounds(a, b, keys, r);
    if (groups == 4) {
        const __m128i x = _mm512_castsi512_si128(a), y = _mm512_castsi512_si128(b);
        const __m128i low = _mm_permutex2var_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(tables.scatter[0])), y);
        const __m128i high = _mm_permutex2var_epi8(x, _mm_load_si128(reinterpret_cast<const __m128i*>(tables.scatter[1])), y);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks), low);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks + 16), high);
    }
    return groups;
}

GOSTKERN_TARGET_END()

}  // namespace

bool Gost89LanesSupported(void) { return Tables().supported; }

u32 Gost89LanesEncryptParamZ(u32* n1, u32* n2, const u32* k) { return EncryptParamZ(n1, n2, k); }

u32 Gost89LanesEncryptMagma4(u8* blocks, const u32* keyShare, const u32* keyMask)
{
    return EncryptMagma4(blocks, keyShare, keyMask);
}
