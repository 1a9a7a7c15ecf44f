// Instance creation in the service's calling order: self-test, PRNG from a
// seed with a key box, the key box re-opened by a second run of the program.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "CryptoLibrary/Kernel/KnownAnswerTests.h"
#include "PrngTestSupport.h"

using namespace enginetest;
using namespace prngtest;

namespace {

const char kDirVariable[] = "TALVEX_TEST_KEYBOX_DIR";

// The service's creation loop: up to 10 tries, 250 ms apart, while the answer is 20.
_cryptoLibraryInstance* CreateInstance(_prngInitDataAdvanced* data, uint32_t* error)
{
    _cryptoLibraryInstance* instance = nullptr;
    for (int attempt = 0; attempt < 10; ++attempt) {
        instance = InitCryptoLibraryInstance(data, PrngInitAdvanced, GetRandomBytesAdvanced, error);
        if (*error != GK_ERROR_MEMORY) {
            break;
        }
        usleep(250000);
    }
    return instance;
}

// Runs one disabled test of this program in a new process; its exit status.
int RunInSecondProcess(const char* test, const std::string& directory)
{
    // The child either becomes a new program image or leaves through _exit, so it never returns
    // into the parent's test run.
    pid_t child = fork();
    if (child == 0) {
        // Set in the child only; execl passes the environment on, and the parent's own stays
        // unchanged.
        setenv(kDirVariable, directory.c_str(), 1);
        std::string filter = std::string("--gtest_filter=") + test;
        // /proc/self/exe is this same test binary. The filter selects one test, and the extra flag
        // is needed because gtest skips names starting with DISABLED_.
        execl("/proc/self/exe", "instance_test", filter.c_str(), "--gtest_also_run_disabled_tests",
              static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A child ended by a signal has no exit status; -1 keeps it from passing for the 0 of a
    // successful run.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int realSelftestRuns = 0;
// Counts a run and then does the real self-test, so a fault set with SetSelftestFault still shows
// in the result.
uint32_t CountingRealSelftest(_cryptoLibraryInstance* instance)
{
    ++realSelftestRuns;
    return SelftestCryptoLibrary(instance);
}

}  // namespace

TEST(ServiceOrder, SeedThenKeyBoxInSecondRun)
{
    setGlobals();  // log callback, lifetime check on, 15 months
    TempDir dir;
    Bytes seed = GoodSeed();
    uint32_t error = GK_SUCCESS;
    _prngInitDataAdvanced* data = CreatePrngInitData(PRNG_INIT_SEED, kPin, kPinLength, seed.data(),
                                                     dir.path.c_str(), &error);
    ASSERT_NE(data, nullptr);
    _cryptoLibraryInstance* instance = CreateInstance(data, &error);
    // The init data is needed only for creation; freeing it before the assertion also releases it
    // when creation failed.
    FreePrngInitData(data);
    ASSERT_NE(instance, nullptr) << error;
    EXPECT_EQ(error, GK_SUCCESS);
    EXPECT_EQ(IsLibraryInitialized(instance), GK_SUCCESS);
    EXPECT_EQ(instance->randomBytes, GetRandomBytesAdvanced);
    EXPECT_EQ(static_cast<_prngState*>(instance->prngState)->kind, 2u);
    EXPECT_EQ(CheckNumberOfGeneratedKeys(instance), GK_SUCCESS);
    uint32_t regControl = PrngRegControl(instance);
    // Success and the four codes 257 to 260 are all accepted here; any other value fails and is
    // printed.
    EXPECT_TRUE(regControl == GK_SUCCESS || (regControl >= 257 && regControl <= 260)) << regControl;
    // Raises the counter to 1 under the same directory and PIN that the second run uses, which
    // then expects generatedKeys to be 1.
    EXPECT_EQ(IncrementNumberOfGeneratedKeys(instance, dir.path.c_str(), kPin, kPinLength), GK_SUCCESS);
    FreeCryptoLibrary(instance);

    Bytes box = ReadAll(dir.file("keyBoxPrng"));
    EXPECT_EQ(box.size(), 122u);
    EXPECT_EQ(ReadAll(dir.file("keyBoxPrng.old")), box);

    // The first instance is already freed, so the new process has only the files in dir and the
    // PIN to work from.
    EXPECT_EQ(RunInSecondProcess("ServiceOrder.DISABLED_ReopenKeyBox", dir.path), 0);
    Bytes reopened = ReadAll(dir.file("keyBoxPrng"));
    EXPECT_EQ(reopened.size(), 122u);
    EXPECT_NE(reopened, box) << "the re-open wrote a new box";
    EXPECT_EQ(ReadAll(dir.file("keyBoxPrng.old")), reopened);
}

// The second run of SeedThenKeyBoxInSecondRun: a fresh process opens the box.
TEST(ServiceOrder, DISABLED_ReopenKeyBox)
{
    const char* directory = getenv(kDirVariable);
    // Fails when the test is started by hand without the variable; only RunInSecondProcess sets
    // it.
    ASSERT_NE(directory, nullptr);
    setGlobals();
    uint32_t error = GK_SUCCESS;
    // No seed is passed: in this mode the state comes from the key box in the directory, giving
    // kind 3 instead of the 2 of a seeded start.
    _prngInitDataAdvanced* data = CreatePrngInitData(PRNG_INIT_KEY_BOX, kPin, kPinLength, nullptr, directory, &error);
    ASSERT_NE(data, nullptr);
    _cryptoLibraryInstance* instance = CreateInstance(data, &error);
    FreePrngInitData(data);
    ASSERT_NE(instance, nullptr) << error;
    EXPECT_EQ(static_cast<_prngState*>(instance->prngState)->kind, 3u);
    EXPECT_EQ(instance->generatedKeys, 1u) << "the counter of the first run";
    uint8_t bytes[64];
    EXPECT_EQ(GetRandomBytes(instance, bytes, sizeof(bytes)), GK_SUCCESS);
    FreeCryptoLibrary(instance);
}

TEST(ServiceOrder, CreationFailures)
{
    setGlobals();
    TempDir dir;
    uint32_t error = GK_SUCCESS;
    _prngInitDataAdvanced* data = CreatePrngInitData(PRNG_INIT_KEY_BOX, kPin, kPinLength, nullptr, dir.path.c_str(), &error);
    ASSERT_NE(data, nullptr);
    // Drops earlier lines, so that a match below can only come from this creation.
    logLines().clear();
    EXPECT_EQ(CreateInstance(data, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_NO_PRNG_FILE);
    bool logged = false;
    for (const std::string& line : logLines()) {
        logged = logged || line.find("Error: library init prng init failed\n") != std::string::npos;
    }
    EXPECT_TRUE(logged);
    FreePrngInitData(data);

    Bytes seed = GoodSeed();
    // A seed start works without PIN and directory.
    data = CreatePrngInitData(PRNG_INIT_SEED, nullptr, 0, seed.data(), nullptr, &error);
    gostkern_internal::SetSelftestFault(gostkern_internal::SelftestAnswerStreebog);
    EXPECT_EQ(CreateInstance(data, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_SELFTEST);
    // The fault is not tied to an instance and would fail the next creation too. The same data
    // serves again, since the failed attempt did not use it up.
    gostkern_internal::SetSelftestFault(gostkern_internal::SelftestAnswerNone);
    _cryptoLibraryInstance* instance = CreateInstance(data, &error);
    EXPECT_NE(instance, nullptr);
    EXPECT_EQ(static_cast<_prngState*>(instance->prngState)->kind, 2u);
    FreeCryptoLibrary(instance);
    FreePrngInitData(data);
}

TEST(ServiceOrder, DailySelftestOnceOnANewDay)
{
    setGlobals();
    // The clock is set before creation, so that the instance's first self-test falls on 15
    // December.
    TestClock clock(localTime(2026, 12, 15, 10, 0));
    Bytes seed = GoodSeed();
    uint32_t error = GK_SUCCESS;
    _prngInitDataAdvanced* data = CreatePrngInitData(PRNG_INIT_SEED, nullptr, 0, seed.data(), nullptr, &error);
    _cryptoLibraryInstance* instance = CreateInstance(data, &error);
    FreePrngInitData(data);
    ASSERT_NE(instance, nullptr);

    // Installed after creation, so the self-test done while creating is not counted.
    gostkern_internal::SetSelftest(CountingRealSelftest);
    uint8_t bytes[16];
    realSelftestRuns = 0;
    TestClock::now = localTime(2026, 12, 15, 23, 59);
    EXPECT_EQ(GetRandomBytes(instance, bytes, sizeof(bytes)), GK_SUCCESS);
    EXPECT_EQ(realSelftestRuns, 0) << "same day";
    // Six minutes after the previous call, but on a new date: the calendar day triggers the run,
    // not the time elapsed. The second request on the 16th adds no run, so the count stays 1.
    TestClock::now = localTime(2026, 12, 16, 0, 5);
    EXPECT_EQ(GetRandomBytes(instance, bytes, sizeof(bytes)), GK_SUCCESS);
    EXPECT_EQ(GetRandomBytes(instance, bytes, sizeof(bytes)), GK_SUCCESS);
    EXPECT_EQ(realSelftestRuns, 1) << "once on the new day, under the instance's own PRNG";
    EXPECT_EQ(instance->lastSelftest[2], 16);

    // A failing daily run blocks the instance for good.
    gostkern_internal::SetSelftestFault(gostkern_internal::SelftestAnswerVko);
    TestClock::now = localTime(2026, 12, 17, 9, 0);
    // The caller sees GK_ERROR_LIBRARY here, not the GK_ERROR_SELFTEST that a failed creation
    // reports.
    EXPECT_EQ(GetRandomBytes(instance, bytes, sizeof(bytes)), GK_ERROR_LIBRARY);
    EXPECT_EQ(realSelftestRuns, 2);
    // With the fault gone a new self-test could pass, so the refusals below come from the state
    // kept in the instance.
    gostkern_internal::SetSelftestFault(gostkern_internal::SelftestAnswerNone);
    EXPECT_EQ(IsLibraryInitialized(instance), 0u);
    EXPECT_EQ(GetRandomBytes(instance, bytes, sizeof(bytes)), GK_ERROR_LIBRARY);
    // The hook is set without an instance, so the counting function is removed before other tests
    // run.
    gostkern_internal::SetSelftest(nullptr);
    FreeCryptoLibrary(instance);
}
