// Key storage when file calls fail while the process goes on, when the
// storage name or the record is unfit, and when two processes share a
// folder; the modes of the files and the syncs of the folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>

#include <functional>
#include <set>

#include "KeyStorageTestSupport.h"

using namespace enginetest;
using namespace keystoragetest;

namespace {

const std::string pinA = "pin-aaaa";
const std::string pinB = "pin-bbbb";
const std::string pinC = "pin-cccc";

class KeyStorageFailures : public StorageTest {
protected:
    uint32_t save(_storage* s, const char* name, uint8_t seed, const std::string& pin)
    {
        return saveStandInKey(inst(), s, name, seed, pin);
    }

    Bytes open(_storage* s, const char* name, const std::string& pin, uint32_t* status = nullptr)
    {
        return openedValue(inst(), s, name, pin, status, keyValue, fakeDelete);
    }

    void restore(const std::map<std::string, Bytes>& files)
    {
        TempDir::removeTree(dir.path);
        mkdir(dir.path.c_str(), 0700);
        for (const auto& f : files) {
            writeFile(dir.file(f.first), f.second);
        }
    }

    // The folder is 0700 and every file in it 0600.
    void expectPrivate(const std::string& where)
    {
        EXPECT_EQ(modeOf(dir.path), 0700u) << where;
        for (const auto& f : snapshot(dir.path)) {
            EXPECT_EQ(modeOf(dir.file(f.first)), 0600u) << where << ": " << f.first;
        }
    }
};

// ---- A failing file call, then a further write -------------------------

struct FailureCase {
    const char* name;
    std::function<uint32_t(_cryptoLibraryInstance*, _storage*)> run;
    // PINs each key may open with afterwards (old or new), and its seed.
    std::map<std::string, std::pair<std::set<std::string>, uint8_t>> keys;
    std::set<std::string> mayBeMissing;  // keys the operation adds or removes
    const char* other;                   // a key the following open uses
};

// For each file call of the operation in turn, that call fails (once, or it
// and every call after it until the operation returns). The same record then
// saves a new key and opens another: both succeed; a fresh load answers
// 65535 and every key opens with its old or its new PIN.
TEST_F(KeyStorageFailures, FailedCallThenFurtherWrites)
{
    const std::set<std::string> a = {pinA};
    const FailureCase cases[] = {
        {"save",
         [](_cryptoLibraryInstance* i, _storage* s) { return saveStandInKey(i, s, "delta", 4, pinB); },
         {{"alpha", {a, 1}}, {"beta", {a, 2}}, {"delta", {{pinB}, 4}}},
         {"delta"},
         "alpha"},
        {"remove",
         [](_cryptoLibraryInstance* i, _storage* s) { return RemoveKey(i, s, "alpha", pinBytes(pinA), pinA.size()); },
         {{"alpha", {a, 1}}, {"beta", {a, 2}}},
         {"alpha"},
         "beta"},
        {"create by name",
         [](_cryptoLibraryInstance* i, _storage* s) {
             uint32_t error = 0;
             fakeDelete(i, CreateKeyByName(i, s, "beta", pinBytes(pinA), pinA.size(), &error));
             return error;
         },
         {{"alpha", {a, 1}}, {"beta", {a, 2}}},
         {},
         "alpha"},
        {"change pin",
         [](_cryptoLibraryInstance* i, _storage* s) {
             return ChangeKeyPin(i, s, "beta", pinBytes(pinA), pinA.size(), pinBytes(pinB), pinB.size());
         },
         {{"alpha", {a, 1}}, {"beta", {{pinA, pinB}, 2}}},
         {},
         "alpha"},
    };
    {
        StorageHandle s(dir.path);
        ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
        ASSERT_EQ(save(s.get(), "alpha", 1, pinA), GK_SUCCESS);
        ASSERT_EQ(save(s.get(), "beta", 2, pinA), GK_SUCCESS);
    }
    const std::map<std::string, Bytes> start = snapshot(dir.path);
    gostkern_internal::SetStorageSync(false);
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        size_t calls = 0;
        {
            restore(start);
            StorageHandle s(dir.path);
            ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
            FailingFileCalls counting;
            ASSERT_EQ(c.run(inst(), s.get()), GK_SUCCESS);
            calls = counting.count();
        }
        ASSERT_GT(calls, 10u);
        int failed = 0;
        for (bool on : {false, true}) {
            for (size_t n = 1; n <= calls; ++n) {
                std::string where = "call " + std::to_string(n) + " of " + std::to_string(calls) + " fails" +
                                    (on ? ", and all after it" : "");
                SCOPED_TRACE(where);
                restore(start);
                {
                    StorageHandle s(dir.path);
                    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
                    std::string failedCall;
                    {
                        FailingFileCalls failing(n, on);
                        failed += c.run(inst(), s.get()) != GK_SUCCESS;
                        failedCall = std::to_string(fileCalls[n - 1].call) + " " + fileCalls[n - 1].path;
                    }
                    SCOPED_TRACE("failed call: " + failedCall);
                    if (!on) {
                        // Repaired at once: the folder agrees with itself
                        // before anything else is written.
                        EXPECT_EQ(readFile(dir.file("keys")), readFile(dir.file("keys.old")));
                        EXPECT_EQ(readFile(dir.file("checksum")), readFile(dir.file("checksum.old")));
                        EXPECT_EQ(readFile(dir.file("checksum")), checksumOfList(dir.path, "keys"));
                    }
                    ASSERT_EQ(save(s.get(), "gamma", 3, pinC), GK_SUCCESS);
                    const auto& other = c.keys.at(c.other);
                    uint32_t status = 0;
                    EXPECT_EQ(open(s.get(), c.other, *other.first.begin(), &status), valueOf(other.second));
                    EXPECT_EQ(status, GK_SUCCESS);
                    expectPrivate(where);
                }
                StorageHandle fresh(dir.path);
                ASSERT_EQ(LoadStorage(inst(), fresh.get()), GK_SUCCESS);
                EXPECT_EQ(readFile(dir.file("checksum")), checksumOfList(dir.path, "keys"));
                std::vector<std::string> names = keyNames(fresh.get());
                std::set<std::string> present(names.begin(), names.end());
                EXPECT_TRUE(present.count("gamma"));
                EXPECT_EQ(open(fresh.get(), "gamma", pinC), valueOf(3));
                for (const auto& k : c.keys) {
                    if (!present.count(k.first)) {
                        EXPECT_TRUE(c.mayBeMissing.count(k.first)) << k.first << " lost";
                        continue;
                    }
                    int opens = 0;
                    for (const std::string& pin : k.second.first) {
                        Bytes value = open(fresh.get(), k.first.c_str(), pin);
                        if (!value.empty()) {
                            ++opens;
                            EXPECT_EQ(value, valueOf(k.second.second)) << k.first;
                        }
                    }
                    EXPECT_EQ(opens, 1) << k.first << " opens with exactly one of its PINs";
                }
                EXPECT_EQ(present.size(), names.size()) << "a name listed twice";
                for (const std::string& name : names) {
                    EXPECT_TRUE(name == "gamma" || c.keys.count(name)) << "stray key " << name;
                }
            }
        }
        EXPECT_GT(failed, 0) << "the failures were reported";
    }
    gostkern_internal::SetStorageSync(true);
    EXPECT_EQ(liveFakeKeys(), liveAtStart);
}

