// Engine frame: globals, log facility, library instance and readiness check.
#include "Library.h"

#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "Prng.h"
#include "SystemRandom.h"
#include "../EngineUtils.h"

namespace {

// Holds GK_SUCCESS once the settings below are fixed, and 0 before that. Compare it with
// GK_SUCCESS through GlobalsSet() rather than testing for non-zero.
u32 globalsSet = 0;
LogCallback logCallback = nullptr;
u8 checkKeyLifetime = 0;
u32 keyLifetimeMonths = 0;
// One buffer shared by all threads and written only under logMutex. snprintf cuts longer lines to
// 1023 characters plus the terminator.
char logBuffer[1024];
pthread_mutex_t logMutex = PTHREAD_MUTEX_INITIALIZER;  // exists from load

// Run both when an instance is created and by the daily check in IsLibraryInitialized.
SelftestFunction selftestFunction = SelftestCryptoLibrary;

// Nesting depth of exports on this thread. entryCheckPending is true from the outermost entry
// until the first IsLibraryInitialized call uses it up, and both are per thread so that parallel
// exports do not disturb each other.
thread_local u32 exportDepth = 0;
thread_local bool entryCheckPending = false;

// Fixed constants of the self-test generator; every block it gives encrypts
// fresh system random bytes, so their values do not matter.
const u8 selftestPrngKey[32] = {
    0x5a, 0x17, 0xc3, 0x88, 0x02, 0x9e, 0x41, 0xd6, 0x73, 0x2b, 0xe0, 0x94, 0x6f, 0x15, 0xb8, 0x3c,
    0xa1, 0x4d, 0x07, 0xf2, 0x98, 0x66, 0x2e, 0xcb, 0x30, 0x59, 0xe7, 0x11, 0x84, 0xbd, 0x4a, 0xf0};
const u8 selftestPrngMask[32] = {
    0x0c, 0xd9, 0x62, 0x3f, 0xa4, 0x71, 0xee, 0x15, 0x8b, 0x36, 0xc0, 0x5d, 0x27, 0xfa, 0x93, 0x48,
    0xb5, 0x1e, 0x6a, 0xd3, 0x09, 0x87, 0x4c, 0xe1, 0x72, 0x2f, 0xbe, 0x55, 0x13, 0xc8, 0x9a, 0x06};
const u8 selftestPrngIv[4] = {0x3e, 0x91, 0x5c, 0xa7};

// Records the local date and time of a passed self-test, then works out the time_t range of that
// local day for the fast path of the readiness checks.
void StoreSelftestTime(_cryptoLibraryInstance* instance, time_t now, const struct tm& local)
{
    instance->lastSelftest[0] = local.tm_year;
    instance->lastSelftest[1] = local.tm_mon;
    instance->lastSelftest[2] = local.tm_mday;
    instance->lastSelftest[3] = local.tm_hour;
    instance->lastSelftest[4] = local.tm_min;
    instance->lastSelftest[5] = local.tm_sec;

    struct tm day = {};
    day.tm_year = local.tm_year;
    day.tm_mon = local.tm_mon;
    day.tm_mday = local.tm_mday;
    // -1 lets mktime decide whether daylight saving applies at that midnight. Both ends are
    // converted separately because a local day can last 23 or 25 hours, so adding 86400 seconds to
    // the start would miss the next midnight.
    day.tm_isdst = -1;
    time_t start = mktime(&day);
    day = {};
    day.tm_year = local.tm_year;
    day.tm_mon = local.tm_mon;
    // mktime normalises a day past the end of the month: 31 January gives day 32, which becomes 1
    // February.
    day.tm_mday = local.tm_mday + 1;
    day.tm_isdst = -1;
    time_t end = mktime(&day);
    if (start == static_cast<time_t>(-1) || end == static_cast<time_t>(-1) || now < start || now >= end) {
        // No usable window: every check converts the time.
        instance->dayStart = 1;
        instance->dayEnd = 0;
        return;
    }
    instance->dayStart = start;
    instance->dayEnd = end;
}

// -1 earlier, 0 same, 1 later than lastSelftest, by year, month and day.
int CompareDate(const _cryptoLibraryInstance* instance, const struct tm& local)
{
    const i32* last = instance->lastSelftest;
    if (local.tm_year != last[0]) {
        return local.tm_year < last[0] ? -1 : 1;
    }
    if (local.tm_mon != last[1]) {
        return local.tm_mon < last[1] ? -1 : 1;
    }
    if (local.tm_mday != last[2]) {
        return local.tm_mday < last[2] ? -1 : 1;
    }
    return 0;
}

// Frees what the instance owns before wiping it, because the wipe also erases the pointers to the
// pool and the generator state. Use it only once the pool has been created; earlier failures call
// free directly.
void ReleaseInstance(_cryptoLibraryInstance* instance)
{
    if (instance == nullptr) {
        return;
    }
    FreeBigIntPool(instance, &instance->bigIntPool);
    FreePrngState(instance->prngState);
    SecureZero(instance, sizeof(*instance));
    free(instance);
}

}  // namespace

