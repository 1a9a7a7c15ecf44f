/*
 * Encrypts and decrypts 16-byte blocks with ten round keys held as two XOR shares, and expands a
 * key into those shares. A single lazily built Multipliers object records what the CPU can do,
 * holds the rearranged tables and names the form in use. Nearly every cipher call reads that form
 * in Run, which splits the blocks into the run lengths that the form handles. The key schedule
 * reaches the same choice through ApplyL. Round keys must be expanded before a block is processed,
 * with the same masks passed to both steps.
 */
#include "Kuznyechik.h"

#include <string.h>

#include <immintrin.h>

#include "../Keys.h"
#include "../EngineUtils.h"
#include "../TargetInstructions.h"
#include "KuznyechikGfni.h"
#include "KuznyechikSliced.h"
#include "KuznyechikTables.h"

namespace {

// The memcpy allows any alignment. The swap presumes a little-endian host, so byte 0 of the block
// lands in the top eight bits, matching the row order of the matrices.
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
    // The parity of an XOR equals the XOR of the parities, so one popcount covers both words of a
    // row. Each shift moves earlier results up: after 64 rows, row 0 sits in bit 63 of outHi, the
    // top bit of output byte 0.
    for (u32 r = 0; r < 64; ++r) {
        outHi = outHi << 1 | static_cast<u64>(__builtin_popcountll((matrix[r][0] & hi) ^ (matrix[r][1] & lo)) & 1);
    }
    for (u32 r = 64; r < 128; ++r) {
        outLo = outLo << 1 | static_cast<u64>(__builtin_popcountll((matrix[r][0] & hi) ^ (matrix[r][1] & lo)) & 1);
    }
    StoreBE64(outHi, block);
    StoreBE64(outLo, block + 8);
}

// The same rows eight at a time in 512-bit registers. Vector g of a half
// holds in lane l the row 8l + 7 - g of that half (first words, then second
// words), so that after the parities are gathered (bit g of lane l) lane l
// is output byte l of the half.
struct alignas(64) RowGroups {
    u64 first[16][8];   // [half * 8 + g][l]
    u64 second[16][8];
};

void ArrangeRows(const u64 (*matrix)[2], RowGroups* groups)
{
    for (u32 half = 0; half < 2; ++half) {
        for (u32 g = 0; g < 8; ++g) {
            for (u32 l = 0; l < 8; ++l) {
                // Example: half 1, g = 2, l = 3 gives row 64 + 24 + 7 - 2 = 93. That row makes
                // output bit 127 - 93 = 34, which is bit 2 of byte 11, the byte that lane 3 of the
                // second half stands for.
                u32 row = 64 * half + 8 * l + 7 - g;
                groups->first[8 * half + g][l] = matrix[row][0];
                groups->second[8 * half + g][l] = matrix[row][1];
            }
        }
    }
}

// The 64-byte alignment is required, since SubstituteVector uses aligned loads at offsets 0, 64,
// 128 and 192 of either table. The inverse table starts at offset 256, so it is aligned too.
struct alignas(64) PiVectors {
    u8 forward[256];
    u8 inverse[256];
};

GOSTKERN_TARGET_BEGIN("avx512f,avx512bw,avx512vl,avx512vbmi,avx512vpopcntdq")

// pi on the 16 bytes of x without memory lookups: two 128-entry permutes
// and a blend on the top bit of each byte.
inline __m128i SubstituteVector(__m128i x, const u8* table)
{
    const __m512i t0 = _mm512_load_si512(table);
    const __m512i t1 = _mm512_load_si512(table + 64);
    const __m512i t2 = _mm512_load_si512(table + 128);
    const __m512i t3 = _mm512_load_si512(table + 192);
    const __m512i index = _mm512_zextsi128_si512(x);
    // The permutes use only the low seven bits of each index byte. For byte 0x85, low receives
    // table[5] and high receives table[133]; the set top bit then makes the blend take high.
    const __m512i low = _mm512_permutex2var_epi8(t0, index, t1);
    const __m512i high = _mm512_permutex2var_epi8(t2, index, t3);
    const __mmask64 top = _mm512_movepi8_mask(index);
    return _mm512_castsi512_si128(_mm512_mask_blend_epi8(top, low, high));
}

