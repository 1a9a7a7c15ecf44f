// Key storage on the engine's own cryptography: real key objects wrapped
// under PIN-derived keys, "checksum" by the engine's Streebog-256 checked
// with libgcrypt.
#include <gtest/gtest.h>

#include <functional>

#include "KeyStorageTestSupport.h"

using namespace enginetest;
using namespace keystoragetest;

namespace {

const std::string pinA = "pin-aaaa";
// As long as pinA, eight characters, so a refusal of the wrong PIN rests on its content and not on
// its length.
const std::string pinB = "pin-bbbb";

// The key value of a symmetric key: share + mask per word, big-endian words
// for type 2, little-endian for type 1.
Bytes symmetricValue(const _secretKey* key)
{
    Bytes value;
    const u32* share = GetKeyShare(key);
    const u32* mask = GetKeyMask(key);
    for (int i = 0; i < 8; ++i) {
        u32 w = share[i] + mask[i];
        for (int b = 0; b < 4; ++b) {
            // Gives the value in the byte order of its type: word 0x00010203 becomes 00 01 02 03
            // for type 2 and 03 02 01 00 for type 1. Keys made by the engine and keys read back
            // from storage can then be compared as bytes.
            int shift = GetKeyType(key) == KEY_TYPE_GOST28147_89 ? 8 * b : 24 - 8 * b;
            value.push_back(static_cast<uint8_t>(w >> shift));
        }
    }
    return value;
}

class EngineKeyStorage : public ::testing::Test {
protected:
    ReadyInstance ready;
    TempDir dir{TempDir::memoryBase()};
    _cryptoLibraryInstance* inst() { return ready.get(); }

    // The caller owns the key and has to pass it to DeleteKey. The check is an EXPECT because
    // gtest's ASSERT macros cannot be used in a function that returns a value.
    _secretKey* newKey(KeyTypes type)
    {
        uint32_t error = 0;
        _secretKey* key = CreateKey(inst(), type, nullptr, &error);
        EXPECT_EQ(error, GK_SUCCESS);
        return key;
    }

    // Fit for symmetric keys only, since symmetricValue reads eight words. The result is empty
    // when the key does not open. A successful open also rewraps the key file, so the files on
    // disk differ afterwards.
    Bytes open(_storage* s, const char* name, const std::string& pin, uint32_t* status = nullptr)
    {
        return openedValue(inst(), s, name, pin, status, symmetricValue, DeleteKey);
    }

    // Saves new keys "a" and "b" under pinA; their values in valueA and valueB.
    void saveKeysAB(_storage* s, Bytes& valueA, Bytes& valueB)
    {
        for (const char* name : {"a", "b"}) {
            _secretKey* k = newKey(KEY_TYPE_GOSTR3412_2015);
            (name[0] == 'a' ? valueA : valueB) = symmetricValue(k);
            // A failed ASSERT leaves this helper but not the test that called it, so callers wrap
            // the call in ASSERT_NO_FATAL_FAILURE.
            ASSERT_EQ(SaveKeyInStorage(inst(), s, k, name, pinBytes(pinA), pinA.size()), GK_SUCCESS);
            DeleteKey(inst(), k);
        }
    }

