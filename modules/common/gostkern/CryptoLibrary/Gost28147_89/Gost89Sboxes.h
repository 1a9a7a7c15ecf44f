// GOST 28147-89 substitution boxes and constants.
#ifndef GOSTKERN_GOST89_SBOXES_H
#define GOSTKERN_GOST89_SBOXES_H

#include "../Types.h"

// Raw boxes: 8 rows of 16 entries, row r substitutes bits 4r..4r+3 (ExpandSbox input).
extern const u8 kSboxParamZ[128];  // id-tc26-gost-28147-param-Z
extern const u8 kSboxTestParamSet[128];  // id-Gost28147-89-TestParamSet
extern const u8 kSboxCryptoProA[128];  // id-Gost28147-89-CryptoPro-A-ParamSet
extern const u8 kSboxCryptoProB[128];  // id-Gost28147-89-CryptoPro-B-ParamSet
extern const u8 kSboxCryptoProC[128];  // id-Gost28147-89-CryptoPro-C-ParamSet
extern const u8 kSboxCryptoProD[128];  // id-Gost28147-89-CryptoPro-D-ParamSet
extern const u8 kSboxR3411TestParamSet[128];  // id-GostR3411-94-TestParamSet
extern const u8 kSboxR3411CryptoProParamSet[128];  // id-GostR3411-94-CryptoProParamSet

// id-tc26-gost-28147-param-Z already expanded (the ExpandSbox form).
extern const u32 kSboxParamZExpanded[1024];

// Key meshing constant C.
extern const u8 kGost89MeshConstant[32];

#endif
