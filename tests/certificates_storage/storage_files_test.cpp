// What the certificate and CRL command words do: files with one or several
// objects added all or none, removal by USI and by subject name.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EngineHolder.h"
#include "Metastorage.h"
#include "StorageFiles.h"
#include "StorageResources.h"
#include "StorageTestSupport.h"
#include "StoreTestSupport.h"
#include "exceptions/Exceptions.h"

namespace {

namespace fs = std::filesystem;
using testsupport::readText;

const fs::path fixtures = fs::path(TALVEX_TEST_DATA) / "certificates_storage" / "verifier";

class StorageFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        static int counter = 0;
        root = fs::temp_directory_path() / ("talvex-storage-files-" + std::to_string(::getpid()) + "-" +
                                            std::to_string(counter++));
        fs::remove_all(root);
        current = storagetest::folderStorage(root / "current");
        trusted = storagetest::folderStorage(root / "TrustedCA");
        storages = storagetest::bothStorages(current, trusted);
    }
    void TearDown() override { fs::remove_all(root); }

    // A file of the fixtures' texts one after another.
    fs::path file(const std::vector<std::string>& parts, const std::string& name = "input.pem")
    {
        std::string text;
        for (const std::string& part : parts)
            text += part.rfind("-----", 0) == 0 ? part : readText(fixtures / part);
        const fs::path path = root / name;
        fs::create_directories(root);
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    size_t stored(const std::shared_ptr<Metastorage>& storage) { return storage->certificates->list().size(); }

    fs::path root;
    std::shared_ptr<Metastorage> current;
    std::shared_ptr<Metastorage> trusted;
    std::shared_ptr<Storages> storages;
};

TEST_F(StorageFiles, CertificateFiles)
{
    const std::string garbage = "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n";
    const std::string notBase64 = "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";
    const std::string unterminated = "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n";
    const struct {
        std::string what;
        std::string storage;
        std::vector<std::string> parts;
        size_t added;        // objects added; 0 with an error
        uint64_t code;       // error code, 0 for none
        std::string naming;  // a piece of the error text
    } rows[] = {
        {"two blocks", "TrustedCA", {"root.pem", "inter.pem"}, 2, 0, ""},
        {"a broken third block", "TrustedCA", {"root.pem", "inter.pem", garbage}, 0, 1138, "block 3 of 3: "},
        {"a block that is not base64", "TrustedCA", {"root.pem", notBase64}, 0, 1138, "block 2 of 2: "},
        {"no END line", "TrustedCA", {"root.pem", unterminated}, 0, 1138, "block 2 has no matching END line"},
        {"the same certificate twice", "TrustedCA", {"inter.pem", "inter.pem"}, 0, 1138, "block 2 of 2: [1140]"},
        {"a root among certificates of current", "current", {"leaf.pem", "root.pem"}, 0, 1138,
         "block 2 of 2: [1136] Self-signed certificates"},
        {"one root into current", "current", {"root.pem"}, 0, 1136, "Self-signed certificates can only be added"},
        {"one certificate", "current", {"leaf.pem"}, 1, 0, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        const fs::path path = file(row.parts);
        const auto storage = storages->get(row.storage);
        try {
            const std::vector<hoardix::Usi> usis = certstorage::addCertificatesFile(storages, row.storage, path);
            EXPECT_EQ(row.code, 0u);
            EXPECT_EQ(usis.size(), row.added);
            for (const hoardix::Usi& usi : usis) {
                EXPECT_TRUE(fs::exists(root / row.storage / "certificates" / (std::string(usi) + ".json")));
                EXPECT_TRUE(fs::exists(root / row.storage / "certificates" / (std::string(usi) + ".json.digest")));
            }
        } catch (const exceptions::Base& error) {
            EXPECT_EQ(error.code(), row.code) << error.what();
            EXPECT_NE(std::string(error.what()).find(row.naming), std::string::npos) << error.what();
        }
        EXPECT_EQ(stored(storage), row.added);
    }
}

TEST_F(StorageFiles, AStoredCertificateStopsTheWholeFile)
{
    // inter is stored already: the file's second block fails in the check,
    // before anything of it is written.
    certstorage::addCertificatesFile(storages, "TrustedCA", file({"inter.pem"}));
    EXPECT_THROW(certstorage::addCertificatesFile(storages, "TrustedCA", file({"root.pem", "inter.pem"})),
                 exceptions::InvalidPEMFile);
    EXPECT_EQ(stored(trusted), 1u);
}

TEST_F(StorageFiles, DerAndRevocationListFiles)
{
    const std::string pem = readText(fixtures / "leaf.pem");
    const std::vector<std::vector<uint8_t>> der =
        certstorage::splitObjects(std::vector<uint8_t>(pem.begin(), pem.end()), "leaf");
    ASSERT_EQ(der.size(), 1u);
    fs::create_directories(root);
    const fs::path derFile = root / "leaf.der";
    std::ofstream(derFile, std::ios::binary).write(reinterpret_cast<const char*>(der[0].data()),
                                                   static_cast<std::streamsize>(der[0].size()));
    EXPECT_EQ(certstorage::addCertificatesFile(storages, "current", derFile).size(), 1u);

    EXPECT_EQ(certstorage::addRevocationListsFile(trusted, file({"root.crl", "inter.crl"})).size(), 2u);
    EXPECT_EQ(trusted->revokedLists->list().size(), 2u);
    const std::string broken = "-----BEGIN X509 CRL-----\nMAMCAQE=\n-----END X509 CRL-----\n";
    try {
        certstorage::addRevocationListsFile(trusted, file({"root.crl", broken}));
        FAIL() << "no error";
    } catch (const exceptions::InvalidPEMFile& error) {
        EXPECT_NE(std::string(error.what()).find("block 2 of 2"), std::string::npos) << error.what();
    }
    EXPECT_EQ(trusted->revokedLists->list().size(), 2u);
}

TEST_F(StorageFiles, Removals)
{
    const CertsByUsiResource resource(storages, std::make_shared<EngineHolder>());
    // fake and inter share the subject name; fake is made the earlier one.
    const hoardix::Usi fake = certstorage::addCertificatesFile(storages, "TrustedCA", file({"fake.pem"})).at(0);
    const hoardix::Usi inter = certstorage::addCertificatesFile(storages, "TrustedCA", file({"inter.pem"})).at(0);
    auto item = trusted->certificates->get(fake);
    item.metadata.created = "2000-01-01T00:00:00Z";
    trusted->certificates->set(fake, item);

    resource.remove_by_subject_name("TrustedCA", "CN=inter;O=Talvex Test;");
    EXPECT_FALSE(trusted->certificates->has(fake));
    EXPECT_TRUE(trusted->certificates->has(inter));
    resource.remove_by_subject_name("TrustedCA", "CN=nobody;");
    EXPECT_TRUE(trusted->certificates->has(inter));

    resource.remove("TrustedCA", inter);
    EXPECT_FALSE(fs::exists(root / "TrustedCA" / "certificates" / (std::string(inter) + ".json.digest")));
    EXPECT_NO_THROW(resource.remove("TrustedCA", inter));
    try {
        resource.remove("nowhere", inter);
        FAIL() << "no error";
    } catch (const exceptions::Application& error) {
        EXPECT_EQ(error.code(), 1148u);
    }
    EXPECT_THROW(resource.remove_by_subject_name("nowhere", "CN=x;"), std::out_of_range);
}

}  // namespace
