// HMAC_GOSTR3411_2012_256 and _512 (RFC 2104 with a 64-byte block).
#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include "GostR3411.h"
#include "../Kernel/Library.h"
#include "../EngineUtils.h"

// Computes HMAC over the 2012 digest for keys of 1 to 64 bytes. HMACGostR3411_2012Init allocates a
// context and absorbs the inner pad at once, Update feeds data into the same embedded digest, and
// DoFinal closes the inner hash, restarts that digest for the outer one and clears ready, so a
// context gives one result. The context must still be released with FreeGostR3411HmacContext after
// DoFinal. A byte copy taken before DoFinal is a separate HMAC under the same key, which the
// PBKDF2 and PRF code rely on.
static_assert(offsetof(_gostR3411HmacContext, inner) == offsetof(_gostR3411HmacContext, pad) + 64,
              "pad and inner are wiped as one range");

namespace {

// The Update/DoFinal frame: globals, arguments, instance, a ready context.
// Both calls log as "update". 65535 to go on.
u32 CheckHmacCall(const _gostR3411HmacContext* context, bool argsOk)
{
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    // The null test has to come before the library check, which reads context->instance.
    if (context == nullptr || !argsOk) {
        GK_LOG("Error: HMAC gostR 3411 2012 update bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(context->instance) != GK_SUCCESS) {
        GK_LOG("Error: HMAC gostR 3411 2012 update library init error\n");
        return GK_ERROR_CONTEXT;
    }
    // DoFinal clears ready, so an Update or a second DoFinal on a finished context ends here.
    if (context->ready != 1) {
        GK_LOG("Error: HMAC gostR 3411 2012 update context init error\n");
        return GK_ERROR_CONTEXT;
    }
    return GK_SUCCESS;
}

}  // namespace

extern "C" {

GOSTKERN_API _gostR3411HmacContext* HMACGostR3411_2012Init(_cryptoLibraryInstance* instance, const uint8_t* key,
                                                           uint64_t keyLength, uint8_t size, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return nullptr;
    }
    if (error == nullptr) {
        GK_LOG("Error: HMAC gostR 3411 2012 init cannot return error code\n");
        return nullptr;
    }
    *error = GK_SUCCESS;
    if (instance == nullptr) {
        *error = GK_ERROR_BAD_ARGS;
        GK_LOG("Error: HMAC gostR 3411 2012 bad args error\n");
        return nullptr;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        *error = GK_ERROR_LIBRARY;
        GK_LOG("Error: HMAC gostR 3411 2012 library init error\n");
        return nullptr;
    }
    // Keys longer than the 64-byte block are refused, not hashed down first as RFC 2104 allows.
    // size is 0 for 512 bits and 1 for 256.
    if (key == nullptr || keyLength == 0 || keyLength > 64 || size > 1) {
        *error = GK_ERROR_BAD_ARGS;
        GK_LOG("Error: HMAC gostR 3411 2012 bad args error\n");
        return nullptr;
    }
    auto* context = static_cast<_gostR3411HmacContext*>(malloc(sizeof(_gostR3411HmacContext)));
    if (context == nullptr || CheckMemory(context, sizeof(*context)) != GK_SUCCESS) {
        free(context);
        *error = GK_ERROR_MEMORY;
        GK_LOG("Error: HMAC gostR 3411 2012 memory allocate error\n");
        return nullptr;
    }
    // ready stays 0 until the inner pad has been absorbed, so a half-built context does not pass
    // CheckHmacCall.
    context->ready = 0;
    context->instance = instance;
    GostR3411_2012InitState(instance, &context->digest, size);
    memset(context->pad, 0x36, sizeof(context->pad));
    // Positions past keyLength keep 0x36, which equals padding the key with zeros: a 32-byte key
    // leaves pad[32..63] at 0x36.
    for (u64 i = 0; i < keyLength; ++i) {
        context->pad[i] ^= key[i];
    }
    u32 status = DigestGostR3411_2012Update(&context->digest, context->pad, sizeof(context->pad));
    if (status != GK_SUCCESS) {
        // pad already holds key material, so the context goes through the wiping release and not a
        // plain free.
        FreeGostR3411HmacContext(context);
        *error = status;
        return nullptr;
    }
    memset(context->inner, 0, sizeof(context->inner));
    context->digestSize = size == 1 ? 32 : 64;
    context->ready = 1;
    return context;
}

GOSTKERN_API uint32_t HMACGostR3411_2012Update(_gostR3411HmacContext* context, const uint8_t* data, uint64_t length)
{
    GK_EXPORT_ENTRY();
    u32 frame = CheckHmacCall(context, data != nullptr);
    if (frame != GK_SUCCESS) {
        return frame;
    }
    return DigestGostR3411_2012Update(&context->digest, data, length);
}

GOSTKERN_API uint32_t HMACGostR3411_2012DoFinal(_gostR3411HmacContext* context, uint8_t* out)
{
    GK_EXPORT_ENTRY();
    u32 frame = CheckHmacCall(context, out != nullptr);
    if (frame != GK_SUCCESS) {
        return frame;
    }
    // From here on the context cannot be finished a second time.
    context->ready = 0;
    // The inner hash goes to context->inner because the digest itself is about to be restarted for
    // the outer hash.
    u32 status = DigestGostR3411_2012DoFinal(&context->digest, context->inner);
    if (status == GK_SUCCESS) {
        // Turns key ^ 0x36 into key ^ 0x5C without needing the key again: key byte 0x01 is stored
        // as 0x37, and 0x37 ^ 0x6A gives 0x5D.
        for (u32 i = 0; i < sizeof(context->pad); ++i) {
            context->pad[i] ^= 0x36 ^ 0x5C;
        }
        GostR3411_2012InitState(context->instance, &context->digest, context->digestSize == 32 ? 1 : 0);
        status = DigestGostR3411_2012Update(&context->digest, context->pad, sizeof(context->pad));
    }
    if (status == GK_SUCCESS) {
        // Only digestSize bytes of inner are hashed; in 256-bit mode its upper 32 bytes are
        // unused.
        status = DigestGostR3411_2012Update(&context->digest, context->inner, context->digestSize);
    }
    if (status == GK_SUCCESS) {
        status = DigestGostR3411_2012DoFinal(&context->digest, out);
    }
    // pad and inner are adjacent: one draw overwrites both.
    if (WipeSecret(context->instance, context->pad, sizeof(context->pad) + sizeof(context->inner)) != GK_SUCCESS) {
        // A failed wipe outranks the HMAC status: the instance is blocked and the error returned
        // even if out has already been written.
        GK_LOG("Error: HMAC gostR 3411 2012 final prng error\n");
        BlockLibraryInstance(context->instance);
        return GK_ERROR_PRNG;
    }
    return status;
}

GOSTKERN_API void FreeGostR3411HmacContext(_gostR3411HmacContext* context)
{
    GK_EXPORT_ENTRY();
    if (context == nullptr) {
        return;
    }
    // Read before the wipe, which overwrites the whole context including this pointer;
    // BlockLibraryInstance may still need it.
    _cryptoLibraryInstance* instance = context->instance;
    bool ready = IsLibraryInitialized(instance) == GK_SUCCESS;
    if (!ready) {
        GK_LOG("Error: gostr 3411 2012 HMAC free library init error\n");
    }
    if (!ready || WipeSecret(instance, context, sizeof(*context)) != GK_SUCCESS) {
        GK_LOG("Error: gostr 3411 2012 HMAC free prng critical error\n");
        BlockLibraryInstance(instance);
        SecureZero(context, sizeof(*context));  // no random bytes: at least no key left behind
    }
    free(context);
}

}  // extern "C"
