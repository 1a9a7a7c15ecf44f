// The context of the GOST R 34.13-2015 modes: creation, release, the checked
// block layer over Magma and Kuznyechik, and loading of section keys.
#include "GostR3412Context.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../FaultSeam.h"
#include "../Kernel/Library.h"
#include "../Keys.h"
#include "../EngineUtils.h"
#include "Kuznyechik.h"
#include "Magma.h"

namespace {

// Fresh zeroed memory that passed the memory check; null on failure.
u8* AllocateChecked(u64 length, const char* operation, u32* error)
{
    u8* p = static_cast<u8*>(malloc(length));
    if (p == nullptr) {
        GostR3412LogError(operation, "memory allocate error");
        *error = GK_ERROR_MEMORY;
        return nullptr;
    }
    // A block that fails the check is freed here, so the caller gets either null with
    // GK_ERROR_MEMORY in *error or memory it owns.
    if (CheckMemory(p, length) != GK_SUCCESS) {
        GostR3412LogError(operation, "memory check error");
        free(p);
        *error = GK_ERROR_MEMORY;
        return nullptr;
    }
    return p;
}

// Must agree with the chainLength given at Init, because release overwrites this many bytes. CFB
// keeps a register of two blocks, so Kuznyechik gives 32 and Magma 16.
u64 ChainLength(const _gostR3412Context* c) { return c->mode == GOSTR3412_MODE_CFB ? 2 * c->blockSize : c->blockSize; }

// The context does not store the size of work, so it is derived again from the mode. It must match
// the workLength of Init, or the purge would miss bytes or write past the end. OMAC_ACPKM gives 32
// + 16 = 48 for Kuznyechik and 40 for Magma.
u64 WorkLength(const _gostR3412Context* c)
{
    switch (c->mode) {
    case GOSTR3412_MODE_CTR_ACPKM: return 32;
    case GOSTR3412_MODE_OMAC_ACPKM: return 32 + c->blockSize;
    default: return c->blockSize;
    }
}

// Overwrites with random bytes when the instance is ready, else zeroes.
void Purge(_gostR3412Context* c, void* p, u64 length, bool ready)
{
    if (p == nullptr || length == 0) {
        return;
    }
    if (ready) {
        // If the generator fails, the memory is still cleared with zeroes before the instance is
        // blocked, so the contents do not outlive the call in either case.
        if (GetRandomBytes(c->instance, p, length) != GK_SUCCESS) {
            GK_LOG("Error: gostR 3412 purge context critical error\n");
            SecureZero(p, static_cast<size_t>(length));
            BlockLibraryInstance(c->instance);
        }
    } else {
        SecureZero(p, static_cast<size_t>(length));
    }
}

}  // namespace

void GostR3412LogError(const char* operation, const char* problem)
{
    char line[160];
    snprintf(line, sizeof line, "Error: %s %s\n", operation, problem);
    GK_LOG(line);
}

// The order of the tests matters: the context is dereferenced after its null test, and the mode is
// compared last. The caller evaluates its own pointer tests into argsOk, since this function does
// not see those arguments.
u32 GostR3412CheckCall(_gostR3412Context* context, bool argsOk, u32 mode, const char* operation)
{
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (context == nullptr || !argsOk) {
        GostR3412LogError(operation, "bad args error");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(context->instance) != GK_SUCCESS) {
        GostR3412LogError(operation, "library init error");
        return GK_ERROR_LIBRARY;
    }
    if (context->mode != mode) {
        GostR3412LogError(operation, "context init error");
        return GK_ERROR_CONTEXT;
    }
    return GK_SUCCESS;
}

// A null operation suppresses the log line only; the instance is blocked and GK_ERROR_CALCULATION
// returned either way. The block is put on the whole instance, not just on this context.
u32 GostR3412Fault(_gostR3412Context* context, const char* operation)
{
    if (operation != nullptr) {
        GostR3412LogError(operation, "critical error");
    }
    BlockLibraryInstance(context->instance);
    return GK_ERROR_CALCULATION;
}

