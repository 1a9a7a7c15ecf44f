// The key operations of crypto::Engine in a temporary home with the scripted
// windows: the life of a key from creation to removal, the cache, the
// password windows, import, and the budget of generated keys.
#include <gtest/gtest.h>

#include <gostkern.h>

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <regex>

#include "EngineFixture.h"
#include "Hex.h"
#include "LogCapture.h"
#include "Users/Users.h"
#include "Window/Window.h"
#include "exceptions/Exceptions.h"
#include "hoardix/StorageExceptions.h"
#include "TimeScale.h"
#include "UnrecordedKeys.h"

namespace fs = std::filesystem;

namespace {

// Identifiers of the GOST R 34.10-2012 curve parameters, the first for 256-bit keys and the second
// for 512-bit keys. They must be paired with a key type of the same size: the engine answers a
// mismatch with GK_ERROR_BAD_ARGS.
const char* const tc26A = "1.2.643.7.1.2.1.1.1";
const char* const tc26A512 = "1.2.643.7.1.2.1.2.1";

using Bytes = std::vector<uint8_t>;

// The engine status of the error the action throws.
template <class F>
uint32_t engineStatus(F&& action)
{
    // Just the engine's own exceptions are turned into a status. Any other type passes through and
    // fails the test that called.
    try {
        action();
    } catch (const exceptions::crypto::Base& error) {
        return error.engineCode();
    }
    // An action that throws nothing counts as GK_SUCCESS, so a check for an error status also
    // fails when no error came.
    return GK_SUCCESS;
}

// A key's life is split into separate steps: composeSecretKey makes it in memory, usiOf gives its
// USI, saveSecretKey stores its container and current->keys->set adds its record. The tests leave
// steps out on purpose to get a key without a record, or one that was never stored.
class KeyOperations : public cryptotest::EngineHome {
protected:
    // The order of the engine's list is kept, and tests with several keys compare against it.
    std::vector<std::string> listed(const crypto::Engine& engine)
    {
        return engine.keysUsis().usis;
    }

    // Each window call of the log as its call name and text.
    std::vector<std::string> windows()
    {
        static const std::regex call("\"call\":\"([^\"]*)\"");
        // The pattern steps over backslash pairs, so an escaped quote around a key name does not
        // end the text early. Those quotes are unescaped before the text is returned.
        static const std::regex text("\"text\":\"((?:[^\"\\\\]|\\\\.)*)\"");
        std::vector<std::string> found;
        for (const std::string& line : calls()) {
            std::smatch match;
            // A line without a call name is kept whole, so that something unexpected shows up in
            // the comparison instead of vanishing.
            std::string shown = std::regex_search(line, match, call) ? match[1].str() : line;
            // The text is added after a space when the call has one. A seed call has none and
            // stays a bare name such as BIORNG_GetResult.
            if (std::regex_search(line, match, text))
                shown += " " + std::regex_replace(match[1].str(), std::regex("\\\\\""), "\"");
            found.push_back(shown);
        }
        return found;
    }

    // The USI from gost12sum (which prints the digest in the service's byte
    // order) and base32.
    std::string independentUsi(const Bytes& publicKey)
    {
        // The USI is worked out a second time with command line tools, so that a mistake in the
        // program's own digest or base32 code cannot confirm itself.
        const fs::path key = root / "public.key";
        cryptotest::writeFile(key, std::string(publicKey.begin(), publicKey.end()));
        const std::string command = testsupport::timeoutCommand(60) + "gost12sum '" + key.string() + "' > '" + key.string() + ".sum'";
        // A failed command returns a sentence instead of a USI, and the caller's comparison then
        // prints it as the reason.
        if (std::system(command.c_str()) != 0)
            return "gost12sum failed";
        // The first 64 hex digits are the 32-byte digest, and what follows them in the output is
        // cut off.
        const Bytes digest = testsupport::fromHex(cryptotest::readFile(key.string() + ".sum").substr(0, 64));
        // The digest is written as raw bytes, because base32 has to encode the 32 bytes and not
        // their hex text.
        cryptotest::writeFile(root / "digest", std::string(digest.begin(), digest.end()));
        const std::string encode = testsupport::timeoutCommand(60) + "base32 -w0 '" + (root / "digest").string() + "' > '" +
                                   (root / "digest.b32").string() + "'";
        if (std::system(encode.c_str()) != 0)
            return "base32 failed";
        std::string text = cryptotest::readFile(root / "digest.b32");
        // 32 bytes are 256 bits, which at 5 bits a character take 52 characters, and base32 pads
        // them to 56 with "=". Cutting at the first "=" leaves the 52 characters of a USI.
        return text.substr(0, text.find('='));
    }

