// Fixed-size modular arithmetic for moduli of exactly 2N 32-bit words
// (N = 4: 256 bits, N = 8: 512 bits). Numbers stay in the pool's layout
// (W = 2N + 1 words, most significant first, word 0 headroom); the kernels
// load them as N little-endian 64-bit limbs. Inputs are reduced (below m).
// Two families: the portable C kernels and the two-chain kernels (mulx,
// adcx, adox; chosen at start-up by cpuid), the latter with cheaper
// reduction rows for moduli 2^(64N) - c. All give the same values.
#ifndef GOSTKERN_MATH_FIELDARITH_H
#define GOSTKERN_MATH_FIELDARITH_H

#include "../Types.h"
#include "ForcedInline.h"

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

// Adds, subtracts, halves, multiplies and raises to powers modulo an odd m, on arrays of N 64-bit
// limbs. Values come in from pool slots through Load, pass from kernel to kernel and go back
// through Store. A product also divides by 2^(64N), so factors in Montgomery form give a result in
// Montgomery form. Kernels take operands below m and bring the result below m again, which lets
// calls be chained freely. Names ending in K fix the instruction set at compile time, while the
// plain names test useAdx on each call.
#define GK_FIELD_INLINE GK_FORCED_INLINE

namespace field {

// Wide enough for a 64 by 64 bit product plus two more words: (2^64 - 1)^2 + 2 (2^64 - 1) is
// exactly 2^128 - 1, so the row sums below cannot overflow.
typedef unsigned __int128 u128;

// *r := a + b + carry; returns the carry out (0 or 1).
GK_FIELD_INLINE unsigned char AddCarry(unsigned char carry, u64 a, u64 b, u64* r)
{
#if defined(__x86_64__)
    // The intrinsic writes through an unsigned long long pointer, which need not be the type
    // behind u64, so the result goes through a local.
    unsigned long long out;
    carry = _addcarry_u64(carry, a, b, &out);
    *r = out;
    return carry;
#else
    u128 s = static_cast<u128>(a) + b + carry;
    *r = static_cast<u64>(s);
    return static_cast<unsigned char>(s >> 64);
#endif
}

// *r := a - b - borrow; returns the borrow out (0 or 1).
GK_FIELD_INLINE unsigned char SubBorrow(unsigned char borrow, u64 a, u64 b, u64* r)
{
#if defined(__x86_64__)
    unsigned long long out;
    borrow = _subborrow_u64(borrow, a, b, &out);
    *r = out;
    return borrow;
#else
    u128 d = static_cast<u128>(a) - b - borrow;
    *r = static_cast<u64>(d);
    // A negative difference wraps modulo 2^128 and fills the upper half with ones, so its lowest
    // bit is the borrow.
    return static_cast<unsigned char>((d >> 64) & 1);
#endif
}

// For N = 4, limb 0 is slot[7] over slot[8] and limb 3 is slot[1] over slot[2]. The headroom word
// is not read, so a value that spills into it must be reduced before loading.
template <int N>
GK_FIELD_INLINE void Load(u64* limbs, const u32* slot)
{
    // slot[0] is headroom; limb i = words (2N - 2i - 1, 2N - 2i) of the slot.
    for (int i = 0; i < N; ++i) {
        limbs[i] = (static_cast<u64>(slot[2 * N - 1 - 2 * i]) << 32) | slot[2 * N - 2 * i];
    }
}

template <int N>
GK_FIELD_INLINE void Store(u32* slot, const u64* limbs)
{
    // Clearing the headroom lets the pool routines that work on all W words read the same number.
    slot[0] = 0;
    for (int i = 0; i < N; ++i) {
        slot[2 * N - 2 * i] = static_cast<u32>(limbs[i]);
        slot[2 * N - 1 - 2 * i] = static_cast<u32>(limbs[i] >> 32);
    }
}

// Joins all limbs without an early exit, so the time does not show where a set bit lies. For a
// reduced value this is also the test for zero modulo m, because m itself does not occur.
template <int N>
GK_FIELD_INLINE bool IsZero(const u64* a)
{
    u64 x = 0;
    for (int i = 0; i < N; ++i) {
        x |= a[i];
    }
    return x == 0;
}

template <int N>
GK_FIELD_INLINE void Copy(u64* r, const u64* a)
{
    for (int i = 0; i < N; ++i) {
        r[i] = a[i];
    }
}

// r := a - m when a >= m (a given with its carry word), else a; constant time.
template <int N>
GK_FIELD_INLINE void ReduceOnce(u64* r, const u64* a, u64 carry, const u64* m)
{
    // The difference goes to a local array, so r may be the same array as a. One subtraction is
    // enough only because the callers pass values below 2m.
    u64 t[N];
    unsigned char borrow = 0;
    for (int i = 0; i < N; ++i) {
        borrow = SubBorrow(borrow, a[i], m[i], &t[i]);
    }
    // keep a when (carry:a) < m, i.e. the subtraction borrows past the carry word
    u64 rest;
    // The borrow passes the carry word only when carry is 0 and the limbs were below m. With carry
    // 1 the value is at least 2^(64N), so a borrow from the limbs is absorbed and the difference
    // is kept.
    u64 keep = 0 - static_cast<u64>(SubBorrow(borrow, carry, 0, &rest));
    for (int i = 0; i < N; ++i) {
        r[i] = (a[i] & keep) | (t[i] & ~keep);
    }
}

// True when the processor has the BMI2 and ADX instructions (mulx, adcx,
// adox) and the two-chain kernels are in use; tests may clear it.
extern bool useAdx;

// r := a x b x 2^(-64N) mod m (word-serial Montgomery product, fully reduced).
template <int N>
inline void MontMulPortable(u64* r, const u64* a, const u64* b, const u64* m, u64 m0inv)
{
    // Between rows the sum stays below 2m: (2m + (2^64 - 1) m + (2^64 - 1) m) / 2^64 = 2m bounds
    // the next one. Inside a row it grows by one more word, hence N + 2 words.
    u64 t[N + 2];
    for (int i = 0; i < N + 2; ++i) {
        t[i] = 0;
    }
    for (int i = 0; i < N; ++i) {
        u64 carry = 0;
        for (int j = 0; j < N; ++j) {
            u128 s = static_cast<u128>(a[i]) * b[j] + t[j] + carry;
            t[j] = static_cast<u64>(s);
            carry = static_cast<u64>(s >> 64);
        }
        u128 s = static_cast<u128>(t[N]) + carry;
        t[N] = static_cast<u64>(s);
        t[N + 1] = static_cast<u64>(s >> 64);

        // m0inv is -1/m modulo 2^64, which makes the low word of t + u m zero. With 4-bit words
        // and m = 13, the inverse of 13 is 5, so m0inv = 11; for t = 7, u = 77 mod 16 = 13 and 13
        // x 13 + 7 = 176 = 11 x 16.
        u64 u = t[0] * m0inv;
        // The low word of this sum is zero by the choice of u, so just its carry is kept.
        s = static_cast<u128>(u) * m[0] + t[0];
        carry = static_cast<u64>(s >> 64);
        for (int j = 1; j < N; ++j) {
            s = static_cast<u128>(u) * m[j] + t[j] + carry;
            // Storing one place lower is the division by 2^64 that ends the row.
            t[j - 1] = static_cast<u64>(s);
            carry = static_cast<u64>(s >> 64);
        }
        s = static_cast<u128>(t[N]) + carry;
        t[N - 1] = static_cast<u64>(s);
        t[N] = t[N + 1] + static_cast<u64>(s >> 64);
    }
    // r is written here for the first time, after the last use of a and b, so it may be the same
    // array as either.
    ReduceOnce<N>(r, t, t[N], m);
}

#if defined(__x86_64__)
// One row of the two-chain kernels: t += rdx x p[0..N-1] (lo, hi scratch),
// the carries of both chains folded into the top two words.
#define GK_ADX_STEP(off, a, b) \
    "mulxq " off "(%[p]), %[lo], %[hi]\n\t adcxq %[lo], %[" a "]\n\t adoxq %[hi], %[" b "]\n\t"
// Closes a row: the CF chain ends in word a, the OF chain in word b, and the carry that CF leaves
// in a moves on to b. The zero is loaded with mov because xor would clear both pending carries.
#define GK_ADX_FOLD(a, b) "movl $0, %k[lo]\n\t adcxq %[lo], %[" a "]\n\t adoxq %[lo], %[" b "]\n\t adcxq %[lo], %[" b "]\n\t"
// Reduction row for m = 2^256 - c0 on the window (t0, w1..w5): with u = d,
// u m = u 2^256 - u c0 and the low word of u c0 equals t0, so the row adds
// u at w4 and subtracts the high word of u c0 at w1. The sum stays >= 0.
#define GK_SPECIAL_ROW(v1, v2, v3, v4, v5)                                                                  \
    __asm__("mulxq %[c0], %[lo], %[hi]\n\t"                                                               \
            "addq %%rdx, %[w4]\n\t"                                                                       \
            "adcq $0, %[w5]\n\t"                                                                          \
            "subq %[hi], %[w1]\n\t"                                                                       \
            "sbbq $0, %[w2]\n\t"                                                                          \
            "sbbq $0, %[w3]\n\t"                                                                          \
            "sbbq $0, %[w4]\n\t"                                                                          \
            "sbbq $0, %[w5]\n\t"                                                                          \
            : [w1] "+r"(v1), [w2] "+r"(v2), [w3] "+r"(v3), [w4] "+r"(v4), [w5] "+r"(v5), [lo] "=&r"(lo),     \
              [hi] "=&r"(hi)                                                                              \
            : "d"(d), [c0] "r"(c0)                                                                        \
            : "cc")

// r := (c:t) - m when that is not negative, else t; (c:t) below 2m. The
// difference is formed in place and the kept value taken back with cmov.
GK_FIELD_INLINE void ReduceStoreAdx4(u64* r, u64 t0, u64 t1, u64 t2, u64 t3, u64 c, const u64* m)
{
    // The last sbb on the carry word leaves CF set when the difference is negative, and the cmov
    // group then restores t. There is no branch on the value, and mov and cmov do not change the
    // flags in between.
    u64 d0, d1, d2, d3;
    __asm__("movq %[t0], %[d0]\n\t"
            "movq %[t1], %[d1]\n\t"
            "movq %[t2], %[d2]\n\t"
            "movq %[t3], %[d3]\n\t"
            "subq 0(%[m]), %[d0]\n\t"
            "sbbq 8(%[m]), %[d1]\n\t"
            "sbbq 16(%[m]), %[d2]\n\t"
            "sbbq 24(%[m]), %[d3]\n\t"
            "sbbq $0, %[c]\n\t"
            "cmovcq %[t0], %[d0]\n\t"
            "cmovcq %[t1], %[d1]\n\t"
            "cmovcq %[t2], %[d2]\n\t"
            "cmovcq %[t3], %[d3]\n\t"
            : [d0] "=&r"(d0), [d1] "=&r"(d1), [d2] "=&r"(d2), [d3] "=&r"(d3), [c] "+r"(c)
            : [t0] "r"(t0), [t1] "r"(t1), [t2] "r"(t2), [t3] "r"(t3), [m] "r"(m)
            : "cc");
    r[0] = d0;
    r[1] = d1;
    r[2] = d2;
    r[3] = d3;
}

GK_FIELD_INLINE void MontMulAdx4(u64* r, const u64* a, const u64* b, const u64* m, u64 m0inv)
{
    u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0, t5, lo, hi;
    for (int i = 0; i < 4; ++i) {
        // Pass 0 adds a[i] x b and pass 1 adds u x m with the same code. The order matters,
        // because u is taken from the t0 that pass 0 has just produced.
        for (int pass = 0; pass < 2; ++pass) {
            const u64* p = pass == 0 ? b : m;
            u64 d = pass == 0 ? a[i] : t0 * m0inv;
            // t5 is cleared only for the product pass; the reduction pass has to add to what that
            // pass left there.
            if (pass == 0) {
                t5 = 0;
            }
            // The xor clears CF and OF together, so both carry chains start empty. mulx takes its
            // multiplier from rdx, hence the "d" constraint, and the memory clobber covers the
            // limbs read through p.
            __asm__("xorl %k[lo], %k[lo]\n\t"
                    GK_ADX_STEP("0", "t0", "t1") GK_ADX_STEP("8", "t1", "t2")
                    GK_ADX_STEP("16", "t2", "t3") GK_ADX_STEP("24", "t3", "t4")
                    GK_ADX_FOLD("t4", "t5")
                    : [t0] "+r"(t0), [t1] "+r"(t1), [t2] "+r"(t2), [t3] "+r"(t3), [t4] "+r"(t4), [t5] "+r"(t5),
                      [lo] "=&r"(lo), [hi] "=&r"(hi)
                    : "d"(d), [p] "r"(p)
                    : "cc", "memory");
        }
        t0 = t1;  // t0 is zero after the reduction row
        t1 = t2;
        t2 = t3;
        t3 = t4;
        t4 = t5;
    }
    ReduceStoreAdx4(r, t0, t1, t2, t3, t4, m);
}

// The 8 words t0..t7 of a^2 for 4-limb a: off-diagonal products once,
// doubled, then the diagonal (operands t0..t7, lo, hi, a; rdx clobbered).
#define GK_SQR4_WORDS \
    "movq 0(%[a]), %%rdx\n\t" \
    "mulxq 8(%[a]), %[t1], %[t2]\n\t" \
    "mulxq 16(%[a]), %[lo], %[t3]\n\t" \
    "addq %[lo], %[t2]\n\t" \
    "mulxq 24(%[a]), %[lo], %[t4]\n\t" \
    "adcq %[lo], %[t3]\n\t" \
    "adcq $0, %[t4]\n\t" \
    "movq 8(%[a]), %%rdx\n\t" \
    "mulxq 16(%[a]), %[lo], %[hi]\n\t" \
    "addq %[lo], %[t3]\n\t" \
    "adcq %[hi], %[t4]\n\t" \
    "mulxq 24(%[a]), %[lo], %[t5]\n\t" \
    "adcq $0, %[t5]\n\t" \
    "addq %[lo], %[t4]\n\t" \
    "adcq $0, %[t5]\n\t" \
    "movq 16(%[a]), %%rdx\n\t" \
    "mulxq 24(%[a]), %[lo], %[t6]\n\t" \
    "addq %[lo], %[t5]\n\t" \
    "adcq $0, %[t6]\n\t" \
    "xorl %k[t7], %k[t7]\n\t" \
    "addq %[t1], %[t1]\n\t" \
    "adcq %[t2], %[t2]\n\t" \
    "adcq %[t3], %[t3]\n\t" \
    "adcq %[t4], %[t4]\n\t" \
    "adcq %[t5], %[t5]\n\t" \
    "adcq %[t6], %[t6]\n\t" \
    "adcq $0, %[t7]\n\t" \
    "movq 0(%[a]), %%rdx\n\t" \
    "mulxq %%rdx, %[t0], %[hi]\n\t" \
    "addq %[hi], %[t1]\n\t" \
    "movq 8(%[a]), %%rdx\n\t" \
    "mulxq %%rdx, %[lo], %[hi]\n\t" \
    "adcq %[lo], %[t2]\n\t" \
    "adcq %[hi], %[t3]\n\t" \
    "movq 16(%[a]), %%rdx\n\t" \
    "mulxq %%rdx, %[lo], %[hi]\n\t" \
    "adcq %[lo], %[t4]\n\t" \
    "adcq %[hi], %[t5]\n\t" \
    "movq 24(%[a]), %%rdx\n\t" \
    "mulxq %%rdx, %[lo], %[hi]\n\t" \
    "adcq %[lo], %[t6]\n\t" \
    "adcq %[hi], %[t7]\n\t"

// r := a^2 x 2^-256 mod m: the square's 8 words (off-diagonal products
// doubled, then the diagonal), then four reduction rows on the low half.
template <bool Special>
GK_FIELD_INLINE void MontSqrRowsAdx4(u64* r, const u64* a, const u64* m, u64 m0inv, u64 c0)
{
    u64 t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
    // Six cross products, doubled, and four squares replace the sixteen products of a general
    // multiplication. The result is the full 512-bit square, not yet reduced.
    __asm__(GK_SQR4_WORDS
            : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
              [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi)
            : [a] "r"(a)
            : "rdx", "cc", "memory");
    // (t0..t3, c) := (t0..t3 + U m) / 2^256, row by row.
    u64 c = 0, t8;
    // The rows work on the low half alone. The high half t4..t7 has the weight 2^256, which the
    // four rows divide out, so it can be added unchanged afterwards.
    for (int i = 0; i < 4; ++i) {
        u64 d = t0 * m0inv;
        t8 = 0;
        if (Special) {
            // With 4-bit words, c0 = 3 and m0inv = 11, t0 = 7 gives u = 13 and u c0 = 39 = 2 x 16
            // + 7. The 7 cancels t0, 2 is subtracted at the next word and 13 is added at the top.
            // t0 is not updated, because the shift below drops it.
            GK_SPECIAL_ROW(t1, t2, t3, c, t8);
            t0 = t1;
            t1 = t2;
            t2 = t3;
            t3 = c;
            c = t8;
            continue;
        }
        __asm__("xorl %k[lo], %k[lo]\n\t"
                GK_ADX_STEP("0", "t0", "t1") GK_ADX_STEP("8", "t1", "t2")
                GK_ADX_STEP("16", "t2", "t3") GK_ADX_STEP("24", "t3", "c")
                GK_ADX_FOLD("c", "t8")
                : [t0] "+r"(t0), [t1] "+r"(t1), [t2] "+r"(t2), [t3] "+r"(t3), [c] "+r"(c), [t8] "+r"(t8),
                  [lo] "=&r"(lo), [hi] "=&r"(hi)
                : "d"(d), [p] "r"(m)
                : "cc", "memory");
        t0 = t1;
        t1 = t2;
        t2 = t3;
        t3 = c;
        c = t8;
    }
    // plus the high half; below 2m
    __asm__("addq %[h0], %[t0]\n\t"
            "adcq %[h1], %[t1]\n\t"
            "adcq %[h2], %[t2]\n\t"
            "adcq %[h3], %[t3]\n\t"
            "adcq $0, %[c]\n\t"
            : [t0] "+r"(t0), [t1] "+r"(t1), [t2] "+r"(t2), [t3] "+r"(t3), [c] "+r"(c)
            : [h0] "r"(t4), [h1] "r"(t5), [h2] "r"(t6), [h3] "r"(t7)
            : "cc");
    // The value is (a^2 + U m) / 2^256 with a below m and U below 2^256, hence below 2m, and one
    // conditional subtraction finishes it.
    ReduceStoreAdx4(r, t0, t1, t2, t3, c, m);
}

GK_FIELD_INLINE void MontSqrAdx4(u64* r, const u64* a, const u64* m, u64 m0inv)
{
    // The zero stands in for c0, which is not read when Special is false.
    MontSqrRowsAdx4<false>(r, a, m, m0inv, 0);
}

// r := a / 2 mod m for odd m, a below m: a + m when a is odd, shifted right
// through the carry.
GK_FIELD_INLINE void ModHalfAsm4(u64* r, const u64* a, const u64* m)
{
    // mask is all ones for odd a and zero otherwise, so m or 0 is added without a branch. For m =
    // 13 and a = 5 the sum is 18 and the result 9, and 2 x 9 = 18 = 5 modulo 13. The rcr
    // instructions must directly follow the addition and run from the top limb down, since the
    // first one shifts in the carry, bit 256 of the sum.
    u64 r0, r1, r2, r3, m0, m1, m2, mask;
    __asm__("movq 0(%[a]), %[r0]\n\t"
            "movq 8(%[a]), %[r1]\n\t"
            "movq 16(%[a]), %[r2]\n\t"
            "movq 24(%[a]), %[r3]\n\t"
            "movq %[r0], %[mask]\n\t"
            "andq $1, %[mask]\n\t"
            "negq %[mask]\n\t"
            "movq 0(%[m]), %[m0]\n\t"
            "andq %[mask], %[m0]\n\t"
            "movq 8(%[m]), %[m1]\n\t"
            "andq %[mask], %[m1]\n\t"
            "movq 16(%[m]), %[m2]\n\t"
            "andq %[mask], %[m2]\n\t"
            "andq 24(%[m]), %[mask]\n\t"
            "addq %[m0], %[r0]\n\t"
            "adcq %[m1], %[r1]\n\t"
            "adcq %[m2], %[r2]\n\t"
            "adcq %[mask], %[r3]\n\t"
            "rcrq $1, %[r3]\n\t"
            "rcrq $1, %[r2]\n\t"
            "rcrq $1, %[r1]\n\t"
            "rcrq $1, %[r0]\n\t"
            : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [m0] "=&r"(m0), [m1] "=&r"(m1),
              [m2] "=&r"(m2), [mask] "=&r"(mask)
            : [a] "r"(a), [m] "r"(m)
            : "cc", "memory");
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
    r[3] = r3;
}

// r := (a + b) mod m, a and b below m.
GK_FIELD_INLINE void ModAddAsm4(u64* r, const u64* a, const u64* b, const u64* m)
{
    // c receives bit 256 of the sum, which can be set because two values below m may add up to
    // more than 256 bits. It is cleared with mov, as xor would lose the carry that the next
    // instruction collects.
    u64 r0, r1, r2, r3, c;
    __asm__("movq 0(%[a]), %[r0]\n\t"
            "movq 8(%[a]), %[r1]\n\t"
            "movq 16(%[a]), %[r2]\n\t"
            "movq 24(%[a]), %[r3]\n\t"
            "addq 0(%[b]), %[r0]\n\t"
            "adcq 8(%[b]), %[r1]\n\t"
            "adcq 16(%[b]), %[r2]\n\t"
            "adcq 24(%[b]), %[r3]\n\t"
            "movl $0, %k[c]\n\t"
            "adcq $0, %[c]\n\t"
            : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [c] "=&r"(c)
            : [a] "r"(a), [b] "r"(b)
            : "cc", "memory");
    ReduceStoreAdx4(r, r0, r1, r2, r3, c, m);
}

// r := (a - b) mod m, a and b below m.
GK_FIELD_INLINE void ModSubAsm4(u64* r, const u64* a, const u64* b, const u64* m)
{
    // sbb of mask with itself turns the borrow into all ones or zero. Both the difference and the
    // difference plus m are computed, and cmov picks one: for 3 - 5 modulo 13 the wrapped -2 is
    // replaced by 11.
    u64 r0, r1, r2, r3, s0, s1, s2, s3, mask;
    __asm__("movq 0(%[a]), %[r0]\n\t"
            "movq 8(%[a]), %[r1]\n\t"
            "movq 16(%[a]), %[r2]\n\t"
            "movq 24(%[a]), %[r3]\n\t"
            "subq 0(%[b]), %[r0]\n\t"
            "sbbq 8(%[b]), %[r1]\n\t"
            "sbbq 16(%[b]), %[r2]\n\t"
            "sbbq 24(%[b]), %[r3]\n\t"
            "sbbq %[mask], %[mask]\n\t"
            "movq %[r0], %[s0]\n\t"
            "movq %[r1], %[s1]\n\t"
            "movq %[r2], %[s2]\n\t"
            "movq %[r3], %[s3]\n\t"
            "addq 0(%[m]), %[s0]\n\t"
            "adcq 8(%[m]), %[s1]\n\t"
            "adcq 16(%[m]), %[s2]\n\t"
            "adcq 24(%[m]), %[s3]\n\t"
            "testq %[mask], %[mask]\n\t"
            "cmovnzq %[s0], %[r0]\n\t"
            "cmovnzq %[s1], %[r1]\n\t"
            "cmovnzq %[s2], %[r2]\n\t"
            "cmovnzq %[s3], %[r3]\n\t"
            : [r0] "=&r"(r0), [r1] "=&r"(r1), [r2] "=&r"(r2), [r3] "=&r"(r3), [s0] "=&r"(s0), [s1] "=&r"(s1),
              [s2] "=&r"(s2), [s3] "=&r"(s3), [mask] "=&r"(mask)
            : [a] "r"(a), [b] "r"(b), [m] "r"(m)
            : "cc", "memory");
    r[0] = r0;
    r[1] = r1;
    r[2] = r2;
    r[3] = r3;
}

// r := (c:t) - m when that is not negative, else t; (c:t) below 2m; 512 bits.
// The carry chains run through memory (mov keeps the flags).
GK_FIELD_INLINE void ReduceStoreAsm8(u64* r, const u64* t, u64 c, const u64* m)
{
    // Eight limbs of the value, eight of the difference and the pointers do not fit the general
    // registers, so the difference is kept on the stack and a single register carries the data.
    u64 d[8], x;
    __asm__ __volatile__(
            "movq 0(%[t]), %[x]\n\t"
            "subq 0(%[m]), %[x]\n\t"
            "movq %[x], 0(%[d])\n\t"
            "movq 8(%[t]), %[x]\n\t"
            "sbbq 8(%[m]), %[x]\n\t"
            "movq %[x], 8(%[d])\n\t"
            "movq 16(%[t]), %[x]\n\t"
            "sbbq 16(%[m]), %[x]\n\t"
            "movq %[x], 16(%[d])\n\t"
            "movq 24(%[t]), %[x]\n\t"
            "sbbq 24(%[m]), %[x]\n\t"
            "movq %[x], 24(%[d])\n\t"
            "movq 32(%[t]), %[x]\n\t"
            "sbbq 32(%[m]), %[x]\n\t"
            "movq %[x], 32(%[d])\n\t"
            "movq 40(%[t]), %[x]\n\t"
            "sbbq 40(%[m]), %[x]\n\t"
            "movq %[x], 40(%[d])\n\t"
            "movq 48(%[t]), %[x]\n\t"
            "sbbq 48(%[m]), %[x]\n\t"
            "movq %[x], 48(%[d])\n\t"
            "movq 56(%[t]), %[x]\n\t"
            "sbbq 56(%[m]), %[x]\n\t"
            "movq %[x], 56(%[d])\n\t"
            "sbbq $0, %[c]\n\t"
            "movq 0(%[d]), %[x]\n\t"
            "cmovcq 0(%[t]), %[x]\n\t"
            "movq %[x], 0(%[r])\n\t"
            "movq 8(%[d]), %[x]\n\t"
            "cmovcq 8(%[t]), %[x]\n\t"
            "movq %[x], 8(%[r])\n\t"
            "movq 16(%[d]), %[x]\n\t"
            "cmovcq 16(%[t]), %[x]\n\t"
            "movq %[x], 16(%[r])\n\t"
            "movq 24(%[d]), %[x]\n\t"
            "cmovcq 24(%[t]), %[x]\n\t"
            "movq %[x], 24(%[r])\n\t"
            "movq 32(%[d]), %[x]\n\t"
            "cmovcq 32(%[t]), %[x]\n\t"
            "movq %[x], 32(%[r])\n\t"
            "movq 40(%[d]), %[x]\n\t"
            "cmovcq 40(%[t]), %[x]\n\t"
            "movq %[x], 40(%[r])\n\t"
            "movq 48(%[d]), %[x]\n\t"
            "cmovcq 48(%[t]), %[x]\n\t"
            "movq %[x], 48(%[r])\n\t"
            "movq 56(%[d]), %[x]\n\t"
            "cmovcq 56(%[t]), %[x]\n\t"
            "movq %[x], 56(%[r])\n\t"
            : [x] "=&r"(x), [c] "+r"(c)
            : [r] "r"(r), [t] "r"(t), [m] "r"(m), [d] "r"(d)
            : "cc", "memory");
}

GK_FIELD_INLINE void ModAddAsm8(u64* r, const u64* a, const u64* b, const u64* m)
{
    // The sum is built in a local array and r is written only by the final reduction, so r may be
    // a or b. c takes the carry out of bit 511.
    u64 sum[8], x, c;
    __asm__ __volatile__(
            "movq 0(%[a]), %[x]\n\t"
            "addq 0(%[b]), %[x]\n\t"
            "movq %[x], 0(%[sum])\n\t"
            "movq 8(%[a]), %[x]\n\t"
            "adcq 8(%[b]), %[x]\n\t"
            "movq %[x], 8(%[sum])\n\t"
            "movq 16(%[a]), %[x]\n\t"
            "adcq 16(%[b]), %[x]\n\t"
            "movq %[x], 16(%[sum])\n\t"
            "movq 24(%[a]), %[x]\n\t"
            "adcq 24(%[b]), %[x]\n\t"
            "movq %[x], 24(%[sum])\n\t"
            "movq 32(%[a]), %[x]\n\t"
            "adcq 32(%[b]), %[x]\n\t"
            "movq %[x], 32(%[sum])\n\t"
            "movq 40(%[a]), %[x]\n\t"
            "adcq 40(%[b]), %[x]\n\t"
            "movq %[x], 40(%[sum])\n\t"
            "movq 48(%[a]), %[x]\n\t"
            "adcq 48(%[b]), %[x]\n\t"
            "movq %[x], 48(%[sum])\n\t"
            "movq 56(%[a]), %[x]\n\t"
            "adcq 56(%[b]), %[x]\n\t"
            "movq %[x], 56(%[sum])\n\t"
            "movl $0, %k[c]\n\t"
            "adcq $0, %[c]\n\t"
            : [x] "=&r"(x), [c] "=&r"(c)
            : [a] "r"(a), [b] "r"(b), [sum] "r"(sum)
            : "cc", "memory");
    ReduceStoreAsm8(r, sum, c, m);
}

GK_FIELD_INLINE void ModSubAsm8(u64* r, const u64* a, const u64* b, const u64* m)
{
    // The raw difference goes to r first, limb by limb after the matching limbs of a and b are
    // read, so r may be the same array as either. It must not be m, which is read again
    // afterwards. sum holds the difference plus m for the case of a borrow.
    u64 sum[8], x, mask;
    __asm__ __volatile__(
            "movq 0(%[a]), %[x]\n\t"
            "subq 0(%[b]), %[x]\n\t"
            "movq %[x], 0(%[r])\n\t"
            "movq 8(%[a]), %[x]\n\t"
            "sbbq 8(%[b]), %[x]\n\t"
            "movq %[x], 8(%[r])\n\t"
            "movq 16(%[a]), %[x]\n\t"
            "sbbq 16(%[b]), %[x]\n\t"
            "movq %[x], 16(%[r])\n\t"
            "movq 24(%[a]), %[x]\n\t"
            "sbbq 24(%[b]), %[x]\n\t"
            "movq %[x], 24(%[r])\n\t"
            "movq 32(%[a]), %[x]\n\t"
            "sbbq 32(%[b]), %[x]\n\t"
            "movq %[x], 32(%[r])\n\t"
            "movq 40(%[a]), %[x]\n\t"
            "sbbq 40(%[b]), %[x]\n\t"
            "movq %[x], 40(%[r])\n\t"
            "movq 48(%[a]), %[x]\n\t"
            "sbbq 48(%[b]), %[x]\n\t"
            "movq %[x], 48(%[r])\n\t"
            "movq 56(%[a]), %[x]\n\t"
            "sbbq 56(%[b]), %[x]\n\t"
            "movq %[x], 56(%[r])\n\t"
            "sbbq %[mask], %[mask]\n\t"
            "movq 0(%[r]), %[x]\n\t"
            "addq 0(%[m]), %[x]\n\t"
            "movq %[x], 0(%[sum])\n\t"
            "movq 8(%[r]), %[x]\n\t"
            "adcq 8(%[m]), %[x]\n\t"
            "movq %[x], 8(%[sum])\n\t"
            "movq 16(%[r]), %[x]\n\t"
            "adcq 16(%[m]), %[x]\n\t"
            "movq %[x], 16(%[sum])\n\t"
            "movq 24(%[r]), %[x]\n\t"
            "adcq 24(%[m]), %[x]\n\t"
            "movq %[x], 24(%[sum])\n\t"
            "movq 32(%[r]), %[x]\n\t"
            "adcq 32(%[m]), %[x]\n\t"
            "movq %[x], 32(%[sum])\n\t"
            "movq 40(%[r]), %[x]\n\t"
            "adcq 40(%[m]), %[x]\n\t"
            "movq %[x], 40(%[sum])\n\t"
            "movq 48(%[r]), %[x]\n\t"
            "adcq 48(%[m]), %[x]\n\t"
            "movq %[x], 48(%[sum])\n\t"
            "movq 56(%[r]), %[x]\n\t"
            "adcq 56(%[m]), %[x]\n\t"
            "movq %[x], 56(%[sum])\n\t"
            "testq %[mask], %[mask]\n\t"
            "movq 0(%[r]), %[x]\n\t"
            "cmovnzq 0(%[sum]), %[x]\n\t"
            "movq %[x], 0(%[r])\n\t"
            "movq 8(%[r]), %[x]\n\t"
            "cmovnzq 8(%[sum]), %[x]\n\t"
            "movq %[x], 8(%[r])\n\t"
            "movq 16(%[r]), %[x]\n\t"
            "cmovnzq 16(%[sum]), %[x]\n\t"
            "movq %[x], 16(%[r])\n\t"
            "movq 24(%[r]), %[x]\n\t"
            "cmovnzq 24(%[sum]), %[x]\n\t"
            "movq %[x], 24(%[r])\n\t"
            "movq 32(%[r]), %[x]\n\t"
            "cmovnzq 32(%[sum]), %[x]\n\t"
            "movq %[x], 32(%[r])\n\t"
            "movq 40(%[r]), %[x]\n\t"
            "cmovnzq 40(%[sum]), %[x]\n\t"
            "movq %[x], 40(%[r])\n\t"
            "movq 48(%[r]), %[x]\n\t"
            "cmovnzq 48(%[sum]), %[x]\n\t"
            "movq %[x], 48(%[r])\n\t"
            "movq 56(%[r]), %[x]\n\t"
            "cmovnzq 56(%[sum]), %[x]\n\t"
            "movq %[x], 56(%[r])\n\t"
            : [x] "=&r"(x), [mask] "=&r"(mask)
            : [a] "r"(a), [b] "r"(b), [m] "r"(m), [r] "r"(r), [sum] "r"(sum)
            : "cc", "memory");
}

GK_FIELD_INLINE void MontMulAdx8(u64* r, const u64* a, const u64* b, const u64* m, u64 m0inv)
{
    // Ten accumulators, lo, hi, rdx and one operand pointer already take fourteen registers. That
    // is why a single pointer p switches between b and m, rather than both being held for one
    // larger block.
    u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0, t5 = 0, t6 = 0, t7 = 0, t8 = 0, t9, lo, hi;
    for (int i = 0; i < 8; ++i) {
        for (int pass = 0; pass < 2; ++pass) {
            const u64* p = pass == 0 ? b : m;
            u64 d = pass == 0 ? a[i] : t0 * m0inv;
            // As in the four-limb kernel, the top word starts at zero for the product pass and is
            // carried over into the reduction pass.
            if (pass == 0) {
                t9 = 0;
            }
            __asm__("xorl %k[lo], %k[lo]\n\t"
                    GK_ADX_STEP("0", "t0", "t1") GK_ADX_STEP("8", "t1", "t2")
                    GK_ADX_STEP("16", "t2", "t3") GK_ADX_STEP("24", "t3", "t4")
                    GK_ADX_STEP("32", "t4", "t5") GK_ADX_STEP("40", "t5", "t6")
                    GK_ADX_STEP("48", "t6", "t7") GK_ADX_STEP("56", "t7", "t8")
                    GK_ADX_FOLD("t8", "t9")
                    : [t0] "+r"(t0), [t1] "+r"(t1), [t2] "+r"(t2), [t3] "+r"(t3), [t4] "+r"(t4), [t5] "+r"(t5),
                      [t6] "+r"(t6), [t7] "+r"(t7), [t8] "+r"(t8), [t9] "+r"(t9), [lo] "=&r"(lo), [hi] "=&r"(hi)
                    : "d"(d), [p] "r"(p)
                    : "cc", "memory");
        }
        // The reduction pass has made t0 zero, so moving the words down by one divides by 2^64
        // exactly.
        t0 = t1;
        t1 = t2;
        t2 = t3;
        t3 = t4;
        t4 = t5;
        t5 = t6;
        t6 = t7;
        t7 = t8;
        t8 = t9;
    }
    // The eight-limb reduction reads its input from memory, so the accumulators are spilled here;
    // t8 goes along as the carry word.
    u64 t[8] = {t0, t1, t2, t3, t4, t5, t6, t7};
    ReduceStoreAsm8(r, t, t8, m);
}
// r := a x b x 2^-256 mod m for m = 2^256 - c0: product rows as above, the
// reduction rows with one product each.
GK_FIELD_INLINE void MontMulSpecialAdx4(u64* r, const u64* a, const u64* b, const u64* m, u64 m0inv,
                                                              u64 c0)
{
    u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0, t5, lo, hi;
    for (int i = 0; i < 4; ++i) {
        u64 d = a[i];
        t5 = 0;
        __asm__("xorl %k[lo], %k[lo]\n\t"
                GK_ADX_STEP("0", "t0", "t1") GK_ADX_STEP("8", "t1", "t2")
                GK_ADX_STEP("16", "t2", "t3") GK_ADX_STEP("24", "t3", "t4")
                GK_ADX_FOLD("t4", "t5")
                : [t0] "+r"(t0), [t1] "+r"(t1), [t2] "+r"(t2), [t3] "+r"(t3), [t4] "+r"(t4), [t5] "+r"(t5),
                  [lo] "=&r"(lo), [hi] "=&r"(hi)
                : "d"(d), [p] "r"(b)
                : "cc", "memory");
        // For this modulus m0inv is the inverse of c0 modulo 2^64, so the low word of u c0 equals
        // t0. It can be computed only after the product row has settled t0.
        d = t0 * m0inv;
        GK_SPECIAL_ROW(t1, t2, t3, t4, t5);
        // t0 still holds its old value here, but the row has cancelled it arithmetically;
        // overwriting it completes the division by 2^64.
        t0 = t1;
        t1 = t2;
        t2 = t3;
        t3 = t4;
        t4 = t5;
    }
    ReduceStoreAdx4(r, t0, t1, t2, t3, t4, m);
}

GK_FIELD_INLINE void MontSqrSpecialAdx4(u64* r, const u64* a, const u64* m, u64 m0inv, u64 c0)
{
    // Shares the squaring code with the general modulus; the flag swaps in the reduction rows that
    // use c0.
    MontSqrRowsAdx4<true>(r, a, m, m0inv, c0);
}

// The same for m = 2^512 - c0.
GK_FIELD_INLINE void MontMulSpecialAdx8(u64* r, const u64* a, const u64* b, const u64* m, u64 m0inv,
                                                              u64 c0)
{
    u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0, t5 = 0, t6 = 0, t7 = 0, t8 = 0, t9, lo, hi;
    for (int i = 0; i < 8; ++i) {
        u64 d = a[i];
        t9 = 0;
        __asm__("xorl %k[lo], %k[lo]\n\t"
                GK_ADX_STEP("0", "t0", "t1") GK_ADX_STEP("8", "t1", "t2")
                GK_ADX_STEP("16", "t2", "t3") GK_ADX_STEP("24", "t3", "t4")
                GK_ADX_STEP("32", "t4", "t5") GK_ADX_STEP("40", "t5", "t6")
                GK_ADX_STEP("48", "t6", "t7") GK_ADX_STEP("56", "t7", "t8")
                GK_ADX_FOLD("t8", "t9")
                : [t0] "+r"(t0), [t1] "+r"(t1), [t2] "+r"(t2), [t3] "+r"(t3), [t4] "+r"(t4), [t5] "+r"(t5),
                  [t6] "+r"(t6), [t7] "+r"(t7), [t8] "+r"(t8), [t9] "+r"(t9), [lo] "=&r"(lo), [hi] "=&r"(hi)
                : "d"(d), [p] "r"(b)
                : "cc", "memory");
        d = t0 * m0inv;
        // The special reduction row for a ten-word window: u is added at t8, the high word of u c0
        // is subtracted at t1, and the borrow runs up to t9. One multiplication replaces the eight
        // of a general row. The low word in lo is not used, since it equals t0.
        __asm__("mulxq %[c0], %[lo], %[hi]\n\t"
                "addq %%rdx, %[t8]\n\t"
                "adcq $0, %[t9]\n\t"
                "subq %[hi], %[t1]\n\t"
                "sbbq $0, %[t2]\n\t"
                "sbbq $0, %[t3]\n\t"
                "sbbq $0, %[t4]\n\t"
                "sbbq $0, %[t5]\n\t"
                "sbbq $0, %[t6]\n\t"
                "sbbq $0, %[t7]\n\t"
                "sbbq $0, %[t8]\n\t"
                "sbbq $0, %[t9]\n\t"
                : [t1] "+r"(t1), [t2] "+r"(t2), [t3] "+r"(t3), [t4] "+r"(t4), [t5] "+r"(t5), [t6] "+r"(t6),
                  [t7] "+r"(t7), [t8] "+r"(t8), [t9] "+r"(t9), [lo] "=&r"(lo), [hi] "=&r"(hi)
                : "d"(d), [c0] "r"(c0)
                : "cc");
        t0 = t1;
        t1 = t2;
        t2 = t3;
        t3 = t4;
        t4 = t5;
        t5 = t6;
        t6 = t7;
        t7 = t8;
        t8 = t9;
    }
    u64 t[8] = {t0, t1, t2, t3, t4, t5, t6, t7};
    ReduceStoreAsm8(r, t, t8, m);
}
#undef GK_SPECIAL_ROW
#undef GK_ADX_STEP
#undef GK_ADX_FOLD
#endif

// Kernels chosen at compile time (Adx: the two-chain kernels); the plain
// names below pick them by the processor.
// r := a x b x 2^(-64N) mod m.
template <int N, bool Adx>
GK_FIELD_INLINE void MontMulK(u64* r, const u64* a, const u64* b, const u64* m, u64 m0inv)
{
#if defined(__x86_64__)
    // Adx and N are template constants, so one path remains in each instance. A size other than 4
    // or 8 falls through to the portable product.
    if (Adx) {
        if (N == 4) {
            MontMulAdx4(r, a, b, m, m0inv);
            return;
        }
        if (N == 8) {
            MontMulAdx8(r, a, b, m, m0inv);
            return;
        }
    }
#endif
    MontMulPortable<N>(r, a, b, m, m0inv);
}

// r := a^2 x 2^(-64N) mod m; the same value as MontMul(r, a, a).
template <int N, bool Adx>
GK_FIELD_INLINE void MontSqrK(u64* r, const u64* a, const u64* m, u64 m0inv)
{
#if defined(__x86_64__)
    // The dedicated squaring exists for four limbs; eight limbs use the general product with both
    // factors equal.
    if (Adx && N == 4) {
        MontSqrAdx4(r, a, m, m0inv);
        return;
    }
#endif
    MontMulK<N, Adx>(r, a, a, m, m0inv);
}

template <int N>
GK_FIELD_INLINE void MontMul(u64* r, const u64* a, const u64* b, const u64* m, u64 m0inv)
{
    // Tests the flag on every call. Code that runs long sequences of products can choose once and
    // use the K forms, as MontPow does.
    if (useAdx) {
        MontMulK<N, true>(r, a, b, m, m0inv);
    } else {
        MontMulK<N, false>(r, a, b, m, m0inv);
    }
}

template <int N>
GK_FIELD_INLINE void MontSqr(u64* r, const u64* a, const u64* m, u64 m0inv)
{
    if (useAdx) {
        MontSqrK<N, true>(r, a, m, m0inv);
    } else {
        MontSqrK<N, false>(r, a, m, m0inv);
    }
}

// The low word c0 of 2^(64N) - m when m has that form with all higher words
// of m set (then the reduction rows of the two-chain kernels need one
// product each), else 0.
template <int N>
inline u64 SpecialFormConstant(const u64* m)
{
    // One higher word that is not all ones rules the form out. For an odd m the low word is not
    // zero, so a returned 0 clearly means "not this form".
    for (int i = 1; i < N; ++i) {
        if (m[i] != ~static_cast<u64>(0)) {
            return 0;
        }
    }
    // Wraps to 2^64 - m[0]: a low word of 2^64 - 3 gives 3.
    return 0 - m[0];
}

// Products for m = 2^(64N) - c0 (c0 from SpecialFormConstant); the values
// equal those of MontMulK / MontSqrK. Two-chain kernels only.
template <int N>
GK_FIELD_INLINE void MontMulSpecial(u64* r, const u64* a, const u64* b, const u64* m, u64 m0inv,
                                                          u64 c0)
{
#if defined(__x86_64__)
    // Sizes other than 4 take the eight-limb kernel, so N must be 4 or 8 here. The caller must
    // also have made sure that the processor has the two-chain instructions, as nothing is tested
    // at this point.
    if (N == 4) {
        MontMulSpecialAdx4(r, a, b, m, m0inv, c0);
    } else {
        MontMulSpecialAdx8(r, a, b, m, m0inv, c0);
    }
#else
    (void)c0;
    MontMulPortable<N>(r, a, b, m, m0inv);
#endif
}

template <int N>
GK_FIELD_INLINE void MontSqrSpecial(u64* r, const u64* a, const u64* m, u64 m0inv, u64 c0)
{
#if defined(__x86_64__)
    // With eight limbs the square is computed as an ordinary product of a with itself.
    if (N == 4) {
        MontSqrSpecialAdx4(r, a, m, m0inv, c0);
    } else {
        MontMulSpecialAdx8(r, a, a, m, m0inv, c0);
    }
#else
    (void)c0;
    MontMulPortable<N>(r, a, a, m, m0inv);
#endif
}

// Montgomery products for PowK: the special-form kernels when Special is set.
template <int N, bool Adx, bool Special>
struct MontKernel {
    // The modulus is referenced, not copied, so it has to outlive the kernel object. c0 is read
    // only when Special is set, and MontPow passes 0 otherwise.
    const u64* m;
    u64 m0inv;
    u64 c0;

