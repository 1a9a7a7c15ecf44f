// GOST R 34.10-2012 signing: s = r x d + k x e mod q, r = x(k x G) mod q,
// with d used only as (r x share) x mask, and the path counter checked.
#include "GostR3410.h"

#include <stdlib.h>
#include <string.h>

#include "../Kernel/Library.h"
#include "../Math/BigNums.h"
#include "../Math/EcPointMultiply.h"
#include "../EngineUtils.h"
#include "GostR3410Tables.h"

namespace {

// Expected path counter of one successful attempt at pool width W.
u32 ExpectedSignPath(u32 width)
{
    // Must match the counter steps in SignHashOnCurve: adding, moving or dropping a step there
    // without changing this sum turns good signatures into critical errors. The last term depends
    // on the width because the point multiplication counts its own steps.
    return SIGN_PATH_T0 + SIGN_PATH_T1 + SIGN_PATH_T2 + SIGN_PATH_T3 + EcPathCounterIncrement(width);
}

u32 Fail(u32 status, const char* message)
{
    GK_LOG(message);
    return status;
}

}  // namespace

// Signs a digest that is already given as a big-endian number of n bytes and writes r || s, n
// big-endian bytes each. GostR3410_Sign does the hashing and reorders both ends around this call.
// The checks here are what SignHashOnCurve relies on.
extern "C" GOSTKERN_API uint32_t GostR3410_SignHash(_cryptoLibraryInstance* instance, _secretKey* key,
                                                    const uint8_t* digest, uint8_t* signature)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (instance == nullptr || key == nullptr || digest == nullptr || signature == nullptr) {
        return Fail(GK_ERROR_BAD_ARGS, "Error: sign hash bad args error\n");
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        return Fail(GK_ERROR_LIBRARY, "Error: sign hash library init error\n");
    }
    if (CheckKeyLifetime(key) != GK_SUCCESS) {
        return Fail(GK_ERROR_TIME, "Error: sign hash key lifetime error\n");
    }
    _bigIntPool* pool = GetBigIntPool(instance);
    if (pool == nullptr || pool->blockA == nullptr) {
        return Fail(GK_ERROR_LIBRARY, "Error: sign hash memory init error\n");
    }
    const FpCurve* curve = key->curve != nullptr ? GetCurveByOid(key->curve) : nullptr;
    if (key->share == nullptr || key->mask == nullptr || !IsEcKeyType(key->type) || curve == nullptr) {
        return Fail(GK_ERROR_BAD_ARGS, "Error: sign hash bad key error\n");
    }
    if (curve->bits != 256 && curve->bits != 512) {
        return Fail(GK_ERROR_BAD_ARGS, "Error: sign hash bad curve error\n");
    }
    // The division is exact because the line above admits just 256 and 512 bits, which makes 8 or
    // 16 words.
    if (!TypeFitsCurve(key->type, curve) || key->words != curve->bits / 32) {
        return Fail(GK_ERROR_BAD_ARGS, "Error: sign hash curve and type are incompatible\n");
    }
    // A null fixedK makes SignHashOnCurve draw k at random; the constant is passed for the test
    // curve alone.
    return SignHashOnCurve(instance, key, curve, digest, signature, IsTestCurve(curve) ? TEST_CURVE_FIXED_K : nullptr);
}

