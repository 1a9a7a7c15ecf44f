// Multi-precision arithmetic on the pool's numbers: comparison, shifts,
// division, Montgomery products, inverses, byte conversion and the affine
// point addition.
#include "BigNums.h"

#include <string.h>

#include "DivstepInverse.h"
#include "EllipticCurves.h"
#include "FieldArith.h"
#include "../Kernel/Library.h"

namespace {

// Does fixed-width arithmetic on numbers stored most significant word first, from compares and
// shifts up to affine point addition. The routines returning i32, apart from the compares, give
// the index of the first nonzero word of the result, the width for zero, or -1 on refusal.
// Products go through MulReduced, which picks a two-word kernel or the word loop by the shape of
// the modulus and uses the constants in the pool, so MontgomeryConstant must run first for each
// new modulus. The scratch slots are shared between routines, so operands should not be kept in
// SLOT_ACC or the division slots.
struct BitLengthTable {
    u8 bits[256];
    BitLengthTable()
    {
        // Counts the shifts needed to empty v: bits[0] is 0, bits[5] is 3 and bits[255] is 8.
        for (int v = 0; v < 256; ++v) {
            int n = 0;
            while ((v >> n) != 0) {
                ++n;
            }
            bits[v] = static_cast<u8>(n);
        }
    }
};
const BitLengthTable bitLengthTable;

// Finds the highest nonzero byte and adds the bits below it: 0x00012345 has 1 in its third byte,
// so the result is 16 + 1 = 17. Zero gives 0.
u32 WordBitLength(u32 w)
{
    if (w >> 24) {
        return 24 + bitLengthTable.bits[w >> 24];
    }
    if (w >> 16) {
        return 16 + bitLengthTable.bits[w >> 16];
    }
    if (w >> 8) {
        return 8 + bitLengthTable.bits[w >> 8];
    }
    return bitLengthTable.bits[w];
}

// Index of the first nonzero word of a[start..end), end for zero.
u32 FirstWord(const u32* a, u32 start, u32 end)
{
    while (start < end && a[start] == 0) {
        ++start;
    }
    return start;
}

i32 Start(const u32* a, u32 width) { return static_cast<i32>(FirstWord(a, 0, width)); }

i32 CompareW(const u32* a, const u32* b, u32 width) { return BigIntCompare(a, 0, width, b, 0, width); }

// Significant words of m.
u32 SignificantWords(const u32* m, u32 width) { return width - FirstWord(m, 0, width); }

// The two-word kernels serve moduli that fill all W - 1 value words at W = 9 or 17.
int FastLimbs(const u32* m, u32 width)
{
    // Word 0 must be empty and word 1 in use, so that the significant words are exactly W - 1. The
    // kernels' R, 2^(32 (W - 1)), then equals the 2^(32 s) of the word loop. Any other modulus
    // returns 0 and takes the word loop.
    if (m[0] != 0 || m[1] == 0) {
        return 0;
    }
    if (width == 9) {
        return 4;
    }
    if (width == 17) {
        return 8;
    }
    return 0;
}

u64 NegInverse64(u64 m0)
{
    u64 inv = m0;  // correct to 3 bits for odd m0
    // Each Newton step doubles the number of correct low bits: 3, 6, 12, 24, 48, 96. Four steps
    // would stop at 48, short of the 64 needed.
    for (int i = 0; i < 5; ++i) {
        inv *= 2 - m0 * inv;
    }
    return 0 - inv;
}

// The result is built in local limbs and stored last, so out may be the same number as a or b.
template <int N>
void MulFast(const u32* a, const u32* b, const u32* m, u64 m0inv, u32* out)
{
    u64 x[N], y[N], n[N], r[N];
    field::Load<N>(x, a);
    field::Load<N>(y, b);
    field::Load<N>(n, m);
    field::MontMul<N>(r, x, y, n, m0inv);
    field::Store<N>(out, r);
}

// Word-serial Montgomery product over s = significant words of m, the
// running sum T in the scratch slot. a and b are below m.
void MulWords(_bigIntPool* pool, const u32* a, const u32* b, const u32* m, u32* out)
{
    const u32 w = pool->width;
    const u32 s = SignificantWords(m, w);
    u32* t = BigIntSlot(pool, SLOT_ACC);
    // T is kept apart from the operands until the final copy, so out may alias a or b, but neither
    // operand may itself be SLOT_ACC.
    memset(t, 0, w * sizeof(u32));
    // LE index j of a W-word number x is x[w - 1 - j]; T uses LE 0..s.
#define LE(x, j) (x)[w - 1 - (j)]
    // Each round adds a[i] times b, then a multiple of m that clears the lowest word, and moves T
    // down by one word. After s rounds T is a b / 2^(32 s) modulo m. T needs s + 1 words, hence
    // the zero headroom word of m.
    for (u32 i = 0; i < s; ++i) {
        u64 ai = LE(a, i);
        u64 carry = 0;
        for (u32 j = 0; j < s; ++j) {
            // This cannot overflow: (2^32 - 1)^2 + 2 (2^32 - 1) is exactly 2^64 - 1.
            u64 v = ai * LE(b, j) + LE(t, j) + carry;
            LE(t, j) = static_cast<u32>(v);
            carry = v >> 32;
        }
        u64 v = static_cast<u64>(LE(t, s)) + carry;
        LE(t, s) = static_cast<u32>(v);
        u64 top = v >> 32;

        // u is chosen so that u m + T is divisible by 2^32. That is why only the carry of the
        // lowest word is kept below, and why a montConstant belonging to another modulus gives
        // wrong products.
        u64 u = static_cast<u32>(LE(t, 0) * pool->montConstant);
        v = u * LE(m, 0) + LE(t, 0);
        carry = v >> 32;
        for (u32 j = 1; j < s; ++j) {
            v = u * LE(m, j) + LE(t, j) + carry;
            LE(t, j - 1) = static_cast<u32>(v);
            carry = v >> 32;
        }
        v = static_cast<u64>(LE(t, s)) + carry;
        LE(t, s - 1) = static_cast<u32>(v);
        LE(t, s) = static_cast<u32>(top + (v >> 32));
    }
#undef LE
    // With a and b below m, T is below 2m here, so one subtraction is enough.
    while (CompareW(t, m, w) >= 0) {
        BigIntSub(pool, t, m);
    }
    BigIntCopy(out, t, w);
}

// Montgomery product of reduced operands under the pool's constant.
void MulReduced(_bigIntPool* pool, const u32* a, const u32* b, const u32* m, u32* out)
{
    switch (FastLimbs(m, pool->width)) {
    case 4:
        MulFast<4>(a, b, m, pool->montConstant64, out);
        break;
    case 8:
        MulFast<8>(a, b, m, pool->montConstant64, out);
        break;
    default:
        MulWords(pool, a, b, m, out);
        break;
    }
}

// R^2 mod m for the two-word kernels: R mod m doubled, then squared log2(64N)
// times; the pool keeps it for the last two moduli.
template <int N>
void MontgomerySquareOfR(_bigIntPool* pool, const u32* m, u64 m0inv, u64* rr)
{
    u32* t = BigIntSlot(pool, SLOT_ACC);
    const u32 w = pool->width;
    u64 n[N];
    field::Load<N>(n, m);
    for (int e = 0; e < 2; ++e) {
        // An empty entry has limb count 0 and so cannot match N.
        if (pool->squareOfRLimbs[e] != N) {
            continue;
        }
        u64 diff = 0;
        for (int i = 0; i < N; ++i) {
            diff |= n[i] ^ pool->squareOfRModulus[e][i];
        }
        if (diff == 0) {
            field::Copy<N>(rr, pool->squareOfR[e]);
            memset(t, 0, w * sizeof(u32));
            return;
        }
    }
    memset(t, 0, w * sizeof(u32));
    // This uses the headroom word on purpose: R itself has one word more than the modulus, and the
    // reduction brings it back below m.
    t[0] = 1;  // 2^(32 (W - 1)) = R
    BigIntMod(pool, t, m);
    field::Load<N>(rr, t);
    field::ModAdd<N>(rr, rr, rr, n);  // 2 in Montgomery form
    // A Montgomery squaring doubles the exponent of 2. For N = 4 the eight rounds lead from 2^1 to
    // 2^256, which is R; in Montgomery form that is R^2 mod m.
    for (int bits = 1; bits < 64 * N; bits *= 2) {
        field::MontMul<N>(rr, rr, rr, n, m0inv);
    }
    memset(t, 0, w * sizeof(u32));
    // The two entries are replaced in turn, so work that alternates between two moduli keeps both
    // cached. The mask holds the index to 0 or 1.
    const u32 e = pool->squareOfRNext & 1;
    field::Copy<N>(pool->squareOfRModulus[e], n);
    field::Copy<N>(pool->squareOfR[e], rr);
    pool->squareOfRLimbs[e] = N;
    pool->squareOfRNext = e ^ 1;
}

// Expects out to hold a value already below m. The product x R^2 R^-1 leaves x R.
template <int N>
void ToMontgomeryFast(_bigIntPool* pool, const u32* m, u32* out)
{
    // The constant is derived from m here rather than read from the pool, so conversion works
    // before MontgomeryConstant has been called for this modulus. With W = 2N + 1, these are the
    // two lowest words.
    u64 m0inv = NegInverse64((static_cast<u64>(m[2 * N - 1]) << 32) | m[2 * N]);
    u64 rr[N], x[N], n[N];
    MontgomerySquareOfR<N>(pool, m, m0inv, rr);
    field::Load<N>(x, out);
    field::Load<N>(n, m);
    field::MontMul<N>(x, x, rr, n, m0inv);
    field::Store<N>(out, x);
}

// r := r x x^e for the two-word kernels (r holds the Montgomery one).
template <int N>
void PowFast(_bigIntPool* pool, const u32* x, const u32* e, u32* r, const u32* m)
{
    u64 lx[N], le[N], lr[N], n[N];
    field::Load<N>(lx, x);
    field::Load<N>(le, e);
    field::Load<N>(lr, r);
    field::Load<N>(n, m);
    field::MontPow<N>(lr, lx, le, lr, n, pool->montConstant64);
    field::Store<N>(r, lr);
    // The volatile pointer keeps the compiler from dropping these writes to a local that is about
    // to go out of scope.
    volatile u64* wipe = lx;
    for (int i = 0; i < N; ++i) {
        wipe[i] = 0;
    }
}

// Declared early because BigIntInverseFermat calls it ahead of its definition.
void PowWords(_bigIntPool* pool, u32* x, const u32* e, u32* r, const u32* m);

}  // namespace

