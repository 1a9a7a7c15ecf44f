// A record store written by a process that is killed at each of its file
// calls, by two writers at once, and read beside a writer in another process:
// every read gives the old or the new record, never an integrity error.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <string>

#include <easylogging++.h>
#include <gtest/gtest.h>

#include "CrashHooks.h"
#include "GOSTIntegrityStorage.h"
#include "KeyMetadata.h"
#include "platform/SafeFolder.h"

namespace {

// The records log at debug level; their lines would be file calls too.
void quiet()
{
    el::Configurations configuration;
    configuration.setGlobally(el::ConfigurationType::Enabled, "false");
    el::Loggers::reconfigureAllLoggers(configuration);
}

using Store = GOSTIntegrityStorage<KeyMetadata>;
const hoardix::Usi usi("KEY1");

class Folder {
public:
    Folder()
    {
        static int counter = 0;
        path_ = std::filesystem::path(::testing::TempDir()) /
                ("talvex-crash-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        std::filesystem::remove_all(path_);
    }
    ~Folder()
    {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

KeyMetadata record(const std::string& name)
{
    return KeyMetadata(hoardix::Json::parse(
        "{\"name\":\"" + name +
        "\",\"usi\":\"KEY1\",\"algorithm\":\"1.2.643.7.1.1.1.1\",\"creationDateTime\":\"2024-01-15T08:30:00Z\","
        "\"notAfter\":\"2025-04-15T08:30:00Z\"}"));
}

// What a fresh store reads for the item: its name, "missing" or the error.
std::string readName(const std::filesystem::path& folder)
{
    auto store = makeGOSTIntegrityStorage<KeyMetadata>(folder, ".json", false);
    try {
        const std::string name = store->get(usi).name;
        const auto bytes = store->raw(usi);
        (void)bytes;
        return name;
    } catch (const hoardix::exceptions::CanNotReadFile&) {
        return "missing";
    } catch (const std::exception& error) {
        return std::string("error: ") + error.what();
    }
}

// A process's first write into a folder also sweeps it, and its first
// temporary reads its start time: both are done before the calls are counted
// or killed, so that the counted write and the killed ones make the same calls.
void firstWriteDone(const std::filesystem::path& folder)
{
    platform::SafeFolder(folder, true).removeDeadTemporaries();
    (void)platform::temporaryName();
}

// Runs `action` in a child process; its exit status, or -signal.
template <class F>
int inChild(F action)
{
    const pid_t child = ::fork();
    if (child == 0) {
        action();
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) ? -WTERMSIG(status) : WEXITSTATUS(status);
}

TEST(IntegrityStorageCrash, KilledAtEveryFileCallOfASet)
{
    quiet();
    for (const bool existing : {true, false}) {
        SCOPED_TRACE(existing ? "over an old record" : "first write");
        Folder counted;
        auto store = makeGOSTIntegrityStorage<KeyMetadata>(counted.path(), ".json", false);
        if (existing)
            store->set(usi, record("old"));
        firstWriteDone(counted.path());
        crashhooks::arm(0);
        store->set(usi, record("new"));
        const unsigned long calls = crashhooks::disarm();
        ASSERT_GT(calls, 10u);
        std::string names;
        for (const std::string& call : crashhooks::calls())
            names += call + " ";
        RecordProperty(existing ? "calls_over_old" : "calls_first", names);

        std::set<std::string> outcomes;
        for (unsigned long killAt = 1; killAt <= calls; ++killAt) {
            SCOPED_TRACE("killed before file call " + std::to_string(killAt));
            Folder folder;
            if (existing)
                makeGOSTIntegrityStorage<KeyMetadata>(folder.path(), ".json", false)->set(usi, record("old"));
            const int status = inChild([&] {
                auto writer = makeGOSTIntegrityStorage<KeyMetadata>(folder.path(), ".json", false);
                firstWriteDone(folder.path());
                crashhooks::arm(killAt);
                writer->set(usi, record("new"));
            });
            EXPECT_EQ(status, -SIGKILL);
            // The self-test's view first: every listed item passes its check,
            // and the item is listed exactly when it reads.
            {
                auto fresh = makeGOSTIntegrityStorage<KeyMetadata>(folder.path(), ".json", false);
                const std::vector<hoardix::Usi> listed = fresh->list();
                for (const hoardix::Usi& item : listed)
                    EXPECT_TRUE(fresh->check(item)) << item;
                const std::string name = readName(folder.path());
                EXPECT_EQ(listed.size(), name == "missing" ? 0u : 1u) << name;
                EXPECT_EQ(fresh->has(usi), name != "missing");
            }
            const std::string name = readName(folder.path());
            EXPECT_TRUE(name == "new" || name == (existing ? "old" : "missing")) << name;
            outcomes.insert(name);
            EXPECT_EQ(makeGOSTIntegrityStorage<KeyMetadata>(folder.path(), ".json", false)->check(usi),
                      name != "missing");
            // A read finished the interrupted write: a digest file, no staged one.
            if (name != "missing") {
                EXPECT_FALSE(std::filesystem::exists(folder.path() / ".KEY1.json.digest.staged"));
            }
            EXPECT_EQ(std::filesystem::exists(folder.path() / "KEY1.json.digest"), name != "missing");
            // The next write finishes whatever the killed one left.
            makeGOSTIntegrityStorage<KeyMetadata>(folder.path(), ".json", false)->set(usi, record("next"));
            EXPECT_EQ(readName(folder.path()), "next");
            EXPECT_FALSE(std::filesystem::exists(folder.path() / ".KEY1.json.digest.staged"));
        }
        // Both sides of the switch were reached.
        EXPECT_EQ(outcomes.size(), 2u);
    }
}

// A removal killed at each of its file calls leaves the record as it was or
// no item; what a kill leaves half-way (a digest without its record) a start
// sets aside once, so that nothing of the item stays.
TEST(IntegrityStorageCrash, KilledAtEveryFileCallOfARemove)
{
    quiet();
    Folder counted;
    auto store = makeGOSTIntegrityStorage<KeyMetadata>(counted.path(), ".json", false);
    store->set(usi, record("old"));
    firstWriteDone(counted.path());
    crashhooks::arm(0);
    store->remove(usi);
    const unsigned long calls = crashhooks::disarm();
    ASSERT_GT(calls, 1u);

    std::set<std::string> outcomes;
    size_t setAside = 0;
    for (unsigned long killAt = 1; killAt <= calls; ++killAt) {
        SCOPED_TRACE("killed before file call " + std::to_string(killAt));
        Folder folder;
        makeGOSTIntegrityStorage<KeyMetadata>(folder.path(), ".json", false)->set(usi, record("old"));
        const int status = inChild([&] {
            auto remover = makeGOSTIntegrityStorage<KeyMetadata>(folder.path(), ".json", false);
            firstWriteDone(folder.path());
            crashhooks::arm(killAt);
            remover->remove(usi);
        });
        EXPECT_EQ(status, -SIGKILL);
        const std::string name = readName(folder.path());
        EXPECT_TRUE(name == "old" || name == "missing") << name;
        outcomes.insert(name);
        // The start's sweep, then a second start's: once.
        auto started = makeGOSTIntegrityStorage<KeyMetadata>(folder.path(), ".json", false);
        setAside += started->setAsideLoneDigests().size();
        EXPECT_TRUE(makeGOSTIntegrityStorage<KeyMetadata>(folder.path(), ".json", false)->setAsideLoneDigests().empty());
        EXPECT_EQ(readName(folder.path()), name);
        EXPECT_EQ(std::filesystem::exists(folder.path() / "KEY1.json"), name == "old");
        EXPECT_EQ(std::filesystem::exists(folder.path() / "KEY1.json.digest"), name == "old");
        EXPECT_EQ(started->list().size(), name == "old" ? 1u : 0u);
    }
    EXPECT_EQ(outcomes.size(), 2u);
    // Some kill fell between the record and its digest.
    EXPECT_GT(setAside, 0u);
}

TEST(IntegrityStorageCrash, TwoWritersOnOneItem)
{
    quiet();
    for (int race = 0; race < 30; ++race) {
        Folder folder;
        makeGOSTIntegrityStorage<KeyMetadata>(folder.path(), ".json", false)->set(usi, record("start"));
        // Both writers start when the parent closes the pipe.
        int gate[2];
        ASSERT_EQ(::pipe(gate), 0);
        for (const char* name : {"a", "b"}) {
            if (::fork() != 0)
                continue;
            ::close(gate[1]);
            char byte;
            while (::read(gate[0], &byte, 1) > 0) {
            }
            makeGOSTIntegrityStorage<KeyMetadata>(folder.path(), ".json", false)->set(usi, record(name));
            ::_exit(0);
        }
        ::close(gate[0]);
        ::close(gate[1]);
        int status = 0;
        while (::wait(&status) > 0)
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        const std::string name = readName(folder.path());
        EXPECT_TRUE(name == "a" || name == "b") << "race " << race << ": " << name;
    }
}

TEST(IntegrityStorageCrash, ReaderBesideWriters)
{
    quiet();
    Folder folder;
    makeGOSTIntegrityStorage<KeyMetadata>(folder.path(), ".json", false)->set(usi, record("start"));
    std::vector<pid_t> writers;
    for (const char* name : {"a", "b"}) {
        const pid_t child = ::fork();
        if (child == 0) {
            auto store = makeGOSTIntegrityStorage<KeyMetadata>(folder.path(), ".json", false);
            for (int i = 0; i < 150; ++i)
                store->set(usi, record(name + std::to_string(i)));
            ::_exit(0);
        }
        writers.push_back(child);
    }
    auto store = makeGOSTIntegrityStorage<KeyMetadata>(folder.path(), ".json", false);
    int reads = 0;
    int refused = 0;
    std::string last;
    for (;;) {
        int running = 0;
        for (pid_t writer : writers)
            running += ::waitpid(writer, nullptr, WNOHANG) == 0 ? 1 : 0;
        if (running == 0)
            break;
        try {
            store->get(usi);
            store->raw(usi);
        } catch (const std::exception& error) {
            ++refused;
            last = error.what();
        }
        ++reads;
    }
    while (::wait(nullptr) > 0) {
    }
    EXPECT_GT(reads, 10);
    EXPECT_EQ(refused, 0) << last;
    RecordProperty("reads", reads);
}

}  // namespace
