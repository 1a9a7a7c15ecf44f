// Key storage under interruption: each operation is run in a child process
// that stops at each change of a storage file in turn (after half of a write,
// after a complete write or deletion); the parent then loads the folder and
// checks that every key stored before is still there and opens with its PIN,
// and that the operation took effect whole or not at all.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "KeyStorageTestSupport.h"

using namespace enginetest;
using namespace keystoragetest;

namespace {

// Both PINs have eight characters. The tests tell the outcome of a PIN change by which of the two
// still opens the key.
const std::string pinA = "pin-aaaa";
const std::string pinB = "pin-bbbb";

// A key as the checks see it. The seed stands for the key's value: verify() compares what an open
// yields with valueOf(seed), so two keys swapped or mixed up are noticed even when both open.
struct Expected {
    std::string name;
    std::string pin;
    uint8_t seed;
};

struct FaultCase {
    const char* name;
    std::vector<Expected> before;  // keys stored first, in order
    // The interrupted operation on a loaded storage; returns its status.
    std::function<uint32_t(_cryptoLibraryInstance*, _storage*)> run;
    // Keys that may change: a key here is either absent/unchanged (not at
    // all) or as given (whole).
    std::vector<Expected> whole;
    // Names listed here must also be in `before`, since verify() subtracts the size of this set
    // from the number of keys stored first.
    std::set<std::string> removed;  // keys the operation removes when whole
};

class KeyStorageFaults : public ::testing::Test {
protected:
    ReadyInstance ready;
    StandInCrypto crypto;
    TempDir dir{TempDir::memoryBase()};
    _cryptoLibraryInstance* inst() { return ready.get(); }

    // The children stop as processes do; writes need not reach the disk.
    void SetUp() override { gostkern_internal::SetStorageSync(false); }
    void TearDown() override { gostkern_internal::SetStorageSync(true); }

    // Rebuilds the folder from a snapshot, so that each interruption starts from the same bytes.
    // Removing the tree first matters: a leftover copy or a set-aside file of the previous round
    // would otherwise take part in the next load.
    void restore(const std::map<std::string, Bytes>& files)
    {
        TempDir::removeTree(dir.path);
        mkdir(dir.path.c_str(), 0700);
        for (const auto& f : files) {
            // A snapshot name may hold one folder level, as in "discarded/x.key"; that folder has
            // to exist before the file is written. For a second file in the same folder mkdir
            // fails because it is there already, which does no harm.
            const size_t slash = f.first.find('/');
            if (slash != std::string::npos) {
                mkdir(dir.file(f.first.substr(0, slash)).c_str(), 0700);
            }
            writeFile(dir.file(f.first), f.second);
        }
    }

    // Opens a key; the value or empty.
    Bytes open(_storage* s, const std::string& name, const std::string& pin)
    {
        uint32_t error = 0;
        _secretKey* key = CreateKeyByName(inst(), s, name.c_str(), pinBytes(pin), pin.size(), &error);
        Bytes value;
        if (key != nullptr) {
            // The value is copied out before the key is released, so callers own nothing but
            // bytes. The status is dropped here: an empty value is the sign of a failed open.
            value = keyValue(key);
            fakeDelete(inst(), key);
        }
        return value;
    }

