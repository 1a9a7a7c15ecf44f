// Export: is a point x || y on a built-in curve.
#include <string.h>

#include "BigNums.h"
#include "EllipticCurves.h"
#include "../Kernel/Library.h"

// Returns a status, not a boolean: argument, library and curve errors come back as their own
// codes, and after the coordinates are loaded the answer is whatever CheckPointOnCurve reports.
extern "C" GOSTKERN_API uint32_t PointOnCurve(_cryptoLibraryInstance* instance, const uint8_t* point,
                                              uint64_t length, const char* oid)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (instance == nullptr || point == nullptr || oid == nullptr || length == 0) {
        GK_LOG("Point on curve bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        GK_LOG("Point on curve library init error\n");
        return GK_ERROR_LIBRARY;
    }
    _bigIntPool* pool = GetBigIntPool(instance);
    if (pool->blockA == nullptr || pool->blockB == nullptr) {
        GK_LOG("Point on curve memory init error\n");
        return GK_ERROR_LIBRARY;
    }
    const FpCurve* curve = GetCurveByOid(oid);
    if (curve == nullptr) {
        GK_LOG("Point on curve bad key error\n");
        return GK_ERROR_BAD_ARGS;
    }
    // The curve is set before the slots are used, as the modulus is read from SLOT_CURVE_P below.
    u32 status = SetCurve(pool, curve);
    if (status != GK_SUCCESS) {
        return status;
    }
    const u32 n = CurveBytes(curve);
    const u32 w = pool->width;
    u32* x = BigIntSlot(pool, SLOT_X);
    u32* y = BigIntSlot(pool, SLOT_Y);
    // x takes the first n bytes and y the next n, so with n = 32 y starts at point + 32. If x
    // fails to convert, y is not tried.
    if (BytesToBigInt(point, n, w, x) != GK_SUCCESS || BytesToBigInt(point + n, n, w, y) != GK_SUCCESS) {
        GK_LOG("Sign_Verify bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    const u32* p = BigIntSlot(pool, SLOT_CURVE_P);
    // Both coordinates are converted in place, so CheckPointOnCurve receives them in Montgomery
    // form.
    ToMontgomery(pool, x, p, x);
    ToMontgomery(pool, y, p, y);
    return CheckPointOnCurve(pool, x, y);
}
