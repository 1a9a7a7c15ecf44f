// The key operations of crypto::Engine in a temporary home with the scripted
// windows: the life of a key from creation to removal, the cache, the
// password windows, import, and the budget of generated keys.
#include <gtest/gtest.h>

#include <gostkern.h>

#include <cstdlib>
#include <regex>

#include "EngineFixture.h"
#include "Hex.h"
#include "LogCapture.h"
#include "Users/Users.h"
#include "Window/Window.h"
#include "exceptions/Exceptions.h"
#include "hoardix/Exceptions.h"
#include "TimeScale.h"

namespace fs = std::filesystem;

namespace {

const char* const tc26A = "1.2.643.7.1.2.1.1.1";
const char* const tc26A512 = "1.2.643.7.1.2.1.2.1";

using Bytes = std::vector<uint8_t>;

// The engine status of the error the action throws.
template <class F>
uint32_t engineStatus(F&& action)
{
    try {
        action();
    } catch (const exceptions::crypto::Base& error) {
        return error.engineCode();
    }
    return GK_SUCCESS;
}

class KeyOperations : public cryptotest::EngineHome {
protected:
    std::vector<std::string> listed(const crypto::Engine& engine)
    {
        return engine.keysUsis().usis;
    }

    // Each window call of the log as its call name and text.
    std::vector<std::string> windows()
    {
        static const std::regex call("\"call\":\"([^\"]*)\"");
        static const std::regex text("\"text\":\"((?:[^\"\\\\]|\\\\.)*)\"");
        std::vector<std::string> found;
        for (const std::string& line : calls()) {
            std::smatch match;
            std::string shown = std::regex_search(line, match, call) ? match[1].str() : line;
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
        const fs::path key = root / "public.key";
        cryptotest::writeFile(key, std::string(publicKey.begin(), publicKey.end()));
        const std::string command = testsupport::timeoutCommand(60) + "gost12sum '" + key.string() + "' > '" + key.string() + ".sum'";
        if (std::system(command.c_str()) != 0)
            return "gost12sum failed";
        const Bytes digest = testsupport::fromHex(cryptotest::readFile(key.string() + ".sum").substr(0, 64));
        cryptotest::writeFile(root / "digest", std::string(digest.begin(), digest.end()));
        const std::string encode = testsupport::timeoutCommand(60) + "base32 -w0 '" + (root / "digest").string() + "' > '" +
                                   (root / "digest.b32").string() + "'";
        if (std::system(encode.c_str()) != 0)
            return "base32 failed";
        std::string text = cryptotest::readFile(root / "digest.b32");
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
    ASSERT_EQ(reversed.size(), 64u);
    EXPECT_EQ(reversed, crypto::Engine::reverseCoordinates(plain));
    const hoardix::Usi usi(cryptotest::streebog256(reversed));
    EXPECT_EQ(usi.size(), 52u);
    EXPECT_EQ(usi, independentUsi(reversed));

    engine->saveSecretKey(key, usi, std::string("first-pin"), std::string("Signing key"));
    current->keys->set(usi, KeyMetadata(engine->listKeys(), usi, "Signing key", key, reversed));
    EXPECT_EQ(hoardix::Json::dump(engine->keysUsis()), "[{\"usi\":\"" + usi + "\"}]");
    EXPECT_TRUE(windows().empty());

    // Opened with the PIN, then served from the cache under the same PIN.
    const crypto::Engine::Key opened = engine->getSecretKey(usi, std::string("first-pin"));
    EXPECT_EQ(engine->publicKey(opened, true), reversed);
    EXPECT_EQ(engine->getSecretKey(usi, std::string("first-pin")), opened);
    EXPECT_EQ(engine->keys().size(), 1u);

    const Bytes container = engine->exportKey(usi, std::string("first-pin"));
    EXPECT_FALSE(container.empty());

    // Another storage takes the container; its USI is the digest's base32.
    auto other = makeEngine("other");
    auto imported = other->importKey(container, std::string("first-pin"), "Signing key");
    EXPECT_EQ(std::any_cast<hoardix::Usi>(imported.at("usi")), usi);
    EXPECT_EQ(other->publicKey(std::any_cast<crypto::Engine::Key>(imported.at("result")), true), reversed);
    EXPECT_EQ(listed(*other), std::vector<std::string>{usi});
    // Again: refused as already stored; it stays one container.
    EXPECT_THROW(other->importKey(container, std::string("first-pin"), "Signing key"), exceptions::Repeated);
    EXPECT_EQ(listed(*other), std::vector<std::string>{usi});
    EXPECT_NE(other->getSecretKey(usi, std::string("first-pin")), nullptr);

    // Opened again through the window: a second entry of the USI.
    answers("pin first-pin\n");
    engine->getSecretKey(usi, std::nullopt);
    EXPECT_EQ(engine->keys().size(), 2u);
    clearCalls();

    // A new PIN: the old one opens nothing any more, from no cache entry either.
    engine->changeKeyPin(usi, std::string("first-pin"), std::string("second-pin"));
    EXPECT_EQ(engine->keys().size(), 0u);
    EXPECT_THROW(engine->getSecretKey(usi, std::string("first-pin")), exceptions::InvalidPassword);
    EXPECT_EQ(engine->publicKey(engine->getSecretKey(usi, std::string("second-pin")), true), reversed);

    engine->removeKey(usi, std::string("second-pin"));
    EXPECT_TRUE(listed(*engine).empty());
    EXPECT_FALSE(current->keys->has(usi));
    EXPECT_EQ(engine->keys().size(), 0u);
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
    current->keys->set(usi, KeyMetadata(engine->listKeys(), usi, "Пятьсот двенадцать", key, std::nullopt));

    // The typed PIN opens the key, and the key is cached under it.
    answers("pin wrong-pin-1\npin typed-pin-1\n");
    const crypto::Engine::Key opened = engine->getSecretKey(usi, std::nullopt);
    EXPECT_EQ(engine->getSecretKey(usi, std::string("typed-pin-1")), opened);
    EXPECT_EQ(windows(), (std::vector<std::string>{
                             "InitWindow_NewPassword Создайте пароль ключа \"Пятьсот двенадцать\"",
                             "InitWindow_Password Введите пароль для ключа \"Пятьсот двенадцать\"",
                             "InitWindow_Password Введите пароль для ключа \"Пятьсот двенадцать\""}));
    // The wrong one cost an attempt of the name, which the right one gave back.
    EXPECT_EQ(crypto::window::attempts.get("Пятьсот двенадцать"), 10u);

    // Export and removal count by USI; a wrong given PIN costs one there.
    EXPECT_THROW(engine->exportKey(usi, std::string("wrong-pin-2")), exceptions::InvalidPassword);
    EXPECT_EQ(crypto::window::attempts.get(usi), 9u);
    EXPECT_EQ(crypto::window::attempts.get("Пятьсот двенадцать"), 10u);

    // Without windows the client gets the description of the window.
    globalContext()->noGui = true;
    try {
        engine->getSecretKey(usi, std::nullopt);
        ADD_FAILURE() << "no exception";
    } catch (const exceptions::NoGui& error) {
        EXPECT_NE(std::string(error.what()).find("\"type\":\"existent password\""), std::string::npos)
            << error.what();
    }
    EXPECT_THROW(engine->changeKeyPin(usi, std::string("typed-pin-1"), std::nullopt), exceptions::NoGui);
    // The old PIN was right: the failure was the new one's window.
    EXPECT_NE(engine->getSecretKey(usi, std::string("typed-pin-1")), nullptr);
    EXPECT_TRUE(failures.empty());
}

TEST_F(KeyOperations, ImportRefusesWhatIsNoContainerOfThePin)
{
    auto engine = makeEngine();
    try {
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
    damaged[damaged.size() / 2] ^= 0x01;
    const std::vector<Bytes> refused = {container, damaged, Bytes(container.begin(), container.end() - 1),
                                        Bytes{1, 2, 3}};
    for (size_t i = 0; i < refused.size(); ++i) {
        const std::string pin = i == 0 ? "wrong-pin-1" : "export-pin-1";
        EXPECT_THROW(other->importKey(refused[i], pin, "Imported"), exceptions::Base) << i;
    }
    EXPECT_TRUE(listed(*other).empty());
    EXPECT_EQ(std::any_cast<hoardix::Usi>(other->importKey(container, std::string("export-pin-1"), "Imported").at("usi")),
              usi);
    EXPECT_TRUE(failures.empty());
}

TEST_F(KeyOperations, ACurveThatDoesNotSuitTheTypeIsRefusedWithoutStopping)
{
    auto engine = makeEngine();
    EXPECT_EQ(engineStatus([&] { engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_512, tc26A, false); }),
              GK_ERROR_BAD_ARGS);
    EXPECT_EQ(engineStatus([&] { engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, "1.2.3.4", false); }),
              GK_ERROR_BAD_ARGS);
    EXPECT_NE(engine->composeSecretKey(KEY_TYPE_GOSTR3412_2015, "", false), nullptr);
    EXPECT_TRUE(failures.empty());
}

TEST_F(KeyOperations, TheEleventhKeyAsksForANewSeedAndEndsTheSessions)
{
    auto engine = makeEngine();
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(CheckNumberOfGeneratedKeys(engine->instance()), GK_SUCCESS) << i;
        const crypto::Engine::Key key = engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, tc26A, true);
        engine->saveSecretKey(key, usiOf(*engine, key), std::string("budget-pin"), "Key " + std::to_string(i));
    }
    EXPECT_EQ(CheckNumberOfGeneratedKeys(engine->instance()), GK_FAIL);
    EXPECT_TRUE(windows().empty());