bool BigIntIsZero(const u32* a, u32 width)
{
    // All words are combined before the test, so the loop runs the full width whatever the value.
    u32 x = 0;
    for (u32 i = 0; i < width; ++i) {
        x |= a[i];
    }
    return x == 0;
}

void BigIntCopy(u32* out, const u32* a, u32 width)
{
    if (out != a) {
        memmove(out, a, width * sizeof(u32));
    }
}

void BigIntSetWord(u32* a, u32 width, u32 v)
{
    memset(a, 0, width * sizeof(u32));
    a[width - 1] = v;
}

// Compares the numbers in two half-open word ranges, which may differ in length. Leading zero
// words are skipped first, so {0, 0, 5} equals {5}; then the longer number wins, and only equal
// lengths are compared word by word.
i32 BigIntCompare(const u32* a, u32 aStart, u32 aEnd, const u32* b, u32 bStart, u32 bEnd)
{
    u32 fa = FirstWord(a, aStart, aEnd);
    u32 fb = FirstWord(b, bStart, bEnd);
    u32 la = aEnd - fa;
    u32 lb = bEnd - fb;
    if (la != lb) {
        return la < lb ? -1 : 1;
    }
    for (u32 i = 0; i < la; ++i) {
        if (a[fa + i] != b[fb + i]) {
            return a[fa + i] < b[fb + i] ? -1 : 1;
        }
    }
    return 0;
}

