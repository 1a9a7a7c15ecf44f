// Built-in curves, loading a curve into the pool, on-curve checks and the
// generator of random scalars below the group order.
#ifndef GOSTKERN_MATH_ELLIPTICCURVES_H
#define GOSTKERN_MATH_ELLIPTICCURVES_H

#include "BigIntPool.h"
#include "../Kernel/RandomTests.h"

namespace curvetables {
extern const FpCurve curveTest;
extern const FpCurve curveCryptoProA;  // also CryptoPro-XchA
extern const FpCurve curveTc26A256;
extern const FpCurve curveTc26B256;
extern const FpCurve curveTc26C256;
extern const FpCurve curveTc26D256;
extern const FpCurve curveTc26A512;
}  // namespace curvetables

// Curve size in bytes and in 32-bit words.
inline u32 CurveBytes(const FpCurve* curve) { return (curve->bits + 7) / 8; }
inline u32 CurveWords(const FpCurve* curve) { return (curve->bits + 31) / 32; }

// Sizes the pool for the curve and loads x, y, a, b, p, q, h into their
// slots, G also into the point slots in Montgomery form modulo p; checks G.
// 65535, 32 (globals not set), 20, 17 or 23.
u32 SetCurve(_bigIntPool* pool, const FpCurve* curve);
// 65535 when (x, y), Montgomery form modulo p, lies on the pool's curve, else
// 0. Sets the Montgomery constant for p; x and y are reduced in place.
u32 CheckPointOnCurve(_bigIntPool* pool, u32* x, u32* y);
// Bounds of TestRandomSequence for a random value of length bytes (32 or 64).
void CurveRandomBounds(u64 length, RandomSequenceBounds* bounds);
// Fills out (length = curve size) with a random scalar below q that passes
// TestRandomSequence, then purges the pool. Status.
u32 GenerateCorrectSequence(_cryptoLibraryInstance* instance, u8* out, u64 length, const FpCurve* curve);

#endif
