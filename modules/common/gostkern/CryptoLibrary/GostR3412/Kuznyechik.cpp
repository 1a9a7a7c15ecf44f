#include "Kuznyechik.h"

#include <string.h>

#include <immintrin.h>

#include "../Keys.h"
#include "../Utils.h"
#include "KuznyechikTables.h"

namespace {

inline u64 LoadBE64(const u8* p)
{
    u64 v;
    memcpy(&v, p, 8);
    return __builtin_bswap64(v);
}

inline void StoreBE64(u64 v, u8* p)
{
    v = __builtin_bswap64(v);
    memcpy(p, &v, 8);
}

// Row by row: output bit 127 - r is the parity of row r AND the block.
__attribute__((target_clones("popcnt", "default"))) void MultiplyRows(u8* block, const u64 (*matrix)[2])
{
    u64 hi = LoadBE64(block);
    u64 lo = LoadBE64(block + 8);
    u64 outHi = 0;
    u64 outLo = 0;
    for (u32 r = 0; r < 64; ++r) {
        outHi = outHi << 1 | static_cast<u64>(__builtin_popcountll((matrix[r][0] & hi) ^ (matrix[r][1] & lo)) & 1);
    }
    for (u32 r = 64; r < 128; ++r) {
        outLo = outLo << 1 | static_cast<u64>(__builtin_popcountll((matrix[r][0] & hi) ^ (matrix[r][1] & lo)) & 1);
    }
    StoreBE64(outHi, block);
    StoreBE64(outLo, block + 8);
}

// The same rows eight at a time: group g holds rows 8g+7 .. 8g in its lanes
// 0..7, first words then second words, so that the eight parities of a group
// form output byte g with lane l on bit l.
struct alignas(64) RowGroups {
    u64 words[16][2][8];
};

void ArrangeRows(const u64 (*matrix)[2], RowGroups* groups)
{
    for (u32 g = 0; g < 16; ++g) {
        for (u32 l = 0; l < 8; ++l) {
            groups->words[g][0][l] = matrix[8 * g + 7 - l][0];
            groups->words[g][1][l] = matrix[8 * g + 7 - l][1];
        }
    }
}

__attribute__((target("avx512f,avx512vpopcntdq"))) void MultiplyRowGroups(u8* block, const RowGroups* groups)
{
    const __m512i hi = _mm512_set1_epi64(static_cast<long long>(LoadBE64(block)));
    const __m512i lo = _mm512_set1_epi64(static_cast<long long>(LoadBE64(block + 8)));
    const __m512i one = _mm512_set1_epi64(1);
    u8 out[16];
    for (u32 g = 0; g < 16; ++g) {
        __m512i first = _mm512_load_si512(groups->words[g][0]);
        __m512i second = _mm512_load_si512(groups->words[g][1]);
        // (first & hi) ^ (second & lo)
        __m512i product = _mm512_xor_si512(_mm512_and_si512(first, hi), _mm512_and_si512(second, lo));
        __m512i count = _mm512_popcnt_epi64(product);
        out[g] = static_cast<u8>(_mm512_test_epi64_mask(count, one));
    }
    memcpy(block, out, 16);
}

struct Multipliers {
    bool vector;
    RowGroups forward;
    RowGroups inverse;
    Multipliers()
    {
        __builtin_cpu_init();
        vector = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vpopcntdq");
        ArrangeRows(kKuznyechikL, &forward);
        ArrangeRows(kKuznyechikLInverse, &inverse);
    }
};
const Multipliers multipliers;

inline void ApplyL(u8* block)
{
    if (multipliers.vector) {
        MultiplyRowGroups(block, &multipliers.forward);
    } else {
        MultiplyRows(block, kKuznyechikL);
    }
}

inline void ApplyLInverse(u8* block)
{
    if (multipliers.vector) {
        MultiplyRowGroups(block, &multipliers.inverse);
    } else {
        MultiplyRows(block, kKuznyechikLInverse);
    }
}

}  // namespace

u8* KuznyechikMultiplyL(u8* block, const u64 (*matrix)[2])
{
    if (block == nullptr || matrix == nullptr) {
        return nullptr;
    }
    if (matrix == kKuznyechikL) {
        ApplyL(block);
    } else if (matrix == kKuznyechikLInverse) {
        ApplyLInverse(block);
    } else {
        MultiplyRows(block, matrix);
    }
    return block;
}

void KuznyechikFeistelRound(const u8* c, const u8* a1, const u8* a0, u8* outA1, u8* outA0)
{
    u8 t[16];
    for (u32 j = 0; j < 16; ++j) {
        t[j] = kKuznyechikPi[a1[j] ^ c[j]];
    }
    ApplyL(t);
    u8 newA0[16];
    memcpy(newA0, a1, 16);
    for (u32 j = 0; j < 16; ++j) {
        outA1[j] = t[j] ^ a0[j];
    }
    memcpy(outA0, newA0, 16);
    SecureZero(t, sizeof t);
    SecureZero(newA0, sizeof newA0);
}

void KuznyechikExpandKey(const _secretKey* key, u8* shares, const u8* masks)
{
    u32 words[8];
    for (u32 i = 0; i < 8; ++i) {
        words[i] = key->share[i] + key->mask[i];
    }
    WordsToBytesBE(words, 8, shares);
    SecureZero(words, sizeof words);
    for (u32 j = 0; j < 4; ++j) {
        u8 a1[16], a0[16];
        memcpy(a1, shares + 32 * j, 16);
        memcpy(a0, shares + 32 * j + 16, 16);
        for (u32 s = 0; s < 8; ++s) {
            KuznyechikFeistelRound(kKuznyechikC[8 * j + s], a1, a0, a1, a0);
        }
        memcpy(shares + 32 * j + 32, a1, 16);  // K_{2j+3}, K_{2j+4}
        memcpy(shares + 32 * j + 48, a0, 16);
        SecureZero(a1, sizeof a1);
        SecureZero(a0, sizeof a0);
    }
    for (u32 i = 0; i < KUZNYECHIK_ROUND_KEYS_SIZE; ++i) {
        shares[i] ^= masks[i];
    }
}

u32 KuznyechikEncryptBlock(const u8* in, u8* out, const u8* shares, const u8* masks)
{
    u8 x[16];
    memcpy(x, in, 16);
    for (u32 i = 0; i < 9; ++i) {
        const u8* s = shares + 16 * i;
        const u8* m = masks + 16 * i;
        for (u32 j = 0; j < 16; ++j) {
            x[j] = kKuznyechikPi[x[j] ^ s[j] ^ m[j]];
        }
        ApplyL(x);
    }
    for (u32 j = 0; j < 16; ++j) {
        out[j] = x[j] ^ shares[144 + j] ^ masks[144 + j];
    }
    return GK_SUCCESS;
}

u32 KuznyechikDecryptBlock(const u8* in, u8* out, const u8* shares, const u8* masks)
{
    u8 x[16];
    for (u32 j = 0; j < 16; ++j) {
        x[j] = in[j] ^ shares[144 + j] ^ masks[144 + j];
    }
    for (u32 i = 9; i-- > 0;) {
        ApplyLInverse(x);
        const u8* s = shares + 16 * i;
        const u8* m = masks + 16 * i;
        for (u32 j = 0; j < 16; ++j) {
            x[j] = kKuznyechikPiInverse[x[j]] ^ s[j] ^ m[j];
        }
    }
    memcpy(out, x, 16);
    return GK_SUCCESS;
}
