// A record pair written on a small file system with 0 to 8 free blocks: a
// write that fails leaves the old record (or none) readable, one that
// succeeds leaves the new one readable and listed, whichever file of the
// pair the disk refused.
#include <sys/mount.h>
#include <unistd.h>

#include <easylogging++.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "GOSTIntegrityStorage.h"
#include "KeyMetadata.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Every Kind stores under this one usi, and record() spells it out again in its JSON, so the two
// must change together.
const hoardix::Usi usi("PAIR1");
// leaveFree counts in this unit. The number of free blocks is exact only while it equals the page
// size in which tmpfs hands out space.
constexpr size_t block = 4096;

void quiet()
{
    el::Configurations configuration;
    configuration.setGlobally(el::ConfigurationType::Enabled, "false");
    el::Loggers::reconfigureAllLoggers(configuration);
}

// The name is pasted into the JSON unescaped, so it must hold no quote or backslash. The names
// used here are plain letters.
KeyMetadata record(const std::string& name)
{
    return KeyMetadata(hoardix::Json::parse(
        "{\"name\":\"" + name +
        "\",\"usi\":\"PAIR1\",\"algorithm\":\"1.2.643.7.1.1.1.1\",\"creationDateTime\":\"2024-01-15T08:30:00Z\","
        "\"notAfter\":\"2025-04-15T08:30:00Z\"}"));
}

// One kind of pair: writes the object named `name`, reads back the name of
// what a fresh store reads ("missing" when nothing reads) and lists.
struct Kind {
    std::string label;
    // Must let CanNotWriteFile through, since the test takes that exception as the sign of a
    // refused write.
    std::function<void(const std::filesystem::path&, const std::string&)> write;
    std::function<std::string(const std::filesystem::path&)> read;
    std::function<bool(const std::filesystem::path&)> listed;
};