// A full block of gamma is made in work, but just the first buffered bytes of it are used. With 5
// bytes buffered, 5 bytes are written at out + *outLength and *outLength grows by 5. The buffered
// count itself is left unchanged.
u32 GostR3412XorBuffered(_gostR3412Context* c, const u8* block, bool useSectionKey, u8* out, u64* outLength,
                         const char* operation)
{
    if (GostR3412_EncryptBlockChecked(c, block, c->work, useSectionKey) != GK_SUCCESS) {
        return GostR3412Fault(c, operation);
    }
    u8* o = out + *outLength;
    for (u64 i = 0; i < c->buffered; ++i) {
        o[i] = c->buffer[i] ^ c->work[i];
    }
    *outLength += c->buffered;
    return GK_SUCCESS;
}

namespace {

// Kuznyechik: one block one way, then back, compared with the input.
inline u32 KuznyechikBlockChecked(_gostR3412Context* context, const u8* in, u8* out, bool encrypt)
{
    // The result stays in t1 until the inverse has confirmed it. This keeps out untouched on
    // failure and keeps in intact for the comparison when both point to the same block.
    u8 t1[16], t2[16];
    (encrypt ? KuznyechikEncryptBlock : KuznyechikDecryptBlock)(in, t1, context->roundKeyShares,
                                                                context->roundKeyMasks);
    // The seam flips one bit between the two passes. The cipher is a permutation, so the inverse
    // then cannot return the input and the comparison below has to fail.
    if (BlockFaultNow()) {
        t1[0] ^= 1;
    }
    (encrypt ? KuznyechikDecryptBlock : KuznyechikEncryptBlock)(t1, t2, context->roundKeyShares,
                                                                context->roundKeyMasks);
    u8 diff = 0;
    // Differences are gathered over all 16 bytes rather than stopping at the first, so the length
    // of the loop does not depend on where the blocks differ.
    for (u32 j = 0; j < 16; ++j) {
        diff |= static_cast<u8>(t2[j] ^ in[j]);
    }
    if (diff != 0) {
        return GK_ERROR_CALCULATION;
    }
    memcpy(out, t1, 16);
    return GK_SUCCESS;
}

}  // namespace

// For Magma the flag picks the share and mask of the section key in the context or those of the
// main key. Kuznyechik has a single round-key store, which GostR3412_LoadKey overwrites on a key
// change, so there is nothing to pick.
u32 GostR3412_EncryptBlockChecked(_gostR3412Context* context, const u8* in, u8* out, bool useSectionKey)
{
    if (context->blockSize == 8) {
        const u32* share = useSectionKey ? context->sectionKeyShare : context->key->share;
        const u32* mask = useSectionKey ? context->sectionKeyMask : context->key->mask;
        return MagmaEncryptBlockChecked(in, out, share, mask);
    }
    return KuznyechikBlockChecked(context, in, out, true);
}

// Magma reads the main key directly here, while Kuznyechik reads the round-key store. That store
// must therefore have been filled first, as expandMainKey does at Init.
u32 GostR3412_DecryptBlockChecked(_gostR3412Context* context, const u8* in, u8* out)
{
    if (context->blockSize == 8) {
        return MagmaDecryptBlockChecked(in, out, context->key->share, context->key->mask);
    }
    return KuznyechikBlockChecked(context, in, out, false);
}

namespace {

// Kuznyechik: count (up to the batch) blocks one way, then back, compared with the input.
u32 KuznyechikRunChecked(_gostR3412Context* context, const u8* in, u8* out, u64 count, bool encrypt)
{
    const u8* shares = context->roundKeyShares;
    const u8* masks = context->roundKeyMasks;
    // Each array holds 32 blocks, 512 bytes. The count must lie between 1 and GOSTR3412_MAX_BATCH:
    // a larger one overruns the arrays, and zero would make the index of the seam below wrap.
    u8 t1[16 * GOSTR3412_MAX_BATCH], t2[16 * GOSTR3412_MAX_BATCH];
    (encrypt ? KuznyechikEncryptBlocks : KuznyechikDecryptBlocks)(in, t1, count, shares, masks);
    if (BlockFaultNow()) {
        // Hits the first byte of the last block, index 48 for a count of 4, so a comparison that
        // stopped short of the end would miss it.
        t1[16 * count - 16] ^= 1;
    }
    (encrypt ? KuznyechikDecryptBlocks : KuznyechikEncryptBlocks)(t1, t2, count, shares, masks);
    u8 diff = 0;
    for (u64 j = 0; j < 16 * count; ++j) {
        diff |= static_cast<u8>(t2[j] ^ in[j]);
    }
    if (diff != 0) {
        return GK_ERROR_CALCULATION;
    }
    memcpy(out, t1, 16 * count);
    return GK_SUCCESS;
}

}  // namespace