// Repeats the whole attempt until k, r and s are all nonzero. Arguments are not checked here, and
// signature must hold 2n bytes.
u32 SignHashOnCurve(_cryptoLibraryInstance* instance, const _secretKey* key, const FpCurve* curve, const u8* digest,
                    u8* signature, const u8* fixedK)
{
    _bigIntPool* pool = GetBigIntPool(instance);
    u32 status = SetCurve(pool, curve);
    if (status != GK_SUCCESS) {
        return status;
    }
    const u64 n = CurveBytes(curve);
    const u32 w = pool->width;
    u32* p = BigIntSlot(pool, SLOT_CURVE_P);
    u32* q = BigIntSlot(pool, SLOT_CURVE_Q);
    u32* e = BigIntSlot(pool, SLOT_DIGEST);
    u32* k = BigIntSlot(pool, SLOT_SCALAR);
    u32* share = BigIntSlot(pool, SLOT_SHARE);
    u32* mask = BigIntSlot(pool, SLOT_MASK);
    u32* r = BigIntSlot(pool, SLOT_WORK);
    u32* rm = BigIntSlot(pool, SLOT_T0);
    u32* km = BigIntSlot(pool, SLOT_T1);
    u32* t = BigIntSlot(pool, SLOT_T2);
    u32* s = BigIntSlot(pool, SLOT_T3);

    BytesToBigInt(digest, n, w, e);
    BigIntMod(pool, e, q);
    // A digest that is zero modulo q is replaced by 1, as the standard prescribes; otherwise k x e
    // would vanish and s would be r x d alone.
    if (BigIntIsZero(e, w)) {
        BigIntSetWord(e, w, 1);
    }
    u8 kBytes[64];
    for (;;) {
        // Reset for each attempt, since the expected value covers a single one and a retry would
        // otherwise add up to too much.
        SetPathCounter(pool, SIGN_PATH_T0);
        if (fixedK != nullptr) {
            memcpy(kBytes, fixedK, static_cast<size_t>(n));
        } else if (GetRandomBytes(instance, kBytes, n) != GK_SUCCESS) {
            SecureZero(kBytes, sizeof(kBytes));
            PurgeBigInts(instance, pool);
            return Fail(GK_ERROR_PRNG, "Error: sign hash prng error\n");
        }
        BytesToBigInt(kBytes, n, w, k);
        // k reveals the private key to whoever also has the signature, so the byte copy goes as
        // soon as the number is in its slot.
        SecureZero(kBytes, sizeof(kBytes));
        BigIntMod(pool, k, q);
        // A random k is simply drawn again. A fixed k would give the same zero for ever, so the
        // loop is left; the tests on r and s do likewise.
        if (BigIntIsZero(k, w)) {
            if (fixedK != nullptr) {
                break;
            }
            continue;
        }
        if (EcPointMultiply(instance, k) != GK_SUCCESS) {
            PurgeBigInts(instance, pool);
            return Fail(GK_FAIL, "Error: sign hash calculation error\n");
        }
        AddPathCounter(pool, SIGN_PATH_T1);
        // x comes out modulo p and r is needed modulo q, so x must leave the Montgomery form of p
        // before it is reduced. The constant is switched to q further down for the rest.
        MontgomeryConstant(pool, p);
        FromMontgomery(pool, BigIntSlot(pool, SLOT_X), p, r);
        BigIntMod(pool, r, q);
        if (BigIntIsZero(r, w)) {
            if (fixedK != nullptr) {
                break;
            }
            continue;
        }
        // t = (r x share) x mask = r x d; s = t + k x e; all in the Montgomery domain of q.
        MontgomeryConstant(pool, q);
        // Loaded again in each attempt because the conversions below overwrite both slots with
        // their Montgomery forms.
        LoadKeyWords(share, key->share, w);
        LoadKeyWords(mask, key->mask, w);
        ToMontgomery(pool, r, q, rm);
        ToMontgomery(pool, share, q, share);
        ToMontgomery(pool, k, q, km);
        ToMontgomery(pool, mask, q, mask);
        ToMontgomery(pool, e, q, e);
        // Taking r into the product first keeps share x mask, which is d, out of the slots.
        // Leaving Montgomery factors aside, q = 11, r = 2, share 9 and mask 3 give 18 mod 11 = 7,
        // then 21 mod 11 = 10, the same as r x d with d = 5. Do not regroup this.
        MontgomeryMultiply(pool, rm, share, q, t);
        MontgomeryMultiply(pool, t, mask, q, t);
        AddPathCounter(pool, SIGN_PATH_T2);
        MontgomeryMultiply(pool, km, e, q, s);
        BigIntModAdd(pool, t, s, q, s);
        AddPathCounter(pool, SIGN_PATH_T3);
        // e was converted in place, so it is turned back here; a retry would otherwise convert it
        // twice.
        FromMontgomery(pool, e, q, e);
        if (!BigIntIsZero(s, w)) {
            FromMontgomery(pool, s, q, s);
            // s has to leave the Montgomery form before it is written. r needs no conversion
            // because its Montgomery copy went to a separate slot.
            BigIntToBytes(r, w, signature);
            BigIntToBytes(s, w, signature + n);
            // Checked before success is reported. On a mismatch the signature already written is
            // cleared and the instance is blocked, not just this call refused.
            if (CheckPathCounter(pool, ExpectedSignPath(w)) != GK_SUCCESS) {
                // A computation that skipped steps: the signature may leak the key.
                SecureZero(signature, static_cast<size_t>(2 * n));
                PurgeBigInts(instance, pool);
                BlockLibraryInstance(instance);
                return Fail(GK_ERROR_CALCULATION, "Error: sign hash critical error\n");
            }
            // The status of the purge becomes the status of the call, so a signature counts as
            // valid only if the secrets in the pool were cleared as well.
            return PurgeBigInts(instance, pool);
        }
        if (fixedK != nullptr) {
            break;
        }
    }
    // Only the fixed k of the test curve gets here: repeating cannot help.
    PurgeBigInts(instance, pool);
    return Fail(GK_FAIL, "Error: sign hash calculation error\n");
}