// At width 9, a number whose first nonzero word is word 7 with value 1 has (9 - 7 - 1) x 32 + 1 =
// 33 bits.
u32 BigIntBitLength(const u32* a, u32 start, u32 end)
{
    if (a == nullptr) {
        return 0;
    }
    u32 f = FirstWord(a, start, end);
    if (f == end) {
        return 0;
    }
    return (end - f - 1) * 32 + WordBitLength(a[f]);
}

// Runs from the last word to word 0, so out may be a or b. A carry out of word 0 is dropped;
// reduced inputs leave it empty and cannot reach that point.
i32 BigIntAdd(_bigIntPool* pool, const u32* a, const u32* b, u32* out)
{
    if (pool == nullptr || a == nullptr || b == nullptr || out == nullptr || pool->width == 0) {
        return -1;
    }
    u64 carry = 0;
    for (i32 i = static_cast<i32>(pool->width) - 1; i >= 0; --i) {
        u64 s = static_cast<u64>(a[i]) + b[i] + carry;
        out[i] = static_cast<u32>(s);
        carry = s >> 32;
    }
    return Start(out, pool->width);
}

i32 BigIntSub(_bigIntPool* pool, u32* a, const u32* b)
{
    if (pool == nullptr || a == nullptr || b == nullptr || pool->width == 0) {
        return -1;
    }
    // A negative result cannot be represented, so a smaller a is refused and left unchanged.
    if (CompareW(a, b, pool->width) < 0) {
        return -1;
    }
    u64 borrow = 0;
    for (i32 i = static_cast<i32>(pool->width) - 1; i >= 0; --i) {
        // When the difference is negative it wraps at 2^64 and bit 32 is set: 0 - 1 stores
        // 0xFFFFFFFF and borrows 1.
        u64 d = static_cast<u64>(a[i]) - b[i] - borrow;
        a[i] = static_cast<u32>(d);
        borrow = (d >> 32) & 1;
    }
    return Start(a, pool->width);
}

// Splits the shift into whole words and a rest, so 36 bits means one word and 4 bits. Whole-word
// moves that would push a nonzero word out of the range are refused before anything changes, while
// bits leaving the first word in the partial shift are dropped.
i32 BigIntShiftLeft(u32* a, u32 start, u32 end, u32 bits)
{
    if (a == nullptr || start >= end) {
        return -1;
    }
    u32 f = FirstWord(a, start, end);
    if (f == end) {
        return static_cast<i32>(end);
    }
    u32 words = bits / 32;
    u32 rest = bits % 32;
    if (words > 0) {
        if (f < start + words) {
            return -1;
        }
        // Upward order matters: each word is read before the move can overwrite it.
        for (u32 i = f; i < end; ++i) {
            a[i - words] = a[i];
        }
        for (u32 i = end - words; i < end; ++i) {
            a[i] = 0;
        }
    }
    // The guard is needed because a zero rest would shift a 32-bit word by 32, which C++ leaves
    // undefined.
    if (rest > 0) {
        for (u32 i = start; i + 1 < end; ++i) {
            a[i] = (a[i] << rest) | (a[i + 1] >> (32 - rest));
        }
        a[end - 1] <<= rest;
    }
    return static_cast<i32>(FirstWord(a, start, end));
}

i32 BigIntShiftRight(u32* a, u32 start, u32 end, u32 bits)
{
    if (a == nullptr || start >= end) {
        return -1;
    }
    u32 n = end - start;
    u32 words = bits / 32;
    u32 rest = bits % 32;
    // Shifting by the whole range or more leaves zero, and the return value is then end.
    if (words >= n) {
        memset(a + start, 0, n * sizeof(u32));
        return static_cast<i32>(end);
    }
    if (words > 0) {
        // Goes from the low end upwards in significance so that source words are still intact when
        // they are read.
        for (u32 i = end - 1; i >= start + words; --i) {
            a[i] = a[i - words];
            if (i == 0) {
                break;
            }
        }
        for (u32 i = start; i < start + words; ++i) {
            a[i] = 0;
        }
    }
    if (rest > 0) {
        for (u32 i = end - 1; i > start; --i) {
            a[i] = (a[i] >> rest) | (a[i - 1] << (32 - rest));
        }
        a[start] >>= rest;
    }
    return static_cast<i32>(FirstWord(a, start, end));
}

