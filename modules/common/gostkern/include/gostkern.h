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
/* An EC key (types 3-6) from a parsed PKCS#8 key (ReadPKCS8Key) on a
 * built-in curve; a public key it carries must match. Null on failure with
 * *error set. Release with DeleteKey. */
GOSTKERN_API _secretKey* CreateKeyFromPKCS8(_cryptoLibraryInstance* instance, KeyTypes type, struct _asymmetricKey* key,
                                            uint32_t* error);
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

/* How a PRNG state is keyed: 1 self-test generator (internal), 2 a new
 * 32-byte seed sequence, 3 the PIN-protected key box; 0 marks a dead state. */
typedef enum PRNGinitType {
    PRNG_INIT_DEAD = 0,
    PRNG_INIT_SELFTEST = 1,
    PRNG_INIT_SEED = 2,
    PRNG_INIT_KEY_BOX = 3
} PRNGinitType;

typedef struct _prngInitDataAdvanced _prngInitDataAdvanced;

/* Init data of kind 2 (seed: 32 bytes; PIN none or at least 8 bytes) or kind 3
 * (PIN of at least 8 bytes); directory must exist, null means "./". Copies
 * everything; null on failure with *error set. Free with FreePrngInitData. */
GOSTKERN_API _prngInitDataAdvanced* CreatePrngInitData(PRNGinitType kind, const uint8_t* pin, uint64_t pinLength,
                                                       const uint8_t* seed, const char* directory, uint32_t* error);
/* Wipes and releases init data; null is ignored. */
GOSTKERN_API void FreePrngInitData(_prngInitDataAdvanced* data);
/* PRNG-init callback for InitCryptoLibraryInstance: keys a PRNG state from a
 * _prngInitDataAdvanced and, with a PIN, writes the key box. The instance owns the state. */
GOSTKERN_API void* PrngInitAdvanced(_cryptoLibraryInstance* instance, void* initData, uint32_t* error);
/* Random-bytes callback of the kinds 2 and 3: at most 0x200000 bytes per request (else 30). */
GOSTKERN_API uint32_t GetRandomBytesAdvanced(_cryptoLibraryInstance* instance, void* buffer, uint64_t length);
/* Adds one to the generated-keys counter of the key box in directory (null:
 * "./") opened with its PIN, and to the instance's count. Returns a status. */
GOSTKERN_API uint32_t IncrementNumberOfGeneratedKeys(_cryptoLibraryInstance* instance, const char* directory,
                                                     const uint8_t* pin, uint64_t pinLength);

/* ==== Random-sequence tests ============================================ */

/* The quick test of a short sequence (default bounds with a null `bounds`:
 * 32 bytes, no long run, the nibble test): GK_SUCCESS when it passes, 0 when
 * not. Not exported by the shared library: whatever hands out seeds compiles
 * it in (the seed window, from sequence_test_standalone). */
struct RandomSequenceBounds;
uint32_t TestRandomSequence(const uint8_t* bytes, const struct RandomSequenceBounds* bounds);

/* Tests 102400 bytes of the instance's generator: GK_SUCCESS, or 257-260 for
 * a failed test (instance stays ready); 21 and blocked when the generator fails. */
GOSTKERN_API uint32_t PrngRegControl(_cryptoLibraryInstance* instance);
/* PrngRegControl that also tells a refusal's kind: *marginal (may be null) is 1
 * for a refusal whose statistics all lie near their bounds (a sound generator's
 * chance), 0 for one far past a bound or for any other status. */
GOSTKERN_API uint32_t PrngRegControlMargin(_cryptoLibraryInstance* instance, uint32_t* marginal);

/* ==== Self-tests ======================================================= */

/* Runs the known-answer groups; on a failure blocks the instance and returns 0. */
GOSTKERN_API uint32_t SelftestCryptoLibrary(_cryptoLibraryInstance* instance);
/* Magma in CFB, CTR, CTR-ACPKM, OMAC-ACPKM and KExp15/KImp15 against known
 * answers: GK_SUCCESS, 0 for a wrong result, 17 for a null or unready instance,
 * or the failing call's status. Blocks nothing. */
GOSTKERN_API uint32_t SelftestGostR3412_64(_cryptoLibraryInstance* instance);
/* GOST R 34.11-94, GOST R 34.11-2012, HMAC, PBKDF2 and KDF_TREE against known
 * answers; results as SelftestGostR3412_64. */
GOSTKERN_API uint32_t SelftestGostR3411(_cryptoLibraryInstance* instance);
/* GOST R 34.10-2012 signing, verification and VKO against known answers;
 * results as SelftestGostR3412_64, 25 when an example key cannot be formed. */
