// CTR-ACPKM: CTR whose key is replaced by ACPKM(key) after every section.
#include <string.h>

#include "../Kernel/Library.h"
#include "GostR3412Context.h"

namespace {

// D = 80 81 ... 9f
const u8 kAcpkmD[32] = {
    0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x8b, 0x8c, 0x8d, 0x8e, 0x8f,
    0x90, 0x91, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0x9b, 0x9c, 0x9d, 0x9e, 0x9f,
};

}  // namespace

// Largest and default section sizes in blocks.
u64 GostR3412MaxSectionSize(u64 blockSize) { return blockSize == 8 ? 128 : 256; }

// Next section key: the 32-byte constant D is encrypted block by block under the current key into
// work, and work is then loaded as the key. With 8-byte blocks that takes four encryptions, with
// 16-byte blocks two. The context's work area must hold at least 32 bytes.
u32 GostR3412_ACPKM(_gostR3412Context* c)
{
    if (c == nullptr || c->work == nullptr) {
        GK_LOG("Error: CTR_ACKPM bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    const u64 n = c->blockSize;
    for (u64 off = 0; off < 32; off += n) {
        if (GostR3412_EncryptBlockChecked(c, kAcpkmD + off, c->work + off, true) != GK_SUCCESS) {
            GK_LOG("Error: CTR_ACPKM critical error\n");
            // A fault here leaves work half filled, so the key is not switched and the whole
            // instance is blocked, not just this context.
            BlockLibraryInstance(c->instance);
            return GK_ERROR_CALCULATION;
        }
    }
    // Loading waits until the loop is done, because each block of D has to pass through the old
    // key.
    return GostR3412_LoadKey(c, c->work, "CTR_ACPKM");
}

extern "C" {

GOSTKERN_API _gostR3412Context* GostR3412_InitCTR_ACPKM(_cryptoLibraryInstance* instance, _secretKey* key,
                                                        uint64_t blockSize, const uint8_t* iv, uint32_t* error,
                                                        uint64_t sectionSize)
{
    GK_EXPORT_ENTRY();
    GostR3412InitArgs args = {};
    args.instance = instance;
    args.key = key;
    args.blockSize = blockSize;
    args.iv = iv;
    // Half a block of IV: 4 bytes for 8-byte blocks, 8 bytes for 16-byte blocks.
    args.ivLength = blockSize / 2;
    args.mode = GOSTR3412_MODE_CTR_ACPKM;
    args.chainLength = blockSize;
    // Room for the one 32-byte key that GostR3412_ACPKM derives.
    args.workLength = 32;
    args.hasBuffer = true;
    args.sectionKey = true;
    args.expandMainKey = true;
    args.modeName = "CTR_ACPKM";
    // A section size of 0 passes this test and later selects the default. With 8-byte blocks 128
    // is accepted and 129 refused.
    args.paramsOk = sectionSize <= GostR3412MaxSectionSize(blockSize);
    _gostR3412Context* context = GostR3412Init(&args, error);
    if (context != nullptr) {
        context->sectionSize = sectionSize != 0 ? sectionSize : GostR3412MaxSectionSize(blockSize);
    }
    return context;
}

GOSTKERN_API uint32_t GostR3412_UpdateCTR_ACPKM(_gostR3412Context* context, const uint8_t* in, uint64_t length,
                                                uint8_t* out, uint64_t* outLength)
{
    GK_EXPORT_ENTRY();
    return GostR3412CtrUpdate(context, in, length, out, outLength, GOSTR3412_MODE_CTR_ACPKM,
                              "gostR 3412 64 CTR_ACPKM update");
}

GOSTKERN_API uint32_t GostR3412_FinalCTR_ACPKM(_gostR3412Context* context, uint8_t* out, uint64_t* outLength)
{
    GK_EXPORT_ENTRY();
    return GostR3412CtrFinal(context, out, outLength, GOSTR3412_MODE_CTR_ACPKM, "gostR 3412 64 CTR_ACPKM final");
}

}  // extern "C"
