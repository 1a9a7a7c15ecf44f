#include "Gost89Lanes.h"

#include <immintrin.h>

#include "Gost89Sboxes.h"

namespace {

// Byte p of a round value is substituted by rows 2p (low nibble) and
// 2p + 1 (high nibble): entry 16p + v of low is row 2p at v, of high row
// 2p + 1 at v moved to the high nibble.
struct alignas(64) NibbleTables {
    u8 low[64];
    u8 high[64];
    bool supported;
    NibbleTables()
    {
        __builtin_cpu_init();
        supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                    __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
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

#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512vl,avx512bw,avx512vbmi"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512vl,avx512bw,avx512vbmi")
#endif
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#if !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

struct Round {
    __m512i low;
    __m512i high;
    __m128i nibble;    // 0x0F in every byte
    __m128i position;  // byte p of every word: 16p
};

// y ^= rol11(S(x + k)) on the four lanes; each substituted nibble is
// rotated on its own, so that both lookups meet y in one step.
inline __m128i Step(__m128i x, __m128i y, u32 k, const Round& r)
{
    const __m128i t = _mm_add_epi32(x, _mm_set1_epi32(static_cast<int>(k)));
    const __m128i lowIndex = _mm_ternarylogic_epi32(t, r.nibble, r.position, 0xEA);
    const __m128i highIndex = _mm_ternarylogic_epi32(_mm_srli_epi32(t, 4), r.nibble, r.position, 0xEA);
    const __m128i lowValue =
        _mm512_castsi512_si128(_mm512_permutexvar_epi8(_mm512_castsi128_si512(lowIndex), r.low));
    const __m128i highValue =
        _mm512_castsi512_si128(_mm512_permutexvar_epi8(_mm512_castsi128_si512(highIndex), r.high));
    return _mm_ternarylogic_epi32(y, _mm_rol_epi32(lowValue, 11), _mm_rol_epi32(highValue, 11), 0x96);
}

u32 EncryptParamZ(u32* n1, u32* n2, const u32* k)
{
    const NibbleTables& tables = Tables();
    const Round r = {_mm512_load_si512(tables.low), _mm512_load_si512(tables.high), _mm_set1_epi8(15),
                     _mm_set1_epi32(0x30201000)};
    __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n1));
    __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(n2));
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
    _mm_storeu_si128(reinterpret_cast<__m128i*>(n1), b);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(n2), a);
    return groups;
}

#pragma GCC diagnostic pop
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif

}  // namespace

bool Gost89LanesSupported(void) { return Tables().supported; }

u32 Gost89LanesEncryptParamZ(u32* n1, u32* n2, const u32* k) { return EncryptParamZ(n1, n2, k); }
