// Scalar multiplication k x P on the pool's curve: signed odd-digit base-16
// recoding, a table of P, 3P, ..., 15P, Jacobian coordinates in the
// Montgomery domain (extended Edwards coordinates where the curve has a
// complete Edwards form), a fixed window count with a blinded dummy pass.
#ifndef GOSTKERN_MATH_ECPOINTMULTIPLY_H
#define GOSTKERN_MATH_ECPOINTMULTIPLY_H

#include "BigIntPool.h"

// Path-counter steps: after the recoding, per window (both passes), before
// the final inversion, after the on-curve check.
enum : u32 {
    EC_PATH_S1 = 0x5a3c96e1u,
    EC_PATH_S2 = 0x0b1d2e47u,
    EC_PATH_S3 = 0x6c8f1a53u,
    EC_PATH_S4 = 0x3e5d7b29u
};

// Windows run by every multiplication at pool width W.
inline u32 EcWindowCount(u32 width) { return 8 * width - 8; }
// What one successful multiplication adds to the path counter (modulo 2^32).
inline u32 EcPathCounterIncrement(u32 width)
{
    return EC_PATH_S1 + EcWindowCount(width) * EC_PATH_S2 + EC_PATH_S3 + EC_PATH_S4;
}

// k x P, P affine in the base-point slots (SetCurve puts G there), k a
// W-word number (reduced modulo q inside). 65535 with the result affine,
// Montgomery form modulo p, in the point slots (SLOT_X, SLOT_Y); 0 for a
// missing pool, a zero k, a random-source failure or a result off the curve
// (including the point at infinity). Clobbers block B and the temporaries of
// block A; the caller purges the pool.
u32 EcPointMultiply(_cryptoLibraryInstance* instance, const u32* k);
// z1 x G + z2 x Q for public z1, z2 and Q: variable time, for verification.
// G affine in the base-point slots, Q affine in qx, qy (plain numbers, on the
// curve), z1 and z2 below q. Sets *done when it ran: then 65535 with the sum
// affine, Montgomery form modulo p, in the point slots; 0 when the sum is the
// point at infinity; 23 when it is off the curve. *done stays false for a
// base of small order (some multiple up to 15 is the point at infinity) or a
// pool it cannot serve: the caller takes the two multiplications instead.
// Clobbers the point slots and the temporaries of block A; block B and the
// slots of the inputs stay.
u32 EcPublicSum(_cryptoLibraryInstance* instance, const u32* z1, const u32* z2, const u32* qx, const u32* qy,
                bool* done);
// Fills table entries 1..8 with P, 3P, ..., 15P (affine, Montgomery form)
// from the point slots. 1, or 0 without block A.
u32 EcPrecomputeOddMultiples(_bigIntPool* pool);
// Recodes the odd scalar k (consumed) into the digit string; sets digitCount.
u32 EcRecodeScalar(_bigIntPool* pool, u32* k);
// (X, Y, Z) := 2 (X, Y, Z), Jacobian, Montgomery form. 1.
u32 EcDoubleJacobian(_bigIntPool* pool, u32* X, u32* Y, u32* Z);
// (X, Y, Z) := (X, Y, Z) + (x2, y2) (affine). 1.
u32 EcAddMixed(_bigIntPool* pool, u32* X, u32* Y, u32* Z, const u32* x2, const u32* y2);
// Start of the table: 2P into entry 0 and P into entry 1, both with Z = 2y. 1.
u32 EcDoubleCoZ(_bigIntPool* pool);

#endif