    // Loads the folder and checks the outcome. Returns "whole" or "none".
    std::string verify(const FaultCase& c, const std::string& where)
    {
        SCOPED_TRACE(where);
        StorageHandle s(dir.path);
        // This load is also the repair. Everything below looks at the folder after it, so the
        // files must already agree here even if the interruption left them in disagreement.
        uint32_t status = LoadStorage(inst(), s.get());
        EXPECT_EQ(status, GK_SUCCESS) << "folder: " << describe();
        if (status != GK_SUCCESS) {
            // Neither of the two normal answers, so a storage that does not load cannot count
            // towards the outcomes that runCase() wants to have seen.
            return "lost";
        }
        EXPECT_EQ(readFile(dir.file("keys")), readFile(dir.file("keys.old")));
        // A storage that has not held a key yet has no checksum file. Without this condition the
        // case of the first key, stopped early, would compare a digest with a file that rightly
        // does not exist.
        if (!c.before.empty() || exists(dir.file("checksum"))) {
            EXPECT_EQ(readFile(dir.file("checksum")), readFile(dir.file("checksum.old")));
            EXPECT_EQ(readFile(dir.file("checksum")), checksumOfList(dir.path, "keys"));
        }
        // A leftover copy is only ever the current key file itself.
        for (const auto& f : snapshot(dir.path)) {
            // For "alpha.tmp" the last four characters are replaced, giving "alpha.key", and both
            // files must have the same bytes. After a PIN change a differing copy could still be
            // opened with the old PIN.
            if (f.first.size() > 4 && f.first.substr(f.first.size() - 4) == ".tmp") {
                EXPECT_EQ(f.second, readFile(dir.file(f.first.substr(0, f.first.size() - 4) + ".key")))
                    << f.first << " would keep another wrap of the key";
            }
        }
        std::vector<std::string> names = keyNames(s.get());
        std::set<std::string> present(names.begin(), names.end());
        bool whole = false;
        bool none = false;
        for (const Expected& e : c.before) {
            // A key that the operation removes and that is gone counts as the whole outcome, and
            // there is nothing left to open. If it is still listed, the code below demands that it
            // opens and counts it as "none".
            bool removedWhole = c.removed.count(e.name) != 0 && present.count(e.name) == 0;
            if (removedWhole) {
                whole = true;
                continue;
            }
            EXPECT_TRUE(present.count(e.name)) << e.name << " lost";
            const Expected* changed = nullptr;
            for (const Expected& w : c.whole) {
                if (w.name == e.name) {
                    changed = &w;
                }
            }
            Bytes value = open(s.get(), e.name, e.pin);
            // Only a changed PIN makes the two states distinguishable by opening. For beta going
            // from pinA to pinB: pinA opens and pinB fails means "none"; pinA fails and pinB opens
            // means "whole". Both or neither opening is a failure.
            if (changed != nullptr && changed->pin != e.pin) {
                Bytes other = open(s.get(), e.name, changed->pin);
                EXPECT_TRUE(value.empty() != other.empty()) << e.name << " opens with exactly one PIN";
                (value.empty() ? whole : none) = true;
                // Takes over the value found under the new PIN, so that the comparison below
                // checks the key's content in either outcome.
                value = value.empty() ? other : value;
            } else if (c.removed.count(e.name) != 0) {
                none = true;
            }
            EXPECT_EQ(value, valueOf(e.seed)) << e.name << " does not open with its PIN";
        }
        for (const Expected& w : c.whole) {
            bool wasThere = false;
            for (const Expected& e : c.before) {
                wasThere = wasThere || e.name == w.name;
            }
            // A key that was not stored before is judged by its presence: listed means whole, and
            // then it must also open; absent means not at all. Keys stored before were judged in
            // the loop above.
            if (!wasThere) {
                if (present.count(w.name)) {
                    whole = true;
                    EXPECT_EQ(open(s.get(), w.name, w.pin), valueOf(w.seed)) << w.name;
                } else {
                    none = true;
                }
            }
        }
        // Both flags can be set when one key shows the new state and another the old one, or when
        // a key was added while another change did not happen. That mixture is what the storage
        // must not leave behind.
        EXPECT_FALSE(whole && none) << "half of the operation took effect";
        // Guards against extra or vanished entries that the loops above do not look for. Starting
        // with two keys, a whole save gives 2 + 1 = 3, a whole removal 2 - 1 = 1, and an outcome
        // of "none" stays at 2.
        size_t expectedKeys = c.before.size();
        for (const Expected& w : c.whole) {
            bool wasThere = false;
            for (const Expected& e : c.before) {
                wasThere = wasThere || e.name == w.name;
            }
            expectedKeys += !wasThere && whole ? 1 : 0;
        }
        expectedKeys -= whole ? c.removed.size() : 0;
        EXPECT_EQ(present.size(), expectedKeys);
        // The repair has to last: a second record, loaded from the files as the first load and the
        // opens above left them, must list the same keys in the same order.
        StorageHandle again(dir.path);
        EXPECT_EQ(LoadStorage(inst(), again.get()), GK_SUCCESS);
        EXPECT_EQ(keyNames(again.get()), keyNames(s.get()));
        // With neither flag set the answer is "none" too. This happens when the case changes no
        // key, as for an open under an unchanged PIN.
        return whole ? "whole" : "none";
    }

