#include "KuznyechikGfni.h"

#include <string.h>

#include <immintrin.h>

#include "KuznyechikTables.h"
#include "../TargetInstructions.h"

namespace {

// Byte-sliced form of eight blocks: register h holds in qword q the byte
// 8h + q of every block (block b in byte b of the qword).
//
// blocks[o][j] holds in qword q the 8x8 block of the matrix that takes
// input byte j to output byte 8o + q, in the affine instruction's layout:
// its byte k is the mask, over input byte j, of the row of output bit 7 - k.
struct alignas(64) GfniTables {
    u64 forward[2][16][8];
    u64 inverse[2][16][8];
    u8 pi[256];
    u8 piInverse[256];
    u8 toSliced[2][64];    // two-register byte permutes: natural -> sliced half h
    u8 fromSliced[2][64];  // sliced -> natural blocks 4t .. 4t + 3
    u8 spread[2][64];      // 16 key bytes -> sliced half h (byte 8h + q in qword q)
    bool supported;

    static void Arrange(const u64 (*matrix)[2], u64 (*out)[16][8])
    {
        for (u32 o = 0; o < 2; ++o) {
            for (u32 j = 0; j < 16; ++j) {
                for (u32 q = 0; q < 8; ++q) {
                    const u32 i = 8 * o + q;
                    u64 block = 0;
                    for (u32 k = 0; k < 8; ++k) {
                        const u64 row = matrix[8 * i + k][j / 8];
                        block |= ((row >> (8 * (7 - j % 8))) & 0xFF) << (8 * k);
                    }
                    out[o][j][q] = block;
                }
            }
        }
    }

    GfniTables()
    {
        __builtin_cpu_init();
        supported = __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx512f") &&
                    __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
                    __builtin_cpu_supports("avx512vbmi");
        Arrange(kKuznyechikL, forward);
        Arrange(kKuznyechikLInverse, inverse);
        memcpy(pi, kKuznyechikPi, 256);
        memcpy(piInverse, kKuznyechikPiInverse, 256);
        for (u32 h = 0; h < 2; ++h) {
            for (u32 q = 0; q < 8; ++q) {
                for (u32 b = 0; b < 8; ++b) {
                    toSliced[h][8 * q + b] = static_cast<u8>(64 * (b / 4) + 16 * (b % 4) + 8 * h + q);
                    spread[h][8 * q + b] = static_cast<u8>(8 * h + q);
                }
            }
        }
        for (u32 t = 0; t < 2; ++t) {
            for (u32 r = 0; r < 4; ++r) {
                for (u32 j = 0; j < 16; ++j) {
                    fromSliced[t][16 * r + j] = static_cast<u8>(64 * (j / 8) + 8 * (j % 8) + 4 * t + r);
                }
            }
        }
    }
};
// Built on first use: other files' static objects ask for it at their start.
const GfniTables& Tables()
{
    static const GfniTables tables;
    return tables;
}

GOSTKERN_TARGET_BEGIN("avx512f,avx512bw,avx512vl,avx512vbmi,gfni")

struct Sliced {
    __m512i h[2];
};

inline __m512i Load(const void* p) { return _mm512_load_si512(p); }

// pi on all 64 bytes: two 128-entry permutes and a blend on the top bit.
inline __m512i Substitute(__m512i x, const u8* table)
{
    const __m512i low = _mm512_permutex2var_epi8(Load(table), x, Load(table + 64));
    const __m512i high = _mm512_permutex2var_epi8(Load(table + 128), x, Load(table + 192));
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(x), low, high);
}

// x ^= share_i ^ mask_i, the two spread apart separately.
inline void AddRoundKey(Sliced& x, const u8* shares, const u8* masks, u32 i, const GfniTables& T)
{
    const __m512i s = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(shares + 16 * i)));
    const __m512i m = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + 16 * i)));
    for (u32 h = 0; h < 2; ++h) {
        const __m512i spread = Load(T.spread[h]);
        x.h[h] = _mm512_ternarylogic_epi64(x.h[h], _mm512_permutexvar_epi8(spread, s),
                                           _mm512_permutexvar_epi8(spread, m), 0x96);
    }
}

// Output half o: the XOR over the 16 input bytes j of their 8x8 blocks
// times the byte (qword j of the sliced form, broadcast), folded in as they
// come in two chains, so that few registers stay live.
inline __m512i MultiplyHalf(const Sliced& x, const u64 (*blocks)[8])
{
#define GOSTKERN_PRODUCT(j) \
    _mm512_gf2p8affine_epi64_epi8(_mm512_permutexvar_epi64(_mm512_set1_epi64((j) % 8), x.h[(j) / 8]), Load(blocks[j]), 0)
    __m512i even = _mm512_xor_si512(GOSTKERN_PRODUCT(0), GOSTKERN_PRODUCT(1));
    __m512i odd = _mm512_xor_si512(GOSTKERN_PRODUCT(2), GOSTKERN_PRODUCT(3));
    for (u32 j = 4; j < 16; j += 4) {
        even = _mm512_ternarylogic_epi64(even, GOSTKERN_PRODUCT(j), GOSTKERN_PRODUCT(j + 1), 0x96);
        odd = _mm512_ternarylogic_epi64(odd, GOSTKERN_PRODUCT(j + 2), GOSTKERN_PRODUCT(j + 3), 0x96);
    }
#undef GOSTKERN_PRODUCT
    return _mm512_xor_si512(even, odd);
}