// Magma's 4 matches the 32-byte local buffers of the block-run functions below, which hold four
// blocks of 8 bytes.
u64 GostR3412Batch(const _gostR3412Context* context)
{
    return context->blockSize == 16 ? KuznyechikBatch() : 4;
}

// Takes the smallest of batch, left and room. Seven Magma blocks with ample room go as 4, then 2,
// then 1. The result is 0 when left or room is 0, so a loop that advances by it must keep both
// above zero.
u64 GostR3412RunCount(const _gostR3412Context* context, u64 left, u64 room)
{
    u64 count = GostR3412Batch(context);
    if (left < count) {
        count = left;
    }
    if (room < count) {
        count = room;
    }
    // The Magma batch is 4, so 3 is the one odd count above one that can occur. The block left
    // over is taken by a later run.
    if (context->blockSize == 8 && count == 3) {
        count = 2;
    }
    return count;
}

u32 GostR3412_EncryptBlocksChecked(_gostR3412Context* context, const u8* in, u8* out, u64 count, bool useSectionKey)
{
    if (context->blockSize == 16) {
        return KuznyechikRunChecked(context, in, out, count, true);
    }
    const u32* share = useSectionKey ? context->sectionKeyShare : context->key->share;
    const u32* mask = useSectionKey ? context->sectionKeyMask : context->key->mask;
    u8 t[32];
    // Blocks go in pairs, so an odd count would read one block past the input and a count above 4
    // would overrun t. For 4 blocks the pairs start at bytes 0 and 16.
    for (u64 i = 0; i < count; i += 2) {
        if (MagmaEncryptPairChecked(in + 8 * i, t + 8 * i, share, mask) != GK_SUCCESS) {
            return GK_ERROR_CALCULATION;
        }
    }
    // Copied after all pairs have passed, so a failure in the second pair does not leave the first
    // one in out. It also allows in and out to be the same buffer.
    memcpy(out, t, 8 * count);
    return GK_SUCCESS;
}

u32 GostR3412_DecryptBlocksChecked(_gostR3412Context* context, const u8* in, u8* out, u64 count)
{
    if (context->blockSize == 16) {
        return KuznyechikRunChecked(context, in, out, count, false);
    }
    // Holds the plaintext back until both pairs are verified, under the same limit of 2 or 4
    // blocks as in encryption.
    u8 t[32];
    for (u64 i = 0; i < count; i += 2) {
        if (MagmaDecryptPairChecked(in + 8 * i, t + 8 * i, context->key->share, context->key->mask) != GK_SUCCESS) {
            return GK_ERROR_CALCULATION;
        }
    }
    memcpy(out, t, 8 * count);
    return GK_SUCCESS;
}

namespace {

// Kuznyechik with runs of eight blocks or more: the encryptions one after
// another, their checks a run at a time; every block is checked before the
// fold ends.
u32 KuznyechikFoldBatched(_gostR3412Context* context, u8* y, const u8* blocks, u64 count)
{
    // Each input depends on the previous result, so the encryptions have to run in sequence. The
    // decryptions that verify them are independent of one another and can be handed over as one
    // run.
    const u8* shares = context->roundKeyShares;
    const u8* masks = context->roundKeyMasks;
    const u64 batch = KuznyechikBatch();
    alignas(64) u8 inputs[16 * GOSTR3412_MAX_BATCH], values[16 * GOSTR3412_MAX_BATCH], back[16 * GOSTR3412_MAX_BATCH];
    u8 value[16];
    memcpy(value, y, 16);
    u8 diff = 0;
    for (u64 i = 0; i < count;) {
        // The last group may be short: 20 blocks with a batch of 8 are checked as 8, 8 and 4.
        const u64 group = count - i < batch ? count - i : batch;
        for (u64 k = 0; k < group; ++k, ++i) {
            GostR3412Xor(value, blocks + 16 * i, inputs + 16 * k, 16);
            KuznyechikEncryptBlock(inputs + 16 * k, value, shares, masks);
            if (BlockFaultNow()) {
                value[0] ^= 1;
            }
            memcpy(values + 16 * k, value, 16);
        }
        KuznyechikDecryptBlocks(values, back, group, shares, masks);
        for (u64 j = 0; j < 16 * group; ++j) {
            // The differences accumulate over all groups and are judged once after the last. Until
            // then the chain lives in value, so a failed check leaves y as it was.
            diff |= static_cast<u8>(back[j] ^ inputs[j]);
        }
    }
    if (diff != 0) {
        return GK_ERROR_CALCULATION;
    }
    memcpy(y, value, 16);
    return GK_SUCCESS;
}

}  // namespace

