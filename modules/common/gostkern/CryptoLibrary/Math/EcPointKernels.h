// The point arithmetic behind EcPointMultiply.cpp: field kernels on pool
// slots and on limbs, Jacobian and Edwards formulas, the multiplication and
// the joint sum of the verification as templates over the limb count and the
// kernels. Each instantiation of Multiply and PublicSum is compiled in a
// source of its own behind a kernel entry (below), so that no source is slow
// to compile.
#ifndef GOSTKERN_MATH_ECPOINTKERNELS_H
#define GOSTKERN_MATH_ECPOINTKERNELS_H

#include <string.h>
#include <time.h>

#include "BigNums.h"
#include "DivstepInverse.h"
#include "EcPointMultiply.h"
#include "EllipticCurves.h"
#include "FieldArith.h"
#include "FieldInverse.h"
#include "FieldPm.h"
#include "ForcedInline.h"
#include "../Kernel/Library.h"
#include "../Kernel/RandomTests.h"
#include "../EngineUtils.h"

// Limb copies stay scalar: a vector load over scalar stores stalls store forwarding.
// (GCC's option; clang, used for the fuzz build only, has no such pragma.)
#if !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize")
#endif

#define GK_INLINE GK_FORCED_INLINE
// The window steps (four doublings, an addition) are inlined with the ADX
// kernels and called out of line with the portable ones: the portable
// products are long unrolled C++, and inlined at every call site they took
// minutes and gigabytes to compile.
#define GK_STEP_OUT_OF_LINE __attribute__((noinline))

namespace {


// Field operations modulo p on pool slots (reduced values, N 64-bit limbs).
// Raw: the slots hold the limbs themselves (inside the multiplication);
// otherwise they hold the pool's word layout. Plain: values in the plain
// domain with the products for p = 2^(64N) - c0 (Raw slots only); else
// the Montgomery domain.
template <int N, bool Raw, bool Adx = false, bool Plain = false>
struct Fp {
    u64 m[N];
    u64 m0inv;
    u64 c0;
    bool aIsMinus3;  // a = p - 3: the doubling needs no product by a
    static const bool raw = Raw;
    static const bool plain = Plain;

    static GK_INLINE void load(u64* limbs, const u32* slot)
    {
        if (Raw) {
            // limb by limb: a wide load over narrow stores would stall forwarding
            for (int i = 0; i < N; ++i) {
                memcpy(&limbs[i], slot + 2 * i, sizeof(u64));
            }
        } else {
            field::Load<N>(limbs, slot);
        }
    }
    static GK_INLINE void store(u32* slot, const u64* limbs)
    {
        if (Raw) {
            for (int i = 0; i < N; ++i) {
                memcpy(slot + 2 * i, &limbs[i], sizeof(u64));
            }
        } else {
            field::Store<N>(slot, limbs);
        }
    }
    // Slot conversions between the word layout and raw limbs.
    static void toLimbs(u32* slot)
    {
        u64 x[N];
        field::Load<N>(x, slot);
        memcpy(slot, x, N * sizeof(u64));
        slot[2 * N] = 0;
    }
    static void toWords(u32* slot)
    {
        u64 x[N];
        memcpy(x, slot, N * sizeof(u64));
        field::Store<N>(slot, x);
    }

    GK_INLINE void mul(u32* r, const u32* a, const u32* b) const
    {
        u64 x[N], y[N], z[N];
        load(x, a);
        load(y, b);
        if (Plain) {
            field::PmMulK<N, Adx>(z, x, y, c0);
        } else {
            field::MontMulK<N, Adx>(z, x, y, m, m0inv);
        }
        store(r, z);
    }
    GK_INLINE void sqr(u32* r, const u32* a) const
    {
        u64 x[N], z[N];
        load(x, a);
        if (Plain) {
            field::PmSqrK<N, Adx>(z, x, c0);
        } else {
            field::MontSqrK<N, Adx>(z, x, m, m0inv);
        }
        store(r, z);
    }
    GK_INLINE void add(u32* r, const u32* a, const u32* b) const
    {
        u64 x[N], y[N];
        load(x, a);
        load(y, b);
        field::ModAddK<N, Adx>(x, x, y, m);
        store(r, x);
    }
    GK_INLINE void sub(u32* r, const u32* a, const u32* b) const
    {
        u64 x[N], y[N];
        load(x, a);
        load(y, b);
        field::ModSubK<N, Adx>(x, x, y, m);
        store(r, x);
    }
    GK_INLINE void half(u32* r, const u32* a) const
    {
        u64 x[N];
        load(x, a);
        field::ModHalf<N>(x, x, m);
        store(r, x);
    }
    GK_INLINE bool isZero(const u32* a) const
    {
        u64 x[N];
        load(x, a);
        return field::IsZero<N>(x);
    }
};

template <int N, bool Raw, bool Adx, bool Plain>
void InitField(_bigIntPool* pool, Fp<N, Raw, Adx, Plain>* f)
{
    field::Load<N>(f->m, BigIntSlot(pool, SLOT_CURVE_P));
    f->m0inv = pool->montConstant64;
    f->c0 = field::SpecialFormConstant<N>(f->m);
    // a = p - 3 ?
    u64 a[N], three[N];
    field::Load<N>(a, BigIntSlot(pool, SLOT_CURVE_A));
    for (int i = 0; i < N; ++i) {
        three[i] = 0;
    }
    three[0] = 3;
    field::ModAdd<N>(a, a, three, f->m);
    f->aIsMinus3 = field::IsZero<N>(a);
}

// Working slots of the point formulas.
struct Temps {
    u32* t[6];
};

inline Temps GetTemps(_bigIntPool* pool)
{
    Temps s;
    s.t[0] = BigIntSlot(pool, SLOT_T0);
    s.t[1] = BigIntSlot(pool, SLOT_T1);
    s.t[2] = BigIntSlot(pool, SLOT_T2);
    s.t[3] = BigIntSlot(pool, SLOT_T3);
    s.t[4] = BigIntSlot(pool, SLOT_CHECK_0);
    s.t[5] = BigIntSlot(pool, SLOT_CHECK_1);
    return s;
}

// Field modulo p on limb arrays held by the caller (the point formulas keep
// their values there instead of in pool slots); kernels fixed at compile time.
// Special: p = 2^(64N) - c0, products with the cheap reduction rows;
// Plain: the plain domain with the products for p = 2^(64N) - c0.
template <int N, bool Adx, bool Special = false, bool Plain = false>
struct Limbs {
    static constexpr bool adx = Adx;
    const u64* m;
    u64 m0inv;
    u64 c0;
    bool aIsMinus3;
    const u64* aMont;

