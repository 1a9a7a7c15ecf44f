/*
 * gostkern: GOST cryptography engine.
 *
 * Plain C functions over opaque records. Status-returning functions answer
 * GK_SUCCESS (65535) or one of the codes below; functions that return an
 * object or a buffer report through a trailing error out-parameter.
 * Every Create/Init has its Free/Delete. Buffers returned by an export
 * belong to the caller and are released with free().
 */
#ifndef GOSTKERN_H
#define GOSTKERN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define GOSTKERN_API __attribute__((visibility("default")))

/* ---- Status codes ---------------------------------------------------- */

#define GK_SUCCESS                          65535u
#define GK_FAIL                             0u
#define GK_ERROR_LIBRARY                    16u
#define GK_ERROR_BAD_ARGS                   17u
#define GK_ERROR_CONTEXT                    18u
#define GK_ERROR_CALCULATION                19u
#define GK_ERROR_MEMORY                     20u
#define GK_ERROR_PRNG                       21u
#define GK_ERROR_POINT_NOT_ON_CURVE         23u
#define GK_ERROR_THREAD                     24u
#define GK_ERROR_SELFTEST                   25u
#define GK_ERROR_PIN                        26u
#define GK_ERROR_NO_PRNG_FILE               27u
#define GK_ERROR_ASN1                       28u
#define GK_ERROR_TIME                       29u
#define GK_ERROR_PRNG_LIMIT_OUT             30u
#define GK_ERROR_SET_GLOBAL_VARS            32u
#define GK_REG_CONTROL_PIRRSON_BORDER       257u
#define GK_REG_CONTROL_INVALID_ONE_COUNT    258u
#define GK_REG_CONTROL_INVALID_BIT_VOLATILE 259u
#define GK_REG_CONTROL_INVALID_LENGTH       260u
#define GK_NO_STORAGE_DIR                   512u
#define GK_NO_STORAGE_FILE                  513u
#define GK_NO_STORAGE_OLD_FILE              514u
#define GK_NO_CHEKSUM_FILE                  515u
#define GK_NO_CHEKSUM_OLD_FILE              516u
#define GK_EMPTY_STORAGE_FILE               517u
#define GK_BAD_MAC_VALUE                    518u
#define GK_NO_KEY_FILE_IN_STORAGE           529u
#define GK_BAD_KEY_FILE_PIN                 530u
#define GK_EQUAL_PINS                       531u
#define GK_UNKNOWN                          532u

/* ---- Opaque records --------------------------------------------------- */

typedef struct _cryptoLibraryInstance _cryptoLibraryInstance;

/* Receives one log line; the text is valid only during the call. */
typedef uint32_t (*LogCallback)(const char* text);
/* Makes a PRNG state from init data; reports through error. */
typedef void* (*PrngInitCallback)(_cryptoLibraryInstance* instance, void* initData, uint32_t* error);
/* Fills buffer with length random bytes; returns a status. */
typedef uint32_t (*RandomBytesCallback)(_cryptoLibraryInstance* instance, void* buffer, uint64_t length);

/* ==== Library frame ==================================================== */

/* Stores the log callback (may be null), the lifetime check flag and the key
 * lifetime in months; only the first call has effect. Returns GK_SUCCESS. */
GOSTKERN_API uint32_t CryptoLibrarySetGlobalVariables(LogCallback log, uint8_t checkKeyLifetime, uint32_t lifetimeMonths);
/* GK_SUCCESS once the globals are set, else 0. */
GOSTKERN_API uint32_t GetGlobalVarsSetup(void);
/* Creates a ready instance: self-test, then prngInit(initData), then the
 * caller's randomBytes. Null on failure with *error set. Free with FreeCryptoLibrary. */
GOSTKERN_API _cryptoLibraryInstance* InitCryptoLibraryInstance(void* initData, PrngInitCallback prngInit,
                                                               RandomBytesCallback randomBytes, uint32_t* error);
/* Wipes and releases an instance; null is ignored. */
GOSTKERN_API void FreeCryptoLibrary(_cryptoLibraryInstance* instance);
/* Readiness check: GK_SUCCESS ready; 0 null or blocked; 29 clock set back or
 * unreadable (blocks); 25 daily self-test failed (blocks). */