u32 GostR3412_FoldChecked(_gostR3412Context* context, u8* y, const u8* blocks, u64 count, bool useSectionKey)
{
    const u64 n = context->blockSize;
    // Magma, and a single Kuznyechik block, gain nothing from the overlapped checks below and go
    // through the one-block function. A count of zero returns success with y unchanged.
    if (n == 8 || count < 2) {
        for (u64 i = 0; i < count; ++i) {
            GostR3412Xor(y, blocks + n * i, y, n);
            if (GostR3412_EncryptBlockChecked(context, y, y, useSectionKey) != GK_SUCCESS) {
                return GK_ERROR_CALCULATION;
            }
        }
        return GK_SUCCESS;
    }
    if (KuznyechikBatch() >= 8) {
        return KuznyechikFoldBatched(context, y, blocks, count);
    }
    // Kuznyechik: the check of each block runs beside the encryption of the
    // next one; every block is checked before the run ends.
    const u8* shares = context->roundKeyShares;
    const u8* masks = context->roundKeyMasks;
    u8 x[16], previous[16], value[16], check[16];
    // At least two blocks are left to this path, so the first is encrypted ahead of the loop and
    // its check is deferred to the first pass.
    GostR3412Xor(y, blocks, previous, 16);
    KuznyechikEncryptBlock(previous, value, shares, masks);
    if (BlockFaultNow()) {
        value[0] ^= 1;
    }
    u8 diff = 0;
    for (u64 i = 1; i < count; ++i) {
        GostR3412Xor(value, blocks + 16 * i, x, 16);
        // Encrypts x into value and, in the same call, decrypts the old value into check. For
        // three blocks, pass 1 encrypts block 1 and checks block 0, pass 2 encrypts block 2 and
        // checks block 1, and the decryption after the loop checks block 2.
        KuznyechikEncryptDecrypt(x, value, value, check, shares, masks);
        if (BlockFaultNow()) {
            value[0] ^= 1;
        }
        for (u32 j = 0; j < 16; ++j) {
            diff |= static_cast<u8>(check[j] ^ previous[j]);
        }
        // Must follow the comparison: check belongs to the input of the block before, and x
        // becomes the expected value for the next pass.
        memcpy(previous, x, 16);
    }
    // The last encryption has no successor to carry its check, so it is inverted on its own.
    KuznyechikDecryptBlock(value, check, shares, masks);
    for (u32 j = 0; j < 16; ++j) {
        diff |= static_cast<u8>(check[j] ^ previous[j]);
    }
    if (diff != 0) {
        return GK_ERROR_CALCULATION;
    }
    memcpy(y, value, 16);
    return GK_SUCCESS;
}

// For Magma this rewrites the section key share, for Kuznyechik the round keys, so whatever key
// was loaded there before is gone. The masks must already be in the context.
u32 GostR3412_LoadKey(_gostR3412Context* context, const u8* key, const char* operation)
{
    if (context->blockSize == 8) {
        u32 words[8];
        BytesToWordsBE(key, 32, words);
        for (u32 i = 0; i < 8; ++i) {
            // Subtraction modulo 2^32 makes share + mask equal the key word again. Word 5 with
            // mask 7 is stored as 0xFFFFFFFE, and adding 7 wraps back to 5.
            context->sectionKeyShare[i] = words[i] - context->sectionKeyMask[i];
        }
        // The unmasked key words would otherwise stay on the stack.
        SecureZero(words, sizeof words);
        return GK_SUCCESS;
    }
    u32 error = GK_SUCCESS;
    // KuznyechikExpandKey takes a key object, so the raw bytes are wrapped in one that lives just
    // for the expansion.
    _secretKey* temporary = CreateKeyFromShares(context->instance, KEY_TYPE_GOSTR3412_2015, key,
                                                context->roundKeyMasks, 32, nullptr, &error);
    if (temporary == nullptr) {
        GostR3412LogError(operation, "create temporary secret key error");
        return error;
    }
    KuznyechikExpandKey(temporary, context->roundKeyShares, context->roundKeyMasks);
    u32 status = DeleteKey(context->instance, temporary);
    // By now the round keys have been replaced, yet a failed deletion still fails the call. The
    // status of the deletion takes precedence over GK_ERROR_LIBRARY.
    if (status != GK_SUCCESS || IsLibraryInitialized(context->instance) != GK_SUCCESS) {
        GostR3412LogError(operation, "delete temporary secret key error");
        return status != GK_SUCCESS ? status : GK_ERROR_LIBRARY;
    }
    return GK_SUCCESS;
}

