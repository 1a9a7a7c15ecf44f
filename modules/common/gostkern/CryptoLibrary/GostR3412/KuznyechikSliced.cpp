#include "KuznyechikSliced.h"

#include <string.h>

#include <immintrin.h>

#include "KuznyechikTables.h"
#include "../TargetInstructions.h"

namespace {

// Column b (bit b of input byte j, 0 the least significant) of the 8x8
// block (i, j) of a matrix: bit 7 - t of the byte is row 8i + t's bit there.
u8 BlockColumn(const u64 (*matrix)[2], u32 i, u32 j, u32 b)
{
    u32 column = 0;
    for (u32 t = 0; t < 8; ++t) {
        const u64 row = matrix[8 * i + t][j / 8];
        column |= static_cast<u32>((row >> (8 * (7 - j % 8) + b)) & 1) << (7 - t);
    }
    return static_cast<u8>(column);
}

// The constants of one matrix (L or L^-1), each 8x8 block (i, j) in three
// shapes: times every low nibble and every high nibble, in the affine
// instruction's layout (byte k the row of output bit 7 - k, in all four
// lanes), and as the columns of the single-block form. There, diagonal d
// holds at byte k column b of the block ((k - d) mod 16, k); lane 0 of
// entry p is diagonal p, lane 1 diagonal p + 8.
struct alignas(64) MatrixTables {
    u8 low[16][16][16];  // [i][j][n]
    u8 high[16][16][16];
    u64 affine[16][16][4];
    u8 columns[8][8][32];  // [p][b]

    void Build(const u64 (*matrix)[2])
    {
        for (u32 i = 0; i < 16; ++i) {
            for (u32 j = 0; j < 16; ++j) {
                u8 column[8];
                for (u32 b = 0; b < 8; ++b) column[b] = BlockColumn(matrix, i, j, b);
                for (u32 n = 0; n < 16; ++n) {
                    u8 lo = 0, hi = 0;
                    for (u32 b = 0; b < 4; ++b) {
                        if (n >> b & 1) {
                            lo ^= column[b];
                            hi ^= column[b + 4];
                        }
                    }
                    low[i][j][n] = lo;
                    high[i][j][n] = hi;
                }
                u64 block = 0;
                for (u32 k = 0; k < 8; ++k) {
                    block |= ((matrix[8 * i + k][j / 8] >> (8 * (7 - j % 8))) & 0xFF) << (8 * k);
                }
                for (u32 q = 0; q < 4; ++q) affine[i][j][q] = block;
            }
        }
        for (u32 p = 0; p < 8; ++p) {
            for (u32 b = 0; b < 8; ++b) {
                for (u32 k = 0; k < 16; ++k) {
                    columns[p][b][k] = BlockColumn(matrix, (k + 16 - p) % 16, k, b);
                    columns[p][b][16 + k] = BlockColumn(matrix, (k + 8 - p) % 16, k, b);
                }
            }
        }
    }
};

// rows[h][n] = pi(16h + n); pairs[m]: row m in lane 0, row m + 8 in lane 1.
struct alignas(64) SubstitutionTables {
    u8 rows[16][16];
    u8 pairs[8][32];

    void Build(const u8* table)
    {
        memcpy(rows, table, 256);
        for (u32 m = 0; m < 8; ++m) {
            memcpy(pairs[m], table + 16 * m, 16);
            memcpy(pairs[m] + 16, table + 16 * (m + 8), 16);
        }
    }
};

struct alignas(64) SlicedTables {
    MatrixTables forward;
    MatrixTables inverse;
    SubstitutionTables pi;
    SubstitutionTables piInverse;
    u8 rotations[8][32];  // lane 0: byte k takes byte k + p; lane 1: k + p + 8
    bool supported;
    bool affineSupported;

