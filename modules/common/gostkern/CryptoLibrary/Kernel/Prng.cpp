// Placeholder until the PRNG lands: no self-test generator can be built yet.
#include "Prng.h"

#include "Library.h"

void* CreateSelftestPrngInitData(const u8* key, const u8* mask, const u8* iv, u32* error)
{
    if (error == nullptr) {
        return nullptr;
    }
    if (key == nullptr || mask == nullptr || iv == nullptr) {
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    *error = GK_ERROR_CONTEXT;
    GK_LOG("Error: create prng init not available\n");
    return nullptr;
}

void FreeSelftestPrngInitData(void*) {}

void* InitSelftestPrng(_cryptoLibraryInstance*, void*, u32* error)
{
    if (error != nullptr) {
        *error = GK_ERROR_CONTEXT;
    }
    return nullptr;
}

u32 GetRandomBytesSelftest(_cryptoLibraryInstance*, void*, u64)
{
    return GK_ERROR_CONTEXT;
}

void FreePrngState(void*) {}