GOSTKERN_API uint32_t IsLibraryInitialized(_cryptoLibraryInstance* instance);
/* Fills buffer with random bytes from the instance's generator; a failing
 * generator blocks the instance. */
GOSTKERN_API uint32_t GetRandomBytes(_cryptoLibraryInstance* instance, void* buffer, uint64_t length);
/* GK_SUCCESS while the instance is ready and fewer than 10 keys were generated. */
GOSTKERN_API uint32_t CheckNumberOfGeneratedKeys(_cryptoLibraryInstance* instance);

/* ==== Secret keys ====================================================== */

/* A secret key held as two shares; made by CreateKey (or the key sources of
 * other families), released by DeleteKey. */
typedef struct _secretKey _secretKey;

/* Kinds of secret keys (u32 values). */
typedef enum KeyTypes {
    KEY_TYPE_GOST28147_89 = 1,               /* 256 bits, little-endian words */
    KEY_TYPE_GOSTR3412_2015 = 2,             /* Magma and Kuznyechik, big-endian words */
    KEY_TYPE_GOSTR3410_2001 = 3,             /* EC signature key, digest GOST R 34.11-94 */
    KEY_TYPE_GOSTR3410_2012_256_SIGN = 4,    /* EC 256-bit signature key */
    KEY_TYPE_GOSTR3410_2012_256_EXCHANGE = 5, /* EC 256-bit key-agreement key */
    KEY_TYPE_GOSTR3410_2012_512 = 6          /* EC 512-bit key */
} KeyTypes;

/* Creation time of a key, local time. */
typedef struct KeyTime {
    int32_t year;   /* years since 1900 */
    int32_t month;  /* 0-11 */
    int32_t day;    /* 1-31 */
    int32_t hour;
    int32_t minute;
    int32_t second;
} KeyTime;

/* Makes a new random key of the type (curveOid: EC types only). Null on
 * failure with *error set. Release with DeleteKey. */
GOSTKERN_API _secretKey* CreateKey(_cryptoLibraryInstance* instance, KeyTypes type, const char* curveOid, uint32_t* error);
/* Overwrites and frees a key; null key is GK_SUCCESS. A failed overwrite
 * blocks the instance (still GK_SUCCESS). */
GOSTKERN_API uint32_t DeleteKey(_cryptoLibraryInstance* instance, _secretKey* key);
/* GK_SUCCESS while the key is within the global lifetime (or checking is
 * off); 0 when older or dated ahead; 17 for a null key. */
GOSTKERN_API uint32_t CheckKeyLifetime(const _secretKey* key);
/* The key's type; 0 for null. */
GOSTKERN_API KeyTypes GetKeyType(const _secretKey* key);
/* The key's length in 32-bit words; 0 for null. */
GOSTKERN_API uint64_t GetKeySize(const _secretKey* key);
/* The key's curve OID (owned by the key); null for null and symmetric keys. */
GOSTKERN_API const char* GetKeyCurve(const _secretKey* key);
/* The key's creation time (owned by the key); null for null. */
GOSTKERN_API const KeyTime* GetKeyTime(const _secretKey* key);

/* ==== PRNG and key box ================================================= */

/* ==== Random-sequence tests ============================================ */

/* ==== Self-tests ======================================================= */

/* Runs the known-answer groups; on a failure blocks the instance and returns 0. */
GOSTKERN_API uint32_t SelftestCryptoLibrary(_cryptoLibraryInstance* instance);

/* ==== Base64 =========================================================== */

/* Encodes length bytes as RFC 4648 Base64. out null: *outLength := size only.
 * *out is allocated (no terminating zero) and freed by the caller.
 * Returns 0, or -1 on bad arguments or allocation failure. */
GOSTKERN_API int Base64Encoder(const uint8_t* in, uint32_t length, uint8_t** out, uint32_t* outLength);
/* Decodes Base64 text; trailing whitespace is ignored, inner whitespace only
 * when allowWhitespace is nonzero. *out is allocated and freed by the caller
 * (null with *outLength 0 for whitespace-only input).
 * Returns 0, -1 malformed or bad arguments, -2 bad last character. */
