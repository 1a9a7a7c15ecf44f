// Constant tables of GOST R 34.11-2012. Includes nothing but <stdint.h>, so
// that any digest implementation of the project can compile StreebogTables.cpp in.
#ifndef STREEBOG_TABLES_H
#define STREEBOG_TABLES_H

#include <stdint.h>

// The byte substitution pi.
extern const uint8_t streebogPi[256];
// The byte transposition tau: byte i of the result is byte tau[i] of the input.
extern const uint8_t streebogTau[64];
// Rows of the 64 x 64 bit matrix of the linear map l; A[0] is the row of the
// most significant input bit, as the standard lists them.
extern const uint64_t streebogA[64];
// Iteration constants C1..C12, each as eight 64-bit words, least significant first.
extern const uint64_t streebogC[12][8];
// LPS lookup tables. With the 512-bit state as eight 64-bit words w[0..7]
// (w[0] least significant), word i of LPS(w) is the XOR over j of
// streebogLps[j][byte i of w[j]].
extern const uint64_t streebogLps[8][256];

#endif
