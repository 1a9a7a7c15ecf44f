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

// r := a x b x 2^(-64N) mod m (word-serial Montgomery product, fully reduced).
template <int N>
inline void MontMul(u64* r, const u64* a, const u64* b, const u64* m, u64 m0inv)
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