// Hashes the message with the digest that belongs to the key type, turns the digest into the
// number that GostR3410_SignHash expects, and swaps the two halves of the result. The caller
// receives a malloc'ed buffer of 2n bytes.
extern "C" GOSTKERN_API uint8_t* GostR3410_Sign(_cryptoLibraryInstance* instance, _secretKey* key,
                                                const uint8_t* message, uint64_t length, uint64_t* signatureLength,
                                                uint32_t* error)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return nullptr;
    }
    if (error == nullptr) {
        GK_LOG("Error: sign cannot return error code\n");
        return nullptr;
    }
    *error = GK_SUCCESS;
    if (instance == nullptr || key == nullptr || message == nullptr || signatureLength == nullptr) {
        *error = Fail(GK_ERROR_BAD_ARGS, "Error: sign bad args error\n");
        return nullptr;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        *error = Fail(GK_ERROR_LIBRARY, "Error: sign library init error\n");
        return nullptr;
    }
    if (CheckKeyLifetime(key) != GK_SUCCESS) {
        *error = Fail(GK_ERROR_TIME, "Error: Sign key lifetime error\n");
        return nullptr;
    }
    if (!IsEcKeyType(key->type)) {
        *error = Fail(GK_ERROR_BAD_ARGS, "Error: sign unsupported key type error\n");
        return nullptr;
    }
    // n follows from the key type and not from the curve; GostR3410_SignHash refuses the key later
    // if the two do not fit. The length is stored before the work is done, so after a failure the
    // null result is what counts.
    const u64 n = key->type == 6 ? 64 : 32;
    *signatureLength = 2 * n;
    u32 status = GK_SUCCESS;
    // The same test on type 3 is repeated for update and final below, and all three must agree
    // because the two digests have separate functions. The digest chosen has to fill exactly n
    // bytes.
    _gostR3411Context* context = key->type == 3 ? DigestGostR3411_94Init(instance, nullptr, nullptr, &status)
                                                : DigestGostR3411_2012Init(instance, key->type == 6 ? 0 : 1, &status);
    if (context == nullptr) {
        *error = Fail(status, "Error: sign digest init error\n");
        return nullptr;
    }
    u8* digest = static_cast<u8*>(malloc(static_cast<size_t>(n)));
    u8* signature = static_cast<u8*>(malloc(static_cast<size_t>(2 * n)));
    if (digest == nullptr || signature == nullptr) {
        free(digest);
        free(signature);
        FreeGostR3411Context(context);
        *error = Fail(GK_ERROR_MEMORY, "Error: sign memory allocate error\n");
        return nullptr;
    }
    status = key->type == 3 ? DigestGostR3411_94Update(context, message, length)
                            : DigestGostR3411_2012Update(context, message, length);
    if (status != GK_SUCCESS) {
        GK_LOG("Error: sign digest update error\n");
    } else {
        status = key->type == 3 ? DigestGostR3411_94DoFinal(context, digest) : DigestGostR3411_2012DoFinal(context, digest);
        if (status != GK_SUCCESS) {
            GK_LOG("Error: sign digest final error\n");
        }
    }
    // Released on success and failure alike, before signing starts, so the paths below need not
    // deal with it.
    FreeGostR3411Context(context);
    if (status == GK_SUCCESS) {
        // The digest as written is read as a little-endian number.
        ReverseBytes(digest, n);
        status = GostR3410_SignHash(instance, key, digest, signature);
        if (status != GK_SUCCESS) {
            GK_LOG("Error: sign signing hash error\n");
        }
    }
    free(digest);
    if (status != GK_SUCCESS) {
        free(signature);
        *error = status;
        return nullptr;
    }
    // r || s becomes s || r, each still big-endian.
    ReverseBytes(signature, n);
    ReverseBytes(signature + n, n);
    // Reversing the whole buffer swaps the halves and undoes the flip inside each. With n = 2, r =
    // AB and s = CD, the first two calls give BA DC and this one gives CD AB.
    ReverseBytes(signature, 2 * n);
    return signature;
}