// One half of the product: eight row groups, their parities gathered into
// bit g of every lane.
inline __m512i MultiplyHalf(const RowGroups* groups, u32 half, __m512i hi, __m512i lo)
{
    const __m512i one = _mm512_set1_epi64(1);
    __m512i acc = _mm512_setzero_si512();
// The constant 0x78 computes t ^ (second & lo), and 0xF8 computes acc | (t & (one << g)). Shifting
// the popcount left by g puts its parity in bit g, and the mask drops the rest: for g = 2 a count
// of 5 becomes 20, and 20 & 4 leaves bit 2 set.
#define GOSTKERN_ROW_GROUP(g)                                                                               \
    {                                                                                                       \
        __m512i t = _mm512_and_si512(_mm512_load_si512(groups->first[8 * half + g]), hi);                   \
        t = _mm512_ternarylogic_epi64(t, _mm512_load_si512(groups->second[8 * half + g]), lo, 0x78);        \
        t = _mm512_slli_epi64(_mm512_popcnt_epi64(t), g);                                                   \
        acc = _mm512_ternarylogic_epi64(acc, t, _mm512_slli_epi64(one, g), 0xF8);                           \
    }
    // The shift by g is the immediate form of the intrinsic, so the groups are written out with
    // constant arguments. Their order does not matter, because each fills its own bit of acc.
    GOSTKERN_ROW_GROUP(0)
    GOSTKERN_ROW_GROUP(1)
    GOSTKERN_ROW_GROUP(2)
    GOSTKERN_ROW_GROUP(3)
    GOSTKERN_ROW_GROUP(4)
    GOSTKERN_ROW_GROUP(5)
    GOSTKERN_ROW_GROUP(6)
    GOSTKERN_ROW_GROUP(7)
#undef GOSTKERN_ROW_GROUP
    return acc;
}

// The block as two big-endian words, broadcast; the product by row parities.
inline __m128i MultiplyVector(__m128i x, const RowGroups* groups)
{
    // The arguments run from byte 15 down to byte 0, so result bytes 0..7 take source bytes 7..0
    // and bytes 8..15 take 15..8. Each qword is thus the value LoadBE64 would give for its half.
    const __m128i reverse = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
    const __m128i words = _mm_shuffle_epi8(x, reverse);
    const __m512i hi = _mm512_broadcastq_epi64(words);
    const __m512i lo = _mm512_broadcastq_epi64(_mm_unpackhi_epi64(words, words));
    // Each lane holds a value below 256, so narrowing to bytes loses nothing and leaves lane l as
    // byte l. The unpack then puts the first half in bytes 0..7 and the second in 8..15.
    const __m128i first = _mm512_cvtepi64_epi8(MultiplyHalf(groups, 0, hi, lo));
    const __m128i second = _mm512_cvtepi64_epi8(MultiplyHalf(groups, 1, hi, lo));
    return _mm_unpacklo_epi64(first, second);
}

inline __m128i Load128(const u8* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// x ^ share ^ mask in one step: the round key itself is never formed.
inline __m128i AddRoundKey(__m128i x, const u8* shares, const u8* masks, u32 i)
{
    return _mm_ternarylogic_epi64(x, Load128(shares + 16 * i), Load128(masks + 16 * i), 0x96);
}

// The single-block entry for ApplyL. It must be reached only when rows512 holds, as it runs
// AVX-512 instructions without a check.
void MultiplyRowGroups(u8* block, const RowGroups* groups)
{
    _mm_storeu_si128(reinterpret_cast<__m128i*>(block), MultiplyVector(Load128(block), groups));
}

// N consecutive blocks side by side, so that their steps overlap.
template <u32 N>
void EncryptVector(const u8* in, u8* out, const u8* shares, const u8* masks, const RowGroups* groups,
                   const PiVectors* pi)
{
    __m128i x[N];
    // All N blocks are loaded before the first store, so in and out may be the same memory. Nine
    // full rounds use keys 0 to 8, and key 9 is added alone at the end.
    for (u32 b = 0; b < N; ++b) x[b] = Load128(in + 16 * b);
    for (u32 i = 0; i < 9; ++i) {
        for (u32 b = 0; b < N; ++b) {
            x[b] = MultiplyVector(SubstituteVector(AddRoundKey(x[b], shares, masks, i), pi->forward), groups);
        }
    }
    for (u32 b = 0; b < N; ++b) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b), AddRoundKey(x[b], shares, masks, 9));
    }
}

