// File locks: in one process, and between two processes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <chrono>
#include <thread>

#include "StoreTestSupport.h"
#include "hoardix/Lock.h"
#include "hoardix/Storage.h"

namespace {

using hoardix::AcquiredLock;
using hoardix::FileLock;
using testsupport::TempFolder;
using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(FileLock, ExcludesAnotherObjectOnThePath)
{
    TempFolder temp;
    const auto path = temp.path() / "store.lock";
    FileLock first(path, 1.0f, "first");
    FileLock second(path, 0.0f, "second");
    EXPECT_TRUE(first.lock());
    auto start = Clock::now();
    EXPECT_FALSE(second.lock());  // time-out 0: one attempt
    EXPECT_LT(secondsSince(start), 1.0);
    FileLock waiting(path, 0.3f, "waiting");
    start = Clock::now();
    EXPECT_FALSE(waiting.lock());
    EXPECT_GE(secondsSince(start), 0.3);
    first.unlock();
    EXPECT_TRUE(std::filesystem::exists(path));  // the file stays
    EXPECT_TRUE(second.lock());
    second.unlock();
    second.unlock();  // not held: nothing happens
}

TEST(FileLock, LeftOverFileDoesNotBlock)
{
    TempFolder temp;
    const auto path = temp.path() / "stale.lock";
    testsupport::writeText(path, "");
    FileLock lock(path, 0.0f, "stale");
    EXPECT_TRUE(lock.lock());
}

// A lock is held only on a regular file of its own name: a FIFO, a link or a
// folder in its place is never taken (and a FIFO never blocks the attempt);
// the planted thing stays as it was.
TEST(FileLock, OnlyARegularFileIsTaken)
{
    TempFolder temp;
    const auto target = temp.path() / "target";
    ::close(::open(target.c_str(), O_WRONLY | O_CREAT, 0600));
    ASSERT_EQ(::mkfifo((temp.path() / "fifo.lock").c_str(), 0600), 0);
    std::filesystem::create_symlink(target, temp.path() / "link.lock");
    std::filesystem::create_directory(temp.path() / "folder.lock");
    for (const char* name : {"fifo.lock", "link.lock", "folder.lock"}) {
        FileLock lock(temp.path() / name, 0.0f, name);
        EXPECT_FALSE(lock.lock()) << name;
    }
    struct stat info {};
    ASSERT_EQ(::lstat((temp.path() / "fifo.lock").c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
}

TEST(AcquiredLock, FailsWithTheLocksName)
{
    TempFolder temp;
    const auto path = temp.path() / "g.lock";
    auto holder = std::make_shared<FileLock>(path, 0.0f, "holder");
    AcquiredLock held(holder, true);
    auto other = std::make_shared<FileLock>(path, 0.0f, path.string());
    try {
        AcquiredLock guard(other, true);
        FAIL();
    } catch (const AcquiredLock::Fail& error) {
        EXPECT_EQ(std::string(error.what()), "Fail to acquire lock: " + path.string());
    }
    EXPECT_NO_THROW(AcquiredLock(other, false));
}

// A child process takes the lock, tells the parent, holds it for `holdSeconds`, then ends.
pid_t holdInChild(const std::filesystem::path& path, double holdSeconds)
{
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        FileLock lock(path, 0.0f, "child");
        const char taken = lock.lock() ? 'y' : 'n';
        if (write(ready[1], &taken, 1) != 1)
            _exit(2);
        std::this_thread::sleep_for(std::chrono::duration<double>(holdSeconds));
        lock.unlock();
        _exit(0);
    }
    close(ready[1]);
    char taken = 0;
    EXPECT_EQ(read(ready[0], &taken, 1), 1);
    EXPECT_EQ(taken, 'y');
    close(ready[0]);
    return child;
}

TEST(FileLock, TwoProcesses)
{
    TempFolder temp;
    const auto path = temp.path() / "shared.lock";

    // The other process holds it past our wait: the guard's error after the wait.
    pid_t child = holdInChild(path, 2.0);
    auto waiter = std::make_shared<FileLock>(path, 0.5f, path.string());
    auto start = Clock::now();
    try {
        AcquiredLock guard(waiter, true);
        FAIL() << "lock taken while another process holds it";
    } catch (const AcquiredLock::Fail& error) {
        EXPECT_EQ(std::string(error.what()), "Fail to acquire lock: " + path.string());
    }
    EXPECT_GE(secondsSince(start), 0.5);
    int status = 0;
    waitpid(child, &status, 0);

    // The other process lets go within our wait: a store's write goes through after it.
    start = Clock::now();
    child = holdInChild(path, 0.5);
    hoardix::FileStorage<std::string> store(temp.path() / "items", ".txt", path);
    store.set(hoardix::Usi("A"), "written");
    EXPECT_GE(secondsSince(start), 0.5);
    EXPECT_EQ(store.get(hoardix::Usi("A")), "written");
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
