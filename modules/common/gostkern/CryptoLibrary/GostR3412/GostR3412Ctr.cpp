// CTR of GOST R 34.13-2015: counter block = IV (n/2 bytes) || 0, incremented
// as one big-endian number; the streaming is shared with CTR_ACPKM.
#include <string.h>

#include "../Kernel/Library.h"
#include "GostR3412Context.h"

namespace {

// The carry moves towards the first byte and stops at the first byte that does not become zero: 00
// FF turns into 01 00. A counter of all FF wraps to zero.
inline void Increment(u8* counter, u64 n)
{
    for (u64 i = n; i-- > 0;) {
        if (++counter[i] != 0) {
            break;
        }
    }
}

// One keystream block applied to n bytes of input, then the counter moves on
// (and CTR_ACPKM re-keys at the end of a section).
inline u32 CtrBlock(_gostR3412Context* c, const u8* in, u8* out, const char* operation)
{
    const u64 n = c->blockSize;
    const bool acpkm = c->mode == GOSTR3412_MODE_CTR_ACPKM;
    if (GostR3412_EncryptBlockChecked(c, c->chain, c->work, acpkm) != GK_SUCCESS) {
        return GostR3412Fault(c, operation);
    }
    GostR3412Xor(in, c->work, out, n);
    // The counter moves on after its block has been used, so chain holds the next unused counter
    // between calls. GostR3412CtrTail relies on this.
    Increment(c->chain, n);
    // With a section of 128 blocks, the 128th block still uses the old key and the key changes
    // right after it.
    if (acpkm && ++c->position == c->sectionSize) {
        c->position = 0;
        return GostR3412_ACPKM(c);
    }
    return GK_SUCCESS;
}

// Blocks at once (up to the batch) while they lie in the current section.
inline u64 RunLength(const _gostR3412Context* c, u64 length)
{
    const u64 left = length / c->blockSize;
    // Keeps a run from crossing a key change: at position 126 of 128 at most 2 blocks are taken.
    // Plain CTR has no sections, so the data left is the only bound.
    const u64 room = c->mode == GOSTR3412_MODE_CTR_ACPKM ? c->sectionSize - c->position : left;
    return GostR3412RunCount(c, left, room);
}

inline u32 CtrRun(_gostR3412Context* c, const u8* in, u8* out, u64 count, const char* operation)
{
    const u64 n = c->blockSize;
    const bool acpkm = c->mode == GOSTR3412_MODE_CTR_ACPKM;
    // Counters are laid out one after another and then encrypted in place, which the block layer
    // permits.
    u8 counters[16 * GOSTR3412_MAX_BATCH];
    u64 b = 0;
    do {  // count is at least 2
        memcpy(counters + n * b, c->chain, n);
        Increment(c->chain, n);
    } while (++b < count);
    if (GostR3412_EncryptBlocksChecked(c, counters, counters, count, acpkm) != GK_SUCCESS) {
        return GostR3412Fault(c, operation);
    }
    for (u64 b = 0; b < count; ++b) {
        GostR3412Xor(in + n * b, counters + n * b, out + n * b, n);
    }
    // Leaves the last gamma block in work, the same state that CtrBlock leaves.
    memcpy(c->work, counters + n * (count - 1), n);
    // Equality is enough because RunLength never lets count exceed the blocks left in the section.
    if (acpkm && (c->position += count) == c->sectionSize) {
        c->position = 0;
        return GostR3412_ACPKM(c);
    }
    return GK_SUCCESS;
}

}  // namespace