template <u32 N>
void DecryptVector(const u8* in, u8* out, const u8* shares, const u8* masks, const RowGroups* groups,
                   const PiVectors* pi)
{
    __m128i x[N];
    for (u32 b = 0; b < N; ++b) x[b] = AddRoundKey(Load128(in + 16 * b), shares, masks, 9);
    // Undoes the encryption steps in reverse order: key 9 has already been removed, then each
    // round applies inverse L, inverse pi and the key. The test decrements afterwards, so the body
    // sees i = 8 down to 0 without the unsigned counter wrapping inside it.
    for (u32 i = 9; i-- > 0;) {
        for (u32 b = 0; b < N; ++b) {
            x[b] = AddRoundKey(SubstituteVector(MultiplyVector(x[b], groups), pi->inverse), shares, masks, i);
        }
    }
    for (u32 b = 0; b < N; ++b) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * b), x[b]);
    }
}

// One encryption and one independent decryption side by side.
void EncryptDecryptVector(const u8* encIn, u8* encOut, const u8* decIn, u8* decOut, const u8* shares,
                          const u8* masks, const RowGroups* forward, const RowGroups* inverse, const PiVectors* pi)
{
    // Both inputs are in registers before either store, which is what lets an output overlap the
    // other input.
    __m128i x = Load128(encIn);
    __m128i y = AddRoundKey(Load128(decIn), shares, masks, 9);
    for (u32 i = 0; i < 9; ++i) {
        x = MultiplyVector(SubstituteVector(AddRoundKey(x, shares, masks, i), pi->forward), forward);
        // Decryption needs the keys in the opposite order, so while encryption uses key i this
        // side uses 8 - i: round 0 pairs keys 0 and 8, round 8 pairs keys 8 and 0.
        y = AddRoundKey(SubstituteVector(MultiplyVector(y, inverse), pi->inverse), shares, masks, 8 - i);
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(encOut), AddRoundKey(x, shares, masks, 9));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(decOut), y);
}

GOSTKERN_TARGET_END()

struct Multipliers {
    bool rows512;    // the CPU has the 512-bit row form's instructions
    bool affine512;  // ... the affine form's in 512-bit registers
    bool sliced;     // ... AVX2 (the sliced form)
    bool affine256;  // ... GFNI with AVX2
    u32 form;        // the form in use
    RowGroups forward;
    RowGroups inverse;
    PiVectors pi;
    Multipliers()
    {
        // The CPU data must be set up before the queries below, because this constructor may run
        // during static initialisation, ahead of the runtime's own set-up.
        __builtin_cpu_init();
        // These five features are the ones named in the target region above. The two lists must
        // stay in step, or a CPU could be given instructions it does not have.
        rows512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                  __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi") &&
                  __builtin_cpu_supports("avx512vpopcntdq");
        affine512 = KuznyechikGfniSupported();
        sliced = KuznyechikSlicedSupported();
        affine256 = KuznyechikSlicedAffineSupported();
        // The first supported form wins. A CPU with GFNI and AVX2 but no AVX-512, for example,
        // falls through the first two tests and gets the 256-bit affine form.
        form = affine512   ? KUZNYECHIK_FORM_AFFINE512
               : rows512   ? KUZNYECHIK_FORM_ROWS512
               : affine256 ? KUZNYECHIK_FORM_AFFINE256
               : sliced    ? KUZNYECHIK_FORM_SLICED
                           : KUZNYECHIK_FORM_PORTABLE;
        // The tables are filled by ordinary code whatever the CPU supports, so a later change of
        // form needs no further set-up.
        ArrangeRows(kKuznyechikL, &forward);
        ArrangeRows(kKuznyechikLInverse, &inverse);
        memcpy(pi.forward, kKuznyechikPi, 256);
        memcpy(pi.inverse, kKuznyechikPiInverse, 256);
    }
    bool Has(u32 f) const
    {
        // An unknown number yields false, which is how SetKuznyechikForm refuses values outside
        // the enumeration.
        switch (f) {
        case KUZNYECHIK_FORM_PORTABLE: return true;
        case KUZNYECHIK_FORM_SLICED: return sliced;
        case KUZNYECHIK_FORM_AFFINE256: return affine256;
        case KUZNYECHIK_FORM_ROWS512: return rows512;
        case KUZNYECHIK_FORM_AFFINE512: return affine512;
        default: return false;
        }
    }
};
// Built on first use: other files' static objects may ask at their start.
Multipliers& Units()
{
    // The language guarantees that a local static is constructed once, even when several threads
    // make the first call together. The reference is mutable so that the form can be switched.
    static Multipliers units;
    return units;
}

