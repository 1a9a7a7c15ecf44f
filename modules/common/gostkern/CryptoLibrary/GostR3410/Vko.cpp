// VKO of GOST R 34.10-2012 (RFC 7836): K = (h x UKM x d mod q) x Q_peer,
// the result the GOST R 34.11-2012 digest of x_K || y_K, each coordinate
// least significant byte first.
#include "GostR3410.h"

#include <stdlib.h>
#include <string.h>

#include "../Kernel/Library.h"
#include "../Math/BigNums.h"
#include "../Math/EcPointMultiply.h"
#include "../EngineUtils.h"

namespace {

u32 Fail(u32 status, const char* message)
{
    GK_LOG(message);
    return status;
}

// The shared point of VKO into point (2n bytes, each coordinate least significant byte first).
u32 SharedPoint(_cryptoLibraryInstance* instance, const _secretKey* key, const FpCurve* curve, const u8* peer,
                const u8* ukm, u64 ukmLength, u8* point)
{
    // Computes the scalar from the key's share and mask, puts the peer's point in place of the
    // base point and multiplies. The caller must have checked the key and the peer's point
    // already.
    _bigIntPool* pool = GetBigIntPool(instance);
    u32 status = SetCurve(pool, curve);
    if (status != GK_SUCCESS) {
        return status;
    }
    const u64 n = CurveBytes(curve);
    const u32 w = pool->width;
    u32* q = BigIntSlot(pool, SLOT_CURVE_Q);
    u32* share = BigIntSlot(pool, SLOT_SHARE);
    u32* mask = BigIntSlot(pool, SLOT_MASK);
    u32* u = BigIntSlot(pool, SLOT_DIGEST);
    u32* k = BigIntSlot(pool, SLOT_SCALAR);
    u32* h = BigIntSlot(pool, SLOT_WORK);
    if (ukm != nullptr) {
        // At most n bytes of the UKM are used: for n = 32, a 40-byte UKM contributes its first 32.
        // A null UKM counts as 1 and leaves the scalar unchanged.
        BytesToBigInt(ukm, ukmLength < n ? ukmLength : n, w, u);
    } else {
        BigIntSetWord(u, w, 1);
    }
    LoadKeyWords(share, key->share, w);
    LoadKeyWords(mask, key->mask, w);
    // The cofactor is copied because the conversion below works in place and would otherwise
    // change the curve's own slot.
    BigIntCopy(h, BigIntSlot(pool, SLOT_CURVE_H), w);
    // EcPointMultiply takes its point from the base slots, so loading the peer's coordinates there
    // makes the result a multiple of Q_peer and not of G.
    if (BytesToBigInt(peer, n, w, BigIntSlot(pool, SLOT_BASE_X)) != GK_SUCCESS ||
        BytesToBigInt(peer + n, n, w, BigIntSlot(pool, SLOT_BASE_Y)) != GK_SUCCESS) {
        PurgeBigInts(instance, pool);
        return Fail(GK_ERROR_BAD_ARGS, "VKO bad public key error\n");
    }
    // k = ((share x UKM) x mask) x h, all in the Montgomery domain of q.
    MontgomeryConstant(pool, q);
    ToMontgomery(pool, share, q, share);
    ToMontgomery(pool, mask, q, mask);
    ToMontgomery(pool, u, q, u);
    ToMontgomery(pool, h, q, h);
    // The UKM is multiplied in before the mask, so that share x mask, the bare private key, does
    // not appear as an intermediate value unless the UKM is 1. With q = 11, share 3, UKM 2, mask 5
    // and h 4, k runs through 6, 8 and 10.
    MontgomeryMultiply(pool, share, u, q, k);
    MontgomeryMultiply(pool, k, mask, q, k);
    MontgomeryMultiply(pool, k, h, q, k);
    FromMontgomery(pool, k, q, k);
    // A zero scalar, as from a UKM divisible by q, would give the point at infinity, which has no
    // coordinates to hash.
    if (BigIntIsZero(k, w) || EcPointMultiply(instance, k) != GK_SUCCESS) {
        PurgeBigInts(instance, pool);
        return Fail(GK_FAIL, "VKO calculation error\n");
    }
    status = TakeResultPoint(instance, pool, n, point);
    if (status != GK_SUCCESS) {
        return status;
    }
    ReverseBytes(point, n);
    ReverseBytes(point + n, n);
    return GK_SUCCESS;
}

}  // namespace

