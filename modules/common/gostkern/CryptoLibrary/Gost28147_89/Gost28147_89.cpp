// GOST 28147-89 in ECB, CFB and counter mode with key meshing every 1024 bytes.
#include "Gost28147_89.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../Kernel/Library.h"
#include "../Keys.h"
#include "../EngineUtils.h"
#include "Gost89Core.h"
#include "Gost89Sboxes.h"

namespace {

const u32 kC1 = 0x01010104u;  // added to N4 modulo 2^32 - 1
const u32 kC2 = 0x01010101u;  // added to N3 modulo 2^32
// 128 blocks of 8 bytes are the 1024 bytes after which the key is meshed.
const u64 kBlocksPerMesh = 128;

// "Error: gost 89 <operation> <kind> error\n"
void LogError(const char* operation, const char* kind)
{
    // snprintf cuts a longer message at 127 characters plus the terminator, so the fixed buffer
    // cannot overflow.
    char line[128];
    snprintf(line, sizeof line, "Error: gost 89 %s %s error\n", operation, kind);
    GK_LOG(line);
}

// Status of a fault: the instance is blocked for good.
u32 Fault(_gost89Context* context, const char* operation)
{
    // Callers pass null when meshing failed, because the meshing routines have already logged
    // their own message.
    if (operation != nullptr) {
        LogError(operation, "critical");
    }
    BlockLibraryInstance(context->instance);
    return GK_ERROR_CALCULATION;
}

// Counts one block; meshes the key (and the IV register) after every 128.
bool AdvanceMesh(_gost89Context* context, bool withIv)
{
    // Must be called once after each block processed. A count of 126 becomes 127 and returns; 127
    // becomes 128 and meshes, so the stored count stays within 0-127.
    if (++context->blocksSinceMesh < kBlocksPerMesh) {
        return true;
    }
    context->blocksSinceMesh = 0;
    // ECB has no chaining value and meshes the key alone; CFB and counter mode must also
    // re-encipher the register under the new key, or the next gamma would differ from the peer's.
    u32 status = withIv ? Gost89MeshKeyAndIv(context->ivRegister, context->keyShare, context->keyMask, context->sboxTable)
                        : Gost89MeshKey(context->keyShare, context->keyMask, context->sboxTable);
    return status == GK_SUCCESS;
}

// in and out may be the same buffer, since the checked block loads both input words before it
// stores anything. Gost89_InitCTR relies on this.
inline bool Encipher(_gost89Context* context, const u8* in, u8* out)
{
    return Gost89EncryptBlockChecked(in, out, context->keyShare, context->keyMask, context->sboxTable) == GK_SUCCESS;
}

inline void Xor8(const u8* a, const u8* b, u8* out)
{
    // Going through local words by memcpy keeps unaligned buffers valid and lets out coincide with
    // a or b, as both operands are read before the store.
    u64 x, y;
    memcpy(&x, a, 8);
    memcpy(&y, b, 8);
    x ^= y;
    memcpy(out, &x, 8);
}

// The pending bytes XOR E(ivRegister) (written to gamma), appended to out.
inline bool XorPending(_gost89Context* context, u8* gamma, u8* out, u64* outLength)
{
    // gamma may be ivRegister itself, as in the CFB decrypt final. On failure neither out nor
    // *outLength has changed.
    if (!Encipher(context, context->ivRegister, gamma)) {
        return false;
    }
    // out is the start of the caller's buffer and *outLength the running total, so new bytes go
    // behind those already produced.
    u8* o = out + *outLength;
    for (u64 i = 0; i < context->pendingCount; ++i) {
        o[i] = context->pending[i] ^ gamma[i];
    }
    *outLength += context->pendingCount;
    return true;
}

// Used when an Init fails after the key was copied. The table goes first because its pointer is
// lost once the record is zeroed.
void ReleaseContext(_gost89Context* context)
{
    free(context->ownTable);
    SecureZero(context, sizeof(_gost89Context));
    free(context);
}

// The common frame of the three Init exports; iv is null for ECB.
_gost89Context* InitContext(_cryptoLibraryInstance* instance, _secretKey* key, const u8* iv, bool needIv,
                            const u8* sbox, u32 mode, const char* operation, u32* error)
{
    // Without the globals the result is null and *error stays untouched, so a caller cannot rely
    // on *error having been set.
    if (!GlobalsSet()) {
        return nullptr;
    }
    if (error == nullptr) {
        LogError(operation, "cannot return error code");
        return nullptr;
    }
    *error = GK_SUCCESS;
    // iv is required only where needIv is set; a null sbox is no error and selects the built-in
    // table.
    if (instance == nullptr || key == nullptr || (needIv && iv == nullptr)) {
        LogError(operation, "bad args");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    if (!IsSymmetricKeyOfType(key, KEY_TYPE_GOST28147_89)) {
        LogError(operation, "bad key");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        LogError(operation, "library init");
        *error = GK_ERROR_LIBRARY;
        return nullptr;
    }
    _gost89Context* context = static_cast<_gost89Context*>(malloc(sizeof(_gost89Context)));
    if (context == nullptr) {
        LogError(operation, "memory allocate");
        *error = GK_ERROR_MEMORY;
        return nullptr;
    }
    if (CheckMemory(context, sizeof(_gost89Context)) != GK_SUCCESS) {
        LogError(operation, "memory check");
        free(context);
        *error = GK_ERROR_MEMORY;
        return nullptr;
    }
    memset(context, 0, sizeof(_gost89Context));
    context->instance = instance;
    if (sbox != nullptr) {
        // The S-box is public: its expansion lives beside the record.
        context->ownTable = static_cast<u32*>(malloc(1024 * sizeof(u32)));
        if (context->ownTable == nullptr) {
            LogError(operation, "memory allocate");
            // No key words have been copied into the record yet, so it is freed without a wipe.
            free(context);
            *error = GK_ERROR_MEMORY;
            return nullptr;
        }
        u32 size = 0;
        // The 128 raw bytes become 1024 table words, 4096 bytes. The context owns them until it is
        // released.
        ExpandSbox(sbox, 128, context->ownTable, &size);
        context->sboxTable = context->ownTable;
    } else {
        context->sboxTable = kSboxParamZExpanded;
    }
    // The key stays split: a true key word is share + mask modulo 2^32. The context has its own
    // copy because meshing rewrites the share, and the caller's key object must not change with
    // it.
    memcpy(context->keyShare, key->share, sizeof context->keyShare);
    memcpy(context->keyMask, key->mask, sizeof context->keyMask);
    // For ECB the register simply keeps the zeroes of the memset.
    if (iv != nullptr) {
        memcpy(context->ivRegister, iv, 8);
    }
    context->mode = mode;
    return context;
}

// The frame of Update and Final: globals, arguments, instance, mode.
u32 CheckCall(_gost89Context* context, bool argsOk, u32 mode, const char* operation)
{
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    // The context is tested before anything reads it; argsOk carries the caller's checks of its
    // other pointers.
    if (context == nullptr || !argsOk) {
        LogError(operation, "bad args");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(context->instance) != GK_SUCCESS) {
        LogError(operation, "library init");
        return GK_ERROR_LIBRARY;
    }
    // A closed context has mode 0 and so fails here for each operation, as does a context opened
    // for another mode.
    if (context->mode != mode) {
        LogError(operation, "context init");
        return GK_ERROR_CONTEXT;
    }
    return GK_SUCCESS;
}

// Needs whole blocks and keeps no partial input between calls. A zero length is refused here,
// whereas UpdateCFB accepts it and does nothing.
u32 UpdateECB(_gost89Context* context, const u8* in, u64 length, u8* out, u64* outLength, bool encrypt)
{
    const char* operation = encrypt ? "ECB update encrypt" : "ECB update decrypt";
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (context == nullptr || in == nullptr || out == nullptr || outLength == nullptr || length == 0) {
        LogError(operation, "bad args");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(context->instance) != GK_SUCCESS) {
        LogError(operation, "library init");
        return GK_ERROR_LIBRARY;
    }
    if (length % 8 != 0) {
        LogError(operation, encrypt ? "args" : "bad args");
        return GK_ERROR_BAD_ARGS;
    }
    if (context->mode != GOST89_MODE_ECB) {
        LogError(operation, "context init");
        return GK_ERROR_CONTEXT;
    }
    // o is fixed at entry and indexed by off, while *outLength grows block by block, so after a
    // fault it still tells how many bytes were completed.
    u8* o = out + *outLength;
    u64 off = 0;
    // A pair may end on a mesh point but not cross it: with 126 blocks counted, 126 + 2 = 128
    // still allows a pair; with 127 a single block runs first and triggers the meshing.
    while (off < length) {
        // Two blocks at once while both lie before the next mesh point.
        const bool pair = length - off >= 16 && context->blocksSinceMesh + 2 <= kBlocksPerMesh;
        const u32* share = context->keyShare;
        const u32* mask = context->keyMask;
        const u32* table = context->sboxTable;
        u32 status = pair ? (encrypt ? Gost89EncryptPairChecked(in + off, o + off, share, mask, table)
                                     : Gost89DecryptPairChecked(in + off, o + off, share, mask, table))
                          : (encrypt ? Gost89EncryptBlockChecked(in + off, o + off, share, mask, table)
                                     : Gost89DecryptBlockChecked(in + off, o + off, share, mask, table));
        // The checked routines write output only after their inverse check passed, so the failing
        // block or pair leaves out unchanged.
        if (status != GK_SUCCESS) {
            return Fault(context, operation);
        }
        if (pair) {
            *outLength += 8;
            off += 8;
            ++context->blocksSinceMesh;  // the first of the two never reaches the mesh point
        }
        *outLength += 8;
        off += 8;
        // Counts the single block or the second of a pair; the key may change here, before the
        // next block is read.
        if (!AdvanceMesh(context, false)) {
            return Fault(context, nullptr);
        }
    }
    return GK_SUCCESS;
}

// One CFB block: encryption c = p ^ E(iv), decryption p = c ^ E(iv); iv := c.
inline bool CfbBlock(_gost89Context* context, const u8* in, u8* out, bool encrypt)
{
    if (!Encipher(context, context->ivRegister, context->gamma)) {
        return false;
    }
    // The ciphertext is kept in a local copy because in and out may be the same buffer: when
    // decrypting in place, writing out would destroy the block needed as the next feedback.
    u8 c[8];
    if (encrypt) {
        Xor8(in, context->gamma, c);
        memcpy(out, c, 8);
    } else {
        memcpy(c, in, 8);
        Xor8(c, context->gamma, out);
    }
    memcpy(context->ivRegister, c, 8);
    return true;
}

// Completes a block left from the last call, then handles whole blocks, then stores the tail. With
// 3 bytes pending and 20 new ones, 5 complete the first block, one more block follows and 7 stay
// pending: 16 bytes come out of 23.
u32 UpdateCFB(_gost89Context* context, const u8* in, u64 length, u8* out, u64* outLength, bool encrypt)
{
    const char* operation = encrypt ? "CFB encrypt update" : "CFB decrypt update";
    u32 status = CheckCall(context, in != nullptr && out != nullptr && outLength != nullptr, GOST89_MODE_CFB, operation);
    if (status != GK_SUCCESS || length == 0) {
        return status;
    }
    u64 left = length;
    if (context->pendingCount > 0) {
        u64 room = 8 - context->pendingCount;
        // Too little input to fill the block: it is only stored, and *outLength does not move. The
        // strict comparison keeps pendingCount at 7 or less between calls.
        if (left < room) {
            memcpy(context->pending + context->pendingCount, in, left);
            context->pendingCount += left;
            return GK_SUCCESS;
        }
        memcpy(context->pending + context->pendingCount, in, room);
        in += room;
        left -= room;
        if (!CfbBlock(context, context->pending, out + *outLength, encrypt)) {
            return Fault(context, operation);
        }
        *outLength += 8;
        context->pendingCount = 0;
        // Meshing has to follow the feedback update in CfbBlock, since it enciphers the register
        // that now holds the latest ciphertext block.
        if (!AdvanceMesh(context, true)) {
            return Fault(context, nullptr);
        }
    }
    while (left >= 8) {
        if (!CfbBlock(context, in, out + *outLength, encrypt)) {
            return Fault(context, operation);
        }
        *outLength += 8;
        in += 8;
        left -= 8;
        if (!AdvanceMesh(context, true)) {
            return Fault(context, nullptr);
        }
    }
    // left is 0-7 here and pending is empty, so the tail starts at its first byte.
    memcpy(context->pending, in, left);
    context->pendingCount = left;
    return GK_SUCCESS;
}

// Turns the 1-7 leftover bytes into as many output bytes by using only the start of a gamma block.
// There is no padding, so the output of all calls is as long as the input.
u32 FinalCFB(_gost89Context* context, u8* out, u64* outLength, bool encrypt)
{
    const char* operation = encrypt ? "CFB encrypt final" : "CFB decrypt final";
    u32 status = CheckCall(context, out != nullptr && outLength != nullptr, GOST89_MODE_CFB, operation);
    if (status != GK_SUCCESS || context->pendingCount == 0) {
        return status;
    }
    // Decryption puts the gamma over ivRegister, which works because the block routine finishes
    // reading its input before it writes.
    if (!XorPending(context, encrypt ? context->gamma : context->ivRegister, out, outLength)) {
        return Fault(context, operation);
    }
    return GK_SUCCESS;
}

// After a keystream block is used up: mesh counter, then one counter step.
inline bool NextCounter(_gost89Context* context)
{
    // The order matters: at a mesh point the register is first enciphered under the new key and
    // the step is then applied to that result.
    if (!AdvanceMesh(context, true)) {
        return false;
    }
    Gost89CtrStep(context);
    return true;
}

}  // namespace

u32 Gost89MeshKey(u32* keyShare, const u32* keyMask, const u32* table)
{
    // The new key is gathered aside because all four blocks must be deciphered under the old one;
    // keyShare changes only after the last has succeeded.
    u8 newKey[32];
    for (u32 i = 0; i < 4; ++i) {
        if (Gost89DecryptBlockChecked(kGost89MeshConstant + 8 * i, newKey + 8 * i, keyShare, keyMask, table) != GK_SUCCESS) {
            SecureZero(newKey, sizeof newKey);
            GK_LOG("Error: meshing key critical error\n");
            return 0;
        }
    }
    u32 words[8];
    BytesToWordsLE(newKey, 32, words);
    for (u32 i = 0; i < 8; ++i) {
        // The mask stays fixed and the share absorbs the change, with wraparound: a new word 5
        // under mask 7 gives share 0xFFFFFFFE, and 0xFFFFFFFE + 7 is 5 again modulo 2^32.
        keyShare[i] = words[i] - keyMask[i];
    }
    // Both buffers hold the new key unmasked, so they are wiped before returning.
    SecureZero(words, sizeof words);
    SecureZero(newKey, sizeof newKey);
    return GK_SUCCESS;
}

u32 Gost89MeshKeyAndIv(u8* ivRegister, u32* keyShare, const u32* keyMask, const u32* table)
{
    if (Gost89MeshKey(keyShare, keyMask, table) != GK_SUCCESS) {
        return 0;
    }
    // Runs in place and already under the new share. If it fails, the key has been replaced but
    // the register has not; AdvanceMesh reports it and its callers block the instance.
    if (Gost89EncryptBlockChecked(ivRegister, ivRegister, keyShare, keyMask, table) != GK_SUCCESS) {
        GK_LOG("Error: meshing IV critical error\n");
        return 0;
    }
    return GK_SUCCESS;
}

void Gost89CtrStep(_gost89Context* context)
{
    u32 n3, n4;
    // The first four register bytes are N3 and the last four N4, both little-endian.
    BytesToWordsLE(context->ivRegister, 4, &n3);
    BytesToWordsLE(context->ivRegister + 4, 4, &n4);
    n3 += kC2;
    // The sum is formed in 64 bits so that the carry out of 32 bits is visible.
    u64 sum = static_cast<u64>(n4) + kC1;
    // One subtraction is enough, as the sum stays below twice the modulus. N4 = 0xFFFFFFFF gives
    // 0x101010103 and then 0x01010104, while a sum of exactly 0xFFFFFFFF is kept and not turned
    // into 0.
    n4 = sum > 0xFFFFFFFFull ? static_cast<u32>(sum - 0xFFFFFFFFull) : static_cast<u32>(sum);
    WordsToBytesLE(&n3, 1, context->ivRegister);
    WordsToBytesLE(&n4, 1, context->ivRegister + 4);
}

extern "C" {

// sbox is null for the built-in table or points to 128 raw bytes. On success the caller owns the
// context and releases it with FreeGost89Context.
GOSTKERN_API _gost89Context* Gost89_InitECB(_cryptoLibraryInstance* instance, _secretKey* key, const uint8_t* sbox,
                                            uint32_t* error)
{
    GK_EXPORT_ENTRY();
    return InitContext(instance, key, nullptr, false, sbox, GOST89_MODE_ECB, "ECB init", error);
}

// The 8 bytes of iv are copied and become the first feedback block.
GOSTKERN_API _gost89Context* Gost89_InitCFB(_cryptoLibraryInstance* instance, _secretKey* key, const uint8_t* iv,
                                            const uint8_t* sbox, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    return InitContext(instance, key, iv, true, sbox, GOST89_MODE_CFB, "CFB init", error);
}

// The counter starts from the enciphered iv, not from iv itself, so Init already runs one block
// and can fail with a calculation error.
GOSTKERN_API _gost89Context* Gost89_InitCTR(_cryptoLibraryInstance* instance, _secretKey* key, const uint8_t* iv,
                                            const uint8_t* sbox, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    _gost89Context* context = InitContext(instance, key, iv, true, sbox, GOST89_MODE_CTR, "CTR init", error);
    if (context == nullptr) {
        return nullptr;
    }
    // error is known to be non-null from here on, because InitContext returns no context without
    // it. This block is not counted towards meshing.
    if (!Encipher(context, context->ivRegister, context->ivRegister)) {
        LogError("CTR init", "critical");
        BlockLibraryInstance(instance);
        ReleaseContext(context);
        *error = GK_ERROR_CALCULATION;
        return nullptr;
    }
    // Gamma is made from the register after a step, so the first keystream block is
    // E(step(E(iv))). From here on the register holds the counter of the gamma block to use next.
    Gost89CtrStep(context);
    return context;
}

// *outLength is read as well as written: output starts at out + *outLength. The caller sets it
// before the first call and passes it on unchanged to append.
GOSTKERN_API uint32_t Gost89_EncryptUpdateECB(_gost89Context* context, const uint8_t* in, uint64_t length,
                                              uint8_t* out, uint64_t* outLength)
{
    GK_EXPORT_ENTRY();
    return UpdateECB(context, in, length, out, outLength, true);
}

GOSTKERN_API uint32_t Gost89_DecryptUpdateECB(_gost89Context* context, const uint8_t* in, uint64_t length,
                                              uint8_t* out, uint64_t* outLength)
{
    GK_EXPORT_ENTRY();
    return UpdateECB(context, in, length, out, outLength, false);
}

// ECB has no leftover bytes to emit, so this only closes the context. Later updates then get the
// context error; the memory still has to be freed.
GOSTKERN_API uint32_t Gost89_FinalECB(_gost89Context* context)
{
    GK_EXPORT_ENTRY();
    u32 status = CheckCall(context, true, GOST89_MODE_ECB, "ECB final");
    if (status == GK_SUCCESS) {
        context->mode = GOST89_MODE_CLOSED;
    }
    return status;
}

// Input may come in pieces of any size. Up to 7 bytes are held back until a later update or the
// final call, so one call can produce less or more than it was given.
GOSTKERN_API uint32_t Gost89_EncryptUpdateCFB(_gost89Context* context, const uint8_t* in, uint64_t length,
                                              uint8_t* out, uint64_t* outLength)
{
    GK_EXPORT_ENTRY();
    return UpdateCFB(context, in, length, out, outLength, true);
}

GOSTKERN_API uint32_t Gost89_DecryptUpdateCFB(_gost89Context* context, const uint8_t* in, uint64_t length,
                                              uint8_t* out, uint64_t* outLength)
{
    GK_EXPORT_ENTRY();
    return UpdateCFB(context, in, length, out, outLength, false);
}

GOSTKERN_API uint32_t Gost89_EncryptFinalCFB(_gost89Context* context, uint8_t* out, uint64_t* outLength)
{
    GK_EXPORT_ENTRY();
    return FinalCFB(context, out, outLength, true);
}

GOSTKERN_API uint32_t Gost89_DecryptFinalCFB(_gost89Context* context, uint8_t* out, uint64_t* outLength)
{
    GK_EXPORT_ENTRY();
    return FinalCFB(context, out, outLength, false);
}

// Encrypts and decrypts alike, as both are an XOR with the keystream. Input first uses gamma left
// by a part final, then completes a pending block, then runs in pairs and single blocks. Leftover
// gamma and pending bytes do not exist together: a part final clears the one as it sets the other,
// and input is stored as pending only once the gamma is used up.
GOSTKERN_API uint32_t Gost89_UpdateCTR(_gost89Context* context, const uint8_t* in, uint64_t length, uint8_t* out,
                                       uint64_t* outLength)
{
    GK_EXPORT_ENTRY();
    const char* operation = "CTR update";
    u32 status = CheckCall(context, in != nullptr && out != nullptr && outLength != nullptr && length != 0,
                           GOST89_MODE_CTR, operation);
    if (status != GK_SUCCESS) {
        return status;
    }
    u64 left = length;
    u8* o = out + *outLength;
    if (context->gammaLeft > 0) {
        // Unused gamma lies at the end of the block: with 5 bytes left, the next one is gamma[3].
        u64 start = 8 - context->gammaLeft;
        u64 take = left < context->gammaLeft ? left : context->gammaLeft;
        for (u64 i = 0; i < take; ++i) {
            o[i] = in[i] ^ context->gamma[start + i];
        }
        in += take;
        o += take;
        left -= take;
        *outLength += take;
        context->gammaLeft -= take;
        // Gamma can only remain when the input ran out first, so there is nothing more to process.
        if (context->gammaLeft > 0) {
            return GK_SUCCESS;
        }
        // The step was put off by the part final until this gamma block was used up; stepping
        // earlier would count the block too soon and shift the meshing.
        if (!NextCounter(context)) {
            return Fault(context, nullptr);
        }
    }
    if (context->pendingCount > 0) {
        u64 room = 8 - context->pendingCount;
        if (left < room) {
            memcpy(context->pending + context->pendingCount, in, left);
            context->pendingCount += left;
            return GK_SUCCESS;
        }
        memcpy(context->pending + context->pendingCount, in, room);
        in += room;
        left -= room;
        // The gamma is computed only once eight bytes are there; until then the register keeps
        // this block's counter.
        if (!Encipher(context, context->ivRegister, context->gamma)) {
            return Fault(context, operation);
        }
        Xor8(context->pending, context->gamma, o);
        o += 8;
        *outLength += 8;
        context->pendingCount = 0;
        if (!NextCounter(context)) {
            return Fault(context, nullptr);
        }
    }
    while (left >= 8) {
        // A single block is taken for a last lone block and when the next block is the 128th,
        // since the one after it needs the meshed key and register.
        if (left < 16 || context->blocksSinceMesh + 2 > kBlocksPerMesh) {
            if (!Encipher(context, context->ivRegister, context->gamma)) {
                return Fault(context, operation);
            }
            Xor8(in, context->gamma, o);
            in += 8;
            o += 8;
            left -= 8;
            *outLength += 8;
            if (!NextCounter(context)) {
                return Fault(context, nullptr);
            }
            continue;
        }
        // Two counters at once: the first block never reaches the mesh point,
        // so the second counter is one plain step on.
        u8 counters[16];
        // The buffer holds two successive counters, which are then enciphered in place into two
        // gamma blocks.
        memcpy(counters, context->ivRegister, 8);
        Gost89CtrStep(context);
        memcpy(counters + 8, context->ivRegister, 8);
        ++context->blocksSinceMesh;
        if (Gost89EncryptPairChecked(counters, counters, context->keyShare, context->keyMask, context->sboxTable) !=
            GK_SUCCESS) {
            return Fault(context, operation);
        }
        Xor8(in, counters, o);
        Xor8(in + 8, counters + 8, o + 8);
        // Leaves the last gamma block in the context, as the single-block path does.
        memcpy(context->gamma, counters + 8, 8);
        in += 16;
        o += 16;
        left -= 16;
        *outLength += 16;
        // Accounts for the second block of the pair; a mesh point can fall only here.
        if (!NextCounter(context)) {
            return Fault(context, nullptr);
        }
    }
    memcpy(context->pending, in, left);
    context->pendingCount = left;
    return GK_SUCCESS;
}

// Flushes the pending bytes without ending the stream. After 3 pending bytes it writes 3 and keeps
// 5 gamma bytes, so the next update goes on at the fourth byte of the same block. The counter is
// deliberately not stepped yet.
GOSTKERN_API uint32_t Gost89_PartFinalCTR(_gost89Context* context, uint8_t* out, uint64_t* outLength)
{
    GK_EXPORT_ENTRY();
    const char* operation = "CTR part final";
    u32 status = CheckCall(context, out != nullptr && outLength != nullptr, GOST89_MODE_CTR, operation);
    // With nothing pending, gamma left by an earlier part final stays usable.
    if (status != GK_SUCCESS || context->pendingCount == 0) {
        return status;
    }
    if (!XorPending(context, context->gamma, out, outLength)) {
        return Fault(context, operation);
    }
    context->gammaLeft = 8 - context->pendingCount;
    context->pendingCount = 0;
    return GK_SUCCESS;
}

// Writes the pending bytes as a short block and closes the context, which afterwards can only be
// freed.
GOSTKERN_API uint32_t Gost89_FinalCTR(_gost89Context* context, uint8_t* out, uint64_t* outLength)
{
    GK_EXPORT_ENTRY();
    const char* operation = "CTR final";
    u32 status = CheckCall(context, out != nullptr && outLength != nullptr, GOST89_MODE_CTR, operation);
    if (status != GK_SUCCESS) {
        return status;
    }
    if (context->pendingCount > 0) {
        if (!XorPending(context, context->gamma, out, outLength)) {
            return Fault(context, operation);
        }
        context->pendingCount = 0;
    }
    context->gammaLeft = 0;
    context->mode = GOST89_MODE_CLOSED;
    return GK_SUCCESS;
}

GOSTKERN_API void FreeGost89Context(_gost89Context* context)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet() || context == nullptr) {
        return;
    }
    // Saved first, because the record that holds the pointer is about to be overwritten.
    _cryptoLibraryInstance* instance = context->instance;
    // The table pointer would be lost in the overwrite below. It is null with the built-in table,
    // and free accepts that.
    free(context->ownTable);
    context->ownTable = nullptr;
    if (IsLibraryInitialized(instance) == GK_SUCCESS) {
        // The whole record is covered, key share, mask, gamma and pending data included.
        if (GetRandomBytes(instance, context, sizeof(_gost89Context)) != GK_SUCCESS) {
            GK_LOG("Error: gost 89 purge context critical error\n");
            SecureZero(context, sizeof(_gost89Context));
            BlockLibraryInstance(instance);
        }
    } else {
        GK_LOG("Error: gost 89 purge context library init error\n");
        SecureZero(context, sizeof(_gost89Context));  // no random source: zeroes instead
    }
    free(context);
}

}  // extern "C"