namespace {

// Binary long division: a := a mod m, and q += a div m when q is given.
i32 Divide(_bigIntPool* pool, u32* a, const u32* m, u32* q)
{
    const u32 w = pool->width;
    // The quotient is cleared before anything else, so q must not be a or m. It stays zero when a
    // is already below m.
    if (q != nullptr) {
        memset(q, 0, w * sizeof(u32));
    }
    u32 mBits = BigIntBitLength(m, 0, w);
    if (mBits == 0) {
        return -1;
    }
    i32 order = CompareW(a, m, w);
    if (order < 0) {
        return Start(a, w);
    }
    if (order == 0) {
        memset(a, 0, w * sizeof(u32));
        if (q != nullptr) {
            q[w - 1] = 1;
        }
        return static_cast<i32>(w);
    }
    u32* shifted = BigIntSlot(pool, SLOT_DIV_SHIFT);
    u32* one = BigIntSlot(pool, SLOT_DIV_ONE);
    BigIntCopy(shifted, m, w);
    if (q != nullptr) {
        BigIntSetWord(one, w, 1);
    }
    u32 aBits = BigIntBitLength(a, 0, w);
    // The divisor is lined up one bit shorter than a, so it fits the width and at most three
    // subtractions follow. For 100 mod 7 the shift is 7 - 3 - 1 = 3: subtracting 56, 28 and 14
    // leaves 2, and the quotient is 8 + 4 + 2 = 14.
    u32 shift = aBits - mBits > 1 ? aBits - mBits - 1 : 0;
    if (shift > 0) {
        BigIntShiftLeft(shifted, 0, w, shift);
        if (q != nullptr) {
            BigIntShiftLeft(one, 0, w, shift);
        }
    }
    for (;;) {
        while (CompareW(a, shifted, w) >= 0) {
            BigIntSub(pool, a, shifted);
            if (q != nullptr) {
                BigIntAdd(pool, q, one, q);
            }
        }
        if (shift == 0 || CompareW(a, m, w) < 0) {
            break;
        }
        // Here a is below shifted, so sBits is not less than aBits and the difference cannot wrap.
        // Stepping by the whole gap passes over runs of zero quotient bits at once.
        u32 sBits = mBits + shift;
        aBits = BigIntBitLength(a, 0, w);
        u32 step = sBits - aBits > 1 ? sBits - aBits : 1;
        if (step > shift) {
            step = shift;
        }
        BigIntShiftRight(shifted, 0, w, step);
        // one moves together with the divisor, so it stays 2^shift, the amount each subtraction
        // adds to the quotient.
        if (q != nullptr) {
            BigIntShiftRight(one, 0, w, step);
        }
        shift -= step;
    }
    memset(shifted, 0, w * sizeof(u32));
    if (q != nullptr) {
        memset(one, 0, w * sizeof(u32));
    }
    return Start(a, w);
}

}  // namespace

i32 BigIntMod(_bigIntPool* pool, u32* a, const u32* m)
{
    if (pool == nullptr || a == nullptr || m == nullptr || pool->blockA == nullptr || pool->width == 0) {
        return -1;
    }
    return Divide(pool, a, m, nullptr);
}

i32 BigIntDivide(_bigIntPool* pool, u32* a, const u32* b, u32* q)
{
    // A q that aliases a or b is refused because Divide clears q before reading its operands.
    if (pool == nullptr || a == nullptr || b == nullptr || q == nullptr || pool->blockA == nullptr ||
        pool->width == 0 || q == a || q == b) {
        return -1;
    }
    return Divide(pool, a, b, q);
}

// Keeps only the low W words of the product; higher ones are discarded, so the caller must know
// that the result fits. The sum is formed in SLOT_ACC, so out may alias a or b.
i32 BigIntMulLow(_bigIntPool* pool, const u32* a, const u32* b, u32* out)
{
    if (pool == nullptr || a == nullptr || b == nullptr || out == nullptr || pool->blockA == nullptr) {
        return -1;
    }
    const u32 w = pool->width;
    u32* t = BigIntSlot(pool, SLOT_ACC);
    memset(t, 0, w * sizeof(u32));
    u32 la = w - FirstWord(a, 0, w);
    u32 lb = w - FirstWord(b, 0, w);
    for (u32 i = 0; i < la; ++i) {
        u64 ai = a[w - 1 - i];
        u64 carry = 0;
        for (u32 j = 0; j < lb && i + j < w; ++j) {
            u64 v = ai * b[w - 1 - j] + t[w - 1 - i - j] + carry;
            t[w - 1 - i - j] = static_cast<u32>(v);
            carry = v >> 32;
        }
        for (u32 k = i + lb; carry != 0 && k < w; ++k) {
            u64 v = static_cast<u64>(t[w - 1 - k]) + carry;
            t[w - 1 - k] = static_cast<u32>(v);
            carry = v >> 32;
        }
    }
    BigIntCopy(out, t, w);
    return Start(out, w);
}

