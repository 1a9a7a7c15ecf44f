// A ready engine instance for the engine's fuzz targets: globals set once
// with a log that keeps nothing, the instance made on first use.
#ifndef TALVEX_FUZZ_ENGINE_INSTANCE_H
#define TALVEX_FUZZ_ENGINE_INSTANCE_H

#include "CryptoLibrary/Kernel/Library.h"
#include "FuzzCheck.h"

namespace fuzz {

inline _cryptoLibraryInstance* engine()
{
    static _cryptoLibraryInstance* const instance = [] {
        CryptoLibrarySetGlobalVariables([](const char*) -> uint32_t { return 0; }, 1, 15);
        u32 error = GK_SUCCESS;
        _cryptoLibraryInstance* made = gostkern_internal::CreateReadyInstance(nullptr, &error);
        if (made == nullptr)
            fail(__FILE__, __LINE__, "engine", "no ready instance: " + std::to_string(error));
        return made;
    }();
    return instance;
}

}  // namespace fuzz

#endif