    std::string describe()
    {
        std::string out;
        for (const auto& f : snapshot(dir.path)) {
            out += "\n  " + f.first + " (" + std::to_string(f.second.size()) + " bytes)";
            // Key files, temporary copies and checksums are binary, so just their sizes are
            // printed. What remains are the lists, whose text is shown with line ends spelled out,
            // because CR and LF matter when reading a failure.
            if (f.first.find(".key") == std::string::npos && f.first.find(".tmp") == std::string::npos &&
                f.first.find("checksum") == std::string::npos) {
                out += ": \"";
                for (uint8_t b : f.second) {
                    out += b == '\r' ? std::string("\\r") : b == '\n' ? std::string("\\n") : std::string(1, char(b));
                }
                out += "\"";
            }
        }
        return out;
    }

    // The load that repairs an interrupted folder is stopped in turn at each
    // of its own file events; the next load must still repair it.
    void interruptLoads(const FaultCase& c, const std::string& where)
    {
        std::map<std::string, Bytes> crashed = snapshot(dir.path);
        int loadEvents = 0;
        {
            StorageHandle s(dir.path);
            // The counting load changes the folder as well, which is why the loop restores the
            // crashed state before each round, the first included. A folder whose load makes no
            // file event gives a count of 0 and skips the loop.
            countFileEvents([&] { return LoadStorage(inst(), s.get()); }, &loadEvents);
        }
        for (int j = 1; j <= loadEvents; ++j) {
            restore(crashed);
            ASSERT_NO_FATAL_FAILURE(expectChildStops(
                [&] {
                    StorageHandle s(dir.path);
                    // Armed after the record is created, so that event j is counted from the start
                    // of the load, as in the counting run above.
                    stopAtFileEvent(j);
                    LoadStorage(inst(), s.get());
                },
                "the load did not stop at file event " + std::to_string(j)));
            verify(c, where + ", its load stopped at file event " + std::to_string(j) + " of " +
                          std::to_string(loadEvents));
        }
        // Gives the caller back the folder as the interrupted operation left it; its own verify()
        // must see that state and not one already repaired here.
        restore(crashed);
    }