    testsupport::LogCapture log;
};

TEST_F(KeyOperations, AKeyIsSavedListedOpenedExportedImportedReprotectedAndRemoved)
{
    auto engine = makeEngine();
    EXPECT_EQ(hoardix::Json::dump(engine->keysUsis()), "[]");

    const crypto::Engine::Key key = engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, tc26A, true);
    const Bytes reversed = engine->publicKey(key, true);
    const Bytes plain = engine->publicKey(key, false);
    // A 256-bit key has a public key of two 32-byte coordinates, 64 bytes in all.
    ASSERT_EQ(reversed.size(), 64u);
    EXPECT_EQ(reversed, crypto::Engine::reverseCoordinates(plain));
    // The USI is the digest of the public key with reversed coordinates. Hashing the plain form
    // would give another USI for the same key.
    const hoardix::Usi usi(cryptotest::streebog256(reversed));
    EXPECT_EQ(usi.size(), 52u);
    EXPECT_EQ(usi, independentUsi(reversed));

    engine->saveSecretKey(key, usi, std::string("first-pin"), std::string("Signing key"));
    // Saving stores the container, while the record is a separate step done by the caller. The
    // removal below is expected to take both away.
    current->keys->set(usi, KeyMetadata(engine->listKeys(), usi, "Signing key", key, reversed));
    EXPECT_EQ(hoardix::Json::dump(engine->keysUsis()), "[{\"usi\":\"" + usi + "\"}]");
    // The PIN was given, so no window was needed.
    EXPECT_TRUE(windows().empty());

    // Opened with the PIN, then served from the cache under the same PIN.
    const crypto::Engine::Key opened = engine->getSecretKey(usi, std::string("first-pin"));
    EXPECT_EQ(engine->publicKey(opened, true), reversed);
    // Getting the very same key object back shows that it came from the cache and was not opened a
    // second time.
    EXPECT_EQ(engine->getSecretKey(usi, std::string("first-pin")), opened);
    EXPECT_EQ(engine->keys().size(), 1u);

    const Bytes container = engine->exportKey(usi, std::string("first-pin"));
    EXPECT_FALSE(container.empty());

    // Another storage takes the container; its USI is the digest's base32.
    auto other = makeEngine("other");
    auto imported = other->importKey(container, std::string("first-pin"), "Signing key");
    // The result is a map of std::any values, and each cast must name the exact stored type or it
    // throws.
    EXPECT_EQ(std::any_cast<hoardix::Usi>(imported.at("usi")), usi);
    EXPECT_EQ(other->publicKey(std::any_cast<crypto::Engine::Key>(imported.at("result")), true), reversed);
    EXPECT_EQ(listed(*other), std::vector<std::string>{usi});
    // Again: refused as already stored; it stays one container.
    EXPECT_THROW(other->importKey(container, std::string("first-pin"), "Signing key"), exceptions::Repeated);
    EXPECT_EQ(listed(*other), std::vector<std::string>{usi});
    // The refused second import has not harmed the container already stored: it still opens with
    // its PIN.
    EXPECT_NE(other->getSecretKey(usi, std::string("first-pin")), nullptr);