void OmacShiftSubkey(u8* value, u64 n)
{
    // The top bit has to be saved before the loop shifts it out of value[0]. For n = 8, the string
    // 80 00 00 00 00 00 00 01 becomes 00 00 00 00 00 00 00 19: the last byte is 02 XOR 1B.
    u8 top = static_cast<u8>(value[0] >> 7);
    for (u64 i = 0; i + 1 < n; ++i) {
        value[i] = static_cast<u8>(value[i] << 1 | value[i + 1] >> 7);
    }
    u8 b = n == 8 ? 0x1B : 0x87;
    // 0 - top is all ones for 1 and zero for 0, so the constant is applied without branching on a
    // bit of the subkey.
    value[n - 1] = static_cast<u8>(value[n - 1] << 1) ^ static_cast<u8>(b & (0 - top));
}

void GostR3412InitOperation(const char* modeName, char* text, u64 size)
{
    // The block size is not consulted, so contexts of both ciphers get the same text for a given
    // mode.
    snprintf(text, size, strcmp(modeName, "ECB") == 0 ? "gostR 3412 %s init" : "gostR 3412 64 %s init", modeName);
}

_gostR3412Context* GostR3412Init(const GostR3412InitArgs* args, u32* error)
{
    char operation[64];
    GostR3412InitOperation(args->modeName, operation, sizeof operation);
    // Returns before error is looked at, so *error is not set in this case.
    if (!GlobalsSet()) {
        return nullptr;
    }
    if (error == nullptr) {
        GostR3412LogError(operation, "cannot return error code");
        return nullptr;
    }
    *error = GK_SUCCESS;
    bool blockSizeOk = args->blockSize == 8 || args->blockSize == 16;
    // A null IV is accepted when ivLength is 0.
    if (args->instance == nullptr || args->key == nullptr || (args->ivLength > 0 && args->iv == nullptr) ||
        (args->paramsBeforeBlockSize && !args->paramsOk) || !blockSizeOk || !args->paramsOk) {
        GostR3412LogError(operation, "bad args error");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    return GostR3412NewContext(args, error);
}

_gostR3412Context* GostR3412NewContext(const GostR3412InitArgs* args, u32* error)
{
    char operation[64];
    GostR3412InitOperation(args->modeName, operation, sizeof operation);
    // The checks of key type, instance and key lifetime precede the first allocation, so their
    // failures have nothing to release.
    if (!IsSymmetricKeyOfType(args->key, KEY_TYPE_GOSTR3412_2015)) {
        GostR3412LogError(operation, "bad args error");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    if (IsLibraryInitialized(args->instance) != GK_SUCCESS) {
        GostR3412LogError(operation, "library init error");
        *error = GK_ERROR_LIBRARY;
        return nullptr;
    }
    if (CheckKeyLifetime(args->key) != GK_SUCCESS) {
        char name[64];
        snprintf(name, sizeof name, strcmp(args->modeName, "ECB") == 0 ? "gostR 3412 %s" : "gostR 3412 64 %s",
                 args->modeName);
        GostR3412LogError(name, "key lifetime error");
        *error = GK_ERROR_TIME;
        return nullptr;
    }
    _gostR3412Context* c = reinterpret_cast<_gostR3412Context*>(AllocateChecked(sizeof(_gostR3412Context), operation, error));
    if (c == nullptr) {
        return nullptr;
    }
    // Null pointers and zero counters let GostR3412ReleaseContext handle a context that was only
    // partly built.
    memset(c, 0, sizeof(_gostR3412Context));
    c->blockSize = args->blockSize;
    c->key = args->key;
    c->instance = args->instance;
    c->mode = args->mode;  // provisional: the buffer lengths follow it; cleared below until Init ends
    // Once a step fails, ok skips the remaining ones, so *error keeps the code of the first
    // failure.
    bool ok = true;
    if (args->chainLength > 0) {
        ok = (c->chain = AllocateChecked(args->chainLength, operation, error)) != nullptr;
    }
    if (ok && args->workLength > 0) {
        ok = (c->work = AllocateChecked(args->workLength, operation, error)) != nullptr;
    }
    if (ok && args->hasBuffer) {
        ok = (c->buffer = AllocateChecked(args->blockSize, operation, error)) != nullptr;
    }
    if (ok && args->blockSize == 16) {
        char name[64], storeOperation[64];
        snprintf(name, sizeof name, "gostR 3412 %s", args->modeName);
        snprintf(storeOperation, sizeof storeOperation, "gostR 3412 %s init", args->modeName);
        c->roundKeyShares = AllocateChecked(KUZNYECHIK_ROUND_KEYS_SIZE, storeOperation, error);
        c->roundKeyMasks = c->roundKeyShares != nullptr ? AllocateChecked(KUZNYECHIK_ROUND_KEYS_SIZE, storeOperation, error)
                                                        : nullptr;
        if (c->roundKeyShares == nullptr || c->roundKeyMasks == nullptr) {
            // The masks have to be random before the expansion, which stores the round keys under
            // them. A generator failure also blocks the instance.
            ok = false;
        } else if (GetRandomBytes(args->instance, c->roundKeyMasks, KUZNYECHIK_ROUND_KEYS_SIZE) != GK_SUCCESS) {
            GostR3412LogError(name, "generate mask critical error");
            BlockLibraryInstance(args->instance);
            *error = GK_ERROR_PRNG;
            ok = false;
        } else if (args->expandMainKey) {
            KuznyechikExpandKey(args->key, c->roundKeyShares, c->roundKeyMasks);
        } else {
            // No key is in the store yet; GostR3412_LoadKey has to fill it before blocks are
            // encrypted with it.
            memset(c->roundKeyShares, 0, KUZNYECHIK_ROUND_KEYS_SIZE);
        }
    }
    if (ok && args->sectionKey && args->blockSize == 8) {
        // The section key starts as a copy of the main key. GostR3412_LoadKey later replaces the
        // share alone and computes it against the mask held here.
        memcpy(c->sectionKeyShare, args->key->share, sizeof c->sectionKeyShare);
        memcpy(c->sectionKeyMask, args->key->mask, sizeof c->sectionKeyMask);
    }
    if (ok && args->ivLength > 0) {
        // ivLength must not exceed chainLength. In CTR with Kuznyechik, 8 bytes go into a chain of
        // 16 and the rest is left to the counter.
        memcpy(c->chain, args->iv, args->ivLength);
    }
    if (!ok) {
        GostR3412ReleaseContext(c);
        return nullptr;
    }
    return c;
}

void GostR3412ReleaseContext(_gostR3412Context* c)
{
    if (c == nullptr) {
        return;
    }
    // Read once and used for all the purges below: random bytes when ready, zeroes otherwise.
    bool ready = IsLibraryInitialized(c->instance) == GK_SUCCESS;
    if (!ready) {
        GK_LOG("Error: gostR 3412 purge context library init error\n");
    }
    if (c->roundKeyShares != nullptr) {
        Purge(c, c->roundKeyShares, KUZNYECHIK_ROUND_KEYS_SIZE, ready);
    }
    free(c->roundKeyShares);
    free(c->roundKeyMasks);
    // The length comes from mode and blockSize, so the structure must keep both until its buffers
    // have been overwritten.
    Purge(c, c->chain, c->chain != nullptr ? ChainLength(c) : 0, ready);
    Purge(c, c->work, c->work != nullptr ? WorkLength(c) : 0, ready);
    if (c->mode == GOSTR3412_MODE_CTR_ACPKM || c->mode == GOSTR3412_MODE_OMAC_ACPKM) {
        Purge(c, c->sectionKeyShare, sizeof c->sectionKeyShare, ready);
    }
    free(c->chain);
    free(c->work);
    free(c->buffer);
    // Releases the owned inner context by the same path; the null test at the top ends the
    // recursion. The secret key is only referenced, so it is not released.
    GostR3412ReleaseContext(c->inner);
    SecureZero(c, sizeof(_gostR3412Context));
    free(c);
}

extern "C" {

GOSTKERN_API void FreeGostR3412Context(_gostR3412Context* context)
{
    GK_EXPORT_ENTRY();
    if (context == nullptr || !GlobalsSet()) {
        return;
    }
    GostR3412ReleaseContext(context);
}

}  // extern "C"
