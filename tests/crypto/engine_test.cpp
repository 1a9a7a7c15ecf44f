// crypto::Engine set-up in a temporary folder with the scripted windows: the
// PRNG key box made and reopened, the password attempts, the no-GUI errors,
// the self-tests at start-up.
#include <gtest/gtest.h>

#include <gostkern.h>

#include <sys/mount.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include "Crypto/Engine.h"
#include "EngineFixture.h"
#include "LogCapture.h"
#include "Metastorage.h"
#include "Window/Window.h"
#include "exceptions/CryptoExceptions.h"
#include "exceptions/Exceptions.h"
#include "selftest/Selftest.h"

namespace fs = std::filesystem;

namespace {

using cryptotest::caught;
using cryptotest::prngPassword;

// Each test builds real engines over a storage folder and a PRNG folder under the temporary root,
// while a script given through answers() replies to the windows. The checks then look at the
// window calls in calls(), the key box on disk, the attempt counter and the messages gathered in
// failures. engine() reads the folder members at the moment it is called, so a test can point them
// elsewhere first.
class EngineSetUp : public cryptotest::Scripted {
protected:
    void SetUp() override
    {
        Scripted::SetUp();
        cryptotest::setEngineGlobals();
        home = root / "home";
        // These lines just compute paths under home. The first-run test relies on the engine to
        // make the folder for keys and the key box.
        storageFolder = home / ".Talvex" / "storage" / "keys";
        initFolder = home / ".Talvex" / "init";
    }

    // Stores of different names keep their requests, certificates and CRLs apart but share the one
    // key folder.
    std::shared_ptr<Metastorage> metastorage(const std::string& name)
    {
        const fs::path base = home / "stores" / name;
        return std::make_shared<Metastorage>(base / "requests", base / "certificates", base / "crls", storageFolder,
                                             false);
    }

    // The defaults mean no password given, an existing key box kept and no stores. The failure
    // callback captures this and appends to failures, so an engine must not outlive its fixture.
    // What carries over from one engine to the next is the files and the attempt counter.
    std::unique_ptr<crypto::Engine> engine(std::optional<std::string> password = std::nullopt, bool newPrng = false,
                                           crypto::Engine::Metastorages stores = {})
    {
        return std::make_unique<crypto::Engine>(
            storageFolder, "default", stores, [this](const std::string& text) { failures.push_back(text); },
            initFolder, password, newPrng, home / "stop.txt");
    }

    // A new key box under prngPassword.
    void makeKeyBox()
    {
        // The script is read line by line: the first line answers the seed windows, the "pin" line
        // answers the window for a new password.
        answers(std::string(cryptotest::fixedSeed) + "\npin " + prngPassword + "\n");
        // The returned engine is destroyed at the end of this statement, and the key box file is
        // what stays for the test.
        engine();
        ASSERT_TRUE(fs::exists(initFolder / "keyBoxPrng"));
        // The windows of this preparation are dropped so that a test counts just those of its own
        // steps.
        clearCalls();
    }

    // The counter is found by "PRNG" plus the storage path, so changing storageFolder selects
    // another counter. It is returned by reference, which lets a test refill it by assignment.
    uint64_t& prngAttempts() { return crypto::window::attempts.get("PRNG" + storageFolder.u8string()); }

    fs::path home, storageFolder, initFolder;
    std::vector<std::string> failures;
    testsupport::LogCapture log;
};

// The log's order is kept, so comparing the result checks the sequence of the self-tests as well
// as their outcome. rfind with position 0 matches the prefix at the start of the message and
// nowhere else.
std::vector<std::string> selftestLines(const testsupport::LogCapture& log)
{
    std::vector<std::string> found;
    for (const testsupport::LogLine& line : log.lines())
        if (line.message.rfind("Selftest ", 0) == 0)
            found.push_back(line.message);
    return found;
}

}  // namespace

