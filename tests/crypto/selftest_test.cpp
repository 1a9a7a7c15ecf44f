// The self-tests without an engine: names, the integrity tests over record
// stores made in the test, and the result lines.
#include <gtest/gtest.h>

#include "CryptoTestSupport.h"
#include "LogCapture.h"
#include "Metastorage.h"
#include "exceptions/Exceptions.h"
#include "hoardix/StorageExceptions.h"
#include "selftest/Selftest.h"

namespace fs = std::filesystem;

using SelfTest = crypto::selftest::Test;

namespace {

// Runs the self-tests through a factory built with a null engine and a list of storages. A run
// gives back an empty optional for a pass and the failure text otherwise, and also writes a line
// to the captured log. Every fixture case works in its own root folder: storage() opens the record
// stores there, while folder() gives the paths through which a case writes or damages files
// without going through the stores. The last test uses a single integrity store with no fixture.
class Selftests : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The counter is shared by the cases of one process, so with the process id they get
        // separate folders ending in -0, -1 and so on. The removal below clears what an earlier
        // process with the same id may have left.
        static int counter = 0;
        root = fs::temp_directory_path() / ("talvex-selftest-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(counter++));
        fs::remove_all(root);
    }
    void TearDown() override { fs::remove_all(root); }

    fs::path folder(const std::string& storage, const std::string& store) { return root / storage / store; }

    std::shared_ptr<Metastorage> storage(const std::string& name)
    {
        // All four arguments are paths, so a swapped pair would still compile and only show up as
        // a wrong store label in the failure texts.
        return std::make_shared<Metastorage>(folder(name, "requests"), folder(name, "certificates"),
                                             folder(name, "crls"), folder(name, "keys"), false);
    }

    fs::path root;
    testsupport::LogCapture log;
};

}  // namespace

TEST_F(Selftests, NamesAreExactAndInTheirOrder)
{
    // Vector equality also checks the order, and the log comparison in the next test relies on it.
    EXPECT_EQ(crypto::selftest::names,
              (std::vector<std::string>{"certStorage", "gostr34102012-gostr34112012-256", "gost34122015-magma", "core",
                                        "keyStorage", "rng"}));
    const SelfTest factory(nullptr, {});
    for (const std::string& name : crypto::selftest::names)
        EXPECT_EQ(factory.byName(name)->name(), name);
    try {
        // The lookup is case-sensitive: "core" exists, "Core" must throw and be quoted back
        // unchanged.
        factory.byName("Core");
        ADD_FAILURE() << "no exception";
    } catch (const exceptions::NotSupported& error) {
        EXPECT_STREQ(error.what(), "Can not specify `Test` with name `Core`");
    }
}

TEST_F(Selftests, WithoutAnEngineOnlyCoreAndCertStorageRun)
{
    // The storage is empty, so certStorage has no record to refuse and passes.
    const SelfTest factory(nullptr, {storage("current")});
    for (const std::string& name : crypto::selftest::names) {
        const std::optional<std::string> result = factory.byName(name)->run();
        // The message dereferences the result only when the assertion has failed, which is just
        // when the optional holds a text.
        if (name == "core" || name == "certStorage")
            EXPECT_FALSE(result) << name << ": " << *result;
        else
            EXPECT_EQ(result, std::optional<std::string>("authentication required")) << name;
    }
    // The lines follow the loop over the names, so certStorage comes before core. The other four
    // of the six names each log one error, the first of them being the second name in the list.
    EXPECT_EQ(log.messages(el::Level::Info),
              (std::vector<std::string>{"Selftest certStorage passed", "Selftest core passed"}));
    EXPECT_EQ(log.messages(el::Level::Error).size(), 4u);
    EXPECT_EQ(log.messages(el::Level::Error).front(),
              "Selftest gostr34102012-gostr34112012-256 failed: authentication required");
}