time_t (*readinessClock)(void) = nullptr;

ExportEntry::ExportEntry()
{
    // Only the step from 0 to 1 arms the check, so an export called by another export cannot
    // trigger the daily self-test.
    if (exportDepth++ == 0) {
        entryCheckPending = true;
    }
}

ExportEntry::~ExportEntry()
{
    if (--exportDepth == 0) {
        // Drops a check that the export never made, so it does not linger on the thread after the
        // outermost export returns.
        entryCheckPending = false;
    }
}

bool GlobalsSet(void) { return globalsSet == GK_SUCCESS; }

// Returns false if either the clock or the conversion fails; *now is written only on success.
bool LocalNow(time_t* now, struct tm* local)
{
    time_t t = ReadinessNow();
    if (t == static_cast<time_t>(-1)) {
        return false;
    }
    if (localtime_r(&t, local) == nullptr) {
        return false;
    }
    *now = t;
    return true;
}

// The callback runs while the mutex is held and receives the shared buffer, so it must copy the
// text if it needs it after returning. Null source or message is printed as an empty string.
void WriteLog(const char* source, u32 line, const char* message)
{
    bool locked = pthread_mutex_lock(&logMutex) == 0;
    snprintf(logBuffer, sizeof(logBuffer), "\n%s : %u : %s", source ? source : "", line, message ? message : "");
    if (logCallback != nullptr) {
        logCallback(logBuffer);
    }
    if (locked) {
        pthread_mutex_unlock(&logMutex);
    }
}

_bigIntPool* GetBigIntPool(_cryptoLibraryInstance* instance)
{
    return instance == nullptr ? nullptr : &instance->bigIntPool;
}

u8 GetKeyLifetimeCheck(void) { return checkKeyLifetime; }
u32 GetKeyLifetimeMonths(void) { return keyLifetimeMonths; }
LogCallback GetLogCallback(void) { return logCallback; }

// With state 0 the readiness check answers 0, so operations that ask it first are refused.
void BlockLibraryInstance(_cryptoLibraryInstance* instance)
{
    if (instance != nullptr) {
        instance->state = 0;
    }
}

void SetNumberOfGeneratedKeys(_cryptoLibraryInstance* instance, u32 count)
{
    if (instance != nullptr) {
        instance->generatedKeys = count;
    }
}