    SlicedTables()
    {
        __builtin_cpu_init();
        supported = __builtin_cpu_supports("avx2");
        affineSupported = supported && __builtin_cpu_supports("gfni");
        forward.Build(kKuznyechikL);
        inverse.Build(kKuznyechikLInverse);
        pi.Build(kKuznyechikPi);
        piInverse.Build(kKuznyechikPiInverse);
        for (u32 p = 0; p < 8; ++p) {
            for (u32 k = 0; k < 16; ++k) {
                rotations[p][k] = static_cast<u8>((k + p) % 16);
                rotations[p][16 + k] = static_cast<u8>((k + p + 8) % 16);
            }
        }
    }
};

// Built on first use: other files' static objects ask for it at their start.
const SlicedTables& Tables()
{
    static const SlicedTables tables;
    return tables;
}

// Register j holds byte j of 32 blocks: block c in byte c.
struct Sliced {
    __m256i b[16];
};

GOSTKERN_TARGET_BEGIN("avx2,gfni")

// x := M x by the affine instruction, one product for each 8x8 block.
__attribute__((noinline)) void MultiplyAffine(Sliced& x, const MatrixTables& m)
{
    Sliced in = x;
    for (u32 base = 0; base < 16; base += 8) {
        __m256i acc[8];
        for (u32 q = 0; q < 8; ++q) {
            acc[q] = _mm256_gf2p8affine_epi64_epi8(
                in.b[0], _mm256_load_si256(reinterpret_cast<const __m256i*>(m.affine[base + q][0])), 0);
        }
        for (u32 j = 1; j < 16; ++j) {
            for (u32 q = 0; q < 8; ++q) {
                const __m256i block = _mm256_load_si256(reinterpret_cast<const __m256i*>(m.affine[base + q][j]));
                acc[q] = _mm256_xor_si256(acc[q], _mm256_gf2p8affine_epi64_epi8(in.b[j], block, 0));
            }
        }
        for (u32 q = 0; q < 8; ++q) x.b[base + q] = acc[q];
    }
}

GOSTKERN_TARGET_END()

GOSTKERN_TARGET_BEGIN("avx2")

inline __m256i Load32(const void* p) { return _mm256_load_si256(static_cast<const __m256i*>(p)); }

inline __m256i Broadcast16(const u8* p)
{
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(p)));
}

// pi on all 32 bytes: the 16 rows looked up by the low nibble, then chosen
// by the bits 4 to 7 in turn.
inline __m256i Substitute(__m256i x, const SubstitutionTables& s)
{
    const __m256i low = _mm256_and_si256(x, _mm256_set1_epi8(15));
    __m256i r[16];
    for (u32 h = 0; h < 16; ++h) r[h] = _mm256_shuffle_epi8(Broadcast16(s.rows[h]), low);
    __m256i top = _mm256_slli_epi16(x, 3);  // bit 4 of every byte at its top
    for (u32 k = 0; k < 8; ++k) r[k] = _mm256_blendv_epi8(r[2 * k], r[2 * k + 1], top);
    top = _mm256_slli_epi16(x, 2);
    for (u32 k = 0; k < 4; ++k) r[k] = _mm256_blendv_epi8(r[2 * k], r[2 * k + 1], top);
    top = _mm256_slli_epi16(x, 1);
    for (u32 k = 0; k < 2; ++k) r[k] = _mm256_blendv_epi8(r[2 * k], r[2 * k + 1], top);
    return _mm256_blendv_epi8(r[0], r[1], x);
}

// x := M x by nibbles: output byte i is the XOR over the input bytes j of
// block (i, j) at the low and at the high nibble of byte j.
inline void MultiplyNibbles(Sliced& x, const MatrixTables& m)
{
    const __m256i nibble = _mm256_set1_epi8(15);
    __m256i lo[16], hi[16];
    for (u32 j = 0; j < 16; ++j) {
        lo[j] = _mm256_and_si256(x.b[j], nibble);
        hi[j] = _mm256_and_si256(_mm256_srli_epi16(x.b[j], 4), nibble);
    }
    for (u32 base = 0; base < 16; base += 8) {
        __m256i acc[8];
        for (u32 q = 0; q < 8; ++q) {
            acc[q] = _mm256_xor_si256(_mm256_shuffle_epi8(Broadcast16(m.low[base + q][0]), lo[0]),
                                      _mm256_shuffle_epi8(Broadcast16(m.high[base + q][0]), hi[0]));
        }
        for (u32 j = 1; j < 16; ++j) {
            for (u32 q = 0; q < 8; ++q) {
                const __m256i a = _mm256_shuffle_epi8(Broadcast16(m.low[base + q][j]), lo[j]);
                const __m256i c = _mm256_shuffle_epi8(Broadcast16(m.high[base + q][j]), hi[j]);
                acc[q] = _mm256_xor_si256(acc[q], _mm256_xor_si256(a, c));
            }
        }
        for (u32 q = 0; q < 8; ++q) x.b[base + q] = acc[q];
    }
}

inline void Multiply(Sliced& x, const MatrixTables& m, bool affine)
{
    if (affine) {
        MultiplyAffine(x, m);
    } else {
        MultiplyNibbles(x, m);
    }
}