// Validates the key and the peer's point, obtains the shared point and hashes it into out, which
// must hold 32 bytes when size256 is nonzero and 64 otherwise.
extern "C" GOSTKERN_API uint32_t GostR3410_2012_VKO(_cryptoLibraryInstance* instance, _secretKey* key,
                                                    const uint8_t* peerPublicKey, const uint8_t* ukm,
                                                    uint32_t ukmLength, uint8_t size256, uint8_t* out)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    // A UKM may be left out, but one that is given needs at least 8 bytes for the 256-bit result
    // and 16 for the 512-bit one.
    if (instance == nullptr || key == nullptr || peerPublicKey == nullptr || out == nullptr ||
        (ukm != nullptr && ukmLength < (size256 != 0 ? 8u : 16u))) {
        return Fail(GK_ERROR_BAD_ARGS, "VKO bad args error\n");
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        return Fail(GK_ERROR_LIBRARY, "VKO library init error\n");
    }
    if (CheckKeyLifetime(key) != GK_SUCCESS) {
        return Fail(GK_ERROR_TIME, "Error: VKO key lifetime error\n");
    }
    _bigIntPool* pool = GetBigIntPool(instance);
    if (pool == nullptr || pool->blockA == nullptr) {
        return Fail(GK_ERROR_LIBRARY, "VKO memory init error\n");
    }
    const FpCurve* curve = key->curve != nullptr ? GetCurveByOid(key->curve) : nullptr;
    // The curve is tested for null before its bits are read. The word count must fit it, 8 words
    // for 256 bits and 16 for 512, because share and mask are loaded at the curve's width.
    if (key->share == nullptr || key->mask == nullptr || !IsEcKeyType(key->type) || curve == nullptr ||
        key->words != curve->bits / 32) {
        return Fail(GK_ERROR_BAD_ARGS, "VKO bad key error\n");
    }
    const u64 n = CurveBytes(curve);
    // The peer's point is checked before any part of the private key is loaded for the
    // calculation.
    if (PointOnCurve(instance, peerPublicKey, 2 * n, key->curve) != GK_SUCCESS) {
        return Fail(GK_ERROR_BAD_ARGS, "VKO bad public key error\n");
    }
    u8* point = static_cast<u8*>(malloc(static_cast<size_t>(2 * n)));
    if (point == nullptr) {
        return Fail(GK_ERROR_MEMORY, "VKO allocate memory error\n");
    }
    u32 status = SharedPoint(instance, key, curve, peerPublicKey, ukm, ukmLength, point);
    if (status == GK_SUCCESS) {
        // If no context comes back, status holds the error that Init stored through the pointer,
        // and the hashing is skipped.
        _gostR3411Context* context = DigestGostR3411_2012Init(instance, size256 != 0 ? 1 : 0, &status);
        if (context != nullptr) {
            status = DigestGostR3411_2012Update(context, point, 2 * n);
            if (status == GK_SUCCESS) {
                status = DigestGostR3411_2012DoFinal(context, out);
            }
            FreeGostR3411Context(context);
        }
    }
    // The buffer holds the shared secret, so it is wiped before it is freed, on failure as well. A
    // wipe error is returned only if everything before it succeeded.
    u32 wiped = WipeSecret(instance, point, 2 * n);
    free(point);
    return status != GK_SUCCESS ? status : wiped;
}
