// Built-in curves: lookup, comparison, recognition from explicit parameters,
// loading into the pool, the on-curve check and random scalars.
#include "EllipticCurves.h"

#include <string.h>

#include "BigNums.h"
#include "../Kernel/Library.h"
#include "../EngineUtils.h"

namespace {

// Maps curve identifiers to built-in tables and back, and prepares the number pool for work on one
// curve. Curve numbers are kept most significant byte first, right-aligned in 64-byte fields, so
// explicit parameters are first copied into that layout and then compared whole. Loading a curve
// sizes the pool, skips the field padding, fills the slots and ends with the curve equation on the
// base point, which reads p, a and b from those slots. The scalar generator loads the curve first
// because it reduces by the q held in the pool.
const char* const oidCryptoProA = "1.2.643.2.2.35.1";
const char* const oidCryptoProXchA = "1.2.643.2.2.36.0";
const char* const oidTc26A256 = "1.2.643.7.1.2.1.1.1";
const char* const oidTc26B256 = "1.2.643.7.1.2.1.1.2";
const char* const oidTc26C256 = "1.2.643.7.1.2.1.1.3";
const char* const oidTc26D256 = "1.2.643.7.1.2.1.1.4";
const char* const oidTc26A512 = "1.2.643.7.1.2.1.2.1";

// Square root by Newton's method (no math library in the engine).
double SquareRoot(double v)
{
    if (v <= 0) {
        return 0;
    }
    // Starting at max(v, 1) puts x at or above the root, so the steps come down towards it and x
    // stays positive for the division. For v = 512 they run 256.5, 129.2, 66.6, 37.1, 25.5, 22.8,
    // 22.63, far fewer than 64 rounds.
    double x = v > 1 ? v : 1;
    for (int i = 0; i < 64; ++i) {
        x = 0.5 * (x + v / x);
    }
    return x;
}

// Right-aligns a value in a 64-byte field: 32 bytes land at offset 32. The bytes before it are
// left alone, so the caller clears the field first. A zero length is accepted even with a null
// value and leaves the field as zero.
bool PlaceValue(u8* field, const u8* value, u64 length)
{
    if (length > 64 || (length > 0 && value == nullptr)) {
        return false;
    }
    if (length > 0) {
        memcpy(field + 64 - length, value, static_cast<size_t>(length));
    }
    return true;
}

}  // namespace

extern "C" {

GOSTKERN_API const FpCurve* GetCurveByOid(const char* oid)
{
    GK_EXPORT_ENTRY();
    if (oid == nullptr) {
        return nullptr;
    }
    if (strcmp(oid, "test") == 0) {
        return &curvetables::curveTest;
    }
    struct Entry {
        const char* oid;
        const FpCurve* curve;
    };
    // Two identifiers share the curveCryptoProA table, so the way back from parameters to an
    // identifier yields just the first of them. The result points to a static table and is not to
    // be freed.
    const Entry entries[] = {
        {oidTc26A256, &curvetables::curveTc26A256},   {oidTc26B256, &curvetables::curveTc26B256},
        {oidTc26C256, &curvetables::curveTc26C256},   {oidTc26D256, &curvetables::curveTc26D256},
        {oidCryptoProA, &curvetables::curveCryptoProA}, {oidCryptoProXchA, &curvetables::curveCryptoProA},
        {oidTc26A512, &curvetables::curveTc26A512},
    };
    for (const Entry& e : entries) {
        if (strcmp(oid, e.oid) == 0) {
            return e.curve;
        }
    }
    return nullptr;
}

// Compares the full 64-byte fields, padding included, so both records need zeroed leading bytes.
// Both pointers must be valid. Equality is reported as GK_SUCCESS, not 1, and callers compare with
// that value.
GOSTKERN_API uint32_t EqualCurves(const FpCurve* curve1, const FpCurve* curve2)
{
    GK_EXPORT_ENTRY();
    if (curve1->bits != curve2->bits || memcmp(curve1->x, curve2->x, 64) != 0 ||
        memcmp(curve1->y, curve2->y, 64) != 0 || memcmp(curve1->a, curve2->a, 64) != 0 ||
        memcmp(curve1->b, curve2->b, 64) != 0 || memcmp(curve1->p, curve2->p, 64) != 0 ||
        memcmp(curve1->q, curve2->q, 64) != 0 || memcmp(curve1->h, curve2->h, 64) != 0) {
        return 0;
    }
    return GK_SUCCESS;
}

GOSTKERN_API const char* DeterminateCurveOID(const EcParameters* parameters)
{
    GK_EXPORT_ENTRY();
    if (parameters == nullptr || parameters->p == nullptr || parameters->pLength > 64) {
        return nullptr;
    }
    const u64 n = parameters->pLength;
    // The length of p sets the curve size; the other numbers may be shorter, as when leading zeros
    // were dropped, but not longer.
    if (parameters->qLength > n || parameters->aLength > n || parameters->bLength > n || parameters->hLength > n) {
        return nullptr;
    }
    // The base point must be uncompressed: a 0x04 byte, then x and y of n bytes each, so 65 bytes
    // for n = 32 with y starting at offset 33.
    if (parameters->basePoint == nullptr || parameters->basePointLength != 1 + 2 * n ||
        parameters->basePoint[0] != 0x04) {
        return nullptr;
    }
    FpCurve curve;
    memset(&curve, 0, sizeof(curve));
    curve.bits = static_cast<u32>(8 * n);
    if (!PlaceValue(curve.p, parameters->p, n) || !PlaceValue(curve.q, parameters->q, parameters->qLength) ||
        !PlaceValue(curve.a, parameters->a, parameters->aLength) ||
        !PlaceValue(curve.b, parameters->b, parameters->bLength) ||
        !PlaceValue(curve.h, parameters->h, parameters->hLength) ||
        !PlaceValue(curve.x, parameters->basePoint + 1, n) || !PlaceValue(curve.y, parameters->basePoint + 1 + n, n)) {
        return nullptr;
    }
    if (EqualCurves(&curve, &curvetables::curveTc26A256) == GK_SUCCESS) {
        return oidTc26A256;
    }
    if (EqualCurves(&curve, &curvetables::curveCryptoProA) == GK_SUCCESS) {
        return oidCryptoProA;
    }
    if (EqualCurves(&curve, &curvetables::curveTc26A512) == GK_SUCCESS) {
        return oidTc26A512;
    }
    return nullptr;
}

}  // extern "C"

