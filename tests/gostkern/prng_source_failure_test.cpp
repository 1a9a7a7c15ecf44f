// The PRNG over a system random source that fails: getrandom and read are
// interposed in this program and fail while a test holds them failing. No
// step may then give a block: every request is refused, nothing is written,
// and the state and the instance stay blocked once the source is back.
#include <gtest/gtest.h>

#include <errno.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include "CryptoLibrary/Kernel/SystemRandom.h"
#include "PrngTestSupport.h"

using namespace enginetest;
using namespace prngtest;

namespace {

std::atomic<bool> sourceFails{false};
std::atomic<unsigned long> refusedCalls{0};

}  // namespace

extern "C" ssize_t getrandom(void* buffer, size_t length, unsigned int flags)
{
    if (sourceFails) {
        ++refusedCalls;
        errno = ENOSYS;
        return -1;
    }
    return syscall(SYS_getrandom, buffer, length, flags);
}

extern "C" ssize_t read(int fd, void* buffer, size_t count)
{
    if (sourceFails) {
        ++refusedCalls;
        errno = EIO;
        return -1;
    }
    return syscall(SYS_read, fd, buffer, count);
}

namespace {

bool HasLog(const char* text)
{
    const auto& lines = logLines();
    return std::any_of(lines.begin(), lines.end(),
                       [&](const std::string& line) { return line.find(text) != std::string::npos; });
}

// Runs body on a thread of its own, so that it starts with no system bytes
// buffered, with the source failing (the vDSO way off: the system call is
// what the interposed getrandom answers).
void WithFailingSource(const std::function<void()>& body)
{
    const bool vdso = gostkern_internal::SetSystemRandomVdso(true);
    gostkern_internal::SetSystemRandomVdso(false);
    refusedCalls = 0;
    sourceFails = true;
    std::thread(body).join();
    sourceFails = false;
    gostkern_internal::SetSystemRandomVdso(vdso);
    EXPECT_GT(refusedCalls.load(), 0u) << "the source was never asked";
}

// A seed under whose key the zero block passes the quick test: a step that
// put zeros in place of the missing system bytes would hand out E(0).
Bytes SeedPassingOnZeros()
{
    Bytes seed = GoodSeed();
    for (int v = 0; v < 256; ++v) {
        seed[31] = static_cast<uint8_t>(v);
        if (TestRandomSequence(seed.data(), nullptr) != GK_SUCCESS) {
            continue;
        }
        _prngState state = {};
        for (int i = 0; i < 8; ++i) {
            state.keyShare[i] = uint32_t(seed[4 * i]) << 24 | uint32_t(seed[4 * i + 1]) << 16 |
                                uint32_t(seed[4 * i + 2]) << 8 | seed[4 * i + 3];
        }
        uint8_t block[32] = {0};
        if (PrngEncryptBlocks(&state, block) == GK_SUCCESS && TestRandomSequence(block, nullptr) == GK_SUCCESS) {
            return seed;
        }
    }
    return {};
}

}  // namespace

// Requests of one byte, one block, a block and a byte, and many blocks: each
// is refused with the PRNG's own status, writes nothing, and leaves the
// state dead, so the next request is refused even with the source back.
TEST(FailingSource, EveryRequestRefused)
{
    const Bytes seed = SeedPassingOnZeros();
    ASSERT_FALSE(seed.empty()) << "no seed of the table makes E(0) pass";
    for (size_t length : {size_t(1), size_t(32), size_t(33), size_t(4096)}) {
        SCOPED_TRACE(length);
        ReadyInstance ready;
        ASSERT_EQ(InitPrng(ready.get(), PRNG_INIT_SEED, nullptr, 0, &seed, ""), GK_SUCCESS);
        auto* state = static_cast<_prngState*>(ready.get()->prngState);
        Bytes out(length, 0xA5);
        uint32_t status = GK_SUCCESS;
        logLines().clear();
        WithFailingSource([&] { status = GetRandomBytesAdvanced(ready.get(), out.data(), out.size()); });
        EXPECT_EQ(status, GK_ERROR_PRNG);
        EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t c) { return c == 0xA5; })) << "bytes handed out";
        EXPECT_EQ(state->kind, uint32_t(PRNG_INIT_DEAD));
        EXPECT_TRUE(HasLog("Error: prng step system random error\n"));
        EXPECT_EQ(GetRandomBytesAdvanced(ready.get(), out.data(), out.size()), GK_ERROR_CONTEXT) << "source back";
    }
}

// Through the instance: the failed request blocks it, as a failed test does.
TEST(FailingSource, InstanceBlocked)
{
    const Bytes seed = GoodSeed();
    ReadyInstance ready;
    ASSERT_EQ(InitPrng(ready.get(), PRNG_INIT_SEED, nullptr, 0, &seed, ""), GK_SUCCESS);
    uint8_t out[64];
    memset(out, 0xA5, sizeof out);
    uint32_t status = GK_SUCCESS;
    WithFailingSource([&] { status = GetRandomBytes(ready.get(), out, sizeof out); });
    EXPECT_EQ(status, GK_ERROR_PRNG);
    EXPECT_TRUE(std::all_of(out, out + sizeof out, [](uint8_t c) { return c == 0xA5; }));
    EXPECT_EQ(IsLibraryInitialized(ready.get()), 0u);
    EXPECT_EQ(GetRandomBytes(ready.get(), out, sizeof out), GK_ERROR_LIBRARY);
}

// The self-test generator: none is made over a failing source, and one made
// before gives nothing.
TEST(FailingSource, SelftestGeneratorRefuses)
{
    const Bytes seed = SeedPassingOnZeros();
    ASSERT_FALSE(seed.empty());
    const uint8_t mask[32] = {0};
    const uint8_t iv[4] = {0};
    ReadyInstance ready;
    uint32_t error = GK_SUCCESS;
    void* data = CreateSelftestPrngInitData(seed.data(), mask, iv, &error);
    ASSERT_NE(data, nullptr);
    ready.get()->prngState = InitSelftestPrng(ready.get(), data, &error);
    ASSERT_NE(ready.get()->prngState, nullptr);

    void* another = &error;
    uint32_t initError = GK_SUCCESS;
    uint32_t status = GK_SUCCESS;
    uint8_t out[32];
    memset(out, 0xA5, sizeof out);
    WithFailingSource([&] {
        another = InitSelftestPrng(ready.get(), data, &initError);
        status = GetRandomBytesSelftest(ready.get(), out, sizeof out);
    });
    EXPECT_EQ(another, nullptr);
    EXPECT_EQ(initError, GK_ERROR_PRNG);
    EXPECT_EQ(status, GK_ERROR_PRNG);
    EXPECT_TRUE(std::all_of(out, out + sizeof out, [](uint8_t c) { return c == 0xA5; }));
    FreePrngState(another);
    FreeSelftestPrngInitData(data);
}