    // The state that a finished or recovered operation must leave: the key list and the checksum
    // equal their ".old" copies, and the checksum matches one worked out anew from the listed
    // keys.
    void expectConsistent(const TempDir& d)
    {
        EXPECT_EQ(readFile(d.file("keys")), readFile(d.file("keys.old")));
        EXPECT_EQ(readFile(d.file("checksum")), readFile(d.file("checksum.old")));
        EXPECT_EQ(readFile(d.file("checksum")), checksumOfList(d.path, "keys"));
    }
};

TEST_F(EngineKeyStorage, SaveOpenExportImportAndChangePin)
{
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    _secretKey* k1 = newKey(KEY_TYPE_GOST28147_89);
    _secretKey* k2 = newKey(KEY_TYPE_GOSTR3412_2015);
    Bytes v1 = symmetricValue(k1), v2 = symmetricValue(k2);
    ASSERT_EQ(SaveKeyInStorage(inst(), s.get(), k1, "first", pinBytes(pinA), pinA.size()), GK_SUCCESS);
    ASSERT_EQ(SaveKeyInStorage(inst(), s.get(), k2, "second", pinBytes(pinA), pinA.size()), GK_SUCCESS);
    DeleteKey(inst(), k1);
    DeleteKey(inst(), k2);
    expectConsistent(dir);
    Bytes file = readFile(dir.file("first.key"));
    // The file carries the 6-byte OID, the 32-byte salt and the 86-byte export record, each with
    // two bytes in front: 3 + 4 + 8 + 34 + 88 = 137 bytes.
    EXPECT_EQ(file.size(), 3u + 4 + (2 + 6) + (2 + 32) + (2 + 86)) << "an 86-byte export record";
    EXPECT_EQ(std::string(s.get()->entries->algorithmOid), "1.2.643.2.2.21");

    // A second handle reads the storage from disk, so what follows rests on the files and not on
    // what the first handle kept in memory.
    StorageHandle reloaded(dir.path);
    ASSERT_EQ(LoadStorage(inst(), reloaded.get()), GK_SUCCESS);
    uint32_t status = 0;
    EXPECT_TRUE(open(reloaded.get(), "first", pinB, &status).empty());
    EXPECT_EQ(status, GK_ERROR_PIN);
    EXPECT_EQ(open(reloaded.get(), "first", pinA), v1);
    EXPECT_EQ(open(reloaded.get(), "second", pinA), v2);
    // Opening a key wraps it again and replaces its file. The file of before is therefore no
    // reference for later comparisons, though the key value is.
    EXPECT_NE(readFile(dir.file("first.key")), file) << "rewrapped";
    EXPECT_FALSE(exists(dir.file("first.tmp")));
    expectConsistent(dir);

    // Export from here, import into another storage byte for byte.
    uint64_t length = 0;
    // The exported buffer belongs to the caller and is released with free(), so the record is
    // copied out first.
    uint8_t* raw = ExportKeyFromStorage(inst(), reloaded.get(), "second", pinBytes(pinA), pinA.size(), &length, &status);
    ASSERT_NE(raw, nullptr) << status;
    Bytes record(raw, raw + length);
    free(raw);
    TempDir other;
    StorageHandle target(other.path);
    ASSERT_EQ(LoadStorage(inst(), target.get()), GK_SUCCESS);
    // The PIN is tried before anything is stored: after the refusal there is no copy.key in the
    // target.
    EXPECT_EQ(ImportKeyToStorage(inst(), target.get(), record.data(), record.size(), "copy", pinBytes(pinB), pinB.size()),
              GK_ERROR_PIN);
    EXPECT_EQ(snapshot(other.path).count("copy.key"), 0u);
    ASSERT_EQ(ImportKeyToStorage(inst(), target.get(), record.data(), record.size(), "copy", pinBytes(pinA), pinA.size()),
              GK_SUCCESS);
    // Import stores the record as it came, without a new wrap, so the key keeps the PIN it was
    // exported under. With a single key, the checksum is the hash of that one record.
    EXPECT_EQ(readFile(other.file("copy.key")), record);
    EXPECT_EQ(readFile(other.file("checksum")), streebog256(record));
    StorageHandle targetReloaded(other.path);
    ASSERT_EQ(LoadStorage(inst(), targetReloaded.get()), GK_SUCCESS);
    EXPECT_EQ(open(targetReloaded.get(), "copy", pinA), v2);
    // Imports straight into a key object without touching a storage; the caller deletes the key.
    _secretKey* direct = ImportKeyToSecretKey(inst(), record.data(), record.size(), pinBytes(pinA), pinA.size(), &status);
    ASSERT_NE(direct, nullptr);
    EXPECT_EQ(symmetricValue(direct), v2);
    DeleteKey(inst(), direct);

    // PIN change.
    EXPECT_EQ(ChangeKeyPin(inst(), reloaded.get(), "first", pinBytes(pinA), pinA.size(), pinBytes(pinA), pinA.size()),
              GK_EQUAL_PINS);
    EXPECT_EQ(ChangeKeyPin(inst(), reloaded.get(), "first", pinBytes(pinA), pinA.size(), pinBytes(pinB), pinB.size()),
              GK_SUCCESS);
    EXPECT_FALSE(exists(dir.file("first.tmp")));
    EXPECT_TRUE(open(reloaded.get(), "first", pinA, &status).empty());
    EXPECT_EQ(status, GK_ERROR_PIN);
    EXPECT_EQ(open(reloaded.get(), "first", pinB), v1);
    expectConsistent(dir);

    // Removal.
    EXPECT_EQ(RemoveKey(inst(), reloaded.get(), "first", pinBytes(pinA), pinA.size()), GK_ERROR_PIN);
    EXPECT_EQ(RemoveKey(inst(), reloaded.get(), "first", pinBytes(pinB), pinB.size()), GK_SUCCESS);
    EXPECT_EQ(RemoveKey(inst(), reloaded.get(), "second", pinBytes(pinA), pinA.size()), GK_SUCCESS);
    EXPECT_TRUE(readFile(dir.file("keys")).empty());
    // With no keys left, the checksum is the hash of empty input, not an empty file, and such a
    // storage must still load.
    EXPECT_EQ(readFile(dir.file("checksum")), streebog256(Bytes()));
    StorageHandle empty(dir.path);
    EXPECT_EQ(LoadStorage(inst(), empty.get()), GK_SUCCESS);
    EXPECT_EQ(keyNames(empty.get()).size(), 0u);
}

// EC keys of every type keep their curve and value (their public key) through
// saving, opening, export and import.
TEST_F(EngineKeyStorage, EcKeysKeepTheirPublicKey)
{
    struct Case {
        KeyTypes type;
        const char* curve;
        const char* oid;
    };
    const Case cases[] = {
        {KEY_TYPE_GOSTR3410_2001, "1.2.643.2.2.35.1", "1.2.643.2.2.3"},
        {KEY_TYPE_GOSTR3410_2012_256_SIGN, "1.2.643.7.1.2.1.1.1", "1.2.643.7.1.1.3.2"},
        {KEY_TYPE_GOSTR3410_2012_256_EXCHANGE, "1.2.643.7.1.2.1.1.2", "1.2.643.7.1.1.6.1"},
        {KEY_TYPE_GOSTR3410_2012_512, "1.2.643.7.1.2.1.2.1", "1.2.643.7.1.1.3.3"},
    };
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    TempDir other;
    StorageHandle target(other.path);
    ASSERT_EQ(LoadStorage(inst(), target.get()), GK_SUCCESS);
    // The public key follows from the private value and the curve, so equal public keys show that
    // both came through. An empty result means failure; free() accepts the null pointer of that
    // case.
    auto publicKey = [&](_secretKey* key) {
        uint64_t length = 0;
        uint32_t error = 0;
        uint8_t* p = CreatePublicKey(inst(), key, &length, &error);
        Bytes out = p != nullptr ? Bytes(p, p + length) : Bytes();
        free(p);
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.oid);
        uint32_t error = 0;
        _secretKey* key = CreateKey(inst(), c.type, c.curve, &error);
        ASSERT_NE(key, nullptr) << error;
        Bytes expected = publicKey(key);
        ASSERT_FALSE(expected.empty());
        // The name is built from the type number, which gives ec3 to ec6 and lets the list at the
        // end show that the keys are kept in the order they were saved.
        std::string name = "ec" + std::to_string(c.type);
        ASSERT_EQ(SaveKeyInStorage(inst(), s.get(), key, name.c_str(), pinBytes(pinA), pinA.size()), GK_SUCCESS);
        DeleteKey(inst(), key);
        key = CreateKeyByName(inst(), s.get(), name.c_str(), pinBytes(pinA), pinA.size(), &error);
        ASSERT_NE(key, nullptr) << error;
        EXPECT_EQ(GetKeyType(key), c.type);
        EXPECT_STREQ(GetKeyCurve(key), c.curve);
        EXPECT_EQ(publicKey(key), expected);
        DeleteKey(inst(), key);
        uint64_t length = 0;
        uint8_t* record = ExportKeyFromStorage(inst(), s.get(), name.c_str(), pinBytes(pinA), pinA.size(), &length, &error);
        ASSERT_NE(record, nullptr) << error;
        ASSERT_EQ(ImportKeyToStorage(inst(), target.get(), record, length, name.c_str(), pinBytes(pinA), pinA.size()),
                  GK_SUCCESS);
        // The target holds exactly the exported bytes. This has to be compared before the key is
        // opened there, because opening rewraps the file.
        EXPECT_EQ(readFile(other.file(name + ".key")), Bytes(record, record + length));
        free(record);
        key = CreateKeyByName(inst(), target.get(), name.c_str(), pinBytes(pinA), pinA.size(), &error);
        ASSERT_NE(key, nullptr) << error;
        EXPECT_EQ(publicKey(key), expected);
        DeleteKey(inst(), key);
    }
    expectConsistent(dir);
    expectConsistent(other);
    StorageHandle reloaded(dir.path);
    ASSERT_EQ(LoadStorage(inst(), reloaded.get()), GK_SUCCESS);
    EXPECT_EQ(keyNames(reloaded.get()), (std::vector<std::string>{"ec3", "ec4", "ec5", "ec6"}));
    EXPECT_STREQ(reloaded.get()->entries->algorithmOid, "1.2.643.2.2.3");
}