// ---- Storage names -------------------------------------------------------

// Storage names become file names beside "checksum" and the key files:
// only plain names that none of the storage's files can take.
TEST_F(KeyStorageFailures, StorageNames)
{
    {
        StorageHandle s(dir.path);
        ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
        ASSERT_EQ(save(s.get(), "alpha", 1, pinA), GK_SUCCESS);
    }
    struct Case {
        const char* name;
        bool accepted;
    };
    const Case cases[] = {
        {"keys", true},           {"my-keys.list", true}, {"checksum.bak", true}, {"alpha", true},
        {"checksum", false},      {"checksum.old", false}, {"storage.lock", false}, {"alpha.key", false},
        {"alpha.tmp", false},     {"x.key", false},      {"../x", false},         {"sub/keys", false},
        {"/keys", false},         {".", false},          {"..", false},           {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string("\"") + c.name + "\"");
        auto before = snapshot(dir.path);
        uint32_t error = 0;
        _storage* s = CreateStorageInstance(dir.path.c_str(), c.name, &error);
        if (!c.accepted) {
            EXPECT_EQ(s, nullptr);
            EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
            EXPECT_EQ(snapshot(dir.path), before);
            continue;
        }
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(error, GK_SUCCESS);
        FreeStorage(s);
    }
    // A plain name other than the folder's own storage works as its list.
    TempDir other(TempDir::memoryBase());
    for (const char* name : {"my-keys.list", "alpha"}) {
        SCOPED_TRACE(name);
        TempDir::removeTree(other.path);
        mkdir(other.path.c_str(), 0700);
        {
            StorageHandle s(other.path, name);
            ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
            ASSERT_EQ(save(s.get(), "alpha", 1, pinA), GK_SUCCESS);
            ASSERT_EQ(save(s.get(), "beta", 2, pinA), GK_SUCCESS);
        }
        StorageHandle s(other.path, name);
        ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
        EXPECT_EQ(keyNames(s.get()), (std::vector<std::string>{"alpha", "beta"}));
        EXPECT_EQ(open(s.get(), "alpha", pinA), valueOf(1));
    }
    // Nothing was written outside the folder.
    EXPECT_FALSE(exists(dir.path + "/../x"));
    EXPECT_FALSE(exists(dir.path + "/../x.old"));
}