TEST_F(Selftests, EachDamagedRecordIsNamedWithItsStore)
{
    struct Case {
        std::string storage;
        std::string store;
        std::string label;
    };
    // One case for each label, with the last in the second storage, so a check that stopped after
    // the first storage would miss it.
    const std::vector<Case> cases = {
        {"current", "certificates", "certificates storage"},
        {"current", "requests", "certificates requests storage"},
        {"TrustedCA", "crls", "revoked certificates list storage"},
    };
    for (const Case& c : cases) {
        // Without this the BAD record of the previous round would still be there and the first
        // check below would fail.
        fs::remove_all(root);
        const SelfTest factory(nullptr, {storage("current"), storage("TrustedCA")});
        for (const char* name : {"current", "TrustedCA"})
            for (const char* store : {"certificates", "requests", "crls", "keys"})
                cryptotest::writeRecord(folder(name, store), "GOOD", "{\"data\":\"AA==\",\"metadata\":{}}");
        // With good records everywhere the test passes, so the failure below can only come from
        // BAD.
        EXPECT_FALSE(factory.byName("certStorage")->run()) << c.store;

        cryptotest::writeRecord(folder(c.storage, c.store), "BAD", "{\"data\":\"AA==\",\"metadata\":{}}");
        // Only the data file is replaced. The digest beside it still belongs to the "AA==" text,
        // so the two no longer match.
        cryptotest::writeFile(folder(c.storage, c.store) / "BAD.json", "{\"data\":\"AQ==\",\"metadata\":{}}");
        EXPECT_EQ(factory.byName("certStorage")->run(),
                  "failed integrity test for item with USI `BAD` from " + c.label);
    }
}

TEST_F(Selftests, AMissingDigestIsNoItemAndTheKeysStoreIsCheckedApart)
{
    const auto current = storage("current");
    // Data left without any digest by an interrupted first write is not listed.
    cryptotest::writeRecord(folder("current", "certificates"), "NODIGEST", "{}");
    fs::remove(folder("current", "certificates") / "NODIGEST.json.digest");
    EXPECT_FALSE(crypto::selftest::certificatesIntegrity({current}));
    EXPECT_FALSE(current->certificates->has(hoardix::Usi("NODIGEST")));

    cryptotest::writeRecord(folder("current", "keys"), "KEY1", "{\"name\":\"k\"}");
    EXPECT_FALSE(crypto::selftest::keysIntegrity({current}));
    // The replacement is 32 bytes long like a real 256-bit digest, so the contents have to be
    // compared to notice it.
    cryptotest::writeFile(folder("current", "keys") / "KEY1.json.digest", std::string(32, '\0'));
    EXPECT_EQ(crypto::selftest::keysIntegrity({current}),
              "failed integrity test for item with USI `KEY1` from keys metadata storage");
    // An empty list of storages has nothing to refuse and passes.
    EXPECT_FALSE(crypto::selftest::certificatesIntegrity({}));
}

TEST_F(Selftests, TheBaseTestIsAnErrorThatRunLogs)
{
    SelfTest base(nullptr, {});
    EXPECT_EQ(base.name(), "unspecified");
    // The base class throws out of run() instead of returning a failure text, and the log line
    // checked next is written on the way.
    EXPECT_THROW(base.run(), std::runtime_error);
    EXPECT_EQ(log.messages(el::Level::Error),
              std::vector<std::string>{"Error while evaluating selftest `unspecified`: Test not specified yet"});
}

TEST(IntegrityCheck, ComparesTheStoredDigestWithTheStoredBytes)
{
    // There is no fixture here, so the folder is cleared before use and removed at the end by
    // hand.
    const fs::path dir = fs::temp_directory_path() / ("talvex-check-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    auto store = makeGOSTIntegrityStorage<std::vector<uint8_t>>(dir, ".json", false);
    const std::string text = "{\"a\":1}";
    store->set("A", std::vector<uint8_t>(text.begin(), text.end()));
    EXPECT_TRUE(store->check("A"));
    // The file is changed behind the store's back, by one character and at the same length, while
    // the digest written by set() stays.
    cryptotest::writeFile(dir / "A.json", "{\"a\":2}");
    EXPECT_FALSE(store->check("A"));
    // An absent record answers false rather than throwing.
    EXPECT_FALSE(store->check("MISSING"));
    fs::remove_all(dir);
}