// a is reduced in a copy, but b is reduced in place, so a caller passing an unreduced b gets it
// back changed. Both terms are then below m, the sum is below 2m, and a single subtraction
// finishes.
i32 BigIntModAdd(_bigIntPool* pool, const u32* a, u32* b, const u32* m, u32* out)
{
    if (pool == nullptr || a == nullptr || b == nullptr || m == nullptr || out == nullptr ||
        pool->blockA == nullptr) {
        return -1;
    }
    const u32 w = pool->width;
    u32* t = BigIntSlot(pool, SLOT_ACC);
    BigIntCopy(t, a, w);
    if (CompareW(t, m, w) >= 0 && Divide(pool, t, m, nullptr) < 0) {
        return -1;
    }
    // If b is the modulus itself, dividing would set it to zero and destroy the modulus. Left as
    // it is, the added m is simply subtracted again below.
    if (b != m && CompareW(b, m, w) >= 0 && Divide(pool, b, m, nullptr) < 0) {
        return -1;
    }
    BigIntAdd(pool, t, b, t);
    if (CompareW(t, m, w) >= 0) {
        BigIntSub(pool, t, m);
    }
    BigIntCopy(out, t, w);
    return Start(out, w);
}

i32 BigIntModNegate(_bigIntPool* pool, const u32* a, const u32* m, u32* out)
{
    if (pool == nullptr || a == nullptr || m == nullptr || out == nullptr || pool->blockA == nullptr) {
        return -1;
    }
    const u32 w = pool->width;
    u32* t = BigIntSlot(pool, SLOT_ACC);
    BigIntCopy(t, a, w);
    if (CompareW(t, m, w) >= 0 && Divide(pool, t, m, nullptr) < 0) {
        return -1;
    }
    // Zero needs its own case: m - 0 would give m, which is not reduced. Otherwise the result is m
    // - a, as 7 - 3 = 4 for a = 3.
    if (BigIntIsZero(t, w)) {
        memset(out, 0, w * sizeof(u32));
        return static_cast<i32>(w);
    }
    u64 borrow = 0;
    for (i32 i = static_cast<i32>(w) - 1; i >= 0; --i) {
        u64 d = static_cast<u64>(m[i]) - t[i] - borrow;
        out[i] = static_cast<u32>(d);
        borrow = (d >> 32) & 1;
    }
    return Start(out, w);
}

// Stores both constants that the product routines read, so the pool is tied to this modulus until
// the next call. Success is 1, not GK_SUCCESS; an even modulus has no such constant and returns 0
// with the stored values unchanged.
u32 MontgomeryConstant(_bigIntPool* pool, const u32* m)
{
    if (pool == nullptr || m == nullptr || pool->width == 0) {
        return 0;
    }
    const u32 w = pool->width;
    u32 m0 = m[w - 1];
    if ((m0 & 1) == 0) {
        return 0;
    }
    // The loop multiplies x^1, x^2, x^4 and so on up to x^(2^31), giving x^(2^32 - 1). For odd x
    // that is the inverse modulo 2^32, and as x is -m0, the result is -m0^-1.
    u32 x = 0u - m0;
    u32 r = x;
    for (int i = 0; i < 31; ++i) {
        x *= x;
        r *= x;
    }
    pool->montConstant = r;
    u64 m64 = m0;
    if (w >= 2) {
        m64 |= static_cast<u64>(m[w - 2]) << 32;
    }
    pool->montConstant64 = NegInverse64(m64);
    return 1;
}

i32 ToMontgomery(_bigIntPool* pool, const u32* a, const u32* m, u32* out)
{
    if (pool == nullptr || a == nullptr || m == nullptr || out == nullptr || pool->blockA == nullptr ||
        (m[pool->width - 1] & 1) == 0) {
        return -1;
    }
    const u32 w = pool->width;
    // Reducing first is required by both paths below. Since the work is done in out, a stays
    // untouched unless it is the same number.
    BigIntCopy(out, a, w);
    if (CompareW(out, m, w) >= 0 && Divide(pool, out, m, nullptr) < 0) {
        return -1;
    }
    switch (FastLimbs(m, w)) {
    case 4:
        ToMontgomeryFast<4>(pool, m, out);
        break;
    case 8:
        ToMontgomeryFast<8>(pool, m, out);
        break;
    default: {
        u32 s = SignificantWords(m, w);
        // Multiplies by 2^32 and reduces, once per significant word of m, which gives a 2^(32 s)
        // mod m. A reduced value leaves word 0 empty, so the one-word shift fits.
        for (u32 i = 0; i < s; ++i) {
            BigIntShiftLeft(out, 0, w, 32);
            Divide(pool, out, m, nullptr);
        }
        break;
    }
    }
    return Start(out, w);
}

// Returns a b R^-1 mod m, so two factors in Montgomery form give a product in the same form. The
// pool's constants must belong to m; this is not checked. Unreduced operands are reduced in place.
i32 MontgomeryMultiply(_bigIntPool* pool, u32* a, u32* b, const u32* m, u32* out)
{
    if (pool == nullptr || a == nullptr || b == nullptr || m == nullptr || out == nullptr ||
        pool->blockA == nullptr || BigIntIsZero(m, pool->width)) {
        return -1;
    }
    const u32 w = pool->width;
    // As in BigIntModAdd, the modulus must not be divided by itself.
    if (a != m && CompareW(a, m, w) >= 0) {
        Divide(pool, a, m, nullptr);
    }
    if (b != m && CompareW(b, m, w) >= 0) {
        Divide(pool, b, m, nullptr);
    }
    MulReduced(pool, a, b, m, out);
    return Start(out, w);
}

