// Root writing into an account's folders while the account swaps a folder
// on the path for a link to a root-only folder: at every file call of one
// write, the preload library of the kill tests renames the folder aside and
// puts the link in its place. Nothing may appear in the link's target, and
// with no swap the write goes where it should, owned by the account.
#include <fcntl.h>
#include <stdlib.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "TimeScale.h"
#include "UnixAccount.h"

namespace {

namespace fs = std::filesystem;

// Every entry under `folder`, relative to it, sorted.
std::vector<std::string> tree(const fs::path& folder)
{
    std::vector<std::string> names;
    std::error_code error;
    for (auto it = fs::recursive_directory_iterator(folder, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        names.push_back(fs::relative(it->path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

// The entries of `folder` itself that are regular files.
std::vector<std::string> filesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const std::string& name : tree(folder))
        if (name.find('/') == std::string::npos && fs::is_regular_file(fs::symlink_status(folder / name)))
            names.push_back(name);
    return names;
}

const int hung = -2;

struct ProbeRun {
    int status = -1;
    unsigned long counted = 0;
};

class SwappedFolder : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!testsupport::UnixAccount::possible())
            GTEST_SKIP() << testsupport::UnixAccount::whyNot();
        account_ = std::make_unique<testsupport::UnixAccount>("tvxswap", true);
        ASSERT_TRUE(account_->ready()) << account_->error();
        char pattern[] = "/tmp/talvex-swap-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        work_ = pattern;
        target_ = work_ / "rootonly";
    }
    void TearDown() override
    {
        std::error_code ignored;
        if (!work_.empty())
            fs::remove_all(work_, ignored);
        account_.reset();
    }

    fs::path home() const { return account_->home(); }
    fs::path inner() const { return home() / "inner"; }
    fs::path sub() const { return inner() / "sub"; }

    // The account's folders inner/sub, and the root-only target with a "sub"
    // of its own, so that a path through the link resolves; in it a FIFO for
    // each of `fifos`, where a read that followed the link would block.
    void prepare(const std::string& writer, const std::vector<std::string>& fifos = {})
    {
        std::error_code ignored;
        fs::remove_all(inner(), ignored);
        fs::remove_all(fs::path(inner().string() + ".aside"), ignored);
        fs::remove_all(target_, ignored);
        for (const fs::path& folder : {inner(), sub()}) {
            ASSERT_TRUE(fs::create_directory(folder)) << folder;
            ASSERT_EQ(::chown(folder.c_str(), account_->uid(), account_->gid()), 0);
            ASSERT_EQ(::chmod(folder.c_str(), 0700), 0);
        }
        if (writer == "file" || writer == "remove") {
            std::ofstream(sub() / "record.json") << "{}";
            ASSERT_EQ(::chown((sub() / "record.json").c_str(), account_->uid(), account_->gid()), 0);
        }
        fs::create_directories(target_ / "sub");
        ::chmod(target_.c_str(), 0700);
        ::chmod((target_ / "sub").c_str(), 0700);
        if (writer == "remove")
            std::ofstream(target_ / "sub" / "record.json") << "root's";
        for (const std::string& name : fifos) {
            if (!fs::exists(target_ / "sub" / name)) {
                ASSERT_EQ(::mkfifo((target_ / "sub" / name).c_str(), 0600), 0) << name;
            }
        }
    }

    // One run of the probe as root, the swap before call `at` (0: none).
    ProbeRun run(const std::string& writer, const fs::path& swapped, unsigned long at)
    {
        const fs::path count = work_ / "count";
        std::error_code ignored;
        fs::remove(count, ignored);
        const pid_t child = ::fork();
        if (child == 0) {
            ::setenv("LD_PRELOAD", TALVEX_CRASH_PRELOAD, 1);
            ::setenv("TALVEX_CRASH_AT", std::to_string(at).c_str(), 1);
            ::setenv("TALVEX_CRASH_FOLDERS", home().c_str(), 1);
            ::setenv("TALVEX_CRASH_COUNT", count.c_str(), 1);
            ::setenv("TALVEX_CRASH_SWAP", (swapped.string() + "|" + target_.string()).c_str(), 1);
            const int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 2);
            ::execl(SWAP_PROBE, SWAP_PROBE, writer.c_str(), sub().c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        // A run that does not end in time is stopped and counts as hung.
        ProbeRun result;
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + testsupport::scaled(std::chrono::seconds(30));
        bool ended = false;
        while (!ended && std::chrono::steady_clock::now() < deadline) {
            ended = ::waitpid(child, &status, WNOHANG) == child;
            if (!ended) {
                const timespec pause = {0, 5000000};
                ::nanosleep(&pause, nullptr);
            }
        }
        if (!ended) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            result.status = hung;
        } else {
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        std::ifstream in(count);
        in >> result.counted;
        return result;
    }

    std::unique_ptr<testsupport::UnixAccount> account_;
    fs::path work_;
    fs::path target_;
};

const char* const writers[] = {"file", "folders", "remove", "lock", "keybox", "keystorage"};

TEST_F(SwappedFolder, WithoutASwapTheWriteLandsInTheAccountsFolder)
{
    for (const std::string writer : writers) {
        SCOPED_TRACE(writer);
        prepare(writer);
        const ProbeRun plain = run(writer, sub(), 0);
        EXPECT_EQ(plain.status, 0);
        EXPECT_GT(plain.counted, 0u) << "the preload counts the write's calls";
        for (const std::string& name : tree(sub())) {
            struct stat info {};
            ASSERT_EQ(::lstat((sub() / name).c_str(), &info), 0) << name;
            EXPECT_EQ(info.st_uid, account_->uid()) << name << " belongs to the account";
        }
        if (writer == "remove") {
            EXPECT_FALSE(fs::exists(sub() / "record.json"));
        } else {
            EXPECT_FALSE(tree(sub()).empty());
        }
    }
}

TEST_F(SwappedFolder, NothingReachesTheLinksTargetAtAnyCall)
{
    for (const std::string writer : writers) {
        for (const fs::path& swapped : {sub(), inner()}) {
            SCOPED_TRACE(writer + ", swapping " + swapped.string());
            prepare(writer);
            const unsigned long calls = run(writer, swapped, 0).counted;
            ASSERT_GT(calls, 0u);
            const std::vector<std::string> used = filesIn(sub());
            prepare(writer, used);
            const std::vector<std::string> before = tree(target_);
            for (unsigned long at = 1; at <= calls; ++at) {
                prepare(writer, used);
                const ProbeRun swappedRun = run(writer, swapped, at);
                ASSERT_TRUE(fs::is_symlink(swapped)) << "the swap took place before call " << at;
                EXPECT_EQ(tree(target_), before) << "after a swap before call " << at << " of " << calls;
                EXPECT_NE(swappedRun.status, hung) << "hung after a swap before call " << at << " of " << calls;
                EXPECT_GE(swappedRun.status, 0) << at;
                EXPECT_LE(swappedRun.status, 1) << "the probe ends, with or without success, at " << at;
                if (writer == "remove") {
                    EXPECT_TRUE(fs::exists(target_ / "sub" / "record.json")) << at;
                }
            }
        }
    }
}

}  // namespace
