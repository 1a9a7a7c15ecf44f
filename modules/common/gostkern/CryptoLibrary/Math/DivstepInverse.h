// Modular inverse by Bernstein-Yang divsteps, 62 at a time on signed
// 62-bit limbs. Variable time: for public values only.
#ifndef GOSTKERN_MATH_DIVSTEPINVERSE_H
#define GOSTKERN_MATH_DIVSTEPINVERSE_H

#include "../Types.h"

// out := a^-1 mod m for a W-word (most significant word first) odd m > 1
// of at most 512 bits and 0 < a < m. True with out written (W words,
// reduced); false, out untouched, when gcd(a, m) != 1 or the arguments do
// not fit. out may be a.
bool DivstepInverseVartime(const u32* a, const u32* m, u32 width, u32* out);

#endif