extern "C" {

// The first call wins: later calls also return GK_SUCCESS but leave the callback and lifetime
// settings as they are.
GOSTKERN_API uint32_t CryptoLibrarySetGlobalVariables(LogCallback log, uint8_t check, uint32_t lifetimeMonths)
{
    if (globalsSet != GK_SUCCESS) {
        logCallback = log;
        checkKeyLifetime = check;
        keyLifetimeMonths = lifetimeMonths;
        globalsSet = GK_SUCCESS;
    }
    return GK_SUCCESS;
}

GOSTKERN_API uint32_t GetGlobalVarsSetup(void)
{
    return globalsSet == GK_SUCCESS ? GK_SUCCESS : 0;
}

// Builds an instance in two stages: first a built-in generator that serves the self-test, then the
// caller's generator. The instance is returned only if both stages succeed; otherwise everything
// built so far is released and null is returned.
GOSTKERN_API _cryptoLibraryInstance* InitCryptoLibraryInstance(void* initData, PrngInitCallback prngInit,
                                                               RandomBytesCallback randomBytes, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return nullptr;
    }
    if (error == nullptr) {
        GK_LOG("Error: crypto library cannot return error code\n");
        return nullptr;
    }
    *error = GK_SUCCESS;
    if (prngInit == nullptr || randomBytes == nullptr) {
        *error = GK_ERROR_BAD_ARGS;
        GK_LOG("Error: crypto library bad input arguments\n");
        return nullptr;
    }

    // Zeroed memory matters: prngState stays null until it is set, so ReleaseInstance can run
    // after an early failure.
    auto* instance = static_cast<_cryptoLibraryInstance*>(calloc(1, sizeof(_cryptoLibraryInstance)));
    if (instance == nullptr) {
        *error = GK_ERROR_MEMORY;
        GK_LOG("Error: crypto library memory allocate error\n");
        return nullptr;
    }
    instance->state = 0;
    instance->generatedKeys = 0;

    time_t now;
    struct tm local;
    if (!LocalNow(&now, &local)) {
        *error = GK_ERROR_TIME;
        GK_LOG("Error: library init get time failed\n");
        free(instance);
        return nullptr;
    }
    StoreSelftestTime(instance, now, local);

    *error = CreateBigIntPool(&instance->bigIntPool, 16);
    if (*error != GK_SUCCESS) {
        free(instance);
        return nullptr;
    }
    instance->bigIntPool.instance = instance;

    void* selftestData = CreateSelftestPrngInitData(selftestPrngKey, selftestPrngMask, selftestPrngIv, error);
    if (selftestData == nullptr) {
        ReleaseInstance(instance);
        return nullptr;
    }
    instance->prngState = InitSelftestPrng(instance, selftestData, error);
    // The init data can go at once, since the generator state holds its own copy of the key words.
    FreeSelftestPrngInitData(selftestData);
    if (instance->prngState == nullptr) {
        ReleaseInstance(instance);
        return nullptr;
    }

    // The instance must look ready before the self-test starts. With selftestRunning also set, a
    // readiness check made during the test succeeds at once, without looking at the clock or
    // starting another self-test.
    instance->state = GK_SUCCESS;
    instance->randomBytes = GetRandomBytesSelftest;
    instance->selftestRunning = GK_SUCCESS;

    if (selftestFunction(instance) != GK_SUCCESS) {
        instance->state = 0;
        GK_LOG("Error: library init selftest failed\n");
        ReleaseInstance(instance);
        *error = GK_ERROR_SELFTEST;
        return nullptr;
    }

    instance->selftestRunning = 0;
    instance->prngInit = prngInit;
    // The built-in generator is still installed here, and PrngInitAdvanced relies on it: it draws
    // its mask and iv through GetRandomBytes. Success is judged by *error alone, not by the
    // returned pointer.
    void* callerState = prngInit(instance, initData, error);
    if (*error != GK_SUCCESS) {
        instance->state = 0;
        GK_LOG("Error: library init prng init failed\n");
        // The state returned by the callback is released with FreePrngState, so it must be null or
        // a malloc block of at least sizeof(_prngState) bytes.
        FreePrngState(callerState);
        ReleaseInstance(instance);
        return nullptr;
    }

    // State and callback are replaced together, because each random-bytes callback expects its own
    // kind of state.
    FreePrngState(instance->prngState);
    instance->prngState = callerState;
    instance->randomBytes = randomBytes;
    return instance;
}

GOSTKERN_API void FreeCryptoLibrary(_cryptoLibraryInstance* instance)
{
    GK_EXPORT_ENTRY();
    ReleaseInstance(instance);
}