// Only CanNotReadFile counts as "missing". Any other exception, a failed integrity check included,
// becomes an "error: ..." text that equals none of "old", "new" and "missing", so the comparison
// in the test fails and shows the cause.
template <class Read>
std::string readOrMissing(Read read)
{
    try {
        return read();
    } catch (const hoardix::exceptions::CanNotReadFile&) {
        return "missing";
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

std::vector<Kind> kinds()
{
    // Each call makes a new store object, so a read depends on what is on the disk and not on what
    // the writing object may remember.
    const auto recordStore = [](const std::filesystem::path& folder) {
        return makeGOSTIntegrityStorage<KeyMetadata>(folder, ".json", false);
    };
    const auto byteStore = [](const std::filesystem::path& folder) {
        return makeGOSTIntegrityStorage<Bytes>(folder, ".txt", false, hoardix::files::limits::text);
    };
    // Names of one block and of two: the data file takes one or two blocks.
    std::vector<Kind> all;
    // With the three letters of "old" or "new" in front, the byte store writes 19 or 6003 bytes:
    // one block of 4096, or one full block and 1907 bytes of a second.
    for (const size_t size : {size_t(16), size_t(6000)}) {
        const std::string suffix(size, 'x');
        // The lambdas capture by value because they outlive this loop and the function. A
        // reference to suffix or recordStore would dangle once kinds() returns.
        all.push_back({"record of " + std::to_string(size),
                       [=](const std::filesystem::path& folder, const std::string& name) {
                           recordStore(folder)->set(usi, record(name + suffix));
                       },
                       [=](const std::filesystem::path& folder) {
                           return readOrMissing([&] {
                               // The name is kept until raw() has read the same item too, so a
                               // pair that only one of the two calls accepts does not pass as
                               // readable. Cutting off the suffix turns "new" plus 16 x's back
                               // into "new".
                               const std::string name = recordStore(folder)->get(usi).name;
                               recordStore(folder)->raw(usi);
                               return name.substr(0, name.size() - suffix.size());
                           });
                       },
                       [=](const std::filesystem::path& folder) {
                           const auto listed = recordStore(folder)->list();
                           return std::find(listed.begin(), listed.end(), usi) != listed.end();
                       }});
        all.push_back({"bytes of " + std::to_string(size),
                       [=](const std::filesystem::path& folder, const std::string& name) {
                           const std::string text = name + suffix;
                           byteStore(folder)->set(usi, Bytes(text.begin(), text.end()));
                       },
                       [=](const std::filesystem::path& folder) {
                           return readOrMissing([&] {
                               const Bytes bytes = byteStore(folder)->get(usi);
                               return std::string(bytes.begin(), bytes.end() - static_cast<long>(suffix.size()));
                           });
                       },
                       [=](const std::filesystem::path& folder) {
                           const auto listed = byteStore(folder)->list();
                           return std::find(listed.begin(), listed.end(), usi) != listed.end();
                       }});
    }
    return all;
}

class FullDiskPair : public ::testing::Test {
protected:
    void SetUp() override
    {
        quiet();
        // GTEST_SKIP returns from SetUp, so the test body does not run. mounted_ stays false and
        // TearDown unmounts nothing.
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting the small file system for the full disk needs root";
        // The process id keeps test processes running at the same time on separate mount points.
        mount_ = std::filesystem::path(::testing::TempDir()) / ("talvex-full-pair-" + std::to_string(::getpid()));
        std::filesystem::create_directories(mount_);
        // 256k is 64 blocks of 4096 bytes, enough for the old pair and for the 8 blocks given back
        // at most. A failed mount stops here, before the test could fill the real disk.
        ASSERT_EQ(::mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=256k,mode=0700"), 0) << mount_;
        mounted_ = true;
    }

    void TearDown() override
    {
        // The unmount comes before remove_all, which can delete the mount point only once nothing
        // is mounted on it. MNT_DETACH lets it succeed even while a file there is still open.
        if (mounted_)
            ::umount2(mount_.c_str(), MNT_DETACH);
        std::error_code ignored;
        std::filesystem::remove_all(mount_, ignored);
    }

    // Lies beside the store folder on the same mount, so it competes for the same blocks while
    // removing it leaves the store alone.
    std::filesystem::path filler() const { return mount_ / "filler"; }

    // Takes every free block, then gives `free` of them back.
    void leaveFree(size_t free)
    {
        {
            // The inner scope closes the stream before the size is taken and the file is cut.
            std::ofstream out(filler(), std::ios::binary);
            const std::string bytes(block, '\0');
            // The flush after each block sends it to the disk at once, so a refusal sets the
            // stream's error state and the next write ends the loop.
            while (out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())))
                out.flush();
        }
        const uintmax_t size = std::filesystem::file_size(filler());
        // Guards the unsigned subtraction below: for 8 free blocks the filler must hold at least
        // 32768 bytes.
        ASSERT_GE(size, free * block);
        // Cutting the tail off releases its blocks: 3 free blocks shorten the file by 12288 bytes.
        std::filesystem::resize_file(filler(), size - free * block);
    }

    std::filesystem::path mount_;
    bool mounted_ = false;
};

TEST_F(FullDiskPair, FailureLeavesTheOldObjectSuccessTheNew)
{
    int failures = 0;
    for (const Kind& kind : kinds()) {
        for (const bool replacing : {false, true}) {
            // Four kinds, new or replacing, and nine amounts of space make 72 cases.
            for (size_t free = 0; free <= 8; ++free) {
                const std::string where = kind.label + (replacing ? ", replacing" : ", new") + ", " +
                                          std::to_string(free) + " free blocks";
                SCOPED_TRACE(where);
                const std::filesystem::path folder = mount_ / "store";
                std::filesystem::remove_all(folder);
                // The filler must go before the old object is written, or that write would meet
                // the full disk left by the previous case.
                std::filesystem::remove(filler());
                if (replacing)
                    kind.write(folder, "old");
                const std::string before = replacing ? "old" : "missing";
                leaveFree(free);
                bool failed = false;
                try {
                    // An exception other than CanNotWriteFile is not caught and fails the test.
                    kind.write(folder, "new");
                } catch (const hoardix::exceptions::CanNotWriteFile&) {
                    failed = true;
                    ++failures;
                }
                // Read on the full disk, then again with room to end what the
                // write left.
                for (const bool room : {false, true}) {
                    // The order matters: removing the filler cannot be undone within the case, so
                    // the full disk is read first.
                    SCOPED_TRACE(room ? "with room" : "on the full disk");
                    if (room)
                        std::filesystem::remove(filler());
                    const std::string read = kind.read(folder);
                    EXPECT_EQ(read, failed ? before : "new");
                    // Listing must agree with reading: an item is listed exactly when it can be
                    // read.
                    EXPECT_EQ(kind.listed(folder), read != "missing");
                }
            }
        }
    }
    // Goes into the test report only. No assertion depends on how many writes failed.
    RecordProperty("failures", failures);
}

}  // namespace