TEST_F(EngineSetUp, FirstRunMakesTheKeyBoxAndRunsTheSelftests)
{
    answers(std::string(cryptotest::fixedSeed) + "\npin " + prngPassword + "\n");
    const auto made = engine(std::nullopt, false, {metastorage("current"), metastorage("TrustedCA")});
    EXPECT_NE(made->instance(), nullptr);
    EXPECT_NE(made->storage(), nullptr);
    EXPECT_TRUE(fs::exists(initFolder / "keyBoxPrng"));
    EXPECT_TRUE(fs::is_directory(storageFolder));
    // This is an assertion because the next line dereferences the optional.
    ASSERT_TRUE(made->prng().password());
    EXPECT_EQ(*made->prng().password(), prngPassword);

    const std::vector<std::string> windows = calls();
    // Three calls come from two script lines: the seed line serves both the opening of the seed
    // window and the fetching of its result, and the pin line serves the password window.
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_EQ(windows[0], "{\"call\":\"BIORNG_InitWindow\",\"answer\":\"seed\"}");
    EXPECT_EQ(windows[1], "{\"call\":\"BIORNG_GetResult\",\"answer\":\"seed\"}");
    EXPECT_EQ(windows[2],
              "{\"call\":\"InitWindow_NewPassword\",\"title\":\"Создание нового пароля\","
              "\"text\":\"Создайте пароль датчика случайных чисел\",\"registryText\":\"Считыватель:\","
              "\"registry\":\"Файл\",\"containerText\":null,\"container\":null,\"answer\":\"pin\"}");
    // Comparing the whole list makes an extra, missing or reordered self-test fail here.
    EXPECT_EQ(selftestLines(log),
              (std::vector<std::string>{"Selftest certStorage passed", "Selftest gostr34102012-gostr34112012-256 passed",
                                        "Selftest gost34122015-magma passed", "Selftest core passed",
                                        "Selftest keyStorage passed", "Selftest rng passed"}));
    EXPECT_TRUE(failures.empty());
}

TEST_F(EngineSetUp, LaterRunsOpenTheKeyBoxWithItsPassword)
{
    makeKeyBox();
    const std::string box = cryptotest::readFile(initFolder / "keyBoxPrng");

    answers(std::string("pin ") + prngPassword + "\n");
    const auto typed = engine();
    EXPECT_NE(typed->instance(), nullptr);
    std::vector<std::string> windows = calls();
    // A single window, with no seed call before it, shows that the existing box was opened and not
    // made again.
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0],
              "{\"call\":\"InitWindow_Password\",\"title\":\"Введите пароль\","
              "\"text\":\"Введите пароль датчика случайных чисел\",\"registryText\":\"Считыватель:\","
              "\"registry\":\"Файл\",\"containerText\":null,\"container\":null,\"error\":null,\"answer\":\"pin\"}");

    // A password given at log-in opens it without a window, also with no GUI.
    clearCalls();
    // With noGui set, any need for a window would end in NoGui instead of an engine.
    globalContext()->noGui = true;
    const auto given = engine(std::string(prngPassword));
    EXPECT_NE(given->instance(), nullptr);
    EXPECT_TRUE(calls().empty());
    // Opening with the right password leaves the full ten attempts.
    EXPECT_EQ(prngAttempts(), 10u);
}