// Byte j of every block ^= share_i[j] ^ mask_i[j], the key byte unmasked
// only there.
inline void AddRoundKey(Sliced& x, const u8* shares, const u8* masks, u32 i)
{
    for (u32 j = 0; j < 16; ++j) {
        const __m256i s = _mm256_set1_epi8(static_cast<char>(shares[16 * i + j]));
        const __m256i k = _mm256_set1_epi8(static_cast<char>(masks[16 * i + j]));
        x.b[j] = _mm256_xor_si256(_mm256_xor_si256(x.b[j], s), k);
    }
}

inline void SubstituteAll(Sliced& x, const SubstitutionTables& s)
{
    for (u32 j = 0; j < 16; ++j) x.b[j] = Substitute(x.b[j], s);
}

// Transposes the 16 x 16 bytes of each lane: afterwards register r holds in
// byte p what register p held in byte rev(r) (rev reverses four bits).
inline void Transpose(__m256i* v)
{
    __m256i t[16];
    for (u32 k = 0; k < 8; ++k) {
        t[k] = _mm256_unpacklo_epi8(v[2 * k], v[2 * k + 1]);
        t[k + 8] = _mm256_unpackhi_epi8(v[2 * k], v[2 * k + 1]);
    }
    for (u32 k = 0; k < 8; ++k) {
        v[k] = _mm256_unpacklo_epi16(t[2 * k], t[2 * k + 1]);
        v[k + 8] = _mm256_unpackhi_epi16(t[2 * k], t[2 * k + 1]);
    }
    for (u32 k = 0; k < 8; ++k) {
        t[k] = _mm256_unpacklo_epi32(v[2 * k], v[2 * k + 1]);
        t[k + 8] = _mm256_unpackhi_epi32(v[2 * k], v[2 * k + 1]);
    }
    for (u32 k = 0; k < 8; ++k) {
        v[k] = _mm256_unpacklo_epi64(t[2 * k], t[2 * k + 1]);
        v[k + 8] = _mm256_unpackhi_epi64(t[2 * k], t[2 * k + 1]);
    }
}

constexpr u32 kReversed[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};

// Blocks c and c + 16 share a register (lanes 0 and 1) before the transpose.
inline Sliced Slice(const u8* in)
{
    __m256i v[16];
    for (u32 c = 0; c < 16; ++c) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * c));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * (c + 16)));
        v[c] = _mm256_inserti128_si256(_mm256_castsi128_si256(a), b, 1);
    }
    Transpose(v);
    Sliced x;
    for (u32 j = 0; j < 16; ++j) x.b[j] = v[kReversed[j]];
    return x;
}

inline void Unslice(const Sliced& x, u8* out)
{
    __m256i v[16];
    for (u32 j = 0; j < 16; ++j) v[j] = x.b[j];
    Transpose(v);
    for (u32 c = 0; c < 16; ++c) {
        const __m256i w = v[kReversed[c]];
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * c), _mm256_castsi256_si128(w));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * (c + 16)), _mm256_extracti128_si256(w, 1));
    }
}

void Encrypt32(const u8* in, u8* out, const u8* shares, const u8* masks, bool affine)
{
    const SlicedTables& t = Tables();
    Sliced x = Slice(in);
    for (u32 i = 0; i < 9; ++i) {
        AddRoundKey(x, shares, masks, i);
        SubstituteAll(x, t.pi);
        Multiply(x, t.forward, affine);
    }
    AddRoundKey(x, shares, masks, 9);
    Unslice(x, out);
}

void Decrypt32(const u8* in, u8* out, const u8* shares, const u8* masks, bool affine)
{
    const SlicedTables& t = Tables();
    Sliced x = Slice(in);
    AddRoundKey(x, shares, masks, 9);
    for (u32 i = 9; i-- > 0;) {
        Multiply(x, t.inverse, affine);
        SubstituteAll(x, t.piInverse);
        AddRoundKey(x, shares, masks, i);
    }
    Unslice(x, out);
}

// One block: x is in both lanes of every 256-bit step.

