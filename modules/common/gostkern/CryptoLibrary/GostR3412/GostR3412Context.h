// The context of the GOST R 34.13-2015 modes and the checked block layer of
// Magma (block size 8) and Kuznyechik (block size 16).
#ifndef GOSTKERN_GOSTR3412_CONTEXT_H
#define GOSTKERN_GOSTR3412_CONTEXT_H

#include "../Types.h"

struct _gostR3412Context {
    u64 blockSize;                // n: 8 Magma, 16 Kuznyechik
    _secretKey* key;              // referenced, not owned
    u32 mode;
    _gostR3412Context* inner;     // OMAC_ACPKM: the owned CTR_ACPKM context of the derivation
    u8* chain;                    // counter, register (2n) or running MAC value
    u8* work;                     // gamma, subkey or derived key material
    u8* buffer;                   // incomplete block or the held-back MAC block
    u32 sectionKeyShare[8];       // Magma in the ACPKM modes
    u32 sectionKeyMask[8];
    u64 buffered;
    u64 position;                 // CFB register slot; ACPKM blocks under the section key
    u64 sectionSize;
    _cryptoLibraryInstance* instance;
    u8* roundKeyShares;           // Kuznyechik: 160 bytes each
    u8* roundKeyMasks;
};

enum {
    GOSTR3412_MODE_ECB = 1,
    GOSTR3412_MODE_CTR = 2,
    GOSTR3412_MODE_CFB = 3,
    GOSTR3412_MODE_MAC = 4,
    GOSTR3412_MODE_CTR_ACPKM = 5,
    GOSTR3412_MODE_OMAC_ACPKM = 6,
};

// One block under the context's cipher, checked by the inverse: 65535 or 19.
// useSectionKey selects the Magma section key; Kuznyechik always uses the
// round-key store. in and out may be the same; out is written only on success.
u32 GostR3412_EncryptBlockChecked(_gostR3412Context* context, const u8* in, u8* out, bool useSectionKey);
u32 GostR3412_DecryptBlockChecked(_gostR3412Context* context, const u8* in, u8* out);
// count (2 to GostR3412Batch; Magma: 2 or 4) consecutive blocks at once,
// each checked; out (may equal in) is written only when all pass. 65535 or 19.
// The most blocks worth handing over at once: 32, 8 or 4 (Kuznyechik's
// form), 4 (Magma); never above GOSTR3412_MAX_BATCH.
enum { GOSTR3412_MAX_BATCH = 32 };
u64 GostR3412Batch(const _gostR3412Context* context);
// Blocks for the next run out of left whole ones (at most room of them):
// up to the batch, and for Magma an even count or one.
u64 GostR3412RunCount(const _gostR3412Context* context, u64 left, u64 room);
u32 GostR3412_EncryptBlocksChecked(_gostR3412Context* context, const u8* in, u8* out, u64 count, bool useSectionKey);
u32 GostR3412_DecryptBlocksChecked(_gostR3412Context* context, const u8* in, u8* out, u64 count);
// The MAC folding over count consecutive blocks: y := E(y ^ block) for each,
// every encryption checked; y is changed only on success. 65535 or 19.
u32 GostR3412_FoldChecked(_gostR3412Context* context, u8* y, const u8* blocks, u64 count, bool useSectionKey);
// Loads a 32-byte key as the context's section key (Magma) or round keys (Kuznyechik).
u32 GostR3412_LoadKey(_gostR3412Context* context, const u8* key, const char* operation);

// Largest (and default) section size in blocks: 128 Magma, 256 Kuznyechik.
u64 GostR3412MaxSectionSize(u64 blockSize);
// ACPKM re-keying of a CTR_ACPKM context: the next section key from D.
u32 GostR3412_ACPKM(_gostR3412Context* context);
// OMAC_ACPKM derivation: the next section key and subkey through the inner context.
u32 GostR3412_ACPKM_Master(_gostR3412Context* context);