    GK_INLINE void mul(u64* r, const u64* a, const u64* b) const
    {
        if (Plain) {
            field::PmMulK<N, Adx>(r, a, b, c0);
        } else if (Special) {
            field::MontMulSpecial<N>(r, a, b, m, m0inv, c0);
        } else {
            field::MontMulK<N, Adx>(r, a, b, m, m0inv);
        }
    }
    GK_INLINE void sqr(u64* r, const u64* a) const
    {
        if (Plain) {
            field::PmSqrK<N, Adx>(r, a, c0);
        } else if (Special) {
            field::MontSqrSpecial<N>(r, a, m, m0inv, c0);
        } else {
            field::MontSqrK<N, Adx>(r, a, m, m0inv);
        }
    }
    GK_INLINE void add(u64* r, const u64* a, const u64* b) const
    {
        if (Plain) {
            field::PmAddK<N, Adx>(r, a, b, m, c0);
        } else {
            field::ModAddK<N, Adx>(r, a, b, m);
        }
    }
    GK_INLINE void sub(u64* r, const u64* a, const u64* b) const
    {
        if (Plain) {
            field::PmSubK<N, Adx>(r, a, b, m, c0);
        } else {
            field::ModSubK<N, Adx>(r, a, b, m);
        }
    }
    GK_INLINE void half(u64* r, const u64* a) const
    {
        if (Plain) {
            field::PmHalfK<N, Adx>(r, a, m, c0);
        } else {
            field::ModHalfK<N, Adx>(r, a, m);
        }
    }
    static GK_INLINE bool isZero(const u64* a) { return field::IsZero<N>(a); }
};

template <int N, bool Raw, bool Adx, bool Plain, bool Special = false>
Limbs<N, Adx, Special, Plain> LimbsOf(const Fp<N, Raw, Adx, Plain>& f, const u64* aMont)
{
    Limbs<N, Adx, Special, Plain> l;
    l.m = f.m;
    l.m0inv = f.m0inv;
    l.c0 = Special || Plain ? f.c0 : 0;
    l.aIsMinus3 = f.aIsMinus3;
    l.aMont = aMont;
    return l;
}

// The doubling once the halved slope M is known: X' = M^2 - 2C,
// Y' = M (C - X') - D, Z' = ZY, where B = Y^2, C = XB, D = B^2. W, when
// given, holds a Z^4 and becomes a Z'^4 = W D.
template <int N, bool Adx, bool Special, bool Plain>
GK_INLINE void DoubleFromSlope(const Limbs<N, Adx, Special, Plain>& f, u64* X, u64* Y, u64* Z, const u64* M, u64* W)
{
    u64 t0[N], t1[N], t2[N];
    f.sqr(t0, Y);                // B
    f.mul(t1, X, t0);            // C
    f.sqr(t0, t0);               // D
    f.mul(Z, Z, Y);              // Z' = ZY
    if (W != nullptr) {
        f.mul(W, W, t0);         // a Z'^4 = a Z^4 Y^4
    }
    f.add(t2, t1, t1);
    f.sqr(X, M);
    f.sub(X, X, t2);             // X' = M^2 - 2C
    f.sub(t1, t1, X);
    f.mul(Y, M, t1);
    f.sub(Y, Y, t0);             // Y' = M (C - X') - D
}

// Doubling with the halved slope M = (3X^2 + aZ^4) / 2.
template <int N, bool Adx, bool Special, bool Plain>
GK_INLINE void Double(const Limbs<N, Adx, Special, Plain>& f, u64* X, u64* Y, u64* Z)
{
    u64 t0[N], t1[N], t2[N], t3[N];
    if (f.aIsMinus3) {
        // M = 3 (X - Z^2) (X + Z^2) / 2; the sums beside each other
        f.sqr(t2, Z);
        f.sub(t0, X, t2);
        f.add(t1, X, t2);
        f.half(t1, t1);
        f.add(t3, t0, t0);
        f.add(t0, t3, t0);
        f.mul(t3, t0, t1);
    } else {
        f.sqr(t2, Z);
        f.sqr(t2, t2);           // E = Z^4
        f.mul(t2, f.aMont, t2);  // a E
        f.sqr(t3, X);            // A
        f.add(t0, t3, t3);
        f.add(t3, t0, t3);
        f.add(t3, t3, t2);       // 3A + aE
        f.half(t3, t3);          // M
    }
    DoubleFromSlope(f, X, Y, Z, t3, nullptr);
}

// The same doubling for a != -3 with W = a Z^4 given (and, when next is
// set, replaced by a Z'^4 for the following doubling).
template <int N, bool Adx, bool Special, bool Plain>
GK_INLINE void DoubleWithW(const Limbs<N, Adx, Special, Plain>& f, u64* X, u64* Y, u64* Z, u64* W, bool next)
{
    u64 t0[N], t1[N], t3[N];
    f.sqr(t3, X);                // A
    f.add(t0, t3, t3);
    f.add(t1, t3, W);
    f.add(t3, t0, t1);           // 3A + aZ^4
    f.half(t3, t3);              // M
    DoubleFromSlope(f, X, Y, Z, t3, next ? W : nullptr);
}

// The four doublings of a window.
template <int N, bool Adx, bool Special, bool Plain>
GK_INLINE void DoubleFourInline(const Limbs<N, Adx, Special, Plain>& f, u64* X, u64* Y, u64* Z)
{
    if (f.aIsMinus3) {
        for (int d = 0; d < 4; ++d) {
            Double(f, X, Y, Z);
        }
        return;
    }
    u64 W[N];
    f.sqr(W, Z);
    f.sqr(W, W);
    f.mul(W, f.aMont, W);        // a Z^4
    for (int d = 0; d < 4; ++d) {
        DoubleWithW(f, X, Y, Z, W, d < 3);
    }
}

template <int N, bool Adx, bool Special, bool Plain>
GK_STEP_OUT_OF_LINE void DoubleFourOutOfLine(const Limbs<N, Adx, Special, Plain>& f, u64* X, u64* Y, u64* Z)
{
    DoubleFourInline(f, X, Y, Z);
}

template <int N, bool Adx, bool Special, bool Plain>
GK_INLINE void DoubleFour(const Limbs<N, Adx, Special, Plain>& f, u64* X, u64* Y, u64* Z)
{
    if constexpr (Adx) {
        DoubleFourInline(f, X, Y, Z);
    } else {
        DoubleFourOutOfLine(f, X, Y, Z);
    }
}

// Mixed addition (X, Y, Z) + (x2, y2). The doubling case (H = 0, R = 0) is
// handed to Double; the opposite point (H = 0, R != 0) gives Z = 0, which
// every later step keeps.
template <int N, bool Adx, bool Special, bool Plain>
GK_INLINE void AddMixedInline(const Limbs<N, Adx, Special, Plain>& f, u64* X, u64* Y, u64* Z, const u64* x2,
                              const u64* y2)
{
    u64 t0[N], t1[N], t2[N], t3[N], t4[N];
    f.sqr(t0, Z);                // E = Z^2
    f.mul(t1, x2, t0);           // U = x2 E
    f.mul(t0, t0, Z);
    f.mul(t0, y2, t0);           // S = y2 Z E
    f.sub(t2, X, t1);            // H = X - U
    f.sub(t3, Y, t0);            // R = Y - S
    if (f.isZero(t2) && f.isZero(t3) && !f.isZero(Z)) {
        Double(f, X, Y, Z);
        return;
    }
    f.mul(Z, t2, Z);             // Z' = H Z
    f.sqr(t4, t2);               // H^2
    f.mul(t2, t2, t4);           // H^3
    f.mul(t1, t1, t4);           // U H^2
    f.mul(t0, t0, t2);           // S H^3
    f.add(t4, t1, t1);
    f.add(t4, t4, t2);           // H^3 + 2 U H^2, beside R^2
    f.sqr(X, t3);
    f.sub(X, X, t4);             // X' = R^2 - H^3 - 2 U H^2
    f.sub(t1, t1, X);
    f.mul(Y, t3, t1);
    f.sub(Y, Y, t0);             // Y' = R (U H^2 - X') - S H^3
}

template <int N, bool Adx, bool Special, bool Plain>
GK_STEP_OUT_OF_LINE void AddMixedOutOfLine(const Limbs<N, Adx, Special, Plain>& f, u64* X, u64* Y, u64* Z,
                                           const u64* x2, const u64* y2)
{
    AddMixedInline(f, X, Y, Z, x2, y2);
}

template <int N, bool Adx, bool Special, bool Plain>
GK_INLINE void AddMixed(const Limbs<N, Adx, Special, Plain>& f, u64* X, u64* Y, u64* Z, const u64* x2, const u64* y2)
{
    if constexpr (Adx) {
        AddMixedInline(f, X, Y, Z, x2, y2);
    } else {
        AddMixedOutOfLine(f, X, Y, Z, x2, y2);
    }
}

// The formulas on pool slots (X, Y, Z and the affine point in F's layout).
template <int N, bool Raw, bool Adx>
void DoubleSlots(const Fp<N, Raw, Adx>& f, const u32* aMont, u32* X, u32* Y, u32* Z)
{
    u64 a[N], x[N], y[N], z[N];
    f.load(a, aMont);
    f.load(x, X);
    f.load(y, Y);
    f.load(z, Z);
    Double(LimbsOf(f, a), x, y, z);
    f.store(X, x);
    f.store(Y, y);
    f.store(Z, z);
}

template <int N, bool Raw, bool Adx>
void AddMixedSlots(const Fp<N, Raw, Adx>& f, const u32* aMont, u32* X, u32* Y, u32* Z, const u32* x2, const u32* y2)
{
    u64 a[N], x[N], y[N], z[N], px[N], py[N];
    f.load(a, aMont);
    f.load(x, X);
    f.load(y, Y);
    f.load(z, Z);
    f.load(px, x2);
    f.load(py, y2);
    AddMixed(LimbsOf(f, a), x, y, z, px, py);
    f.store(X, x);
    f.store(Y, y);
    f.store(Z, z);
}

// r := 1 / a in F's domain, constant time (slots in F's layout, r may be a).
template <int N, bool Raw, bool Adx, bool Plain>
void InvertInField(_bigIntPool* pool, const Fp<N, Raw, Adx, Plain>& f, u32* a, u32* r)
{
    typedef Fp<N, Raw, Adx, Plain> F;
    if (Plain) {
        u64 x[N], z[N];
        F::load(x, a);
        field::ModInverse<N>(z, x, f.m);
        F::store(r, z);
        volatile u64* wipe[] = {x, z};
        for (volatile u64* v : wipe) {
            for (int j = 0; j < N; ++j) {
                v[j] = 0;
            }
        }
        return;
    }
    // Montgomery form: the inverse of a R is 1 / (a R); two conversions
    // make it a^-1 R.
    const u32* p = BigIntSlot(pool, SLOT_CURVE_P);
    u64 x[N];
    F::load(x, a);
    field::ModInverse<N>(x, x, f.m);
    field::Store<N>(r, x);
    ToMontgomery(pool, r, p, r);
    ToMontgomery(pool, r, p, r);
    if (Raw) {
        F::toLimbs(r);
    }
    volatile u64* wipe = x;
    for (int j = 0; j < N; ++j) {
        wipe[j] = 0;
    }
}

// r := 1 / a in the field's domain for a public a, variable time (1 / 0 :=
// 0, as the constant-time inverse). Scratch: SLOT_T0.
template <int N>
void InvertPublic(_bigIntPool* pool, bool plain, u64* r, const u64* a)
{
    const u32 w = pool->width;
    const u32* p = BigIntSlot(pool, SLOT_CURVE_P);
    u32* t = BigIntSlot(pool, SLOT_T0);
    field::Store<N>(t, a);
    DivstepInverseVartime(t, p, w, t);
    if (!plain) {
        // 1 / (aR) -> a^-1 R
        ToMontgomery(pool, t, p, t);
        ToMontgomery(pool, t, p, t);
    }
    field::Load<N>(r, t);
}

// The same on slots in F's layout (the table of the public point).
template <int N, bool Raw, bool Adx, bool Plain>
void InvertPublicInField(_bigIntPool* pool, const Fp<N, Raw, Adx, Plain>&, const u32* a, u32* r)
{
    typedef Fp<N, Raw, Adx, Plain> F;
    u64 x[N];
    F::load(x, a);
    InvertPublic<N>(pool, Plain, x, x);
    F::store(r, x);
}

template <class F>
void DoubleCoZ(_bigIntPool* pool, const F& f)
{
    Temps s = GetTemps(pool);
    u32 *t0 = s.t[0], *t1 = s.t[1], *t2 = s.t[2], *t3 = s.t[3];
    const u32* x = BigIntSlot(pool, SLOT_X);
    const u32* y = BigIntSlot(pool, SLOT_Y);
    const u32* aMont = BigIntSlot(pool, SLOT_A_MONT);
    u32* x2 = BigIntSlotB(pool, SLOTB_TABLE_X);
    u32* y2 = BigIntSlotB(pool, SLOTB_TABLE_Y);
    u32* x1 = BigIntSlotB(pool, SLOTB_TABLE_X + 1);
    u32* y1 = BigIntSlotB(pool, SLOTB_TABLE_Y + 1);
    u32* z = BigIntSlotB(pool, SLOTB_SCALAR);

    f.sqr(t0, x);
    f.add(t1, t0, t0);
    f.add(t1, t1, t0);
    f.add(t1, t1, aMont);        // M = 3x^2 + a
    f.sqr(t2, y);                // y^2
    f.mul(t3, x, t2);
    f.add(t3, t3, t3);
    f.add(t3, t3, t3);           // S = 4 x y^2
    f.sqr(t2, t2);
    f.add(t2, t2, t2);
    f.add(t2, t2, t2);
    f.add(t2, t2, t2);           // 8 y^4
    memcpy(x1, t3, pool->width * sizeof(u32));   // P' = (S, 8y^4)
    memcpy(y1, t2, pool->width * sizeof(u32));
    f.sqr(x2, t1);
    f.sub(x2, x2, t3);
    f.sub(x2, x2, t3);           // X(2P) = M^2 - 2S
    f.sub(t3, t3, x2);
    f.mul(y2, t1, t3);
    f.sub(y2, y2, t2);           // Y(2P) = M (S - X) - 8y^4
    f.add(z, y, y);              // common Z = 2y
}

template <class F>
void PrecomputeOddMultiples(_bigIntPool* pool, const F& f)
{
    const u32 w = pool->width;
    Temps s = GetTemps(pool);
    u32 *t0 = s.t[0], *t1 = s.t[1], *t2 = s.t[2], *t3 = s.t[3];
    u32* tx = BigIntSlotB(pool, SLOTB_TABLE_X);   // entry 0: 2P on the running Z
    u32* ty = BigIntSlotB(pool, SLOTB_TABLE_Y);
    u32* product = BigIntSlotB(pool, SLOTB_SCALAR);
    DoubleCoZ(pool, f);
    // Co-Z additions: entry i+1 := entry i + 2P, both moved onto Z * lambda_i.
    for (u32 i = 1; i <= 7; ++i) {
        u32* rx = BigIntSlotB(pool, SLOTB_TABLE_X + i);
        u32* ry = BigIntSlotB(pool, SLOTB_TABLE_Y + i);
        u32* nx = BigIntSlotB(pool, SLOTB_TABLE_X + i + 1);
        u32* ny = BigIntSlotB(pool, SLOTB_TABLE_Y + i + 1);
        u32* lambda = BigIntSlotB(pool, SLOTB_INV_TEMP + i - 1);
        f.sub(lambda, rx, tx);       // X_R - X_T
        f.sqr(t0, lambda);           // A
        f.mul(t1, tx, t0);           // B = X_T A
        f.mul(t2, rx, t0);           // C = X_R A
        f.sub(t3, ry, ty);           // Y_R - Y_T
        f.sqr(nx, t3);
        f.sub(nx, nx, t1);
        f.sub(nx, nx, t2);           // X3 = D - B - C
        f.sub(t0, t2, t1);           // C - B
        f.mul(ty, ty, t0);           // new Y_T = Y_T (C - B)
        f.sub(t2, t1, nx);
        f.mul(ny, t3, t2);
        f.sub(ny, ny, ty);           // Y3 = (Y_R - Y_T)(B - X3) - Y_T (C - B)
        memcpy(tx, t1, w * sizeof(u32));
        f.mul(product, product, lambda);
    }
    // One inversion for the table, then each entry made affine walking down.
    u32* inv = BigIntSlot(pool, SLOT_INV_2);
    InvertPublicInField(pool, f, product, t3);
    memcpy(inv, t3, w * sizeof(u32));
    for (u32 i = 8; i >= 2; --i) {
        u32* ex = BigIntSlotB(pool, SLOTB_TABLE_X + i);
        u32* ey = BigIntSlotB(pool, SLOTB_TABLE_Y + i);
        f.sqr(t0, inv);
        f.mul(ex, ex, t0);
        f.mul(t0, t0, inv);
        f.mul(ey, ey, t0);
        f.mul(inv, inv, BigIntSlotB(pool, SLOTB_INV_TEMP + i - 2));
    }
    memcpy(BigIntSlotB(pool, SLOTB_TABLE_X + 1), BigIntSlot(pool, SLOT_X), w * sizeof(u32));
    memcpy(BigIntSlotB(pool, SLOTB_TABLE_Y + 1), BigIntSlot(pool, SLOT_Y), w * sizeof(u32));
    memset(inv, 0, w * sizeof(u32));
    memset(product, 0, w * sizeof(u32));
    memset(tx, 0, w * sizeof(u32));
    memset(ty, 0, w * sizeof(u32));
    for (u32 i = 0; i < 7; ++i) {
        memset(BigIntSlotB(pool, SLOTB_INV_TEMP + i), 0, w * sizeof(u32));
    }
}

// Edwards form u^2 + v^2 = 1 + d u^2 v^2 of a built-in curve (d not a square:
// the addition law is complete), plain domain: (x, y) = (s (1 + v) / (1 - v)
// + t, s (1 + v) / ((1 - v) u)), so u = (x - t) / y, v = (x - t - s) /
// (x - t + s). Limbs little-endian; only 256-bit forms so far.
struct EdwardsForm {
    u64 p[4], a[4], d[4], s[4], t[4];
};

// tc26 256-bit set A (e = 1); s = (1 - d) / 4, t = (1 + d) / 6.
const EdwardsForm edwardsForms[] = {
    {{0xfffffffffffffd97ull, 0xffffffffffffffffull, 0xffffffffffffffffull, 0xffffffffffffffffull},
     {0xb22c656f277e7335ull, 0xe25e2013bf95aa33ull, 0xaf4892c23035a27cull, 0xc2173f1513981673ull},
     {0xe522c32d6dc7bffbull, 0x2b9df62897009af7ull, 0x578bc39cfad51813ull, 0x0605f6b7c183fa81ull},
     {0x06b74f34a48e0ecdull, 0x35188275da3fd942ull, 0xaa1d0f18c14ab9fbull, 0x7e7e82520f9f015full},
     {0xa63075dce7a14aaaull, 0x8744fe5c192ac47eull, 0x8e974b44d478d958ull, 0x0100fe73f595ff15ull}},
};

template <int N>
const EdwardsForm* FindEdwardsForm(_bigIntPool* pool)
{
    if (N != 4) {
        return nullptr;
    }
    u64 p[4], a[4];
    field::Load<4>(p, BigIntSlot(pool, SLOT_CURVE_P));
    field::Load<4>(a, BigIntSlot(pool, SLOT_CURVE_A));
    for (const EdwardsForm& form : edwardsForms) {
        if (memcmp(form.p, p, sizeof(p)) == 0 && memcmp(form.a, a, sizeof(a)) == 0) {
            return &form;
        }
    }
    return nullptr;
}

// The odd multiples P, 3P, ..., 15P in extended Edwards coordinates
// (X : Y : Z : T), XY = ZT, with T kept as d T; entry i holds (2i - 1) P.
template <int N>
struct EdwardsTable {
    u64 X[9][N], Y[9][N], Z[9][N], dT[9][N];
};

// (X : Y : Z) := 2 (X : Y : Z), and T = XY / Z when withT.
template <int N, class L>
GK_INLINE void EdwardsDouble(const L& l, u64* X, u64* Y, u64* Z, u64* T, bool withT)
{
    u64 A[N], B[N], C[N], E[N], F[N], G[N], H[N];
    l.sqr(A, X);
    l.sqr(B, Y);
    l.add(E, X, Y);
    l.sqr(C, Z);
    l.sqr(E, E);
    l.add(G, A, B);
    l.sub(H, A, B);
    l.add(C, C, C);              // 2 Z^2
    l.sub(E, E, G);              // 2XY
    l.sub(F, G, C);
    l.mul(X, E, F);
    l.mul(Y, G, H);
    if (withT) {
        l.mul(T, E, H);
    }
    l.mul(Z, F, G);
}

// (X : Y : Z) := (X : Y : Z : T) + (X2 : Y2 : Z2 : T2) with dT2 = d T2 and
// sum2 = X2 + Y2; the unified formulas, complete on this curve. T3, when
// given, receives the sum's T.
template <int N, class L>
GK_INLINE void EdwardsAdd(const L& l, u64* X, u64* Y, u64* Z, const u64* T, const u64* X2, const u64* Y2,
                          const u64* Z2, const u64* dT2, const u64* sum2, u64* T3)
{
    u64 A[N], B[N], C[N], D[N], E[N], F[N], G[N], H[N];
    l.mul(A, X, X2);
    l.mul(B, Y, Y2);
    l.mul(C, T, dT2);
    l.mul(D, Z, Z2);
    l.add(E, X, Y);
    l.mul(E, E, sum2);
    l.sub(F, D, C);
    l.add(G, D, C);
    l.sub(H, B, A);
    l.sub(E, E, A);
    l.sub(E, E, B);              // X Y2 + Y X2
    l.mul(X, E, F);
    l.mul(Y, G, H);
    if (T3 != nullptr) {
        l.mul(T3, E, H);
    }
    l.mul(Z, F, G);
}

// The table from P (affine, raw point slots, plain domain), without an
// inversion: P = ((x - t)(x - t + s) : (x - t - s) y : y (x - t + s) :
// (x - t)(x - t - s)). P is public. False when P has no Edwards image or
// its order divides 4: the caller keeps the Jacobian formulas.
template <int N, class F, class L>
bool BuildEdwardsTable(_bigIntPool* pool, const L& l, const EdwardsForm& form, EdwardsTable<N>* table)
{
    u64 x[N], y[N], a[N], b[N], c[N];
    F::load(x, BigIntSlot(pool, SLOT_X));
    F::load(y, BigIntSlot(pool, SLOT_Y));
    l.sub(a, x, form.t);
    l.add(b, a, form.s);
    l.sub(c, a, form.s);
    u64 T1[N];
    l.mul(table->X[1], a, b);
    l.mul(table->Y[1], c, y);
    l.mul(table->Z[1], y, b);
    l.mul(T1, a, c);
    if (L::isZero(table->Z[1])) {
        return false;  // y = 0 or x - t + s = 0
    }
    // 2P, and 4P for the order check
    u64 X2[N], Y2[N], Z2[N], T2[N], dT2[N], sum2[N];
    memcpy(X2, table->X[1], sizeof(X2));
    memcpy(Y2, table->Y[1], sizeof(Y2));
    memcpy(Z2, table->Z[1], sizeof(Z2));
    EdwardsDouble<N>(l, X2, Y2, Z2, T2, true);
    u64 X4[N], Y4[N], Z4[N];
    memcpy(X4, X2, sizeof(X4));
    memcpy(Y4, Y2, sizeof(Y4));
    memcpy(Z4, Z2, sizeof(Z4));
    EdwardsDouble<N>(l, X4, Y4, Z4, nullptr, false);
    if (L::isZero(X4) && memcmp(Y4, Z4, sizeof(Y4)) == 0) {
        return false;  // 4P is the neutral point (0 : 1 : 1)
    }
    l.mul(dT2, T2, form.d);
    l.add(sum2, X2, Y2);
    u64 T[N];
    memcpy(T, T1, sizeof(T));
    for (int i = 1; i < 8; ++i) {
        memcpy(table->X[i + 1], table->X[i], sizeof(T));
        memcpy(table->Y[i + 1], table->Y[i], sizeof(T));
        memcpy(table->Z[i + 1], table->Z[i], sizeof(T));
        l.mul(table->dT[i], T, form.d);
        EdwardsAdd<N>(l, table->X[i + 1], table->Y[i + 1], table->Z[i + 1], T, X2, Y2, Z2, dT2, sum2, T);
    }
    l.mul(table->dT[8], T, form.d);
    return true;
}

// The four doublings and the addition of one window; the entry negated
// (X -> -X, T -> -T) for a negative digit without a branch.
template <int N, class L>
GK_INLINE void EdwardsWindowInline(const L& l, u64* X, u64* Y, u64* Z, const EdwardsTable<N>& table, u32 e,
                                   u64 negative)
{
    u64 T[N], x2[N], dt[N], nx[N], ndt[N], sum[N];
    const u64 zero[N] = {};
    for (int d = 0; d < 4; ++d) {
        EdwardsDouble<N>(l, X, Y, Z, T, d == 3);
    }
    memcpy(x2, table.X[e], sizeof(x2));
    memcpy(dt, table.dT[e], sizeof(dt));
    l.sub(nx, zero, x2);
    l.sub(ndt, zero, dt);
    const u64 mask = 0 - negative;
    for (int j = 0; j < N; ++j) {
        x2[j] = (x2[j] & ~mask) | (nx[j] & mask);
        dt[j] = (dt[j] & ~mask) | (ndt[j] & mask);
    }
    l.add(sum, x2, table.Y[e]);
    EdwardsAdd<N>(l, X, Y, Z, T, x2, table.Y[e], table.Z[e], dt, sum, nullptr);
    volatile u64* wipe[] = {T, x2, dt, nx, ndt, sum};
    for (volatile u64* w : wipe) {
        for (int j = 0; j < N; ++j) {
            w[j] = 0;
        }
    }
}

template <int N, class L>
GK_STEP_OUT_OF_LINE void EdwardsWindowOutOfLine(const L& l, u64* X, u64* Y, u64* Z, const EdwardsTable<N>& table,
                                                u32 e, u64 negative)
{
    EdwardsWindowInline<N>(l, X, Y, Z, table, e, negative);
}

template <int N, class L>
GK_INLINE void EdwardsWindow(const L& l, u64* X, u64* Y, u64* Z, const EdwardsTable<N>& table, u32 e, u64 negative)
{
    if constexpr (L::adx) {
        EdwardsWindowInline<N>(l, X, Y, Z, table, e, negative);
    } else {
        EdwardsWindowOutOfLine<N>(l, X, Y, Z, table, e, negative);
    }
}

// Both passes in Edwards form (the same windows, digits and path-counter
// steps as the Jacobian passes), then back to the Weierstrass affine point
// in the point slots (raw, plain domain). 1, or 0 for the point at infinity.
template <int N, class F, class L>
u32 EdwardsPasses(_bigIntPool* pool, const F& f, const L& l, const EdwardsForm& form,
                  const EdwardsTable<N>& table, const int8_t* digits, u32 total, const u32* Zslot)
{
    u64 X[N], Y[N], Z[N];
    // Dummy pass over the padding digits, from the random Z; discarded.
    u32 top = static_cast<u32>(digits[total - 1] + 1) / 2;
    memcpy(X, table.X[top], sizeof(X));
    memcpy(Y, table.Y[top], sizeof(Y));
    F::load(Z, Zslot);
    l.mul(Z, Z, table.Z[top]);
    for (i32 i = static_cast<i32>(total) - 2; i >= static_cast<i32>(pool->digitCount); --i) {
        AddPathCounter(pool, EC_PATH_S2);
        EdwardsWindow<N>(l, X, Y, Z, table, static_cast<u32>(digits[i] + 1) / 2, 0);
    }
    // Real pass from Z = 1.
    top = static_cast<u32>(digits[pool->digitCount - 1] + 1) / 2;
    memcpy(X, table.X[top], sizeof(X));
    memcpy(Y, table.Y[top], sizeof(Y));
    memcpy(Z, table.Z[top], sizeof(Z));
    for (i32 i = static_cast<i32>(pool->digitCount) - 2; i >= 0; --i) {
        AddPathCounter(pool, EC_PATH_S2);
        i32 digit = digits[i];
        u32 negative = static_cast<u32>(digit) >> 31;
        i32 magnitude = (digit ^ -static_cast<i32>(negative)) + static_cast<i32>(negative);
        EdwardsWindow<N>(l, X, Y, Z, table, static_cast<u32>(magnitude + 1) / 2, negative);
    }

    // x = s (Z + Y) X / D + t, y = s (Z + Y) Z / D with D = (Z - Y) X; D = 0
    // only at the neutral point (0, 1) (and at (0, -1), which a point of
    // prime order never reaches).
    AddPathCounter(pool, EC_PATH_S3);
    u64 D[N], W[N];
    l.sub(D, Z, Y);
    l.mul(D, D, X);
    u32 status = 1;
    if (L::isZero(D)) {
        status = 0;
    } else {
        u32* slot = BigIntSlot(pool, SLOT_INV_0);
        F::store(slot, D);
        InvertInField(pool, f, slot, slot);
        F::load(D, slot);
        memset(slot, 0, pool->width * sizeof(u32));
        l.add(W, Z, Y);
        l.mul(W, W, form.s);
        l.mul(W, W, D);
        l.mul(X, W, X);
        l.add(X, X, form.t);
        l.mul(Y, W, Z);
        F::store(BigIntSlot(pool, SLOT_X), X);
        F::store(BigIntSlot(pool, SLOT_Y), Y);
    }
    volatile u64* wipe[] = {X, Y, Z, D, W};
    for (volatile u64* v : wipe) {
        for (int j = 0; j < N; ++j) {
            v[j] = 0;
        }
    }
    return status;
}

// The affine result (raw, F's domain) in the point slots into the pool's
// layout and Montgomery form; the on-curve check. 65535 or 0.
template <class F>
u32 FinishResult(_bigIntPool* pool, const F& f)
{
    u32* t = BigIntSlot(pool, SLOT_T0);
    u32* x = BigIntSlot(pool, SLOT_X);
    u32* y = BigIntSlot(pool, SLOT_Y);
    if (F::plain) {
        // x -> x R: R mod p = c0
        u64 rModP[sizeof(f.m) / sizeof(u64)] = {f.c0};
        F::store(t, rModP);
        f.mul(x, x, t);
        f.mul(y, y, t);
    }
    F::toWords(x);
    F::toWords(y);
    if (CheckPointOnCurve(pool, x, y) != GK_SUCCESS) {
        return 0;
    }
    AddPathCounter(pool, EC_PATH_S4);
    return GK_SUCCESS;
}

// Local generator of the padding digits (xorshift32).
struct PaddingGenerator {
    u32 state;
    u32 next()
    {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        return state;
    }
};

// Plain: the loop runs in the plain domain (p = 2^(64N) - c0, c0 < 2^32),
// entered from and left in the Montgomery domain.
template <int N, bool Adx, bool Special, bool Plain>
u32 Multiply(_cryptoLibraryInstance* instance, _bigIntPool* pool, const u32* k)
{
    const u32 w = pool->width;
    const u32* p = BigIntSlot(pool, SLOT_CURVE_P);
    const u32* q = BigIntSlot(pool, SLOT_CURVE_Q);
    u32* X = BigIntSlotB(pool, SLOTB_TABLE_X);
    u32* Y = BigIntSlotB(pool, SLOTB_TABLE_Y);
    u32* Z = BigIntSlot(pool, SLOT_Z);
    u32* aMont = BigIntSlot(pool, SLOT_A_MONT);
    int8_t* digits = reinterpret_cast<int8_t*>(BigIntSlotB(pool, SLOTB_DIGITS));
    const u32 total = 8 * w - 6;  // digits after padding

    typedef Fp<N, true, Adx, Plain> F;
    F f;
    InitField(pool, &f);
    Temps s = GetTemps(pool);

    // Blinding Z of the dummy pass: random below q, passing the sequence test.
    const u32 n = 4 * w - 4;
    RandomSequenceBounds bounds;
    CurveRandomBounds(n, &bounds);
    memset(Z, 0, w * sizeof(u32));
    if (GetRandomBytes(instance, Z + 1, n) != GK_SUCCESS) {
        return 0;
    }
    for (;;) {
        BigIntMod(pool, Z, q);
        if (TestRandomSequence(reinterpret_cast<const u8*>(Z + 1), &bounds) == GK_SUCCESS) {
            break;
        }
        if (GetRandomBytes(instance, Z + 1, n) != GK_SUCCESS) {
            return 0;
        }
    }
    ToMontgomery(pool, Z, p, Z);
    const u32 seedWord = Z[w - 1];

    // The loop keeps raw limbs in its slots.
    F::toLimbs(Z);
    F::toLimbs(BigIntSlot(pool, SLOT_X));
    F::toLimbs(BigIntSlot(pool, SLOT_Y));
    F::toLimbs(aMont);
    if (Plain) {
        // x R -> x: a Montgomery product by 1
        u64 one[N] = {1}, v[N];
        u32* const slots[] = {Z, BigIntSlot(pool, SLOT_X), BigIntSlot(pool, SLOT_Y), aMont};
        for (u32* slot : slots) {
            F::load(v, slot);
            field::MontMulK<N, Adx>(v, v, one, f.m, f.m0inv);
            F::store(slot, v);
        }
        volatile u64* wipe = v;
        for (int j = 0; j < N; ++j) {
            wipe[j] = 0;
        }
    }
    u64 aLimbs[N];
    F::load(aLimbs, aMont);
    const Limbs<N, Adx, Special, Plain> l = LimbsOf<N, true, Adx, Plain, Special>(f, aLimbs);
    // A curve with a complete Edwards form builds its table and runs its
    // passes there; the co-Z table otherwise.
    const EdwardsForm* form = Plain ? FindEdwardsForm<N>(pool) : nullptr;
    EdwardsTable<N> edwardsTable;
    const bool edwards = form != nullptr && BuildEdwardsTable<N, F>(pool, l, *form, &edwardsTable);
    if (!edwards) {
        PrecomputeOddMultiples(pool, f);
    }

    // Odd scalar equal to k modulo q.
    u32* scalar = BigIntSlotB(pool, SLOTB_SCALAR);
    memcpy(scalar, k, w * sizeof(u32));
    BigIntMod(pool, scalar, q);
    if ((scalar[w - 1] & 1) == 0) {
        BigIntAdd(pool, scalar, q, scalar);
    }
    EcRecodeScalar(pool, scalar);
    AddPathCounter(pool, EC_PATH_S1);

    PaddingGenerator padding;
    padding.state = static_cast<u32>(time(nullptr)) ^ seedWord ^ 0x9e3779b9u;
    if (padding.state == 0) {
        padding.state = 1;
    }
    for (u32 i = pool->digitCount; i < total; ++i) {
        digits[i] = static_cast<int8_t>((padding.next() % 4) * 2 + 1);
    }

    if (edwards) {
        const u32 status = EdwardsPasses<N>(pool, f, l, *form, edwardsTable, digits, total, Z);
        SecureZero(&edwardsTable, sizeof(edwardsTable));
        return status == 0 ? 0 : FinishResult(pool, f);
    }

    // Both passes keep the accumulator in limb arrays; the table stays in
    // its slots.
    u64 LX[N], LY[N], LZ[N], px[N], py[N], ny[N];

    // Dummy pass over the padding digits, from the random Z; discarded.
    u32 top = static_cast<u32>(digits[total - 1] + 1) / 2;
    F::load(LX, BigIntSlotB(pool, SLOTB_TABLE_X + top));
    F::load(LY, BigIntSlotB(pool, SLOTB_TABLE_Y + top));
    F::load(LZ, Z);
    for (i32 i = static_cast<i32>(total) - 2; i >= static_cast<i32>(pool->digitCount); --i) {
        DoubleFour(l, LX, LY, LZ);
        AddPathCounter(pool, EC_PATH_S2);
        u32 e = static_cast<u32>(digits[i] + 1) / 2;
        F::load(px, BigIntSlotB(pool, SLOTB_TABLE_X + e));
        F::load(py, BigIntSlotB(pool, SLOTB_TABLE_Y + e));
        AddMixed(l, LX, LY, LZ, px, py);
    }

    // Real pass from Z = 1.
    if (Plain) {
        for (int j = 0; j < N; ++j) {
            LZ[j] = j == 0 ? 1 : 0;
        }
    } else {
        ToMontgomery(pool, BigIntSlot(pool, SLOT_ONE), p, Z);
        F::toLimbs(Z);
        F::load(LZ, Z);
    }
    top = static_cast<u32>(digits[pool->digitCount - 1] + 1) / 2;
    F::load(LX, BigIntSlotB(pool, SLOTB_TABLE_X + top));
    F::load(LY, BigIntSlotB(pool, SLOTB_TABLE_Y + top));
    for (i32 i = static_cast<i32>(pool->digitCount) - 2; i >= 0; --i) {
        DoubleFour(l, LX, LY, LZ);
        AddPathCounter(pool, EC_PATH_S2);
        i32 digit = digits[i];
        u32 negative = static_cast<u32>(digit) >> 31;
        i32 magnitude = (digit ^ -static_cast<i32>(negative)) + static_cast<i32>(negative);
        u32 e = static_cast<u32>(magnitude + 1) / 2;
        F::load(px, BigIntSlotB(pool, SLOTB_TABLE_X + e));
        F::load(py, BigIntSlotB(pool, SLOTB_TABLE_Y + e));
        // y or p - y, no branch on the sign
        u64 zero[N] = {};
        l.sub(ny, zero, py);
        u64 mask = 0 - static_cast<u64>(negative);
        for (int j = 0; j < N; ++j) {
            py[j] = (py[j] & ~mask) | (ny[j] & mask);
        }
        AddMixed(l, LX, LY, LZ, px, py);
    }
    F::store(X, LX);
    F::store(Y, LY);
    F::store(Z, LZ);
    volatile u64* wipe[] = {LX, LY, LZ, px, py, ny};
    for (volatile u64* v : wipe) {
        for (int j = 0; j < N; ++j) {
            v[j] = 0;
        }
    }

    // Back to affine: x = X / Z^2, y = Y / Z^3.
    AddPathCounter(pool, EC_PATH_S3);
    if (f.isZero(Z)) {
        return 0;  // the point at infinity
    }
    InvertInField(pool, f, Z, Z);
    u32* t = s.t[0];
    u32* x = BigIntSlot(pool, SLOT_X);
    u32* y = BigIntSlot(pool, SLOT_Y);
    f.sqr(t, Z);
    f.mul(x, X, t);
    f.mul(t, t, Z);
    f.mul(y, Y, t);
    return FinishResult(pool, f);
}


template <int N>
bool Dispatch(_bigIntPool* pool, int* limbs)
{
    *limbs = 0;
    const u32* p = BigIntSlot(pool, SLOT_CURVE_P);
    if (p[0] != 0 || p[1] == 0) {
        return false;
    }
    if (pool->width == 2 * N + 1) {
        *limbs = N;
        return true;
    }
    return false;
}

inline int FieldLimbs(_bigIntPool* pool)
{
    int limbs = 0;
    if (Dispatch<4>(pool, &limbs) || Dispatch<8>(pool, &limbs)) {
        return limbs;
    }
    return 0;
}

inline bool PoolReady(_bigIntPool* pool) { return pool != nullptr && pool->blockA != nullptr && pool->blockB != nullptr; }

// The sum z1 G + z2 Q of the verification, on public values only: variable
// time, one shared chain of doublings over the width-5 NAFs of both scalars,
// exact in every case (the accumulator's point at infinity is tracked).
const int NAF_MAX = 8 * 64 + 2;

// Width-5 NAF of k (N limbs), least significant digit first: each digit 0
// or odd in -15..15. Returns the digit count.
template <int N>
int NafDigits(const u64* k, int8_t* digits)
{
    u64 v[N + 1];
    for (int i = 0; i < N; ++i) {
        v[i] = k[i];
    }
    v[N] = 0;
    int count = 0;
    for (;;) {
        bool zero = true;
        for (int i = 0; i <= N; ++i) {
            zero = zero && v[i] == 0;
        }
        if (zero) {
            return count;
        }
        int d = 0;
        if (v[0] & 1) {
            d = static_cast<int>(v[0] & 31);
            if (d > 16) {
                d -= 32;
            }
            // v -= d
            u64 borrow = d > 0 ? static_cast<u64>(d) : 0;
            u64 carry = d < 0 ? static_cast<u64>(-d) : 0;
            for (int i = 0; i <= N && (borrow | carry) != 0; ++i) {
                u64 old = v[i];
                v[i] = old - borrow + carry;
                borrow = borrow != 0 && old < borrow ? 1 : 0;
                carry = carry != 0 && v[i] < carry ? 1 : 0;
            }
        }
        digits[count++] = static_cast<int8_t>(d);
        for (int i = 0; i < N; ++i) {
            v[i] = (v[i] >> 1) | (v[i + 1] << 63);
        }
        v[N] >>= 1;
    }
}

template <int N>
struct PublicPoint {
    u64 X[N], Y[N], Z[N];
    bool infinity;
};

// Odd multiples P, 3P, ..., 15P of one base, affine (x, y) per entry.
template <int N>
struct PublicTable {
    u64 x[8][N], y[8][N];
};

// acc += (x2, y2), exact: the doubling case goes to Double inside AddMixed,
// the opposite point leaves the point at infinity.
template <int N, class L>
void AddPublic(const L& f, PublicPoint<N>* acc, const u64* x2, const u64* y2, const u64* one)
{
    if (acc->infinity) {
        for (int j = 0; j < N; ++j) {
            acc->X[j] = x2[j];
            acc->Y[j] = y2[j];
            acc->Z[j] = one[j];
        }
        acc->infinity = false;
        return;
    }
    AddMixed(f, acc->X, acc->Y, acc->Z, x2, y2);
    acc->infinity = L::isZero(acc->Z);
}

// Loads a plain number from a slot into the field's domain. Scratch: SLOT_T0.
template <int N>
void LoadPublic(_bigIntPool* pool, bool plain, u64* r, const u32* slot)
{
    if (plain) {
        field::Load<N>(r, slot);
        return;
    }
    u32* t = BigIntSlot(pool, SLOT_T0);
    ToMontgomery(pool, slot, BigIntSlot(pool, SLOT_CURVE_P), t);
    field::Load<N>(r, t);
}

// Table of base (x, y): false when some multiple up to 15 is the point at
// infinity (a point of small order).
template <int N, class L>
bool BuildPublicTable(_bigIntPool* pool, const L& f, bool plain, const u64* x, const u64* y, const u64* one,
                      PublicTable<N>* table)
{
    // Jacobian multiples by repeated addition of the base; one inversion.
    PublicPoint<N> acc;
    acc.infinity = true;
    u64 zs[8][N], prefix[8][N];
    for (int j = 0; j < N; ++j) {
        table->x[0][j] = x[j];
        table->y[0][j] = y[j];
    }
    for (int m = 1; m <= 15; ++m) {
        AddPublic(f, &acc, x, y, one);
        if (acc.infinity) {
            return false;
        }
        if ((m & 1) != 0 && m > 1) {
            const int e = m / 2;
            for (int j = 0; j < N; ++j) {
                table->x[e][j] = acc.X[j];
                table->y[e][j] = acc.Y[j];
                zs[e][j] = acc.Z[j];
            }
        }
    }
    for (int j = 0; j < N; ++j) {
        prefix[1][j] = zs[1][j];
    }
    for (int e = 2; e < 8; ++e) {
        f.mul(prefix[e], prefix[e - 1], zs[e]);
    }
    u64 inv[N], zi[N], zi2[N];
    InvertPublic<N>(pool, plain, inv, prefix[7]);
    for (int e = 7; e >= 1; --e) {
        if (e > 1) {
            f.mul(zi, inv, prefix[e - 1]);
            f.mul(inv, inv, zs[e]);
        } else {
            for (int j = 0; j < N; ++j) {
                zi[j] = inv[j];
            }
        }
        f.sqr(zi2, zi);
        f.mul(table->x[e], table->x[e], zi2);
        f.mul(zi2, zi2, zi);
        f.mul(table->y[e], table->y[e], zi2);
    }
    return true;
}

template <int N, bool Adx, bool Special, bool Plain>
u32 PublicSum(_bigIntPool* pool, const u32* z1, const u32* z2, const u32* qx, const u32* qy, bool* done)
{
    typedef Fp<N, false, Adx, Plain> F;
    F f;
    InitField(pool, &f);
    u64 aLimbs[N];
    LoadPublic<N>(pool, Plain, aLimbs, BigIntSlot(pool, SLOT_CURVE_A));
    typedef Limbs<N, Adx, Special, Plain> L;
    const L l = LimbsOf<N, false, Adx, Plain, Special>(f, aLimbs);

    u64 one[N] = {1}, bx[N], by[N];
    if (!Plain) {
        LoadPublic<N>(pool, false, one, BigIntSlot(pool, SLOT_ONE));
    }
    PublicTable<N> tables[2];
    LoadPublic<N>(pool, Plain, bx, BigIntSlot(pool, SLOT_BASE_X));
    LoadPublic<N>(pool, Plain, by, BigIntSlot(pool, SLOT_BASE_Y));
    if (!BuildPublicTable(pool, l, Plain, bx, by, one, &tables[0])) {
        return 0;
    }
    LoadPublic<N>(pool, Plain, bx, qx);
    LoadPublic<N>(pool, Plain, by, qy);
    if (!BuildPublicTable(pool, l, Plain, bx, by, one, &tables[1])) {
        return 0;
    }
    *done = true;

    int8_t digits[2][NAF_MAX];
    int counts[2];
    u64 k[N];
    field::Load<N>(k, z1);
    counts[0] = NafDigits<N>(k, digits[0]);
    field::Load<N>(k, z2);
    counts[1] = NafDigits<N>(k, digits[1]);

    PublicPoint<N> acc;
    acc.infinity = true;
    u64 ny[N], W[N];
    bool haveW = false;  // W = a Z^4 of the accumulator, for a != -3
    const u64 zero[N] = {};
    for (int i = (counts[0] > counts[1] ? counts[0] : counts[1]) - 1; i >= 0; --i) {
        if (!acc.infinity) {
            if (l.aIsMinus3) {
                Double(l, acc.X, acc.Y, acc.Z);
            } else {
                if (!haveW) {
                    l.sqr(W, acc.Z);
                    l.sqr(W, W);
                    l.mul(W, aLimbs, W);
                    haveW = true;
                }
                DoubleWithW(l, acc.X, acc.Y, acc.Z, W, true);
            }
            acc.infinity = L::isZero(acc.Z);
        }
        for (int t = 0; t < 2; ++t) {
            const int d = i < counts[t] ? digits[t][i] : 0;
            if (d == 0) {
                continue;
            }
            const int e = (d < 0 ? -d : d) / 2;
            const u64* py = tables[t].y[e];
            if (d < 0) {
                l.sub(ny, zero, py);
                py = ny;
            }
            AddPublic(l, &acc, tables[t].x[e], py, one);
            haveW = false;
        }
    }
    if (acc.infinity) {
        return GK_FAIL;
    }
    u64 zi[N], zi2[N], x[N], y[N];
    InvertPublic<N>(pool, Plain, zi, acc.Z);
    l.sqr(zi2, zi);
    l.mul(x, acc.X, zi2);
    l.mul(zi2, zi2, zi);
    l.mul(y, acc.Y, zi2);
    u32* sx = BigIntSlot(pool, SLOT_X);
    u32* sy = BigIntSlot(pool, SLOT_Y);
    field::Store<N>(sx, x);
    field::Store<N>(sy, y);
    if (Plain) {
        const u32* p = BigIntSlot(pool, SLOT_CURVE_P);
        ToMontgomery(pool, sx, p, sx);
        ToMontgomery(pool, sy, p, sy);
    }
    return CheckPointOnCurve(pool, sx, sy) == GK_SUCCESS ? GK_SUCCESS : GK_ERROR_POINT_NOT_ON_CURVE;
}

}  // namespace

