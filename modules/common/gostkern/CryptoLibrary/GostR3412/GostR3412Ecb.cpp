// ECB of GOST R 34.13-2015 (no padding).
#include "../Kernel/Library.h"
#include "GostR3412Context.h"

namespace {

// Common body of both directions. Output is appended at out + *outLength and *outLength grows with
// it, so the caller must set it before the first call. A length of 0 succeeds and writes nothing.
u32 UpdateECB(_gostR3412Context* context, const u8* in, u64 length, u8* out, u64* outLength, bool encrypt)
{
    const char* operation = encrypt ? "gostR 3412 ECB update encrypt" : "gostR 3412 ECB update decrypt";
    u32 status = GostR3412CheckCall(context, in != nullptr && out != nullptr && outLength != nullptr,
                                    GOSTR3412_MODE_ECB, operation);
    if (status != GK_SUCCESS) {
        return status;
    }
    const u64 n = context->blockSize;
    // No tail is kept between calls, so each call has to bring whole blocks: 40 bytes with 16-byte
    // blocks leave 8 over and are refused before any output.
    if (length % n != 0) {
        GostR3412LogError(operation, "bad args error");
        return GK_ERROR_BAD_ARGS;
    }
    // The start is fixed once because *outLength moves inside the loop; off alone then indexes
    // both in and o.
    u8* o = out + *outLength;
    for (u64 off = 0; off < length;) {
        const u64 left = (length - off) / n;
        // The loop advances by count blocks, so it depends on count lying between 1 and left.
        const u64 count = GostR3412RunCount(context, left, left);
        if (count == 1) {
            status = encrypt ? GostR3412_EncryptBlockChecked(context, in + off, o + off, false)
                             : GostR3412_DecryptBlockChecked(context, in + off, o + off);
        } else {
            status = encrypt ? GostR3412_EncryptBlocksChecked(context, in + off, o + off, count, false)
                             : GostR3412_DecryptBlocksChecked(context, in + off, o + off, count);
        }
        if (status != GK_SUCCESS) {
            return GostR3412Fault(context, operation);
        }
        // Counted only after the status check, so after a fault *outLength covers just the runs
        // that succeeded.
        off += count * n;
        *outLength += count * n;
    }
    return GK_SUCCESS;
}

}  // namespace

extern "C" {

GOSTKERN_API _gostR3412Context* GostR3412_InitECB(_cryptoLibraryInstance* instance, _secretKey* key,
                                                  uint64_t blockSize, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    GostR3412InitArgs args = {};
    args.instance = instance;
    args.key = key;
    args.blockSize = blockSize;
    args.mode = GOSTR3412_MODE_ECB;
    // No direction is stored in the context; the update call chosen decides between encryption and
    // decryption.
    args.expandMainKey = true;
    args.modeName = "ECB";
    args.paramsOk = true;
    return GostR3412Init(&args, error);
}

GOSTKERN_API uint32_t GostR3412_UpdateEncryptECB(_gostR3412Context* context, const uint8_t* in, uint64_t length,
                                                 uint8_t* out, uint64_t* outLength)
{
    GK_EXPORT_ENTRY();
    return UpdateECB(context, in, length, out, outLength, true);
}

GOSTKERN_API uint32_t GostR3412_UpdateDecryptECB(_gostR3412Context* context, const uint8_t* in, uint64_t length,
                                                 uint8_t* out, uint64_t* outLength)
{
    GK_EXPORT_ENTRY();
    return UpdateECB(context, in, length, out, outLength, false);
}

GOSTKERN_API uint32_t GostR3412_FinalECB(_gostR3412Context* context)
{
    GK_EXPORT_ENTRY();
    // Nothing is left to flush, so this only checks the context and its mode. The context is not
    // released here.
    return GostR3412CheckCall(context, true, GOSTR3412_MODE_ECB, "gostR 3412 ECB final encrypt");
}

}  // extern "C"