// L (inverse: its inverse) on the block under the form in use.
inline void ApplyL(u8* block, bool inverse)
{
    // Every branch computes the same product, so the choice affects speed and not the result. Both
    // AVX2 forms share one single-block routine here, while SlicedPart tells them apart with a
    // flag.
    switch (Units().form) {
    case KUZNYECHIK_FORM_AFFINE512: KuznyechikGfniMultiply(block, inverse); break;
    case KUZNYECHIK_FORM_ROWS512: MultiplyRowGroups(block, inverse ? &Units().inverse : &Units().forward); break;
    case KUZNYECHIK_FORM_SLICED:
    case KUZNYECHIK_FORM_AFFINE256: KuznyechikSlicedMultiply(block, inverse); break;
    default: MultiplyRows(block, inverse ? kKuznyechikLInverse : kKuznyechikL); break;
    }
}

using BlockRun = void (*)(const u8*, u8*, const u8*, const u8*);

// count (up to 8) blocks through the eight-block affine form, either way.
inline void GfniPart(BlockRun run8, const u8* in, u8* out, u64 count, const u8* shares, const u8* masks)
{
    if (count == 8) {
        run8(in, out, shares, masks);
        return;
    }
    // The eight-block routine reads and writes 128 bytes whatever the count, so a short run goes
    // through a padded buffer to stay within the caller's memory. With count = 3, 48 bytes are
    // copied in, five zero blocks are processed as well, and only 48 bytes are copied out.
    alignas(64) u8 t[128] = {0};
    memcpy(t, in, 16 * count);
    run8(t, t, shares, masks);
    memcpy(out, t, 16 * count);
}

// count (up to 32) blocks through the sliced form, either way: a run of 32
// costs about as much as eight single blocks, so shorter runs go block by block.
inline void SlicedPart(bool encrypt, const u8* in, u8* out, u64 count, const u8* shares, const u8* masks)
{
    const bool affine = Units().form == KUZNYECHIK_FORM_AFFINE256;
    auto run32 = encrypt ? KuznyechikSlicedEncrypt32 : KuznyechikSlicedDecrypt32;
    // The count must not exceed 32, the size of the buffer below. Seven blocks go one at a time;
    // eight are padded with 24 zero blocks and go through a full run, whose extra output is
    // dropped.
    if (count == KUZNYECHIK_SLICED_BLOCKS) {
        run32(in, out, shares, masks, affine);
    } else if (count >= 8) {
        alignas(64) u8 t[16 * KUZNYECHIK_SLICED_BLOCKS] = {0};
        memcpy(t, in, 16 * count);
        run32(t, t, shares, masks, affine);
        memcpy(out, t, 16 * count);
    } else {
        for (u64 b = 0; b < count; ++b) {
            (encrypt ? KuznyechikSlicedEncrypt1 : KuznyechikSlicedDecrypt1)(in + 16 * b, out + 16 * b, shares, masks);
        }
    }
}

void EncryptPortable(const u8* in, u8* out, const u8* shares, const u8* masks)
{
    u8 x[16];
    // Working on a local copy lets in and out be the same block.
    memcpy(x, in, 16);
    for (u32 i = 0; i < 9; ++i) {
        const u8* s = shares + 16 * i;
        const u8* m = masks + 16 * i;
        for (u32 j = 0; j < 16; ++j) {
            x[j] = kKuznyechikPi[x[j] ^ s[j] ^ m[j]];
        }
        ApplyL(x, false);
    }
    // Offset 144 is 16 * 9, the tenth round key, which is added with no substitution or linear
    // step after it.
    for (u32 j = 0; j < 16; ++j) {
        out[j] = x[j] ^ shares[144 + j] ^ masks[144 + j];
    }
}

