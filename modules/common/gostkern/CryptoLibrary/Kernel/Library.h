// Library instance, globals, logging and the readiness check.
#ifndef GOSTKERN_KERNEL_LIBRARY_H
#define GOSTKERN_KERNEL_LIBRARY_H

#include <time.h>

#include "../Types.h"
#include "../Math/BigIntPool.h"

struct _cryptoLibraryInstance {
    u32 state;                       // 65535 ready, 0 blocked or being built
    void* prngState;                 // owned; read by randomBytes
    PrngInitCallback prngInit;
    RandomBytesCallback randomBytes;
    _bigIntPool bigIntPool;          // working numbers of the EC operations
    i32 lastSelftest[6];             // tm_year, tm_mon, tm_mday, tm_hour, tm_min, tm_sec
    u32 selftestRunning;             // 65535 while a self-test runs
    u32 generatedKeys;
    // Local-day window [dayStart, dayEnd) of lastSelftest, so that the
    // readiness check needs no calendar conversion inside one day.
    time_t dayStart;
    time_t dayEnd;
};

// Log one line "\n<source> : <line> : <message>" through the callback.
void WriteLog(const char* source, u32 line, const char* message);
#define GK_LOG(message) WriteLog(__FILE__, __LINE__, (message))

_bigIntPool* GetBigIntPool(_cryptoLibraryInstance* instance);
u8 GetKeyLifetimeCheck(void);
u32 GetKeyLifetimeMonths(void);
LogCallback GetLogCallback(void);
void BlockLibraryInstance(_cryptoLibraryInstance* instance);
void SetNumberOfGeneratedKeys(_cryptoLibraryInstance* instance, u32 count);
u32 GetSystemRandomWord(void);

// Globals check of the call frame: true once CryptoLibrarySetGlobalVariables ran.
bool GlobalsSet(void);

// Every export begins with GK_EXPORT_ENTRY(). The first readiness check
// after it is the entry check of the export: only that one may run the daily
// self-test. Checks made later inside the operation (random draws, block
// steps, nested exports) never do, so an operation in progress is never
// interrupted by a self-test that reuses the instance's working state.
struct ExportEntry {
    ExportEntry();
    ~ExportEntry();
    ExportEntry(const ExportEntry&) = delete;
    ExportEntry& operator=(const ExportEntry&) = delete;
};
#define GK_EXPORT_ENTRY() ExportEntry gkExportEntry_

// Clock of the readiness check: a test's clock, or null for time().
extern time_t (*readinessClock)(void);
inline time_t ReadinessNow(void) { return readinessClock != nullptr ? readinessClock() : time(nullptr); }

// The readiness check as made inside an operation, after the export's own
// entry check (block steps, random draws): the answer of IsLibraryInitialized,
// with the common case (ready instance, same local day) decided inline so
// that per-block checks stay cheap. Like every later check it never runs the
// daily self-test.
inline u32 ReadinessCheckInside(_cryptoLibraryInstance* instance)
{
    if (instance != nullptr && instance->state == GK_SUCCESS) {
        if (instance->selftestRunning == GK_SUCCESS) {
            return GK_SUCCESS;
        }
        time_t now = ReadinessNow();
        if (now >= instance->dayStart && now < instance->dayEnd) {
            return GK_SUCCESS;
        }
    }
    return IsLibraryInitialized(instance);
}

// Local time, through the clock seam (tests can move the clock).
bool LocalNow(time_t* now, struct tm* local);

// The daily self-test; points at SelftestCryptoLibrary unless a test replaced it.
typedef u32 (*SelftestFunction)(_cryptoLibraryInstance* instance);

namespace gostkern_internal {
// Clock seam: null restores the system clock.
typedef time_t (*ClockFunction)(void);
void SetClock(ClockFunction clock);
// Self-test seam: null restores SelftestCryptoLibrary.
void SetSelftest(SelftestFunction selftest);
// A ready instance without the creation self-test, drawing random bytes from
// the given callback (null: the operating system's source). Test use only.
_cryptoLibraryInstance* CreateReadyInstance(RandomBytesCallback randomBytes, u32* error);
// Random-bytes callback reading the operating system's source.
u32 SystemRandomBytes(_cryptoLibraryInstance* instance, void* buffer, u64 length);
}

#endif
