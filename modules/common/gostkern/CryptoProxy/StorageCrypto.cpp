// The key storage's cryptography table: the engine's own routines.
#include "StorageCrypto.h"

#include <stdlib.h>

#include "../CryptoLibrary/Keys.h"
#include "../CryptoLibrary/Kernel/Library.h"
#include "../CryptoLibrary/Utils.h"

namespace {

const u32 pinIterations = 2000;

void* DigestInit(_cryptoLibraryInstance* instance, u32* error)
{
    return DigestGostR3411_2012Init(instance, 1, error);
}
u32 DigestUpdate(void* context, const u8* data, u64 length)
{
    static const u8 nothing = 0;
    return DigestGostR3411_2012Update(static_cast<_gostR3411Context*>(context), length > 0 ? data : &nothing, length);
}
u32 DigestFinal(void* context, u8* out) { return DigestGostR3411_2012DoFinal(static_cast<_gostR3411Context*>(context), out); }
void DigestFree(void* context) { FreeGostR3411Context(static_cast<_gostR3411Context*>(context)); }

// PBKDF2 (2000 iterations, one 64-byte block) over PIN and salt; bytes 0-31
// become the encryption key, 32-63 the MAC key, both type 2 under one fresh
// mask; the derived bytes are overwritten at once.
u32 DerivePinKeys(_cryptoLibraryInstance* instance, const u8* pin, u64 pinLength, const u8* salt, u64 saltLength,
                  _secretKey** encryptionKey, _secretKey** macKey)
{
    *encryptionKey = nullptr;
    *macKey = nullptr;
    u8* derived = static_cast<u8*>(malloc(96));
    if (derived == nullptr || CheckMemory(derived, 96) != GK_SUCCESS) {
        free(derived);
        return GK_ERROR_MEMORY;
    }
    u8* mask = derived + 64;
    u32 status = PBKDF2(instance, pin, pinLength, salt, saltLength, derived, pinIterations, 1);
    if (status == GK_SUCCESS && GetRandomBytes(instance, mask, 32) != GK_SUCCESS) {
        status = GK_ERROR_PRNG;
    }
    if (status == GK_SUCCESS) {
        *encryptionKey = CreateKeyFromShares(instance, 2, derived, mask, 32, nullptr, &status);
    }
    if (status == GK_SUCCESS) {
        *macKey = CreateKeyFromShares(instance, 2, derived + 32, mask, 32, nullptr, &status);
    }
    u32 wiped = WipeSecret(instance, derived, 96);
    free(derived);
    if (status == GK_SUCCESS && wiped != GK_SUCCESS) {
        status = GK_ERROR_PRNG;
    }
    if (status != GK_SUCCESS) {
        DeleteKey(instance, *encryptionKey);
        DeleteKey(instance, *macKey);
        *encryptionKey = nullptr;
        *macKey = nullptr;
    }
    return status;
}

// The key wrap of the export family is linked in with that family.
u8* ExportKey(_cryptoLibraryInstance*, _secretKey*, const u8*, u64, const u8*, u64, u64*, u32* error)
{
    GK_LOG("Error: key storage key export not available error\n");
    *error = GK_FAIL;
    return nullptr;
}
_secretKey* ImportKey(_cryptoLibraryInstance*, const u8*, u64, const u8*, u64, const u8*, u64, u32* error)
{
    GK_LOG("Error: key storage key import not available error\n");
    *error = GK_FAIL;
    return nullptr;
}
u8* ExportKeyExternal(_cryptoLibraryInstance*, _secretKey*, _secretKey*, _secretKey*, u64*, u32* error)
{
    GK_LOG("Error: key storage key export not available error\n");
    *error = GK_FAIL;
    return nullptr;
}
_secretKey* ImportKeyExternal(_cryptoLibraryInstance*, _secretKey*, _secretKey*, const u8*, u64, u32* error)
{
    GK_LOG("Error: key storage key import not available error\n");
    *error = GK_FAIL;
    return nullptr;
}

u32 KeyType(const _secretKey* key) { return static_cast<u32>(GetKeyType(key)); }

const _storageCrypto engineCrypto = {
    DigestInit, DigestUpdate, DigestFinal,       DigestFree,        DerivePinKeys, ExportKey,
    ImportKey,  ExportKeyExternal, ImportKeyExternal, DeleteKey, KeyType,
};

const _storageCrypto* current = &engineCrypto;

}  // namespace

const _storageCrypto* GetStorageCrypto(void) { return current; }

namespace gostkern_internal {
void SetStorageCrypto(const _storageCrypto* crypto) { current = crypto != nullptr ? crypto : &engineCrypto; }
}
