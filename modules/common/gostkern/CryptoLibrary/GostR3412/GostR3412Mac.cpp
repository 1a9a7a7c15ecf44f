// The MAC of GOST R 34.13-2015 (OMAC1), n bytes; its folding is shared with OMAC_ACPKM.
#include <stdlib.h>
#include <string.h>

#include "../Kernel/Library.h"
#include "../EngineUtils.h"
#include "GostR3412Context.h"

namespace {

// Y := E(Y ^ block); OMAC_ACPKM counts the block and derives new keys at N.
inline u32 Fold(_gostR3412Context* c, const u8* block, const char* operation)
{
    const bool acpkm = c->mode == GOSTR3412_MODE_OMAC_ACPKM;
    // The chain is both input and output, here and in the encryption below, so the running value
    // needs no second buffer.
    GostR3412Xor(c->chain, block, c->chain, c->blockSize);
    if (GostR3412_EncryptBlockChecked(c, c->chain, c->chain, acpkm) != GK_SUCCESS) {
        return GostR3412Fault(c, operation);
    }
    // position counts the blocks folded under the current section key. With a section of 128
    // blocks, the 128th is still folded under the old key and the 129th under the next.
    if (acpkm && ++c->position == c->sectionSize) {
        c->position = 0;
        return GostR3412_ACPKM_Master(c);
    }
    return GK_SUCCESS;
}

// Y ^ last block ^ K1, or with padding Y ^ (tail || 80 00..) ^ K2, into y.
// k1 is turned into K2 in place when the tail is short.
void LastBlock(const _gostR3412Context* c, const u8* y, u8* k1, u8* out)
{
    const u64 n = c->blockSize;
    memcpy(out, y, n);
    // A full buffer is a complete last block and takes K1. Anything shorter is padded, including
    // the empty message with buffered at 0.
    if (c->buffered == n) {
        GostR3412Xor(out, c->buffer, out, n);
    } else {
        OmacShiftSubkey(k1, n);
        for (u64 i = 0; i < c->buffered; ++i) {
            out[i] ^= c->buffer[i];
        }
        // The zero bytes of the padding need no code, since XOR with zero changes nothing. With n
        // = 8 and 3 buffered bytes, bytes 0 to 2 take the tail, byte 3 takes 0x80 and bytes 4 to 7
        // stay as they are.
        out[c->buffered] ^= 0x80;
    }
    GostR3412Xor(out, k1, out, n);
}

// Final of the plain MAC on the running value y (the context's or a copy).
u32 MacFinal(_gostR3412Context* c, u8* y, u8* out, const char* operation)
{
    const u64 n = c->blockSize;
    // K1 comes from the encryption of the zero block. It is rebuilt on each call because LastBlock
    // may have turned the previous one into K2, as happens when a part final precedes the final.
    memset(c->work, 0, n);
    if (GostR3412_EncryptBlockChecked(c, c->work, c->work, false) != GK_SUCCESS) {
        return GostR3412Fault(c, operation);
    }
    OmacShiftSubkey(c->work, n);  // K1
    // y is overwritten with the last cipher input, so the running value is gone afterwards. A
    // caller that wants to go on must pass a copy.
    LastBlock(c, y, c->work, y);
    if (GostR3412_EncryptBlockChecked(c, y, out, false) != GK_SUCCESS) {
        return GostR3412Fault(c, operation);
    }
    return GK_SUCCESS;
}

}  // namespace

// Absorbs data while holding back the latest 1 to n bytes in the buffer, since the last block
// needs a subkey and only the final call knows which block is last. With n = 8, an empty buffer
// and 20 bytes: 8 fill the buffer and are folded, 8 are folded directly, and 4 stay buffered.
u32 GostR3412MacStream(_gostR3412Context* c, const u8* data, u64 length, const char* operation)
{
    const u64 n = c->blockSize;
    // Without this return a full buffer would be folded below, though it may be the last block.
    if (length == 0) {
        return GK_SUCCESS;
    }
    if (c->buffered < n) {
        u64 take = length < n - c->buffered ? length : n - c->buffered;
        memcpy(c->buffer + c->buffered, data, take);
        c->buffered += take;
        data += take;
        length -= take;
        // The buffer may be exactly full now, but it is not folded until more data proves that it
        // is not the last block.
        if (length == 0) {
            return GK_SUCCESS;
        }
    }
    u32 status = Fold(c, c->buffer, operation);
    if (status != GK_SUCCESS) {
        return status;
    }
    // Runs of whole blocks, each within one section (OMAC_ACPKM) and leaving
    // 1..n bytes for the buffer.
    const bool acpkm = c->mode == GOSTR3412_MODE_OMAC_ACPKM;
    while (length > n) {
        // The -1 keeps the last block back: with n = 8, 16 bytes give a run of 1 and leave 8,
        // while 17 bytes give 2 and leave 1.
        u64 run = (length - 1) / n;
        // A run must not cross a key change. At position 127 of a 128-block section it is cut to
        // one block, and the rest follows under the new key.
        if (acpkm && run > c->sectionSize - c->position) {
            run = c->sectionSize - c->position;
        }
        if (GostR3412_FoldChecked(c, c->chain, data, run, acpkm) != GK_SUCCESS) {
            return GostR3412Fault(c, operation);
        }
        data += n * run;
        length -= n * run;
        if (acpkm && (c->position += run) == c->sectionSize) {
            c->position = 0;
            if ((status = GostR3412_ACPKM_Master(c)) != GK_SUCCESS) {
                return status;
            }
        }
    }
    // Between 1 and n bytes remain here. The old buffer content is already folded, so it can be
    // overwritten from the start.
    memcpy(c->buffer, data, length);
    c->buffered = length;
    return GK_SUCCESS;
}