// Multiplying by plain 1 removes the factor R: x R times 1 times R^-1 is x. This needs SLOT_ONE
// intact and the constants of m in the pool.
i32 FromMontgomery(_bigIntPool* pool, u32* a, const u32* m, u32* out)
{
    if (pool == nullptr || pool->blockA == nullptr) {
        return -1;
    }
    return MontgomeryMultiply(pool, a, BigIntSlot(pool, SLOT_ONE), m, out);
}

// Works for odd and even m and returns -1 when no inverse exists, including a = 0 mod m. The
// operand is copied first, so a is not changed.
i32 BigIntInverse(_bigIntPool* pool, const u32* a, const u32* m, u32* out)
{
    if (pool == nullptr || a == nullptr || m == nullptr || out == nullptr || pool->blockA == nullptr ||
        BigIntIsZero(m, pool->width)) {
        return -1;
    }
    const u32 w = pool->width;
    u32* one = BigIntSlot(pool, SLOT_ONE);
    u32* prev = BigIntSlot(pool, SLOT_INV_0);
    u32* last = BigIntSlot(pool, SLOT_INV_1);
    u32* next = BigIntSlot(pool, SLOT_INV_2);
    u32* before = BigIntSlot(pool, SLOT_EUCLID_C0);
    u32* current = BigIntSlot(pool, SLOT_EUCLID_C1);
    u32* q = BigIntSlot(pool, SLOT_EUCLID_Q);

    BigIntCopy(last, a, w);
    if (CompareW(last, m, w) >= 0) {
        Divide(pool, last, m, nullptr);
    }
    i32 result = -1;
    if (BigIntIsZero(last, w)) {
        memset(last, 0, w * sizeof(u32));
        return -1;
    }
    // This case cannot go through the Euclid below: m mod 1 is 0, which the loop would take for a
    // missing inverse.
    if (CompareW(last, one, w) == 0) {
        BigIntSetWord(out, w, 1);
        memset(last, 0, w * sizeof(u32));
        return static_cast<i32>(w - 1);
    }
    if ((m[w - 1] & 1) != 0) {
        // Odd m (the curve's primes): the divstep form of the same Euclid.
        if (DivstepInverseVartime(last, m, w, out)) {
            result = Start(out, w);
        }
        memset(last, 0, w * sizeof(u32));
        return result;
    }
    // prev := m mod a, q1 := m div a; c0 := 1, c1 := q1.
    BigIntCopy(prev, m, w);
    // For a = 7 and m = 10 this leaves remainder 3 and cofactor 1. The next round gives remainder
    // 1 and cofactor 2 x 1 + 1 = 3, and indeed 7 x 3 = 21 is 1 mod 10.
    Divide(pool, prev, last, q);
    BigIntSetWord(before, w, 1);
    BigIntCopy(current, q, w);
    bool odd = true;
    // prev holds the last remainder, last the one before it.
    while (CompareW(prev, one, w) != 0) {
        // With a = 4 and m = 10 the remainders run 2, 0, so this exit is taken and result is still
        // -1.
        if (BigIntIsZero(prev, w)) {
            goto done;  // no inverse: a and m share a factor
        }
        Divide(pool, last, prev, q);
        BigIntMulLow(pool, q, current, next);
        BigIntAdd(pool, next, before, next);
        // Only the pointers rotate, no words are copied. Afterwards they no longer name fixed
        // slots, which is why the cleanup looks each slot up again.
        u32* t = before;
        before = current;
        current = next;
        next = t;
        t = last;
        last = prev;
        prev = t;
        odd = !odd;
    }
    // Cofactors are kept as magnitudes while their true signs alternate. After an odd number of
    // divisions the sign is negative: a = 3, m = 10 stops at cofactor 3, and the inverse is 10 - 3
    // = 7.
    if (odd) {
        BigIntModNegate(pool, current, m, out);
    } else {
        BigIntCopy(out, current, w);
    }
    result = Start(out, w);
done:
    memset(BigIntSlot(pool, SLOT_INV_0), 0, w * sizeof(u32));
    memset(BigIntSlot(pool, SLOT_INV_1), 0, w * sizeof(u32));
    memset(BigIntSlot(pool, SLOT_INV_2), 0, w * sizeof(u32));
    memset(BigIntSlot(pool, SLOT_EUCLID_C0), 0, w * sizeof(u32));
    memset(BigIntSlot(pool, SLOT_EUCLID_C1), 0, w * sizeof(u32));
    memset(BigIntSlot(pool, SLOT_EUCLID_Q), 0, w * sizeof(u32));
    return result;
}

