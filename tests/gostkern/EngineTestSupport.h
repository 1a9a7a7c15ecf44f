// Engine test helpers: globals with a capturing log, a ready instance, a settable clock.
#ifndef TALVEX_ENGINE_TEST_SUPPORT_H
#define TALVEX_ENGINE_TEST_SUPPORT_H

#include <ctime>
#include <string>
#include <vector>

#include "CryptoLibrary/Kernel/Library.h"

namespace enginetest {

// Log lines received by the callback installed by setGlobals().
std::vector<std::string>& logLines();
// Sets the process globals once (capturing log, lifetime check on, 15 months).
void setGlobals();

// A ready instance on the system random source, freed on destruction.
struct ReadyInstance {
    _cryptoLibraryInstance* instance;
    explicit ReadyInstance(RandomBytesCallback randomBytes = nullptr)
    {
        setGlobals();
        u32 error = GK_SUCCESS;
        instance = gostkern_internal::CreateReadyInstance(randomBytes, &error);
    }
    ~ReadyInstance() { FreeCryptoLibrary(instance); }
    ReadyInstance(const ReadyInstance&) = delete;
    ReadyInstance& operator=(const ReadyInstance&) = delete;
    _cryptoLibraryInstance* get() const { return instance; }
};

// The time_t of a local date and time.
inline time_t localTime(int year, int month, int day, int hour, int minute = 0, int second = 0)
{
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    t.tm_isdst = -1;
    return mktime(&t);
}

// A clock the test moves; installed for the lifetime of the object.
struct TestClock {
    static time_t now;
    static time_t read() { return now; }
    explicit TestClock(time_t start) { now = start; gostkern_internal::SetClock(read); }
    ~TestClock() { gostkern_internal::SetClock(nullptr); }
};

// n bytes drawn from rng.
template <class Rng>
std::vector<uint8_t> randomBytes(Rng& rng, size_t n)
{
    std::vector<uint8_t> b(n);
    for (auto& x : b) {
        x = static_cast<uint8_t>(rng());
    }
    return b;
}

}  // namespace enginetest

#endif