    // Opened again through the window: a second entry of the USI.
    answers("pin first-pin\n");
    // Without a given PIN the window is asked even though the key is already in the cache. A
    // cached key is not handed out without a PIN.
    engine->getSecretKey(usi, std::nullopt);
    EXPECT_EQ(engine->keys().size(), 2u);
    clearCalls();

    // A new PIN: the old one opens nothing any more, from no cache entry either.
    engine->changeKeyPin(usi, std::string("first-pin"), std::string("second-pin"));
    // The change of PIN drops both cache entries of the USI, the one opened with a given PIN and
    // the one opened through the window.
    EXPECT_EQ(engine->keys().size(), 0u);
    EXPECT_THROW(engine->getSecretKey(usi, std::string("first-pin")), exceptions::InvalidPassword);
    EXPECT_EQ(engine->publicKey(engine->getSecretKey(usi, std::string("second-pin")), true), reversed);

    engine->removeKey(usi, std::string("second-pin"));
    EXPECT_TRUE(listed(*engine).empty());
    // The removal takes the record and the cache entry along with the container.
    EXPECT_FALSE(current->keys->has(usi));
    EXPECT_EQ(engine->keys().size(), 0u);
    // The second removal fails as a storage error, not as a wrong PIN, because the key is gone.
    EXPECT_THROW(engine->removeKey(usi, std::string("second-pin")), hoardix::exceptions::Base);
    EXPECT_TRUE(windows().empty());
    EXPECT_TRUE(failures.empty());
}

TEST_F(KeyOperations, PinsNotGivenAreAskedInTheWindowsOfTheKeyName)
{
    auto engine = makeEngine();
    const crypto::Engine::Key key = engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_512, tc26A512, false);
    const hoardix::Usi usi = usiOf(*engine, key);
    answers("pin typed-pin-1\n");
    engine->saveSecretKey(key, usi, std::nullopt, std::string("Пятьсот двенадцать"));
    // getSecretKey gets just a USI, so the name its window shows has to come from this record.
    // saveSecretKey gets the name as an argument.
    current->keys->set(usi, KeyMetadata(engine->listKeys(), usi, "Пятьсот двенадцать", key, std::nullopt));

    // The typed PIN opens the key, and the key is cached under it.
    answers("pin wrong-pin-1\npin typed-pin-1\n");
    const crypto::Engine::Key opened = engine->getSecretKey(usi, std::nullopt);
    // The PIN typed in the window now works as a given one and returns the same object, so no
    // further window appears in the list below.
    EXPECT_EQ(engine->getSecretKey(usi, std::string("typed-pin-1")), opened);
    // One window belongs to the save and two to the opening, where the first answer was wrong.
    EXPECT_EQ(windows(), (std::vector<std::string>{
                             "InitWindow_NewPassword Создайте пароль ключа \"Пятьсот двенадцать\"",
                             "InitWindow_Password Введите пароль для ключа \"Пятьсот двенадцать\"",
                             "InitWindow_Password Введите пароль для ключа \"Пятьсот двенадцать\""}));
    // The wrong one cost an attempt of the key, which the right one gave back.
    EXPECT_EQ(crypto::window::attempts.get("opening " + usi), 10u);

    // Export and removal count by USI; a wrong given PIN costs one there.
    EXPECT_THROW(engine->exportKey(usi, std::string("wrong-pin-2")), exceptions::InvalidPassword);
    // A key has two counters: "opening " plus the USI for getSecretKey, and the bare USI for
    // export and removal. The wrong PIN at the export takes the second from 10 to 9 and leaves the
    // first at 10.
    EXPECT_EQ(crypto::window::attempts.get(usi), 9u);
    EXPECT_EQ(crypto::window::attempts.get("opening " + usi), 10u);

    // Without windows the client gets the description of the window.
    globalContext()->noGui = true;
    try {
        // The key is cached under its PIN, but a call without a PIN still needs the window, which
        // noGui turns into an error.
        engine->getSecretKey(usi, std::nullopt);
        ADD_FAILURE() << "no exception";
    } catch (const exceptions::NoGui& error) {
        EXPECT_NE(std::string(error.what()).find("\"type\":\"existent password\""), std::string::npos)
            << error.what();
    }
    // The old PIN is given and right, so it is the missing new PIN that calls for a window.
    EXPECT_THROW(engine->changeKeyPin(usi, std::string("typed-pin-1"), std::nullopt), exceptions::NoGui);
    // The old PIN was right: the failure was the new one's window.
    EXPECT_NE(engine->getSecretKey(usi, std::string("typed-pin-1")), nullptr);
    EXPECT_TRUE(failures.empty());
}

