// OMAC-ACPKM: the MAC under section keys and subkeys that ACPKM-Master derives
// through an inner CTR_ACPKM context (IV ff..ff, section T* blocks).
#include <string.h>

#include "../Kernel/Library.h"
#include "GostR3412Context.h"

// Repeats the definition in the CTR_ACPKM source and must be changed together with it: C linkage
// carries no parameter types, so the linker would not notice a mismatch.
extern "C" GOSTKERN_API _gostR3412Context* GostR3412_InitCTR_ACPKM(_cryptoLibraryInstance* instance, _secretKey* key,
                                                                   uint64_t blockSize, const uint8_t* iv,
                                                                   uint32_t* error, uint64_t sectionSize);

// Starts a section: draws 32 bytes of key and one block of subkey from the inner CTR stream and
// loads the key. The inner context lives on between calls, so each section gets the next piece of
// the stream.
u32 GostR3412_ACPKM_Master(_gostR3412Context* c)
{
    if (c == nullptr || c->inner == nullptr || c->work == nullptr) {
        GK_LOG("Error: ACPKM_master bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    const u64 length = 32 + c->blockSize;
    // CTR over zeros yields the bare keystream. Without the clearing, the previous key and subkey
    // would be mixed into the new ones.
    memset(c->work, 0, length);
    u64 written = 0;
    u32 status = GostR3412CtrStream(c->inner, c->work, length, c->work, &written, "ACPKM_master");
    // A short result would leave zero bytes in the key material, so it counts as a failure even
    // when the status is good.
    if (status != GK_SUCCESS || written != length) {
        GK_LOG("Error: ACPKM_master update error\n");
        return status != GK_SUCCESS ? status : GK_ERROR_CALCULATION;
    }
    return GostR3412_LoadKey(c, c->work, "ACPKM_master");
}

extern "C" {

GOSTKERN_API _gostR3412Context* GostR3412_InitOMAC_ACPKM(_cryptoLibraryInstance* instance, _secretKey* key,
                                                         uint64_t blockSize, uint32_t* error, uint64_t sectionSize,
                                                         uint64_t keyChangeSize)
{
    GK_EXPORT_ENTRY();
    const u64 n = blockSize;
    // By default the inner key lasts for one derivation: (32 + 8) / 8 = 5 blocks, or (32 + 16) /
    // 16 = 3. The test for n = 0 avoids a division by zero and leaves T* at 0, which paramsOk
    // refuses.
    const u64 tStar = keyChangeSize != 0 ? keyChangeSize : (n != 0 ? (32 + n) / n : 0);
    GostR3412InitArgs args = {};
    args.instance = instance;
    args.key = key;
    args.blockSize = blockSize;
    args.mode = GOSTR3412_MODE_OMAC_ACPKM;
    args.chainLength = blockSize;
    args.workLength = 32 + blockSize;
    args.hasBuffer = true;
    args.sectionKey = true;
    // The main key never folds data itself; the first section key comes from the
    // GostR3412_ACPKM_Master call at the end of this function.
    args.expandMainKey = false;
    args.modeName = "OMAC_ACPKM";
    // Inner key changes must fall on the border of a derivation. With n = 16, T* = 6 gives 96
    // bytes, twice 48, and passes; T* = 4 gives 64 and is refused.
    args.paramsOk = tStar != 0 && (n * tStar) % (n + 32) == 0 && sectionSize <= GostR3412MaxSectionSize(blockSize);
    args.paramsBeforeBlockSize = true;
    _gostR3412Context* c = GostR3412Init(&args, error);
    if (c == nullptr) {
        return nullptr;
    }
    c->sectionSize = sectionSize != 0 ? sectionSize : GostR3412MaxSectionSize(blockSize);
    // Large enough for 16-byte blocks; with 8-byte blocks the IV length is 4 and only the first
    // half counts.
    u8 iv[8];
    memset(iv, 0xFF, sizeof iv);
    u32 innerError = GK_SUCCESS;
    c->inner = GostR3412_InitCTR_ACPKM(instance, key, blockSize, iv, &innerError, 0);
    if (c->inner == nullptr) {
        GK_LOG("Error: gostR 3412 64 OMAC_ACPKM init ACPKM_master init error\n");
        GostR3412ReleaseContext(c);
        *error = GK_ERROR_MEMORY;
        return nullptr;
    }
    // Replaces the default chosen by the 0 above. It has to happen before the first derivation,
    // which already draws on this section.
    c->inner->sectionSize = tStar;
    // Sets up the first section, so that even an empty message finds its subkey in work at the
    // final call.
    u32 status = GostR3412_ACPKM_Master(c);
    if (status != GK_SUCCESS) {
        GK_LOG("Error: gostR 3412 OMAC_ACPKM ACPKM_ master critical error\n");
        GostR3412ReleaseContext(c);
        *error = status;
        return nullptr;
    }
    return c;
}

GOSTKERN_API uint32_t GostR3412_UpdateOMAC_ACPKM(_gostR3412Context* context, const uint8_t* data, uint64_t length)
{
    GK_EXPORT_ENTRY();
    return GostR3412MacUpdate(context, data, length, GOSTR3412_MODE_OMAC_ACPKM, "gostR 3412 64 OMAC_ACPKM update");
}

GOSTKERN_API uint32_t GostR3412_FinalOMAC_ACPKM(_gostR3412Context* context, uint8_t* out)
{
    GK_EXPORT_ENTRY();
    const char* operation = "gostR 3412 64 OMAC_ACPKM final";
    u32 status = GostR3412CheckCall(context, out != nullptr, GOSTR3412_MODE_OMAC_ACPKM, operation);
    if (status != GK_SUCCESS) {
        return status;
    }
    return GostR3412OmacAcpkmTail(context, out, operation);
}

}  // extern "C"