// Answers success at once, so the outcome of the library's self-test has no part in the lifetime
// results.
uint32_t passingSelftest(_cryptoLibraryInstance*) { return GK_SUCCESS; }

// With the lifetime check on (15 months), a stored key past its lifetime can
// be neither opened, exported, re-protected nor removed; nothing changes.
TEST(EngineKeyStorageLifetime, ExpiredKeyAnswers29)
{
    TestClock clock(time(nullptr));
    gostkern_internal::SetSelftest(passingSelftest);
    {
        ReadyInstance ready;
        TempDir dir;
        StorageHandle s(dir.path);
        ASSERT_EQ(LoadStorage(ready.get(), s.get()), GK_SUCCESS);
        uint32_t error = 0;
        _secretKey* key = CreateKey(ready.get(), KEY_TYPE_GOSTR3412_2015, nullptr, &error);
        ASSERT_EQ(SaveKeyInStorage(ready.get(), s.get(), key, "k", pinBytes(pinA), pinA.size()), GK_SUCCESS);
        // Moves the clock on by 496 days, more than 15 months can have. The key object still in
        // memory expires along with the stored one, so saving it under a second name is refused as
        // well.
        TestClock::now += 16 * 31 * 24 * 3600;
        EXPECT_EQ(SaveKeyInStorage(ready.get(), s.get(), key, "k2", pinBytes(pinA), pinA.size()), GK_ERROR_TIME);
        DeleteKey(ready.get(), key);
        // Taken after the refused save and compared at the end: an expired key must be turned away
        // before a file is rewritten, although a normal open would rewrap it.
        auto before = snapshot(dir.path);
        EXPECT_EQ(CreateKeyByName(ready.get(), s.get(), "k", pinBytes(pinA), pinA.size(), &error), nullptr);
        EXPECT_EQ(error, GK_ERROR_TIME);
        uint64_t length = 0;
        EXPECT_EQ(ExportKeyFromStorage(ready.get(), s.get(), "k", pinBytes(pinA), pinA.size(), &length, &error), nullptr);
        EXPECT_EQ(error, GK_ERROR_TIME);
        EXPECT_EQ(ChangeKeyPin(ready.get(), s.get(), "k", pinBytes(pinA), pinA.size(), pinBytes(pinB), pinB.size()),
                  GK_ERROR_TIME);
        EXPECT_EQ(RemoveKey(ready.get(), s.get(), "k", pinBytes(pinA), pinA.size()), GK_ERROR_TIME);
        EXPECT_EQ(snapshot(dir.path), before);
        // An expired key is an error of that key alone; the instance remains usable.
        EXPECT_EQ(IsLibraryInitialized(ready.get()), GK_SUCCESS);
    }
    gostkern_internal::SetSelftest(nullptr);
}

