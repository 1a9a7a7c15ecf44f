// The PRNG: fresh system random bytes encrypted with Magma under a masked key,
// every 32-byte block checked by the quick sequence test.
#include "Prng.h"

#include <stdlib.h>
#include <string.h>

#include "KeyBox.h"
#include "Library.h"
#include "RandomTests.h"
#include "SystemRandom.h"
#include "../ByteOrder.h"
#include "../EngineUtils.h"
#include "../Gost28147_89/Gost89Core.h"
#include "../Gost28147_89/Gost89Sboxes.h"

namespace {

// Blocks tried by one PrngStep before the generator is declared dead.
const u32 prngStepAttempts = 5;
// Must stay 32: PrngInitAdvanced copies that many seed bytes as the key part of its material.
const u64 seedLength = 32;

// Reads 32 bytes as eight big-endian words: the bytes 01 02 03 04 become 0x01020304.
void LoadWordsBE(u32* words, const u8* bytes)
{
    for (int i = 0; i < 8; ++i) {
        words[i] = LoadBE32(bytes + 4 * i);
    }
}

// The memory comes from malloc and is not cleared, so the caller must fill keyShare and keyMask
// before the first step and set kind before the state is used for requests. On failure *error is
// set and null is returned; checkText is the log line for a failed memory check.
_prngState* AllocateState(u32* error, const char* checkText)
{
    auto* state = static_cast<_prngState*>(malloc(sizeof(_prngState)));
    if (state == nullptr) {
        *error = GK_ERROR_MEMORY;
        GK_LOG("Error: init prng memory allocate error");
        return nullptr;
    }
    if (CheckMemory(state, sizeof(*state)) != GK_SUCCESS) {
        free(state);
        *error = GK_ERROR_MEMORY;
        GK_LOG(checkText);
        return nullptr;
    }
    return state;
}

// Steps before each copy, so no block is handed out twice. A request for 70 bytes takes three
// steps, copies 32, 32 and 6 bytes, and never hands out the other 26 bytes of the last block.
u32 FillRandom(_prngState* state, void* buffer, u64 length)
{
    u8* out = static_cast<u8*>(buffer);
    while (length > 0) {
        u32 status = PrngStep(state);
        if (status != GK_SUCCESS) {
            // A refused request hands out none of its bytes.
            SecureZero(buffer, static_cast<size_t>(out - static_cast<u8*>(buffer)));
            return status;
        }
        u64 take = length < sizeof(state->block) ? length : sizeof(state->block);
        memcpy(out, state->block, static_cast<size_t>(take));
        out += take;
        length -= take;
    }
    return GK_SUCCESS;
}

// A missing PIN passes only if it is optional and its length is 0. A PIN that is given must reach
// the minimum length even where it is optional.
bool PinAcceptable(const u8* pin, u64 pinLength, bool required)
{
    if (pin == nullptr) {
        return !required && pinLength == 0;
    }
    return pinLength >= prngMinimumPinLength;
}

}  // namespace

// K := the state's current output block; the mask stays. The block is
// wiped, so that K is not left unmasked in the state; every request steps
// before it copies.
void PrngRekeyFromBlock(_prngState* state)
{
    for (int i = 0; i < 8; ++i) {
        // The key is kept as two parts whose sum modulo 2^32 is the key word. With block word 3
        // and mask word 5 the share is 0xFFFFFFFE, and adding 5 gives 3 again.
        state->keyShare[i] = LoadBE32(state->block + 4 * i) - state->keyMask[i];
    }
    SecureZero(state->block, sizeof(state->block));
}

// Encrypts the 32 bytes in place. The key is passed on as its share and mask, without being added
// up here.
u32 PrngEncryptBlocks(const _prngState* state, u8* block)
{
    // The four 8-byte blocks are independent: one interleaved pass.
    return Gost89EncryptMagmaBlocks4(block, state->keyShare, state->keyMask, kSboxParamZExpanded) == GK_SUCCESS
               ? GK_SUCCESS
               : GK_FAIL;
}

