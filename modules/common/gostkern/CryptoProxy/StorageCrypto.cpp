// The key storage's cryptography table: the engine's own routines.
#include "StorageCrypto.h"

#include "../CryptoLibrary/GostR3412/KeyExport.h"
#include "../CryptoLibrary/Keys.h"

namespace {

// Routes the key storage's digest, key derivation and key wrap through one table of function
// pointers. Small wrappers fit engine calls to the table's signatures and hide the digest context
// behind a void pointer. Callers fetch the table with GetStorageCrypto and call through it;
// SetStorageCrypto swaps it for later fetches.
void* DigestInit(_cryptoLibraryInstance* instance, u32* error)
{
    return DigestGostR3411_2012Init(instance, 1, error);
}
u32 DigestUpdate(void* context, const u8* data, u64 length)
{
    static const u8 nothing = 0;
    // With a length of zero the address of a static byte is passed instead, so a null pointer for
    // empty data does not reach the digest.
    return DigestGostR3411_2012Update(static_cast<_gostR3411Context*>(context), length > 0 ? data : &nothing, length);
}
u32 DigestFinal(void* context, u8* out) { return DigestGostR3411_2012DoFinal(static_cast<_gostR3411Context*>(context), out); }
void DigestFree(void* context) { FreeGostR3411Context(static_cast<_gostR3411Context*>(context)); }

u32 StoragePinKeys(_cryptoLibraryInstance* instance, const u8* pin, u64 pinLength, const u8* salt, u64 saltLength,
                   _secretKey** encryptionKey, _secretKey** macKey)
{
    return DerivePinKeys(instance, pin, pinLength, salt, saltLength, encryptionKey, macKey, "key storage ");
}

u8* ExportKey(_cryptoLibraryInstance* instance, _secretKey* key, const u8* pin, u64 pinLength, const u8* salt,
              u64 saltLength, u64* recordLength, u32* error)
{
    return ExportSecretKey(instance, key, pin, pinLength, salt, saltLength, recordLength, error);
}

_secretKey* ImportKey(_cryptoLibraryInstance* instance, const u8* pin, u64 pinLength, const u8* salt, u64 saltLength,
                      const u8* record, u64 recordLength, u32* error)
{
    return ImportSecretKey(instance, pin, pinLength, salt, saltLength, record, recordLength, error);
}

u32 KeyType(const _secretKey* key) { return static_cast<u32>(GetKeyType(key)); }

// Entries match the struct's fields by position, so the two orders have to change together.
const _storageCrypto engineCrypto = {
    DigestInit, DigestUpdate, DigestFinal, DigestFree, StoragePinKeys, ExportKey,
    ImportKey,  ExportKeysExternalPinKey, ImportKeysExternalPinKey, DeleteKey, KeyType,
};

const _storageCrypto* current = &engineCrypto;

}  // namespace

const _storageCrypto* GetStorageCrypto(void) { return current; }

namespace gostkern_internal {
// Only the pointer is kept, so the table given has to outlive its use.
void SetStorageCrypto(const _storageCrypto* crypto) { current = crypto != nullptr ? crypto : &engineCrypto; }
}
