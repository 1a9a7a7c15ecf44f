// Constant tables of GOST R 34.11-94.
#ifndef GOSTKERN_GOSTR3411_94_TABLES_H
#define GOSTKERN_GOSTR3411_94_TABLES_H

#include "../Types.h"

// Key-generation constant C3, little-endian byte string.
extern const u8 gostR3411_94C3[32];
// Expanded S-box of id-GostR3411-94-CryptoProParamSet, the default of the digest.
extern const u32 gostR3411_94CryptoProTable[1024];

#endif
