// The cryptography the key storage needs, behind one table: the checksum
// digest, the PIN-derived keys and the key wrap. The engine's own routines
// fill the default table; tests may put another one in its place.
#ifndef GOSTKERN_CRYPTOPROXY_STORAGECRYPTO_H
#define GOSTKERN_CRYPTOPROXY_STORAGECRYPTO_H

#include "../CryptoLibrary/Types.h"

struct _secretKey;

struct _storageCrypto {
    // Streebog-256 context for the checksum.
    void* (*digestInit)(_cryptoLibraryInstance* instance, u32* error);
    u32 (*digestUpdate)(void* context, const u8* data, u64 length);
    u32 (*digestFinal)(void* context, u8* out);
    void (*digestFree)(void* context);
    // PBKDF2 over PIN and salt into the encryption and MAC keys (type 2).
    u32 (*derivePinKeys)(_cryptoLibraryInstance* instance, const u8* pin, u64 pinLength, const u8* salt,
                         u64 saltLength, _secretKey** encryptionKey, _secretKey** macKey);
    // Export record of a key under a PIN and salt.
    u8* (*exportKey)(_cryptoLibraryInstance* instance, _secretKey* key, const u8* pin, u64 pinLength, const u8* salt,
                     u64 saltLength, u64* recordLength, u32* error);
    // Key object from an export record, PIN and salt.
    _secretKey* (*importKey)(_cryptoLibraryInstance* instance, const u8* pin, u64 pinLength, const u8* salt,
                             u64 saltLength, const u8* record, u64 recordLength, u32* error);
    // The same two with the PIN-derived keys given ready.
    u8* (*exportKeyExternal)(_cryptoLibraryInstance* instance, _secretKey* key, _secretKey* encryptionKey,
                             _secretKey* macKey, u64* recordLength, u32* error);
    _secretKey* (*importKeyExternal)(_cryptoLibraryInstance* instance, _secretKey* encryptionKey, _secretKey* macKey,
                                     const u8* record, u64 recordLength, u32* error);
    u32 (*deleteKey)(_cryptoLibraryInstance* instance, _secretKey* key);
    u32 (*keyType)(const _secretKey* key);
};

const _storageCrypto* GetStorageCrypto(void);

namespace gostkern_internal {
// Replaces the table; null restores the engine's own.
void SetStorageCrypto(const _storageCrypto* crypto);
}

#endif
