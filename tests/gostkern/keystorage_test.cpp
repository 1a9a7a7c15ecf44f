// Key storage: files, loading with its fall-backs, and the key operations,
// as scenarios over temporary folders.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "KeyStorageTestSupport.h"

using namespace enginetest;
using namespace keystoragetest;

namespace {

// Eight bytes each, the shortest length that the storage takes; SaveRefusals shows seven being
// refused.
const std::string pinA = "pin-aaaa";
const std::string pinB = "pin-bbbb";

class KeyStorage : public ::testing::Test {
protected:
    ReadyInstance ready;
    StandInCrypto crypto;
    TempDir dir;
    int liveAtStart = liveFakeKeys();

    _cryptoLibraryInstance* inst() { return ready.get(); }
    int leaked() const { return liveFakeKeys() - liveAtStart; }

    uint32_t save(_storage* s, const char* name, uint8_t seed, const std::string& pin = pinA)
    {
        return saveStandInKey(inst(), s, name, seed, pin);
    }

    // Opens a key and returns its value (empty on failure, status in *status).
    Bytes open(_storage* s, const char* name, const std::string& pin, uint32_t* status = nullptr)
    {
        return openedValue(inst(), s, name, pin, status, keyValue, fakeDelete);
    }

    // A storage with the keys alpha (seed 1) and beta (seed 2) under pinA.
    void makeTwoKeys()
    {
        // The record is closed at the end of this function, so tests begin with the files alone.
        // An ASSERT that fails in here leaves just this helper; the calling test goes on.
        StorageHandle s(dir.path);
        ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
        ASSERT_EQ(save(s.get(), "alpha", 1), GK_SUCCESS);
        ASSERT_EQ(save(s.get(), "beta", 2), GK_SUCCESS);
    }

    uint32_t load(std::vector<std::string>* names = nullptr)
    {
        // Each call uses a new record, so the result depends on the files and not on entries kept
        // from an earlier load. Names are collected after a failed load as well, which lets
        // LoadScenarios check that none are left.
        StorageHandle s(dir.path);
        uint32_t status = LoadStorage(inst(), s.get());
        if (names != nullptr) {
            *names = keyNames(s.get());
        }
        return status;
    }