void DecryptPortable(const u8* in, u8* out, const u8* shares, const u8* masks)
{
    u8 x[16];
    for (u32 j = 0; j < 16; ++j) {
        x[j] = in[j] ^ shares[144 + j] ^ masks[144 + j];
    }
    // Each round reverses one encryption round, so L is undone before the substitution and the key
    // comes last. The order cannot be changed, because pi is not linear.
    for (u32 i = 9; i-- > 0;) {
        ApplyL(x, true);
        const u8* s = shares + 16 * i;
        const u8* m = masks + 16 * i;
        for (u32 j = 0; j < 16; ++j) {
            x[j] = kKuznyechikPiInverse[x[j]] ^ s[j] ^ m[j];
        }
    }
    memcpy(out, x, 16);
}

// count consecutive blocks (1 to KuznyechikBatch()) either way under the form in use.
void Run(bool encrypt, const u8* in, u8* out, u64 count, const u8* shares, const u8* masks)
{
    // The layout of shares and masks passed on is the same for every form. A count of zero does
    // nothing in any branch.
    switch (Units().form) {
    case KUZNYECHIK_FORM_AFFINE512:
        // A lone block takes the one-block routine, which needs no padded buffer.
        if (count == 1) {
            (encrypt ? KuznyechikGfniEncrypt1 : KuznyechikGfniDecrypt1)(in, out, shares, masks);
            return;
        }
        for (u64 b = 0; b < count; b += 8) {
            GfniPart(encrypt ? KuznyechikGfniEncrypt8 : KuznyechikGfniDecrypt8, in + 16 * b, out + 16 * b,
                     count - b < 8 ? count - b : 8, shares, masks);
        }
        return;
    case KUZNYECHIK_FORM_ROWS512:
        // Takes the longest run that still fits: seven blocks are handled as 4, 2 and 1. The
        // matrix must match the direction, forward rows for encryption and inverse rows for
        // decryption.
        for (u64 b = 0; b < count;) {
            const u64 left = count - b;
            const u8* i = in + 16 * b;
            u8* o = out + 16 * b;
            if (left >= 4) {
                (encrypt ? EncryptVector<4> : DecryptVector<4>)(i, o, shares, masks,
                                                                encrypt ? &Units().forward : &Units().inverse,
                                                                &Units().pi);
                b += 4;
            } else if (left >= 2) {
                (encrypt ? EncryptVector<2> : DecryptVector<2>)(i, o, shares, masks,
                                                                encrypt ? &Units().forward : &Units().inverse,
                                                                &Units().pi);
                b += 2;
            } else {
                (encrypt ? EncryptVector<1> : DecryptVector<1>)(i, o, shares, masks,
                                                                encrypt ? &Units().forward : &Units().inverse,
                                                                &Units().pi);
                b += 1;
            }
        }
        return;
    case KUZNYECHIK_FORM_SLICED:
    case KUZNYECHIK_FORM_AFFINE256:
        SlicedPart(encrypt, in, out, count, shares, masks);
        return;
    default:
        for (u64 b = 0; b < count; ++b) {
            (encrypt ? EncryptPortable : DecryptPortable)(in + 16 * b, out + 16 * b, shares, masks);
        }
        return;
    }
}

}  // namespace

u8* KuznyechikMultiplyL(u8* block, const u64 (*matrix)[2])
{
    if (block == nullptr || matrix == nullptr) {
        return nullptr;
    }
    // The matrices are recognised by address and not by content. A copy of either one, or another
    // matrix, goes through the row-by-row product, which accepts any matrix of this shape.
    if (matrix == kKuznyechikL || matrix == kKuznyechikLInverse) {
        ApplyL(block, matrix == kKuznyechikLInverse);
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
    ApplyL(t, false);
    // The old a1 is saved before outA1 is written, because the key schedule passes the same
    // buffers as input and output. Without the copy, outA0 would receive the new value. Likewise
    // a0 is read in full before outA0 is overwritten.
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
        // The key is stored as share plus mask modulo 2^32, so wrapping in the unsigned addition
        // is intended. The round keys use XOR shares instead, so the words are combined here and
        // masked again at the end.
        words[i] = key->share[i] + key->mask[i];
    }
    WordsToBytesBE(words, 8, shares);
    SecureZero(words, sizeof words);
    // Round keys come in pairs of 32 bytes. Pass j reads the pair at 32j, runs eight steps with
    // constants 8j to 8j + 7 and stores the next pair at 32j + 32. The last pass, j = 3, fills
    // bytes 128..159, exactly the end of the buffer.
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
    // Masking has to wait until all the pairs exist, since each pass reads the previous pair in
    // plain form. From here on, shares is usable only together with these same masks.
    for (u32 i = 0; i < KUZNYECHIK_ROUND_KEYS_SIZE; ++i) {
        shares[i] ^= masks[i];
    }
}