GOSTKERN_API uint32_t SelftestGostR3410(_cryptoLibraryInstance* instance);
/* Hardware test with nothing to test: always GK_SUCCESS. */
GOSTKERN_API uint32_t Selftest_HW(void);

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

/* Digest context of either algorithm; made by an Init, released by FreeGostR3411Context.
 * Digests are written least significant byte first. */
typedef struct _gostR3411Context _gostR3411Context;

/* New GOST R 34.11-2012 context; size 1 = 256-bit digest, 0 = 512-bit digest.
 * Null on failure with *error set; the caller frees it with FreeGostR3411Context. */
GOSTKERN_API _gostR3411Context* DigestGostR3411_2012Init(_cryptoLibraryInstance* instance, uint8_t size, uint32_t* error);
/* Absorbs length bytes of data (data not null, also for length 0). Returns a status. */
GOSTKERN_API uint32_t DigestGostR3411_2012Update(_gostR3411Context* context, const uint8_t* data, uint64_t length);
/* Writes the 32- or 64-byte digest to out and finishes the context. Returns a status. */
GOSTKERN_API uint32_t DigestGostR3411_2012DoFinal(_gostR3411Context* context, uint8_t* out);
/* Writes the digest of the data so far to out; the context takes more data. Returns a status. */
GOSTKERN_API uint32_t DigestGostR3411_2012DoPartFinal(_gostR3411Context* context, uint8_t* out);
/* New GOST R 34.11-94 context; sbox null (CryptoPro parameter set) or 128 bytes,
 * startVector null (zero) or 32 bytes. Null on failure with *error set; free with FreeGostR3411Context. */
GOSTKERN_API _gostR3411Context* DigestGostR3411_94Init(_cryptoLibraryInstance* instance, const uint8_t* sbox,
                                                       const uint8_t* startVector, uint32_t* error);
/* Absorbs length bytes of data (data not null). Returns a status. */
GOSTKERN_API uint32_t DigestGostR3411_94Update(_gostR3411Context* context, const uint8_t* data, uint64_t length);
/* Writes the 32-byte digest to out and finishes the context. Returns a status. */
GOSTKERN_API uint32_t DigestGostR3411_94DoFinal(_gostR3411Context* context, uint8_t* out);
/* Releases a digest context; null is ignored. */
GOSTKERN_API void FreeGostR3411Context(_gostR3411Context* context);

/* ==== HMAC, PBKDF2, KDF_TREE, TLS PRF ================================== */

/* HMAC_GOSTR3411_2012 context; made by HMACGostR3411_2012Init, released by FreeGostR3411HmacContext. */
typedef struct _gostR3411HmacContext _gostR3411HmacContext;

/* New HMAC context over a 1..64-byte key; size 1 = HMAC_256, 0 = HMAC_512.
 * Null on failure with *error set; the caller frees it with FreeGostR3411HmacContext. */
GOSTKERN_API _gostR3411HmacContext* HMACGostR3411_2012Init(_cryptoLibraryInstance* instance, const uint8_t* key,
                                                           uint64_t keyLength, uint8_t size, uint32_t* error);
/* Absorbs length bytes of data. Returns a status. */
GOSTKERN_API uint32_t HMACGostR3411_2012Update(_gostR3411HmacContext* context, const uint8_t* data, uint64_t length);
/* Writes the 32- or 64-byte MAC to out and wipes the key material; the context
 * then serves only to be freed. Returns a status. */
GOSTKERN_API uint32_t HMACGostR3411_2012DoFinal(_gostR3411HmacContext* context, uint8_t* out);
/* Wipes (random bytes) and releases an HMAC context; null is ignored. */
GOSTKERN_API void FreeGostR3411HmacContext(_gostR3411HmacContext* context);
/* PBKDF2 with HMAC_GOSTR3411_2012_512: writes 64 * blocks bytes to out. The
 * password is cut to 64 bytes, the salt to 60. Returns a status. */
GOSTKERN_API uint32_t PBKDF2(_cryptoLibraryInstance* instance, const uint8_t* password, uint64_t passwordLength,
                             const uint8_t* salt, uint64_t saltLength, uint8_t* out, uint32_t iterations,
                             uint32_t blocks);
/* KDF_TREE_GOSTR3411_2012_256 with an R-byte counter (1..4) and L output bits:
 * returns a new buffer of ceil(L / 256) * 32 bytes that the caller frees with free(),
 * or null with *error set. */