TEST_F(EngineSetUp, WrongPrngPasswordsCountDownAndStayCounted)
{
    makeKeyBox();
    answers("pin wrong-password-1\npin wrong-password-2\npin " + std::string(prngPassword) + "\n");
    // One construction goes through all three answers: the count falls from 10 to 9 and then 8,
    // and the right password puts it back to 10. The first window has a null error since nothing
    // has been tried yet.
    engine();
    std::vector<std::string> windows = calls();
    ASSERT_EQ(windows.size(), 3u);
    EXPECT_NE(windows[0].find("\"error\":null"), std::string::npos);
    EXPECT_NE(windows[1].find("\"error\":\"Осталось попыток: 9\""), std::string::npos);
    EXPECT_NE(windows[2].find("\"error\":\"Осталось попыток: 8\""), std::string::npos);
    EXPECT_EQ(prngAttempts(), 10u);

    // Ten wrong ones use the counter up; it stays spent for later log-ins.
    clearCalls();
    std::string wrong;
    // Twelve wrong answers are on offer for ten attempts, so the ten calls counted below show that
    // the counter ends the loop and not a lack of answers.
    for (int i = 0; i < 12; ++i)
        wrong += "pin wrong-password-" + std::to_string(i) + "\n";
    answers(wrong);
    caught<exceptions::OverPasswordAttempts>([&] { engine(); });
    EXPECT_EQ(calls().size(), 10u);
    // The tenth window opens after nine failures, which leaves 10 - 9 = 1 attempt to announce.
    EXPECT_NE(calls().back().find("\"error\":\"Осталось попыток: 1\""), std::string::npos);
    EXPECT_EQ(prngAttempts(), 0u);
    // Even the right password is refused once the counter is at zero, and the number of windows
    // stays at ten.
    caught<exceptions::OverPasswordAttempts>([&] { engine(std::string(prngPassword)); });
    EXPECT_EQ(calls().size(), 10u);
    // A spent counter would refuse the next step as well, so it is refilled by hand.
    prngAttempts() = 10;

    // A wrong given password costs one attempt and offers no window.
    const auto invalid = caught<exceptions::InvalidPassword>([&] { engine(std::string("not-the-password")); });
    EXPECT_STREQ(invalid.what(), "entering given password : password is incorrect, attempts left: 9");
    EXPECT_EQ(calls().size(), 10u);
    EXPECT_TRUE(failures.empty());
    // The counter lives in crypto::window and not in the fixture, so the test puts it back to ten
    // itself.
    prngAttempts() = 10;
}

TEST_F(EngineSetUp, NoGuiErrorsNameTheWindow)
{
    globalContext()->noGui = true;
    // With no key box on disk the first window needed is the one for the seed, and the error
    // describes that one.
    EXPECT_STREQ(caught<exceptions::NoGui>([&] { engine(); }).what(), "{\"arguments\":[],\"type\":\"biorng\"}");
    EXPECT_FALSE(fs::exists(initFolder / "keyBoxPrng"));

    // Making the key box needs the scripted windows, so the GUI is on just for this step.
    globalContext()->noGui = false;
    makeKeyBox();
    globalContext()->noGui = true;
    const auto existent = caught<exceptions::NoGui>([&] { engine(); });
    EXPECT_EQ(existent.code(), 1167u);
    // The arguments follow the order of the password window's fields: title, text, reader label,
    // reader, container label, container and error, the last three being null here. The attempts
    // left are given beside them and not inside them.
    EXPECT_STREQ(existent.what(),
                 "{\"arguments\":[\"Введите пароль\",\"Введите пароль датчика случайных чисел\",\"Считыватель:\","
                 "\"Файл\",\"null\",\"null\",\"null\"],\"left\":10,\"type\":\"existent password\"}");
    EXPECT_TRUE(calls().empty());
}

TEST_F(EngineSetUp, NewPrngAndAnUnusableKeyBoxMakeANewOne)
{
    makeKeyBox();
    const std::string first = cryptotest::readFile(initFolder / "keyBoxPrng");

    answers(std::string(cryptotest::fixedSeed) + "\npin another-password\n");
    // The given password fits the existing box, but the request for a new PRNG wins: the box is
    // made again and takes the password typed in the window.
    const auto renewed = engine(std::string(prngPassword), true);
    EXPECT_EQ(*renewed->prng().password(), "another-password");
    EXPECT_NE(cryptotest::readFile(initFolder / "keyBoxPrng"), first);
    // Making a new box costs two seed calls and one password window, the same as a first run.
    EXPECT_EQ(calls().size(), 3u);

    // A key box the engine cannot use is replaced without a question.
    clearCalls();
    // Every entry of the folder is overwritten, so an older copy of the box kept beside it cannot
    // be used in its place.
    for (const fs::directory_entry& entry : fs::directory_iterator(initFolder))
        cryptotest::writeFile(entry.path(), "not a key box");
    answers(std::string(cryptotest::fixedSeed) + "\npin third-password\n");
    // The password given here belonged to the box just overwritten. It does not carry over to the
    // new box, whose password comes from the window.
    const auto recovered = engine(std::string("another-password"));
    EXPECT_EQ(*recovered->prng().password(), "third-password");
    EXPECT_EQ(calls().size(), 3u);
    bool warned = false;
    for (const std::string& line : log.messages(el::Level::Warning))
        warned = warned || line.find("is missing or unusable, creating a new one: ERROR_NO_PRNG_FILE") !=
                               std::string::npos;
    EXPECT_TRUE(warned);
}

