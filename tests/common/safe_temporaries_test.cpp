// platform::SafeFolder's temporaries: their names tell their writer, and
// the sweep removes only those of writers that are gone.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "platform/Platform.h"
#include "platform/SafeFolder.h"

namespace {

namespace fs = std::filesystem;

TEST(Temporaries, NamesTellTheirWriter)
{
    const struct {
        std::string name;
        pid_t writer;
    } cases[] = {
        {".~123-0", 123},
        {".~123-45", 123},
        {".~123-8811-4", 123},  // with the writer's start time
        {".~123-8811-", 0},
        {".~123-88x1-4", 0},
        {".~123--4", 0},
        {".record.json.tmp-77-3", 77},
        {"keyBoxPrng.tmp-77", 77},  // the key box's of earlier versions
        {"keyBoxPrng.old.tmp-77", 77},
        {"keyBoxPrng.tmp-", 0},
        {"keyBoxPrng.tmp-77-1", 0},
        {".~123", 0},
        {".~-1", 0},
        {".~12a-1", 0},
        {".~123-", 0},
        {"~123-1", 0},
        {"record.json.tmp-77", 0},  // an item name could look like this
        {"record.json", 0},
        {"alpha.tmp", 0},
        {".tmp-77-3", 0},
        {".~99999999999-1", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(platform::temporaryWriter(c.name), c.writer) << c.name;
    const std::string own = platform::temporaryName();
    EXPECT_EQ(platform::temporaryWriter(own), ::getpid()) << own;
    EXPECT_NE(platform::temporaryName(), own) << "each name is new";
}

// The sweep removes the temporaries of writers that are gone, whatever their
// form, and never one of a writer that runs, however old.
TEST(Temporaries, OnlyThoseOfWritersThatAreGoneAreRemoved)
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = std::to_string(child);
    const std::string self = std::to_string(::getpid());
    std::string pattern = (fs::temp_directory_path() / "talvex-temporaries-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {".~" + dead + "-0", true},
        {".Talvex.log.tmp-" + dead + "-2", true},
        {"keyBoxPrng.tmp-" + dead, true},
        {"keyBoxPrng.old.tmp-" + dead, true},
        {".~" + self + "-7", false},
        {"keyBoxPrng.tmp-" + self, false},
        {"record.json", false},
    };
    const struct timespec hourAgo[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    for (const auto& c : cases) {
        std::ofstream(folder / c.name) << "x";
        ASSERT_EQ(::utimensat(AT_FDCWD, (folder / c.name).c_str(), hourAgo, 0), 0) << c.name;
    }
    platform::SafeFolder(folder).removeDeadTemporaries();
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
    fs::remove_all(folder);
}

// The start time of process `pid` in clock ticks since boot (field 22 of
// /proc/<pid>/stat), as text.
std::string startOf(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), {});
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string field;
    for (int number = 3; number <= 22 && (fields >> field); ++number) {
    }
    return field;
}

// A temporary is a running writer's only when the process of that id is the
// one that named it, which its start time in the name tells: a process that
// took a dead writer's id keeps none of that writer's temporaries.
TEST(Temporaries, AProcessThatTookTheIdKeepsNone)
{
    const pid_t child = ::fork();
    if (child == 0) {
        ::pause();
        ::_exit(0);
    }
    ASSERT_GT(child, 0);
    const std::string pid = std::to_string(child);
    const std::string start = startOf(child);
    ASSERT_FALSE(start.empty());
    const std::string other = std::to_string(std::stoull(start) + 1);
    std::string pattern = (fs::temp_directory_path() / "talvex-temporaries-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path folder = pattern;
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {".~" + pid + "-" + start + "-0", false},
        {".~" + pid + "-" + other + "-0", true},
        {".~" + pid + "-0" + "-0", true},
    };
    for (const auto& c : cases)
        std::ofstream(folder / c.name) << "x";
    platform::SafeFolder(folder).removeDeadTemporaries();
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(folder / c.name), !c.removed) << c.name;
    // This process's own names carry its start time.
    EXPECT_EQ(platform::temporaryName().rfind(".~" + std::to_string(::getpid()) + "-" + startOf(::getpid()) + "-", 0),
              0u);
    fs::remove_all(folder);
}

// Nothing of another account is removed, however it is named: not in a
// folder open to all, and nothing at all in a folder of another account.
TEST(Temporaries, NoneOfAnotherAccountIsRemoved)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: files of another account";
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    ASSERT_GT(child, 0);
    ASSERT_EQ(::waitpid(child, nullptr, 0), child);
    const std::string dead = ".~" + std::to_string(child) + "-";
    std::string pattern = (fs::temp_directory_path() / "talvex-temporaries-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const fs::path base = pattern;
    const fs::path shared = base / "shared";
    const fs::path accounts = base / "accounts";
    fs::create_directory(shared);
    ::chmod(shared.c_str(), 01777);
    fs::create_directory(accounts);
    ASSERT_EQ(::chown(accounts.c_str(), 4242, 4242), 0);
    const struct {
        fs::path file;
        uid_t owner;
        bool removed;
    } cases[] = {
        {shared / (dead + "1"), 0, true},
        {shared / (dead + "2"), 4242, false},
        {accounts / (dead + "3"), 0, false},
        {accounts / (dead + "4"), 4242, false},
    };
    for (const auto& c : cases) {
        std::ofstream(c.file) << "x";
        ASSERT_EQ(::chown(c.file.c_str(), c.owner, c.owner), 0);
    }
    platform::SafeFolder(shared).removeDeadTemporaries();
    platform::SafeFolder(accounts).removeDeadTemporaries();
    for (const auto& c : cases)
        EXPECT_EQ(fs::exists(c.file), !c.removed) << c.file;
    fs::remove_all(base);
}

}  // namespace