GOSTKERN_API int Base64Decoder(const char* in, uint32_t length, uint8_t** out, uint32_t* outLength, uint8_t allowWhitespace);

/* ==== GOST 28147-89 ==================================================== */

/* Streaming context of one GOST 28147-89 mode; released by FreeGost89Context.
 * It copies the key's shares: the key object may be deleted meanwhile.
 * sbox: a 128-byte table (row r substitutes bits 4r..4r+3) or null for
 * id-tc26-gost-28147-param-Z. Key: type 1. The key is meshed after every
 * 1024 bytes. Update/Final write at out + *outLength and advance *outLength;
 * a failed block check answers 19 and blocks the instance. */
typedef struct _gost89Context _gost89Context;

/* ECB context, or null with *error set. */
GOSTKERN_API _gost89Context* Gost89_InitECB(_cryptoLibraryInstance* instance, _secretKey* key, const uint8_t* sbox, uint32_t* error);
/* CFB context with the 8-byte iv, or null with *error set. */
GOSTKERN_API _gost89Context* Gost89_InitCFB(_cryptoLibraryInstance* instance, _secretKey* key, const uint8_t* iv, const uint8_t* sbox, uint32_t* error);
/* Counter-mode context with the 8-byte iv, or null with *error set. */
GOSTKERN_API _gost89Context* Gost89_InitCTR(_cryptoLibraryInstance* instance, _secretKey* key, const uint8_t* iv, const uint8_t* sbox, uint32_t* error);
/* ECB over length bytes (a non-zero multiple of 8). */
GOSTKERN_API uint32_t Gost89_EncryptUpdateECB(_gost89Context* context, const uint8_t* in, uint64_t length, uint8_t* out, uint64_t* outLength);
GOSTKERN_API uint32_t Gost89_DecryptUpdateECB(_gost89Context* context, const uint8_t* in, uint64_t length, uint8_t* out, uint64_t* outLength);
/* Closes an ECB context. */
GOSTKERN_API uint32_t Gost89_FinalECB(_gost89Context* context);
/* CFB over any length; writes whole blocks, keeps the rest. */
GOSTKERN_API uint32_t Gost89_EncryptUpdateCFB(_gost89Context* context, const uint8_t* in, uint64_t length, uint8_t* out, uint64_t* outLength);
GOSTKERN_API uint32_t Gost89_DecryptUpdateCFB(_gost89Context* context, const uint8_t* in, uint64_t length, uint8_t* out, uint64_t* outLength);
/* Writes the kept CFB bytes (0-7). */
GOSTKERN_API uint32_t Gost89_EncryptFinalCFB(_gost89Context* context, uint8_t* out, uint64_t* outLength);
GOSTKERN_API uint32_t Gost89_DecryptFinalCFB(_gost89Context* context, uint8_t* out, uint64_t* outLength);
/* Counter mode over a non-zero length (its own inverse). */
GOSTKERN_API uint32_t Gost89_UpdateCTR(_gost89Context* context, const uint8_t* in, uint64_t length, uint8_t* out, uint64_t* outLength);
/* Writes the kept bytes; later Updates continue the same keystream. */
GOSTKERN_API uint32_t Gost89_PartFinalCTR(_gost89Context* context, uint8_t* out, uint64_t* outLength);
/* Writes the kept bytes and closes the context. */
GOSTKERN_API uint32_t Gost89_FinalCTR(_gost89Context* context, uint8_t* out, uint64_t* outLength);
/* Overwrites and frees a context; null is ignored. */
GOSTKERN_API void FreeGost89Context(_gost89Context* context);

/* ==== GOST R 34.11-2012 and GOST R 34.11-94 digests ==================== */

/* ==== HMAC, PBKDF2, KDF_TREE, TLS PRF ================================== */

/* ==== DER, OIDs, PKCS#8 ================================================ */

/* ==== GOST R 34.12-2015 ciphers in GOST R 34.13-2015 modes ============= */