TEST_F(KeyOperations, ImportRefusesWhatIsNoContainerOfThePin)
{
    auto engine = makeEngine();
    try {
        // An empty container is refused for its size, with an error type of its own.
        engine->importKey({}, std::string("some-pin-1"), "Empty");
        ADD_FAILURE() << "no exception";
    } catch (const exceptions::ZeroSize& error) {
        EXPECT_STREQ(error.what(), "Invalid size 0 of key container to import");
    }
    const hoardix::Usi usi =
        storeKey(*engine, KEY_TYPE_GOSTR3410_2012_256_SIGN, tc26A, "export-pin-1", "Exported");
    Bytes container = engine->exportKey(usi, std::string("export-pin-1"));

    auto other = makeEngine("other");
    // A wrong PIN, a damaged container, a cut one, a few bytes: all refused,
    // nothing stored.
    Bytes damaged = container;
    // One flipped bit in the middle leaves the length as it was, so the refusal has to come from
    // the content.
    damaged[damaged.size() / 2] ^= 0x01;
    const std::vector<Bytes> refused = {container, damaged, Bytes(container.begin(), container.end() - 1),
                                        Bytes{1, 2, 3}};
    for (size_t i = 0; i < refused.size(); ++i) {
        // Row 0 is the intact container with a wrong PIN. The other rows use the right PIN, so
        // there it is the bytes that are at fault.
        const std::string pin = i == 0 ? "wrong-pin-1" : "export-pin-1";
        // The rows may fail in different ways, so the common base class is expected. What matters
        // is that each one is refused.
        EXPECT_THROW(other->importKey(refused[i], pin, "Imported"), exceptions::Base) << i;
    }
    EXPECT_TRUE(listed(*other).empty());
    // The untouched container goes in afterwards under its right PIN, which shows that the
    // refusals came from the changes and left nothing behind in the storage.
    EXPECT_EQ(std::any_cast<hoardix::Usi>(other->importKey(container, std::string("export-pin-1"), "Imported").at("usi")),
              usi);
    EXPECT_TRUE(failures.empty());
}

TEST_F(KeyOperations, ACurveThatDoesNotSuitTheTypeIsRefusedWithoutStopping)
{
    auto engine = makeEngine();
    // A 512-bit key type is paired with the 256-bit curve here.
    EXPECT_EQ(engineStatus([&] { engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_512, tc26A, false); }),
              GK_ERROR_BAD_ARGS);
    EXPECT_EQ(engineStatus([&] { engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, "1.2.3.4", false); }),
              GK_ERROR_BAD_ARGS);
    // GOST R 34.12-2015 is a block cipher, so its key has no curve that could fail to suit it.
    EXPECT_NE(engine->composeSecretKey(KEY_TYPE_GOSTR3412_2015, "", false), nullptr);
    // Wrong arguments are the request's own error and must not run the failure action that stops
    // the service.
    EXPECT_TRUE(failures.empty());
}

