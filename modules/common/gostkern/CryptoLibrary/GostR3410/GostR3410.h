// GOST R 34.10-2012 keys and signatures: internal routines shared by the
// signature, key agreement and key transport code.
#ifndef GOSTKERN_GOSTR3410_H
#define GOSTKERN_GOSTR3410_H

#include "../Keys.h"
#include "../Math/BigIntPool.h"
#include "../Math/EllipticCurves.h"

// Path counter steps of one signing attempt (start, after k x G, after r x d, after s).
enum : u32 {
    SIGN_PATH_T0 = 0x3C5A0F96u,
    SIGN_PATH_T1 = 0x0000A5C3u,
    SIGN_PATH_T2 = 0x00C33C5Au,
    SIGN_PATH_T3 = 0x5A000F0Fu,
};

// The test curve of the standard's example: reachable only through
// CreatePrivateKey, as the self-test uses it.
extern const char* const TEST_CURVE_NAME;

// An EC key pair (share = scalar x m mod q, mask = m^-1 mod q) from a scalar and
// a mask value, each (bits + 7) / 8 bytes big-endian. Null on refusal.
_secretKey* CreatePrivateKey(_cryptoLibraryInstance* instance, const u8* scalar, u64 scalarLength, const u8* mask,
                             u64 maskLength, const char* curveOid, u32 type);

// The operations on a given curve record, after the exports' checks (the
// key's own curve text is not consulted). fixedK: null for a random k, else
// curve-size bytes big-endian.
u32 SignHashOnCurve(_cryptoLibraryInstance* instance, const _secretKey* key, const FpCurve* curve, const u8* digest,
                    u8* signature, const u8* fixedK);
u32 VerifyHashOnCurve(_cryptoLibraryInstance* instance, const u8* publicKey, const u8* digest, const u8* signature,
                      const FpCurve* curve);
// x || y big-endian into out (2 x curve size bytes).
u32 PublicKeyOnCurve(_cryptoLibraryInstance* instance, const _secretKey* key, const FpCurve* curve, u8* out);

// Types 3-5 belong to 256-bit curves, type 6 to the 512-bit curve.
inline bool TypeFitsCurve(u32 type, const FpCurve* curve)
{
    return type == 6 ? curve->bits == 512 : (type >= 3 && type <= 5 && curve->bits == 256);
}
inline bool IsEcKeyType(u32 type) { return type >= 3 && type <= 6; }
inline bool IsTestCurve(const FpCurve* curve) { return curve == GetCurveByOid(TEST_CURVE_NAME); }

// Loads a key's word array (most significant first) into a pool slot of width W.
void LoadKeyWords(u32* slot, const u32* words, u32 width);
// After a point multiplication: the result point X, Y of the pool out of the
// Montgomery domain of p, x || y big-endian into out (2n bytes), then the pool
// purged (out wiped if the purge fails). The purge's status.
u32 TakeResultPoint(_cryptoLibraryInstance* instance, _bigIntPool* pool, u64 n, u8* out);

#endif