/* Context of one mode over Magma (blockSize 8) or Kuznyechik (blockSize 16)
 * with a type-2 key, which it references: the key must outlive it. Released
 * by FreeGostR3412Context. Update/Final write at out + *outLength and advance
 * *outLength (in may be out + *outLength); a failed block check answers 19
 * and blocks the instance. */
typedef struct _gostR3412Context _gostR3412Context;

/* ECB context, or null with *error set. */
GOSTKERN_API _gostR3412Context* GostR3412_InitECB(_cryptoLibraryInstance* instance, _secretKey* key, uint64_t blockSize, uint32_t* error);
/* CTR context with an IV of blockSize/2 bytes, or null with *error set. */
GOSTKERN_API _gostR3412Context* GostR3412_InitCTR(_cryptoLibraryInstance* instance, _secretKey* key, uint64_t blockSize, const uint8_t* iv, uint32_t* error);
/* CFB context with an IV of 2 * blockSize bytes, or null with *error set. */
GOSTKERN_API _gostR3412Context* GostR3412_InitCFB(_cryptoLibraryInstance* instance, _secretKey* key, uint64_t blockSize, const uint8_t* iv, uint32_t* error);
/* MAC context, or null with *error set. */
GOSTKERN_API _gostR3412Context* GostR3412_InitMAC(_cryptoLibraryInstance* instance, _secretKey* key, uint64_t blockSize, uint32_t* error);
/* CTR-ACPKM context (IV blockSize/2 bytes; sectionSize in blocks, 0: 128
 * Magma, 256 Kuznyechik, also the largest), or null with *error set. */
GOSTKERN_API _gostR3412Context* GostR3412_InitCTR_ACPKM(_cryptoLibraryInstance* instance, _secretKey* key, uint64_t blockSize, const uint8_t* iv, uint32_t* error, uint64_t sectionSize);
/* OMAC-ACPKM context (sectionSize as above; keyChangeSize T* in blocks, 0:
 * (32 + n) / n, n * T* a multiple of n + 32), or null with *error set. */
GOSTKERN_API _gostR3412Context* GostR3412_InitOMAC_ACPKM(_cryptoLibraryInstance* instance, _secretKey* key, uint64_t blockSize, uint32_t* error, uint64_t sectionSize, uint64_t keyChangeSize);
/* ECB over a multiple of the block size. */
GOSTKERN_API uint32_t GostR3412_UpdateEncryptECB(_gostR3412Context* context, const uint8_t* in, uint64_t length, uint8_t* out, uint64_t* outLength);
GOSTKERN_API uint32_t GostR3412_UpdateDecryptECB(_gostR3412Context* context, const uint8_t* in, uint64_t length, uint8_t* out, uint64_t* outLength);
/* Confirms the ECB mode. */
GOSTKERN_API uint32_t GostR3412_FinalECB(_gostR3412Context* context);
/* CTR over any length (its own inverse); whole blocks written, the rest kept. */
GOSTKERN_API uint32_t GostR3412_UpdateCTR(_gostR3412Context* context, const uint8_t* in, uint64_t length, uint8_t* out, uint64_t* outLength);
/* Writes the kept CTR bytes. */
GOSTKERN_API uint32_t GostR3412_FinalCTR(_gostR3412Context* context, uint8_t* out, uint64_t* outLength);
/* CTR-ACPKM over any length; whole blocks written, the rest kept. */
GOSTKERN_API uint32_t GostR3412_UpdateCTR_ACPKM(_gostR3412Context* context, const uint8_t* in, uint64_t length, uint8_t* out, uint64_t* outLength);
/* Writes the kept CTR-ACPKM bytes. */
GOSTKERN_API uint32_t GostR3412_FinalCTR_ACPKM(_gostR3412Context* context, uint8_t* out, uint64_t* outLength);
/* CFB over any length; whole blocks written, the rest kept. */
GOSTKERN_API uint32_t GostR3412_UpdateEncryptCFB(_gostR3412Context* context, const uint8_t* in, uint64_t length, uint8_t* out, uint64_t* outLength);
GOSTKERN_API uint32_t GostR3412_UpdateDecryptCFB(_gostR3412Context* context, const uint8_t* in, uint64_t length, uint8_t* out, uint64_t* outLength);
/* Writes the kept CFB bytes. */
GOSTKERN_API uint32_t GostR3412_FinalEncryptCFB(_gostR3412Context* context, uint8_t* out, uint64_t* outLength);
GOSTKERN_API uint32_t GostR3412_FinalDecryptCFB(_gostR3412Context* context, uint8_t* out, uint64_t* outLength);
/* Adds data to a MAC. */
GOSTKERN_API uint32_t GostR3412_UpdateMAC(_gostR3412Context* context, const uint8_t* data, uint64_t length);
/* Writes the blockSize-byte MAC to out. */
GOSTKERN_API uint32_t GostR3412_FinalMAC(_gostR3412Context* context, uint8_t* out);
/* Writes the MAC of the data so far; the computation goes on. */
GOSTKERN_API uint32_t GostR3412_PartFinalMAC(_gostR3412Context* context, uint8_t* out);
/* Adds data to an OMAC-ACPKM. */
GOSTKERN_API uint32_t GostR3412_UpdateOMAC_ACPKM(_gostR3412Context* context, const uint8_t* data, uint64_t length);
/* Writes the blockSize-byte OMAC-ACPKM value to out. */
GOSTKERN_API uint32_t GostR3412_FinalOMAC_ACPKM(_gostR3412Context* context, uint8_t* out);
/* Overwrites and frees a context; null is ignored. */
GOSTKERN_API void FreeGostR3412Context(_gostR3412Context* context);