// pi on the 16 bytes: lane 0 looks up rows 0-7, lane 1 rows 8-15, chosen
// by bits 4 to 6; bit 7 chooses the lane.
inline __m128i SubstituteOne(__m128i x, const SubstitutionTables& s)
{
    const __m256i v = _mm256_broadcastsi128_si256(x);
    const __m256i low = _mm256_and_si256(v, _mm256_set1_epi8(15));
    __m256i r[8];
    for (u32 m = 0; m < 8; ++m) r[m] = _mm256_shuffle_epi8(Load32(s.pairs[m]), low);
    __m256i top = _mm256_slli_epi16(v, 3);
    for (u32 k = 0; k < 4; ++k) r[k] = _mm256_blendv_epi8(r[2 * k], r[2 * k + 1], top);
    top = _mm256_slli_epi16(v, 2);
    for (u32 k = 0; k < 2; ++k) r[k] = _mm256_blendv_epi8(r[2 * k], r[2 * k + 1], top);
    top = _mm256_slli_epi16(v, 1);
    r[0] = _mm256_blendv_epi8(r[0], r[1], top);
    return _mm_blendv_epi8(_mm256_castsi256_si128(r[0]), _mm256_extracti128_si256(r[0], 1), x);
}

// M x by the columns of the 8x8 blocks: on diagonal d, byte k of x picks
// with each of its bits b the column b of block ((k - d) mod 16, k); the
// sum is moved back by d bytes to its output bytes. Two diagonals a step.
inline __m128i MultiplyOne(__m128i x, const MatrixTables& m, const SlicedTables& t)
{
    const __m256i zero = _mm256_setzero_si256();
    __m256i v = _mm256_broadcastsi128_si256(x);
    __m256i bit[8];  // bit[b]: 0xFF where bit b of the byte is set
    for (u32 b = 8; b-- > 0;) {
        bit[b] = _mm256_cmpgt_epi8(zero, v);
        v = _mm256_slli_epi16(v, 1);
    }
    __m256i acc = zero;
    for (u32 p = 0; p < 8; ++p) {
        __m256i w = _mm256_and_si256(bit[0], Load32(m.columns[p][0]));
        for (u32 b = 1; b < 8; ++b) w = _mm256_xor_si256(w, _mm256_and_si256(bit[b], Load32(m.columns[p][b])));
        acc = _mm256_xor_si256(acc, _mm256_shuffle_epi8(w, Load32(t.rotations[p])));
    }
    return _mm_xor_si128(_mm256_castsi256_si128(acc), _mm256_extracti128_si256(acc, 1));
}

inline __m128i AddRoundKeyOne(__m128i x, const u8* shares, const u8* masks, u32 i)
{
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(shares + 16 * i));
    const __m128i k = _mm_loadu_si128(reinterpret_cast<const __m128i*>(masks + 16 * i));
    return _mm_xor_si128(_mm_xor_si128(x, s), k);
}

void Encrypt1(const u8* in, u8* out, const u8* shares, const u8* masks)
{
    const SlicedTables& t = Tables();
    __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
    for (u32 i = 0; i < 9; ++i) {
        x = MultiplyOne(SubstituteOne(AddRoundKeyOne(x, shares, masks, i), t.pi), t.forward, t);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), AddRoundKeyOne(x, shares, masks, 9));
}

void Decrypt1(const u8* in, u8* out, const u8* shares, const u8* masks)
{
    const SlicedTables& t = Tables();
    __m128i x = AddRoundKeyOne(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), shares, masks, 9);
    for (u32 i = 9; i-- > 0;) {
        x = AddRoundKeyOne(SubstituteOne(MultiplyOne(x, t.inverse, t), t.piInverse), shares, masks, i);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), x);
}

void MultiplyBlock(u8* block, bool inverse)
{
    const SlicedTables& t = Tables();
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block), MultiplyOne(x, inverse ? t.inverse : t.forward, t));
}

GOSTKERN_TARGET_END()

}  // namespace

bool KuznyechikSlicedSupported(void) { return Tables().supported; }

bool KuznyechikSlicedAffineSupported(void) { return Tables().affineSupported; }

void KuznyechikSlicedEncrypt32(const u8* in, u8* out, const u8* shares, const u8* masks, bool affine)
{
    Encrypt32(in, out, shares, masks, affine);
}

void KuznyechikSlicedDecrypt32(const u8* in, u8* out, const u8* shares, const u8* masks, bool affine)
{
    Decrypt32(in, out, shares, masks, affine);
}

void KuznyechikSlicedEncrypt1(const u8* in, u8* out, const u8* shares, const u8* masks)
{
    Encrypt1(in, out, shares, masks);
}

void KuznyechikSlicedDecrypt1(const u8* in, u8* out, const u8* shares, const u8* masks)
{
    Decrypt1(in, out, shares, masks);
}

void KuznyechikSlicedMultiply(u8* block, bool inverse) { MultiplyBlock(block, inverse); }
