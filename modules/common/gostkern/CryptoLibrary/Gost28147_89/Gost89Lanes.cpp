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
//
// The AVX2 form looks up byte p of every word in rows 16p of low and high
// on their own, and keeps of each result byte p of the words. gatherPairs[h][s] takes N1 (h = 0) or N2 (h = 1)
// from source register s (blocks 2s, 2s + 1), scatterPairs[t][s] bytes
// 16t .. 16t + 15 from result s (0: the second result word, 1: the first),
// with zeros (top bit set) where the other register serves.
struct alignas(64) NibbleTables {
    u8 low[64];
    u8 high[64];
    u8 gather[2][64];
    u8 scatter[2][16];
    u8 gatherPairs[2][2][16];
    u8 scatterPairs[2][2][16];
    bool avx512;
    bool avx2;
    NibbleTables()
    {
        __builtin_cpu_init();
        avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                 __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
        avx2 = __builtin_cpu_supports("avx2");
        for (u32 h = 0; h < 2; ++h) {
            for (u32 s = 0; s < 2; ++s) {
                for (u32 q = 0; q < 16; ++q) {
                    const u32 lane = q / 4, p = q % 4;
                    gatherPairs[h][s][q] =
                        lane / 2 == s ? static_cast<u8>(8 * (lane % 2) + (h == 0 ? 4 : 0) + 3 - p) : 0x80;
                }
            }
        }
        for (u32 t = 0; t < 2; ++t) {
            for (u32 q = 0; q < 16; ++q) {
                const u32 lane = 2 * t + q / 8, r = q % 8;
                scatterPairs[t][0][q] = r < 4 ? static_cast<u8>(4 * lane + 3 - r) : 0x80;
                scatterPairs[t][1][q] = r < 4 ? 0x80 : static_cast<u8>(4 * lane + 3 - (r - 4));
            }
        }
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

GOSTKERN_TARGET_BEGIN("avx2")

// The four lanes fill a 128-bit register (the low half of a 256-bit one),
// so that no round crosses the halves.
struct Shuffles {
    __m128i low[4];
    __m128i high[4];
    __m128i odd;  // top bit set in the odd bytes
    __m128i nibble;
};

inline __m128i Load16(const u8* p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(p)); }

inline Shuffles ShuffleConstants(const NibbleTables& tables)
{
    Shuffles s;
    for (u32 p = 0; p < 4; ++p) {
        s.low[p] = Load16(tables.low + 16 * p);
        s.high[p] = Load16(tables.high + 16 * p);
    }
    s.odd = _mm_set1_epi16(static_cast<short>(0x8000));
    s.nibble = _mm_set1_epi8(15);
    return s;
}

// y ^= rol11(S(x + k)) on the four lanes: eight shuffles, one for each
// nibble position of the word, byte p of each word taken from the two of
// position p before the rotation.
inline __m128i Step(__m128i x, __m128i y, __m128i k, const Shuffles& s)
{
    const __m128i t = _mm_add_epi32(x, k);
    const __m128i lo = _mm_and_si128(t, s.nibble);
    const __m128i hi = _mm_and_si128(_mm_srli_epi32(t, 4), s.nibble);
    __m128i v[4];
    for (u32 p = 0; p < 4; ++p) {
        v[p] = _mm_or_si128(_mm_shuffle_epi8(s.low[p], lo), _mm_shuffle_epi8(s.high[p], hi));
    }
    // Byte p of every word from v[p]: odd bytes from v[1] and v[3], then
    // the upper halves of the words from the second pair.
    const __m128i value = _mm_blend_epi16(_mm_blendv_epi8(v[0], v[1], s.odd), _mm_blendv_epi8(v[2], v[3], s.odd), 0xAA);
    return _mm_xor_si128(y, _mm_or_si128(_mm_slli_epi32(value, 11), _mm_srli_epi32(value, 21)));
}

inline u32 Rounds(__m128i& a, __m128i& b, const __m128i* k, const Shuffles& s)
{
    volatile u32 groups = 0;  // round groups run, against skipped rounds
    for (u32 g = 0; g < 3; ++g) {
        for (u32 j = 0; j < 8; j += 2) {
            b = Step(a, b, k[j], s);
            a = Step(b, a, k[j + 1], s);
        }
        ++groups;
    }
    for (u32 j = 8; j > 0; j -= 2) {
        b = Step(a, b, k[j - 1], s);
        a = Step(b, a, k[j - 2], s);
    }
    ++groups;
    return groups;
}

u32 EncryptParamZ2(u32* n1, u32* n2, const u32* k)
{
    const Shuffles s = ShuffleConstants(Tables());
    __m128i keys[8];
    for (u32 j = 0; j < 8; ++j) {
        keys[j] = _mm_set1_epi32(static_cast<int>(k[j]));
    }
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n1));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n2));
    const u32 groups = Rounds(a, b, keys, s);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(n1), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(n2), a);
    return groups;
}

