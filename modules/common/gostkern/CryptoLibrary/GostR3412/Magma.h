// Magma (GOST R 34.12-2015, 64-bit block): the GOST 28147-89 rounds with the
// param-Z substitution and big-endian byte order, over a masked key.
#ifndef GOSTKERN_MAGMA_H
#define GOSTKERN_MAGMA_H

#include "../Types.h"

// One block under key words share[i] + mask[i], with the param-Z
// substitution and no fault check (the PRNG's block function). in and out
// may be the same. 65535, or 0 when the round count check fails.
u32 MagmaEncryptBlock(const u8* in, u8* out, const u32* keyShare, const u32* keyMask);
u32 MagmaDecryptBlock(const u8* in, u8* out, const u32* keyShare, const u32* keyMask);

// The same, checked by the inverse; out is written only on success. 65535 or 19.
u32 MagmaEncryptBlockChecked(const u8* in, u8* out, const u32* keyShare, const u32* keyMask);
u32 MagmaDecryptBlockChecked(const u8* in, u8* out, const u32* keyShare, const u32* keyMask);

// Two consecutive blocks (16 bytes) at once, each checked; 65535 or 19.
u32 MagmaEncryptPairChecked(const u8* in, u8* out, const u32* keyShare, const u32* keyMask);
u32 MagmaDecryptPairChecked(const u8* in, u8* out, const u32* keyShare, const u32* keyMask);

#endif