TEST_F(EngineKeyStorage, RecordWhoseOidNamesAnotherTypeIsRefused)
{
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    _secretKey* k = newKey(KEY_TYPE_GOSTR3412_2015);
    ASSERT_EQ(SaveKeyInStorage(inst(), s.get(), k, "k", pinBytes(pinA), pinA.size()), GK_SUCCESS);
    DeleteKey(inst(), k);
    const _storageKeyEntry* e = s.get()->entries;
    u8* other = nullptr;
    u64 otherLength = 0;
    // Puts the OID of the other symmetric type around the salt and export record of a type 2 key.
    // PIN and wrapped key still fit together, so the mismatch of OID and key is what the import
    // has to notice.
    ASSERT_EQ(BuildKeyRecord("1.2.643.2.2.21", e->salt, e->exportRecord, e->exportRecordLength, &other, &otherLength),
              GK_SUCCESS);
    TempDir second;
    StorageHandle b(second.path);
    ASSERT_EQ(LoadStorage(inst(), b.get()), GK_SUCCESS);
    EXPECT_EQ(ImportKeyToStorage(inst(), b.get(), other, otherLength, "x", pinBytes(pinA), pinA.size()),
              GK_ERROR_BAD_ARGS);
    EXPECT_FALSE(exists(second.file("x.key")));
    free(other);
}