TEST_F(KeyOperations, TheEleventhKeyAsksForANewSeedAndEndsTheSessions)
{
    auto engine = makeEngine();
    // The budget is ten keys: the check succeeds before each pass, for i from 0 to 9, and fails
    // after the tenth.
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(CheckNumberOfGeneratedKeys(engine->instance()), GK_SUCCESS) << i;
        const crypto::Engine::Key key = engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, tc26A, true);
        engine->saveSecretKey(key, usiOf(*engine, key), std::string("budget-pin"), "Key " + std::to_string(i));
    }
    EXPECT_EQ(CheckNumberOfGeneratedKeys(engine->instance()), GK_FAIL);
    EXPECT_TRUE(windows().empty());

    // Without the budget check nothing is re-seeded.
    const _cryptoLibraryInstance* spent = engine->instance();
    // The last argument turns the budget check on. With false the engine makes the key although
    // the budget is spent, and keeps its instance.
    EXPECT_NE(engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, tc26A, false), nullptr);
    EXPECT_EQ(engine->instance(), spent);
    EXPECT_TRUE(windows().empty());

    // A user and a token are put in by hand so that the test can see them cleared by the new seed.
    crypto::authentication::Users::instance().users.emplace("someone", crypto::authentication::User());
    crypto::authentication::Users::instance().tokens.emplace("token", crypto::authentication::User());
    // The script holds a seed and no password line, since the new key box takes over the PRNG
    // password already known.
    answers(std::string(cryptotest::fixedSeed) + "\n");
    EXPECT_NE(engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, tc26A, true), nullptr);
    // spent is just compared as an address and not used again, because the engine now has another
    // instance.
    EXPECT_NE(engine->instance(), spent);
    EXPECT_EQ(CheckNumberOfGeneratedKeys(engine->instance()), GK_SUCCESS);
    // The last window is the one that fetches the seed, so no password window followed it.
    EXPECT_EQ(windows().back(), "BIORNG_GetResult");
    EXPECT_TRUE(crypto::authentication::Users::instance().users.empty());
    EXPECT_TRUE(crypto::authentication::Users::instance().tokens.empty());
    // The new key box keeps the PRNG password: the count goes on from it.
    const crypto::Engine::Key key = engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, tc26A, true);
    engine->saveSecretKey(key, usiOf(*engine, key), std::string("budget-pin"), std::string("Key 11"));
    // Ten keys were saved in the loop and one here. The two composed in between were never saved
    // and so are not listed.
    EXPECT_EQ(listed(*engine).size(), 11u);
    EXPECT_TRUE(failures.empty());
}

TEST_F(KeyOperations, AKeyWhoseRecordsFailIsTakenBackWithItsCountSpent)
{
    auto engine = makeEngine();
    crypto::Engine::Records failing;
    int undone = 0;
    // write stands for the caller's step of storing the records that go with a key. Throwing from
    // it makes the save fail at that point.
    failing.write = [](const hoardix::Usi&, const crypto::Engine::Key&) {
        throw hoardix::exceptions::CanNotWriteFile("records.json");
    };
    failing.undo = [&](const hoardix::Usi&) { ++undone; };
    // A key is counted before it is stored: failed saves keep no key and
    // spend the budget all the same.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(CheckNumberOfGeneratedKeys(engine->instance()), GK_SUCCESS) << i;
        const crypto::Engine::Key key = engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, tc26A, false);
        // The caller gets the exception of write itself. By then the key has been taken back, as
        // the empty list on the next check shows.
        EXPECT_THROW(engine->saveSecretKey(key, usiOf(*engine, key), std::string("budget-pin"), "Key", failing),
                     hoardix::exceptions::CanNotWriteFile);
        EXPECT_TRUE(listed(*engine).empty()) << i;
    }
    // undo ran once for each of the ten failed saves.
    EXPECT_EQ(undone, 10);
    EXPECT_NE(CheckNumberOfGeneratedKeys(engine->instance()), GK_SUCCESS);

    // Records that are written keep the key, counted.
    int written = 0;
    crypto::Engine::Records records;
    records.write = [&](const hoardix::Usi&, const crypto::Engine::Key&) { ++written; };
    // The budget is spent by now, so the key is composed without the check. With it the engine
    // would ask for a new seed, and the script has none.
    const crypto::Engine::Key key = engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, tc26A, false);
    // No undo is set here, since a write that succeeds leaves nothing to take back.
    engine->saveSecretKey(key, usiOf(*engine, key), std::string("budget-pin"), "Kept", records);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(listed(*engine), std::vector<std::string>{usiOf(*engine, key)});
}