u32 GostR3412CtrStream(_gostR3412Context* c, const u8* in, u64 length, u8* out, u64* outLength, const char* operation)
{
    const u64 n = c->blockSize;
    if (length == 0) {
        return GK_SUCCESS;
    }
    // Input that cannot complete a block is only stored. With n = 16 and 10 bytes buffered, 5 more
    // are kept, while 6 complete the block and produce output.
    if (length < n - c->buffered) {
        memcpy(c->buffer + c->buffered, in, length);
        c->buffered += length;
        return GK_SUCCESS;
    }
    u8* o = out + *outLength;
    u32 status;
    if (c->buffered > 0) {
        u64 room = n - c->buffered;
        memcpy(c->buffer + c->buffered, in, room);
        in += room;
        length -= room;
        // The stored bytes come first in the stream, so their block must be processed before the
        // rest of the input.
        if ((status = CtrBlock(c, c->buffer, o, operation)) != GK_SUCCESS) {
            return status;
        }
        o += n;
        *outLength += n;
        c->buffered = 0;
    }
    while (length >= n) {
        const u64 count = RunLength(c, length);
        const u64 step = count * n;
        // A single block cannot go through CtrRun, which needs at least two. *outLength grows
        // after each successful step, so on failure it counts just the completed ones.
        status = count == 1 ? CtrBlock(c, in, o, operation) : CtrRun(c, in, o, count, operation);
        if (status != GK_SUCCESS) {
            return status;
        }
        in += step;
        o += step;
        length -= step;
        *outLength += step;
    }
    // Fewer than n bytes remain, so buffered stays below the block size between calls.
    memcpy(c->buffer, in, length);
    c->buffered = length;
    return GK_SUCCESS;
}

u32 GostR3412CtrTail(_gostR3412Context* c, u8* out, u64* outLength, const char* operation)
{
    if (c->buffered == 0) {
        return GK_SUCCESS;
    }
    // chain already holds the counter for this last partial block, and CTR_ACPKM applies its
    // current section key.
    return GostR3412XorBuffered(c, c->chain, c->mode == GOSTR3412_MODE_CTR_ACPKM, out, outLength, operation);
}

u32 GostR3412CtrUpdate(_gostR3412Context* c, const u8* in, u64 length, u8* out, u64* outLength, u32 mode,
                       const char* operation)
{
    // The input pointer must not be null even when length is 0.
    u32 status = GostR3412CheckCall(c, in != nullptr && out != nullptr && outLength != nullptr, mode, operation);
    if (status != GK_SUCCESS) {
        return status;
    }
    return GostR3412CtrStream(c, in, length, out, outLength, operation);
}

u32 GostR3412CtrFinal(_gostR3412Context* c, u8* out, u64* outLength, u32 mode, const char* operation)
{
    u32 status = GostR3412CheckCall(c, out != nullptr && outLength != nullptr, mode, operation);
    if (status != GK_SUCCESS) {
        return status;
    }
    return GostR3412CtrTail(c, out, outLength, operation);
}

extern "C" {

GOSTKERN_API _gostR3412Context* GostR3412_InitCTR(_cryptoLibraryInstance* instance, _secretKey* key,
                                                  uint64_t blockSize, const uint8_t* iv, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    GostR3412InitArgs args = {};
    args.instance = instance;
    args.key = key;
    args.blockSize = blockSize;
    args.iv = iv;
    // A block size of 0 gives no IV length here, but GostR3412Init still refuses it, since it
    // accepts just 8 and 16.
    args.ivLength = blockSize / 2;
    args.mode = GOSTR3412_MODE_CTR;
    args.chainLength = blockSize;
    args.workLength = blockSize;
    args.hasBuffer = true;
    // CTR keeps one key throughout, so Kuznyechik's round keys are expanded once at Init.
    args.expandMainKey = true;
    args.modeName = "CTR";
    args.paramsOk = true;
    return GostR3412Init(&args, error);
}

GOSTKERN_API uint32_t GostR3412_UpdateCTR(_gostR3412Context* context, const uint8_t* in, uint64_t length,
                                          uint8_t* out, uint64_t* outLength)
{
    GK_EXPORT_ENTRY();
    return GostR3412CtrUpdate(context, in, length, out, outLength, GOSTR3412_MODE_CTR, "gostR 3412 64 CTR update");
}

GOSTKERN_API uint32_t GostR3412_FinalCTR(_gostR3412Context* context, uint8_t* out, uint64_t* outLength)
{
    GK_EXPORT_ENTRY();
    return GostR3412CtrFinal(context, out, outLength, GOSTR3412_MODE_CTR, "gostR 3412 64 CTR final");
}

}  // extern "C"
