// KEG of RFC 9189 on the engine's VKO: 64 bytes, the MAC key of KExp15 then
// its encryption key. 256-bit curves: KDF_TREE over VKO_256 with the seed
// H[16..23]; the 512-bit curve: VKO_512 itself.
#include "GostR3410.h"

#include <stdlib.h>
#include <string.h>

#include "../Kernel/Library.h"
#include "../EngineUtils.h"

namespace {

// The label is eight bytes with no terminating zero, so sizeof gives exactly the length passed to
// the KDF.
const u8 KDF_LABEL[8] = {'k', 'd', 'f', ' ', 't', 'r', 'e', 'e'};
// h is cut by position: bytes 0-15 are the UKM of the VKO and bytes 16-23 the KDF seed. Bytes
// 24-31 must be present but are not read.
const u64 KEG_UKM_LENGTH = 16;
const u64 KEG_SEED_LENGTH = 8;

// Writes through error unchecked, so KEG may call it only after its own null check of that
// pointer.
u8* Fail(u32* error, u32 status, const char* message)
{
    GK_LOG(message);
    *error = status;
    return nullptr;
}

}  // namespace

// The caller owns the 64 bytes returned and releases them with free. Null means refusal, with the
// reason in *error, except when the first two checks fail: those return before *error is written.
extern "C" GOSTKERN_API uint8_t* KEG(_cryptoLibraryInstance* instance, _secretKey* key, const uint8_t* peerPublicKey,
                                     const uint8_t* h, uint64_t hLength, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return nullptr;
    }
    if (error == nullptr) {
        GK_LOG("Error: KEG cannot return error code\n");
        return nullptr;
    }
    *error = GK_SUCCESS;
    if (instance == nullptr || key == nullptr || peerPublicKey == nullptr || h == nullptr || hLength < 32) {
        return Fail(error, GK_ERROR_BAD_ARGS, "KEG bad args error\n");
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        return Fail(error, GK_ERROR_LIBRARY, "KEG library init error\n");
    }
    if (CheckKeyLifetime(key) != GK_SUCCESS) {
        return Fail(error, GK_ERROR_TIME, "Error: KEG key lifetime error\n");
    }
    _bigIntPool* pool = GetBigIntPool(instance);
    if (pool == nullptr || pool->blockA == nullptr) {
        return Fail(error, GK_ERROR_LIBRARY, "KEG memory init error\n");
    }
    const FpCurve* curve = key->curve != nullptr ? GetCurveByOid(key->curve) : nullptr;
    if (!IsEcKeyType(key->type) || curve == nullptr) {
        return Fail(error, GK_ERROR_BAD_ARGS, "KEG bad key error\n");
    }
    const u64 n = CurveBytes(curve);
    // The peer's x || y is 2n bytes, 64 or 128 by curve, and must lie on the key's own curve
    // before the private key is used with it.
    if (PointOnCurve(instance, peerPublicKey, 2 * n, key->curve) != GK_SUCCESS) {
        return Fail(error, GK_ERROR_BAD_ARGS, "KEG bad public key error\n");
    }
    if (n == 64) {
        u8* result = static_cast<u8*>(malloc(64));
        if (result == nullptr) {
            return Fail(error, GK_ERROR_MEMORY, "KEG memory allocate error\n");
        }
        u32 status = GostR3410_2012_VKO(instance, key, peerPublicKey, h, KEG_UKM_LENGTH, 0, result);
        if (status != GK_SUCCESS) {
            // A failed VKO may have left part of a secret in the buffer, so it is wiped before
            // being freed.
            WipeSecret(instance, result, 64);
            free(result);
            return Fail(error, status, "KEG VKO error\n");
        }
        return result;
    }
    u8* shared = static_cast<u8*>(malloc(32));
    if (shared == nullptr) {
        return Fail(error, GK_ERROR_MEMORY, "KEG memory allocate error\n");
    }
    u32 status = GostR3410_2012_VKO(instance, key, peerPublicKey, h, KEG_UKM_LENGTH, 1, shared);
    if (status != GK_SUCCESS) {
        WipeSecret(instance, shared, 32);
        free(shared);
        return Fail(error, status, "KEG VKO error\n");
    }
    // 512 counts bits, giving the same 64 bytes as the other branch.
    u8* result = GostR3411_2012_256_KDF_TREE(instance, shared, 32, KDF_LABEL, sizeof(KDF_LABEL),
                                             h + KEG_UKM_LENGTH, KEG_SEED_LENGTH, 1, 512, &status);
    // Wiped before result is tested, so the shared secret is gone on both paths; a separate
    // variable keeps the KDF's status for the report below.
    u32 wiped = WipeSecret(instance, shared, 32);
    free(shared);
    if (result == nullptr) {
        return Fail(error, status, "KEG KDF TREE error\n");
    }
    // Keys already derived are withdrawn when the shared secret could not be wiped.
    if (wiped != GK_SUCCESS) {
        WipeSecret(instance, result, 64);
        free(result);
        return Fail(error, wiped, "KEG prng error\n");
    }
    return result;
}