// Each operation stopped after each of its file events, on the real wrap:
// the keys stored before open with their PINs, and the operation took effect
// whole or not at all.
TEST_F(EngineKeyStorage, InterruptedOperationsKeepTheKeys)
{
    // Static, so the operations below can use it without a capture. It is created once and saved
    // anew in each run, so it must live until the last one.
    static _secretKey* newcomer;
    struct Op {
        const char* name;
        std::function<uint32_t(_cryptoLibraryInstance*, _storage*)> run;
    };
    const Op ops[] = {
        {"save", [](_cryptoLibraryInstance* i, _storage* s) {
             return SaveKeyInStorage(i, s, newcomer, "c", pinBytes(pinB), pinB.size());
         }},
        {"remove", [](_cryptoLibraryInstance* i, _storage* s) {
             return RemoveKey(i, s, "a", pinBytes(pinA), pinA.size());
         }},
        {"open", [](_cryptoLibraryInstance* i, _storage* s) {
             uint32_t error = 0;
             // A failed open gives a null key, which DeleteKey accepts, so the error can be
             // returned without a branch.
             DeleteKey(i, CreateKeyByName(i, s, "b", pinBytes(pinA), pinA.size(), &error));
             return error;
         }},
        {"change pin", [](_cryptoLibraryInstance* i, _storage* s) {
             return ChangeKeyPin(i, s, "b", pinBytes(pinA), pinA.size(), pinBytes(pinB), pinB.size());
         }},
    };
    newcomer = newKey(KEY_TYPE_GOSTR3412_2015);
    Bytes valueC = symmetricValue(newcomer);
    Bytes valueA, valueB;
    {
        StorageHandle s(dir.path);
        ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(saveKeysAB(s.get(), valueA, valueB));
    }
    std::map<std::string, Bytes> start = snapshot(dir.path);
    // Puts the folder back to the saved bytes, removing leftovers such as temporaries, so that one
    // stop does not influence the next.
    auto restore = [&]() {
        TempDir::removeTree(dir.path);
        mkdir(dir.path.c_str(), 0700);
        for (const auto& f : start) {
            writeFile(dir.file(f.first), f.second);
        }
    };
    // Holds beyond this storage handle, so it has to be switched on again after the loops.
    gostkern_internal::SetStorageSync(false);
    for (const Op& op : ops) {
        SCOPED_TRACE(op.name);
        restore();
        int events = 0;
        {
            StorageHandle t(dir.path);
            ASSERT_EQ(LoadStorage(inst(), t.get()), GK_SUCCESS);
            // A first run without a stop counts the file events; the loop below then stops the
            // operation at each of them in turn.
            ASSERT_EQ(countFileEvents([&] { return op.run(inst(), t.get()); }, &events), GK_SUCCESS);
        }
        int whole = 0;
        for (int n = 1; n <= events; ++n) {
            SCOPED_TRACE("stopped at file event " + std::to_string(n) + " of " + std::to_string(events));
            restore();
            // The operation is cut short at event n; the load that follows has to bring the folder
            // back to a whole state.
            ASSERT_NO_FATAL_FAILURE(expectStopsAtEvent(inst(), dir.path, n, op.run));
            StorageHandle t(dir.path);
            ASSERT_EQ(LoadStorage(inst(), t.get()), GK_SUCCESS);
            std::vector<std::string> names = keyNames(t.get());
            bool took = false;
            if (std::string(op.name) == "save") {
                // From the starting keys a and b, a save that took effect leaves three names and a
                // removal leaves one.
                took = names.size() == 3;
                if (took) {
                    EXPECT_EQ(open(t.get(), "c", pinB), valueC);
                }
            } else if (std::string(op.name) == "remove") {
                took = names.size() == 1;
                if (!took) {
                    EXPECT_EQ(open(t.get(), "a", pinA), valueA);
                }
            }
            if (std::string(op.name) != "remove" || !took) {
                EXPECT_EQ(open(t.get(), "a", pinA), valueA);
            }
            Bytes withOld = open(t.get(), "b", pinA);
            Bytes withNew = open(t.get(), "b", pinB);
            // Both empty would mean that b is lost, both filled that old and new PIN work side by
            // side. The comparison rules out the two at once, for operations that do not touch b
            // as well.
            EXPECT_NE(withOld.empty(), withNew.empty()) << "exactly one PIN opens b";
            EXPECT_EQ(withOld.empty() ? withNew : withOld, valueB);
            // A PIN change shows in no name, so it counts as done when the old PIN no longer opens
            // b.
            took = took || (std::string(op.name) == "change pin" && withOld.empty());
            whole += took;
            expectConsistent(dir);
        }
        if (std::string(op.name) != "open") {
            // Some stops must come late enough for the operation to have taken effect and some
            // early enough for it not to; otherwise the loop would not have covered both sides.
            // "open" is left out, as it changes neither names nor PINs.
            EXPECT_GT(whole, 0);
            EXPECT_LT(whole, events);
        }
    }
    gostkern_internal::SetStorageSync(true);
    DeleteKey(inst(), newcomer);
}