    // Without the budget check nothing is re-seeded.
    const _cryptoLibraryInstance* spent = engine->instance();
    EXPECT_NE(engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, tc26A, false), nullptr);
    EXPECT_EQ(engine->instance(), spent);
    EXPECT_TRUE(windows().empty());

    crypto::authentication::Users::instance().users.emplace("someone", crypto::authentication::User());
    crypto::authentication::Users::instance().tokens.emplace("token", crypto::authentication::User());
    answers(std::string(cryptotest::fixedSeed) + "\n");
    EXPECT_NE(engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, tc26A, true), nullptr);
    EXPECT_NE(engine->instance(), spent);
    EXPECT_EQ(CheckNumberOfGeneratedKeys(engine->instance()), GK_SUCCESS);
    EXPECT_EQ(windows().back(), "BIORNG_GetResult");
    EXPECT_TRUE(crypto::authentication::Users::instance().users.empty());
    EXPECT_TRUE(crypto::authentication::Users::instance().tokens.empty());
    // The new key box keeps the PRNG password: the count goes on from it.
    const crypto::Engine::Key key = engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, tc26A, true);
    engine->saveSecretKey(key, usiOf(*engine, key), std::string("budget-pin"), std::string("Key 11"));
    EXPECT_EQ(listed(*engine).size(), 11u);
    EXPECT_TRUE(failures.empty());
}

