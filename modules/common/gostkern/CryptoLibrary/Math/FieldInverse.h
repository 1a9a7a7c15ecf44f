// Constant-time inverse modulo an odd m of N 64-bit limbs by division steps
// in batches of 62 (the binary GCD driven by transition matrices): numbers
// in signed 62-bit limbs, a fixed number of batches for the width, no
// branch or index on the values.
#ifndef GOSTKERN_MATH_FIELDINVERSE_H
#define GOSTKERN_MATH_FIELDINVERSE_H

#include "FieldArith.h"

namespace field {

typedef __int128 i128;

// Limbs of 62 bits, the top one signed: room for values of magnitude below
// 2^(64N + 2).
template <int N>
struct S62 {
    static const int L = (64 * N) / 62 + 1;
    i64 v[L];
};

static const u64 kMask62 = (static_cast<u64>(1) << 62) - 1;

template <int N>
GK_FIELD_INLINE void ToS62(S62<N>* r, const u64* a)
{
    for (int i = 0; i < S62<N>::L; ++i) {
        const int bit = 62 * i;
        const int word = bit / 64;
        const int shift = bit % 64;
        u64 x = word < N ? a[word] >> shift : 0;
        if (shift > 2 && word + 1 < N) {
            x |= a[word + 1] << (64 - shift);
        }
        r->v[i] = static_cast<i64>(x & kMask62);
    }
}

// a must hold a value in [0, 2^(64N)) with normalised limbs.
template <int N>
GK_FIELD_INLINE void FromS62(u64* r, const S62<N>& a)
{
    for (int i = 0; i < N; ++i) {
        r[i] = 0;
    }
    for (int i = 0; i < S62<N>::L; ++i) {
        const int bit = 62 * i;
        const int word = bit / 64;
        const int shift = bit % 64;
        const u64 x = static_cast<u64>(a.v[i]);
        if (word < N) {
            r[word] |= x << shift;
        }
        if (shift > 2 && word + 1 < N) {
            r[word + 1] |= x >> (64 - shift);
        }
    }
}

// 2^62 (f', g') = (u f + v g, q f + r g) after 62 steps.
struct Transition {
    i64 u, v, q, r;
};

// 62 division steps on the low words of f (odd) and g; returns delta.
GK_FIELD_INLINE i64 DivSteps62(i64 delta, u64 f, u64 g, Transition* t)
{
    u64 u = 1, v = 0, q = 0, r = 1;
    for (int i = 0; i < 62; ++i) {
        // g odd: g := g - f when delta > 0 (then f := old g: a swap), else
        // g := g + f; then g := g / 2, kept as f's row doubled
        const u64 positive = static_cast<u64>((0 - delta) >> 63);
        const u64 odd = 0 - (g & 1);
        const u64 swap = positive & odd;
        g += ((f ^ positive) - positive) & odd;
        q += ((u ^ positive) - positive) & odd;
        r += ((v ^ positive) - positive) & odd;
        delta = (delta ^ static_cast<i64>(swap)) - static_cast<i64>(swap) + 1;
        f += g & swap;
        u += q & swap;
        v += r & swap;
        g >>= 1;
        u <<= 1;
        v <<= 1;
    }
    t->u = static_cast<i64>(u);
    t->v = static_cast<i64>(v);
    t->q = static_cast<i64>(q);
    t->r = static_cast<i64>(r);
    return delta;
}

// (f, g) := (u f + v g, q f + r g) / 2^62 (exact).
template <int N>
GK_FIELD_INLINE void UpdateFG(S62<N>* f, S62<N>* g, const Transition& t)
{
    const int L = S62<N>::L;
    i128 cf = static_cast<i128>(t.u) * f->v[0] + static_cast<i128>(t.v) * g->v[0];
    i128 cg = static_cast<i128>(t.q) * f->v[0] + static_cast<i128>(t.r) * g->v[0];
    cf >>= 62;
    cg >>= 62;
    for (int i = 1; i < L; ++i) {
        cf += static_cast<i128>(t.u) * f->v[i] + static_cast<i128>(t.v) * g->v[i];
        cg += static_cast<i128>(t.q) * f->v[i] + static_cast<i128>(t.r) * g->v[i];
        f->v[i - 1] = static_cast<i64>(static_cast<u64>(cf) & kMask62);
        g->v[i - 1] = static_cast<i64>(static_cast<u64>(cg) & kMask62);
        cf >>= 62;
        cg >>= 62;
    }
    f->v[L - 1] = static_cast<i64>(cf);
    g->v[L - 1] = static_cast<i64>(cg);
}

// x := x + (m & mask), limbs renormalised.
template <int N>
GK_FIELD_INLINE void AddMasked(S62<N>* x, const S62<N>& m, i64 mask)
{
    const int L = S62<N>::L;
    i64 c = 0;
    for (int i = 0; i < L - 1; ++i) {
        c += x->v[i] + (m.v[i] & mask);
        x->v[i] = static_cast<i64>(static_cast<u64>(c) & kMask62);
        c >>= 62;
    }
    x->v[L - 1] += c + (m.v[L - 1] & mask);
}

// (d, e) := (u d + v e, q d + r e) / 2^62 mod m, kept in (-2m, m): a
// negative d or e counts as d + m or e + m, and a multiple of m makes each
// sum divisible by 2^62.
template <int N>
GK_FIELD_INLINE void UpdateDE(S62<N>* d, S62<N>* e, const Transition& t, const S62<N>& m, u64 mInverse)
{
    const int L = S62<N>::L;
    const i64 sd = d->v[L - 1] >> 63;
    const i64 se = e->v[L - 1] >> 63;
    i64 md = (t.u & sd) + (t.v & se);
    i64 me = (t.q & sd) + (t.r & se);
    i128 cd = static_cast<i128>(t.u) * d->v[0] + static_cast<i128>(t.v) * e->v[0];
    i128 ce = static_cast<i128>(t.q) * d->v[0] + static_cast<i128>(t.r) * e->v[0];
    md -= static_cast<i64>((mInverse * static_cast<u64>(cd) + static_cast<u64>(md)) & kMask62);
    me -= static_cast<i64>((mInverse * static_cast<u64>(ce) + static_cast<u64>(me)) & kMask62);
    cd += static_cast<i128>(md) * m.v[0];
    ce += static_cast<i128>(me) * m.v[0];
    cd >>= 62;
    ce >>= 62;
    for (int i = 1; i < L; ++i) {
        cd += static_cast<i128>(t.u) * d->v[i] + static_cast<i128>(t.v) * e->v[i] + static_cast<i128>(md) * m.v[i];
        ce += static_cast<i128>(t.q) * d->v[i] + static_cast<i128>(t.r) * e->v[i] + static_cast<i128>(me) * m.v[i];
        d->v[i - 1] = static_cast<i64>(static_cast<u64>(cd) & kMask62);
        e->v[i - 1] = static_cast<i64>(static_cast<u64>(ce) & kMask62);
        cd >>= 62;
        ce >>= 62;
    }
    d->v[L - 1] = static_cast<i64>(cd);
    e->v[L - 1] = static_cast<i64>(ce);
}

// Division steps that always bring g to 0 for inputs of 64N bits.
template <int N>
constexpr int InverseBatches()
{
    return ((49 * 64 * N + 57) / 17 + 61) / 62;
}

// r := a^-1 mod m (m odd, a below 2^(64N)); 0 when a = 0 mod m. Constant
// time. r may be a.
template <int N>
inline void ModInverse(u64* r, const u64* a, const u64* m)
{
    const int L = S62<N>::L;
    u64 inverse = m[0];  // m^-1 mod 2^64 by Newton steps
    for (int i = 0; i < 5; ++i) {
        inverse *= 2 - m[0] * inverse;
    }
    S62<N> mod, f, g, d, e;
    ToS62<N>(&mod, m);
    f = mod;
    ToS62<N>(&g, a);
    for (int i = 0; i < L; ++i) {
        d.v[i] = 0;
        e.v[i] = 0;
    }
    e.v[0] = 1;
    i64 delta = 1;
    for (int batch = 0; batch < InverseBatches<N>(); ++batch) {
        Transition t;
        const u64 f0 = static_cast<u64>(f.v[0]) | (static_cast<u64>(f.v[1]) << 62);
        const u64 g0 = static_cast<u64>(g.v[0]) | (static_cast<u64>(g.v[1]) << 62);
        delta = DivSteps62(delta, f0, g0, &t);
        UpdateFG<N>(&f, &g, t);
        UpdateDE<N>(&d, &e, t, mod, inverse);
    }
    // f = +-1 now (or m when a = 0, with d = 0): the inverse is d f
    AddMasked<N>(&d, mod, d.v[L - 1] >> 63);  // (-2m, m) -> [0, m)
    AddMasked<N>(&d, mod, d.v[L - 1] >> 63);
    S62<N> negated = mod;
    const i64 negative = f.v[L - 1] >> 63;
    for (int i = 0; i < L; ++i) {
        negated.v[i] = -d.v[i];
    }
    AddMasked<N>(&negated, mod, -1);  // m - d, in (0, m] (d = 0 only when a = 0)
    for (int i = 0; i < L; ++i) {
        d.v[i] = (d.v[i] & ~negative) | (negated.v[i] & negative);
    }
    FromS62<N>(r, d);
    volatile i64* wipe[] = {f.v, g.v, d.v, e.v, negated.v};
    for (volatile i64* w : wipe) {
        for (int i = 0; i < L; ++i) {
            w[i] = 0;
        }
    }
}

}  // namespace field

#endif