// Computes a^(m - 2) mod m, which is the inverse only for a prime m. With montFlag set, a is taken
// as x R and the result is x^-1 R; otherwise both are plain values.
i32 BigIntInverseFermat(_bigIntPool* pool, const u32* a, const u32* m, u32 montFlag, u32* out)
{
    if (pool == nullptr || a == nullptr || m == nullptr || out == nullptr || pool->blockA == nullptr ||
        BigIntIsZero(m, pool->width)) {
        return -1;
    }
    const u32 w = pool->width;
    if ((m[w - 1] & 1) == 0) {
        return -1;
    }
    u32* x = BigIntSlot(pool, SLOT_INV_0);
    u32* r = BigIntSlot(pool, SLOT_INV_1);
    u32* e = BigIntSlot(pool, SLOT_INV_2);
    BigIntCopy(x, a, w);
    if (CompareW(x, m, w) >= 0) {
        Divide(pool, x, m, nullptr);
    }
    // The inverse of 2 is (m + 1) / 2, for example 4 modulo 7. This shortcut holds for plain
    // values only and leaves the pool's constants alone.
    if (montFlag == 0 && CompareW(x, BigIntSlot(pool, SLOT_TWO), w) == 0) {
        BigIntAdd(pool, m, BigIntSlot(pool, SLOT_ONE), out);
        BigIntShiftRight(out, 0, w, 1);
        memset(x, 0, w * sizeof(u32));
        return Start(out, w);
    }
    // From here on the pool holds the constants of m, also after returning. A caller working under
    // another modulus must set its own again.
    MontgomeryConstant(pool, m);
    if (montFlag == 0) {
        ToMontgomery(pool, x, m, x);
    }
    // The power starts from 1 in Montgomery form, R mod m; a plain 1 would leave a stray factor in
    // the result.
    ToMontgomery(pool, BigIntSlot(pool, SLOT_ONE), m, r);
    BigIntCopy(e, m, w);
    BigIntSub(pool, e, BigIntSlot(pool, SLOT_TWO));
    switch (FastLimbs(m, w)) {
    case 4:
        PowFast<4>(pool, x, e, r, m);
        break;
    case 8:
        PowFast<8>(pool, x, e, r, m);
        break;
    default:
        PowWords(pool, x, e, r, m);
        break;
    }
    if (montFlag == 0) {
        MulReduced(pool, r, BigIntSlot(pool, SLOT_ONE), m, r);
    }
    BigIntCopy(out, r, w);
    memset(x, 0, w * sizeof(u32));
    memset(r, 0, w * sizeof(u32));
    memset(e, 0, w * sizeof(u32));
    return Start(out, w);
}

namespace {

// r := r x x^e, right-to-left binary, bit by bit.
void PowWords(_bigIntPool* pool, u32* x, const u32* e, u32* r, const u32* m)
{
    // x is squared at each bit and multiplied into r where the bit is set, so x is used up. For e
    // = 5, r takes x, skips x^2 and takes x^4, which makes x^5.
    const u32 w = pool->width;
    u32 s = SignificantWords(m, w);
    u32 topBits = BigIntBitLength(e, 0, w);
    u32 bit = 0;
    for (u32 i = 0; i < s; ++i) {
        u32 word = e[w - 1 - i];
        for (u32 j = 0; j < 32 && bit < topBits; ++j, ++bit) {
            if ((word >> j) & 1) {
                MulReduced(pool, r, x, m, r);
            }
            MulReduced(pool, x, x, m, x);
        }
    }
}

}  // namespace

u32 BytesToBigInt(const u8* bytes, u64 length, u32 width, u32* out)
{
    if (bytes == nullptr || out == nullptr || width == 0) {
        return 0;
    }
    // Input is big-endian, and leading zero bytes do not count towards the size, so padded input
    // longer than the number is accepted. Empty or all-zero input gives zero and GK_SUCCESS.
    u64 first = 0;
    while (first < length && bytes[first] == 0) {
        ++first;
    }
    u64 n = length - first;
    u64 words = (n + 3) / 4;
    // Word 0 has to remain free as headroom: width 9 takes up to 32 significant bytes, and 33 are
    // refused with out unchanged.
    if (words + 1 > width) {
        return 0;
    }
    memset(out, 0, width * sizeof(u32));
    // Whole words from the least significant end, then the partial top word.
    const u8* end = bytes + length;
    u32 word = width - 1;
    // The bytes 01 02 03 04 05 give 0x02030405 in the last word and 0x00000001 in the one before.
    for (u64 left = n; left > 0; --word) {
        const u64 take = left < 4 ? left : 4;
        u32 v = 0;
        for (const u8* b = end - take; b < end; ++b) {
            v = (v << 8) | *b;
        }
        out[word] = v;
        end -= take;
        left -= take;
    }
    return GK_SUCCESS;
}

// Writes exactly 4 (width - 1) bytes, big-endian with leading zeros, so out needs 32 bytes at
// width 9. Word 0 is left out, which loses nothing for a reduced value.
u32 BigIntToBytes(const u32* a, u32 width, u8* out)
{
    if (a == nullptr || out == nullptr || width < 2) {
        return 0;
    }
    for (u32 i = 1; i < width; ++i) {
        u32 v = a[i];
        u8* o = out + 4 * (i - 1);
        o[0] = static_cast<u8>(v >> 24);
        o[1] = static_cast<u8>(v >> 16);
        o[2] = static_cast<u8>(v >> 8);
        o[3] = static_cast<u8>(v);
    }
    return GK_SUCCESS;
}

namespace {

// a := a^-1 in the Montgomery domain of p (x R in, x^-1 R out) for a public
// nonzero a: the divstep inverse gives x^-1 R^-1, two conversions add R^2.
// Same value as BigIntInverseFermat with montFlag set.
void InversePublicMontgomery(_bigIntPool* pool, u32* a, const u32* p)
{
    if (DivstepInverseVartime(a, p, pool->width, a)) {
        // The first conversion turns x^-1 R^-1 into plain x^-1, and the second gives x^-1 R.
        ToMontgomery(pool, a, p, a);
        ToMontgomery(pool, a, p, a);
    } else {
        BigIntInverseFermat(pool, a, p, 1, a);
    }
}

}  // namespace