GOSTKERN_API uint8_t* GostR3411_2012_256_KDF_TREE(_cryptoLibraryInstance* instance, const uint8_t* key, uint64_t keyLength,
                                                  const uint8_t* label, uint64_t labelLength, const uint8_t* seed,
                                                  uint64_t seedLength, uint8_t R, uint64_t L, uint32_t* error);
/* TLS 1.2 PRF over HMAC_GOSTR3411_2012 (size 1 = 256, 0 = 512): writes outLength
 * bytes to out. Returns a status (0 when the globals are not set). */
GOSTKERN_API uint32_t PRF_TLS_GostR3411_2012(_cryptoLibraryInstance* instance, const uint8_t* secret, uint64_t secretLength,
                                             const uint8_t* label, uint64_t labelLength, const uint8_t* seed,
                                             uint64_t seedLength, uint8_t* out, uint64_t outLength, uint8_t size);

/* ==== DER, OIDs, PKCS#8 ================================================ */

/* Object identifiers of the engine, by GetOID index. */
typedef enum OIDname {
    OID_GOST28147_89 = 0,
    OID_GOSTR3412_2015 = 1,
    OID_MAGMA = 2,
    OID_KUZNYECHIK = 3,
    OID_GOST28147_89_MAC = 4,
    OID_GOST28147_89_PARAM_Z = 5,
    OID_EC_PUBLIC_KEY = 6,
    OID_GOSTR3410_2001 = 7,
    OID_GOSTR3410_2012_256 = 8,
    OID_GOSTR3410_2012_512 = 9,
    OID_SIGN_GOSTR3411_94_GOSTR3410_2001 = 10,
    OID_SIGN_GOSTR3410_2012_256 = 11,
    OID_SIGN_GOSTR3410_2012_512 = 12,
    OID_VKO_GOSTR3410_2012_256 = 13,
    OID_GOSTR3411_94_CRYPTOPRO = 14,
    OID_GOSTR3411_2012_256 = 15,
    OID_GOSTR3411_2012_512 = 16,
    OID_PRIME_FIELD = 17,
    OID_CURVE_CRYPTOPRO_A = 18,
    OID_CURVE_CRYPTOPRO_XCHA = 19,
    OID_CURVE_TC26_256_A = 20,
    OID_CURVE_TC26_256_B = 21,
    OID_CURVE_TC26_256_C = 22,
    OID_CURVE_TC26_256_D = 23,
    OID_CURVE_TC26_512_A = 24
} OIDname;

/* A parsed PKCS#8 EC private key. */
typedef struct _asymmetricKey _asymmetricKey;

/* Dotted text of an engine OID (static, not to be freed), or null. */
GOSTKERN_API const char* GetOID(OIDname name);
/* Parses a DER PKCS#8 id-ecPublicKey private key; null when malformed.
 * Free with FreeAsymmetricKey. */
GOSTKERN_API _asymmetricKey* ReadPKCS8Key(const uint8_t* der, uint64_t length);
/* Releases a key from ReadPKCS8Key; null is ignored. */
GOSTKERN_API void FreeAsymmetricKey(_asymmetricKey* key);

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

/* The export record of a key (22 + 2k + c bytes: IV, then the encrypted
 * type, creation time, shares and curve text with their MAC) under keys
 * derived from a PIN (at least 8 bytes) and a salt (at least 1 byte).
 * Null on failure with *error set; the caller frees the record. */
GOSTKERN_API uint8_t* ExportSecretKey(_cryptoLibraryInstance* instance, _secretKey* key, const uint8_t* pin,
                                      uint64_t pinLength, const uint8_t* salt, uint64_t saltLength,
                                      uint64_t* recordLength, uint32_t* error);
/* The key of an export record (at least 86 bytes) under a fresh mask, with
 * its stored type, value and creation time. Null on failure with *error set
 * (26: wrong PIN or salt, or a damaged record); release with DeleteKey. */
GOSTKERN_API _secretKey* ImportSecretKey(_cryptoLibraryInstance* instance, const uint8_t* pin, uint64_t pinLength,
                                         const uint8_t* salt, uint64_t saltLength, const uint8_t* record,
                                         uint64_t recordLength, uint32_t* error);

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

/* Public key x || y of an EC key (types 3-6), each coordinate curve-size
 * bytes big-endian; *length := 64 or 128. Null on failure with *error set;
 * the caller frees the buffer. */