    // The folder is consistent: "checksum" covers the listed key files and
    // the mirrors equal the main files.
    void expectConsistent()
    {
        EXPECT_EQ(readFile(dir.file("keys")), readFile(dir.file("keys.old")));
        EXPECT_EQ(readFile(dir.file("checksum")), readFile(dir.file("checksum.old")));
        EXPECT_EQ(readFile(dir.file("checksum")), checksumOfList(dir.path, "keys"));
    }
};

// ---- Record life cycle -------------------------------------------------

TEST_F(KeyStorage, CreateChecksArgumentsAndAppendsSlash)
{
    uint32_t error = 0;
    EXPECT_EQ(CreateStorageInstance(nullptr, "keys", &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    EXPECT_EQ(CreateStorageInstance(dir.path.c_str(), nullptr, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    EXPECT_EQ(CreateStorageInstance(dir.file("missing").c_str(), "keys", &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    // The place for the status is required: without it even good arguments give no record.
    EXPECT_EQ(CreateStorageInstance(dir.path.c_str(), "keys", nullptr), nullptr);
    // For a folder path of 20 characters the name gets 256 - 20 - 5 + 1 = 232, so that path and
    // name together come to 252 whatever the temporary folder is called. That length has to be
    // refused when the record is created, before paths are built from it.
    std::string longName(256 - dir.path.size() - 5 + 1, 'n');
    EXPECT_EQ(CreateStorageInstance(dir.path.c_str(), longName.c_str(), &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);

    // With and without the final slash, the record must end up with exactly one, since file names
    // are appended to the directory directly.
    for (const std::string& given : {dir.path, dir.path + "/"}) {
        _storage* s = CreateStorageInstance(given.c_str(), "keys", &error);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(error, GK_SUCCESS);
        EXPECT_EQ(std::string(s->directory), dir.path + "/");
        EXPECT_EQ(s->entries, nullptr);
        FreeStorage(s);
    }
    EXPECT_TRUE(snapshot(dir.path).empty()) << "creating a record touches no file";
    // Null has to be accepted by both calls, so clean-up code may run without checking whether a
    // record was ever made.
    FreeStorage(nullptr);
    ResetStorage(nullptr);
}

TEST_F(KeyStorage, LoadChecksArguments)
{
    StorageHandle s(dir.path);
    EXPECT_EQ(LoadStorage(nullptr, s.get()), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(LoadStorage(inst(), nullptr), GK_ERROR_BAD_ARGS);
    // Creating a record refuses a folder that does not exist, so the folder is deleted after the
    // record is made. This is how the load comes to meet a vanished folder, which has its own
    // status.
    TempDir gone;
    StorageHandle t(gone.path);
    TempDir::removeTree(gone.path);
    EXPECT_EQ(LoadStorage(inst(), t.get()), GK_NO_STORAGE_DIR);
    EXPECT_EQ(RegenerateStorageFiles(nullptr, 0), GK_ERROR_BAD_ARGS);
}

TEST(KeyRecord, AlgorithmOidOfEachKeyType)
{
    // The index is the key type. Types 0 and 7 lie just outside the known range 1 to 6 and have no
    // OID.
    const char* expected[] = {nullptr, "1.2.643.2.2.21", "1.2.643.7.1.1.5", "1.2.643.2.2.3", "1.2.643.7.1.1.3.2",
                              "1.2.643.7.1.1.6.1", "1.2.643.7.1.1.3.3", nullptr};
    for (u32 t = 0; t <= 7; ++t) {
        SCOPED_TRACE(t);
        EXPECT_STREQ(KeyTypeOid(t), expected[t]);
        if (expected[t] != nullptr) {
            EXPECT_EQ(OidKeyType(expected[t]), t);
        }
    }
    // This is the OID of type 2 with one more arc at its end. The answer 0 shows that the whole
    // string has to match, not its beginning.
    EXPECT_EQ(OidKeyType("1.2.643.7.1.1.5.1"), 0u);
}

// ---- Loading: scenario table ---------------------------------------------

struct LoadCase {
    const char* name;
    bool twoKeys;                                        // start from alpha and beta, else a fresh folder
    std::function<void(const TempDir&)> damage;          // what is done to the folder
    uint32_t first;                                      // first load
    std::vector<std::string> keys;                       // keys after the first load (when it succeeds)
    // Differs from the first status where a load fails but leaves the folder repaired: with one
    // list empty and the other missing the first load answers GK_FAIL and the next one GK_SUCCESS.
    uint32_t second;                                     // the load after it
    // Empty in rows that have nothing further to look at; LoadScenarios tests for that before
    // calling it, as calling an empty std::function would throw.
    std::function<void(const TempDir&)> check;           // files after the first load
};

Bytes withByte(Bytes b, size_t at, uint8_t x)
{
    // XOR with a nonzero x changes the byte whatever its value was, so the damage cannot turn out
    // to be none. The vector is a copy; the caller writes it back.
    b[at] ^= x;
    return b;
}

// A key file with a valid checksum over it, on both sides.
void rewriteKeyFile(const TempDir& d, const std::string& name, const Bytes& bytes)
{
    // The key file goes first because checksumOfList() reads the files from disk. With a matching
    // checksum on both sides the load gets past the digest, and what it refuses or accepts is the
    // form of the record itself.
    writeFile(d.file(name + ".key"), bytes);
    Bytes sum = checksumOfList(d.path, "keys");
    writeFile(d.file("checksum"), sum);
    writeFile(d.file("checksum.old"), sum);
}

const std::vector<std::string> both = {"alpha", "beta"};
const std::vector<std::string> none = {};

std::vector<LoadCase> loadCases()
{
    return {
        {"fresh folder", false, [](const TempDir&) {}, GK_SUCCESS, none, GK_SUCCESS,
         [](const TempDir& d) {
             // Loading creates both lists, empty, but no checksum: that file appears with the
             // first key. A folder in this state must load again.
             EXPECT_TRUE(exists(d.file("keys")) && readFile(d.file("keys")).empty());
             EXPECT_TRUE(exists(d.file("keys.old")) && readFile(d.file("keys.old")).empty());
             EXPECT_FALSE(exists(d.file("checksum")));
             EXPECT_FALSE(exists(d.file("checksum.old")));
         }},
        {"main list empty, mirror list missing", false, [](const TempDir& d) { writeText(d.file("keys"), ""); },
         GK_FAIL, none, GK_SUCCESS,
         [](const TempDir& d) { EXPECT_TRUE(exists(d.file("keys.old"))); }},
        {"main list missing, mirror list empty", false, [](const TempDir& d) { writeText(d.file("keys.old"), ""); },
         GK_FAIL, none, GK_SUCCESS,
         [](const TempDir& d) { EXPECT_TRUE(exists(d.file("keys")) && readFile(d.file("keys")).empty()); }},
        {"both lists empty", false,
         [](const TempDir& d) {
             // Two empty lists without a checksum are the normal state of a storage before its
             // first key, so this row succeeds where the two rows above, with one list missing,
             // fail at first.
             writeText(d.file("keys"), "");
             writeText(d.file("keys.old"), "");
         },
         GK_SUCCESS, none, GK_SUCCESS, nullptr},
        {"main list missing", true, [](const TempDir& d) { unlink(d.file("keys").c_str()); }, GK_SUCCESS, both,
         GK_SUCCESS, nullptr},
        {"mirror list missing", true, [](const TempDir& d) { unlink(d.file("keys.old").c_str()); }, GK_SUCCESS, both,
         GK_SUCCESS, nullptr},
        {"main list empty", true, [](const TempDir& d) { writeText(d.file("keys"), ""); }, GK_SUCCESS, both,
         GK_SUCCESS, nullptr},
        {"mirror list and checksum empty or missing", true,
         [](const TempDir& d) {
             // Damages the mirror side in both of its files. The main side is intact, so the load
             // takes it and rebuilds the mirror, which expectConsistent() confirms afterwards.
             writeText(d.file("keys.old"), "");
             unlink(d.file("checksum.old").c_str());
         },
         GK_SUCCESS, both, GK_SUCCESS, nullptr},
        {"byte altered inside a key file", true,
         [](const TempDir& d) { writeFile(d.file("beta.key"), withByte(readFile(d.file("beta.key")), 80, 0x01)); },
         GK_FAIL, none, GK_FAIL, nullptr},
        {"checksum deleted", true, [](const TempDir& d) { unlink(d.file("checksum").c_str()); }, GK_SUCCESS, both,
         GK_SUCCESS, [](const TempDir& d) { EXPECT_EQ(readFile(d.file("checksum")).size(), 32u); }},
        {"both checksums deleted", true,
         [](const TempDir& d) {
             // With no digest on either side the listed key files cannot be verified. The load
             // does not compute a new one from whatever lies there, so the second load fails as
             // well.
             unlink(d.file("checksum").c_str());
             unlink(d.file("checksum.old").c_str());
         },
         GK_FAIL, none, GK_FAIL, nullptr},
        {"checksum of 33 bytes", true,
         [](const TempDir& d) {
             Bytes c = readFile(d.file("checksum"));
             // A digest has 32 bytes, so the first 32 being right is not enough. The load falls
             // back to the mirror and writes the main file back at its proper size.
             c.push_back(0);
             writeFile(d.file("checksum"), c);
         },
         GK_SUCCESS, both, GK_SUCCESS, [](const TempDir& d) { EXPECT_EQ(readFile(d.file("checksum")).size(), 32u); }},
        {"empty lines, LF ends and a last line without its end", true,
         [](const TempDir& d) {
             // The mirror is emptied so that this text must be parsed. Blank lines are skipped and
             // LF alone ends a line, giving alpha and beta. The checksum still fits, because it
             // covers the bytes of the key files in list order and not the text of the list.
             writeText(d.file("keys"), "\r\n\nalpha\n\r\n\nbeta");
             writeText(d.file("keys.old"), "");
         },
         GK_SUCCESS, both, GK_SUCCESS,
         [](const TempDir& d) { EXPECT_EQ(readText(d.file("keys.old")), "\r\n\nalpha\n\r\n\nbeta"); }},
        {"a line of 300 characters in the main list", true,
         [](const TempDir& d) { writeText(d.file("keys"), "alpha\r\n" + std::string(300, 'x') + "\r\nbeta\r\n"); },
         GK_SUCCESS, both, GK_SUCCESS, [](const TempDir& d) { EXPECT_EQ(readText(d.file("keys")), "alpha\r\nbeta\r\n"); }},
        {"a line of 300 characters in both lists", true,
         [](const TempDir& d) {
             // The row above has the overlong line in the main list alone, and the mirror helps
             // out. Here neither list can be read, and the load must fail instead of cutting the
             // line to a shorter name.
             writeText(d.file("keys"), std::string(300, 'x') + "\r\n");
             writeText(d.file("keys.old"), std::string(300, 'x') + "\r\n");
         },
         GK_FAIL, none, GK_FAIL, nullptr},
        {"a line of 255 characters without its end", true,
         [](const TempDir& d) { writeText(d.file("keys"), "alpha\r\nbeta\r\n" + std::string(255, 'x')); },
         GK_SUCCESS, both, GK_SUCCESS, nullptr},
        {"key file of 24 bytes", true,
         [](const TempDir& d) {
             Bytes k = readFile(d.file("beta.key"));
             // Cuts the record short, then signs the short file with a valid checksum, so that the
             // refusal must come from parsing a record that ends too early.
             k.resize(24);
             rewriteKeyFile(d, "beta", k);
         },
         GK_FAIL, none, GK_FAIL, nullptr},
        {"key file with a byte after its sequence", true,
         [](const TempDir& d) {
             Bytes k = readFile(d.file("beta.key"));
             // The length in the outer sequence is left as it was, so the added byte lies behind
             // the record. It is covered by the new checksum, and the load must still refuse it.
             k.push_back(0);
             rewriteKeyFile(d, "beta", k);
         },
         GK_FAIL, none, GK_FAIL, nullptr},
        {"salt of 31 bytes", true,
         [](const TempDir& d) {
             Bytes k = readFile(d.file("beta.key"));
             size_t salt = saltOffset(k);
             ASSERT_EQ(k[salt], 0x04);
             // Keeps the encoding well formed around a salt of the wrong size: the length byte
             // becomes 31, one content byte is erased, and the last length byte of the outer
             // sequence goes down by one to match. What remains to be refused is the salt's size.
             k[salt + 1] = 31;
             k.erase(k.begin() + static_cast<long>(salt) + 2);
             k[recordHeader(k) - 1] = static_cast<uint8_t>(k[recordHeader(k) - 1] - 1);
             rewriteKeyFile(d, "beta", k);
         },
         GK_FAIL, none, GK_FAIL, nullptr},
        {"version integer of one content byte", true,
         [](const TempDir& d) {
             Bytes k = readFile(d.file("beta.key"));
             size_t h = recordHeader(k);
             ASSERT_EQ(k[h], 0x02);
             // Turns 02 02 01 01 into 02 01 01: the length byte becomes 1 and the first content
             // byte is erased, with the outer length reduced to match. Such a record loads and
             // opens like one with the two-byte integer.
             k[h + 1] = 1;
             k.erase(k.begin() + static_cast<long>(h) + 2);
             k[h - 1] = static_cast<uint8_t>(k[h - 1] - 1);
             rewriteKeyFile(d, "beta", k);
         },
         GK_SUCCESS, both, GK_SUCCESS, nullptr},
        {"duplicate names", true,
         [](const TempDir& d) {
             writeText(d.file("keys"), "alpha\r\nalpha\r\nbeta\r\n");
             writeText(d.file("keys.old"), "alpha\r\nalpha\r\nbeta\r\n");
             // The digest is computed over alpha, alpha, beta, exactly as the list names them, so
             // it agrees on both sides. The refusal therefore rests on the repeated name and not
             // on a checksum that happens to differ.
             Bytes a = readFile(d.file("alpha.key")), b = readFile(d.file("beta.key")), all = a;
             all.insert(all.end(), a.begin(), a.end());
             all.insert(all.end(), b.begin(), b.end());
             writeFile(d.file("checksum"), streebog256(all));
             writeFile(d.file("checksum.old"), streebog256(all));
         },
         GK_FAIL, none, GK_FAIL, nullptr},
        {"a name that leaves the folder", true,
         [](const TempDir& d) {
             // List entries become file names, so an entry with a path in it is refused on both
             // sides, although the key file of that name in the folder itself is intact.
             writeText(d.file("keys"), "../alpha\r\n");
             writeText(d.file("keys.old"), "../alpha\r\n");
         },
         GK_FAIL, none, GK_FAIL, nullptr},
        {"mirror names a temporary copy, key file half written", true,
         [](const TempDir& d) {
             // Builds the state of a rewrite stopped halfway through the key file: alpha.key holds
             // its first 40 bytes, alpha.tmp the full old record, and the mirror list points to
             // the copy. The old checksum fits the copy, so the mirror side verifies and alpha is
             // recovered from it.
             Bytes old = readFile(d.file("alpha.key"));
             writeFile(d.file("alpha.tmp"), old);
             writeText(d.file("keys.old"), "alpha.tmp\r\nbeta\r\n");
             writeFile(d.file("alpha.key"), Bytes(old.begin(), old.begin() + 40));
         },
         GK_SUCCESS, both, GK_SUCCESS,
         [](const TempDir& d) {
             // Once the key file is whole again the copy must go and the mirror must name the key
             // itself; otherwise the next load would look for a file that is no longer there.
             EXPECT_FALSE(exists(d.file("alpha.tmp")));
             EXPECT_EQ(readText(d.file("keys.old")), "alpha\r\nbeta\r\n");
         }},
        {"mirror names a temporary copy, main side verifies", true,
         [](const TempDir& d) {
             // Here the key file is complete and the copy is not needed. The load must still tidy
             // up after it: correct the mirror list and delete the copy.
             writeFile(d.file("beta.tmp"), readFile(d.file("beta.key")));
             writeText(d.file("keys.old"), "alpha\r\nbeta.tmp\r\n");
         },
         GK_SUCCESS, both, GK_SUCCESS,
         [](const TempDir& d) {
             EXPECT_EQ(readText(d.file("keys.old")), "alpha\r\nbeta\r\n");
             EXPECT_FALSE(exists(d.file("beta.tmp"))) << "the copy under the old PIN is removed";
         }},
        // An add into an empty storage stopped after the list file.
        {"first key listed, no checksum, empty mirror", false,
         [](const TempDir& d) {
             writeText(d.file("keys"), "alpha\r\n");
             writeText(d.file("keys.old"), "");
             // Forty bytes of 0x30 are no readable record, so loading this key could not succeed.
             // Since no checksum exists yet, the add was never completed, and the load goes back
             // to an empty storage instead of failing.
             writeFile(d.file("alpha.key"), Bytes(40, 0x30));
         },
         GK_SUCCESS, none, GK_SUCCESS,
         [](const TempDir& d) {
             EXPECT_TRUE(readFile(d.file("keys")).empty());
             EXPECT_FALSE(exists(d.file("checksum")));
         }},
        // The removal of the last key stopped after its key file was deleted.
        {"empty list with the checksum of no keys, mirror names a deleted key", true,
         [](const TempDir& d) {
             writeText(d.file("keys"), "");
             // The digest of no data is what marks this empty list as intended. In the row "main
             // list empty" the checksum still covers two keys, so the mirror wins there; here the
             // main side verifies with zero keys and the mirror, which names a deleted file, is
             // emptied.
             writeFile(d.file("checksum"), streebog256(Bytes()));
             writeText(d.file("keys.old"), "alpha\r\n");
             unlink(d.file("alpha.key").c_str());
         },
         GK_SUCCESS, none, GK_SUCCESS,
         [](const TempDir& d) { EXPECT_TRUE(readFile(d.file("keys.old")).empty()); }},
    };
}

TEST_F(KeyStorage, LoadScenarios)
{
    for (const LoadCase& c : loadCases()) {
        SCOPED_TRACE(c.name);
        // Each row starts with a new folder, as repairs or damage from the row before would change
        // what the load finds.
        TempDir::removeTree(dir.path);
        mkdir(dir.path.c_str(), 0700);
        if (c.twoKeys) {
            makeTwoKeys();
        }
        c.damage(dir);
        std::vector<std::string> names;
        EXPECT_EQ(load(&names), c.first);
        if (c.first == GK_SUCCESS) {
            EXPECT_EQ(names, c.keys);
        } else {
            // A load that fails must not leave entries of the side it tried in the record.
            EXPECT_TRUE(names.empty());
        }
        if (c.check) {
            c.check(dir);
        }
        EXPECT_EQ(load(&names), c.second);
        // For rows in which both keys survive, the folder must be back in full order after the
        // second load, and a key must open: matching digests alone would not show that the
        // repaired record still holds the right key.
        if (c.second == GK_SUCCESS && c.twoKeys && c.keys == both) {
            expectConsistent();
            StorageHandle s(dir.path);
            ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
            EXPECT_EQ(open(s.get(), "alpha", pinA), valueOf(1));
        }
    }
}

TEST_F(KeyStorage, ByteAlteredFailsBothSidesWithWrongChecksum)
{
    makeTwoKeys();
    // Both lists name the same alpha.key, so damage to it breaks the main side and the mirror side
    // alike. The load tries both, and each attempt logs its own warning, which gives the count of
    // 2.
    writeFile(dir.file("alpha.key"), withByte(readFile(dir.file("alpha.key")), 60, 0x80));
    logLines().clear();
    EXPECT_EQ(load(), GK_FAIL);
    int wrong = 0;
    for (const std::string& l : logLines()) {
        wrong += l.find("Warning: load storage file wrong checksum error") != std::string::npos;
    }
    EXPECT_EQ(wrong, 2);
}

TEST_F(KeyStorage, LoadTwiceGivesTheSameEntries)
{
    makeTwoKeys();
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    // Loading into a record that already has entries must replace them. If they were appended, the
    // names would read alpha, beta, alpha, beta.
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    EXPECT_EQ(keyNames(s.get()), both);
    EXPECT_EQ(std::string(s.get()->entries->algorithmOid), "1.2.643.7.1.1.5");
}

TEST_F(KeyStorage, RegenerateCopiesBothWays)
{
    makeTwoKeys();
    StorageHandle s(dir.path);
    // Contents that no save would write make it visible which side a file came from. The copy
    // takes them as they are, without checking that the list and the checksum fit together.
    writeText(dir.file("keys.old"), "mirror\r\n");
    writeFile(dir.file("checksum.old"), Bytes(32, 7));
    // The second argument chooses the direction: 2 copies the mirror files over the main ones, and
    // 0, used below, the main files over the mirrors.
    EXPECT_EQ(RegenerateStorageFiles(s.get(), 2), GK_SUCCESS);
    EXPECT_EQ(readText(dir.file("keys")), "mirror\r\n");
    EXPECT_EQ(readFile(dir.file("checksum")), Bytes(32, 7));
    writeText(dir.file("keys"), "main\r\n");
    EXPECT_EQ(RegenerateStorageFiles(s.get(), 0), GK_SUCCESS);
    EXPECT_EQ(readText(dir.file("keys.old")), "main\r\n");
    unlink(dir.file("checksum").c_str());
    // A missing source checksum is reported, although the list itself could be copied.
    EXPECT_EQ(RegenerateStorageFiles(s.get(), 0), GK_FAIL);
}

// ---- Saving, importing, listing, removing ------------------------------

TEST_F(KeyStorage, SaveIntoNewStorageWritesEveryFile)
{
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    ASSERT_EQ(save(s.get(), "alpha", 1), GK_SUCCESS);
    EXPECT_EQ(readText(dir.file("keys")), "alpha\r\n");
    Bytes key = readFile(dir.file("alpha.key"));
    EXPECT_EQ(key[0], 0x30);
    size_t h = recordHeader(key);
    // The first field is an integer with the two content bytes 01 01, the second the OID
    // 1.2.643.7.1.1.5. Its bytes read: 2A is 1 * 40 + 2, 85 03 is 5 * 128 + 3 = 643, and 07 01 01
    // 05 are the remaining arcs.
    EXPECT_EQ(Bytes(key.begin() + h, key.begin() + h + 13),
              (Bytes{0x02, 0x02, 0x01, 0x01, 0x06, 0x07, 0x2A, 0x85, 0x03, 0x07, 0x01, 0x01, 0x05}));
    // The salt follows as an octet string: tag 04, length 32, then the salt itself. Other tests
    // rely on this layout when they step 2 bytes over the tag and length.
    EXPECT_EQ(key[h + 13], 0x04);
    EXPECT_EQ(key[h + 14], 32);
    // With one key stored, the checksum is the digest of that key file alone.
    EXPECT_EQ(readFile(dir.file("checksum")), streebog256(key));
    expectConsistent();
    EXPECT_EQ(leaked(), 0);
}

TEST_F(KeyStorage, SaveRefusals)
{
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    ASSERT_EQ(save(s.get(), "alpha", 1), GK_SUCCESS);
    auto before = snapshot(dir.path);
    EXPECT_EQ(save(s.get(), "alpha", 2), GK_ERROR_BAD_ARGS) << "a name already present";
    // Seven bytes are refused here and eight are accepted below, which pins the lower limit of the
    // PIN length. The snapshot in between shows that the refusals wrote nothing.
    EXPECT_EQ(save(s.get(), "beta", 2, "7-bytes"), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(snapshot(dir.path), before);
    EXPECT_EQ(save(s.get(), "beta", 2, "8-bytes!"), GK_SUCCESS);
    _secretKey* odd = makeKey(3, 7);
    EXPECT_EQ(SaveKeyInStorage(inst(), s.get(), odd, "gamma", pinBytes(pinA), pinA.size()), GK_ERROR_BAD_ARGS);
    fakeDelete(inst(), odd);
    // The directory already ends in a slash. For one of 21 characters the name has 255 - 21 - 3 =
    // 231, and with ".key" the full path comes to 21 + 231 + 4 = 256. That sum is the same for any
    // folder, one over 255.
    std::string longName(255 - strlen(s.get()->directory) - 3, 'n');
    EXPECT_EQ(save(s.get(), longName.c_str(), 4), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(leaked(), 0);
}

// Names become file names: the same rule in every operation that takes one.
TEST_F(KeyStorage, UnsafeKeyNamesAreRefusedEverywhere)
{
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    ASSERT_EQ(save(s.get(), "alpha", 1), GK_SUCCESS);
    uint32_t error = 0;
    uint64_t length = 0;
    // The import below gets a valid record with its right PIN, so that nothing but the name can be
    // the reason for its refusal.
    uint8_t* record = ExportKeyFromStorage(inst(), s.get(), "alpha", pinBytes(pinA), pinA.size(), &length, &error);
    ASSERT_NE(record, nullptr);
    auto before = snapshot(dir.path);
    // Covers the empty name, dots, both kinds of slash, line ends, a space and text outside ASCII.
    // Line ends matter beyond the file name: in the list a name ends where its line ends, so
    // "a\nb" would be read back as two keys.
    for (const char* name : {"", "a.b", ".", "..", "a/b", "../alpha", "a\\b", "a\nb", "a\r", "a b", "a.tmp",
                             "\xD0\xBA\xD0\xBB"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(save(s.get(), name, 2), GK_ERROR_BAD_ARGS);
        EXPECT_EQ(ImportKeyToStorage(inst(), s.get(), record, length, name, pinBytes(pinA), pinA.size()),
                  GK_ERROR_BAD_ARGS);
        // A bad name is answered as a bad argument and not as a key that was not found, so the
        // name is judged before the lookup.
        EXPECT_EQ(RemoveKey(inst(), s.get(), name, pinBytes(pinA), pinA.size()), GK_ERROR_BAD_ARGS);
        uint32_t status = 0;
        EXPECT_TRUE(open(s.get(), name, pinA, &status).empty());
        EXPECT_EQ(status, GK_ERROR_BAD_ARGS);
        EXPECT_EQ(ExportKeyFromStorage(inst(), s.get(), name, pinBytes(pinA), pinA.size(), &length, &error), nullptr);
        EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
        EXPECT_EQ(ChangeKeyPin(inst(), s.get(), name, pinBytes(pinA), pinA.size(), pinBytes(pinB), pinB.size()),
                  GK_ERROR_BAD_ARGS);
    }
    EXPECT_EQ(snapshot(dir.path), before);
    // The counterpart of the refusals: letters, digits, underscore, hyphen, vertical bar and
    // equals sign are accepted in a name.
    EXPECT_EQ(save(s.get(), "Key_1-x|y=Z", 2), GK_SUCCESS);
    free(record);
}

TEST_F(KeyStorage, ExportedKeyImportsIntoAnotherStorageByteForByte)
{
    StorageHandle a(dir.path);
    ASSERT_EQ(LoadStorage(inst(), a.get()), GK_SUCCESS);
    ASSERT_EQ(save(a.get(), "alpha", 1), GK_SUCCESS);
    uint32_t error = 0;
    uint64_t length = 0;
    uint8_t* raw = ExportKeyFromStorage(inst(), a.get(), "alpha", pinBytes(pinA), pinA.size(), &length, &error);
    ASSERT_NE(raw, nullptr);
    Bytes record(raw, raw + length);
    free(raw);
    Bytes stored = readFile(dir.file("alpha.key"));
    // Same salt and OID as the key file; another wrap.
    long prefix = static_cast<long>(saltOffset(stored)) + 34;
    // The prefix runs to the end of the salt: 2 bytes of tag and length plus 32 bytes of salt make
    // the 34 added to the salt's offset. Behind it the wrapped key differs, because an export
    // wraps the key anew.
    EXPECT_EQ(Bytes(record.begin(), record.begin() + prefix), Bytes(stored.begin(), stored.begin() + prefix));
    EXPECT_NE(record, stored);

    TempDir other;
    StorageHandle b(other.path);
    ASSERT_EQ(LoadStorage(inst(), b.get()), GK_SUCCESS);
    auto before = snapshot(other.path);
    // An import proves the PIN before it stores anything: the record was exported under pinA, so
    // pinB is refused and the folder keeps its bytes.
    EXPECT_EQ(ImportKeyToStorage(inst(), b.get(), record.data(), record.size(), "alpha", pinBytes(pinB), pinB.size()),
              GK_ERROR_PIN);
    EXPECT_EQ(snapshot(other.path), before);
    Bytes longer = record;
    // One byte behind the record is an encoding error, with its own status, even though the record
    // in front of it is complete and the PIN is right.
    longer.push_back(0);
    EXPECT_EQ(ImportKeyToStorage(inst(), b.get(), longer.data(), longer.size(), "alpha", pinBytes(pinA), pinA.size()),
              GK_ERROR_ASN1);
    EXPECT_EQ(ImportKeyToStorage(inst(), b.get(), record.data(), record.size(), "imported", pinBytes(pinA), pinA.size()),
              GK_SUCCESS);
    // The import stores the record as it was given and does not wrap the key again, so the key
    // goes on opening with the PIN it was exported under. Being the only key, its digest is the
    // whole checksum.
    EXPECT_EQ(readFile(other.file("imported.key")), record);
    EXPECT_EQ(readFile(other.file("checksum")), streebog256(record));
    EXPECT_EQ(ImportKeyToStorage(inst(), b.get(), record.data(), record.size(), "imported", pinBytes(pinA), pinA.size()),
              GK_ERROR_BAD_ARGS);

    StorageHandle reloaded(other.path);
    ASSERT_EQ(LoadStorage(inst(), reloaded.get()), GK_SUCCESS);
    EXPECT_EQ(open(reloaded.get(), "imported", pinA), valueOf(1));

    // The same record opened straight into a key, without a storage. The caller owns the key and
    // has to release it, which the leak count at the end confirms.
    _secretKey* key = ImportKeyToSecretKey(inst(), record.data(), record.size(), pinBytes(pinA), pinA.size(), &error);
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(keyValue(key), valueOf(1));
    fakeDelete(inst(), key);
    EXPECT_EQ(ImportKeyToSecretKey(inst(), record.data(), record.size(), pinBytes(pinB), pinB.size(), &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_PIN);
    EXPECT_EQ(leaked(), 0);
}

TEST_F(KeyStorage, ImportRefusesRecordWhoseOidDoesNotMatchTheKey)
{
    StorageHandle a(dir.path);
    ASSERT_EQ(LoadStorage(inst(), a.get()), GK_SUCCESS);
    ASSERT_EQ(save(a.get(), "alpha", 1), GK_SUCCESS);
    Bytes record = readFile(dir.file("alpha.key"));
    // OID 1.2.643.7.1.1.5 (type 2) -> 1.2.643.2.2.21 has another length; build it anew.
    _storageKeyEntry* e = nullptr;
    ASSERT_EQ(ParseKeyRecord(record.data(), record.size(), &e), GK_SUCCESS);
    u8* other = nullptr;
    u64 otherLength = 0;
    // Puts the salt and the wrapped key, both unchanged, under the OID of type 1. PIN and wrap are
    // still good, so the import can notice the mismatch only by comparing the OID with the type of
    // the key it has unwrapped.
    ASSERT_EQ(BuildKeyRecord("1.2.643.2.2.21", e->salt, e->exportRecord, e->exportRecordLength, &other, &otherLength),
              GK_SUCCESS);
    FreeStorageKeyEntry(e);
    TempDir second;
    StorageHandle b(second.path);
    ASSERT_EQ(LoadStorage(inst(), b.get()), GK_SUCCESS);
    // The status is a bad argument and not a wrong PIN, and the check below shows that no key file
    // was left behind. Opening the record without a storage must refuse it in the same way.
    EXPECT_EQ(ImportKeyToStorage(inst(), b.get(), other, otherLength, "x", pinBytes(pinA), pinA.size()),
              GK_ERROR_BAD_ARGS);
    EXPECT_FALSE(exists(second.file("x.key")));
    uint32_t error = 0;
    EXPECT_EQ(ImportKeyToSecretKey(inst(), other, otherLength, pinBytes(pinA), pinA.size(), &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    free(other);
}

TEST_F(KeyStorage, ListFollowsStorageOrder)
{
    StorageHandle s(dir.path);
    uint32_t error = 0;
    // Null has two meanings here: with GK_SUCCESS there are no keys, whether the record was loaded
    // or not, and with an error status the call itself failed. Callers have to look at the status
    // to tell them apart.
    EXPECT_EQ(GetListOfKeys(s.get(), &error), nullptr) << "never loaded";
    EXPECT_EQ(error, GK_SUCCESS);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    EXPECT_EQ(GetListOfKeys(s.get(), &error), nullptr);
    EXPECT_EQ(error, GK_SUCCESS);
    EXPECT_EQ(GetListOfKeys(nullptr, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    // Saved in an order that is not alphabetical, so that the expected "cab" shows that new keys
    // go to the end of the list and nothing sorts them.
    for (const char* n : {"c", "a", "b"}) {
        ASSERT_EQ(save(s.get(), n, 1), GK_SUCCESS);
    }
    __ListOfKeys* list = GetListOfKeys(s.get(), &error);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(std::string(list->keyName) + list->next->keyName + list->next->next->keyName, "cab");
    EXPECT_EQ(std::string(list->algorithmOid), "1.2.643.7.1.1.5");
    EXPECT_EQ(list->next->next->next, nullptr);
    FreeListOfKeys(list);
}

TEST_F(KeyStorage, RemoveKey)
{
    makeTwoKeys();
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    auto before = snapshot(dir.path);
    // A removal needs the key's PIN. With a wrong one, neither the files nor the entries of the
    // loaded record may change, hence the two checks.
    EXPECT_EQ(RemoveKey(inst(), s.get(), "alpha", pinBytes(pinB), pinB.size()), GK_ERROR_PIN);
    EXPECT_EQ(snapshot(dir.path), before);
    EXPECT_EQ(keyNames(s.get()), both);
    EXPECT_EQ(RemoveKey(inst(), s.get(), "gamma", pinBytes(pinA), pinA.size()), GK_NO_KEY_FILE_IN_STORAGE);
    EXPECT_EQ(RemoveKey(inst(), s.get(), "alpha", pinBytes(pinA), pinA.size()), GK_SUCCESS);
    EXPECT_EQ(readText(dir.file("keys")), "beta\r\n");
    EXPECT_FALSE(exists(dir.file("alpha.key")));
    expectConsistent();
    EXPECT_EQ(RemoveKey(inst(), s.get(), "beta", pinBytes(pinA), pinA.size()), GK_SUCCESS);
    EXPECT_TRUE(readFile(dir.file("keys")).empty());
    // Removing the last key leaves a checksum of no data and not a missing file. A load relies on
    // it to tell an emptied storage from one whose list was lost.
    EXPECT_EQ(readFile(dir.file("checksum")), streebog256(Bytes()));
    EXPECT_FALSE(exists(dir.file("beta.key")));
    std::vector<std::string> names;
    EXPECT_EQ(load(&names), GK_SUCCESS);
    EXPECT_TRUE(names.empty());
    EXPECT_EQ(leaked(), 0);
}

TEST_F(KeyStorage, DiscardKeyRemovesWithoutThePin)
{
    makeTwoKeys();
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    const auto before = snapshot(dir.path);
    struct Row {
        const char* what;
        _cryptoLibraryInstance* instance;
        _storage* storage;
        const char* name;
        uint32_t status;
    };
    // Each row has one thing wrong and the rest good. The last two show the order of the checks: a
    // malformed name is a bad argument, a well-formed one that is not stored gets the status for a
    // missing key.
    for (const Row& row : {Row{"no storage", inst(), nullptr, "alpha", GK_ERROR_BAD_ARGS},
                           Row{"no name", inst(), s.get(), nullptr, GK_ERROR_BAD_ARGS},
                           Row{"no instance", nullptr, s.get(), "alpha", GK_ERROR_BAD_ARGS},
                           Row{"a dot in the name", inst(), s.get(), "al.pha", GK_ERROR_BAD_ARGS},
                           Row{"not stored", inst(), s.get(), "gamma", GK_NO_KEY_FILE_IN_STORAGE}}) {
        EXPECT_EQ(DiscardKey(row.instance, row.storage, row.name), row.status) << row.what;
        EXPECT_EQ(snapshot(dir.path), before) << row.what;
    }
    EXPECT_EQ(DiscardKey(inst(), s.get(), "alpha"), GK_SUCCESS);
    // The loaded record has to follow the files, because later calls on the same record, such as
    // the open below, work from its entries.
    EXPECT_EQ(keyNames(s.get()), std::vector<std::string>{"beta"});
    EXPECT_EQ(readText(dir.file("keys")), "beta\r\n");
    EXPECT_FALSE(exists(dir.file("alpha.key")));
    expectConsistent();
    std::vector<std::string> names;
    EXPECT_EQ(load(&names), GK_SUCCESS);
    EXPECT_EQ(names, std::vector<std::string>{"beta"});
    EXPECT_EQ(open(s.get(), "beta", pinA), valueOf(2)) << "the other key still opens";
    EXPECT_EQ(leaked(), 0);
}

// A save cut short between its key file and the list leaves a key file that
// nothing accounts for: the next load sets it aside into "discarded", whole,
// logs it once, and the listed keys stay as they were; in a storage with keys
// and in one without.
TEST_F(KeyStorage, AKeyFileNoListNamesIsSetAsideOnLoad)
{
    struct Row {
        const char* what;
        bool twoKeys;
        std::vector<std::string> listed;
    };
    const std::vector<Row> rows = {
        {"two keys stored", true, {"alpha", "beta"}},
        {"no key stored", false, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        for (const auto& entry : std::filesystem::directory_iterator(dir.path))
            std::filesystem::remove_all(entry.path());
        if (row.twoKeys)
            makeTwoKeys();
        static std::string listPath;
        // The hook below is a lambda without captures, so it reaches the path through this static
        // variable. It is assigned anew for each row.
        listPath = dir.file("keys");
        {
            StorageHandle s(dir.path);
            ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
            // Refuses to open the main list and nothing else. A save writes the key file first, so
            // gamma.key is complete when the save fails, and no list names it.
            gostkern_internal::SetStorageFaultHook([](u32 call, const char* path) {
                return call == gostkern_internal::FILE_CALL_OPEN && path == listPath;
            });
            EXPECT_NE(save(s.get(), "gamma", 3), GK_SUCCESS);
            // Lifted at once, since the load below has to be able to open the list again.
            gostkern_internal::SetStorageFaultHook(nullptr);
        }
        ASSERT_TRUE(exists(dir.file("gamma.key"))) << "the cut-short save left its key file";
        const Bytes left = readFile(dir.file("gamma.key"));

        logLines().clear();
        std::vector<std::string> names;
        ASSERT_EQ(load(&names), GK_SUCCESS);
        EXPECT_EQ(names, row.listed);
        EXPECT_FALSE(exists(dir.file("gamma.key")));
        const std::string aside = dir.file("discarded");
        // The folder for set-aside files holds wrapped keys, so it is open to its owner alone.
        EXPECT_EQ(modeOf(aside), 0700u);
        const auto kept = snapshot(aside);
        ASSERT_EQ(kept.size(), 1u);
        const std::string keptName = kept.begin()->first;
        // Just the beginning and the end of the new name are fixed, "gamma." and ".key"; what
        // stands between them is left open. The bytes must be those of the cut-short save, so that
        // the key can still be recovered.
        EXPECT_EQ(keptName.rfind("gamma.", 0), 0u) << keptName;
        EXPECT_EQ(keptName.substr(keptName.size() - 4), ".key") << keptName;
        EXPECT_EQ(kept.begin()->second, left);
        const auto told = [] {
            size_t n = 0;
            for (const std::string& line : logLines())
                n += line.find("gamma.key is in no key list") != std::string::npos;
            return n;
        };
        EXPECT_EQ(told(), 1u);

        // Logged once: the next load finds nothing to set aside; the listed
        // keys open as before.
        ASSERT_EQ(load(&names), GK_SUCCESS);
        // The log was not cleared in between, so a count that stays at 1 means the second load
        // added no line.
        EXPECT_EQ(told(), 1u);
        if (row.twoKeys) {
            StorageHandle s(dir.path);
            ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
            EXPECT_EQ(open(s.get(), "alpha", pinA), valueOf(1));
            EXPECT_EQ(open(s.get(), "beta", pinA), valueOf(2));
            expectConsistent();
        }
        EXPECT_EQ(leaked(), 0);
    }
}

TEST_F(KeyStorage, RemoveListedKeyWhoseFileIsGone)
{
    makeTwoKeys();
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    // Deleted behind the back of the loaded record, which still lists beta. The removal then
    // answers as it does for a name that is not stored, because it needs the file to check the
    // PIN.
    unlink(dir.file("beta.key").c_str());
    EXPECT_EQ(RemoveKey(inst(), s.get(), "beta", pinBytes(pinA), pinA.size()), GK_NO_KEY_FILE_IN_STORAGE);
}

// ---- Opening, exporting, re-protecting ---------------------------------

TEST_F(KeyStorage, OpenRewrapsTheKeyFile)
{
    makeTwoKeys();
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    auto before = snapshot(dir.path);
    uint32_t status = 0;
    // A wrong PIN is found out before the rewrap starts, so neither the key file nor a temporary
    // copy is written.
    EXPECT_TRUE(open(s.get(), "alpha", pinB, &status).empty());
    EXPECT_EQ(status, GK_ERROR_PIN);
    EXPECT_EQ(snapshot(dir.path), before) << "nothing changes, no temporary copy";
    EXPECT_TRUE(open(s.get(), "gamma", pinA, &status).empty());
    EXPECT_EQ(status, GK_NO_KEY_FILE_IN_STORAGE);

    Bytes first = open(s.get(), "alpha", pinA, &status);
    EXPECT_EQ(status, GK_SUCCESS);
    Bytes fileAfterFirst = readFile(dir.file("alpha.key"));
    // Each successful open wraps the key anew and rewrites its file. Hence the three versions of
    // the file, before, after the first and after the second open, differ, while the value read
    // stays the same.
    Bytes second = open(s.get(), "alpha", pinA, &status);
    Bytes fileAfterSecond = readFile(dir.file("alpha.key"));
    EXPECT_EQ(first, valueOf(1));
    EXPECT_EQ(first, second);
    EXPECT_NE(fileAfterFirst, before["alpha.key"]);
    EXPECT_NE(fileAfterFirst, fileAfterSecond);
    Bytes old = before["alpha.key"];
    // An open keeps the OID and the salt: both versions agree up to the salt's end, 34 bytes after
    // its offset. A PIN change, in contrast, takes a new salt.
    EXPECT_EQ(Bytes(fileAfterSecond.begin(), fileAfterSecond.begin() + static_cast<long>(saltOffset(old)) + 34),
              Bytes(old.begin(), old.begin() + static_cast<long>(saltOffset(old)) + 34))
        << "same salt";
    EXPECT_FALSE(exists(dir.file("alpha.tmp")));
    expectConsistent();
    EXPECT_EQ(leaked(), 0);
}

TEST_F(KeyStorage, ExpiredKeyCannotBeOpenedExportedOrReprotected)
{
    makeTwoKeys();
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    auto before = snapshot(dir.path);
    uint32_t saved = FakeClock::now();
    FakeClock::now() += FakeClock::lifetime + 1;
    uint32_t status = 0;
    EXPECT_TRUE(open(s.get(), "alpha", pinA, &status).empty());
    EXPECT_EQ(status, GK_ERROR_TIME);
    uint64_t length = 0;
    EXPECT_EQ(ExportKeyFromStorage(inst(), s.get(), "alpha", pinBytes(pinA), pinA.size(), &length, &status), nullptr);
    EXPECT_EQ(status, GK_ERROR_TIME);
    EXPECT_EQ(ChangeKeyPin(inst(), s.get(), "alpha", pinBytes(pinA), pinA.size(), pinBytes(pinB), pinB.size()),
              GK_ERROR_TIME);
    // Removing with the PIN opens the key first and so fails on an expired one, even though the
    // PIN is right.
    EXPECT_EQ(RemoveKey(inst(), s.get(), "alpha", pinBytes(pinA), pinA.size()), GK_ERROR_TIME);
    FakeClock::now() = saved;
    EXPECT_EQ(snapshot(dir.path), before);
    EXPECT_EQ(leaked(), 0);
}

TEST_F(KeyStorage, ChangeKeyPin)
{
    makeTwoKeys();
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    auto before = snapshot(dir.path);
    // Equal PINs have their own status. The two calls after it fail on a wrong old PIN and on an
    // old PIN passed with a length of 7, and none of the three touches a file.
    EXPECT_EQ(ChangeKeyPin(inst(), s.get(), "alpha", pinBytes(pinA), pinA.size(), pinBytes(pinA), pinA.size()),
              GK_EQUAL_PINS);
    EXPECT_EQ(ChangeKeyPin(inst(), s.get(), "alpha", pinBytes(pinB), pinB.size(), pinBytes(pinA), pinA.size()),
              GK_ERROR_PIN);
    EXPECT_EQ(ChangeKeyPin(inst(), s.get(), "alpha", pinBytes(pinA), 7, pinBytes(pinB), pinB.size()),
              GK_ERROR_BAD_ARGS);
    EXPECT_EQ(snapshot(dir.path), before);

    EXPECT_EQ(ChangeKeyPin(inst(), s.get(), "alpha", pinBytes(pinA), pinA.size(), pinBytes(pinB), pinB.size()),
              GK_SUCCESS);
    Bytes after = readFile(dir.file("alpha.key"));
    Bytes old = before["alpha.key"];
    // Steps over the tag and length bytes to the 32 salt bytes themselves. They have to differ, as
    // a PIN change does not reuse the salt of the old PIN.
    size_t at = saltOffset(old) + 2;
    EXPECT_NE(Bytes(after.begin() + static_cast<long>(at), after.begin() + static_cast<long>(at) + 32),
              Bytes(old.begin() + static_cast<long>(at), old.begin() + static_cast<long>(at) + 32))
        << "a new salt";
    EXPECT_FALSE(exists(dir.file("alpha.tmp")));
    expectConsistent();
    uint32_t status = 0;
    EXPECT_TRUE(open(s.get(), "alpha", pinA, &status).empty());
    EXPECT_EQ(status, GK_ERROR_PIN);
    // The open under the old PIN must fail and the one under the new PIN must give the same value
    // as before: the key is wrapped differently but not replaced.
    EXPECT_EQ(open(s.get(), "alpha", pinB), valueOf(1));

    // PINs of 8 and 9 bytes sharing their first 8 differ.
    std::string nine = pinB + "!";
    EXPECT_EQ(ChangeKeyPin(inst(), s.get(), "alpha", pinBytes(pinB), pinB.size(), pinBytes(nine), nine.size()),
              GK_SUCCESS);
    EXPECT_EQ(open(s.get(), "alpha", nine), valueOf(1));
    std::vector<std::string> names;
    EXPECT_EQ(load(&names), GK_SUCCESS);
    EXPECT_EQ(names, both);
    EXPECT_EQ(leaked(), 0);
}

TEST_F(KeyStorage, ExportRefusals)
{
    makeTwoKeys();
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    uint32_t error = 0;
    uint64_t length = 0;
    EXPECT_EQ(ExportKeyFromStorage(inst(), s.get(), "a.b", pinBytes(pinA), pinA.size(), &length, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    EXPECT_EQ(ExportKeyFromStorage(inst(), s.get(), "gamma", pinBytes(pinA), pinA.size(), &length, &error), nullptr);
    EXPECT_EQ(error, GK_NO_KEY_FILE_IN_STORAGE);
    // Without a place for the length the caller could not use the record, so this is refused even
    // with a good name and PIN.
    EXPECT_EQ(ExportKeyFromStorage(inst(), s.get(), "alpha", pinBytes(pinA), pinA.size(), nullptr, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    EXPECT_EQ(ExportKeyFromStorage(inst(), s.get(), "alpha", pinBytes(pinB), pinB.size(), &length, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_PIN);
}

// A folder where a storage file should be is a failed read, not an attempt
// to allocate the huge size its end seeks to.
TEST(StorageFiles, AFolderIsNoFileToRead)
{
    TempDir dir;
    u8* data = nullptr;
    // Starts at 1, so the 0 expected below proves that the call clears the length on failure and
    // does not merely leave it alone.
    u64 length = 1;
    EXPECT_EQ(ReadWholeFile(dir.path.c_str(), &data, &length), GK_FAIL);
    EXPECT_EQ(data, nullptr);
    EXPECT_EQ(length, 0u);
}

// ---- Failed writes are reported ----------------------------------------
// A main file is made unwritable by a folder standing where it should be; a
// mirror by the fault seam, since a folder there would already make the
// record's folder check reload (and that load fail).

TEST_F(KeyStorage, FailedWritesAreReported)
{
    struct Case {
        const char* blocked;
        bool folder;
        // The status expected of the save. A main file that cannot be written gives GK_FAIL; a
        // mirror gives GK_UNKNOWN, so a caller can tell the two apart.
        uint32_t save;
    };
    for (const Case& c : {Case{"gamma.key", true, GK_FAIL}, Case{"keys", true, GK_FAIL},
                          Case{"checksum", true, GK_FAIL}, Case{"keys.old", false, GK_UNKNOWN},
                          Case{"checksum.old", false, GK_UNKNOWN}}) {
        SCOPED_TRACE(c.blocked);
        TempDir::removeTree(dir.path);
        mkdir(dir.path.c_str(), 0700);
        makeTwoKeys();
        StorageHandle s(dir.path);
        ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
        std::string blocked = dir.file(c.blocked);
        if (c.folder) {
            unlink(blocked.c_str());
            mkdir(blocked.c_str(), 0700);
            // A folder inside the folder keeps it from being removed by a plain rmdir, so the
            // obstacle stays in place during the save.
            mkdir((blocked + "/x").c_str(), 0700);
            EXPECT_EQ(save(s.get(), "gamma", 3), c.save);
            // Takes the obstacle away but does not bring the file back. For "keys" and "checksum"
            // the load at the end of the loop therefore finds the main file missing and has to
            // recover from the mirror.
            TempDir::removeTree(blocked);
        } else {
            FailingFileCalls counting;
            ASSERT_EQ(save(s.get(), "gamma", 3), GK_SUCCESS);
            size_t n = 0;
            // A first save that succeeds records its file calls, and this loop looks for the one
            // that opens the mirror for writing. The index counts from 0 and the failing call from
            // 1, hence n + 1 below: a match at index 6 makes the seventh call fail.
            while (n < fileCalls.size() &&
                   !(fileCalls[n].call == gostkern_internal::FILE_CALL_OPEN && fileCalls[n].path == blocked)) {
                ++n;
            }
            ASSERT_LT(n, fileCalls.size());
            counting.lift();
            // Takes gamma out again so that the second save starts with the same two keys and goes
            // through the same calls in the same order. Otherwise the call number found above
            // would not fit.
            ASSERT_EQ(RemoveKey(inst(), s.get(), "gamma", pinBytes(pinA), pinA.size()), GK_SUCCESS);
            FailingFileCalls failing(n + 1);
            EXPECT_EQ(save(s.get(), "gamma", 3), c.save);
        }
        std::vector<std::string> names;
        // Whichever write failed, the storage must still load. Which keys it then lists is not
        // checked here.
        EXPECT_EQ(load(&names), GK_SUCCESS);
    }
}

// A temporary copy that cannot be deleted after a complete rewrite: the
// open and the PIN change answer success, the new state is in force, and the
// next load removes the copy.
TEST_F(KeyStorage, TemporaryCopyThatStaysIsLoggedOnly)
{
    makeTwoKeys();
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    static std::string tmpPath;
    tmpPath = dir.file("alpha.tmp");
    // Refuses the deletion of this one copy; other file calls go through. The path is static
    // because the hook is a lambda without captures.
    gostkern_internal::SetStorageFaultHook([](u32 call, const char* path) {
        return call == gostkern_internal::FILE_CALL_REMOVE && path == tmpPath;
    });
    uint32_t status = 0;
    EXPECT_EQ(open(s.get(), "alpha", pinA, &status), valueOf(1));
    EXPECT_EQ(status, GK_SUCCESS);
    EXPECT_TRUE(exists(tmpPath));
    // Runs while the copy from the open above is still lying there, so a rewrite must cope with an
    // old copy under the name it needs.
    EXPECT_EQ(ChangeKeyPin(inst(), s.get(), "alpha", pinBytes(pinA), pinA.size(), pinBytes(pinB), pinB.size()),
              GK_SUCCESS);
    gostkern_internal::SetStorageFaultHook(nullptr);
    expectConsistent();
    EXPECT_EQ(open(s.get(), "alpha", pinB), valueOf(1));
    // The old PIN must be dead although the undeleted copy may still be wrapped under it: an open
    // goes by the key file and not by the copy.
    EXPECT_TRUE(open(s.get(), "alpha", pinA, &status).empty());
    EXPECT_EQ(status, GK_ERROR_PIN);
    // A later save must not trip over the leftover either, nor may the copy appear among the names
    // after the load.
    EXPECT_EQ(save(s.get(), "gamma", 3), GK_SUCCESS);
    std::vector<std::string> names;
    EXPECT_EQ(load(&names), GK_SUCCESS);
    EXPECT_EQ(names, (std::vector<std::string>{"alpha", "beta", "gamma"}));
    EXPECT_FALSE(exists(tmpPath)) << "the load removes the leftover copy";
    EXPECT_EQ(leaked(), 0);
}

}  // namespace

// ---- The engine's own checksum digest and PIN keys -----------------------

namespace {

const _storageCrypto* engineTable()
{
    gostkern_internal::SetStorageCrypto(nullptr);
    const _storageCrypto* engine = GetStorageCrypto();
    gostkern_internal::SetStorageCrypto(standInCrypto());
    return engine;
}

}  // namespace

// "checksum" from the engine's Streebog-256 equals libgcrypt's over the key files.
TEST_F(KeyStorage, EngineChecksumMatchesAnIndependentStreebog)
{
    const _storageCrypto* engine = engineTable();
    _storageCrypto mixed = *standInCrypto();
    mixed.digestInit = engine->digestInit;
    mixed.digestUpdate = engine->digestUpdate;
    mixed.digestFinal = engine->digestFinal;
    mixed.digestFree = engine->digestFree;
    gostkern_internal::SetStorageCrypto(&mixed);
    StorageHandle s(dir.path);
    ASSERT_EQ(LoadStorage(inst(), s.get()), GK_SUCCESS);
    for (uint8_t i = 0; i < 5; ++i) {
        std::string name = "k" + std::to_string(i);
        ASSERT_EQ(save(s.get(), name.c_str(), i), GK_SUCCESS);
        // Checked after each save, so the digest is compared over one to five key files and not
        // for one input length alone.
        EXPECT_EQ(readFile(dir.file("checksum")), checksumOfList(dir.path, "keys")) << name;
    }
    // Removes a key from the middle, which means the remaining files have to be hashed again in
    // list order.
    ASSERT_EQ(RemoveKey(inst(), s.get(), "k2", pinBytes(pinA), pinA.size()), GK_SUCCESS);
    EXPECT_EQ(readFile(dir.file("checksum")), checksumOfList(dir.path, "keys"));
    EXPECT_EQ(load(), GK_SUCCESS);
    gostkern_internal::SetStorageCrypto(standInCrypto());
}

// The PIN keys are the halves of PBKDF2 (2000 iterations) over PIN and salt.
TEST_F(KeyStorage, EnginePinKeysAreThePbkdf2Halves)
{
    const _storageCrypto* engine = engineTable();
    uint8_t salt[32];
    for (int i = 0; i < 32; ++i) {
        // Distinct values from 0 to 31 * 7 = 217, which fit in a byte, so a salt read in the wrong
        // order or cut short would change the result.
        salt[i] = static_cast<uint8_t>(i * 7);
    }
    uint8_t expected[64];
    // One run gives 64 bytes: the first 32 are expected as the encryption key and the last 32 as
    // the MAC key.
    ASSERT_EQ(PBKDF2(inst(), pinBytes(pinA), pinA.size(), salt, 32, expected, 2000, 1), GK_SUCCESS);
    _secretKey* enc = nullptr;
    _secretKey* mac = nullptr;
    ASSERT_EQ(engine->derivePinKeys(inst(), pinBytes(pinA), pinA.size(), salt, 32, &enc, &mac), GK_SUCCESS);
    for (int half = 0; half < 2; ++half) {
        _secretKey* k = half == 0 ? enc : mac;
        ASSERT_EQ(GetKeyType(k), KEY_TYPE_GOSTR3412_2015);
        const u32* share = GetKeyShare(k);
        const u32* mask = GetKeyMask(k);
        for (int w = 0; w < 8; ++w) {
            // The engine keeps a key in two parts, a share and a mask, and the key word is their
            // sum modulo 2^32. Neither part alone can be compared with the expected bytes.
            u32 word = share[w] + mask[w];
            // The words are big-endian within each half. For the MAC key (half 1) and word 2 the
            // offset is 32 + 8 = 40, so bytes 40 to 43 form the word, byte 40 being the highest.
            const uint8_t* b = expected + 32 * half + 4 * w;
            EXPECT_EQ(word, (u32(b[0]) << 24) | (u32(b[1]) << 16) | (u32(b[2]) << 8) | b[3]) << half << " " << w;
        }
    }
    EXPECT_EQ(GetKeyMask(enc)[0], GetKeyMask(mac)[0]) << "one mask for both";
    DeleteKey(inst(), enc);
    DeleteKey(inst(), mac);
}
