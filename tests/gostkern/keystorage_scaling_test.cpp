// Key storage work as the number of keys grows, counted in file opens (which
// hold on a loaded machine, unlike times): a load opens each key file once,
// and a write opens no more files in a large storage than in a small one.
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>

#include <dirent.h>
#include <sched.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>

#include "KeyStorageTestSupport.h"

namespace {

std::atomic<unsigned long> opens{0};

template <class F>
F realCall(const char* name)
{
    return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}

mode_t modeOf(int flags, va_list args)
{
    return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

// Every open of the process passes here: counted, then the C library's.
extern "C" int open(const char* path, int flags, ...)
{
    static auto real = realCall<int (*)(const char*, int, ...)>("open");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    ++opens;
    return real(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...)
{
    static auto real = realCall<int (*)(const char*, int, ...)>("open64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    ++opens;
    return real(path, flags, mode);
}

extern "C" int openat(int folder, const char* path, int flags, ...)
{
    static auto real = realCall<int (*)(int, const char*, int, ...)>("openat");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    ++opens;
    return real(folder, path, flags, mode);
}

extern "C" int openat64(int folder, const char* path, int flags, ...)
{
    static auto real = realCall<int (*)(int, const char*, int, ...)>("openat64");
    va_list args;
    va_start(args, flags);
    const mode_t mode = modeOf(flags, args);
    va_end(args);
    ++opens;
    return real(folder, path, flags, mode);
}

using namespace enginetest;
using namespace keystoragetest;

namespace {

const std::string pin = "pin-aaaa";

class KeyStorageScaling : public ::testing::Test {
protected:
    ReadyInstance ready;
    StandInCrypto crypto;
    _cryptoLibraryInstance* inst() { return ready.get(); }

    // A storage of `count` keys "k0", "k1", ... in `dir`.
    void fill(const TempDir& dir, int count)
    {
        StorageHandle s(dir.path);
        ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
        for (int i = 0; i < count; ++i) {
            ASSERT_EQ(saveStandInKey(inst(), s.get(), ("k" + std::to_string(i)).c_str(), static_cast<uint8_t>(i), pin),
                      GK_SUCCESS);
        }
    }

    // Opens made by `step` on a freshly loaded storage of `count` keys.
    unsigned long opensOf(int count, const std::function<void(_storage*)>& step)
    {
        TempDir dir(TempDir::memoryBase());
        fill(dir, count);
        StorageHandle s(dir.path);
        EXPECT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
        const unsigned long before = opens;
        step(s.get());
        return opens - before;
    }
};

TEST_F(KeyStorageScaling, LoadOpensEachKeyFileOnce)
{
    const auto load = [this](_storage* s) { EXPECT_EQ(LoadStorage(inst(), s), GK_SUCCESS); };
    const unsigned long small = opensOf(4, load);
    const unsigned long large = opensOf(44, load);
    EXPECT_LE(large - small, 40u) << "opens at 4 keys: " << small << ", at 44 keys: " << large;
}

// Until the clock that stamps files has passed the last change of every
// file of the folder: a load after it may know them by their state.
void untilFilesAreOlderThanTheClock(const TempDir& dir)
{
    int64_t newest = 0;
    DIR* folder = opendir(dir.path.c_str());
    ASSERT_NE(folder, nullptr);
    while (const dirent* entry = readdir(folder)) {
        struct stat st;
        if (stat(dir.file(entry->d_name).c_str(), &st) == 0)
            newest = std::max<int64_t>(newest, int64_t(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec);
    }
    closedir(folder);
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_REALTIME_COARSE, &now);
        if (int64_t(now.tv_sec) * 1000000000 + now.tv_nsec > newest)
            return;
        sched_yield();
    }
}

// Loading a loaded record again (the key storage's self-test after the
// engine's load) reads no key file that is as the first load read it: a
// larger storage costs no more opens.
TEST_F(KeyStorageScaling, ReloadOpensNoUnchangedKeyFile)
{
    const auto reloadOpens = [this](int count) {
        TempDir dir(TempDir::memoryBase());
        fill(dir, count);
        untilFilesAreOlderThanTheClock(dir);
        StorageHandle s(dir.path);
        EXPECT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
        const unsigned long before = opens;
        EXPECT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
        return opens - before;
    };
    const unsigned long small = reloadOpens(4);
    const unsigned long large = reloadOpens(44);
    EXPECT_EQ(small, large);
}

// A key file changed in place after the first load, to other bytes of the
// same size under its old modification time, is read by the reload, which
// finds the checksum broken.
TEST_F(KeyStorageScaling, ReloadReadsAKeyFileChangedInPlace)
{
    TempDir dir(TempDir::memoryBase());
    fill(dir, 4);
    untilFilesAreOlderThanTheClock(dir);
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    const std::string file = dir.file("k2.key");
    struct stat before;
    ASSERT_EQ(stat(file.c_str(), &before), 0);
    std::string bytes = readText(file);
    bytes[bytes.size() - 3] ^= 0x01;
    const int fd = ::open(file.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
    const struct timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(futimens(fd, times), 0);
    close(fd);
    EXPECT_NE(LoadStorage(inst(), s.get()), GK_SUCCESS);
}

TEST_F(KeyStorageScaling, WritesOpenAsManyFilesWhateverTheNumberOfKeys)
{
    struct Case {
        const char* name;
        std::function<void(_storage*)> step;
    };
    const Case cases[] = {
        {"save a new key",
         [this](_storage* s) { EXPECT_EQ(saveStandInKey(inst(), s, "added", 200, pin), GK_SUCCESS); }},
        {"open the first key",
         [this](_storage* s) {
             uint32_t status = 0;
             EXPECT_FALSE(openedValue(inst(), s, "k0", pin, &status, keyValue, fakeDelete).empty()) << status;
         }},
        {"open the last key",
         [this](_storage* s) {
             uint32_t status = 0;
             EXPECT_FALSE(openedValue(inst(), s, "k3", pin, &status, keyValue, fakeDelete).empty()) << status;
         }},
        {"remove the first key",
         [this](_storage* s) { EXPECT_EQ(RemoveKey(inst(), s, "k0", pinBytes(pin), pin.size()), GK_SUCCESS); }},
    };
    for (const Case& c : cases) {
        const unsigned long small = opensOf(4, c.step);
        const unsigned long large = opensOf(44, c.step);
        EXPECT_EQ(small, large) << c.name;
    }
}

}  // namespace
