// The key storage's cryptography table.
#include "StorageCrypto.h"

#include "../CryptoLibrary/Kernel/Library.h"

namespace {

// Until the engine's digest and key wrap are linked in, every entry fails.
void* NoDigestInit(_cryptoLibraryInstance*, u32* error)
{
    GK_LOG("Error: key storage digest not available error\n");
    *error = GK_FAIL;
    return nullptr;
}
u32 NoDigestUpdate(void*, const u8*, u64) { return GK_FAIL; }
u32 NoDigestFinal(void*, u8*) { return GK_FAIL; }
void NoDigestFree(void*) {}
u32 NoDerive(_cryptoLibraryInstance*, const u8*, u64, const u8*, u64, _secretKey** e, _secretKey** m)
{
    *e = nullptr;
    *m = nullptr;
    return GK_FAIL;
}
u8* NoExport(_cryptoLibraryInstance*, _secretKey*, const u8*, u64, const u8*, u64, u64*, u32* error)
{
    *error = GK_FAIL;
    return nullptr;
}
_secretKey* NoImport(_cryptoLibraryInstance*, const u8*, u64, const u8*, u64, const u8*, u64, u32* error)
{
    *error = GK_FAIL;
    return nullptr;
}
u8* NoExportExternal(_cryptoLibraryInstance*, _secretKey*, _secretKey*, _secretKey*, u64*, u32* error)
{
    *error = GK_FAIL;
    return nullptr;
}
_secretKey* NoImportExternal(_cryptoLibraryInstance*, _secretKey*, _secretKey*, const u8*, u64, u32* error)
{
    *error = GK_FAIL;
    return nullptr;
}
u32 NoDelete(_cryptoLibraryInstance*, _secretKey*) { return GK_SUCCESS; }
u32 NoType(const _secretKey*) { return 0; }

const _storageCrypto engineCrypto = {
    NoDigestInit, NoDigestUpdate, NoDigestFinal, NoDigestFree, NoDerive, NoExport,
    NoImport,     NoExportExternal, NoImportExternal, NoDelete, NoType,
};

const _storageCrypto* current = &engineCrypto;

}  // namespace

const _storageCrypto* GetStorageCrypto(void) { return current; }

namespace gostkern_internal {
void SetStorageCrypto(const _storageCrypto* crypto) { current = crypto != nullptr ? crypto : &engineCrypto; }
}