// Leaves one fresh, encrypted and tested block in state->block, or marks the state dead. Both
// random-bytes callbacks refuse a dead state, so a failure here is final for that state.
u32 PrngStep(_prngState* state)
{
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (state == nullptr) {
        GK_LOG("Error: prng step bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    // Every byte of a block is the low byte of one fresh 32-bit system word;
    // only those bytes are drawn, as the rest of each word would be dropped.
    for (u32 attempt = 0; attempt < prngStepAttempts; ++attempt) {
        // No fresh bytes, no block: anything put in their place would be
        // the same output at every step.
        if (!SystemRandomFill(state->block, sizeof(state->block))) {
            SecureZero(state->block, sizeof(state->block));
            state->kind = PRNG_INIT_DEAD;
            GK_LOG("Error: prng step system random error\n");
            return GK_ERROR_PRNG;
        }
        // A failed encryption or sequence test uses up one attempt, and the next one starts from
        // newly drawn bytes instead of encrypting the rejected block again.
        if (PrngEncryptBlocks(state, state->block) == GK_SUCCESS &&
            TestRandomSequence(state->block, nullptr) == GK_SUCCESS) {
            return GK_SUCCESS;
        }
    }
    state->kind = PRNG_INIT_DEAD;
    GK_LOG("Error: prng step critical error\n");
    return GK_FAIL;
}

void FreePrngState(void* state)
{
    if (state != nullptr) {
        // The wipe comes before free because the state holds both key parts and the last output
        // block.
        SecureZero(state, sizeof(_prngState));
        free(state);
    }
}

// Keeps the pointers and does not copy the arrays, so they must stay valid until InitSelftestPrng
// has read them.
void* CreateSelftestPrngInitData(const u8* key, const u8* mask, const u8* iv, u32* error)
{
    if (!GlobalsSet()) {
        return nullptr;
    }
    if (error == nullptr) {
        GK_LOG("Error: create prng init cannot return error code\n");
        return nullptr;
    }
    *error = GK_SUCCESS;
    if (key == nullptr || mask == nullptr || iv == nullptr) {
        *error = GK_ERROR_BAD_ARGS;
        GK_LOG("Error: create prng init bad args error\n");
        return nullptr;
    }
    auto* data = static_cast<_prngInitDataSelftest*>(malloc(sizeof(_prngInitDataSelftest)));
    if (data == nullptr) {
        *error = GK_ERROR_MEMORY;
        GK_LOG("Error: create prng init memory allocate error\n");
        return nullptr;
    }
    data->kind = PRNG_INIT_SELFTEST;
    data->key = key;
    data->mask = mask;
    data->iv = iv;
    return data;
}

// Frees only the structure; the arrays it points to belong to the caller.
void FreeSelftestPrngInitData(void* data) { free(data); }

// Makes one block under the given key, turns that block into the new key, and only then marks the
// state usable. The caller owns the result and releases it with FreePrngState.
void* InitSelftestPrng(_cryptoLibraryInstance*, void* initData, u32* error)
{
    if (!GlobalsSet()) {
        return nullptr;
    }
    if (error == nullptr) {
        GK_LOG("Error: init prng cannot return error code\n");
        return nullptr;
    }
    *error = GK_SUCCESS;
    auto* data = static_cast<const _prngInitDataSelftest*>(initData);
    if (data == nullptr) {
        *error = GK_ERROR_BAD_ARGS;
        GK_LOG("Error: init prng bad args error\n");
        return nullptr;
    }
    if (data->kind != PRNG_INIT_SELFTEST) {
        *error = GK_ERROR_BAD_ARGS;
        GK_LOG("Error: init prng data type error\n");
        return nullptr;
    }
    _prngState* state = AllocateState(error, "ERROR: init prng memory check error\n");
    if (state == nullptr) {
        return nullptr;
    }
    // The words are loaded as the share itself, so the starting key is the sum of key and mask.
    // PrngInitAdvanced treats a seed differently: there the mask is subtracted first.
    LoadWordsBE(state->keyShare, data->key);
    LoadWordsBE(state->keyMask, data->mask);
    // This first step is needed for the rekey below, which takes its new key from state->block.
    if (PrngStep(state) != GK_SUCCESS) {
        FreePrngState(state);
        *error = GK_ERROR_PRNG;
        GK_LOG("Error: init prng initialisation failed\n");
        return nullptr;
    }
    PrngRekeyFromBlock(state);
    state->kind = PRNG_INIT_SELFTEST;
    return state;
}

u32 GetRandomBytesSelftest(_cryptoLibraryInstance* instance, void* buffer, u64 length)
{
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    // Tested before the pointers, so an empty request succeeds even with a null buffer.
    // GetRandomBytesAdvanced checks its pointers first and refuses that.
    if (length == 0) {
        return GK_SUCCESS;
    }
    if (instance == nullptr || buffer == nullptr || instance->prngState == nullptr) {
        GK_LOG("Error: GetRandomBytes bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    auto* state = static_cast<_prngState*>(instance->prngState);
    if (state->kind == PRNG_INIT_DEAD) {
        GK_LOG("Error: GetRandomBytes prng context init error\n");
        return GK_ERROR_CONTEXT;
    }
    return FillRandom(state, buffer, length);
}

extern "C" {

// Copies the PIN and the seed, so the caller may wipe its own buffers afterwards. The result is
// released with FreePrngInitData, which also cleans up after a failure part way through.
GOSTKERN_API _prngInitDataAdvanced* CreatePrngInitData(PRNGinitType kind, const uint8_t* pin, uint64_t pinLength,
                                                       const uint8_t* seed, const char* directory, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return nullptr;
    }
    if (error == nullptr) {
        GK_LOG("Error: create prng init cannot return error code\n");
        return nullptr;
    }
    *error = GK_SUCCESS;
    if (kind != PRNG_INIT_SEED && kind != PRNG_INIT_KEY_BOX) {
        *error = GK_ERROR_BAD_ARGS;
        GK_LOG("Error: create prng init bad args error\n");
        return nullptr;
    }
    if (!PinAcceptable(pin, pinLength, kind == PRNG_INIT_KEY_BOX)) {
        *error = GK_ERROR_BAD_ARGS;
        GK_LOG("Error: create prng init bad PIN-code error\n");
        return nullptr;
    }
    auto* data = static_cast<_prngInitDataAdvanced*>(malloc(sizeof(_prngInitDataAdvanced)));
    if (data == nullptr) {
        *error = GK_ERROR_MEMORY;
        GK_LOG("Error: create prng init memory allocate error\n");
        return nullptr;
    }
    if (CheckMemory(data, sizeof(*data)) != GK_SUCCESS) {
        free(data);
        *error = GK_ERROR_MEMORY;
        GK_LOG("Error: create prng init memory check error\n");
        return nullptr;
    }
    data->kind = kind;
    // Fields are cleared before the first step that can fail, because FreePrngInitData reads these
    // pointers and malloc leaves them undefined.
    data->pin = nullptr;
    data->pinLength = 0;
    data->seed = nullptr;
    data->directory = nullptr;

    if (pin != nullptr) {
        data->pin = static_cast<u8*>(malloc(static_cast<size_t>(pinLength)));
        if (data->pin == nullptr) {
            FreePrngInitData(data);
            *error = GK_ERROR_MEMORY;
            GK_LOG("Error: create prng init memory allocate error\n");
            return nullptr;
        }
        memcpy(data->pin, pin, static_cast<size_t>(pinLength));
        data->pinLength = pinLength;
    }
    // The seed is required for this kind and ignored for PRNG_INIT_KEY_BOX.
    if (kind == PRNG_INIT_SEED) {
        if (seed == nullptr) {
            FreePrngInitData(data);
            *error = GK_ERROR_BAD_ARGS;
            GK_LOG("Error: create prng init no iv error\n");
            return nullptr;
        }
        data->seed = static_cast<u8*>(malloc(seedLength));
        if (data->seed == nullptr) {
            FreePrngInitData(data);
            *error = GK_ERROR_MEMORY;
            GK_LOG("Error: create prng init memory allocate error\n");
            return nullptr;
        }
        memcpy(data->seed, seed, seedLength);
    }
    bool tooLong;
    u32 status = CopyKeyBoxDirectory(directory, &data->directory, &tooLong);
    if (status != GK_SUCCESS) {
        FreePrngInitData(data);
        *error = status;
        if (status == GK_ERROR_MEMORY) {
            GK_LOG("Error: create prng init allocate memory error\n");
        } else if (tooLong) {
            GK_LOG("Error: create prng init too long path error\n");
        } else {
            GK_LOG("Error: create prng init directory not exists\n");
        }
        return nullptr;
    }
    return data;
}

// Wipes the PIN and seed before freeing them, and the structure last, since its pointers and
// pinLength are needed until then. Null is accepted.
GOSTKERN_API void FreePrngInitData(_prngInitDataAdvanced* data)
{
    GK_EXPORT_ENTRY();
    if (data == nullptr) {
        return;
    }
    if (data->pin != nullptr) {
        SecureZero(data->pin, static_cast<size_t>(data->pinLength));
        free(data->pin);
    }
    if (data->seed != nullptr) {
        SecureZero(data->seed, seedLength);
        free(data->seed);
    }
    free(data->directory);
    SecureZero(data, sizeof(*data));
    free(data);
}

// Builds the generator state from a seed or a key box and, if a PIN was given, writes a new key
// box. The instance must already have a working generator, because the mask and iv are drawn from
// it. The state is returned to the caller and not installed here; InitCryptoLibraryInstance does
// that when this function is its prngInit callback.
GOSTKERN_API void* PrngInitAdvanced(_cryptoLibraryInstance* instance, void* initData, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return nullptr;
    }
    if (error == nullptr) {
        GK_LOG("Error: init prng cannot return error code\n");
        return nullptr;
    }
    if (instance == nullptr || initData == nullptr) {
        *error = GK_ERROR_BAD_ARGS;
        GK_LOG("Error: init prng bad args error\n");
        return nullptr;
    }
    *error = GK_SUCCESS;
    // The checks of CreatePrngInitData are repeated, since initData arrives as an untyped pointer.
    auto* data = static_cast<const _prngInitDataAdvanced*>(initData);
    if (data->kind == PRNG_INIT_SEED) {
        if (!PinAcceptable(data->pin, data->pinLength, false)) {
            *error = GK_ERROR_BAD_ARGS;
            GK_LOG("Error: init prng bad PIN-code error\n");
            return nullptr;
        }
        if (data->seed == nullptr) {
            *error = GK_ERROR_BAD_ARGS;
            GK_LOG("Error: init prng bad args error\n");
            return nullptr;
        }
    } else if (data->kind == PRNG_INIT_KEY_BOX) {
        if (!PinAcceptable(data->pin, data->pinLength, true)) {
            *error = GK_ERROR_BAD_ARGS;
            GK_LOG("Error: init prng bad PIN-code error\n");
            return nullptr;
        }
    } else {
        *error = GK_ERROR_BAD_ARGS;
        GK_LOG("Error: init prng data type error\n");
        return nullptr;
    }
    const bool withPin = data->pin != nullptr;

    _prngState* state = AllocateState(error, "Error: init prng memory check error\n");
    if (state == nullptr) {
        return nullptr;
    }

    u8 mask[32];
    u8 iv[keyBoxIvSize];
    // A failed draw also blocks the instance, because GetRandomBytes sets its state to 0.
    u32 status = GetRandomBytes(instance, mask, sizeof(mask));
    if (status != GK_SUCCESS) {
        GK_LOG("Error: init prng create mask error\n");
        FreePrngState(state);
        *error = status;
        return nullptr;
    }
    // The iv is used only for the new key box, which is written only when there is a PIN.
    if (withPin) {
        status = GetRandomBytes(instance, iv, sizeof(iv));
        if (status != GK_SUCCESS) {
            GK_LOG("Error: init prng create iv error\n");
            FreePrngState(state);
            *error = status;
            return nullptr;
        }
    }

    u8 material[64];  // key part, mask part
    u32 counter = 0;
    if (data->kind == PRNG_INIT_SEED) {
        // The seed must pass the same sequence test as the generator's output blocks before it may
        // serve as a key.
        if (TestRandomSequence(data->seed, nullptr) != GK_SUCCESS) {
            GK_LOG("Error: init prng bad initialisation sequence error\n");
            FreePrngState(state);
            *error = GK_ERROR_BAD_ARGS;
            return nullptr;
        }
        memcpy(material, data->seed, 32);
        memcpy(material + 32, mask, 32);
    } else {
        // Fills both halves of the material and the key counter; for a seed the counter stays 0.
        status = ReadKeyBoxForInit(instance, data, material, &counter);
        if (status != GK_SUCCESS) {
            SecureZero(material, sizeof(material));
            FreePrngState(state);
            *error = status;
            return nullptr;
        }
    }
    LoadWordsBE(state->keyShare, material);
    LoadWordsBE(state->keyMask, material + 32);
    // A seed is the plain key, so the mask is subtracted to get the share, as in
    // PrngRekeyFromBlock. Key box material is used as loaded, its first half already being the
    // share.
    if (data->kind == PRNG_INIT_SEED) {
        for (int i = 0; i < 8; ++i) {
            state->keyShare[i] -= state->keyMask[i];
        }
    }

    // Fills state->block for the first time and proves that the generator works before the state
    // goes to WriteNewKeyBox.
    if (PrngStep(state) != GK_SUCCESS) {
        state->kind = PRNG_INIT_DEAD;
        SecureZero(material, sizeof(material));
        FreePrngState(state);
        *error = GK_ERROR_PRNG;
        GK_LOG("Error: init prng initialisation failed\n");
        return nullptr;
    }

    u8 box[keyBoxSize];
    if (withPin) {
        status = WriteNewKeyBox(instance, data, state, counter, iv, box);
        if (status != GK_SUCCESS) {
            SecureZero(material, sizeof(material));
            FreePrngState(state);
            *error = status;
            return nullptr;
        }
    }
    // On the success path the wipe has a status of its own, and a failure ends the initialisation.
    // StoreNewKeyBox is reached only after it succeeds.
    status = PurgeKeyMaterial(instance, material, sizeof(material));
    if (status != GK_SUCCESS) {
        GK_LOG("Error: init prng purge memory error\n");
        FreePrngState(state);
        *error = status;
        return nullptr;
    }
    if (withPin) {
        status = StoreNewKeyBox(data->directory, box);
        if (status != GK_SUCCESS) {
            FreePrngState(state);
            *error = status;
            return nullptr;
        }
    }
    // Passes the counter on to CheckNumberOfGeneratedKeys, which accepts values below 10.
    SetNumberOfGeneratedKeys(instance, counter);
    // Set last, because GetRandomBytesAdvanced serves only states whose kind is one of these two;
    // a state given up earlier never gets that far.
    state->kind = data->kind;
    return state;
}

GOSTKERN_API uint32_t GetRandomBytesAdvanced(_cryptoLibraryInstance* instance, void* buffer, uint64_t length)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (instance == nullptr || buffer == nullptr || instance->prngState == nullptr) {
        GK_LOG("Error: GetRandomBytes bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    auto* state = static_cast<_prngState*>(instance->prngState);
    // Refuses dead states and also those of the self-test generator.
    if (state->kind != PRNG_INIT_SEED && state->kind != PRNG_INIT_KEY_BOX) {
        GK_LOG("Error: GetRandomBytes prng context init error\n");
        return GK_ERROR_CONTEXT;
    }
    if (length == 0) {
        return GK_SUCCESS;
    }
    // A request of exactly prngRequestLimit bytes is still served. A longer one is refused whole,
    // with nothing written to the buffer.
    if (length > prngRequestLimit) {
        GK_LOG("Error: GetRandomBytes prng limit out error\n");
        return GK_ERROR_PRNG_LIMIT_OUT;
    }
    return FillRandom(state, buffer, length);
}

}  // extern "C"
