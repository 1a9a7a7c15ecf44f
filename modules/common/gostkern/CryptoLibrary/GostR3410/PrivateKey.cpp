// EC private keys as multiplicative pairs, and their public keys.
#include "GostR3410.h"

#include <stdlib.h>
#include <string.h>

#include "../Kernel/Library.h"
#include "../Math/BigNums.h"
#include "../Math/EcPointMultiply.h"
#include "../EngineUtils.h"

const char* const TEST_CURVE_NAME = "test";

// Pool numbers carry one extra word in front, which is zero for a key. With width 9, words[0..7]
// go to slot[1..8], so words must hold width - 1 entries; callers check key->words against the
// curve beforehand.
void LoadKeyWords(u32* slot, const u32* words, u32 width)
{
    slot[0] = 0;
    for (u32 i = 1; i < width; ++i) {
        slot[i] = words[i - 1];
    }
}

namespace {

// With lastIsOne set and value 0 this recognises the big-endian number one: zeros, then a final
// byte of 1.
bool AllBytes(const u8* bytes, u64 length, u8 value, bool lastIsOne)
{
    for (u64 i = 0; i < length; ++i) {
        u8 expected = (lastIsOne && i + 1 == length) ? 1 : value;
        if (bytes[i] != expected) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Stores d as the pair share = d x m and mask = m^-1 modulo q, so that share x mask gives d back.
// With q = 11, d = 5 and m = 4, share is 20 mod 11 = 9, mask is 3, and 9 x 3 = 27 gives 5 again.
// Failures are reported by null alone, without a code.
_secretKey* CreatePrivateKey(_cryptoLibraryInstance* instance, const u8* scalar, u64 scalarLength, const u8* mask,
                             u64 maskLength, const char* curveOid, u32 type)
{
    if (!GlobalsSet() || instance == nullptr || scalar == nullptr || mask == nullptr || curveOid == nullptr) {
        return nullptr;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        GK_LOG("Error: create private key library init error\n");
        return nullptr;
    }
    if (!IsEcKeyType(type)) {
        GK_LOG("Error: create private key bad args error\n");
        return nullptr;
    }
    _bigIntPool* pool = GetBigIntPool(instance);
    if (pool == nullptr || pool->blockA == nullptr) {
        GK_LOG("Error: create private key memory init error\n");
        return nullptr;
    }
    const FpCurve* curve = GetCurveByOid(curveOid);
    u64 n = curve != nullptr ? CurveBytes(curve) : 0;
    // A zero scalar is no private key, a zero mask has no inverse, and a mask of one would leave
    // share equal to d itself. An unknown curve sets n to 0 and is caught first.
    if (curve == nullptr || scalarLength != n || maskLength != n || AllBytes(scalar, n, 0, false) ||
        AllBytes(mask, n, 0, false) || AllBytes(mask, n, 0, true)) {
        GK_LOG("Error: create private key bad args error\n");
        return nullptr;
    }
    // Has to come before the lines below, which read the width and q of this curve from the pool.
    if (SetCurve(pool, curve) != GK_SUCCESS) {
        return nullptr;
    }
    u32 w = pool->width;
    u32* q = BigIntSlot(pool, SLOT_CURVE_Q);
    u32* s = BigIntSlot(pool, SLOT_SCALAR);
    u32* m = BigIntSlot(pool, SLOT_MASK);
    u32* share = BigIntSlot(pool, SLOT_SHARE);
    u32* inverse = BigIntSlot(pool, SLOT_WORK);
    // Share and mask sit in one buffer so that a single wipe covers both.
    u8* shareBytes = static_cast<u8*>(malloc(static_cast<size_t>(2 * n)));
    _secretKey* key = nullptr;
    if (shareBytes != nullptr && BytesToBigInt(scalar, n, w, s) == GK_SUCCESS &&
        BytesToBigInt(mask, n, w, m) == GK_SUCCESS) {
        u8* maskBytes = shareBytes + n;
        MontgomeryConstant(pool, q);
        ToMontgomery(pool, s, q, s);
        ToMontgomery(pool, m, q, m);
        // Both factors are in Montgomery form, so the product is as well; it is converted back
        // before being written out as bytes.
        MontgomeryMultiply(pool, s, m, q, share);
        // Inversion by Fermat's theorem depends on the modulus being prime, as the group order q
        // is. The input is still in Montgomery form, and so is the inverse, hence the second
        // conversion below.
        if (BigIntInverseFermat(pool, m, q, 1, inverse) >= 0) {
            FromMontgomery(pool, share, q, share);
            FromMontgomery(pool, inverse, q, inverse);
            BigIntToBytes(share, w, shareBytes);
            BigIntToBytes(inverse, w, maskBytes);
            u32 error = GK_SUCCESS;
            key = CreateKeyFromShares(instance, type, shareBytes, maskBytes, n, curveOid, &error);
        }
    }
    // The wipe stands before the test of key so that it also runs when no key was made. A key
    // whose shares could not be wiped from the buffer is withdrawn.
    if (shareBytes != nullptr && WipeSecret(instance, shareBytes, 2 * n) != GK_SUCCESS && key != nullptr) {
        DeleteKey(instance, key);
        key = nullptr;
    }
    free(shareBytes);
    // The pool still holds the scalar, so the purge must run on failure too; keep it first in the
    // condition.
    if (PurgeBigInts(instance, pool) != GK_SUCCESS && key != nullptr) {
        DeleteKey(instance, key);
        key = nullptr;
    }
    return key;
}

// Checks the arguments and leaves the calculation to PublicKeyOnCurve. The result is a malloc'ed
// buffer of x || y, n big-endian bytes each, and *length is written on success only.
extern "C" GOSTKERN_API uint8_t* CreatePublicKey(_cryptoLibraryInstance* instance, _secretKey* key, uint64_t* length,
                                                 uint32_t* error)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return nullptr;
    }
    if (error == nullptr) {
        GK_LOG("Error: create public key cannot return error code\n");
        return nullptr;
    }
    *error = GK_SUCCESS;
    if (instance == nullptr || key == nullptr || length == nullptr) {
        GK_LOG("Error: create public key bad args error\n");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        GK_LOG("Error: create public key library init error\n");
        *error = GK_ERROR_LIBRARY;
        return nullptr;
    }
    if (CheckKeyLifetime(key) != GK_SUCCESS) {
        GK_LOG("Error: create public key key lifetime error\n");
        *error = GK_ERROR_TIME;
        return nullptr;
    }
    const FpCurve* curve = key->curve != nullptr ? GetCurveByOid(key->curve) : nullptr;
    // Rounds the bit length up to whole words: 256 bits give 8 and 512 give 16. A mismatch would
    // make LoadKeyWords copy the wrong number of words.
    if (key->share == nullptr || key->mask == nullptr || key->curve == nullptr || !IsEcKeyType(key->type) ||
        (curve != nullptr && key->words != (curve->bits + 31) / 32)) {
        GK_LOG("Error: create public key bad secret key error\n");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    _bigIntPool* pool = GetBigIntPool(instance);
    if (pool == nullptr || pool->blockA == nullptr) {
        GK_LOG("Error: create public key library bigint memory error\n");
        *error = GK_ERROR_LIBRARY;
        return nullptr;
    }
    if (curve == nullptr) {
        GK_LOG("Error: create public key bad args error\n");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    u64 n = CurveBytes(curve);
    u8* out = static_cast<u8*>(malloc(static_cast<size_t>(2 * n)));
    if (out == nullptr) {
        GK_LOG("Error: create public key memory allocate error\n");
        *error = GK_ERROR_MEMORY;
        return nullptr;
    }
    u32 status = PublicKeyOnCurve(instance, key, curve, out);
    if (status != GK_SUCCESS) {
        free(out);
        *error = status;
        return nullptr;
    }
    *length = 2 * n;
    return out;
}

// Does not check its arguments: the pool must be allocated, key->share and key->mask must match
// the curve in size, and out must hold 2n bytes.
u32 PublicKeyOnCurve(_cryptoLibraryInstance* instance, const _secretKey* key, const FpCurve* curve, u8* out)
{
    _bigIntPool* pool = GetBigIntPool(instance);
    u32 status = SetCurve(pool, curve);
    if (status != GK_SUCCESS) {
        return status;
    }
    u32 w = pool->width;
    u64 n = CurveBytes(curve);
    u32* q = BigIntSlot(pool, SLOT_CURVE_Q);
    u32* share = BigIntSlot(pool, SLOT_SHARE);
    u32* mask = BigIntSlot(pool, SLOT_MASK);
    u32* d = BigIntSlot(pool, SLOT_SCALAR);
    LoadKeyWords(share, key->share, w);
    LoadKeyWords(mask, key->mask, w);
    // share x mask x R^-1, then x R: d itself.
    MontgomeryConstant(pool, q);
    MontgomeryMultiply(pool, share, mask, q, d);
    // One plain Montgomery product leaves a factor R^-1; this conversion cancels it, which saves
    // converting both shares first.
    ToMontgomery(pool, d, q, d);
    // The product is left in SLOT_X and SLOT_Y, in Montgomery form modulo p. On failure the pool
    // is purged at once because d is in one of its slots.
    if (EcPointMultiply(instance, d) != GK_SUCCESS) {
        PurgeBigInts(instance, pool);
        GK_LOG("Error: create public key calculation error\n");
        return GK_FAIL;
    }
    return TakeResultPoint(instance, pool, n, out);
}

// Expects EcPointMultiply to have just run on this pool, and empties the pool afterwards, so a
// caller must have taken anything else it needs from the slots.
u32 TakeResultPoint(_cryptoLibraryInstance* instance, _bigIntPool* pool, u64 n, u8* out)
{
    const u32 w = pool->width;
    u32* p = BigIntSlot(pool, SLOT_CURVE_P);
    u32* x = BigIntSlot(pool, SLOT_X);
    u32* y = BigIntSlot(pool, SLOT_Y);
    // The coordinates belong to the field modulo p, whereas the caller last worked modulo q, so
    // the constant must be set anew before converting.
    MontgomeryConstant(pool, p);
    FromMontgomery(pool, x, p, x);
    FromMontgomery(pool, y, p, y);
    BigIntToBytes(x, w, out);
    BigIntToBytes(y, w, out + n);
    // If the purge fails the output is cleared too, so a failed call leaves no usable point
    // behind.
    u32 status = PurgeBigInts(instance, pool);
    if (status != GK_SUCCESS) {
        SecureZero(out, static_cast<size_t>(2 * n));
    }
    return status;
}