u32 GostR3412MacUpdate(_gostR3412Context* c, const u8* data, u64 length, u32 mode, const char* operation)
{
    u32 status = GostR3412CheckCall(c, data != nullptr, mode, operation);
    if (status != GK_SUCCESS) {
        return status;
    }
    return GostR3412MacStream(c, data, length, operation);
}

// Unlike MacFinal, this encrypts no zero block: the subkey lies ready in work behind the 32-byte
// section key, put there by GostR3412_ACPKM_Master. A message that ends exactly on a section
// boundary still uses that section's key, as its last block is held in the buffer uncounted. The
// chain is overwritten, so the running value cannot be continued.
u32 GostR3412OmacAcpkmTail(_gostR3412Context* c, u8* out, const char* operation)
{
    // Section subkey K^i_1 after the section key in work; a short (or empty)
    // last block is padded and takes K^i_2.
    u8* y = c->chain;
    LastBlock(c, y, c->work + 32, y);
    if (GostR3412_EncryptBlockChecked(c, y, out, true) != GK_SUCCESS) {
        return GostR3412Fault(c, operation);
    }
    return GK_SUCCESS;
}

extern "C" {

GOSTKERN_API _gostR3412Context* GostR3412_InitMAC(_cryptoLibraryInstance* instance, _secretKey* key,
                                                  uint64_t blockSize, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    GostR3412InitArgs args = {};
    args.instance = instance;
    args.key = key;
    args.blockSize = blockSize;
    args.mode = GOSTR3412_MODE_MAC;
    args.chainLength = blockSize;
    // One block of work is enough, as MacFinal builds its subkey there.
    args.workLength = blockSize;
    args.hasBuffer = true;
    args.expandMainKey = true;
    args.modeName = "MAC";
    args.paramsOk = true;
    return GostR3412Init(&args, error);
}

GOSTKERN_API uint32_t GostR3412_UpdateMAC(_gostR3412Context* context, const uint8_t* data, uint64_t length)
{
    GK_EXPORT_ENTRY();
    return GostR3412MacUpdate(context, data, length, GOSTR3412_MODE_MAC, "gostR 3412 64 MAC update");
}

GOSTKERN_API uint32_t GostR3412_FinalMAC(_gostR3412Context* context, uint8_t* out)
{
    GK_EXPORT_ENTRY();
    const char* operation = "gostR 3412 64 MAC final";
    u32 status = GostR3412CheckCall(context, out != nullptr, GOSTR3412_MODE_MAC, operation);
    if (status != GK_SUCCESS) {
        return status;
    }
    return MacFinal(context, context->chain, out, operation);
}

// MAC of the data so far, with more updates allowed afterwards. The last block is worked out on a
// copy of the chain, the buffer is only read, and the subkey in work is rebuilt by the next final.
GOSTKERN_API uint32_t GostR3412_PartFinalMAC(_gostR3412Context* context, uint8_t* out)
{
    GK_EXPORT_ENTRY();
    const char* operation = "gostR 3412 64 MAC part final";
    u32 status = GostR3412CheckCall(context, out != nullptr, GOSTR3412_MODE_MAC, operation);
    if (status != GK_SUCCESS) {
        return status;
    }
    u8* copy = static_cast<u8*>(malloc(context->blockSize));
    if (copy == nullptr) {
        GK_LOG("Error: gostR 3412 64 MAC part final allocate memory error\n");
        return GK_ERROR_MEMORY;
    }
    memcpy(copy, context->chain, context->blockSize);
    status = MacFinal(context, copy, out, operation);
    // MacFinal leaves the last cipher input in the copy, so it is wiped on success and failure
    // alike before the memory goes back.
    SecureZero(copy, context->blockSize);
    free(copy);
    return status;
}

}  // extern "C"