// Adds two affine points, or doubles one, working in Montgomery form throughout. Without a pool or
// block A it returns 0, while other null arguments give GK_ERROR_BAD_ARGS. The curve's a is read
// from SLOT_CURVE_A, so the curve must be loaded beforehand.
u32 PointAddition(_bigIntPool* pool, const u32* x1, const u32* y1, const u32* x2, const u32* y2, const u32* p,
                  u32 montFlag, u32* outX, u32* outY)
{
    if (pool == nullptr || pool->blockA == nullptr) {
        return 0;
    }
    if (pool->blockB == nullptr || x1 == nullptr || y1 == nullptr || x2 == nullptr || y2 == nullptr ||
        p == nullptr || outX == nullptr || outY == nullptr) {
        GK_LOG("Error: Big nums bad args\n");
        return GK_ERROR_BAD_ARGS;
    }
    const u32 w = pool->width;
    // These nine slots are the x entries of the scalar multiplication table, so a table kept there
    // does not survive this call.
    u32* px = BigIntSlotB(pool, 0);
    u32* py = BigIntSlotB(pool, 1);
    u32* qx = BigIntSlotB(pool, 2);
    u32* qy = BigIntSlotB(pool, 3);
    u32* lambda = BigIntSlotB(pool, 4);
    u32* rx = BigIntSlotB(pool, 5);
    u32* ry = BigIntSlotB(pool, 6);
    u32* t = BigIntSlotB(pool, 7);
    u32* u = BigIntSlotB(pool, 8);
    u32* aMont = BigIntSlot(pool, SLOT_A_MONT);

    MontgomeryConstant(pool, p);
    const u32* in[4] = {x1, y1, x2, y2};
    u32* copies[4] = {px, py, qx, qy};
    // Working on copies leaves the inputs unchanged and allows outX and outY to be the same
    // numbers as the inputs.
    for (int i = 0; i < 4; ++i) {
        if (montFlag == 0) {
            ToMontgomery(pool, in[i], p, copies[i]);
        } else {
            BigIntCopy(copies[i], in[i], w);
            if (CompareW(copies[i], p, w) >= 0) {
                BigIntMod(pool, copies[i], p);
            }
        }
    }
    ToMontgomery(pool, BigIntSlot(pool, SLOT_CURVE_A), p, aMont);

    if (CompareW(px, qx, w) != 0) {
        // There is no modular subtraction routine, so differences are formed throughout as the sum
        // with a negated term.
        BigIntModNegate(pool, py, p, t);
        BigIntModAdd(pool, qy, t, p, t);        // y2 - y1
        BigIntModNegate(pool, px, p, u);
        BigIntModAdd(pool, qx, u, p, u);        // x2 - x1
        InversePublicMontgomery(pool, u, p);
        MontgomeryMultiply(pool, t, u, p, lambda);
        MontgomeryMultiply(pool, lambda, lambda, p, rx);
        BigIntModNegate(pool, px, p, t);
        BigIntModAdd(pool, rx, t, p, rx);
        BigIntModNegate(pool, qx, p, t);
        BigIntModAdd(pool, rx, t, p, rx);       // lambda^2 - x1 - x2
    } else if (CompareW(py, qy, w) == 0 && !BigIntIsZero(py, w)) {
        // Equal points need the tangent, as the chord would divide by x2 - x1 = 0. In plain values
        // on y^2 = x^3 + 2x + 3 mod 97, doubling (3, 6) gives lambda = 29 / 12 = 59 and the point
        // (80, 10).
        MontgomeryMultiply(pool, px, px, p, t);
        BigIntModAdd(pool, t, t, p, u);
        BigIntModAdd(pool, u, t, p, t);
        BigIntModAdd(pool, t, aMont, p, t);     // 3 x1^2 + a
        BigIntModAdd(pool, py, py, p, u);       // 2 y1
        InversePublicMontgomery(pool, u, p);
        MontgomeryMultiply(pool, t, u, p, lambda);
        MontgomeryMultiply(pool, lambda, lambda, p, rx);
        BigIntModNegate(pool, px, p, t);
        BigIntModAdd(pool, rx, t, p, rx);
        BigIntModAdd(pool, rx, t, p, rx);       // lambda^2 - 2 x1
    } else {
        // Reached for equal x with different y, or when doubling a point with y = 0. On a curve
        // the sum is then the point at infinity, which has no affine coordinates to return.
        GK_LOG("Error: Big nums bad args\n");
        return GK_ERROR_BAD_ARGS;
    }
    BigIntModNegate(pool, rx, p, t);
    BigIntModAdd(pool, px, t, p, t);            // x1 - x3
    MontgomeryMultiply(pool, lambda, t, p, ry);
    BigIntModNegate(pool, py, p, t);
    BigIntModAdd(pool, ry, t, p, ry);           // lambda (x1 - x3) - y1

    // The check comes before any output is written, so on failure outX and outY keep their old
    // values.
    if (CheckPointOnCurve(pool, rx, ry) != GK_SUCCESS) {
        GK_LOG("Error: Big nums point addition, point not on curve error\n");
        return GK_ERROR_POINT_NOT_ON_CURVE;
    }
    if (montFlag == 0) {
        FromMontgomery(pool, rx, p, outX);
        FromMontgomery(pool, ry, p, outY);
    } else {
        BigIntCopy(outX, rx, w);
        BigIntCopy(outY, ry, w);
    }
    return GK_SUCCESS;
}