TEST_F(KeyOperations, AKeyWhoseRecordsFailIsTakenBackWithItsCountSpent)
{
    auto engine = makeEngine();
    crypto::Engine::Records failing;
    int undone = 0;
    failing.write = [](const hoardix::Usi&, const crypto::Engine::Key&) {
        throw hoardix::exceptions::CanNotWriteFile("records.json");
    };
    failing.undo = [&](const hoardix::Usi&) { ++undone; };
    // A key is counted before it is stored: failed saves keep no key and
    // spend the budget all the same.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(CheckNumberOfGeneratedKeys(engine->instance()), GK_SUCCESS) << i;
        const crypto::Engine::Key key = engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, tc26A, false);
        EXPECT_THROW(engine->saveSecretKey(key, usiOf(*engine, key), std::string("budget-pin"), "Key", failing),
                     hoardix::exceptions::CanNotWriteFile);
        EXPECT_TRUE(listed(*engine).empty()) << i;
    }
    EXPECT_EQ(undone, 10);
    EXPECT_NE(CheckNumberOfGeneratedKeys(engine->instance()), GK_SUCCESS);

    // Records that are written keep the key, counted.
    int written = 0;
    crypto::Engine::Records records;
    records.write = [&](const hoardix::Usi&, const crypto::Engine::Key&) { ++written; };
    const crypto::Engine::Key key = engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, tc26A, false);
    engine->saveSecretKey(key, usiOf(*engine, key), std::string("budget-pin"), "Kept", records);
    EXPECT_EQ(written, 1);
    EXPECT_EQ(listed(*engine), std::vector<std::string>{usiOf(*engine, key)});
}

