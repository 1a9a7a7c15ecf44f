// Placeholder until the known-answer self-tests land: the self-test fails,
// so no instance is created through InitCryptoLibraryInstance yet.
#include "Library.h"

extern "C" GOSTKERN_API uint32_t SelftestCryptoLibrary(_cryptoLibraryInstance* instance)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    BlockLibraryInstance(instance);
    return GK_FAIL;
}
