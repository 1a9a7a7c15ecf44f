// Four GOST 28147-89 encryptions at once in one vector register, the
// substitution looked up nibble by nibble (param-Z): by 64-entry byte
// permutes with AVX-512 VBMI, or by 16-entry byte shuffles, one for each
// nibble of the word, with AVX2. The only file compiled for those
// instructions. Callers ask first.
#ifndef GOSTKERN_GOST89_LANES_H
#define GOSTKERN_GOST89_LANES_H

#include "../Types.h"

// The forms of the lanes; the first the CPU has of AVX-512 and AVX2 is chosen.
enum {
    GOST89_LANES_NONE = 0,
    GOST89_LANES_AVX2 = 1,
    GOST89_LANES_AVX512 = 2,
};
// True when a form of the lanes is in use (the CPU has one).
bool Gost89LanesSupported(void);
// The form in use, and a form's name for reports.
u32 Gost89LanesForm(void);
const char* Gost89LanesFormName(u32 form);
// 32 rounds with the param-Z substitution on the lanes (n1[i], n2[i]) under
// the unmasked key words k, written back as Gost89EncryptBlocks4 does.
// Returns the number of eight-round groups that ran (4).
u32 Gost89LanesEncryptParamZ(u32* n1, u32* n2, const u32* k);
// Four Magma blocks (32 bytes; in each N2 = bytes 0-3 and N1 = bytes 4-7,
// big-endian) encrypted in place with param-Z under the key words
// keyShare[i] + keyMask[i], which are formed in registers only. The blocks
// are written only when all four groups of rounds ran; returns their number.
u32 Gost89LanesEncryptMagma4(u8* blocks, const u32* keyShare, const u32* keyMask);

namespace gostkern_internal {
// Puts a form of the lanes in use (NONE: none); false, and nothing changed,
// when the CPU lacks it. Test and benchmark use only.
bool SetGost89LanesForm(u32 form);
}

#endif
