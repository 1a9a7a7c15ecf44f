// GOST R 34.10-2012 verification: R = x(z1 x G + z2 x Q) mod q with
// v = e^-1, z1 = s x v, z2 = -r x v; the signature holds when R = r.
#include "GostR3410.h"

#include <stdlib.h>
#include <string.h>

#include "../Kernel/Library.h"
#include "../Math/BigNums.h"
#include "../Math/EcPointMultiply.h"
#include "../EngineUtils.h"

namespace {

// Logs the message and hands the status straight back, so an error exit is a single return
// statement.
u32 Fail(u32 status, const char* message)
{
    GK_LOG(message);
    return status;
}

// Nonzero and below q.
bool InRange(const u32* value, const u32* q, u32 w)
{
    // The upper bound is strict: q - 1 passes, while 0 and q itself are refused.
    return !BigIntIsZero(value, w) && BigIntCompare(value, 0, w, q, 0, w) < 0;
}

// z1 x G + z2 x Q by two multiplications and an affine addition: the sum in
// the point slots (Montgomery form modulo p), 65535; 0 for the point at
// infinity or a failed multiplication; 23 for a sum off the curve. z1 and qx
// are overwritten.
u32 SumOfTwoProducts(_cryptoLibraryInstance* instance, u32* z1, const u32* z2, u32* qx, const u32* qy)
{
    // Runs two multiplications through the same pool slots, so the first product has to be moved
    // out before the second starts. Both the scalar buffer z1 and the buffer of qx are recycled to
    // hold it.
    _bigIntPool* pool = GetBigIntPool(instance);
    const u32 w = pool->width;
    u32* c1x = z1;  // z1 is consumed by the first product
    if (EcPointMultiply(instance, z1) != GK_SUCCESS) {
        return GK_FAIL;
    }
    // Both products arrive in SLOT_X and SLOT_Y, so x is saved here and y a few lines below.
    // Without the copies the second multiplication would replace the first result.
    BigIntCopy(c1x, BigIntSlot(pool, SLOT_X), w);
    // Q takes the base-point slots; its old slot keeps y of the first product.
    BigIntCopy(BigIntSlot(pool, SLOT_BASE_X), qx, w);
    BigIntCopy(BigIntSlot(pool, SLOT_BASE_Y), qy, w);
    // The buffer of qx may take y of the first product only now that its own value sits in
    // SLOT_BASE_X. In the other order Q would be multiplied with a wrong x.
    u32* c1y = qx;
    BigIntCopy(c1y, BigIntSlot(pool, SLOT_Y), w);
    if (EcPointMultiply(instance, z2) != GK_SUCCESS) {
        return GK_FAIL;
    }
    u32* x = BigIntSlot(pool, SLOT_X);
    u32* y = BigIntSlot(pool, SLOT_Y);
    u32* t0 = BigIntSlot(pool, SLOT_T0);
    u32* t1 = BigIntSlot(pool, SLOT_T1);
    // The addition works modulo p, so the pool's Montgomery constant is set for p before it.
    MontgomeryConstant(pool, BigIntSlot(pool, SLOT_CURVE_P));
    // The sum goes to t0 and t1 because x and y are inputs of the addition. It is copied to the
    // point slots afterwards, where the caller looks for it.
    u32 status = PointAddition(pool, c1x, c1y, x, y, BigIntSlot(pool, SLOT_CURVE_P), 1, t0, t1);
    if (status != GK_SUCCESS) {
        // Off-curve keeps its own code; every other failure of the addition, infinity included,
        // becomes GK_FAIL.
        return status == GK_ERROR_POINT_NOT_ON_CURVE ? status : GK_FAIL;
    }
    BigIntCopy(x, t0, w);
    BigIntCopy(y, t1, w);
    return GK_SUCCESS;
}

}  // namespace

// Checks the arguments, library state, pool and curve, then leaves the arithmetic to
// VerifyHashOnCurve, which repeats none of these tests. No lengths are passed: with n the
// coordinate size, the caller must supply 2n bytes of key (x, then y), n of digest and 2n of
// signature (r, then s).
extern "C" GOSTKERN_API uint32_t GostR3410_VerifyHash(_cryptoLibraryInstance* instance, const uint8_t* publicKey,
                                                      const uint8_t* digest, const uint8_t* signature,
                                                      const char* curveOid)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (instance == nullptr || publicKey == nullptr || digest == nullptr || signature == nullptr ||
        curveOid == nullptr) {
        return Fail(GK_ERROR_BAD_ARGS, "Verify hash bad args error\n");
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        return Fail(GK_ERROR_LIBRARY, "Verify hash library init error\n");
    }
    _bigIntPool* pool = GetBigIntPool(instance);
    if (pool == nullptr || pool->blockA == nullptr) {
        return Fail(GK_ERROR_LIBRARY, "Verify hash memory init error\n");
    }
    const FpCurve* curve = GetCurveByOid(curveOid);
    if (curve == nullptr) {
        return Fail(GK_ERROR_LIBRARY, "Verify hash unknown curve error\n");
    }
    if (curve->bits != 256 && curve->bits != 512) {
        return Fail(GK_ERROR_BAD_ARGS, "Verify hash bad curve error\n");
    }
    return VerifyHashOnCurve(instance, publicKey, digest, signature, curve);
}