// ---- Writes on a record that was not loaded ----------------------------

TEST_F(KeyStorageFailures, WritesOnARecordNotLoadedAreRefused)
{
    uint64_t length = 0;
    uint8_t* record = nullptr;
    {
        StorageHandle s(dir.path);
        ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
        ASSERT_EQ(save(s.get(), "alpha", 1, pinA), GK_SUCCESS);
        ASSERT_EQ(save(s.get(), "beta", 2, pinA), GK_SUCCESS);
        uint32_t error = 0;
        record = ExportKeyFromStorage(inst(), s.get(), "alpha", pinBytes(pinA), pinA.size(), &length, &error);
        ASSERT_NE(record, nullptr);
    }
    const auto before = snapshot(dir.path);
    auto writes = [&](_storage* s) {
        EXPECT_EQ(save(s, "gamma", 3, pinA), GK_ERROR_CONTEXT);
        EXPECT_EQ(ImportKeyToStorage(inst(), s, record, length, "gamma", pinBytes(pinA), pinA.size()),
                  GK_ERROR_CONTEXT);
        EXPECT_EQ(RemoveKey(inst(), s, "alpha", pinBytes(pinA), pinA.size()), GK_ERROR_CONTEXT);
        uint32_t status = 0;
        EXPECT_TRUE(open(s, "alpha", pinA, &status).empty());
        EXPECT_EQ(status, GK_ERROR_CONTEXT);
        EXPECT_EQ(ChangeKeyPin(inst(), s, "alpha", pinBytes(pinA), pinA.size(), pinBytes(pinB), pinB.size()),
                  GK_ERROR_CONTEXT);
        EXPECT_EQ(snapshot(dir.path), before);
    };
    {
        SCOPED_TRACE("never loaded");
        StorageHandle s(dir.path);
        writes(s.get());
    }
    {
        SCOPED_TRACE("reset after its load");
        StorageHandle s(dir.path);
        ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
        ResetStorage(s.get());
        writes(s.get());
        ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
        EXPECT_EQ(save(s.get(), "gamma", 3, pinA), GK_SUCCESS);
        EXPECT_EQ(keyNames(s.get()), (std::vector<std::string>{"alpha", "beta", "gamma"}));
    }
    free(record);
}

// ---- Two processes on one folder ----------------------------------------

// Each process loads the storage once and saves its keys; each write takes
// the folder lock and first loads what the other one wrote.
TEST_F(KeyStorageFailures, TwoProcessesSaveIntoOneFolder)
{
    const int perProcess = 30;
    {
        StorageHandle s(dir.path);
        ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    }
    fflush(nullptr);
    pid_t children[2];
    for (int p = 0; p < 2; ++p) {
        children[p] = fork();
        ASSERT_GE(children[p], 0);
        if (children[p] == 0) {
            StorageHandle s(dir.path);
            if (LoadStorage(inst(), s.get()) != GK_SUCCESS) {
                _exit(2);
            }
            for (int k = 0; k < perProcess; ++k) {
                std::string name = "p" + std::to_string(p) + "k" + std::to_string(k);
                if (save(s.get(), name.c_str(), static_cast<uint8_t>(p * perProcess + k), pinA) != GK_SUCCESS) {
                    _exit(3);
                }
            }
            _exit(0);
        }
    }
    for (pid_t child : children) {
        int wstatus = 0;
        ASSERT_EQ(waitpid(child, &wstatus, 0), child);
        ASSERT_TRUE(WIFEXITED(wstatus));
        EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    }
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    ASSERT_EQ(keyNames(s.get()).size(), 2u * perProcess);
    for (int p = 0; p < 2; ++p) {
        for (int k = 0; k < perProcess; ++k) {
            std::string name = "p" + std::to_string(p) + "k" + std::to_string(k);
            EXPECT_EQ(open(s.get(), name.c_str(), pinA), valueOf(static_cast<uint8_t>(p * perProcess + k))) << name;
        }
    }
    EXPECT_TRUE(exists(dir.file("storage.lock")));
}

