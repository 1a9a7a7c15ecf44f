// Engine frame: call frame, log facility, readiness check and clock, random bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EngineTestSupport.h"

using namespace enginetest;

namespace {

// Drives the library through its exported calls and pins down when an instance is usable, when it
// becomes blocked and what is logged. Failing or counting callbacks replace the random source and
// the self-test, and a settable clock moves the date, so each state change can be provoked.
// ReadyInstance supplies a working instance, and the readiness call or a random-bytes request then
// shows its state. A blocked instance answers 0 from the first and GK_ERROR_LIBRARY from the
// second. The counter, the log lines and the clock are shared between tests, so each test sets up
// the ones it relies on.
uint32_t failingRandom(_cryptoLibraryInstance*, void*, uint64_t) { return GK_ERROR_PRNG_LIMIT_OUT; }

int selftestRuns = 0;
uint32_t countingSelftest(_cryptoLibraryInstance*)
{
    ++selftestRuns;
    return GK_SUCCESS;
}
uint32_t failingSelftest(_cryptoLibraryInstance*) { return GK_FAIL; }

// Swaps the self-test for the lifetime of a scope and restarts the run counter, so counts do not
// carry over from an earlier test. Passing nullptr on destruction takes the replacement out again.
struct SelftestSeam {
    explicit SelftestSeam(SelftestFunction f)
    {
        selftestRuns = 0;
        gostkern_internal::SetSelftest(f);
    }
    ~SelftestSeam() { gostkern_internal::SetSelftest(nullptr); }
};

}  // namespace

TEST(Globals, SecondCallKeepsFirstValues)
{
    setGlobals();
    EXPECT_EQ(GetGlobalVarsSetup(), GK_SUCCESS);
    LogCallback first = GetLogCallback();
    // The second call reports success although its null callback and other numbers are ignored;
    // the checks below expect the values from setGlobals.
    EXPECT_EQ(CryptoLibrarySetGlobalVariables(nullptr, 0, 3), GK_SUCCESS);
    EXPECT_EQ(GetLogCallback(), first);
    EXPECT_EQ(GetKeyLifetimeCheck(), 1);
    EXPECT_EQ(GetKeyLifetimeMonths(), 15u);
}

TEST(Log, LineFormatAndCut)
{
    setGlobals();
    logLines().clear();
    WriteLog("Kernel/Library.cpp", 42, "Error: create key bad args error\n");
    ASSERT_EQ(logLines().size(), 1u);
    EXPECT_EQ(logLines()[0], "\nKernel/Library.cpp : 42 : Error: create key bad args error\n");

    std::string longText(3000, 'x');
    WriteLog("f", 1, longText.c_str());
    ASSERT_EQ(logLines().size(), 2u);
    // The cut applies to the whole line. The prefix "\nf : 1 : " takes 9 characters, so 1014 of
    // the 3000 x remain.
    EXPECT_EQ(logLines()[1].size(), 1023u);
    EXPECT_EQ(logLines()[1].substr(0, 7), "\nf : 1 ");
}