/* ==== Secret key export and import ===================================== */

/* ==== Elliptic curves ================================================== */

/* A built-in prime-field curve y^2 = x^3 + ax + b (mod p): base point (x, y)
 * of prime order q, cofactor h. Each value is big-endian, right-aligned in
 * its 64-byte field. Records are static and read-only. */
typedef struct FpCurve {
    uint32_t bits; /* 256 or 512 */
    uint8_t x[64];
    uint8_t y[64];
    uint8_t a[64];
    uint8_t b[64];
    uint8_t p[64];
    uint8_t q[64];
    uint8_t h[64];
} FpCurve;

/* Explicit curve parameters of a parsed key: p, q, a, b, the encoded base
 * point (04 || x || y) and the cofactor h (null and 0 when absent). */
typedef struct EcParameters {
    uint8_t* p;
    uint64_t pLength;
    uint8_t* q;
    uint64_t qLength;
    uint8_t* a;
    uint64_t aLength;
    uint8_t* b;
    uint64_t bLength;
    uint8_t* basePoint;
    uint64_t basePointLength;
    uint8_t* h;
    uint64_t hLength;
} EcParameters;

/* The built-in curve named by OID text ("test" for the example curve of
 * GOST R 34.10-2012), or null. The record is static. */
GOSTKERN_API const FpCurve* GetCurveByOid(const char* oid);
/* GK_SUCCESS when bits and all seven values are equal, else 0. Both must be records. */
GOSTKERN_API uint32_t EqualCurves(const FpCurve* curve1, const FpCurve* curve2);
/* The static OID text of the built-in curve (tc26 256-bit A, CryptoPro-A or
 * tc26 512-bit A) whose values the explicit parameters carry, or null. */
GOSTKERN_API const char* DeterminateCurveOID(const EcParameters* parameters);
/* Checks that point = x || y (each coordinate curve-size bytes, big-endian)
 * lies on the curve named by oid: GK_SUCCESS on it, 0 not on it, else a
 * failure status. length must be exactly 2 x curve size (64 or 128): the
 * function reads that many bytes and checks only that length is nonzero. */
GOSTKERN_API uint32_t PointOnCurve(_cryptoLibraryInstance* instance, const uint8_t* point, uint64_t length,
                                   const char* oid);

/* ==== GOST R 34.10-2012 signatures ===================================== */

/* ==== VKO, KEG and key transport ======================================= */

/* ==== Key storage ====================================================== */

#ifdef __cplusplus
}
#endif

#endif /* GOSTKERN_H */