// Shared frame pieces of the mode files.
// "Error: <operation> <problem>\n" through the log.
void GostR3412LogError(const char* operation, const char* problem);
// The Update/Final frame: globals, arguments, instance, mode. 65535 to go on.
u32 GostR3412CheckCall(_gostR3412Context* context, bool argsOk, u32 mode, const char* operation);
// A failed block check: logs, blocks the instance, 19.
u32 GostR3412Fault(_gostR3412Context* context, const char* operation);

// Parameters of one Init; the mode-specific steps run in the mode files.
struct GostR3412InitArgs {
    _cryptoLibraryInstance* instance;
    _secretKey* key;
    u64 blockSize;
    const u8* iv;
    u64 ivLength;     // 0: no IV
    u32 mode;
    u64 chainLength;
    u64 workLength;
    bool hasBuffer;
    bool sectionKey;  // ACPKM modes: Magma section key / Kuznyechik store
    bool expandMainKey;  // Kuznyechik: expand the key into the store at Init
    const char* modeName;  // "ECB", "CTR", "CFB", "MAC", "CTR_ACPKM", "OMAC_ACPKM"
    bool paramsOk;         // the mode's own parameters (section sizes)
    bool paramsBeforeBlockSize;
};
// Allocates and fills a context after the argument checks; null with *error.
_gostR3412Context* GostR3412NewContext(const GostR3412InitArgs* args, u32* error);
// Overwrites and releases a context (the Free export's body).
void GostR3412ReleaseContext(_gostR3412Context* context);
// The Init frame: globals, error pointer, arguments, parameters, key,
// instance, key lifetime, then the new context. Null with *error on failure.
_gostR3412Context* GostR3412Init(const GostR3412InitArgs* args, u32* error);
// "gostR 3412 ECB init" or "gostR 3412 64 <mode> init".
void GostR3412InitOperation(const char* modeName, char* text, u64 size);

// The counter modes' streaming (CTR: main key; CTR_ACPKM: section keys with
// re-keying). No frame checks: the exports run them first.
u32 GostR3412CtrStream(_gostR3412Context* context, const u8* in, u64 length, u8* out, u64* outLength,
                       const char* operation);
u32 GostR3412CtrTail(_gostR3412Context* context, u8* out, u64* outLength, const char* operation);
// The counter modes' Update and Final exports: the call frame for mode, then
// the streaming or the tail.
u32 GostR3412CtrUpdate(_gostR3412Context* context, const u8* in, u64 length, u8* out, u64* outLength, u32 mode,
                       const char* operation);
u32 GostR3412CtrFinal(_gostR3412Context* context, u8* out, u64* outLength, u32 mode, const char* operation);
// The last partial block of the stream modes: E(block) XOR the buffered
// bytes, appended to out. 65535 or 19.
u32 GostR3412XorBuffered(_gostR3412Context* context, const u8* block, bool useSectionKey, u8* out, u64* outLength,
                         const char* operation);

// The MACs' folding (the last 1..n bytes stay in buffer) and OMAC_ACPKM's last block.
u32 GostR3412MacStream(_gostR3412Context* context, const u8* data, u64 length, const char* operation);
// The MACs' Update export: the call frame for mode, then the folding.
u32 GostR3412MacUpdate(_gostR3412Context* context, const u8* data, u64 length, u32 mode, const char* operation);
u32 GostR3412OmacAcpkmTail(_gostR3412Context* context, u8* out, const char* operation);

// XOR of n bytes (8 or 16): out = a ^ b; out may equal a or b.
inline void GostR3412Xor(const u8* a, const u8* b, u8* out, u64 n)
{
    u64 x, y;
    __builtin_memcpy(&x, a, 8);
    __builtin_memcpy(&y, b, 8);
    x ^= y;
    if (n == 16) {
        u64 x1, y1;
        __builtin_memcpy(&x1, a + 8, 8);
        __builtin_memcpy(&y1, b + 8, 8);
        x1 ^= y1;
        __builtin_memcpy(out + 8, &x1, 8);
    }
    __builtin_memcpy(out, &x, 8);
}

// Shifts an n-byte string left by one bit, XOR B into the last byte when the
// top bit was set (the MAC subkey step).
void OmacShiftSubkey(u8* value, u64 n);

#endif