TEST(CallFrame, PointerFunctionArguments)
{
    setGlobals();
    logLines().clear();
    // With no place to store an error code, the null result and one log line are the only signs of
    // failure.
    EXPECT_EQ(InitCryptoLibraryInstance(nullptr, nullptr, nullptr, nullptr), nullptr);
    ASSERT_EQ(logLines().size(), 1u);
    EXPECT_NE(logLines()[0].find(" : Error: crypto library cannot return error code\n"), std::string::npos);

    uint32_t error = 1234;
    EXPECT_EQ(InitCryptoLibraryInstance(nullptr, nullptr, GetRandomBytes, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    EXPECT_NE(logLines().back().find("Error: crypto library bad input arguments\n"), std::string::npos);
}

TEST(CallFrame, StatusFunctionArgumentsAndBlocking)
{
    ReadyInstance ready;
    ASSERT_NE(ready.get(), nullptr);
    uint8_t buffer[64];

    struct Row {
        const char* what;
        _cryptoLibraryInstance* instance;
        void* buffer;
        uint64_t length;
        // The rows share one instance and run in order, so the successes after the null buffer row
        // also show that a bad argument leaves the instance usable.
        uint32_t expected;
    } rows[] = {
        {"null instance", nullptr, buffer, 8, GK_ERROR_BAD_ARGS},
        {"null buffer", ready.get(), nullptr, 8, GK_ERROR_BAD_ARGS},
        {"length 0", ready.get(), buffer, 0, GK_SUCCESS},
        {"64 bytes", ready.get(), buffer, sizeof(buffer), GK_SUCCESS},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(GetRandomBytes(r.instance, r.buffer, r.length), r.expected) << r.what;
    }
    EXPECT_EQ(IsLibraryInitialized(ready.get()), GK_SUCCESS) << "a null buffer does not block";
    EXPECT_EQ(CheckNumberOfGeneratedKeys(ready.get()), GK_SUCCESS);

    // Blocking changes the answers of all three calls. The status 0 is distinct from GK_SUCCESS,
    // so it must not be read as success.
    BlockLibraryInstance(ready.get());
    EXPECT_EQ(IsLibraryInitialized(ready.get()), 0u);
    EXPECT_EQ(GetRandomBytes(ready.get(), buffer, 8), GK_ERROR_LIBRARY);
    EXPECT_EQ(CheckNumberOfGeneratedKeys(ready.get()), 0u);
}

TEST(CallFrame, GeneratedKeysBudget)
{
    ReadyInstance ready;
    // The limit is reached at 10: a count of 9 still passes, 10 does not. A null instance gives
    // the same 0 as a spent budget.
    SetNumberOfGeneratedKeys(ready.get(), 9);
    EXPECT_EQ(CheckNumberOfGeneratedKeys(ready.get()), GK_SUCCESS);
    SetNumberOfGeneratedKeys(ready.get(), 10);
    EXPECT_EQ(CheckNumberOfGeneratedKeys(ready.get()), 0u);
    EXPECT_EQ(CheckNumberOfGeneratedKeys(nullptr), 0u);
}

TEST(RandomBytes, FailingCallbackBlocks)
{
    ReadyInstance ready(failingRandom);
    uint8_t buffer[8];
    // The first call passes on the callback's own code; the second finds the instance blocked and
    // reports GK_ERROR_LIBRARY instead.
    EXPECT_EQ(GetRandomBytes(ready.get(), buffer, sizeof(buffer)), GK_ERROR_PRNG_LIMIT_OUT);
    EXPECT_EQ(GetRandomBytes(ready.get(), buffer, sizeof(buffer)), GK_ERROR_LIBRARY);
}

TEST(Readiness, ClockMovesWithinAndAcrossDays)
{
    setGlobals();
    SelftestSeam seam(countingSelftest);
    // The clock is set before the instance is made, so that its first day is 15 December. Locals
    // are destroyed in reverse order, so the instance goes before the clock and the self-test
    // replacement.
    TestClock clock(localTime(2026, 12, 15, 10));
    ReadyInstance ready;
    ASSERT_NE(ready.get(), nullptr);

    // Each step depends on the ones before it, so the order matters. Only the calendar day counts:
    // going from 23:59 back to 01:00 is accepted, while one minute back over midnight is an error.
    // The self-test count is a running total.
    struct Step {
        time_t at;
        uint32_t expected;
        int selftests;  // runs so far
    } steps[] = {
        {localTime(2026, 12, 15, 23, 59), GK_SUCCESS, 0},
        {localTime(2026, 12, 15, 1), GK_SUCCESS, 0},       // hours back, same day
        {localTime(2026, 12, 16, 0, 1), GK_SUCCESS, 1},    // new day: one self-test
        {localTime(2026, 12, 16, 18), GK_SUCCESS, 1},      // same day again
        {localTime(2027, 1, 1, 0), GK_SUCCESS, 2},         // across month and year
        {localTime(2026, 12, 31, 23, 59), GK_ERROR_TIME, 2},  // set back a day: blocked
        {localTime(2027, 1, 1, 0), 0, 2},                  // blocked for good
    };
    for (const Step& s : steps) {
        TestClock::now = s.at;
        EXPECT_EQ(IsLibraryInitialized(ready.get()), s.expected) << ctime(&s.at);
        EXPECT_EQ(selftestRuns, s.selftests) << ctime(&s.at);
    }
    // The date is valid again by now, but the block stays and reaches other calls too.
    uint8_t b[4];
    EXPECT_EQ(GetRandomBytes(ready.get(), b, sizeof(b)), GK_ERROR_LIBRARY);
}

TEST(Readiness, DailySelftestOnlyAtExportEntry)
{
    setGlobals();
    SelftestSeam seam(countingSelftest);
    TestClock clock(localTime(2026, 12, 15, 23, 59));
    ReadyInstance ready;
    {
        // The marker lasts until the closing brace. While it is active, calls made inside count as
        // nested and do not start the daily self-test, even though the date has changed.
        GK_EXPORT_ENTRY();  // an export in progress
        EXPECT_EQ(IsLibraryInitialized(ready.get()), GK_SUCCESS);  // its entry check
        TestClock::now = localTime(2026, 12, 16, 0, 1);             // midnight passes
        uint8_t b[4];
        EXPECT_EQ(GetRandomBytes(ready.get(), b, sizeof(b)), GK_SUCCESS);
        EXPECT_EQ(IsLibraryInitialized(ready.get()), GK_SUCCESS);
        EXPECT_EQ(selftestRuns, 0) << "no self-test inside an operation";
    }
    // Outside the scope this call is an entry of its own, so the self-test put off at midnight
    // runs now, once.
    EXPECT_EQ(IsLibraryInitialized(ready.get()), GK_SUCCESS);
    EXPECT_EQ(selftestRuns, 1) << "the next export entry runs it";
}

TEST(Readiness, FailedDailySelftestBlocks)
{
    setGlobals();
    SelftestSeam seam(failingSelftest);
    TestClock clock(localTime(2026, 12, 15, 12));
    ReadyInstance ready;
    // Moving to the next day is what makes the check run the self-test, here one that fails.
    TestClock::now = localTime(2026, 12, 16, 12);
    logLines().clear();
    EXPECT_EQ(IsLibraryInitialized(ready.get()), GK_ERROR_SELFTEST);
    EXPECT_NE(logLines().back().find("Error: is library initialized selftest failed\n"), std::string::npos);
    // The specific code is given once; after that the instance is blocked and answers 0.
    EXPECT_EQ(IsLibraryInitialized(ready.get()), 0u);
}

TEST(Readiness, UnreadableClockBlocks)
{
    setGlobals();
    TestClock clock(localTime(2026, 12, 15, 12));
    ReadyInstance ready;
    // time() reports failure as -1, so this value stands for a clock that cannot be read.
    TestClock::now = static_cast<time_t>(-1);
    EXPECT_EQ(IsLibraryInitialized(ready.get()), GK_ERROR_TIME);
    // One hour after the start on the same day would be a good time, which shows that the failed
    // reading has blocked the instance for good.
    TestClock::now = localTime(2026, 12, 15, 13);
    EXPECT_EQ(IsLibraryInitialized(ready.get()), 0u);
}

TEST(Readiness, NullInstance)
{
    EXPECT_EQ(IsLibraryInitialized(nullptr), 0u);
    // Has no result to check; the call only has to return without crashing.
    FreeCryptoLibrary(nullptr);
}