// Returns GK_SUCCESS when ready, otherwise 0 or an error code, so callers must compare with
// GK_SUCCESS. Clock errors, a date before the last self-test and a failed self-test also block the
// instance.
GOSTKERN_API uint32_t IsLibraryInitialized(_cryptoLibraryInstance* instance)
{
    GK_EXPORT_ENTRY();
    // The flag is used up before any early return, so later checks inside the same export never
    // count as the entry check.
    bool entryCheck = entryCheckPending;
    entryCheckPending = false;

    if (instance == nullptr || instance->state != GK_SUCCESS) {
        return 0;
    }
    if (instance->selftestRunning == GK_SUCCESS) {
        return GK_SUCCESS;
    }
    time_t now = ReadinessNow();
    if (now == static_cast<time_t>(-1)) {
        instance->state = 0;
        GK_LOG("Error: is library initialized get time failed\n");
        return GK_ERROR_TIME;
    }
    if (now >= instance->dayStart && now < instance->dayEnd) {
        return GK_SUCCESS;  // same local day as the last self-test
    }
    struct tm local;
    if (localtime_r(&now, &local) == nullptr) {
        instance->state = 0;
        GK_LOG("Error: is library initialized get time failed\n");
        return GK_ERROR_TIME;
    }
    int order = CompareDate(instance, local);
    // A clock set back to an earlier day blocks the instance: last test on 10 May, local date now
    // 9 May.
    if (order < 0) {
        instance->state = 0;
        GK_LOG("Error: is library initialized time failed\n");
        return GK_ERROR_TIME;
    }
    // Reached on the same date when StoreSelftestTime could not build a usable day window.
    if (order == 0) {
        return GK_SUCCESS;
    }
    if (!entryCheck) {
        return GK_SUCCESS;  // the next export entry runs the daily self-test
    }
    instance->selftestRunning = GK_SUCCESS;
    if (selftestFunction(instance) != GK_SUCCESS) {
        instance->state = 0;
        instance->selftestRunning = 0;
        GK_LOG("Error: is library initialized selftest failed\n");
        return GK_ERROR_SELFTEST;
    }
    // Stores the time taken before the self-test, and only after it passed. A test that runs past
    // midnight counts for the day it began, so the next export tests again.
    StoreSelftestTime(instance, now, local);
    instance->selftestRunning = 0;
    return GK_SUCCESS;
}

GOSTKERN_API uint32_t GetRandomBytes(_cryptoLibraryInstance* instance, void* buffer, uint64_t length)
{
    GK_EXPORT_ENTRY();
    if (instance == nullptr || buffer == nullptr) {
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        return GK_ERROR_LIBRARY;
    }
    u32 status = instance->randomBytes(instance, buffer, length);
    // Any status other than GK_SUCCESS from the callback blocks the instance, including a request
    // refused for its length.
    if (status != GK_SUCCESS) {
        instance->state = 0;
    }
    return status;
}

GOSTKERN_API uint32_t CheckNumberOfGeneratedKeys(_cryptoLibraryInstance* instance)
{
    // Nine generated keys still pass and ten do not. The count comes from
    // SetNumberOfGeneratedKeys, which PrngInitAdvanced calls.
    if (instance != nullptr && instance->state == GK_SUCCESS && instance->generatedKeys < 10) {
        return GK_SUCCESS;
    }
    return 0;
}

}  // extern "C"

namespace gostkern_internal {

void SetClock(ClockFunction clock) { readinessClock = clock; }

void SetSelftest(SelftestFunction selftest)
{
    selftestFunction = selftest != nullptr ? selftest : SelftestCryptoLibrary;
}

u32 SystemRandomBytes(_cryptoLibraryInstance*, void* buffer, u64 length)
{
    return SystemRandomFill(buffer, length) ? GK_SUCCESS : GK_ERROR_PRNG;
}

// Leaves prngState null, so the callback must not depend on a generator state;
// GetRandomBytesSelftest, for example, would refuse with GK_ERROR_BAD_ARGS.
_cryptoLibraryInstance* CreateReadyInstance(RandomBytesCallback randomBytes, u32* error)
{
    u32 ignored;
    if (error == nullptr) {
        error = &ignored;
    }
    auto* instance = static_cast<_cryptoLibraryInstance*>(calloc(1, sizeof(_cryptoLibraryInstance)));
    if (instance == nullptr) {
        *error = GK_ERROR_MEMORY;
        return nullptr;
    }
    time_t now;
    struct tm local;
    if (!LocalNow(&now, &local)) {
        free(instance);
        *error = GK_ERROR_TIME;
        return nullptr;
    }
    // Marks today as tested, so readiness checks run no self-test until the local date changes.
    StoreSelftestTime(instance, now, local);
    *error = CreateBigIntPool(&instance->bigIntPool, 16);
    if (*error != GK_SUCCESS) {
        free(instance);
        return nullptr;
    }
    instance->bigIntPool.instance = instance;
    instance->randomBytes = randomBytes != nullptr ? randomBytes : SystemRandomBytes;
    instance->state = GK_SUCCESS;
    return instance;
}

}  // namespace gostkern_internal