// Turns the signature into two scalars, forms the sum of the two products and compares its x with
// r. The caller must have checked the pointers, the pool and the curve. Once numbers have been
// loaded into the pool, the exits go through PurgeBigInts.
u32 VerifyHashOnCurve(_cryptoLibraryInstance* instance, const u8* publicKey, const u8* digest, const u8* signature,
                      const FpCurve* curve)
{
    _bigIntPool* pool = GetBigIntPool(instance);
    // The curve is set first because the width and the p and q slots used below belong to it.
    u32 status = SetCurve(pool, curve);
    if (status != GK_SUCCESS) {
        return status;
    }
    const u64 n = CurveBytes(curve);
    const u32 w = pool->width;
    u32* p = BigIntSlot(pool, SLOT_CURVE_P);
    u32* q = BigIntSlot(pool, SLOT_CURVE_Q);
    // The slot names do not describe their contents here: the public point and the signature
    // simply borrow slots that other operations use for a key.
    u32* qx = BigIntSlot(pool, SLOT_SHARE);
    u32* qy = BigIntSlot(pool, SLOT_MASK);
    u32* e = BigIntSlot(pool, SLOT_DIGEST);
    u32* r = BigIntSlot(pool, SLOT_SCALAR);
    u32* s = BigIntSlot(pool, SLOT_WORK);
    u32* t0 = BigIntSlot(pool, SLOT_T0);
    u32* t1 = BigIntSlot(pool, SLOT_T1);
    u32* t2 = BigIntSlot(pool, SLOT_T2);
    u32* t3 = BigIntSlot(pool, SLOT_T3);

    if (BytesToBigInt(publicKey, n, w, qx) != GK_SUCCESS || BytesToBigInt(publicKey + n, n, w, qy) != GK_SUCCESS) {
        PurgeBigInts(instance, pool);
        return Fail(GK_ERROR_BAD_ARGS, "Verify hash bad public key error\n");
    }
    MontgomeryConstant(pool, p);
    // The Montgomery copies go to t0 and t1 for the curve check, while qx and qy stay in plain
    // form for the multiplications later.
    ToMontgomery(pool, qx, p, t0);
    ToMontgomery(pool, qy, p, t1);
    if (CheckPointOnCurve(pool, t0, t1) != GK_SUCCESS) {
        PurgeBigInts(instance, pool);
        return Fail(GK_ERROR_POINT_NOT_ON_CURVE, "Verify hash bad public key error\n");
    }
    BytesToBigInt(digest, n, w, e);
    // An n-byte digest can be as large as q or larger, so it is reduced first. A digest equal to q
    // becomes 0 and is then replaced by 1, since 0 has no inverse.
    BigIntMod(pool, e, q);
    if (BigIntIsZero(e, w)) {
        BigIntSetWord(e, w, 1);
    }
    if (BytesToBigInt(signature, n, w, r) != GK_SUCCESS || BytesToBigInt(signature + n, n, w, s) != GK_SUCCESS) {
        PurgeBigInts(instance, pool);
        return Fail(GK_ERROR_BAD_ARGS, "Verify hash bad signature error\n");
    }
    // Numbers that parse but lie out of range give GK_FAIL, an invalid signature, and not a
    // bad-argument error. A failing purge takes precedence over that verdict.
    if (!InRange(r, q, w) || !InRange(s, q, w)) {
        status = PurgeBigInts(instance, pool);
        return status == GK_SUCCESS ? GK_FAIL : status;
    }
    // z1 = s / e, z2 = -r / e modulo q.
    MontgomeryConstant(pool, q);
    // Small example with q = 11, e = 3, r = 2, s = 5: the inverse v is 4, so z1 = 5 x 4 = 20 = 9
    // and z2 = -(2 x 4) = -8 = 3 modulo 11.
    BigIntInverse(pool, e, q, t2);
    // From here the slot of e holds v in Montgomery form; the digest value is no longer needed.
    ToMontgomery(pool, t2, q, e);
    ToMontgomery(pool, r, q, t0);
    ToMontgomery(pool, s, q, t1);
    MontgomeryMultiply(pool, t1, e, q, t2);
    MontgomeryMultiply(pool, t0, e, q, t3);
    BigIntModNegate(pool, t3, q, t3);
    // The slots of e and s are free again and take the plain scalars. The slot of r must not be
    // reused, as r is compared with the result at the end.
    u32* z1 = e;
    u32* z2 = s;
    FromMontgomery(pool, t2, q, z1);
    FromMontgomery(pool, t3, q, z2);

    // One joint chain for both products (public values); a public key of
    // small order takes the two multiplications of the base and of Q.
    bool done = false;
    // The status counts only when done is set. Otherwise the fallback below replaces it, so both
    // routes share one error check.
    status = EcPublicSum(instance, z1, z2, qx, qy, &done);
    if (!done) {
        status = SumOfTwoProducts(instance, z1, z2, qx, qy);
    }
    if (status != GK_SUCCESS) {
        PurgeBigInts(instance, pool);
        // C1 = -C2: the sum is the point at infinity, not a valid signature.
        return status == GK_ERROR_POINT_NOT_ON_CURVE ? GK_ERROR_POINT_NOT_ON_CURVE : GK_FAIL;
    }
    // The sum is in Montgomery form modulo p, whereas the scalars were computed modulo q, so the
    // constant has to be switched back before the conversion.
    MontgomeryConstant(pool, p);
    BigIntCopy(t0, BigIntSlot(pool, SLOT_X), w);
    FromMontgomery(pool, t0, p, t0);
    // x is a residue modulo p and may exceed q, while r is below q. With q = 11, x = 12 must count
    // as 1 to match r = 1.
    BigIntMod(pool, t0, q);
    // The comparison has to come before the purge, because both numbers live in the pool.
    bool valid = BigIntCompare(t0, 0, w, r, 0, w) == 0;
    status = PurgeBigInts(instance, pool);
    if (status != GK_SUCCESS) {
        return status;
    }
    return valid ? GK_SUCCESS : GK_FAIL;
}