inline void Multiply(Sliced& x, const u64 (*blocks)[16][8])
{
    const __m512i low = MultiplyHalf(x, blocks[0]);
    const __m512i high = MultiplyHalf(x, blocks[1]);
    x.h[0] = low;
    x.h[1] = high;
}

inline void EncryptSliced(Sliced& x, const u8* shares, const u8* masks, const GfniTables& T)
{
    for (u32 i = 0; i < 9; ++i) {
        AddRoundKey(x, shares, masks, i, T);
        x.h[0] = Substitute(x.h[0], T.pi);
        x.h[1] = Substitute(x.h[1], T.pi);
        Multiply(x, T.forward);
    }
    AddRoundKey(x, shares, masks, 9, T);
}

inline void DecryptSliced(Sliced& x, const u8* shares, const u8* masks, const GfniTables& T)
{
    AddRoundKey(x, shares, masks, 9, T);
    for (u32 i = 9; i-- > 0;) {
        Multiply(x, T.inverse);
        x.h[0] = Substitute(x.h[0], T.piInverse);
        x.h[1] = Substitute(x.h[1], T.piInverse);
        AddRoundKey(x, shares, masks, i, T);
    }
}

inline Sliced Slice(const u8* in, const GfniTables& T)
{
    const __m512i a = _mm512_loadu_si512(in);
    const __m512i b = _mm512_loadu_si512(in + 64);
    return {{_mm512_permutex2var_epi8(a, Load(T.toSliced[0]), b),
             _mm512_permutex2var_epi8(a, Load(T.toSliced[1]), b)}};
}

inline void Unslice(const Sliced& x, u8* out, const GfniTables& T)
{
    const __m512i a = _mm512_permutex2var_epi8(x.h[0], Load(T.fromSliced[0]), x.h[1]);
    const __m512i b = _mm512_permutex2var_epi8(x.h[0], Load(T.fromSliced[1]), x.h[1]);
    _mm512_storeu_si512(out, a);
    _mm512_storeu_si512(out + 64, b);
}

// One block in every lane; the block back from lane 0.
inline Sliced SliceOne(const u8* in, const GfniTables& T)
{
    const __m512i a = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
    return {{_mm512_permutexvar_epi8(Load(T.spread[0]), a), _mm512_permutexvar_epi8(Load(T.spread[1]), a)}};
}

inline void UnsliceOne(const Sliced& x, u8* out, const GfniTables& T)
{
    const __m512i a = _mm512_permutex2var_epi8(x.h[0], Load(T.fromSliced[0]), x.h[1]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm512_castsi512_si128(a));
}

void Encrypt8(const u8* in, u8* out, const u8* shares, const u8* masks)
{
    const GfniTables& T = Tables();
    Sliced x = Slice(in, T);
    EncryptSliced(x, shares, masks, T);
    Unslice(x, out, T);
}

void Decrypt8(const u8* in, u8* out, const u8* shares, const u8* masks)
{
    const GfniTables& T = Tables();
    Sliced x = Slice(in, T);
    DecryptSliced(x, shares, masks, T);
    Unslice(x, out, T);
}

void Encrypt1(const u8* in, u8* out, const u8* shares, const u8* masks)
{
    const GfniTables& T = Tables();
    Sliced x = SliceOne(in, T);
    EncryptSliced(x, shares, masks, T);
    UnsliceOne(x, out, T);
}

void Decrypt1(const u8* in, u8* out, const u8* shares, const u8* masks)
{
    const GfniTables& T = Tables();
    Sliced x = SliceOne(in, T);
    DecryptSliced(x, shares, masks, T);
    UnsliceOne(x, out, T);
}

void MultiplyOne(u8* block, bool inverse)
{
    const GfniTables& T = Tables();
    Sliced x = SliceOne(block, T);
    Multiply(x, inverse ? T.inverse : T.forward);
    UnsliceOne(x, block, T);
}

GOSTKERN_TARGET_END()

}  // namespace

bool KuznyechikGfniSupported(void) { return Tables().supported; }

void KuznyechikGfniEncrypt8(const u8* in, u8* out, const u8* shares, const u8* masks)
{
    Encrypt8(in, out, shares, masks);
}

void KuznyechikGfniDecrypt8(const u8* in, u8* out, const u8* shares, const u8* masks)
{
    Decrypt8(in, out, shares, masks);
}

void KuznyechikGfniEncrypt1(const u8* in, u8* out, const u8* shares, const u8* masks)
{
    Encrypt1(in, out, shares, masks);
}

void KuznyechikGfniDecrypt1(const u8* in, u8* out, const u8* shares, const u8* masks)
{
    Decrypt1(in, out, shares, masks);
}

void KuznyechikGfniMultiply(u8* block, bool inverse) { MultiplyOne(block, inverse); }
