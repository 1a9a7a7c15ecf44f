// The engine's constant tables of GOST R 34.11-2012 under names that do not
// collide with the stand-alone functions (the LPS table shares its name with
// streebogLps, so the two cannot be declared in one translation unit).
#ifndef TALVEX_CRYPTO_STREEBOG_CONSTANTS_H
#define TALVEX_CRYPTO_STREEBOG_CONSTANTS_H

#include <stdint.h>

namespace streebog_constants {

// Word i of LPS(w) is the XOR over j of lps[j][byte i of w[j]].
extern const uint64_t (&lps)[8][256];
// C1..C12, eight 64-bit words each, least significant first.
extern const uint64_t (&iteration)[12][8];

}  // namespace streebog_constants

#endif