    GK_FIELD_INLINE void mul(u64* r, const u64* a, const u64* b) const
    {
        // Special takes precedence over Adx, so a kernel with Special set may be used only where
        // the two-chain kernels can run.
        if (Special) {
            MontMulSpecial<N>(r, a, b, m, m0inv, c0);
        } else {
            MontMulK<N, Adx>(r, a, b, m, m0inv);
        }
    }
    GK_FIELD_INLINE void sqr(u64* r, const u64* a) const
    {
        if (Special) {
            MontSqrSpecial<N>(r, a, m, m0inv, c0);
        } else {
            MontSqrK<N, Adx>(r, a, m, m0inv);
        }
    }
};

// r := x^e with the products of k (k.mul, k.sqr; one = the unit of k's
// domain), 4-bit fixed windows from the top, or the chain below for a long
// leading run of ones; e has N limbs. The table is wiped.
template <int N, class K>
inline void PowK(u64* r, const u64* x, const u64* e, const u64* one, const K& k)
{
    // A long leading run of ones (e = m - 2 for m = 2^(64N) - c): x^(2^L - 1)
    // by an addition chain, then the remaining bits one by one. e is public.
    int ones = 0;
    // Counts the set bits from the top of e down to the first zero. For m = 2^256 - 3 and e = m -
    // 2 = 2^256 - 5, the low byte is 11111011, so ones is 253 and three bits, 011, remain.
    while (ones < 64 * N && ((e[N - 1 - ones / 64] >> (63 - ones % 64)) & 1) != 0) {
        ++ones;
    }
    u64 table[16][N];
    Copy<N>(table[0], one);
    Copy<N>(table[1], x);
    // The table above x^1 serves the window method alone, so its fourteen products are skipped
    // when the chain is taken.
    for (int i = 2; i < 16 && ones < 64; ++i) {
        k.mul(table[i], table[i - 1], x);
    }
    u64 acc[N];
    Copy<N>(acc, one);
    bool started = false;
    if (ones >= 64) {
        u64 t[N];
        Copy<N>(acc, x);
        int run = 1;
        // Index of the highest set bit of ones. The bits below it steer the chain: 253 is 11111101
        // in binary, so run goes 1, 3, 7, 15, 31, 63, 126, 253.
        int top = 31 - __builtin_clz(static_cast<unsigned>(ones));
        for (int bit = top - 1; bit >= 0; --bit) {
            Copy<N>(t, acc);
            // acc is x^(2^run - 1). Squaring a copy run times and multiplying by acc gives x^(2^(2
            // run) - 1), which doubles the run of ones in the exponent.
            for (int j = 0; j < run; ++j) {
                k.sqr(t, t);
            }
            k.mul(acc, t, acc);
            run *= 2;
            if (((ones >> bit) & 1) != 0) {
                // A set bit makes the run odd: one squaring and one product by x append a single
                // one to the exponent.
                k.sqr(acc, acc);
                k.mul(acc, acc, x);
                run += 1;
            }
        }
        // Plain square and multiply over the bits below the run, starting with the zero that ended
        // it. For the remaining bits 011 this is three squarings and two products. It does nothing
        // when e is all ones.
        for (int i = 64 * N - ones - 1; i >= 0; --i) {
            k.sqr(acc, acc);
            if (((e[i / 64] >> (i % 64)) & 1) != 0) {
                k.mul(acc, acc, x);
            }
        }
        // The writes go through a volatile pointer so that the compiler keeps them although t is
        // about to go out of scope.
        volatile u64* wipeT = t;
        for (int i = 0; i < N; ++i) {
            wipeT[i] = 0;
        }
        started = true;
    }
    for (int limb = N - 1; limb >= 0 && ones < 64; --limb) {
        for (int shift = 60; shift >= 0; shift -= 4) {
            // Until the first non-zero digit acc is still the unit, so squaring it would be wasted
            // work.
            if (started) {
                for (int j = 0; j < 4; ++j) {
                    k.sqr(acc, acc);
                }
            }
            u32 digit = static_cast<u32>(e[limb] >> shift) & 15;
            // Leading zero digits are skipped; later ones multiply by table[0], the unit. For e =
            // 0x2A the digit 2 gives x^2, four squarings give x^32, and the digit 10 gives x^42.
            // An exponent of zero leaves the unit as the result.
            if (started || digit != 0) {
                k.mul(acc, acc, table[digit]);
                started = true;
            }
        }
    }
    // x, e and one are no longer needed here, so r may be the same array as any of them.
    Copy<N>(r, acc);
    volatile u64* wipe = &table[0][0];
    for (int i = 0; i < 16 * N; ++i) {
        wipe[i] = 0;
    }
    for (int i = 0; i < N; ++i) {
        acc[i] = 0;
    }
}

// r := x^e mod m in the Montgomery domain (x, r Montgomery form; one = R mod m).
template <int N>
inline void MontPow(u64* r, const u64* x, const u64* e, const u64* one, const u64* m, u64 m0inv)
{
    if (!useAdx) {
        PowK<N>(r, x, e, one, MontKernel<N, false, false>{m, m0inv, 0});
        return;
    }
    // The form of the modulus is checked once per power, so the loops inside run without further
    // choices.
    const u64 c0 = SpecialFormConstant<N>(m);
    if (c0 != 0) {
        PowK<N>(r, x, e, one, MontKernel<N, true, true>{m, m0inv, c0});
    } else {
        PowK<N>(r, x, e, one, MontKernel<N, true, false>{m, m0inv, 0});
    }
}

template <int N, bool Adx>
GK_FIELD_INLINE void ModAddK(u64* r, const u64* a, const u64* b, const u64* m)
{
#if defined(__x86_64__)
    if (Adx && N == 4) {
        ModAddAsm4(r, a, b, m);
        return;
    }
    if (Adx && N == 8) {
        ModAddAsm8(r, a, b, m);
        return;
    }
#endif
    // The local sum keeps a and b intact until the reduction writes r. The carry has the weight
    // 2^(64N) and must go along, or a sum past the top limb would look smaller than m.
    u64 s[N];
    unsigned char carry = 0;
    for (int i = 0; i < N; ++i) {
        carry = AddCarry(carry, a[i], b[i], &s[i]);
    }
    ReduceOnce<N>(r, s, carry, m);
}

template <int N, bool Adx>
GK_FIELD_INLINE void ModSubK(u64* r, const u64* a, const u64* b, const u64* m)
{
#if defined(__x86_64__)
    if (Adx && N == 4) {
        ModSubAsm4(r, a, b, m);
        return;
    }
    if (Adx && N == 8) {
        ModSubAsm8(r, a, b, m);
        return;
    }
#endif
    u64 d[N];
    unsigned char borrow = 0;
    for (int i = 0; i < N; ++i) {
        borrow = SubBorrow(borrow, a[i], b[i], &d[i]);
    }
    // All ones after a borrow, else zero, so the loop below adds m or 0 with the same operations
    // either way.
    u64 mask = 0 - static_cast<u64>(borrow);
    unsigned char carry = 0;
    for (int i = 0; i < N; ++i) {
        // After a borrow the limbs hold a - b + 2^(64N), and adding m carries out of the top limb.
        // That carry cancels the borrow and is dropped.
        carry = AddCarry(carry, d[i], m[i] & mask, &r[i]);
    }
}

template <int N>
GK_FIELD_INLINE void ModAdd(u64* r, const u64* a, const u64* b, const u64* m)
{
    if (useAdx) {
        ModAddK<N, true>(r, a, b, m);
    } else {
        ModAddK<N, false>(r, a, b, m);
    }
}

template <int N>
GK_FIELD_INLINE void ModSub(u64* r, const u64* a, const u64* b, const u64* m)
{
    if (useAdx) {
        ModSubK<N, true>(r, a, b, m);
    } else {
        ModSubK<N, false>(r, a, b, m);
    }
}

// r := a / 2 mod m for odd m.
template <int N, bool Adx>
GK_FIELD_INLINE void ModHalfK(u64* r, const u64* a, const u64* m)
{
#if defined(__x86_64__)
    if (Adx && N == 4) {
        ModHalfAsm4(r, a, m);
        return;
    }
#endif
    // An odd a becomes even by adding the odd m, which does not change it modulo m, and the sum
    // can then be shifted exactly.
    u64 mask = 0 - (a[0] & 1);
    u64 s[N];
    unsigned char carry = 0;
    for (int i = 0; i < N; ++i) {
        carry = AddCarry(carry, a[i], m[i] & mask, &s[i]);
    }
    for (int i = 0; i < N - 1; ++i) {
        r[i] = (s[i] >> 1) | (s[i + 1] << 63);
    }
    // The sum may need one bit more than N limbs; its carry becomes the top bit after the shift.
    // As a + m is below 2m, the half is below m again.
    r[N - 1] = (s[N - 1] >> 1) | (static_cast<u64>(carry) << 63);
}

template <int N>
GK_FIELD_INLINE void ModHalf(u64* r, const u64* a, const u64* m)
{
    // The flag affects four limbs only; for eight limbs both branches lead to the portable code.
    if (useAdx) {
        ModHalfK<N, true>(r, a, m);
    } else {
        ModHalfK<N, false>(r, a, m);
    }
}

}  // namespace field

#endif
