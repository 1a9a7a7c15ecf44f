// Products modulo p = 2^(64N) - c with 0 < c < 2^32 in the plain domain:
// the double-width product, then its high half folded in times c. Limbs are
// little-endian 64-bit words; inputs below 2^(64N), results fully reduced.
// The portable kernels beside the two-chain ones (mulx, adcx, adox) give the
// same values.
#ifndef GOSTKERN_MATH_FIELDPM_H
#define GOSTKERN_MATH_FIELDPM_H

#include "FieldArith.h"
#include "FieldPm8.h"

namespace field {

// True when m = 2^(64N) - c with 0 < c < 2^32; c in *c.
template <int N>
inline bool PseudoMersenneConstant(const u64* m, u64* c)
{
    const u64 c0 = SpecialFormConstant<N>(m);
    *c = c0;
    // c is stored in *c even when the answer is false, so a caller uses it only after a true
    // return. The 32-bit bound is what lets PmReducePortable hold carry * c + c, at most c(c + 1),
    // in one 64-bit word.
    return c0 != 0 && (c0 >> 32) == 0;
}

// r := (t[0..2N-1]) mod p, t a double-width product.
template <int N>
inline void PmReducePortable(u64* r, const u64* t, u64 c)
{
    u64 s[N];
    u64 carry = 0;
    for (int i = 0; i < N; ++i) {
        // 2^(64N) is congruent to c, so the high word t[N + i] counts as that word times c at
        // place i. With carry at most c the sum is at most 2^64 c + 2^64 - 1, which fits in u128
        // and leaves a new carry of at most c.
        u128 v = static_cast<u128>(t[N + i]) * c + t[i] + carry;
        s[i] = static_cast<u64>(v);
        carry = static_cast<u64>(v >> 64);
    }
    // value = s + carry 2^(64N), carry <= c: fold carry * c (below 2^64)
    u64 low = carry * c;
    u64 a[N], b[N];
    unsigned char ca = 0, cb = 0;
    // Both candidates are always formed, so the time does not depend on the value: a is s + carry
    // * c, and b is the same plus c, which modulo 2^(64N) means minus p. For s = p + 3 (c above 3)
    // and no carry, b wraps to 3 with cb set; for s = 3, cb stays 0 and a is kept.
    ca = AddCarry(0, s[0], low, &a[0]);
    cb = AddCarry(0, s[0], low + c, &b[0]);  // low + c < 2^64
    for (int i = 1; i < N; ++i) {
        ca = AddCarry(ca, s[i], 0, &a[i]);
        cb = AddCarry(cb, s[i], 0, &b[i]);
    }
    // b is value - p whenever value >= p (b's sum carries); else a
    (void)ca;
    // cb is 0 or 1, so takeB is all zeros or all ones and selects whole limbs without a branch.
    u64 takeB = 0 - static_cast<u64>(cb);
    for (int i = 0; i < N; ++i) {
        r[i] = (a[i] & ~takeB) | (b[i] & takeB);
    }
}

// Row i adds a[i] b at place i of the 2N-word product, and PmReducePortable then brings the
// product below p. r is not touched until the product is complete, so it may be a or b.
template <int N>
inline void PmMulPortable(u64* r, const u64* a, const u64* b, u64 c)
{
    u64 t[2 * N];
    // The rows accumulate into t and the first one already reads t[0..N-1], so these words must
    // start at 0.
    for (int i = 0; i < 2 * N; ++i) {
        t[i] = 0;
    }
    for (int i = 0; i < N; ++i) {
        u64 carry = 0;
        for (int j = 0; j < N; ++j) {
            // The largest case is (2^64 - 1)^2 + 2 (2^64 - 1) = 2^128 - 1, so the product, the
            // word already in place and the carry just fit in u128.
            u128 v = static_cast<u128>(a[i]) * b[j] + t[i + j] + carry;
            t[i + j] = static_cast<u64>(v);
            carry = static_cast<u64>(v >> 64);
        }
        // No earlier row has reached word i + N (row i - 1 ended at i + N - 1), so the carry is
        // stored and not added.
        t[i + N] = carry;
    }
    PmReducePortable<N>(r, t, c);
}

#if defined(__x86_64__)
// Final steps shared by the 4-limb kernels: (t0..t3) + top 2^256 with
// top <= c reduced; both candidate sums formed, the right one kept.
#define GK_PM4_FINISH                          \
    "imulq %%rdx, %[t4]\n\t"                   \
    "movq %[t4], %[t5]\n\t"                    \
    "addq %%rdx, %[t5]\n\t"                    \
    "movq %[t0], %[t6]\n\t"                    \
    "addq %[t4], %[t0]\n\t"                    \
    "movq %[t1], %[t7]\n\t"                    \
    "adcq $0, %[t1]\n\t"                       \
    "movq %[t2], %[lo]\n\t"                    \
    "adcq $0, %[t2]\n\t"                       \
    "movq %[t3], %[hi]\n\t"                    \
    "adcq $0, %[t3]\n\t"                       \
    "addq %[t5], %[t6]\n\t"                    \
    "adcq $0, %[t7]\n\t"                       \
    "adcq $0, %[lo]\n\t"                       \
    "adcq $0, %[hi]\n\t"                       \
    "cmovcq %[t6], %[t0]\n\t"                  \
    "cmovcq %[t7], %[t1]\n\t"                  \
    "cmovcq %[lo], %[t2]\n\t"                  \
    "cmovcq %[hi], %[t3]\n\t"

// High half (t4..t7) times c (in rdx) into the low half; top word in t4.
#define GK_PM4_FOLD                            \
    "xorl %k[lo], %k[lo]\n\t"                  \
    "mulxq %[t4], %[lo], %[hi]\n\t"            \
    "adcxq %[lo], %[t0]\n\t"                   \
    "adoxq %[hi], %[t1]\n\t"                   \
    "mulxq %[t5], %[lo], %[hi]\n\t"            \
    "adcxq %[lo], %[t1]\n\t"                   \
    "adoxq %[hi], %[t2]\n\t"                   \
    "mulxq %[t6], %[lo], %[hi]\n\t"            \
    "adcxq %[lo], %[t2]\n\t"                   \
    "adoxq %[hi], %[t3]\n\t"                   \
    "mulxq %[t7], %[lo], %[t4]\n\t"            \
    "adcxq %[lo], %[t3]\n\t"                   \
    "movl $0, %k[lo]\n\t"                      \
    "adoxq %[lo], %[t4]\n\t"                   \
    "adcxq %[lo], %[t4]\n\t"

// One product row: t(i..i+4) += rdx b, two carry chains.
#define GK_PM4_ROW(ti, ti1, ti2, ti3, ti4)     \
    "xorl %k[lo], %k[lo]\n\t"                  \
    "mulxq 0(%[b]), %[lo], %[hi]\n\t"          \
    "adcxq %[lo], %[" ti "]\n\t"               \
    "adoxq %[hi], %[" ti1 "]\n\t"              \
    "mulxq 8(%[b]), %[lo], %[hi]\n\t"          \
    "adcxq %[lo], %[" ti1 "]\n\t"              \
    "adoxq %[hi], %[" ti2 "]\n\t"              \
    "mulxq 16(%[b]), %[lo], %[hi]\n\t"         \
    "adcxq %[lo], %[" ti2 "]\n\t"              \
    "adoxq %[hi], %[" ti3 "]\n\t"              \
    "mulxq 24(%[b]), %[lo], %[" ti4 "]\n\t"    \
    "adcxq %[lo], %[" ti3 "]\n\t"              \
    "movl $0, %k[lo]\n\t"                      \
    "adoxq %[lo], %[" ti4 "]\n\t"              \
    "adcxq %[lo], %[" ti4 "]\n\t"

// r := a b mod (2^256 - c). Its 13 registers are not found without
// optimisation; unoptimised builds take the portable product.
#if defined(__OPTIMIZE__)
GK_ALL_REGISTERS_INLINE void PmMulAdx4(u64* r, const u64* a, const u64* b, u64 c)
{
    u64 t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
    // mulx takes one factor from rdx, so each word of a, and at the end c, is loaded there first.
    // The first row has nothing to add to and uses a single adc chain. Later rows begin with xorl,
    // which clears both CF and OF for adcx and adox; the mulx and movl between the additions leave
    // the flags alone. The outputs are early-clobber because they are written while a and b are
    // still being read, and the two m operands tell the compiler which words are read.
    __asm__("movq 0(%[a]), %%rdx\n\t"
            "mulxq 0(%[b]), %[t0], %[t1]\n\t"
            "mulxq 8(%[b]), %[lo], %[t2]\n\t"
            "addq %[lo], %[t1]\n\t"
            "mulxq 16(%[b]), %[lo], %[t3]\n\t"
            "adcq %[lo], %[t2]\n\t"
            "mulxq 24(%[b]), %[lo], %[t4]\n\t"
            "adcq %[lo], %[t3]\n\t"
            "adcq $0, %[t4]\n\t"
            "movq 8(%[a]), %%rdx\n\t"
            GK_PM4_ROW("t1", "t2", "t3", "t4", "t5")
            "movq 16(%[a]), %%rdx\n\t"
            GK_PM4_ROW("t2", "t3", "t4", "t5", "t6")
            "movq 24(%[a]), %%rdx\n\t"
            GK_PM4_ROW("t3", "t4", "t5", "t6", "t7")
            "movq %[c], %%rdx\n\t"
            GK_PM4_FOLD
            GK_PM4_FINISH
            : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
              [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi)
            : [a] "r"(a), [b] "r"(b), [c] "rm"(c), "m"(*(const u64(*)[4])a), "m"(*(const u64(*)[4])b)
            : "rdx", "cc");
    // The stores come after the last read of a and b, so r may be either of them.
    r[0] = t0;
    r[1] = t1;
    r[2] = t2;
    r[3] = t3;
}
#else
// Same name and signature as the assembly kernel, so PmMulK calls it unchanged in an unoptimised
// build.
GK_FIELD_INLINE void PmMulAdx4(u64* r, const u64* a, const u64* b, u64 c) { PmMulPortable<4>(r, a, b, c); }
#endif

// r := a^2 mod (2^256 - c): off-diagonal products once, doubled, plus the
// diagonal.
GK_FIELD_INLINE void PmSqrAdx4(u64* r, const u64* a, u64 c)
{
    u64 t0, t1, t2, t3, t4, t5, t6, t7, lo, hi;
    // GK_SQR4_WORDS has to leave the eight product words in t0..t7, because GK_PM4_FOLD takes them
    // from there. c is put in rdx for the fold, whose mulx multiplies by that register; the rest
    // is the path of PmMulAdx4.
    __asm__(GK_SQR4_WORDS
            "movq %[c], %%rdx\n\t"
            GK_PM4_FOLD
            GK_PM4_FINISH
            : [t0] "=&r"(t0), [t1] "=&r"(t1), [t2] "=&r"(t2), [t3] "=&r"(t3), [t4] "=&r"(t4), [t5] "=&r"(t5),
              [t6] "=&r"(t6), [t7] "=&r"(t7), [lo] "=&r"(lo), [hi] "=&r"(hi)
            : [a] "r"(a), [c] "rm"(c), "m"(*(const u64(*)[4])a)
            : "rdx", "cc");
    r[0] = t0;
    r[1] = t1;
    r[2] = t2;
    r[3] = t3;
}
#undef GK_PM4_ROW
#undef GK_PM4_FOLD
#undef GK_PM4_FINISH

// Sums, differences and halves modulo 2^256 - c on values in registers
// (inputs below p, results below p), constant time.
GK_FIELD_INLINE void PmAddAsm4(u64* r, const u64* a, const u64* b, u64 c)
{
    // One subtraction is enough because both inputs are below p, so a + b is below 2p. For a = p -
    // 1 and b = 1 the sum is p, the subtraction gives 0 without a borrow and that 0 is kept; for a
    // = b = 1 it borrows and the sum 2 stays. k is zeroed with movl, since xorl would clear the
    // carry that the next adcq collects.
    u64 a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    u64 d0, d1, d2, d3, k;
    // m0 is the lowest word of p. The other words are all ones, which is why the subtraction uses
    // the immediate -1 for them.
    const u64 m0 = 0 - c;
    // s = a + b (with carry k); s - p = s + c - 2^256 kept unless it borrows
    __asm__("addq %[b0], %[a0]\n\t"
            "adcq %[b1], %[a1]\n\t"
            "adcq %[b2], %[a2]\n\t"
            "adcq %[b3], %[a3]\n\t"
            "movl $0, %k[k]\n\t"
            "adcq $0, %[k]\n\t"
            "movq %[a0], %[d0]\n\t"
            "subq %[m0], %[d0]\n\t"
            "movq %[a1], %[d1]\n\t"
            "sbbq $-1, %[d1]\n\t"
            "movq %[a2], %[d2]\n\t"
            "sbbq $-1, %[d2]\n\t"
            "movq %[a3], %[d3]\n\t"
            "sbbq $-1, %[d3]\n\t"
            "sbbq $0, %[k]\n\t"
            "cmovncq %[d0], %[a0]\n\t"
            "cmovncq %[d1], %[a1]\n\t"
            "cmovncq %[d2], %[a2]\n\t"
            "cmovncq %[d3], %[a3]\n\t"
            : [a0] "+&r"(a0), [a1] "+&r"(a1), [a2] "+&r"(a2), [a3] "+&r"(a3), [d0] "=&r"(d0), [d1] "=&r"(d1),
              [d2] "=&r"(d2), [d3] "=&r"(d3), [k] "=&r"(k)
            : [b0] "r"(b[0]), [b1] "r"(b[1]), [b2] "r"(b[2]), [b3] "r"(b[3]), [m0] "r"(m0)
            : "cc");
    r[0] = a0;
    r[1] = a1;
    r[2] = a2;
    r[3] = a3;
}

GK_FIELD_INLINE void PmSubAsm4(u64* r, const u64* a, const u64* b, u64 c)
{
    u64 a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    // Subtracting k from itself with borrow gives all ones or 0, and the and turns that into c or
    // 0, so the same instructions run in both cases. After a borrow the wrapped difference is at
    // least 2^256 - (p - 1) = c + 1: a = 0 and b = p - 1 wrap to c + 1 and end as 1.
    u64 k;
    // a - b; on a borrow adding p is subtracting c, which cannot borrow again
    __asm__("subq %[b0], %[a0]\n\t"
            "sbbq %[b1], %[a1]\n\t"
            "sbbq %[b2], %[a2]\n\t"
            "sbbq %[b3], %[a3]\n\t"
            "sbbq %[k], %[k]\n\t"
            "andq %[c], %[k]\n\t"
            "subq %[k], %[a0]\n\t"
            "sbbq $0, %[a1]\n\t"
            "sbbq $0, %[a2]\n\t"
            "sbbq $0, %[a3]\n\t"
            : [a0] "+&r"(a0), [a1] "+&r"(a1), [a2] "+&r"(a2), [a3] "+&r"(a3), [k] "=&r"(k)
            : [b0] "r"(b[0]), [b1] "r"(b[1]), [b2] "r"(b[2]), [b3] "r"(b[3]), [c] "r"(c)
            : "cc");
    r[0] = a0;
    r[1] = a1;
    r[2] = a2;
    r[3] = a3;
}

GK_FIELD_INLINE void PmHalfAsm4(u64* r, const u64* a, u64 c)
{
    u64 a0 = a[0], a1 = a[1], a2 = a[2], a3 = a[3];
    // mask is all ones for an odd a and 0 for an even one; it also stands for the upper three
    // words of p, while low holds 0 - c or 0. Bit 256 of the sum waits in the carry flag until the
    // first rcrq brings it in at the top of a3, so the words must go from high to low, each
    // passing its lowest bit down. For a = 1 the result is (p + 1) / 2, whose double is 1 modulo
    // p. p must be odd, or the sum would not be even.
    u64 mask, low;
    // a odd: (a + p) / 2, the 257-bit sum shifted right through the carry
    __asm__("movq %[a0], %[mask]\n\t"
            "andl $1, %k[mask]\n\t"
            "negq %[mask]\n\t"
            "movq %[m0], %[low]\n\t"
            "andq %[mask], %[low]\n\t"
            "addq %[low], %[a0]\n\t"
            "adcq %[mask], %[a1]\n\t"
            "adcq %[mask], %[a2]\n\t"
            "adcq %[mask], %[a3]\n\t"
            "rcrq $1, %[a3]\n\t"
            "rcrq $1, %[a2]\n\t"
            "rcrq $1, %[a1]\n\t"
            "rcrq $1, %[a0]\n\t"
            : [a0] "+&r"(a0), [a1] "+&r"(a1), [a2] "+&r"(a2), [a3] "+&r"(a3), [mask] "=&r"(mask), [low] "=&r"(low)
            : [m0] "r"(0 - c)
            : "cc");
    r[0] = a0;
    r[1] = a1;
    r[2] = a2;
    r[3] = a3;
}

// The same modulo 2^512 - c: a in registers, b read from memory.
GK_FIELD_INLINE void PmAddAsm8(u64* r, const u64* a, const u64* b, u64 c)
{
    u64 s0 = a[0], s1 = a[1], s2 = a[2], s3 = a[3], s4 = a[4], s5 = a[5], s6 = a[6], s7 = a[7];
    // There are too few registers for a second set of eight words as in PmAddAsm4. The trial
    // subtraction therefore keeps only its borrow and overwrites t each time; mask becomes all
    // ones when nothing was borrowed, and p & mask is subtracted in a second pass. With a + b = p
    // the second pass gives 0; with a + b = p - 1 the trial borrows, mask is 0 and the sum stays.
    u64 t, k, mask;
    const u64 m0 = 0 - c;
    // s = a + b (carry k); s - p is taken unless (k:s) - p borrows
    __asm__("addq 0(%[b]), %[s0]\n\t"
            "adcq 8(%[b]), %[s1]\n\t"
            "adcq 16(%[b]), %[s2]\n\t"
            "adcq 24(%[b]), %[s3]\n\t"
            "adcq 32(%[b]), %[s4]\n\t"
            "adcq 40(%[b]), %[s5]\n\t"
            "adcq 48(%[b]), %[s6]\n\t"
            "adcq 56(%[b]), %[s7]\n\t"
            "movl $0, %k[k]\n\t"
            "adcq $0, %[k]\n\t"
            "movq %[s0], %[t]\n\t"
            "subq %[m0], %[t]\n\t"
            "movq %[s1], %[t]\n\t"
            "sbbq $-1, %[t]\n\t"
            "movq %[s2], %[t]\n\t"
            "sbbq $-1, %[t]\n\t"
            "movq %[s3], %[t]\n\t"
            "sbbq $-1, %[t]\n\t"
            "movq %[s4], %[t]\n\t"
            "sbbq $-1, %[t]\n\t"
            "movq %[s5], %[t]\n\t"
            "sbbq $-1, %[t]\n\t"
            "movq %[s6], %[t]\n\t"
            "sbbq $-1, %[t]\n\t"
            "movq %[s7], %[t]\n\t"
            "sbbq $-1, %[t]\n\t"
            "sbbq $0, %[k]\n\t"
            "sbbq %[mask], %[mask]\n\t"
            "notq %[mask]\n\t"
            "movq %[m0], %[t]\n\t"
            "andq %[mask], %[t]\n\t"
            "subq %[t], %[s0]\n\t"
            "sbbq %[mask], %[s1]\n\t"
            "sbbq %[mask], %[s2]\n\t"
            "sbbq %[mask], %[s3]\n\t"
            "sbbq %[mask], %[s4]\n\t"
            "sbbq %[mask], %[s5]\n\t"
            "sbbq %[mask], %[s6]\n\t"
            "sbbq %[mask], %[s7]\n\t"
            : [s0] "+&r"(s0), [s1] "+&r"(s1), [s2] "+&r"(s2), [s3] "+&r"(s3), [s4] "+&r"(s4), [s5] "+&r"(s5),
              [s6] "+&r"(s6), [s7] "+&r"(s7), [t] "=&r"(t), [k] "=&r"(k), [mask] "=&r"(mask)
            : [b] "r"(b), [m0] "rm"(m0), "m"(*(const u64(*)[8])b)
            : "cc");
    // b is read from memory inside the assembly, so r is stored only after it; this lets r be b as
    // well as a.
    r[0] = s0;
    r[1] = s1;
    r[2] = s2;
    r[3] = s3;
    r[4] = s4;
    r[5] = s5;
    r[6] = s6;
    r[7] = s7;
}

GK_FIELD_INLINE void PmSubAsm8(u64* r, const u64* a, const u64* b, u64 c)
{
    u64 s0 = a[0], s1 = a[1], s2 = a[2], s3 = a[3], s4 = a[4], s5 = a[5], s6 = a[6], s7 = a[7];
    u64 k;
    // The scheme of PmSubAsm4 on eight words: the borrow selects c or 0 in k, and taking c away
    // modulo 2^512 equals adding p. Inputs below p keep a wrapped difference at c + 1 or more, so
    // the last chain does not borrow out of s7.
    __asm__("subq 0(%[b]), %[s0]\n\t"
            "sbbq 8(%[b]), %[s1]\n\t"
            "sbbq 16(%[b]), %[s2]\n\t"
            "sbbq 24(%[b]), %[s3]\n\t"
            "sbbq 32(%[b]), %[s4]\n\t"
            "sbbq 40(%[b]), %[s5]\n\t"
            "sbbq 48(%[b]), %[s6]\n\t"
            "sbbq 56(%[b]), %[s7]\n\t"
            "sbbq %[k], %[k]\n\t"
            "andq %[c], %[k]\n\t"
            "subq %[k], %[s0]\n\t"
            "sbbq $0, %[s1]\n\t"
            "sbbq $0, %[s2]\n\t"
            "sbbq $0, %[s3]\n\t"
            "sbbq $0, %[s4]\n\t"
            "sbbq $0, %[s5]\n\t"
            "sbbq $0, %[s6]\n\t"
            "sbbq $0, %[s7]\n\t"
            : [s0] "+&r"(s0), [s1] "+&r"(s1), [s2] "+&r"(s2), [s3] "+&r"(s3), [s4] "+&r"(s4), [s5] "+&r"(s5),
              [s6] "+&r"(s6), [s7] "+&r"(s7), [k] "=&r"(k)
            : [b] "r"(b), [c] "rm"(c), "m"(*(const u64(*)[8])b)
            : "cc");
    r[0] = s0;
    r[1] = s1;
    r[2] = s2;
    r[3] = s3;
    r[4] = s4;
    r[5] = s5;
    r[6] = s6;
    r[7] = s7;
}

GK_FIELD_INLINE void PmHalfAsm8(u64* r, const u64* a, u64 c)
{
    u64 s0 = a[0], s1 = a[1], s2 = a[2], s3 = a[3], s4 = a[4], s5 = a[5], s6 = a[6], s7 = a[7];
    u64 mask, low;
    // The steps of PmHalfAsm4 on eight words. The rcrq run has to follow the additions directly:
    // an instruction between them that changed the carry flag would lose bit 512 of a + p. An even
    // a adds zeros, which leaves the carry clear, so a 0 enters at the top.
    __asm__("movq %[s0], %[mask]\n\t"
            "andl $1, %k[mask]\n\t"
            "negq %[mask]\n\t"
            "movq %[m0], %[low]\n\t"
            "andq %[mask], %[low]\n\t"
            "addq %[low], %[s0]\n\t"
            "adcq %[mask], %[s1]\n\t"
            "adcq %[mask], %[s2]\n\t"
            "adcq %[mask], %[s3]\n\t"
            "adcq %[mask], %[s4]\n\t"
            "adcq %[mask], %[s5]\n\t"
            "adcq %[mask], %[s6]\n\t"
            "adcq %[mask], %[s7]\n\t"
            "rcrq $1, %[s7]\n\t"
            "rcrq $1, %[s6]\n\t"
            "rcrq $1, %[s5]\n\t"
            "rcrq $1, %[s4]\n\t"
            "rcrq $1, %[s3]\n\t"
            "rcrq $1, %[s2]\n\t"
            "rcrq $1, %[s1]\n\t"
            "rcrq $1, %[s0]\n\t"
            : [s0] "+&r"(s0), [s1] "+&r"(s1), [s2] "+&r"(s2), [s3] "+&r"(s3), [s4] "+&r"(s4), [s5] "+&r"(s5),
              [s6] "+&r"(s6), [s7] "+&r"(s7), [mask] "=&r"(mask), [low] "=&r"(low)
            : [m0] "rm"(0 - c)
            : "cc");
    r[0] = s0;
    r[1] = s1;
    r[2] = s2;
    r[3] = s3;
    r[4] = s4;
    r[5] = s5;
    r[6] = s6;
    r[7] = s7;
}

#endif

// Kernels chosen at compile time (Adx: the two-chain kernels).
template <int N, bool Adx>
GK_FIELD_INLINE void PmMulK(u64* r, const u64* a, const u64* b, u64 c)
{
#if defined(__x86_64__)
    // Any N other than 4 goes to the eight-limb kernel, so Adx may be true only with N = 4 or 8,
    // and only on a processor that has mulx, adcx and adox.
    if (Adx) {
        if (N == 4) {
            PmMulAdx4(r, a, b, c);
        } else {
            PmMulAdx8(r, a, b, c);
        }
        return;
    }
#endif
    // Taken when Adx is false, and on other architectures whatever Adx says.
    PmMulPortable<N>(r, a, b, c);
}

template <int N, bool Adx>
GK_FIELD_INLINE void PmSqrK(u64* r, const u64* a, u64 c)
{
#if defined(__x86_64__)
    if (Adx) {
        if (N == 4) {
            PmSqrAdx4(r, a, c);
        } else {
            PmSqrAdx8(r, a, c);
        }
        return;
    }
#endif
    // The portable path has no separate squaring; the general product with a as both factors gives
    // the same value.
    PmMulPortable<N>(r, a, a, c);
}

// r := (a + b), (a - b), a / 2 modulo 2^(64N) - c (inputs below p).
template <int N, bool Adx>
GK_FIELD_INLINE void PmAddK(u64* r, const u64* a, const u64* b, const u64* m, u64 c)
{
#if defined(__x86_64__)
    // Here each assembly size is named, so another N falls through to the generic kernel. The
    // assembly works from c and the generic kernel is given m, so the two must describe the same
    // modulus, m = 2^(64N) - c.
    if (Adx && N == 4) {
        PmAddAsm4(r, a, b, c);
        return;
    }
    if (Adx && N == 8) {
        PmAddAsm8(r, a, b, c);
        return;
    }
#endif
    (void)c;
    ModAddK<N, Adx>(r, a, b, m);
}

template <int N, bool Adx>
GK_FIELD_INLINE void PmSubK(u64* r, const u64* a, const u64* b, const u64* m, u64 c)
{
#if defined(__x86_64__)
    // Both inputs must already be below p, since the assembly adds p back at most once.
    if (Adx && N == 4) {
        PmSubAsm4(r, a, b, c);
        return;
    }
    if (Adx && N == 8) {
        PmSubAsm8(r, a, b, c);
        return;
    }
#endif
    (void)c;
    ModSubK<N, Adx>(r, a, b, m);
}

template <int N, bool Adx>
GK_FIELD_INLINE void PmHalfK(u64* r, const u64* a, const u64* m, u64 c)
{
#if defined(__x86_64__)
    // An a below p keeps the result below p: it is either a / 2 or (a + p) / 2.
    if (Adx && N == 4) {
        PmHalfAsm4(r, a, c);
        return;
    }
    if (Adx && N == 8) {
        PmHalfAsm8(r, a, c);
        return;
    }
#endif
    (void)c;
    ModHalfK<N, Adx>(r, a, m);
}

}  // namespace field

#endif