// The status is constant, as no step of Run reports failure. Pointers are used unchecked, so the
// caller must supply valid ones.
u32 KuznyechikEncryptBlock(const u8* in, u8* out, const u8* shares, const u8* masks)
{
    Run(true, in, out, 1, shares, masks);
    return GK_SUCCESS;
}

u32 KuznyechikDecryptBlock(const u8* in, u8* out, const u8* shares, const u8* masks)
{
    Run(false, in, out, 1, shares, masks);
    return GK_SUCCESS;
}

u32 KuznyechikEncryptBlocks(const u8* in, u8* out, u64 count, const u8* shares, const u8* masks)
{
    Run(true, in, out, count, shares, masks);
    return GK_SUCCESS;
}

u32 KuznyechikDecryptBlocks(const u8* in, u8* out, u64 count, const u8* shares, const u8* masks)
{
    Run(false, in, out, count, shares, masks);
    return GK_SUCCESS;
}

u32 KuznyechikEncryptDecrypt(const u8* encIn, u8* encOut, const u8* decIn, u8* decOut, const u8* shares,
                             const u8* masks)
{
    // Only the 512-bit row form has a routine that interleaves the two directions. The other forms
    // run them one after the other and give the same results.
    if (Units().form == KUZNYECHIK_FORM_ROWS512) {
        EncryptDecryptVector(encIn, encOut, decIn, decOut, shares, masks, &Units().forward, &Units().inverse,
                             &Units().pi);
        return GK_SUCCESS;
    }
    // Both inputs are read before either output is written, as in the
    // vector form: the outputs may be the other call's inputs.
    u8 enc[16], dec[16];
    memcpy(enc, encIn, 16);
    memcpy(dec, decIn, 16);
    KuznyechikEncryptBlock(enc, encOut, shares, masks);
    KuznyechikDecryptBlock(dec, decOut, shares, masks);
    // The copies may hold plaintext, so they are wiped before the stack space is released.
    SecureZero(enc, sizeof enc);
    SecureZero(dec, sizeof dec);
    return GK_SUCCESS;
}

u32 KuznyechikBatch(void)
{
    // The result follows the form in use, so a value obtained before SetKuznyechikForm may be too
    // large afterwards: 32 under a sliced form becomes 4 under the portable one.
    switch (Units().form) {
    case KUZNYECHIK_FORM_AFFINE512: return 8;
    case KUZNYECHIK_FORM_SLICED:
    case KUZNYECHIK_FORM_AFFINE256: return KUZNYECHIK_SLICED_BLOCKS;
    default: return 4;
    }
}

u32 KuznyechikForm(void) { return Units().form; }

// Returns string literals, so the result is never null, stays valid for the whole run and must not
// be freed.
const char* KuznyechikFormName(u32 form)
{
    switch (form) {
    case KUZNYECHIK_FORM_PORTABLE: return "portable row parities";
    case KUZNYECHIK_FORM_SLICED: return "AVX2 byte-sliced nibble lookups";
    case KUZNYECHIK_FORM_AFFINE256: return "GFNI with AVX2 byte-sliced";
    case KUZNYECHIK_FORM_ROWS512: return "AVX-512 row groups";
    case KUZNYECHIK_FORM_AFFINE512: return "GFNI with AVX-512";
    default: return "unknown";
    }
}

namespace gostkern_internal {

bool KuznyechikFormSupported(u32 form) { return Units().Has(form); }

bool SetKuznyechikForm(u32 form)
{
    // The check comes before the assignment, so a refused form leaves the current one in place.
    // The switch affects the whole process, and round keys already expanded remain usable because
    // their layout does not depend on the form.
    if (!Units().Has(form)) {
        return false;
    }
    Units().form = form;
    return true;
}

}  // namespace gostkern_internal