TEST_F(EngineSetUp, ASeedThatFailsItsCheckMakesNoEngine)
{
    answers("seed-bad\npin " + std::string(prngPassword) + "\n");
    const auto error = caught<exceptions::ErrorWindow>([&] { engine(); });
    EXPECT_STREQ(error.what(), "Error dealing with window : generating random sequence (zero BioRNG result)");
    EXPECT_FALSE(fs::exists(initFolder / "keyBoxPrng"));
    // The password answer is still unread, so the engine gave up at the seed, before asking for a
    // password.
    EXPECT_EQ(answersLeft(), "pin " + std::string(prngPassword) + "\n");
}

TEST_F(EngineSetUp, AFailingSelftestStopsTheServiceAndTheLaterOnesDoNotRun)
{
    const auto current = metastorage("current");
    cryptotest::writeRecord(home / "stores" / "current" / "certificates", "CERT1", "{\"data\":\"AA==\"}");
    // The record's JSON file is replaced on its own, after writeRecord has stored the record. Its
    // content then no longer agrees with what was stored for it, which is what the certStorage
    // test detects.
    cryptotest::writeFile(home / "stores" / "current" / "certificates" / "CERT1.json", "{\"data\":\"AB==\"}");
    answers(std::string(cryptotest::fixedSeed) + "\npin " + prngPassword + "\n");
    const auto error = caught<exceptions::FailedSelftest>([&] { engine(std::nullopt, false, {current}); });
    const std::string expected =
        "initializing cryptographic module : selftest \"certStorage\" failed with result \"failed integrity test "
        "for item with USI `CERT1` from certificates storage\"";
    EXPECT_EQ(error.what(), expected);
    // The failure callback gets the same text as the exception, and gets it exactly once.
    EXPECT_EQ(failures, std::vector<std::string>{expected});
    // The certStorage test is the first of the six in a good run, so a single line here means that
    // the other five did not start.
    EXPECT_EQ(selftestLines(log),
              std::vector<std::string>{
                  "Selftest certStorage failed: failed integrity test for item with USI `CERT1` from certificates "
                  "storage"});
}

TEST_F(EngineSetUp, AStorageFolderThatCannotBeMadeIsAFilesystemError)
{
    // The box is made while storageFolder still points to a usable place. initFolder does not
    // change afterwards, so the PRNG side is in order and the storage folder is what fails.
    makeKeyBox();
    cryptotest::writeFile(home / "blocked", "a file where a folder goes");
    // "blocked" is a regular file, so no folder can be created beneath it.
    storageFolder = home / "blocked" / "keys";
    answers(std::string("pin ") + prngPassword + "\n");
    const auto error = caught<exceptions::ErrorFilesystem>([&] { engine(); });
    // Just the beginning of the message is compared, because the rest is the system's own wording.
    EXPECT_EQ(std::string(error.what()).rfind("creating directories for cryptographic storage at " +
                                                  storageFolder.u8string() + " : ",
                                              0),
              0u)
        << error.what();
    EXPECT_TRUE(failures.empty());
}

TEST_F(EngineSetUp, PrngCreateWithoutASeedWritesTheErrorFile)
{
    // The Prng is used without an engine and without collectSeed(), so create() has no seed to
    // work with.
    crypto::Prng prng(initFolder, "default", std::string(prngPassword), [](const std::string&) {},
                      home / "stop.txt");
    const auto error = caught<exceptions::crypto::Base>([&] { prng.create(); });
    EXPECT_EQ(error.engineCode(), GK_ERROR_BAD_ARGS);
    // The whole content of the stop file is compared: a fixed sentence followed by the name of the
    // engine's error.
    EXPECT_EQ(cryptotest::readFile(home / "stop.txt"), "Stopping because failed refreshing PRNG: ERROR_BAD_ARGS");
    EXPECT_FALSE(fs::exists(initFolder / "keyBoxPrng"));
}

