// Scalar multiplication k x P in Jacobian coordinates, Montgomery domain
// (plain domain for p = 2^(64N) - c; extended Edwards coordinates on a curve
// with a complete Edwards form), and the joint sum of the verification: the
// entry points and the choice of kernels (EcPointKernels.h).
#include "EcPointMultiply.h"

#include "EcPointKernels.h"

namespace {

// Kernels by processor and modulus: the special-form products for
// p = 2^(64N) - c0 with the two-chain kernels.
template <int N>
u32 MultiplyOn(_cryptoLibraryInstance* instance, _bigIntPool* pool, const u32* k)
{
    if (!field::useAdx) {
        return EcMultiplyKernel<N, false, false, false>(instance, pool, k);
    }
    u64 m[N], c0;
    field::Load<N>(m, BigIntSlot(pool, SLOT_CURVE_P));
    if (field::PseudoMersenneConstant<N>(m, &c0)) {
        return EcMultiplyKernel<N, true, true, true>(instance, pool, k);
    }
    if (field::SpecialFormConstant<N>(m) != 0) {
        return EcMultiplyKernel<N, true, true, false>(instance, pool, k);
    }
    return EcMultiplyKernel<N, true, false, false>(instance, pool, k);
}

template <int N>
u32 PublicSumOn(_bigIntPool* pool, const u32* z1, const u32* z2, const u32* qx, const u32* qy, bool* done)
{
    if (!field::useAdx) {
        return EcPublicSumKernel<N, false, false, false>(pool, z1, z2, qx, qy, done);
    }
    u64 m[N], c0;
    field::Load<N>(m, BigIntSlot(pool, SLOT_CURVE_P));
    if (field::PseudoMersenneConstant<N>(m, &c0)) {
        return EcPublicSumKernel<N, true, true, true>(pool, z1, z2, qx, qy, done);
    }
    if (field::SpecialFormConstant<N>(m) != 0) {
        return EcPublicSumKernel<N, true, true, false>(pool, z1, z2, qx, qy, done);
    }
    return EcPublicSumKernel<N, true, false, false>(pool, z1, z2, qx, qy, done);
}


// Runs one point step on the field kernel of the pool's curve width:
// 1, or 0 when the pool has no supported width.
template <class Step>
u32 RunOnField(_bigIntPool* pool, Step step)
{
    MontgomeryConstant(pool, BigIntSlot(pool, SLOT_CURVE_P));
    switch (FieldLimbs(pool)) {
    case 4: {
        Fp<4, false> f;
        InitField(pool, &f);
        step(f);
        return 1;
    }
    case 8: {
        Fp<8, false> f;
        InitField(pool, &f);
        step(f);
        return 1;
    }
    default:
        return 0;
    }
}

}  // namespace

u32 EcDoubleCoZ(_bigIntPool* pool)
{
    if (!PoolReady(pool)) {
        return 0;
    }
    return RunOnField(pool, [pool](auto& f) { DoubleCoZ(pool, f); });
}

u32 EcPrecomputeOddMultiples(_bigIntPool* pool)
{
    if (!PoolReady(pool)) {
        return 0;
    }
    return RunOnField(pool, [pool](auto& f) { PrecomputeOddMultiples(pool, f); });
}

u32 EcDoubleJacobian(_bigIntPool* pool, u32* X, u32* Y, u32* Z)
{
    if (!PoolReady(pool) || X == nullptr || Y == nullptr || Z == nullptr) {
        return 0;
    }
    const u32* aMont = BigIntSlot(pool, SLOT_A_MONT);
    return RunOnField(pool, [&](auto& f) { DoubleSlots(f, aMont, X, Y, Z); });
}

u32 EcAddMixed(_bigIntPool* pool, u32* X, u32* Y, u32* Z, const u32* x2, const u32* y2)
{
    if (!PoolReady(pool) || X == nullptr || Y == nullptr || Z == nullptr || x2 == nullptr || y2 == nullptr) {
        return 0;
    }
    const u32* aMont = BigIntSlot(pool, SLOT_A_MONT);
    return RunOnField(pool, [&](auto& f) { AddMixedSlots(f, aMont, X, Y, Z, x2, y2); });
}

