// Products modulo p = 2^512 - c, 0 < c < 2^32, for processors with mulx,
// adcx and adox (the caller checks useAdx). Eight little-endian 64-bit limbs
// (a[0] least significant), plain domain, not Montgomery form. Inputs are
// any values below 2^512; results are fully reduced (0 <= r < p); r may be
// a or b. Constant time. The kernels are assembly (FieldPm8Adx.S): a
// schoolbook product on two carry chains with a sliding accumulator, a
// square with each off-diagonal product once, and one reduction by c.
#ifndef GOSTKERN_MATH_FIELDPM8_H
#define GOSTKERN_MATH_FIELDPM8_H

#include "FieldArith.h"

#if defined(__x86_64__)

namespace field {

extern "C" {
__attribute__((visibility("hidden"))) void GkPmMulAdx8(u64* r, const u64* a, const u64* b, u64 c);
__attribute__((visibility("hidden"))) void GkPmSqrAdx8(u64* r, const u64* a, u64 c);
}

// r := a x b mod (2^512 - c).
GK_FIELD_INLINE void PmMulAdx8(u64* r, const u64* a, const u64* b, u64 c)
{
    GkPmMulAdx8(r, a, b, c);
}

// r := a^2 mod (2^512 - c); the same value as PmMulAdx8(r, a, a, c).
GK_FIELD_INLINE void PmSqrAdx8(u64* r, const u64* a, u64 c)
{
    GkPmSqrAdx8(r, a, c);
}

}  // namespace field

#endif

#endif