TEST_F(EngineSetUp, PrngOpenWithAKeptWrongPasswordOffersNoWindow)
{
    makeKeyBox();
    crypto::Prng prng(initFolder, "default", std::string("kept-but-wrong"), [](const std::string&) {},
                      home / "stop.txt");
    // The counter is the caller's and is passed by reference, so the test can watch each call take
    // from it.
    uint64_t attempts = 2;
    // The right password waits in the script: if open() fell back to a window, it would succeed
    // and the expected exceptions would not come.
    answers(std::string("pin ") + prngPassword + "\n");
    caught<exceptions::InvalidPassword>([&] { prng.open(attempts); });
    EXPECT_EQ(attempts, 1u);
    // The call that uses up the last attempt, from 1 to 0, already throws OverPasswordAttempts and
    // not InvalidPassword.
    caught<exceptions::OverPasswordAttempts>([&] { prng.open(attempts); });
    EXPECT_EQ(attempts, 0u);
    EXPECT_TRUE(calls().empty());
    EXPECT_EQ(*prng.password(), "kept-but-wrong");
}

namespace {

// The key box folder on a small file system of its own (root mounts it).
class PrngOnAFullDisk : public EngineSetUp {
protected:
    void SetUp() override
    {
        EngineSetUp::SetUp();
        // Skipping in SetUp leaves out the test body, but TearDown still runs. mounted is then
        // false, so nothing is unmounted.
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting the small file system for the full disk needs root";
        // The mount point has to exist before the mount.
        fs::create_directories(initFolder);
        ASSERT_EQ(::mount("tmpfs", initFolder.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0) << initFolder;
        mounted = true;
    }
    void TearDown() override
    {
        // The unmount comes before the base TearDown, so no mount is left inside the temporary
        // home. MNT_DETACH takes it out of the tree at once, even if a file on it is still open.
        if (mounted)
            ::umount2(initFolder.c_str(), MNT_DETACH);
        EngineSetUp::TearDown();
    }
    void fill()
    {
        // Opening the stream truncates an earlier filler, so a second call starts over and also
        // takes up the space that removed files have given back.
        std::ofstream out(initFolder / "filler", std::ios::binary);
        const std::string block(4096, '\0');
        // The flush sends each block on to the file system, so a full disk shows in the stream's
        // state and ends the loop.
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())))
            out.flush();
    }
    bool mounted = false;
};

}  // namespace

// Opening the key box needs no free space; a new key box does, and a full
// disk is then told as the disk error, not as memory.
TEST_F(PrngOnAFullDisk, OpeningNeedsNoSpaceANewBoxIsTheDiskError)
{
    // The box is made while there is still room, and the disk is filled after that.
    makeKeyBox();
    fill();
    crypto::Prng kept(initFolder, "default", std::string(prngPassword), [](const std::string&) {}, home / "stop.txt");
    uint64_t attempts = 3;
    EXPECT_NE(kept.open(attempts).get(), nullptr);
    EXPECT_TRUE(calls().empty()) << "the kept password opened the box";

    fs::remove(initFolder / "keyBoxPrng");
    // The older copy goes too, so neither file is left to open. The next fill() then takes the
    // space both of them held.
    fs::remove(initFolder / "keyBoxPrng.old");
    fill();
    crypto::Prng fresh(initFolder, "default", std::string(prngPassword), [](const std::string&) {},
                       home / "stop.txt");
    answers(std::string(cryptotest::fixedSeed) + "\n");
    // Without the seed, create() would stop at ERROR_BAD_ARGS and not reach the disk. The password
    // was given to the constructor, so the script needs just the seed line.
    fresh.collectSeed();
    const auto error = caught<exceptions::ErrorFilesystem>([&] { fresh.create(); });
    EXPECT_EQ(error.code(), 2048u);
    EXPECT_NE(std::string(error.what()).find("no space"), std::string::npos) << error.what();
    EXPECT_EQ(std::string(error.what()).find(initFolder.string()), std::string::npos) << "no path in the reply";
    // The failed creation leaves no partial key box under the final name.
    EXPECT_FALSE(fs::exists(initFolder / "keyBoxPrng"));
}
