// Modular inverse by divsteps (Bernstein and Yang, "Fast constant-time gcd
// computation and modular inversion"), in the variable-time form: batches
// of 62 divsteps on the low limbs, each batch a 2x2 matrix applied to the
// full (f, g) and, modulo m, to the cofactors (d, e). Invariants:
// f = d x a and g = e x a (mod m); f starts at m, g at a; when g reaches 0,
// f = +-gcd(a, m) and d x a = +-1.
#include "DivstepInverse.h"

#include <string.h>

namespace {

typedef __int128 i128;

const u64 kMask62 = ~0ull >> 2;
const int kMaxLimbs = 9;       // 9 x 62 bits hold the signed values of 512-bit moduli
const int kMaxBatches = 64;    // far beyond the divstep bound for 512 bits (24 batches)

// Signed number of up to kMaxLimbs limbs of 62 bits, least significant
// first; every limb below the top one lies in [0, 2^62), the top one carries
// the sign.
struct Signed62 {
    i64 v[kMaxLimbs];
};

struct Matrix {
    i64 u, v, q, r;
};

// Word j (from the least significant end) of a W-word number; 0 past the top.
u32 WordFromEnd(const u32* x, u32 width, u32 j) { return j < width ? x[width - 1 - j] : 0; }

void ToSigned62(const u32* x, u32 width, int limbs, Signed62* out)
{
    memset(out, 0, sizeof(*out));
    for (int i = 0; i < limbs; ++i) {
        const u32 bit = 62 * static_cast<u32>(i);
        const u32 j = bit / 32;
        const u32 shift = bit % 32;
        u64 v = (WordFromEnd(x, width, j) | static_cast<u64>(WordFromEnd(x, width, j + 1)) << 32) >> shift;
        if (shift > 2) {
            v |= static_cast<u64>(WordFromEnd(x, width, j + 2)) << (64 - shift);
        }
        out->v[i] = static_cast<i64>(v & kMask62);
    }
}

// x must be normalised (every limb in [0, 2^62)) and fit in W - 1 words.
void FromSigned62(const Signed62* x, int limbs, u32 width, u32* out)
{
    for (u32 j = 0; j < width; ++j) {
        const u32 bit = 32 * j;
        const int i = static_cast<int>(bit / 62);
        const u32 shift = bit % 62;
        u64 v = 0;
        if (i < limbs) {
            v = static_cast<u64>(x->v[i]) >> shift;
            if (shift > 30 && i + 1 < limbs) {
                v |= static_cast<u64>(x->v[i + 1]) << (62 - shift);
            }
        }
        out[width - 1 - j] = static_cast<u32>(v);
    }
}

// 62 divsteps on the low bits of f (odd) and g; eta = -delta. Returns the
// new eta; t holds the matrix with t x (f, g) = 2^62 x (f', g').
i64 Divsteps62(i64 eta, u64 f0, u64 g0, Matrix* t)
{
    u64 u = 1, v = 0, q = 0, r = 1;
    u64 f = f0, g = g0;
    int i = 62;
    for (;;) {
        // Every zero bottom bit of g is one divstep that halves g; the
        // sentinel stops the count at the batch end.
        const int zeros = __builtin_ctzll(g | (~0ull << i));
        g >>= zeros;
        u <<= zeros;
        v <<= zeros;
        eta -= zeros;
        i -= zeros;
        if (i == 0) {
            break;
        }
        // f and g are odd here.
        u64 w;
        int limit;
        if (eta < 0) {
            // (f, g) := (g, -f) with their rows of the matrix.
            eta = -eta;
            u64 tmp = f;
            f = g;
            g = 0 - tmp;
            tmp = u;
            u = q;
            q = 0 - tmp;
            tmp = v;
            v = r;
            r = 0 - tmp;
            // Cancel up to 6 bottom bits of g, no more than i and eta + 1.
            limit = static_cast<int>(eta) + 1 > i ? i : static_cast<int>(eta) + 1;
            const u64 m = (~0ull >> (64 - limit)) & 63u;
            w = (f * g * (f * f - 2)) & m;
        } else {
            // Cancel up to 4 bottom bits of g.
            limit = static_cast<int>(eta) + 1 > i ? i : static_cast<int>(eta) + 1;
            const u64 m = (~0ull >> (64 - limit)) & 15u;
            w = f + (((f + 1) & 4) << 1);  // -f^-1 mod 16, negated below
            w = ((0 - w) * g) & m;
        }
        g += f * w;
        q += u * w;
        r += v * w;
    }
    t->u = static_cast<i64>(u);
    t->v = static_cast<i64>(v);
    t->q = static_cast<i64>(q);
    t->r = static_cast<i64>(r);
    return eta;
}

// (d, e) := t x (d, e) / 2^62 modulo m, kept in (-2m, m): a multiple of m
// chosen by the low limb makes the division exact.
void UpdateCofactors(Signed62* d, Signed62* e, const Matrix* t, const Signed62* m, u64 mInverse62, int limbs)
{
    const i64 u = t->u, v = t->v, q = t->q, r = t->r;
    const i64 sd = d->v[limbs - 1] >> 63;
    const i64 se = e->v[limbs - 1] >> 63;
    // A negative d or e adds its column of t times m.
    i64 md = (u & sd) + (v & se);
    i64 me = (q & sd) + (r & se);
    i128 cd = static_cast<i128>(u) * d->v[0] + static_cast<i128>(v) * e->v[0];
    i128 ce = static_cast<i128>(q) * d->v[0] + static_cast<i128>(r) * e->v[0];
    md -= static_cast<i64>((mInverse62 * static_cast<u64>(cd) + static_cast<u64>(md)) & kMask62);
    me -= static_cast<i64>((mInverse62 * static_cast<u64>(ce) + static_cast<u64>(me)) & kMask62);
    cd += static_cast<i128>(m->v[0]) * md;
    ce += static_cast<i128>(m->v[0]) * me;
    cd >>= 62;
    ce >>= 62;
    for (int i = 1; i < limbs; ++i) {
        cd += static_cast<i128>(u) * d->v[i] + static_cast<i128>(v) * e->v[i] + static_cast<i128>(m->v[i]) * md;
        ce += static_cast<i128>(q) * d->v[i] + static_cast<i128>(r) * e->v[i] + static_cast<i128>(m->v[i]) * me;
        d->v[i - 1] = static_cast<i64>(static_cast<u64>(cd) & kMask62);
        e->v[i - 1] = static_cast<i64>(static_cast<u64>(ce) & kMask62);
        cd >>= 62;
        ce >>= 62;
    }
    d->v[limbs - 1] = static_cast<i64>(cd);
    e->v[limbs - 1] = static_cast<i64>(ce);
}

// (f, g) := t x (f, g) / 2^62 over the first len limbs (exact).
void UpdateFg(Signed62* f, Signed62* g, const Matrix* t, int len)
{
    const i64 u = t->u, v = t->v, q = t->q, r = t->r;
    i128 cf = static_cast<i128>(u) * f->v[0] + static_cast<i128>(v) * g->v[0];
    i128 cg = static_cast<i128>(q) * f->v[0] + static_cast<i128>(r) * g->v[0];
    cf >>= 62;
    cg >>= 62;
    for (int i = 1; i < len; ++i) {
        cf += static_cast<i128>(u) * f->v[i] + static_cast<i128>(v) * g->v[i];
        cg += static_cast<i128>(q) * f->v[i] + static_cast<i128>(r) * g->v[i];
        f->v[i - 1] = static_cast<i64>(static_cast<u64>(cf) & kMask62);
        g->v[i - 1] = static_cast<i64>(static_cast<u64>(cg) & kMask62);
        cf >>= 62;
        cg >>= 62;
    }
    f->v[len - 1] = static_cast<i64>(cf);
    g->v[len - 1] = static_cast<i64>(cg);
}

// Carries every limb below the top one back into [0, 2^62).
void Propagate(Signed62* x, int limbs)
{
    for (int i = 0; i + 1 < limbs; ++i) {
        x->v[i + 1] += x->v[i] >> 62;
        x->v[i] = static_cast<i64>(static_cast<u64>(x->v[i]) & kMask62);
    }
}

void AddModulus(Signed62* x, const Signed62* m, int limbs)
{
    for (int i = 0; i < limbs; ++i) {
        x->v[i] += m->v[i];
    }
    Propagate(x, limbs);
}

// d from (-2m, m) to [0, m), negated when f (the gcd's sign) is negative.
void Normalise(Signed62* d, bool negate, const Signed62* m, int limbs)
{
    if (d->v[limbs - 1] < 0) {
        AddModulus(d, m, limbs);
    }
    if (negate) {
        for (int i = 0; i < limbs; ++i) {
            d->v[i] = -d->v[i];
        }
        Propagate(d, limbs);
    }
    if (d->v[limbs - 1] < 0) {
        AddModulus(d, m, limbs);
    }
}

// +1 or -1 for f = +-1 over len limbs, else 0.
int UnitSign(const Signed62* f, int len)
{
    bool one = f->v[0] == 1;
    bool minusOne = len == 1 ? f->v[0] == -1 : f->v[len - 1] == -1;
    for (int i = 1; i < len; ++i) {
        one = one && f->v[i] == 0;
    }
    for (int i = 0; i + 1 < len; ++i) {
        minusOne = minusOne && static_cast<u64>(f->v[i]) == kMask62;
    }
    return one ? 1 : (minusOne ? -1 : 0);
}

u32 BitLength(const u32* x, u32 width)
{
    for (u32 i = 0; i < width; ++i) {
        if (x[i] != 0) {
            return 32 * (width - i) - static_cast<u32>(__builtin_clz(x[i]));
        }
    }
    return 0;
}

}  // namespace