// Hashes the message with the digest that fits the key type, rearranges copies of the inputs into
// the layout GostR3410_VerifyHash reads, and returns its verdict. The signature is taken as s
// followed by r.
extern "C" GOSTKERN_API uint32_t GostR3410_Verify(_cryptoLibraryInstance* instance, KeyTypes type,
                                                  const uint8_t* publicKey, const uint8_t* message, uint64_t length,
                                                  const uint8_t* signature, const char* curveOid)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (instance == nullptr || publicKey == nullptr || message == nullptr || signature == nullptr ||
        curveOid == nullptr) {
        return Fail(GK_ERROR_BAD_ARGS, "Error: verify bad args error\n");
    }
    if (!IsEcKeyType(type)) {
        return Fail(GK_ERROR_BAD_ARGS, "Error: verify bad key type error\n");
    }
    const FpCurve* curve = GetCurveByOid(curveOid);
    // An unknown curve passes this test on purpose of order: GostR3410_VerifyHash looks it up
    // again and reports it.
    if (curve != nullptr && !TypeFitsCurve(type, curve)) {
        return Fail(GK_ERROR_BAD_ARGS, "Error: verify bad key type error\n");
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        return Fail(GK_ERROR_LIBRARY, "Error: verify library init error\n");
    }
    // Type 6 works with 64-byte numbers and the 512-bit digest. The other accepted types use 32
    // bytes, type 3 with the 94 digest and the rest with the 256-bit 2012 digest.
    const u64 n = type == 6 ? 64 : 32;
    u32 status = GK_SUCCESS;
    _gostR3411Context* context = type == 3 ? DigestGostR3411_94Init(instance, nullptr, nullptr, &status)
                                           : DigestGostR3411_2012Init(instance, type == 6 ? 0 : 1, &status);
    if (context == nullptr) {
        return Fail(status, "Error: verify digest init error\n");
    }
    // Working copies: the caller's buffers stay as they were.
    u8* work = static_cast<u8*>(malloc(static_cast<size_t>(5 * n)));
    if (work == nullptr) {
        FreeGostR3411Context(context);
        return Fail(GK_ERROR_MEMORY, "Error: verify memory allocate error\n");
    }
    // One block holds key (2n), digest (n) and signature (2n). For n = 32 that is 160 bytes, with
    // the digest at 64 and the signature at 96.
    u8* key = work;
    u8* digest = work + 2 * n;
    u8* sig = work + 3 * n;
    status = type == 3 ? DigestGostR3411_94Update(context, message, length)
                       : DigestGostR3411_2012Update(context, message, length);
    if (status != GK_SUCCESS) {
        GK_LOG("Error: verify digest update error\n");
    } else {
        status = type == 3 ? DigestGostR3411_94DoFinal(context, digest) : DigestGostR3411_2012DoFinal(context, digest);
        if (status != GK_SUCCESS) {
            GK_LOG("Error: verify digest final error\n");
        }
    }
    FreeGostR3411Context(context);
    if (status == GK_SUCCESS) {
        memcpy(key, publicKey, static_cast<size_t>(2 * n));
        memcpy(sig, signature, static_cast<size_t>(2 * n));
        // x and y are reversed one by one; reversing the whole key would also swap them.
        ReverseBytes(key, n);
        ReverseBytes(key + n, n);
        ReverseBytes(digest, n);
        // s || r becomes r || s.
        ReverseBytes(sig, 2 * n);
        // Reversing the whole and then each half swaps the halves but keeps the byte order inside
        // them: 1 2 | 3 4 becomes 4 3 | 2 1, then 3 4 | 1 2.
        ReverseBytes(sig, n);
        ReverseBytes(sig + n, n);
        status = GostR3410_VerifyHash(instance, key, digest, sig, curveOid);
    }
    free(work);
    return status;
}
