// Fixed-size modular arithmetic for moduli of exactly 2N 32-bit words
// (N = 4: 256 bits, N = 8: 512 bits). Numbers stay in the pool's layout
// (W = 2N + 1 words, most significant first, word 0 headroom); the kernels
// load them as N little-endian 64-bit limbs. Inputs are reduced (below m).
#ifndef GOSTKERN_MATH_FIELDARITH_H
#define GOSTKERN_MATH_FIELDARITH_H

#include "../Types.h"

namespace field {

typedef unsigned __int128 u128;

template <int N>
inline void Load(u64* limbs, const u32* slot)
{
    // slot[0] is headroom; limb i = words (2N - 2i - 1, 2N - 2i) of the slot.
    for (int i = 0; i < N; ++i) {
        limbs[i] = (static_cast<u64>(slot[2 * N - 1 - 2 * i]) << 32) | slot[2 * N - 2 * i];
    }
}

template <int N>
inline void Store(u32* slot, const u64* limbs)
{
    slot[0] = 0;
    for (int i = 0; i < N; ++i) {
        slot[2 * N - 2 * i] = static_cast<u32>(limbs[i]);
        slot[2 * N - 1 - 2 * i] = static_cast<u32>(limbs[i] >> 32);
    }
}

template <int N>
inline bool IsZero(const u64* a)
{
    u64 x = 0;
    for (int i = 0; i < N; ++i) {
        x |= a[i];
    }
    return x == 0;
}

template <int N>
inline void Copy(u64* r, const u64* a)
{
    for (int i = 0; i < N; ++i) {
        r[i] = a[i];
    }
}

// r := a - m when a >= m (a given with its carry word), else a; constant time.
template <int N>
inline void ReduceOnce(u64* r, const u64* a, u64 carry, const u64* m)
{
    u64 t[N];
    u64 borrow = 0;
    for (int i = 0; i < N; ++i) {
        u128 d = static_cast<u128>(a[i]) - m[i] - borrow;
        t[i] = static_cast<u64>(d);
        borrow = static_cast<u64>(d >> 64) & 1;
    }
    // keep a when (carry:a) < m, i.e. the subtraction borrowed past the carry word
    u64 keep = 0 - static_cast<u64>(borrow > carry);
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

        u64 u = t[0] * m0inv;
        s = static_cast<u128>(u) * m[0] + t[0];
        carry = static_cast<u64>(s >> 64);
        for (int j = 1; j < N; ++j) {
            s = static_cast<u128>(u) * m[j] + t[j] + carry;
            t[j - 1] = static_cast<u64>(s);
            carry = static_cast<u64>(s >> 64);
        }
        s = static_cast<u128>(t[N]) + carry;
        t[N - 1] = static_cast<u64>(s);
        t[N] = t[N + 1] + static_cast<u64>(s >> 64);
    }
    ReduceOnce<N>(r, t, t[N], m);
}

#if defined(__x86_64__)
// One row of the two-chain kernels: t += rdx x p[0..N-1] (lo, hi scratch),
// the carries of both chains folded into the top two words.
#define GK_ADX_STEP(off, a, b) \
    "mulxq " off "(%[p]), %[lo], %[hi]\n\t adcxq %[lo], %[" a "]\n\t adoxq %[hi], %[" b "]\n\t"
#define GK_ADX_FOLD(a, b) "movl $0, %k[lo]\n\t adcxq %[lo], %[" a "]\n\t adoxq %[lo], %[" b "]\n\t adcxq %[lo], %[" b "]\n\t"