u32 EncryptMagma4x2(u8* blocks, const u32* keyShare, const u32* keyMask)
{
    const NibbleTables& tables = Tables();
    const Shuffles s = ShuffleConstants(tables);
    // The key words are formed in a register only.
    const __m256i key = _mm256_add_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(keyShare)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(keyMask)));
    __m128i keys[8];
    for (u32 j = 0; j < 8; ++j) {
        keys[j] = _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(key, _mm256_set1_epi32(static_cast<int>(j))));
    }
    const __m128i in0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks));
    const __m128i in1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16));
    __m128i a = _mm_or_si128(_mm_shuffle_epi8(in0, Load16(tables.gatherPairs[0][0])),
                             _mm_shuffle_epi8(in1, Load16(tables.gatherPairs[0][1])));
    __m128i b = _mm_or_si128(_mm_shuffle_epi8(in0, Load16(tables.gatherPairs[1][0])),
                             _mm_shuffle_epi8(in1, Load16(tables.gatherPairs[1][1])));
    const u32 groups = Rounds(a, b, keys, s);
    if (groups == 4) {
        for (u32 t = 0; t < 2; ++t) {
            const __m128i out = _mm_or_si128(_mm_shuffle_epi8(a, Load16(tables.scatterPairs[t][0])),
                                             _mm_shuffle_epi8(b, Load16(tables.scatterPairs[t][1])));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(blocks + 16 * t), out);
        }
    }
    return groups;
}

GOSTKERN_TARGET_END()

// Chosen on first use: other files' static objects ask for it at their start.
u32& LanesForm()
{
    static u32 form = Tables().avx512 ? GOST89_LANES_AVX512 : Tables().avx2 ? GOST89_LANES_AVX2 : GOST89_LANES_NONE;
    return form;
}

}  // namespace

bool Gost89LanesSupported(void) { return LanesForm() != GOST89_LANES_NONE; }

u32 Gost89LanesForm(void) { return LanesForm(); }

const char* Gost89LanesFormName(u32 form)
{
    switch (form) {
    case GOST89_LANES_AVX2: return "AVX2 nibble shuffles";
    case GOST89_LANES_AVX512: return "AVX-512 VBMI byte permutes";
    default: return "tables";
    }
}

u32 Gost89LanesEncryptParamZ(u32* n1, u32* n2, const u32* k)
{
    return LanesForm() == GOST89_LANES_AVX512 ? EncryptParamZ(n1, n2, k) : EncryptParamZ2(n1, n2, k);
}

u32 Gost89LanesEncryptMagma4(u8* blocks, const u32* keyShare, const u32* keyMask)
{
    return LanesForm() == GOST89_LANES_AVX512 ? EncryptMagma4(blocks, keyShare, keyMask)
                                            : EncryptMagma4x2(blocks, keyShare, keyMask);
}

namespace gostkern_internal {

bool SetGost89LanesForm(u32 form)
{
    const bool has = form == GOST89_LANES_NONE || (form == GOST89_LANES_AVX2 && Tables().avx2) ||
                     (form == GOST89_LANES_AVX512 && Tables().avx512);
    if (has) {
        LanesForm() = form;
    }
    return has;
}

}  // namespace gostkern_internal
