/*
 * Runs the 28147-89 rounds on 64-bit blocks by loading the big-endian halves into the N1 and N2
 * words and storing them back afterwards. The plain calls go through RunBlock, the checked ones
 * through RunChecked, which undoes the result and compares it with the input, and the pair calls
 * through RunPair. Each path loads its input before it stores anything and stores only after
 * success.
 */
#include "Magma.h"

#include "../ByteOrder.h"
#include "../FaultSeam.h"
#include "../Gost28147_89/Gost89Core.h"
#include "../Gost28147_89/Gost89Sboxes.h"

namespace {

typedef u32 (*BlockRoutine)(u32* n1, u32* n2, const u32* keyShare, const u32* keyMask, const u32* table);

// Left = bytes 0..3, right = bytes 4..7; the 28147-89 routine takes right
// as N1 and left as N2 and returns them in place.
inline u32 RunBlock(BlockRoutine routine, const u8* in, u8* out, const u32* keyShare, const u32* keyMask)
{
    // Bytes 01 02 03 04 load as 0x01020304, so byte 0 is the top of the left half.
    u32 n2 = LoadBE32(in);
    u32 n1 = LoadBE32(in + 4);
    if (routine(&n1, &n2, keyShare, keyMask, kSboxParamZExpanded) != GK_SUCCESS) {
        return 0;
    }
    StoreBE32(n2, out);
    StoreBE32(n1, out + 4);
    return GK_SUCCESS;
}

inline u32 RunChecked(BlockRoutine forward, BlockRoutine backward, const u8* in, u8* out, const u32* keyShare,
                      const u32* keyMask)
{
    u32 left = LoadBE32(in);
    u32 right = LoadBE32(in + 4);
    u32 n2 = left;
    u32 n1 = right;
    if (forward(&n1, &n2, keyShare, keyMask, kSboxParamZExpanded) != GK_SUCCESS) {
        return GK_ERROR_CALCULATION;
    }
    // The flip comes before the result is saved, so the backward run starts from the altered word
    // and the comparison below fails.
    if (BlockFaultNow()) {
        n1 ^= 1;
    }
    // The backward run overwrites n1 and n2 in place, so the result is kept aside here until the
    // check has passed.
    u32 r1 = n1;
    u32 r2 = n2;
    if (backward(&n1, &n2, keyShare, keyMask, kSboxParamZExpanded) != GK_SUCCESS) {
        return GK_ERROR_CALCULATION;
    }
    if (n1 != right || n2 != left) {
        return GK_ERROR_CALCULATION;
    }
    StoreBE32(r2, out);
    StoreBE32(r1, out + 4);
    return GK_SUCCESS;
}

}  // namespace

u32 MagmaEncryptBlock(const u8* in, u8* out, const u32* keyShare, const u32* keyMask)
{
    return RunBlock(Gost89EncryptBlock, in, out, keyShare, keyMask);
}

u32 MagmaDecryptBlock(const u8* in, u8* out, const u32* keyShare, const u32* keyMask)
{
    return RunBlock(Gost89DecryptBlock, in, out, keyShare, keyMask);
}

u32 MagmaEncryptBlockChecked(const u8* in, u8* out, const u32* keyShare, const u32* keyMask)
{
    return RunChecked(Gost89EncryptBlock, Gost89DecryptBlock, in, out, keyShare, keyMask);
}

u32 MagmaDecryptBlockChecked(const u8* in, u8* out, const u32* keyShare, const u32* keyMask)
{
    return RunChecked(Gost89DecryptBlock, Gost89EncryptBlock, in, out, keyShare, keyMask);
}

namespace {

// Two blocks (16 bytes) at once through the interleaved 28147-89 routine.
u32 RunPair(const u8* in, u8* out, const u32* keyShare, const u32* keyMask, bool encrypt)
{
    // Each block loads as in RunBlock: the left half into the second word, the right half into the
    // first.
    u32 a2 = LoadBE32(in), a1 = LoadBE32(in + 4), b2 = LoadBE32(in + 8), b1 = LoadBE32(in + 12);
    if (Gost89CryptPairChecked(&a1, &a2, &b1, &b2, keyShare, keyMask, kSboxParamZExpanded, encrypt) != GK_SUCCESS) {
        return GK_ERROR_CALCULATION;
    }
    StoreBE32(a2, out);
    StoreBE32(a1, out + 4);
    StoreBE32(b2, out + 8);
    StoreBE32(b1, out + 12);
    return GK_SUCCESS;
}

}  // namespace

u32 MagmaEncryptPairChecked(const u8* in, u8* out, const u32* keyShare, const u32* keyMask)
{
    return RunPair(in, out, keyShare, keyMask, true);
}

u32 MagmaDecryptPairChecked(const u8* in, u8* out, const u32* keyShare, const u32* keyMask)
{
    return RunPair(in, out, keyShare, keyMask, false);
}