// A load in one process while another keeps writing: every load answers
// 65535 and sees a whole number of saves.
TEST_F(KeyStorageFailures, LoadBesideWrites)
{
    {
        StorageHandle s(dir.path);
        ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    }
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        StorageHandle s(dir.path);
        if (LoadStorage(inst(), s.get()) != GK_SUCCESS) {
            _exit(2);
        }
        for (int k = 0; k < 30; ++k) {
            uint32_t error = 0;
            std::string name = "k" + std::to_string(k);
            if (save(s.get(), name.c_str(), static_cast<uint8_t>(k), pinA) != GK_SUCCESS) {
                _exit(3);
            }
            fakeDelete(inst(), CreateKeyByName(inst(), s.get(), name.c_str(), pinBytes(pinA), pinA.size(), &error));
            if (error != GK_SUCCESS) {
                _exit(4);
            }
        }
        _exit(0);
    }
    size_t seen = 0;
    for (int round = 0; round < 200 && seen < 30; ++round) {
        StorageHandle s(dir.path);
        ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS) << "round " << round;
        std::vector<std::string> names = keyNames(s.get());
        EXPECT_GE(names.size(), seen);
        seen = names.size();
    }
    int wstatus = 0;
    ASSERT_EQ(waitpid(child, &wstatus, 0), child);
    ASSERT_TRUE(WIFEXITED(wstatus));
    EXPECT_EQ(WEXITSTATUS(wstatus), 0);
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    EXPECT_EQ(keyNames(s.get()).size(), 30u);
}

// A peer that holds the folder lock and does not let go: loads and writes
// fail after the wait instead of hanging, and change nothing.
TEST_F(KeyStorageFailures, HeldLockMakesCallsFailAfterTheWait)
{
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    ASSERT_EQ(save(s.get(), "alpha", 1, pinA), GK_SUCCESS);
    const auto before = snapshot(dir.path);
    int held = ::open(dir.file("storage.lock").c_str(), O_RDWR);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    gostkern_internal::SetStorageLockWait(50);
    EXPECT_EQ(save(s.get(), "beta", 2, pinA), GK_FAIL);
    StorageHandle other(dir.path);
    EXPECT_EQ(LoadStorage(inst(), other.get()), GK_FAIL);
    EXPECT_EQ(snapshot(dir.path), before);
    close(held);
    EXPECT_EQ(save(s.get(), "beta", 2, pinA), GK_SUCCESS);
    gostkern_internal::SetStorageLockWait(0);
}

// ---- Modes and folder syncs ----------------------------------------------

// Under the usual umask and in a folder made open to all, the folder is 0700
// and every file 0600 after each operation.
TEST_F(KeyStorageFailures, FilesArePrivate)
{
    mode_t oldMask = umask(022);
    chmod(dir.path.c_str(), 0755);
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    expectPrivate("load of a new storage");
    ASSERT_EQ(save(s.get(), "alpha", 1, pinA), GK_SUCCESS);
    expectPrivate("save");
    ASSERT_EQ(save(s.get(), "beta", 2, pinA), GK_SUCCESS);
    uint32_t error = 0;
    uint64_t length = 0;
    uint8_t* record = ExportKeyFromStorage(inst(), s.get(), "alpha", pinBytes(pinA), pinA.size(), &length, &error);
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(ImportKeyToStorage(inst(), s.get(), record, length, "gamma", pinBytes(pinA), pinA.size()), GK_SUCCESS);
    free(record);
    expectPrivate("import");
    EXPECT_EQ(open(s.get(), "alpha", pinA), valueOf(1));
    expectPrivate("open");
    ASSERT_EQ(ChangeKeyPin(inst(), s.get(), "beta", pinBytes(pinA), pinA.size(), pinBytes(pinB), pinB.size()),
              GK_SUCCESS);
    expectPrivate("change pin");
    ASSERT_EQ(RemoveKey(inst(), s.get(), "gamma", pinBytes(pinA), pinA.size()), GK_SUCCESS);
    expectPrivate("remove");
    ASSERT_EQ(RegenerateStorageFiles(s.get(), 0), GK_SUCCESS);
    expectPrivate("regenerate");
    // Files of an older storage made under the usual umask become private
    // when rewritten; the folder around them is private from the load on.
    chmod(dir.path.c_str(), 0755);
    for (const auto& f : snapshot(dir.path)) {
        chmod(dir.file(f.first).c_str(), 0644);
    }
    StorageHandle again(dir.path);
    ASSERT_EQ(LoadStorage(inst(), again.get()), GK_SUCCESS);
    EXPECT_EQ(modeOf(dir.path), 0700u);
    for (const char* name : {"keys", "keys.old", "checksum", "checksum.old", "storage.lock"}) {
        EXPECT_EQ(modeOf(dir.file(name)), 0600u) << name;
    }
    EXPECT_EQ(open(again.get(), "alpha", pinA), valueOf(1));
    EXPECT_EQ(modeOf(dir.file("alpha.key")), 0600u);
    umask(oldMask);
}