bool DivstepInverseVartime(const u32* a, const u32* m, u32 width, u32* out)
{
    if (a == nullptr || m == nullptr || out == nullptr || width < 2 || (m[width - 1] & 1) == 0) {
        return false;
    }
    const u32 bits = BitLength(m, width);
    if (bits < 2 || bits > 512 || bits > 32 * (width - 1)) {
        return false;
    }
    const int limbs = static_cast<int>(bits / 62) + 1;
    Signed62 mod, f, g, d, e;
    ToSigned62(m, width, limbs, &mod);
    ToSigned62(a, width, limbs, &g);
    f = mod;
    memset(&d, 0, sizeof(d));
    memset(&e, 0, sizeof(e));
    e.v[0] = 1;
    // m^-1 modulo 2^64 by Newton's iteration, then modulo 2^62.
    const u64 m0 = static_cast<u64>(mod.v[0]) | (limbs > 1 ? static_cast<u64>(mod.v[1]) << 62 : 0);
    u64 inverse = m0;
    for (int i = 0; i < 5; ++i) {
        inverse *= 2 - m0 * inverse;
    }
    const u64 mInverse62 = inverse & kMask62;

    i64 eta = -1;  // -delta, delta = 1
    int len = limbs;
    bool done = false;
    for (int batch = 0; batch < kMaxBatches && !done; ++batch) {
        Matrix t;
        eta = Divsteps62(eta, static_cast<u64>(f.v[0]), static_cast<u64>(g.v[0]), &t);
        UpdateCofactors(&d, &e, &t, &mod, mInverse62, limbs);
        UpdateFg(&f, &g, &t, len);
        if (g.v[0] == 0) {
            i64 any = 0;
            for (int j = 1; j < len; ++j) {
                any |= g.v[j];
            }
            if (any == 0) {
                done = true;
                break;
            }
        }
        // Drop the top limb of f and g when both are only sign.
        const i64 fn = f.v[len - 1];
        const i64 gn = g.v[len - 1];
        if (len > 1 && (fn ^ (fn >> 63)) == 0 && (gn ^ (gn >> 63)) == 0) {
            f.v[len - 2] = static_cast<i64>(static_cast<u64>(f.v[len - 2]) | static_cast<u64>(fn) << 62);
            g.v[len - 2] = static_cast<i64>(static_cast<u64>(g.v[len - 2]) | static_cast<u64>(gn) << 62);
            --len;
        }
    }
    const int sign = done ? UnitSign(&f, len) : 0;
    bool ok = sign != 0;
    if (ok) {
        Normalise(&d, sign < 0, &mod, limbs);
        FromSigned62(&d, limbs, width, out);
    }
    memset(&d, 0, sizeof(d));
    memset(&e, 0, sizeof(e));
    memset(&f, 0, sizeof(f));
    memset(&g, 0, sizeof(g));
    return ok;
}
