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

/* ==== GOST R 34.11-2012 and GOST R 34.11-94 digests ==================== */

/* ==== HMAC, PBKDF2, KDF_TREE, TLS PRF ================================== */

/* ==== DER, OIDs, PKCS#8 ================================================ */

/* ==== GOST R 34.12-2015 ciphers in GOST R 34.13-2015 modes ============= */

/* ==== Secret key export and import ===================================== */

/* ==== Elliptic curves ================================================== */

/* ==== GOST R 34.10-2012 signatures ===================================== */

/* ==== VKO, KEG and key transport ======================================= */

/* ==== Key storage ====================================================== */

/* A key storage: one folder with a list file, key files, "checksum" and mirrors. */
typedef struct _storage _storage;
struct _secretKey;
/* One node of GetListOfKeys: copies of a key name and its algorithm OID text. */
typedef struct __ListOfKeys {
    char* keyName;
    char* algorithmOid;
    struct __ListOfKeys* next;
} __ListOfKeys;

/* Makes a storage record for an existing folder and a list-file name; no file
 * is touched. Null on failure with *error set. Free with FreeStorage. */
GOSTKERN_API _storage* CreateStorageInstance(const char* directory, const char* storageName, uint32_t* error);
/* Reads the storage from its folder, repairing it from the mirrors or an
 * interrupted rewrite; a folder without storage files is an empty storage.
 * GK_SUCCESS, 0, 17, 32 or 512. */
GOSTKERN_API uint32_t LoadStorage(_cryptoLibraryInstance* instance, _storage* storage);
/* Releases the loaded entries; the folder and name stay. Null is ignored. */
GOSTKERN_API void ResetStorage(_storage* storage);
/* direction 0: list file and "checksum" over their mirrors; else back. */
GOSTKERN_API uint32_t RegenerateStorageFiles(_storage* storage, uint8_t direction);
/* Releases the record and its entries. Null is ignored. */
GOSTKERN_API void FreeStorage(_storage* storage);
/* Wraps key under pin (at least 8 bytes) and a fresh salt into a new key
 * file keyName; the key stays the caller's. Returns a status. */
GOSTKERN_API uint32_t SaveKeyInStorage(_cryptoLibraryInstance* instance, _storage* storage, struct _secretKey* key,
                                       const char* keyName, const uint8_t* pin, uint64_t pinLength);
/* Stores a key record (key-file layout) byte for byte under keyName after
 * checking that pin opens it. Returns a status. */
GOSTKERN_API uint32_t ImportKeyToStorage(_cryptoLibraryInstance* instance, _storage* storage, const uint8_t* record,
                                         uint64_t recordLength, const char* keyName, const uint8_t* pin,
                                         uint64_t pinLength);
/* Opens a key record with pin into a new key (caller frees with DeleteKey);
 * null on failure with *error set. */
GOSTKERN_API struct _secretKey* ImportKeyToSecretKey(_cryptoLibraryInstance* instance, const uint8_t* record,
                                                     uint64_t recordLength, const uint8_t* pin, uint64_t pinLength,
                                                     uint32_t* error);
/* Removes keyName once pin opens it. Returns a status. */
GOSTKERN_API uint32_t RemoveKey(_cryptoLibraryInstance* instance, _storage* storage, const char* keyName,
                                const uint8_t* pin, uint64_t pinLength);
/* Lists the keys in storage order; the caller frees with FreeListOfKeys.
 * Null with *error 65535 for a storage without keys. */
GOSTKERN_API __ListOfKeys* GetListOfKeys(_storage* storage, uint32_t* error);
/* Releases a list of GetListOfKeys. Null is ignored. */
GOSTKERN_API void FreeListOfKeys(__ListOfKeys* list);
/* Opens keyName with pin into a new key (caller frees with DeleteKey) and
 * rewraps its key file; null on failure with *error set. */
GOSTKERN_API struct _secretKey* CreateKeyByName(_cryptoLibraryInstance* instance, _storage* storage,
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