    void runCase(const FaultCase& c)
    {
        SCOPED_TRACE(c.name);
        TempDir::removeTree(dir.path);
        mkdir(dir.path.c_str(), 0700);
        {
            StorageHandle s(dir.path);
            ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
            for (const Expected& e : c.before) {
                _secretKey* key = makeKey(e.seed);
                ASSERT_EQ(SaveKeyInStorage(inst(), s.get(), key, e.name.c_str(), pinBytes(e.pin), e.pin.size()),
                          GK_SUCCESS);
                fakeDelete(inst(), key);
            }
        }
        std::map<std::string, Bytes> start = snapshot(dir.path);

        // A run without interruption counts the file events.
        int events = 0;
        {
            StorageHandle s(dir.path);
            ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
            // The operation must succeed undisturbed. Its event count is the upper bound of the
            // loop below, so each stop falls inside the operation.
            ASSERT_EQ(countFileEvents([&] { return c.run(inst(), s.get()); }, &events), GK_SUCCESS);
        }
        ASSERT_GT(events, 2);
        EXPECT_EQ(verify(c, "uninterrupted"), "whole");

        std::set<std::string> outcomes;
        for (int k = 1; k <= events; ++k) {
            restore(start);
            // The stopped operation runs in a child; the parent takes no state from it but the
            // folder. interruptLoads() comes before the plain verify(), because verify() repairs
            // the folder it loads.
            ASSERT_NO_FATAL_FAILURE(expectStopsAtEvent(inst(), dir.path, k, c.run));
            std::string where = "stopped at file event " + std::to_string(k) + " of " + std::to_string(events);
            interruptLoads(c, where);
            outcomes.insert(verify(c, where));
        }
        // The interruptions cover both outcomes.
        EXPECT_TRUE(outcomes.count("none")) << c.name;
        // If just one outcome were ever seen, the check for "whole or not at all" could pass
        // without an interruption on either side of the point where the change takes effect.
        EXPECT_TRUE(outcomes.count("whole")) << c.name;
    }
};

const std::vector<Expected> two = {{"alpha", pinA, 1}, {"beta", pinA, 2}};

TEST_F(KeyStorageFaults, Save)
{
    runCase({"save a third key", two,
             [](_cryptoLibraryInstance* i, _storage* s) { return saveStandInKey(i, s, "gamma", 3, pinB); },
             {{"gamma", pinB, 3}}, {}});
}

TEST_F(KeyStorageFaults, SaveFirstKey)
{
    runCase({"save the first key of a new storage", {},
             [](_cryptoLibraryInstance* i, _storage* s) { return saveStandInKey(i, s, "alpha", 1, pinA); },
             {{"alpha", pinA, 1}}, {}});
}

TEST_F(KeyStorageFaults, Import)
{
    // The record of a key saved elsewhere under pinB.
    static Bytes record;
    {
        TempDir other;
        StorageHandle s(other.path);
        ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
        ASSERT_EQ(saveStandInKey(inst(), s.get(), "x", 5, pinB), GK_SUCCESS);
        // Static, so that the operation below can read it without a capture. Seed 5 is used by no
        // other key of the case, so a mix-up with alpha or beta would show in the value.
        record = readFile(other.file("x.key"));
    }
    runCase({"import a key record", two,
             [](_cryptoLibraryInstance* i, _storage* s) {
                 return ImportKeyToStorage(i, s, record.data(), record.size(), "gamma", pinBytes(pinB), pinB.size());
             },
             {{"gamma", pinB, 5}}, {}});
}

TEST_F(KeyStorageFaults, Remove)
{
    runCase({"remove the first of two keys", two,
             [](_cryptoLibraryInstance* i, _storage* s) {
                 return RemoveKey(i, s, "alpha", pinBytes(pinA), pinA.size());
             },
             {}, {"alpha"}});
}

TEST_F(KeyStorageFaults, RemoveLastKey)
{
    // Goes down to zero keys, where an empty list must be told from a lost one: the expected count
    // is 1 - 1 = 0 when whole.
    runCase({"remove the only key", {{"alpha", pinA, 1}},
             [](_cryptoLibraryInstance* i, _storage* s) {
                 return RemoveKey(i, s, "alpha", pinBytes(pinA), pinA.size());
             },
             {}, {"alpha"}});
}

TEST_F(KeyStorageFaults, Open)
{
    // An open changes no PIN: every outcome is "not at all" for the keys, so
    // the check is that both keys open; the two outcomes are not told apart.
    FaultCase c{"open a key", two,
                [](_cryptoLibraryInstance* i, _storage* s) {
                    uint32_t error = 0;
                    _secretKey* key = CreateKeyByName(i, s, "beta", pinBytes(pinA), pinA.size(), &error);
                    fakeDelete(i, key);
                    return error;
                },
                {{"beta", pinA, 2}}, {}};
    // The steps of runCase() are repeated here because runCase() itself insists on seeing "whole",
    // and verify() answers "none" for this case even without an interruption: beta has the same
    // PIN before and after.
    SCOPED_TRACE(c.name);
    TempDir::removeTree(dir.path);
    mkdir(dir.path.c_str(), 0700);
    {
        StorageHandle s(dir.path);
        ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
        for (const Expected& e : two) {
            ASSERT_EQ(saveStandInKey(inst(), s.get(), e.name.c_str(), e.seed, e.pin), GK_SUCCESS);
        }
    }
    std::map<std::string, Bytes> start = snapshot(dir.path);
    int events = 0;
    {
        StorageHandle s(dir.path);
        ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
        ASSERT_EQ(countFileEvents([&] { return c.run(inst(), s.get()); }, &events), GK_SUCCESS);
    }
    for (int k = 1; k <= events; ++k) {
        restore(start);
        ASSERT_NO_FATAL_FAILURE(expectStopsAtEvent(inst(), dir.path, k, c.run));
        verify(c, "stopped at file event " + std::to_string(k) + " of " + std::to_string(events));
    }
}

TEST_F(KeyStorageFaults, ChangeKeyPin)
{
    runCase({"change the PIN of a key", two,
             [](_cryptoLibraryInstance* i, _storage* s) {
                 // Both versions of beta hold seed 2, so verify() decides by the PIN alone, while
                 // alpha has to keep opening with pinA.
                 return ChangeKeyPin(i, s, "beta", pinBytes(pinA), pinA.size(), pinBytes(pinB), pinB.size());
             },
             {{"beta", pinB, 2}}, {}});
}

}  // namespace
