// Four GOST 28147-89 encryptions at once in one vector register, the
// substitution looked up nibble by nibble (param-Z), for CPUs with AVX-512
// VBMI; the only file compiled for those instructions. Callers ask first.
#ifndef GOSTKERN_GOST89_LANES_H
#define GOSTKERN_GOST89_LANES_H

#include "../Types.h"

// True when the CPU has the instructions of this form.
bool Gost89LanesSupported(void);
// 32 rounds with the param-Z substitution on the lanes (n1[i], n2[i]) under
// the unmasked key words k, written back as Gost89EncryptBlocks4 does.
// Returns the number of eight-round groups that ran (4).
u32 Gost89LanesEncryptParamZ(u32* n1, u32* n2, const u32* k);
// Four Magma blocks (32 bytes; in each N2 = bytes 0-3 and N1 = bytes 4-7,
// big-endian) encrypted in place with param-Z under the key words
// keyShare[i] + keyMask[i], which are formed in registers only. The blocks
// are written only when all four groups of rounds ran; returns their number.
u32 Gost89LanesEncryptMagma4(u8* blocks, const u32* keyShare, const u32* keyMask);

#endif
