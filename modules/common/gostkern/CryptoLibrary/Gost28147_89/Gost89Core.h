// GOST 28147-89 basic step: one 64-bit block under a masked 256-bit key.
// Key word i is keyShare[i] + keyMask[i] (mod 2^32); the sums exist only
// inside one call. The table is an expanded S-box (ExpandSbox form).
#ifndef GOSTKERN_GOST89_CORE_H
#define GOSTKERN_GOST89_CORE_H

#include "../Types.h"

// 32 rounds on (n1, n2) in place. 65535, or 0 (words untouched) when the
// round count check fails.
u32 Gost89EncryptBlock(u32* n1, u32* n2, const u32* keyShare, const u32* keyMask, const u32* table);
u32 Gost89DecryptBlock(u32* n1, u32* n2, const u32* keyShare, const u32* keyMask, const u32* table);
// Gost89EncryptBlock on four independent blocks (n1[i], n2[i]) at once; with
// the param-Z table in a vector register where the CPU allows.
u32 Gost89EncryptBlocks4(u32* n1, u32* n2, const u32* keyShare, const u32* keyMask, const u32* table);
// Four Magma blocks of GOST R 34.12-2015 in place (32 bytes; in each,
// N2 = bytes 0-3 and N1 = bytes 4-7, big-endian), not checked; written only
// on success. 65535 or 0.
u32 Gost89EncryptMagmaBlocks4(u8* blocks, const u32* keyShare, const u32* keyMask, const u32* table);
// Four independent blocks, each under its own unmasked key words: lane i
// under keys[i] (the four encryptions of a GOST R 34.11-94 step).
u32 Gost89EncryptBlocks4Keys(u32* n1, u32* n2, const u32 keys[4][8], const u32* table);

// 8 bytes (N1, N2 little-endian) through the cipher and back again; the
// result reaches out (may equal in) only when the inverse gives the input.
// 65535 or 0.
u32 Gost89EncryptBlockChecked(const u8* in, u8* out, const u32* keyShare, const u32* keyMask, const u32* table);
u32 Gost89DecryptBlockChecked(const u8* in, u8* out, const u32* keyShare, const u32* keyMask, const u32* table);

// Two independent blocks at once (their rounds interleaved), each checked
// like the single ones; words in place, written only when both pass.
// encrypt false: decryption checked by encryption. 65535 or 0.
u32 Gost89CryptPairChecked(u32* a1, u32* a2, u32* b1, u32* b2, const u32* keyShare, const u32* keyMask,
                           const u32* table, bool encrypt);
// Two consecutive 8-byte blocks (16 bytes, in may equal out), encryption checked.
u32 Gost89EncryptPairChecked(const u8* in, u8* out, const u32* keyShare, const u32* keyMask, const u32* table);
u32 Gost89DecryptPairChecked(const u8* in, u8* out, const u32* keyShare, const u32* keyMask, const u32* table);

namespace gostkern_internal {
// Chooses the vector form of Gost89EncryptBlocks4 (when the CPU has it) or
// the table one; returns whether the vector form is now in use. Test use only.
bool SetGost89LanesVector(bool on);
}

#endif
