// Multi-precision arithmetic on the numbers of the pool. A number is an
// array of u32 words, most significant first. Most routines work on the
// pool's width W (every number of the current curve has W words; word 0 is
// headroom) and return the index of the result's first nonzero word (W for
// zero), or -1 for bad arguments. None of them allocates or logs.
#ifndef GOSTKERN_MATH_BIGNUMS_H
#define GOSTKERN_MATH_BIGNUMS_H

#include "BigIntPool.h"

// -1, 0, 1 comparing a[aStart..aEnd) with b[bStart..bEnd); leading zero words are skipped.
i32 BigIntCompare(const u32* a, u32 aStart, u32 aEnd, const u32* b, u32 bStart, u32 bEnd);
// Significant bits of a[start..end), 0 for zero.
u32 BigIntBitLength(const u32* a, u32 start, u32 end);
// out := a + b over W words, the top carry dropped; out may be a or b.
i32 BigIntAdd(_bigIntPool* pool, const u32* a, const u32* b, u32* out);
// a := a - b in place; -1 (a unchanged) when a < b.
i32 BigIntSub(_bigIntPool* pool, u32* a, const u32* b);
// In-place shifts of a[start..end). Left: -1 when whole words would leave index 0.
i32 BigIntShiftLeft(u32* a, u32 start, u32 end, u32 bits);
i32 BigIntShiftRight(u32* a, u32 start, u32 end, u32 bits);
// a := a mod m in place (binary long division).
i32 BigIntMod(_bigIntPool* pool, u32* a, const u32* m);
// a := a mod b in place, q := a div b. b must be nonzero; q must not be a or b.
i32 BigIntDivide(_bigIntPool* pool, u32* a, const u32* b, u32* q);
// out := low W words of a x b (the caller guarantees that the product fits).
i32 BigIntMulLow(_bigIntPool* pool, const u32* a, const u32* b, u32* out);
// out := (a + b) mod m; b is reduced in place, a is not changed; out may be a or b.
i32 BigIntModAdd(_bigIntPool* pool, const u32* a, u32* b, const u32* m, u32* out);
// out := (m - (a mod m)) mod m; out may be a.
i32 BigIntModNegate(_bigIntPool* pool, const u32* a, const u32* m, u32* out);
// Sets the pool's Montgomery constant for odd m: 1; even m: 0, constant unchanged.
u32 MontgomeryConstant(_bigIntPool* pool, const u32* m);
// out := a x R mod m, R = 2^(32 s), s = significant words of m. Needs no constant.
i32 ToMontgomery(_bigIntPool* pool, const u32* a, const u32* m, u32* out);
// out := a x R^-1 mod m under the constant set for m; a is reduced in place.
i32 FromMontgomery(_bigIntPool* pool, u32* a, const u32* m, u32* out);
// out := a x b x R^-1 mod m, fully reduced, under the constant set for m.
// a and b are reduced in place (unless they are m itself); out may be a or b.
i32 MontgomeryMultiply(_bigIntPool* pool, u32* a, u32* b, const u32* m, u32* out);
// out := a^-1 mod m by the extended Euclidean algorithm (for odd m in its
// divstep form); -1 (out untouched) when a = 0 mod m or when a has no
// inverse. Variable time: public values only. Uses the inverse and Euclid slots.
i32 BigIntInverse(_bigIntPool* pool, const u32* a, const u32* m, u32* out);
// out := a^(m-2) mod m; -1 when m is even. montFlag nonzero: a is in Montgomery
// form and so is the result. Sets the Montgomery constant for m.
i32 BigIntInverseFermat(_bigIntPool* pool, const u32* a, const u32* m, u32 montFlag, u32* out);
// Big-endian load into W words: 65535, or 0 when the significant bytes need
// more than W - 1 words or an argument is null.
u32 BytesToBigInt(const u8* bytes, u64 length, u32 width, u32* out);
// Writes words 1..W-1 big-endian (4 x (W - 1) bytes): 65535, or 0 for null arguments.
u32 BigIntToBytes(const u32* a, u32 width, u8* out);

// Helpers on W-word numbers.
// True when all W words are zero.
bool BigIntIsZero(const u32* a, u32 width);
// Copies W words.
void BigIntCopy(u32* out, const u32* a, u32 width);
// Sets a to the one-word value v.
void BigIntSetWord(u32* a, u32 width, u32 v);

// Affine point addition modulo p (p = the pool's curve p). montFlag set: the
// inputs are in Montgomery form (and the outputs are), the constant must be
// set for p. 65535; 17 for P + (-P) or doubling a point with y = 0; 23 when
// the sum is off the curve (outputs not written); 0 without block A.
// Works in block B's table slots. Variable time: public points only.
u32 PointAddition(_bigIntPool* pool, const u32* x1, const u32* y1, const u32* x2, const u32* y2, const u32* p,
                  u32 montFlag, u32* outX, u32* outY);

#endif