// A shared sticky folder (such as /tmp) is not made private.
TEST_F(KeyStorageFailures, SharedStickyFolderKeepsItsMode)
{
    chmod(dir.path.c_str(), 01777);
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    ASSERT_EQ(save(s.get(), "alpha", 1, pinA), GK_SUCCESS);
    EXPECT_EQ(modeOf(dir.path), 01777u);
    EXPECT_EQ(modeOf(dir.file("alpha.key")), 0600u);
    chmod(dir.path.c_str(), 0700);
}

// The folder is synced after a file is created, before any later step
// names it: the new key file before the list files, the temporary copy
// before the mirror list that names it; and after each deletion.
TEST_F(KeyStorageFailures, FolderIsSyncedBeforeANewFileIsNamed)
{
    using gostkern_internal::FILE_CALL_DIR_SYNC;
    using gostkern_internal::FILE_CALL_OPEN;
    using gostkern_internal::FILE_CALL_REMOVE;
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    ASSERT_EQ(save(s.get(), "alpha", 1, pinA), GK_SUCCESS);
    // Index of the first call of that kind on that file from `from` on.
    auto find = [](u32 call, const std::string& path, size_t from = 0) {
        for (size_t i = from; i < fileCalls.size(); ++i) {
            if (fileCalls[i].call == call && fileCalls[i].path == path) {
                return i;
            }
        }
        return fileCalls.size();
    };
    {
        SCOPED_TRACE("save");
        FailingFileCalls recording;
        ASSERT_EQ(save(s.get(), "beta", 2, pinA), GK_SUCCESS);
        size_t created = find(FILE_CALL_OPEN, dir.file("beta.key"));
        size_t synced = find(FILE_CALL_DIR_SYNC, dir.file("beta.key"));
        ASSERT_LT(created, fileCalls.size());
        EXPECT_LT(synced, find(FILE_CALL_OPEN, dir.file("keys")));
        EXPECT_GT(synced, created);
        EXPECT_EQ(find(FILE_CALL_DIR_SYNC, dir.file("keys")), fileCalls.size()) << "a rewritten file needs none";
    }
    {
        SCOPED_TRACE("open");
        FailingFileCalls recording;
        EXPECT_EQ(open(s.get(), "alpha", pinA), valueOf(1));
        size_t synced = find(FILE_CALL_DIR_SYNC, dir.file("alpha.tmp"));
        EXPECT_GT(synced, find(FILE_CALL_OPEN, dir.file("alpha.tmp")));
        EXPECT_LT(synced, find(FILE_CALL_OPEN, dir.file("keys.old")));
        size_t removed = find(FILE_CALL_REMOVE, dir.file("alpha.tmp"));
        ASSERT_LT(removed, fileCalls.size());
        EXPECT_LT(find(FILE_CALL_DIR_SYNC, dir.file("alpha.tmp"), removed), fileCalls.size());
    }
    {
        SCOPED_TRACE("remove");
        FailingFileCalls recording;
        ASSERT_EQ(RemoveKey(inst(), s.get(), "beta", pinBytes(pinA), pinA.size()), GK_SUCCESS);
        size_t removed = find(FILE_CALL_REMOVE, dir.file("beta.key"));
        ASSERT_LT(removed, fileCalls.size());
        size_t synced = find(FILE_CALL_DIR_SYNC, dir.file("beta.key"), removed);
        EXPECT_LT(synced, find(FILE_CALL_OPEN, dir.file("keys.old")));
    }
}

}  // namespace