u32 SetCurve(_bigIntPool* pool, const FpCurve* curve)
{
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (pool == nullptr || curve == nullptr) {
        GK_LOG("Set curve bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    if (SetBigIntPoolSize(pool, CurveWords(curve)) != GK_SUCCESS) {
        GK_LOG("Set curve memory error\n");
        return GK_ERROR_MEMORY;
    }
    const u32 w = pool->width;
    const u32 n = CurveBytes(curve);
    // Bytes of padding before each number: 32 for a 256-bit curve, 0 for a 512-bit one.
    const u32 offset = 64 - n;
    if (BytesToBigInt(curve->x + offset, n, w, BigIntSlot(pool, SLOT_BASE_X)) != GK_SUCCESS) {
        GK_LOG("Set curve ad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    // The two arrays run in parallel, so entry i of one must belong to entry i of the other.
    const u8* fields[6] = {curve->y, curve->a, curve->b, curve->p, curve->q, curve->h};
    const u32 slots[6] = {SLOT_BASE_Y, SLOT_CURVE_A, SLOT_CURVE_B, SLOT_CURVE_P, SLOT_CURVE_Q, SLOT_CURVE_H};
    for (int i = 0; i < 6; ++i) {
        if (BytesToBigInt(fields[i] + offset, n, w, BigIntSlot(pool, slots[i])) != GK_SUCCESS) {
            GK_LOG("Set curve bad args error\n");
            return GK_ERROR_BAD_ARGS;
        }
    }
    const u32* p = BigIntSlot(pool, SLOT_CURVE_P);
    // This has to follow the loop above, since the conversion works modulo the p just loaded.
    if (ToMontgomery(pool, BigIntSlot(pool, SLOT_BASE_X), p, BigIntSlot(pool, SLOT_X)) < 0 ||
        ToMontgomery(pool, BigIntSlot(pool, SLOT_BASE_Y), p, BigIntSlot(pool, SLOT_Y)) < 0) {
        GK_LOG("Set curve bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    if (CheckPointOnCurve(pool, BigIntSlot(pool, SLOT_X), BigIntSlot(pool, SLOT_Y)) != GK_SUCCESS) {
        GK_LOG("Set curve point not on curve error\n");
        return GK_ERROR_POINT_NOT_ON_CURVE;
    }
    return GK_SUCCESS;
}

u32 CheckPointOnCurve(_bigIntPool* pool, u32* x, u32* y)
{
    if (pool == nullptr || pool->blockA == nullptr || x == nullptr || y == nullptr) {
        return 0;
    }
    const u32* p = BigIntSlot(pool, SLOT_CURVE_P);
    u32* a = BigIntSlot(pool, SLOT_A_MONT);
    u32* b = BigIntSlot(pool, SLOT_B_MONT);
    u32* t = BigIntSlot(pool, SLOT_CHECK_0);
    u32* yy = BigIntSlot(pool, SLOT_CHECK_1);
    if (MontgomeryConstant(pool, p) == 0) {
        return 0;
    }
    ToMontgomery(pool, BigIntSlot(pool, SLOT_CURVE_A), p, a);
    ToMontgomery(pool, BigIntSlot(pool, SLOT_CURVE_B), p, b);
    // Evaluates (x^2 + a) x + b in t, then y^2 in yy. Both sides carry the same Montgomery factor
    // and are reduced, so equal words mean that the equation holds.
    MontgomeryMultiply(pool, x, x, p, t);
    BigIntModAdd(pool, t, a, p, t);
    MontgomeryMultiply(pool, x, t, p, t);
    BigIntModAdd(pool, t, b, p, t);
    MontgomeryMultiply(pool, y, y, p, yy);
    bool on = BigIntCompare(t, 0, pool->width, yy, 0, pool->width) == 0;
    memset(t, 0, pool->width * sizeof(u32));
    memset(yy, 0, pool->width * sizeof(u32));
    return on ? GK_SUCCESS : 0;
}

void CurveRandomBounds(u64 length, RandomSequenceBounds* bounds)
{
    if (length == 32) {
        *bounds = defaultRandomSequenceBounds;
        return;
    }
    const double c = 3.375;
    double n = 8.0 * static_cast<double>(length);
    // The count of ones in n fair bits has mean n / 2 and standard deviation sqrt(n) / 2, so the
    // limits lie c deviations to each side. For 64 bytes, n = 512 and spread is about 76.4, giving
    // 217 to 294 ones; the n - 1 = 511 neighbouring pairs give 217 to 293 changes.
    double spread = c * SquareRoot(n);
    double spreadChanges = c * SquareRoot(n - 1);
    bounds->length = length;
    bounds->onesLow = static_cast<u64>((n - spread) / 2);
    bounds->onesHigh = static_cast<u64>((n + spread) / 2);
    bounds->changesLow = static_cast<u64>((n - 1 - spreadChanges) / 2);
    bounds->changesHigh = static_cast<u64>((n - 1 + spreadChanges) / 2);
    bounds->maxRun = 24;
}

u32 GenerateCorrectSequence(_cryptoLibraryInstance* instance, u8* out, u64 length, const FpCurve* curve)
{
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (instance == nullptr || out == nullptr || curve == nullptr || length == 0 || length != curve->bits / 8) {
        GK_LOG("Generate correct sequence bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        GK_LOG("Generate correct sequence library init error\n");
        return GK_ERROR_LIBRARY;
    }
    _bigIntPool* pool = GetBigIntPool(instance);
    if (pool->blockA == nullptr || pool->blockB == nullptr) {
        GK_LOG("Generate correct sequence memory error\n");
        return GK_ERROR_LIBRARY;
    }
    u32 status = SetCurve(pool, curve);
    if (status != GK_SUCCESS) {
        GK_LOG("Generate correct sequence memory error\n");
        return status;
    }
    RandomSequenceBounds bounds;
    CurveRandomBounds(length, &bounds);
    const u32 w = pool->width;
    u32* k = BigIntSlot(pool, SLOT_SCALAR);
    // Draws until a candidate passes; there is no retry limit, and the other way out is a failure
    // of the random source, which wipes both the scalar and the output.
    for (;;) {
        status = GetRandomBytes(instance, out, length);
        if (status != GK_SUCCESS) {
            SecureZero(k, w * sizeof(u32));
            SecureZero(out, static_cast<size_t>(length));
            GK_LOG("Generate correct sequence prng error\n");
            return status;
        }
        BytesToBigInt(out, length, w, k);
        // Reduction comes before the test so that the bounds are checked on the scalar handed out,
        // not on the raw bytes it came from.
        BigIntMod(pool, k, BigIntSlot(pool, SLOT_CURVE_Q));
        memset(out, 0, static_cast<size_t>(length));
        BigIntToBytes(k, w, out);
        if (TestRandomSequence(out, &bounds) == GK_SUCCESS) {
            // The status of the purge is the result, so a passing scalar still reports failure if
            // the purge fails.
            return PurgeBigInts(instance, pool);
        }
    }
}