// Building an engine never removes a key: the log-in's pass does, over the
// records (below).
TEST_F(KeyOperations, SettingUpAnEngineKeepsKeysWithoutRecords)
{
    // The USI is declared outside the block so that it outlives the engine that stored the key.
    hoardix::Usi usi;
    {
        auto engine = makeEngine();
        // Declared after its engine, so that it goes first.
        const crypto::Engine::Key key = engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, tc26A, false);
        usi = usiOf(*engine, key);
        engine->saveSecretKey(key, usi, std::string("stored-pin"), std::string("Unrecorded"));
    }
    // The first engine is gone, so this one finds the key through the storage on disk. The key has
    // no record and is listed all the same.
    EXPECT_EQ(listed(*makeEngine()), std::vector<std::string>{usi});
}

// The log-in's pass: only a key that no record file names at all goes, kept
// aside; a record that cannot be confirmed is an integrity error and keeps
// its key.
TEST_F(KeyOperations, TheLogInDiscardsOnlyKeysThatNoRecordFileNames)
{
    // The ways a key can be named by the record files: from a whole record with its digest,
    // through damaged ones, to none at all.
    enum class Record { Whole, None, RequestOnly, WithoutDigest, DigestOnly, WrongDigest };
    struct Row {
        const char* what;
        Record record;
        bool kept;
        bool integrityError;
    };
    const std::vector<Row> rows = {
        {"with its record", Record::Whole, true, false},
        {"without any record file", Record::None, false, false},
        {"named by a request only", Record::RequestOnly, true, false},
        {"record without digest", Record::WithoutDigest, true, true},
        {"digest without record", Record::DigestOnly, true, true},
        {"record with a wrong digest", Record::WrongDigest, true, true},
    };
    const fs::path records = home / "current" / "keys";
    auto engine = makeEngine();
    std::vector<std::string> expected;
    std::string discarded;
    std::string discardedBytes;
    std::optional<hoardix::Usi> wrong;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const crypto::Engine::Key key = engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, tc26A, false);
        const hoardix::Usi usi = usiOf(*engine, key);
        engine->saveSecretKey(key, usi, std::string("stored-pin"), std::string(row.what));
        // Four of the six rows get a proper record here. Three of those are damaged further down,
        // and the one called Whole stays as it is.
        if (row.record != Record::None && row.record != Record::RequestOnly)
            current->keys->set(usi, KeyMetadata(engine->listKeys(), usi, row.what, key, std::nullopt));
        // The request names the key by its USI although the key has no record of its own, and that
        // alone must be enough to keep it.
        if (row.record == Record::RequestOnly)
            current->requests->set(usi, hoardix::Item<CsrGenMetadata>(
                                            {}, hoardix::Json::parse<CsrGenMetadata>(
                                                    "{\"subjectName\": \"CN=Request\", \"keyUsi\": \"" + usi + "\"}")));
        const fs::path data = records / (usi + ".json");
        if (row.record == Record::WithoutDigest) {
            ASSERT_TRUE(fs::remove(fs::path(data.string() + ".digest")));
        }
        if (row.record == Record::DigestOnly) {
            ASSERT_TRUE(fs::remove(data));
        }
        if (row.record == Record::WrongDigest) {
            // A trailing space leaves the JSON valid but changes the bytes under the digest. The
            // temporary stream is closed at the end of the statement, so the change is on disk
            // before the pass runs.
            std::ofstream(data, std::ios::app) << " ";
            wrong = usi;
        }
        if (row.kept) {
            expected.push_back(usi);
        } else {
            discarded = usi;
            // The container is read before the pass so that it can be compared with the file set
            // aside.
            std::ifstream in(home / "storage" / "keys" / (usi + ".key"), std::ios::binary);
            discardedBytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    // All six keys must be there before the pass, or a key missing afterwards would prove nothing.
    ASSERT_EQ(listed(*engine).size(), rows.size());
    ASSERT_FALSE(discardedBytes.empty());

    // This capture hides the fixture's member of the same name and is made just before the pass,
    // so that the errors counted below are those of the pass.
    testsupport::LogCapture log;
    discardUnrecordedKeys(*engine);
    EXPECT_EQ(listed(*engine), expected);
    EXPECT_TRUE(failures.empty());
    size_t integrityErrors = 0;
    for (const std::string& line : log.messages(el::Level::Error))
        if (line.find("Integrity of the record of secret key") != std::string::npos)
            ++integrityErrors;
    // Three rows have a record that cannot be confirmed: no digest, no data and a wrong digest.
    EXPECT_EQ(integrityErrors, 3u);
    // The storage's files agree: a later engine lists the same keys (its
    // self-test wants every listed record whole).
    current->keys->rehash(*wrong);
    // The old engine is destroyed before the new one is made. A plain assignment would build the
    // new one first, with both on the same storage for a moment.
    engine.reset();
    engine = makeEngine();
    EXPECT_EQ(listed(*engine), expected);

    // The discarded key file, whole, in a folder only the account may enter.
    const fs::path aside = engine->discardedKeysFolder();
    struct stat info {};
    // lstat does not follow a symbolic link, so a link to a folder would not pass the next check.
    ASSERT_EQ(::lstat(aside.c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    // The mask 07777 takes in the set-user, set-group and sticky bits as well, so none of them may
    // be set either.
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    std::vector<fs::path> kept;
    for (const fs::directory_entry& entry : fs::directory_iterator(aside))
        kept.push_back(entry.path());
    ASSERT_EQ(kept.size(), 1u);
    const std::string name = kept.front().filename().string();
    // The name is the USI, a dot, a part that is not checked here, and ".key" at the end.
    EXPECT_EQ(name.rfind(discarded + ".", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 4), ".key") << name;
    ASSERT_EQ(::lstat(kept.front().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    std::ifstream in(kept.front(), std::ios::binary);
    const std::string keptBytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    EXPECT_EQ(keptBytes, discardedBytes);
    // It imports again under its PIN.
    const auto imported = engine->importKey(Bytes(keptBytes.begin(), keptBytes.end()), std::string("stored-pin"),
                                            "Restored");
    // The import goes into the engine that discarded the key. It is not refused as repeated, so
    // the pass had really taken the key out of the storage.
    EXPECT_EQ(std::any_cast<hoardix::Usi>(imported.at("usi")), hoardix::Usi(discarded));
}

TEST_F(KeyOperations, AGivenPinOfTheWrongLengthIsAWrongPin)
{
    auto engine = makeEngine();
    const crypto::Engine::Key key = engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, tc26A, false);
    const hoardix::Usi usi = usiOf(*engine, key);
    // Five characters are too few and the 65 below are one too many. Both come back as the
    // engine's PIN error and store nothing.
    EXPECT_EQ(engineStatus([&] { engine->saveSecretKey(key, usi, std::string("short"), std::string("Short")); }),
              GK_ERROR_PIN);
    EXPECT_EQ(engineStatus([&] { engine->saveSecretKey(key, usi, std::string(65, 'p'), std::string("Long")); }),
              GK_ERROR_PIN);
    EXPECT_TRUE(listed(*engine).empty());
    // The same key object is saved after two refusals, now with the longest accepted PIN of 64
    // characters.
    engine->saveSecretKey(key, usi, std::string(64, 'p'), std::string("Longest"));
    current->keys->set(usi, KeyMetadata(engine->listKeys(), usi, "Longest", key, std::nullopt));
    EXPECT_THROW(engine->getSecretKey(usi, std::string("")), exceptions::InvalidPassword);
    EXPECT_NE(engine->getSecretKey(usi, std::string(64, 'p')), nullptr);
    EXPECT_TRUE(failures.empty());
}

}  // namespace
