// EC private key objects (types 3-6): the pair of shares on a built-in curve,
// fresh keys, keys from PKCS#8, and re-masking on import.
#include <stdlib.h>
#include <string.h>

#include "Der.h"
#include "GostR3410/GostR3410.h"
#include "Keys.h"
#include "Kernel/Library.h"
#include "Math/BigNums.h"
#include "Math/EllipticCurves.h"
#include "EngineUtils.h"

namespace {

// Fresh memory-checked bytes; null on failure with *error and its log line.
u8* AllocateChecked(u64 length, u32* error, const char* allocateText, const char* checkText)
{
    // The log texts are parameters so that creation and PKCS#8 import report under their own
    // wording. *error is untouched on success, and the caller frees the result.
    u8* p = static_cast<u8*>(malloc(static_cast<size_t>(length)));
    if (p == nullptr) {
        GK_LOG(allocateText);
        *error = GK_ERROR_MEMORY;
        return nullptr;
    }
    if (CheckMemory(p, length) != GK_SUCCESS) {
        GK_LOG(checkText);
        free(p);
        *error = GK_ERROR_MEMORY;
        return nullptr;
    }
    return p;
}

}  // namespace

// Expects the zeroed object made by CreateKeyFromShares, which also releases whatever is attached
// when this fails. Unlike the symmetric types nothing is subtracted: the two inputs are already
// share and mask and are only converted to words.
u32 FillEcShares(_secretKey* key, const u8* share, const u8* mask, u64 length, const char* curveOid)
{
    const FpCurve* curve = curveOid != nullptr ? GetCurveByOid(curveOid) : nullptr;
    if (curve == nullptr) {
        GK_LOG("Error: create key bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    // The length must be one of the two supported sizes and also match the curve, so 64 bytes on a
    // 32-byte curve are refused.
    if ((length != 32 && length != 64) || length != CurveBytes(curve)) {
        GK_LOG("Error: create key size is incompatible with type error\n");
        return GK_ERROR_BAD_ARGS;
    }
    // The key keeps its own copy, terminator included, so the caller's string may go away
    // afterwards.
    size_t textLength = strlen(curveOid);
    key->curve = static_cast<char*>(malloc(textLength + 1));
    if (key->curve == nullptr) {
        GK_LOG("Error: create key memory allocate error\n");
        return GK_ERROR_MEMORY;
    }
    memcpy(key->curve, curveOid, textLength + 1);
    u32 status = GK_SUCCESS;
    const char* allocateText = "Error: create key memory allocate error\n";
    const char* checkText = "Error: create key memory check error\n";
    key->share = reinterpret_cast<u32*>(AllocateChecked(length, &status, allocateText, checkText));
    if (key->share == nullptr) {
        return status;
    }
    // Set as soon as the share exists, 32 bytes giving 8 words, so that releasing the key after a
    // failed mask allocation overwrites the full share.
    key->words = length / 4;
    key->mask = reinterpret_cast<u32*>(AllocateChecked(length, &status, allocateText, checkText));
    if (key->mask == nullptr) {
        return status;
    }
    BytesToWordsBE(share, length, key->share);
    BytesToWordsBE(mask, length, key->mask);
    return GK_SUCCESS;
}

// Draws a scalar and a mask suited to the curve and lets CreatePrivateKey combine them into a key
// object. Test curves are refused here, although FillEcShares itself accepts them. error must not
// be null; CreateKey has checked that.
_secretKey* CreateEcKey(_cryptoLibraryInstance* instance, u32 type, const char* curveOid, u32* error)
{
    const FpCurve* curve = curveOid != nullptr ? GetCurveByOid(curveOid) : nullptr;
    if (curve == nullptr || IsTestCurve(curve)) {
        GK_LOG("Error: create key bad args error\n");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    const u64 n = CurveBytes(curve);
    // Both sides are truth values, so they must agree: the 512-bit type needs a 64-byte curve, and
    // the other EC types need a curve that is not 64 bytes.
    if ((type == KEY_TYPE_GOSTR3410_2012_512) != (n == 64)) {
        GK_LOG("Error: create key curve and type are incompatible\n");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    const char* allocateText = "Error: create key memory allocate error\n";
    const char* checkText = "Error: create key memory check error\n";
    u8* scalar = AllocateChecked(n, error, allocateText, checkText);
    // A null mask stands for either allocation failing, with *error already set, so one test below
    // covers both.
    u8* mask = scalar != nullptr ? AllocateChecked(n, error, allocateText, checkText) : nullptr;
    _secretKey* key = nullptr;
    if (mask != nullptr) {
        u32 status = GenerateCorrectSequence(instance, scalar, n, curve);
        if (status == GK_SUCCESS) {
            status = GenerateCorrectSequence(instance, mask, n, curve);
        }
        if (status != GK_SUCCESS) {
            GK_LOG("Error: create key prng error\n");
            *error = status;
        } else {
            // The scalar is needed in plain form until this call returns; it is overwritten with
            // random bytes straight after, and if that fails the new key is deleted rather than
            // returned.
            key = CreatePrivateKey(instance, scalar, n, mask, n, curveOid, type);
            if (key == nullptr) {
                GK_LOG("Error: create key create private error\n");
                *error = GK_FAIL;
            } else if (GetRandomBytes(instance, scalar, n) != GK_SUCCESS) {
                GK_LOG("Error: create key prng error\n");
                *error = GK_ERROR_PRNG;
                DeleteKey(instance, key);
                key = nullptr;
            }
        }
    }
    // Runs on failure paths too, where the scalar may already be drawn.
    if (scalar != nullptr) {
        SecureZero(scalar, static_cast<size_t>(n));
    }
    free(scalar);
    free(mask);
    return key;
}

// Replaces the share by share x M mod q, where M is the old mask, and leaves key->mask alone.
// RemoveOldMask has already checked the pointers and the instance; mask must hold as many bytes as
// the curve's size.
u32 RemoveOldMaskEc(_cryptoLibraryInstance* instance, _secretKey* key, const u8* mask)
{
    const FpCurve* curve = key->curve != nullptr ? GetCurveByOid(key->curve) : nullptr;
    if (curve == nullptr || IsTestCurve(curve)) {
        GK_LOG("Error: remove old mask bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    _bigIntPool* pool = GetBigIntPool(instance);
    if (pool == nullptr || pool->blockA == nullptr) {
        GK_LOG("Error: remove old mask library init error\n");
        return GK_ERROR_LIBRARY;
    }
    // The share must have the curve's size in words, 256 / 32 = 8 for a 256-bit curve, because the
    // words are loaded and stored by the curve's width below.
    if (key->share == nullptr || key->words != curve->bits / 32) {
        GK_LOG("Error: remove old mask bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    // Comes before the width and the q slot are read, as the arithmetic below works on this
    // curve's order. A failure here leaves the share unchanged.
    u32 status = SetCurve(pool, curve);
    if (status != GK_SUCCESS) {
        return status;
    }
    const u32 w = pool->width;
    u32* q = BigIntSlot(pool, SLOT_CURVE_Q);
    u32* share = BigIntSlot(pool, SLOT_SHARE);
    u32* m = BigIntSlot(pool, SLOT_MASK);
    LoadKeyWords(share, key->share, w);
    BytesToBigInt(mask, CurveBytes(curve), w, m);
    // share x M x R^-1, then x R: share x M mod q.
    MontgomeryConstant(pool, q);
    // A Montgomery product carries a factor R^-1, which the second step cancels. With q = 7 and R
    // = 16, R is 2 and R^-1 is 4 modulo q: share 3 and M 5 give 15 x 4 = 4, then 4 x 2 = 1, which
    // is 3 x 5 mod 7.
    MontgomeryMultiply(pool, share, m, q, share);
    ToMontgomery(pool, share, q, share);
    // Word 0 of the slot is skipped, so w - 1 words go back into the key.
    for (u32 i = 1; i < w; ++i) {
        key->share[i - 1] = share[i];
    }
    // The new share is already stored, so an error from the purge does not mean that the old mask
    // is still in place.
    return PurgeBigInts(instance, pool);
}

// Imports a decoded PKCS#8 key: finds the built-in curve, checks the private key's length, splits
// the key with a fresh mask and, if a public key is stored, compares it with the one computed from
// the new object. The caller keeps ownership of pkcs8 and owns the returned key.
extern "C" GOSTKERN_API _secretKey* CreateKeyFromPKCS8(_cryptoLibraryInstance* instance, KeyTypes type,
                                                       _asymmetricKey* pkcs8, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return nullptr;
    }
    if (error == nullptr) {
        GK_LOG("Error: create key from pkcs8 cannot return error code\n");
        return nullptr;
    }
    *error = GK_SUCCESS;
    if (instance == nullptr || pkcs8 == nullptr || type < 3 || type > 6) {
        GK_LOG("Error: create key from pkcs8 bad args error\n");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        GK_LOG("Error: create key from pkcs8 library init error\n");
        *error = GK_ERROR_LIBRARY;
        return nullptr;
    }
    const _asymmetricKeyParams* params = pkcs8->params;
    if (params == nullptr || params->algorithm == nullptr ||
        strcmp(params->algorithm, GetOID(OID_EC_PUBLIC_KEY)) != 0) {
        GK_LOG("Error: create key from pkcs8 bad alg id error\n");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    // Explicit parameters are matched to a known curve and bring their own order length; a named
    // curve gives its OID directly, and its length is filled in once the curve is found.
    const char* curveOid = nullptr;
    u64 orderLength = 0;
    if (params->kind == ASYMMETRIC_PARAMS_EXPLICIT) {
        curveOid = params->explicitParams != nullptr ? DeterminateCurveOID(params->explicitParams) : nullptr;
        if (curveOid == nullptr) {
            GK_LOG("Error: create key from pkcs8 bad ec params error\n");
            *error = GK_ERROR_BAD_ARGS;
            return nullptr;
        }
        orderLength = params->explicitParams->qLength;
    } else if (params->kind == ASYMMETRIC_PARAMS_NAMED) {
        curveOid = params->curveOid;
    } else if (params->kind == ASYMMETRIC_PARAMS_NULL) {
        GK_LOG("Error: create key from pkcs8 unsupported ec params type error\n");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    } else {
        GK_LOG("Error: create key from pkcs8 unknown params type error\n");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    const FpCurve* curve = curveOid != nullptr ? GetCurveByOid(curveOid) : nullptr;
    if (params->kind == ASYMMETRIC_PARAMS_NAMED) {
        // An unknown OID gives 0 here and is refused below with the other private key checks.
        orderLength = curve != nullptr ? CurveBytes(curve) : 0;
    }
    u64 privateLength = 0;
    // The private key must have the curve's full width: 31 bytes on a 32-byte curve are refused,
    // not padded.
    const u8* privateKey = GetAsymmetricPrivateKey(pkcs8, &privateLength);
    // The key's type must fit its curve, as for a fresh key.
    if (curve == nullptr || privateKey == nullptr || privateLength == 0 || privateLength != orderLength ||
        privateLength != CurveBytes(curve) || !TypeFitsCurve(type, curve)) {
        GK_LOG("Error: create key from pkcs8 private key check error\n");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    const u64 n = privateLength;
    // The mask is fresh for this import and is freed once CreatePrivateKey has returned, whether
    // or not a key was made.
    u8* mask = AllocateChecked(n, error, "Error: create key from pkcs8 memory allocate error\n",
                               "Error: create key from pkcs8 memory check error\n");
    if (mask == nullptr) {
        return nullptr;
    }
    if (GenerateCorrectSequence(instance, mask, n, curve) != GK_SUCCESS) {
        GK_LOG("Error: create key from pkcs8 generate mask error\n");
        free(mask);
        *error = GK_ERROR_MEMORY;
        return nullptr;
    }
    _secretKey* key = CreatePrivateKey(instance, privateKey, n, mask, n, curveOid, type);
    free(mask);
    if (key == nullptr) {
        GK_LOG("Error: create key from pkcs8 create secret key error\n");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    u64 publicLength = 0;
    const u8* stored = GetAsymmetricPublicKey(pkcs8, &publicLength);
    // The public key is optional; without one the checks are skipped and the key is returned as it
    // is. The length test also guards the read of stored[0].
    if (stored != nullptr && publicLength != 0) {
        // Holds the first failed check; later checks are then skipped. computed stays null if the
        // chain stops before the public key is calculated, and free accepts that.
        const char* problem = nullptr;
        u8* computed = nullptr;
        u64 computedLength = 0;
        u32 status = GK_SUCCESS;
        // The byte 4 marks an uncompressed point, followed by both coordinates: 1 + 2 * 32 = 65
        // bytes for a 32-byte curve. The computed key has no such prefix, so its 64 bytes are
        // compared from stored + 1.
        if (stored[0] != 4) {
            problem = "Error: create key from pkcs8 public key representation error\n";
        } else if (publicLength != 1 + 2 * n ||
                   PointOnCurve(instance, stored + 1, publicLength - 1, curveOid) != GK_SUCCESS) {
            problem = "Error: create key from pkcs8 public key point on curve error\n";
        } else if ((computed = CreatePublicKey(instance, key, &computedLength, &status)) == nullptr) {
            problem = "Error: create key from pkcs8 private key check error\n";
        } else if (computedLength + 1 != publicLength) {
            problem = "Error: create key from pkcs8 public key check size error\n";
        } else if (memcmp(computed, stored + 1, static_cast<size_t>(computedLength)) != 0) {
            problem = "Error: create key from pkcs8 public key check value error\n";
        }
        free(computed);
        // A mismatch means the two halves do not belong together, so the finished key is destroyed
        // instead of returned.
        if (problem != nullptr) {
            GK_LOG(problem);
            DeleteKey(instance, key);
            *error = GK_ERROR_BAD_ARGS;
            return nullptr;
        }
    }
    return key;
}