GOSTKERN_API uint8_t* CreatePublicKey(_cryptoLibraryInstance* instance, _secretKey* key, uint64_t* length, uint32_t* error);
/* Signs a curve-size digest read as a big-endian number; signature (the
 * caller's 2 x curve-size bytes) := r || s, each big-endian. A detected
 * computation fault answers 19, blocks the instance and wipes signature. */
GOSTKERN_API uint32_t GostR3410_SignHash(_cryptoLibraryInstance* instance, _secretKey* key, const uint8_t* digest, uint8_t* signature);
/* Digests the message by key type (3: GOST R 34.11-94, 4-5: 256-bit and
 * 6: 512-bit GOST R 34.11-2012) and signs it. Returns a new s || r buffer
 * (each big-endian, *signatureLength 64 or 128) or null with *error set;
 * the caller frees it. */
GOSTKERN_API uint8_t* GostR3410_Sign(_cryptoLibraryInstance* instance, _secretKey* key, const uint8_t* message,
                                     uint64_t length, uint64_t* signatureLength, uint32_t* error);
/* Verifies r || s over a big-endian digest with the big-endian public key
 * x || y on the curve: GK_SUCCESS valid, 0 not valid, else a failure status
 * (23: public key off the curve). */
GOSTKERN_API uint32_t GostR3410_VerifyHash(_cryptoLibraryInstance* instance, const uint8_t* publicKey, const uint8_t* digest,
                                           const uint8_t* signature, const char* curveOid);
/* Digests the message by key type and verifies s || r (each big-endian)
 * with the public key whose coordinates are each least significant byte
 * first. The caller's buffers are not changed. Statuses as GostR3410_VerifyHash. */
GOSTKERN_API uint32_t GostR3410_Verify(_cryptoLibraryInstance* instance, KeyTypes type, const uint8_t* publicKey,
                                       const uint8_t* message, uint64_t length, const uint8_t* signature, const char* curveOid);

/* ==== VKO, KEG and key transport ======================================= */

/* VKO of GOST R 34.10-2012 between an EC key and the peer's public key x || y
 * (big-endian coordinates); ukm: big-endian, at least 8 bytes (size256 set)
 * or 16 (clear), or null for 1. out := 32 bytes (size256 set: GOST R
 * 34.11-2012 256-bit digest) or 64 bytes. Returns a status. */
GOSTKERN_API uint32_t GostR3410_2012_VKO(_cryptoLibraryInstance* instance, _secretKey* key, const uint8_t* peerPublicKey,
                                         const uint8_t* ukm, uint32_t ukmLength, uint8_t size256, uint8_t* out);
/* KEG of an EC key and the peer's public key over h (at least 32 bytes):
 * a new 64-byte buffer, the MAC key then the encryption key of KExp15, or
 * null with *error set; the caller wipes and frees it. */
GOSTKERN_API uint8_t* KEG(_cryptoLibraryInstance* instance, _secretKey* key, const uint8_t* peerPublicKey,
                          const uint8_t* h, uint64_t hLength, uint32_t* error);
/* Wraps a type-2 key for the holder of the public key x || y (big-endian)
 * on the named curve: a new DER buffer (*length its size) or null with
 * *error set; the caller frees it. */
GOSTKERN_API uint8_t* Create_GostR3410_2012_KeyTransport(_cryptoLibraryInstance* instance, _secretKey* key,
                                                         const uint8_t* recipientPublicKey, const char* curveOid,
                                                         uint64_t* length, uint32_t* error);
/* Unwraps a key transport DER with the recipient's EC key (types 4-6): a new
 * type-2 key (release with DeleteKey) or null with *error set (26: not for
 * this key, or damaged; 17 or 28: malformed). */
GOSTKERN_API _secretKey* Decompose_GostR3410_2012_KeyTransport(_cryptoLibraryInstance* instance, const uint8_t* der,
                                                               uint64_t length, _secretKey* key, uint32_t* error);

/* ==== Key storage ====================================================== */

/* A key storage: one folder with a list file, key files, "checksum" and mirrors.
 * Loads and writes take an exclusive lock on "storage.lock" in the folder, so
 * processes may share one; a write first loads the folder again when another
 * process (or a failed write) changed it. Writes (save, import, remove, open by
 * name, PIN change) on a record that was not loaded answer 18. The folder is
 * kept 0700 and its files 0600. */
typedef struct _storage _storage;
/* One node of GetListOfKeys: copies of a key name and its algorithm OID text. */
typedef struct __ListOfKeys {
    char* keyName;
    char* algorithmOid;
    struct __ListOfKeys* next;
} __ListOfKeys;

