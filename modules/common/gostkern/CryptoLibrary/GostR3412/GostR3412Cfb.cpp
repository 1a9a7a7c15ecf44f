// CFB of GOST R 34.13-2015 with a register of two blocks (m = 2n) and
// full-block feedback (s = n).
#include <string.h>

#include "../Kernel/Library.h"
#include "GostR3412Context.h"

namespace {

// One block; the slot in turn is enciphered and replaced by the ciphertext.
inline bool CfbBlock(_gostR3412Context* c, const u8* in, u8* out, bool encrypt)
{
    const u64 n = c->blockSize;
    // chain holds two blocks used in turn, and position selects the older. Starting from an IV of
    // two halves, block 1 uses the first half and leaves C1 there, block 2 uses the second and
    // leaves C2, and block 3 enciphers C1.
    u8* slot = c->chain + n * c->position;
    u8 ct[16];
    if (encrypt) {
        if (GostR3412_EncryptBlockChecked(c, slot, c->work, false) != GK_SUCCESS) {
            return false;
        }
        // The result goes to ct first, so in and out may be the same buffer.
        GostR3412Xor(in, c->work, ct, n);
        memcpy(out, ct, n);
    } else {
        // The ciphertext is saved before out is written, since decrypting in place would destroy
        // it and it is needed for the register. The slot can hold the gamma meanwhile, as it is
        // replaced below. Decryption also runs the cipher in the encrypt direction.
        memcpy(ct, in, n);
        if (GostR3412_EncryptBlockChecked(c, slot, slot, false) != GK_SUCCESS) {
            return false;
        }
        GostR3412Xor(ct, slot, out, n);
    }
    memcpy(slot, ct, n);
    c->position ^= 1;
    return true;
}

u32 UpdateCFB(_gostR3412Context* c, const u8* in, u64 length, u8* out, u64* outLength, bool encrypt)
{
    const char* operation = encrypt ? "gostR 3412 64 CFB update encrypt" : "gostR 3412 64 CFB update decrypt";
    const char* critical = encrypt ? "gostR3412 64 CFB update encrypt" : operation;
    u32 status = GostR3412CheckCall(c, in != nullptr && out != nullptr && outLength != nullptr, GOSTR3412_MODE_CFB,
                                    operation);
    if (status != GK_SUCCESS || length == 0) {
        return status;
    }
    const u64 n = c->blockSize;
    // Too little for a full block: the bytes are only kept, and neither out nor *outLength
    // changes.
    if (length < n - c->buffered) {
        memcpy(c->buffer + c->buffered, in, length);
        c->buffered += length;
        return GK_SUCCESS;
    }
    // *outLength is a running total and the place to write on, so the caller sets it to 0 before
    // the first call and passes the same out each time.
    u8* o = out + *outLength;
    // With n = 8, 3 bytes buffered and 15 new ones, 5 complete the first block, 8 form a second
    // and 2 stay buffered, so *outLength grows by 16.
    if (c->buffered > 0) {
        u64 room = n - c->buffered;
        memcpy(c->buffer + c->buffered, in, room);
        in += room;
        length -= room;
        if (!CfbBlock(c, c->buffer, o, encrypt)) {
            return GostR3412Fault(c, critical);
        }
        o += n;
        *outLength += n;
        c->buffered = 0;
    }
    while (length >= n) {
        if (!CfbBlock(c, in, o, encrypt)) {
            return GostR3412Fault(c, critical);
        }
        in += n;
        o += n;
        length -= n;
        *outLength += n;
    }
    // Fewer than n bytes are left, possibly none; they wait for the next update or the final call.
    memcpy(c->buffer, in, length);
    c->buffered = length;
    return GK_SUCCESS;
}

u32 FinalCFB(_gostR3412Context* c, u8* out, u64* outLength, bool encrypt)
{
    const char* operation = encrypt ? "gostR 3412 64 CFB final encrypt" : "gostR 3412 64 CFB final decrypt";
    u32 status = GostR3412CheckCall(c, out != nullptr && outLength != nullptr, GOSTR3412_MODE_CFB, operation);
    // A message of whole blocks has nothing left over, so this succeeds without writing.
    if (status != GK_SUCCESS || c->buffered == 0) {
        return status;
    }
    // Passes the register slot that CfbBlock would have used next; position is not switched here,
    // as this is the end of the message.
    return GostR3412XorBuffered(c, c->chain + c->blockSize * c->position, false, out, outLength, operation);
}

}  // namespace

extern "C" {

GOSTKERN_API _gostR3412Context* GostR3412_InitCFB(_cryptoLibraryInstance* instance, _secretKey* key,
                                                  uint64_t blockSize, const uint8_t* iv, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    // Zeroed first, so any field not set below is zero.
    GostR3412InitArgs args = {};
    args.instance = instance;
    args.key = key;
    args.blockSize = blockSize;
    args.iv = iv;
    // The IV fills the whole two-block register, so iv must supply 2 * blockSize bytes: 16 for
    // 8-byte blocks, 32 for 16-byte ones.
    args.ivLength = 2 * blockSize;
    args.mode = GOSTR3412_MODE_CFB;
    args.chainLength = 2 * blockSize;
    // One block of work space, where encryption puts the gamma.
    args.workLength = blockSize;
    args.hasBuffer = true;
    args.expandMainKey = true;
    args.modeName = "CFB";
    args.paramsOk = true;
    return GostR3412Init(&args, error);
}

GOSTKERN_API uint32_t GostR3412_UpdateEncryptCFB(_gostR3412Context* context, const uint8_t* in, uint64_t length,
                                                 uint8_t* out, uint64_t* outLength)
{
    GK_EXPORT_ENTRY();
    return UpdateCFB(context, in, length, out, outLength, true);
}

GOSTKERN_API uint32_t GostR3412_UpdateDecryptCFB(_gostR3412Context* context, const uint8_t* in, uint64_t length,
                                                 uint8_t* out, uint64_t* outLength)
{
    GK_EXPORT_ENTRY();
    return UpdateCFB(context, in, length, out, outLength, false);
}

GOSTKERN_API uint32_t GostR3412_FinalEncryptCFB(_gostR3412Context* context, uint8_t* out, uint64_t* outLength)
{
    GK_EXPORT_ENTRY();
    return FinalCFB(context, out, outLength, true);
}

GOSTKERN_API uint32_t GostR3412_FinalDecryptCFB(_gostR3412Context* context, uint8_t* out, uint64_t* outLength)
{
    GK_EXPORT_ENTRY();
    return FinalCFB(context, out, outLength, false);
}

}  // extern "C"
