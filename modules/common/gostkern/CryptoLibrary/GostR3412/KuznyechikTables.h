// Kuznyechik constant tables.
#ifndef GOSTKERN_KUZNYECHIK_TABLES_H
#define GOSTKERN_KUZNYECHIK_TABLES_H

#include "../Types.h"

extern const u8 kKuznyechikPi[256];
extern const u8 kKuznyechikPiInverse[256];
// Row r yields bit 7 - r % 8 of output byte r / 8; word 0 covers input bytes 0 to 7.
extern const u64 kKuznyechikL[128][2];
extern const u64 kKuznyechikLInverse[128][2];
extern const u8 kKuznyechikC[32][16];

#endif