// The rewrite of a key file fails part-way while the process goes on (a
// short write of the key file on open, of the new key file on a PIN change);
// the same record then saves and removes other keys, and a fresh load has
// every key under its old PIN.
TEST_F(EngineKeyStorage, FailedRewriteThenFurtherWrites)
{
    struct Case {
        const char* name;
        std::function<uint32_t(_cryptoLibraryInstance*, _storage*)> run;
        int keyFileWrite;  // which write call on b.key fails
    };
    const Case cases[] = {
        {"open", [](_cryptoLibraryInstance* i, _storage* s) {
             uint32_t error = 0;
             DeleteKey(i, CreateKeyByName(i, s, "b", pinBytes(pinA), pinA.size(), &error));
             return error;
         }, 2},
        {"change pin", [](_cryptoLibraryInstance* i, _storage* s) {
             return ChangeKeyPin(i, s, "b", pinBytes(pinA), pinA.size(), pinBytes(pinB), pinB.size());
         }, 4},
    };
    // Static, because the fault hook below captures nothing and still needs the path and the
    // countdown.
    static std::string keyPath;
    static int writesLeft;
    keyPath = dir.file("b.key");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir::removeTree(dir.path);
        mkdir(dir.path.c_str(), 0700);
        Bytes valueA, valueB;
        StorageHandle s(dir.path);
        ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
        ASSERT_NO_FATAL_FAILURE(saveKeysAB(s.get(), valueA, valueB));
        // Set after the two keys are saved, so the writes that created b.key are not counted.
        writesLeft = c.keyFileWrite;
        gostkern_internal::SetStorageFaultHook([](u32 call, const char* path) {
            // The countdown moves only for writes to b.key. Starting at 4, three writes pass and
            // the fourth fails; after that it is below zero, so the writes that roll the file back
            // go through.
            return call == gostkern_internal::FILE_CALL_WRITE && path == keyPath && --writesLeft == 0;
        });
        EXPECT_EQ(c.run(inst(), s.get()), GK_FAIL);
        gostkern_internal::SetStorageFaultHook(nullptr);
        EXPECT_FALSE(exists(dir.file("b.tmp"))) << "rolled back from the copy at once";
        _secretKey* k = newKey(KEY_TYPE_GOSTR3412_2015);
        Bytes valueC = symmetricValue(k);
        // Uses the handle on which the operation has just failed: its list in memory must still
        // match the files, or this save would write a wrong one.
        EXPECT_EQ(SaveKeyInStorage(inst(), s.get(), k, "c", pinBytes(pinB), pinB.size()), GK_SUCCESS);
        DeleteKey(inst(), k);
        EXPECT_EQ(RemoveKey(inst(), s.get(), "a", pinBytes(pinA), pinA.size()), GK_SUCCESS);
        StorageHandle fresh(dir.path);
        ASSERT_EQ(LoadStorage(inst(), fresh.get()), GK_SUCCESS);
        EXPECT_EQ(keyNames(fresh.get()), (std::vector<std::string>{"b", "c"}));
        // b opens with the old PIN in both cases, as the failed PIN change was undone as a whole.
        EXPECT_EQ(open(fresh.get(), "b", pinA), valueB);
        EXPECT_EQ(open(fresh.get(), "c", pinB), valueC);
        expectConsistent(dir);
    }
}

}  // namespace
