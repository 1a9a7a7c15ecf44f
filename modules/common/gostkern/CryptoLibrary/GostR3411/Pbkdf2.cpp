// PBKDF2 (RFC 8018) with HMAC_GOSTR3411_2012_512.
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "GostR3411.h"
#include "../Kernel/Library.h"
#include "../EngineUtils.h"

namespace {

// Derives blocks * 64 bytes from a password by iterated HMAC-512. PBKDF2 keys one template
// context, and RunHmac copies it for each HMAC, so the password pad is absorbed once and not once
// per iteration. Everything secret lives in this one heap structure, which ReleaseWork wipes and
// frees on success and failure alike. hmac must stay the first member, because the wipe covers the
// range from password to the end and the pointer is still needed after it.
struct Pbkdf2Work {
    _gostR3411HmacContext* hmac;  // keyed template, never finished
    u8 password[64];              // the HMAC key: password cut or zero-filled to 64 bytes
    u8 salt[64];                  // salt (at most 60 bytes), INT(i), zeros
    u8 U[64];                     // last HMAC output
    _gostR3411HmacContext copy;   // the template's copy each HMAC runs on
};

void ReleaseWork(_cryptoLibraryInstance* instance, Pbkdf2Work* work)
{
    bool ready = IsLibraryInitialized(instance) == GK_SUCCESS;
    if (!ready) {
        GK_LOG("Error: pbkdf2 free library init error\n");
    }
    // The wipe starts at password so that work->hmac survives it and can be released afterwards.
    // That pointer is null if keying failed, which FreeGostR3411HmacContext accepts.
    if (ready && WipeSecret(instance, reinterpret_cast<u8*>(work) + offsetof(Pbkdf2Work, password),
                            sizeof(*work) - offsetof(Pbkdf2Work, password)) == GK_SUCCESS) {
        FreeGostR3411HmacContext(work->hmac);
    } else {
        GK_LOG("Error: pbkdf2 free prng critical error\n");
        BlockLibraryInstance(instance);
        // Without random bytes the template is zeroed and freed by hand. This has to happen before
        // work is zeroed, since that erases the pointer to it.
        if (work->hmac != nullptr) {
            SecureZero(work->hmac, sizeof(*work->hmac));
            free(work->hmac);
        }
        SecureZero(work, sizeof(*work));
    }
    free(work);
}

// U := HMAC(password, data) on a fresh copy of the template.
u32 RunHmac(Pbkdf2Work* work, const u8* data, u64 length)
{
    // DoFinal clears ready and wipes the pads of the context it runs on, so it must be given the
    // copy, never the template.
    memcpy(&work->copy, work->hmac, sizeof(work->copy));
    u32 status = HMACGostR3411_2012Update(&work->copy, data, length);
    if (status != GK_SUCCESS) {
        GK_LOG("Error: pbkdf2 hmac update error\n");
        return status;
    }
    // data may be work->U itself: Update has absorbed it by the time this call overwrites U.
    status = HMACGostR3411_2012DoFinal(&work->copy, work->U);
    if (status != GK_SUCCESS) {
        GK_LOG("Error: pbkdf2 hmac final error\n");
    }
    return status;
}

}  // namespace

extern "C" {

GOSTKERN_API uint32_t PBKDF2(_cryptoLibraryInstance* instance, const uint8_t* password, uint64_t passwordLength,
                             const uint8_t* salt, uint64_t saltLength, uint8_t* out, uint32_t iterations,
                             uint32_t blocks)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (instance == nullptr || password == nullptr || salt == nullptr || out == nullptr || passwordLength == 0 ||
        iterations == 0 || blocks == 0) {
        GK_LOG("Error: pbkdf2 bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        GK_LOG("Error: pbkdf2 library init error\n");
        return GK_ERROR_LIBRARY;
    }
    auto* work = static_cast<Pbkdf2Work*>(malloc(sizeof(Pbkdf2Work)));
    if (work == nullptr || CheckMemory(work, sizeof(*work)) != GK_SUCCESS) {
        free(work);
        GK_LOG("Error: pbkdf2 memory allocate error\n");
        return GK_ERROR_MEMORY;
    }
    u64 passwordUsed = passwordLength < 64 ? passwordLength : 64;
    // Leaves room for the four counter bytes in the 64-byte salt field: 60 + 4 = 64.
    u64 saltUsed = saltLength < 60 ? saltLength : 60;
    memcpy(work->password, password, static_cast<size_t>(passwordUsed));
    memcpy(work->salt, salt, static_cast<size_t>(saltUsed));

    u32 error = GK_SUCCESS;
    // The whole 64-byte field is passed as the key, whatever the password length; size 0 selects
    // the 512-bit HMAC.
    work->hmac = HMACGostR3411_2012Init(instance, work->password, sizeof(work->password), 0, &error);
    if (work->hmac == nullptr) {
        GK_LOG("Error: pbkdf2 hmac init error\n");
        ReleaseWork(instance, work);
        return error;
    }
    u32 status = GK_SUCCESS;
    for (u32 i = 1; i <= blocks && status == GK_SUCCESS; ++i) {
        // The cast keeps the offset in 64 bits; in 32 bits, 64 * (i - 1) would wrap to 0 at i - 1
        // = 2^26.
        u8* block = out + 64 * static_cast<u64>(i - 1);
        // The block number follows the salt big-endian and is overwritten for each block. With an
        // 8-byte salt and i = 1, bytes 8 to 11 become 00 00 00 01 and 12 bytes are hashed.
        work->salt[saltUsed] = static_cast<u8>(i >> 24);
        work->salt[saltUsed + 1] = static_cast<u8>(i >> 16);
        work->salt[saltUsed + 2] = static_cast<u8>(i >> 8);
        work->salt[saltUsed + 3] = static_cast<u8>(i);
        status = RunHmac(work, work->salt, saltUsed + 4);
        if (status != GK_SUCCESS) {
            break;
        }
        memcpy(block, work->U, 64);
        // Starts at 2 because U1 is already in block; with iterations = 1 the block is U1 alone.
        for (u32 j = 2; j <= iterations; ++j) {
            status = RunHmac(work, work->U, 64);
            if (status != GK_SUCCESS) {
                // Leaves only the inner loop; the outer one then stops on its status test. Blocks
                // already written stay in out, so its content counts only on success.
                break;
            }
            for (u32 b = 0; b < 64; ++b) {
                block[b] ^= work->U[b];
            }
        }
    }
    ReleaseWork(instance, work);
    return status;
}

}  // extern "C"