// Multiply and PublicSum for N limbs with each kernel set: (no ADX), (ADX,
// p = 2^(64N) - c0 in the plain domain), (ADX, special-form Montgomery),
// (ADX, general Montgomery). Each is compiled in one source (EcMultiply*.cpp,
// EcPublicSum*.cpp) as an entry of its own; the templates above stay local to
// every source, so the compiler treats them as the one source did before.
template <int N, bool Adx, bool Special, bool Plain>
u32 EcMultiplyKernel(_cryptoLibraryInstance* instance, _bigIntPool* pool, const u32* k);
template <int N, bool Adx, bool Special, bool Plain>
u32 EcPublicSumKernel(_bigIntPool* pool, const u32* z1, const u32* z2, const u32* qx, const u32* qy, bool* done);

#define GK_EC_KERNEL_SETS(N, DO) \
    DO(N, false, false, false);  \
    DO(N, true, true, true);     \
    DO(N, true, true, false);    \
    DO(N, true, false, false)

// Declarations of the entries (GK_EC_DECLARE) and their definitions, one per source.
#define GK_EC_DECLARE_MULTIPLY(N, ADX, SPECIAL, PLAIN) \
    template <>                                         \
    u32 EcMultiplyKernel<N, ADX, SPECIAL, PLAIN>(_cryptoLibraryInstance*, _bigIntPool*, const u32*)