__attribute__((always_inline)) inline void MontMulAdx4(u64* r, const u64* a, const u64* b, const u64* m, u64 m0inv)
{
    u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0, t5, lo, hi;
    for (int i = 0; i < 4; ++i) {
        for (int pass = 0; pass < 2; ++pass) {
            const u64* p = pass == 0 ? b : m;
            u64 d = pass == 0 ? a[i] : t0 * m0inv;
            if (pass == 0) {
                t5 = 0;
            }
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
    u64 t[4] = {t0, t1, t2, t3};
    ReduceOnce<4>(r, t, t4, m);
}

__attribute__((always_inline)) inline void MontMulAdx8(u64* r, const u64* a, const u64* b, const u64* m, u64 m0inv)
{
    u64 t0 = 0, t1 = 0, t2 = 0, t3 = 0, t4 = 0, t5 = 0, t6 = 0, t7 = 0, t8 = 0, t9, lo, hi;
    for (int i = 0; i < 8; ++i) {
        for (int pass = 0; pass < 2; ++pass) {
            const u64* p = pass == 0 ? b : m;
            u64 d = pass == 0 ? a[i] : t0 * m0inv;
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
    ReduceOnce<8>(r, t, t8, m);
}
#undef GK_ADX_STEP
#undef GK_ADX_FOLD
#endif

// r := a x b x 2^(-64N) mod m, the two-chain kernel when the processor has it.
template <int N>
__attribute__((always_inline)) inline void MontMul(u64* r, const u64* a, const u64* b, const u64* m, u64 m0inv)
{
#if defined(__x86_64__)
    if (useAdx) {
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

// r := x^e mod m in the Montgomery domain (x, r Montgomery form; one = R mod m),
// 4-bit fixed windows from the top; e has N limbs. The table is wiped.
template <int N>
inline void MontPow(u64* r, const u64* x, const u64* e, const u64* one, const u64* m, u64 m0inv)
{
    u64 table[16][N];
    Copy<N>(table[0], one);
    Copy<N>(table[1], x);
    for (int i = 2; i < 16; ++i) {
        MontMul<N>(table[i], table[i - 1], x, m, m0inv);
    }
    u64 acc[N];
    Copy<N>(acc, one);
    bool started = false;
    for (int limb = N - 1; limb >= 0; --limb) {
        for (int shift = 60; shift >= 0; shift -= 4) {
            if (started) {
                for (int k = 0; k < 4; ++k) {
                    MontMul<N>(acc, acc, acc, m, m0inv);
                }
            }
            u32 digit = static_cast<u32>(e[limb] >> shift) & 15;
            if (started || digit != 0) {
                MontMul<N>(acc, acc, table[digit], m, m0inv);
                started = true;
            }
        }
    }
    Copy<N>(r, acc);
    volatile u64* wipe = &table[0][0];
    for (int i = 0; i < 16 * N; ++i) {
        wipe[i] = 0;
    }
    for (int i = 0; i < N; ++i) {
        acc[i] = 0;
    }
}

template <int N>
inline void ModAdd(u64* r, const u64* a, const u64* b, const u64* m)
{
    u64 s[N];
    u64 carry = 0;
    for (int i = 0; i < N; ++i) {
        u128 t = static_cast<u128>(a[i]) + b[i] + carry;
        s[i] = static_cast<u64>(t);
        carry = static_cast<u64>(t >> 64);
    }
    ReduceOnce<N>(r, s, carry, m);
}

template <int N>
inline void ModSub(u64* r, const u64* a, const u64* b, const u64* m)
{
    u64 d[N];
    u64 borrow = 0;
    for (int i = 0; i < N; ++i) {
        u128 t = static_cast<u128>(a[i]) - b[i] - borrow;
        d[i] = static_cast<u64>(t);
        borrow = static_cast<u64>(t >> 64) & 1;
    }
    u64 mask = 0 - borrow;
    u64 carry = 0;
    for (int i = 0; i < N; ++i) {
        u128 t = static_cast<u128>(d[i]) + (m[i] & mask) + carry;
        r[i] = static_cast<u64>(t);
        carry = static_cast<u64>(t >> 64);
    }
}

// r := a / 2 mod m for odd m.
template <int N>
inline void ModHalf(u64* r, const u64* a, const u64* m)
{
    u64 mask = 0 - (a[0] & 1);
    u64 s[N];
    u64 carry = 0;
    for (int i = 0; i < N; ++i) {
        u128 t = static_cast<u128>(a[i]) + (m[i] & mask) + carry;
        s[i] = static_cast<u64>(t);
        carry = static_cast<u64>(t >> 64);
    }
    for (int i = 0; i < N - 1; ++i) {
        r[i] = (s[i] >> 1) | (s[i + 1] << 63);
    }
    r[N - 1] = (s[N - 1] >> 1) | (carry << 63);
}


}  // namespace field

#endif