TEST_F(KeyOperations, KeysStoredWithoutTheirRecordAreDiscardedAtTheNextSetUp)
{
    struct Row {
        const char* what;
        bool record;
        bool request;
        bool kept;
    };
    const std::vector<Row> rows = {{"with its record", true, false, true},
                                   {"without any record", false, false, false},
                                   {"named by a request only", false, true, true}};
    auto engine = makeEngine();
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        const crypto::Engine::Key key = engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, tc26A, false);
        const hoardix::Usi usi = usiOf(*engine, key);
        engine->saveSecretKey(key, usi, std::string("stored-pin"), std::string(row.what));
        if (row.record)
            current->keys->set(usi, KeyMetadata(engine->listKeys(), usi, row.what, key, std::nullopt));
        if (row.request)
            current->requests->set(usi, hoardix::Item<CsrGenMetadata>(
                                            {}, hoardix::Json::parse<CsrGenMetadata>(
                                                    "{\"subjectName\": \"CN=Request\", \"keyUsi\": \"" + usi + "\"}")));
        if (row.kept)
            expected.push_back(usi);
    }
    ASSERT_EQ(listed(*engine).size(), rows.size());
    engine.reset();
    engine = makeEngine();
    EXPECT_EQ(listed(*engine), expected);
    EXPECT_TRUE(failures.empty());
    // The storage's files agree: a later set-up lists the same keys.
    engine.reset();
    EXPECT_EQ(listed(*makeEngine()), expected);
}

TEST_F(KeyOperations, AGivenPinOfTheWrongLengthIsAWrongPin)
{
    auto engine = makeEngine();
    const crypto::Engine::Key key = engine->composeSecretKey(KEY_TYPE_GOSTR3410_2012_256_SIGN, tc26A, false);
    const hoardix::Usi usi = usiOf(*engine, key);
    EXPECT_EQ(engineStatus([&] { engine->saveSecretKey(key, usi, std::string("short"), std::string("Short")); }),
              GK_ERROR_PIN);
    EXPECT_EQ(engineStatus([&] { engine->saveSecretKey(key, usi, std::string(65, 'p'), std::string("Long")); }),
              GK_ERROR_PIN);
    EXPECT_TRUE(listed(*engine).empty());
    engine->saveSecretKey(key, usi, std::string(64, 'p'), std::string("Longest"));
    current->keys->set(usi, KeyMetadata(engine->listKeys(), usi, "Longest", key, std::nullopt));
    EXPECT_THROW(engine->getSecretKey(usi, std::string("")), exceptions::InvalidPassword);
    EXPECT_NE(engine->getSecretKey(usi, std::string(64, 'p')), nullptr);
    EXPECT_TRUE(failures.empty());
}

}  // namespace