u32 EcRecodeScalar(_bigIntPool* pool, u32* k)
{
    if (!PoolReady(pool) || k == nullptr) {
        return 0;
    }
    const u32 w = pool->width;
    int8_t* digits = reinterpret_cast<int8_t*>(BigIntSlotB(pool, SLOTB_DIGITS));
    u32 bits = BigIntBitLength(k, 0, w);
    // Each step takes d = (k mod 32) - 16 and k := (k - d) / 16, which is
    // 2 floor(k / 32) + 1: after i steps k holds the bits of the original k
    // from 4i + 1 up, over a set bit 0. So digit i is bits 4i..4i+4 of k with
    // bit 4i set (from the second digit on), minus 16, and the last digit
    // bits 4i..4i+3 likewise.
    auto bitsAt = [k, w](u32 pos, u32 count) {
        const u32 j = pos / 32;
        u64 v = j < w ? k[w - 1 - j] : 0;
        if (j + 1 < w) {
            v |= static_cast<u64>(k[w - 2 - j]) << 32;
        }
        return static_cast<u32>(v >> (pos % 32)) & ((1u << count) - 1);
    };
    u32 count = 0;
    if (bits >= 5) {
        const u32 steps = (bits - 5) / 4 + 1;
        for (u32 i = 0; i < steps; ++i) {
            digits[count++] = static_cast<int8_t>(static_cast<i32>(bitsAt(4 * i, 5) | (i > 0 ? 1 : 0)) - 16);
        }
    }
    const u32 last = bitsAt(4 * count, 4) | (count > 0 ? 1 : 0);
    digits[count++] = static_cast<int8_t>(last);
    memset(k, 0, w * sizeof(u32));
    pool->digitCount = count;
    return 1;
}

u32 EcPointMultiply(_cryptoLibraryInstance* instance, const u32* k)
{
    if (instance == nullptr || k == nullptr) {
        return 0;
    }
    _bigIntPool* pool = GetBigIntPool(instance);
    if (!PoolReady(pool) || BigIntIsZero(k, pool->width)) {
        return 0;
    }
    const u32* p = BigIntSlot(pool, SLOT_CURVE_P);
    if (MontgomeryConstant(pool, p) == 0) {
        return 0;
    }
    ToMontgomery(pool, BigIntSlot(pool, SLOT_BASE_X), p, BigIntSlot(pool, SLOT_X));
    ToMontgomery(pool, BigIntSlot(pool, SLOT_BASE_Y), p, BigIntSlot(pool, SLOT_Y));
    ToMontgomery(pool, BigIntSlot(pool, SLOT_CURVE_A), p, BigIntSlot(pool, SLOT_A_MONT));
    switch (FieldLimbs(pool)) {
    case 4:
        return MultiplyOn<4>(instance, pool, k);
    case 8:
        return MultiplyOn<8>(instance, pool, k);
    default:
        return 0;
    }
}

u32 EcPublicSum(_cryptoLibraryInstance* instance, const u32* z1, const u32* z2, const u32* qx, const u32* qy,
                bool* done)
{
    *done = false;
    if (instance == nullptr || z1 == nullptr || z2 == nullptr || qx == nullptr || qy == nullptr) {
        return 0;
    }
    _bigIntPool* pool = GetBigIntPool(instance);
    if (!PoolReady(pool) || MontgomeryConstant(pool, BigIntSlot(pool, SLOT_CURVE_P)) == 0) {
        return 0;
    }
    switch (FieldLimbs(pool)) {
    case 4:
        return PublicSumOn<4>(pool, z1, z2, qx, qy, done);
    case 8:
        return PublicSumOn<8>(pool, z1, z2, qx, qy, done);
    default:
        return 0;
    }
}
