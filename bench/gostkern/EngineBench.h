// The engine instance of a benchmark program: made ready once, without the
// creation self-test, drawing from the operating system's source; the log
// and the key lifetime check as CryptoLibrarySetGlobalVariables takes them.
#ifndef GOSTKERN_ENGINE_BENCH_H
#define GOSTKERN_ENGINE_BENCH_H

#include "CryptoLibrary/Kernel/Library.h"

inline _cryptoLibraryInstance* BenchInstance(LogCallback log = nullptr, uint8_t checkKeyLifetime = 0)
{
    static _cryptoLibraryInstance* instance = [&] {
        CryptoLibrarySetGlobalVariables(log, checkKeyLifetime, 15);
        u32 error = 0;
        return gostkern_internal::CreateReadyInstance(nullptr, &error);
    }();
    return instance;
}

#endif
