// Constants of the GOST R 34.10-2012 code.
#ifndef GOSTKERN_GOSTR3410_TABLES_H
#define GOSTKERN_GOSTR3410_TABLES_H

#include "../Types.h"

// k of the standard's example A.1, big-endian: signing on the test curve
// reproduces the example's signature.
extern const u8 TEST_CURVE_FIXED_K[32];

#endif