#define GK_EC_DECLARE_PUBLIC_SUM(N, ADX, SPECIAL, PLAIN)                                                  \
    template <>                                                                                        \
    u32 EcPublicSumKernel<N, ADX, SPECIAL, PLAIN>(_bigIntPool*, const u32*, const u32*, const u32*, const u32*, \
                                                  bool*)
#define GK_EC_DEFINE_MULTIPLY(N, ADX, SPECIAL, PLAIN)                                                      \
    template <>                                                                                         \
    u32 EcMultiplyKernel<N, ADX, SPECIAL, PLAIN>(_cryptoLibraryInstance * instance, _bigIntPool * pool, \
                                                 const u32* k)                                          \
    {                                                                                                   \
        return Multiply<N, ADX, SPECIAL, PLAIN>(instance, pool, k);                                     \
    }
#define GK_EC_DEFINE_PUBLIC_SUM(N, ADX, SPECIAL, PLAIN)                                                    \
    template <>                                                                                         \
    u32 EcPublicSumKernel<N, ADX, SPECIAL, PLAIN>(_bigIntPool * pool, const u32* z1, const u32* z2,     \
                                                  const u32* qx, const u32* qy, bool* done)             \
    {                                                                                                   \
        return PublicSum<N, ADX, SPECIAL, PLAIN>(pool, z1, z2, qx, qy, done);                           \
    }

GK_EC_KERNEL_SETS(4, GK_EC_DECLARE_MULTIPLY);
GK_EC_KERNEL_SETS(8, GK_EC_DECLARE_MULTIPLY);
GK_EC_KERNEL_SETS(4, GK_EC_DECLARE_PUBLIC_SUM);
GK_EC_KERNEL_SETS(8, GK_EC_DECLARE_PUBLIC_SUM);

#endif
