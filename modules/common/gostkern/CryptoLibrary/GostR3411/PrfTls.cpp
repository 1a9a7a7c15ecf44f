// TLS 1.2 PRF (P_hash of RFC 5246 over HMAC_GOSTR3411_2012, seed = label || seed).
#include <stdlib.h>
#include <string.h>

#include "GostR3411.h"
#include "../Kernel/Library.h"
#include "../EngineUtils.h"

namespace {

// Absorbs up to three pieces; logs the PRF message on failure.
u32 Absorb(_gostR3411HmacContext* hmac, const u8* a, u64 aLength, const u8* b, u64 bLength, const u8* c, u64 cLength)
{
    // The first piece is required, while a null b or c is skipped. The pieces are hashed as one
    // string, so label and seed need not be joined in a buffer first.
    u32 status = HMACGostR3411_2012Update(hmac, a, aLength);
    if (status == GK_SUCCESS && b != nullptr) {
        status = HMACGostR3411_2012Update(hmac, b, bLength);
    }
    if (status == GK_SUCCESS && c != nullptr) {
        status = HMACGostR3411_2012Update(hmac, c, cLength);
    }
    if (status != GK_SUCCESS) {
        GK_LOG("Error: PRF HMAC update error\n");
    }
    return status;
}

u32 Final(_gostR3411HmacContext* hmac, u8* out)
{
    // Afterwards hmac is finished, and Expand has to reload it from saved before using it again.
    u32 status = HMACGostR3411_2012DoFinal(hmac, out);
    if (status != GK_SUCCESS) {
        GK_LOG("Error: PRF HMAC final error\n");
    }
    return status;
}

// P_hash into out; hmac is the keyed context, saved a copy of it.
u32 Expand(_gostR3411HmacContext* hmac, const _gostR3411HmacContext* saved, const u8* label, u64 labelLength,
           const u8* seed, u64 seedLength, u8* out, u64 outLength, u8* A, u8* block)
{
    // Step between output blocks and length of A(i): 32 or 64 bytes, as chosen when hmac was
    // keyed.
    u64 size = hmac->digestSize;
    u32 status = Absorb(hmac, label, labelLength, seed, seedLength, nullptr, 0);  // A(1)
    if (status == GK_SUCCESS) {
        status = Final(hmac, A);
    }
    while (status == GK_SUCCESS) {
        // Brings back the keyed state with ready set; without it the next Absorb would fail on the
        // finished context.
        memcpy(hmac, saved, sizeof(*hmac));
        status = Absorb(hmac, A, size, label, labelLength, seed, seedLength);
        if (status != GK_SUCCESS) {
            break;
        }
        // The last block goes through a scratch buffer so that no more than outLength bytes reach
        // out. With size 64 and outLength 100, the first pass writes 64 bytes straight to out and
        // the second copies 36 from block. Exactly 64 bytes take this path at once, so no unneeded
        // A(2) is computed.
        if (outLength <= size) {
            status = Final(hmac, block);
            if (status == GK_SUCCESS) {
                memcpy(out, block, static_cast<size_t>(outLength));
            }
            break;
        }
        status = Final(hmac, out);
        if (status != GK_SUCCESS) {
            break;
        }
        out += size;
        outLength -= size;
        memcpy(hmac, saved, sizeof(*hmac));
        // A is both input and result. That works because it is absorbed here before Final
        // overwrites it.
        status = Absorb(hmac, A, size, nullptr, 0, nullptr, 0);
        if (status == GK_SUCCESS) {
            status = Final(hmac, A);  // A(i+1)
        }
    }
    return status;
}

}  // namespace

extern "C" {

GOSTKERN_API uint32_t PRF_TLS_GostR3411_2012(_cryptoLibraryInstance* instance, const uint8_t* secret, uint64_t secretLength,
                                             const uint8_t* label, uint64_t labelLength, const uint8_t* seed,
                                             uint64_t seedLength, uint8_t* out, uint64_t outLength, uint8_t size)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return GK_FAIL;
    }
    if (secret == nullptr || label == nullptr || seed == nullptr || out == nullptr || secretLength == 0 ||
        labelLength == 0 || seedLength == 0 || size > 1) {
        GK_LOG("Error: PRF bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    if (instance == nullptr || IsLibraryInitialized(instance) != GK_SUCCESS) {
        GK_LOG("Error: PRF library init error\n");
        return GK_ERROR_LIBRARY;
    }
    // Expand is not meant for an empty request: it would still compute A(1) and one block. Nothing
    // is keyed and out is left untouched.
    if (outLength == 0) {
        return GK_SUCCESS;
    }
    u32 status = GK_SUCCESS;
    // Also enforces the upper limit on the secret: more than 64 bytes comes back as
    // GK_ERROR_BAD_ARGS through status.
    _gostR3411HmacContext* hmac = HMACGostR3411_2012Init(instance, secret, secretLength, size, &status);
    if (hmac == nullptr) {
        GK_LOG("Error: PRF HMAC init error\n");
        return status;
    }
    // S: the keyed state every HMAC of the expansion starts from.
    auto* saved = static_cast<_gostR3411HmacContext*>(malloc(sizeof(_gostR3411HmacContext)));
    if (saved == nullptr || CheckMemory(saved, sizeof(*saved)) != GK_SUCCESS) {
        // saved holds no key state yet, so a plain free is enough here, while hmac needs the
        // wiping release.
        free(saved);
        GK_LOG("Error: PRF HMAC init error\n");
        FreeGostR3411HmacContext(hmac);
        return GK_ERROR_MEMORY;
    }
    // Must happen before Expand absorbs anything into hmac, so that saved holds just the key pad.
    memcpy(saved, hmac, sizeof(*saved));
    u8 A[64];
    u8 block[64];
    status = Expand(hmac, saved, label, labelLength, seed, seedLength, out, outLength, A, block);
    // A and block hold PRF values on the stack and are cleared whether or not Expand succeeded.
    SecureZero(A, sizeof(A));
    SecureZero(block, sizeof(block));
    // The copy carries the same key state as hmac, so it gets the same wiping release.
    FreeGostR3411HmacContext(saved);
    FreeGostR3411HmacContext(hmac);
    return status;
}

}  // extern "C"