/* Makes a storage record for an existing folder and a list-file name; no file
 * is touched. The name is a plain file name that no file of the storage takes
 * ("checksum", "checksum.old", "storage.lock", "*.key", "*.tmp"); else 17.
 * Null on failure with *error set. Free with FreeStorage. */
GOSTKERN_API _storage* CreateStorageInstance(const char* directory, const char* storageName, uint32_t* error);
/* Reads the storage from its folder, repairing it from the mirrors or an
 * interrupted rewrite; a folder without storage files is an empty storage.
 * GK_SUCCESS, 0, 17, 32 or 512. */
GOSTKERN_API uint32_t LoadStorage(_cryptoLibraryInstance* instance, _storage* storage);
/* LoadStorage into storage, taking each key file that known's last load of
 * the same folder read, and that is still in the state it had then, from
 * known's entries instead of reading it again; known is not changed. */
GOSTKERN_API uint32_t LoadStorageBeside(_cryptoLibraryInstance* instance, _storage* storage, const _storage* known);
/* Releases the loaded entries; the folder and name stay. Null is ignored. */
GOSTKERN_API void ResetStorage(_storage* storage);
/* direction 0: list file and "checksum" over their mirrors; else back. */
GOSTKERN_API uint32_t RegenerateStorageFiles(_storage* storage, uint8_t direction);
/* Releases the record and its entries. Null is ignored. */
GOSTKERN_API void FreeStorage(_storage* storage);
/* Wraps key under pin (at least 8 bytes) and a fresh salt into a new key
 * file keyName; the key stays the caller's. Returns a status. */
GOSTKERN_API uint32_t SaveKeyInStorage(_cryptoLibraryInstance* instance, _storage* storage, _secretKey* key,
                                       const char* keyName, const uint8_t* pin, uint64_t pinLength);
/* Stores a key record (key-file layout) byte for byte under keyName after
 * checking that pin opens it. Returns a status. */
GOSTKERN_API uint32_t ImportKeyToStorage(_cryptoLibraryInstance* instance, _storage* storage, const uint8_t* record,
                                         uint64_t recordLength, const char* keyName, const uint8_t* pin,
                                         uint64_t pinLength);
/* Opens a key record with pin into a new key (caller frees with DeleteKey);
 * null on failure with *error set. */
GOSTKERN_API _secretKey* ImportKeyToSecretKey(_cryptoLibraryInstance* instance, const uint8_t* record,
                                                     uint64_t recordLength, const uint8_t* pin, uint64_t pinLength,
                                                     uint32_t* error);
/* Removes keyName once pin opens it. Returns a status. */
GOSTKERN_API uint32_t RemoveKey(_cryptoLibraryInstance* instance, _storage* storage, const char* keyName,
                                const uint8_t* pin, uint64_t pinLength);
/* Removes keyName without opening it: for a key whose making the caller never
 * finished (no PIN is known for it). Returns a status as RemoveKey does. */
GOSTKERN_API uint32_t DiscardKey(_cryptoLibraryInstance* instance, _storage* storage, const char* keyName);
/* Lists the keys in storage order; the caller frees with FreeListOfKeys.
 * Null with *error 65535 for a storage without keys. */
GOSTKERN_API __ListOfKeys* GetListOfKeys(_storage* storage, uint32_t* error);
/* Releases a list of GetListOfKeys. Null is ignored. */
GOSTKERN_API void FreeListOfKeys(__ListOfKeys* list);
/* Opens keyName with pin into a new key (caller frees with DeleteKey) and
 * rewraps its key file; null on failure with *error set. */
GOSTKERN_API _secretKey* CreateKeyByName(_cryptoLibraryInstance* instance, _storage* storage,
                                                const char* keyName, const uint8_t* pin, uint64_t pinLength,
                                                uint32_t* error);
/* Returns keyName as a key record wrapped under the same pin, its length in
 * *recordLength; the buffer is the caller's (free). Null on failure. */
GOSTKERN_API uint8_t* ExportKeyFromStorage(_cryptoLibraryInstance* instance, _storage* storage, const char* keyName,
                                           const uint8_t* pin, uint64_t pinLength, uint64_t* recordLength,
                                           uint32_t* error);
/* Re-protects keyName under newPin; 531 when both PINs are equal. Returns a status. */
GOSTKERN_API uint32_t ChangeKeyPin(_cryptoLibraryInstance* instance, _storage* storage, const char* keyName,
                                   const uint8_t* oldPin, uint64_t oldPinLength, const uint8_t* newPin,
                                   uint64_t newPinLength);

#ifdef __cplusplus
}
#endif

#endif /* GOSTKERN_H */
