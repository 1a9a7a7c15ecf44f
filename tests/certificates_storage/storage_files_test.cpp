// What the certificate and CRL command words do: files with one or several
// objects (of certificates each one that can be added, of CRLs all or none),
// removal by USI and by subject name.
#include <gtest/gtest.h>

#include <botan/base64.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "EngineHolder.h"
#include "LogCapture.h"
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

// leaf.pem with its signature algorithm (inner and outer) made ECDSA with
// SHA-256, an algorithm the storages do not take; the signature is not checked.
std::string notGostPem()
{
    const std::string pem = readText(fixtures / "leaf.pem");
    const std::vector<uint8_t> der = certstorage::splitObjects(certstorage::Bytes(pem.begin(), pem.end()), "leaf").at(0);
    std::string bytes(der.begin(), der.end());
    const std::string gost("\x06\x08\x2a\x85\x03\x07\x01\x01\x03\x02", 10);
    const std::string ecdsa("\x06\x08\x2a\x86\x48\xce\x3d\x04\x03\x02", 10);
    for (size_t at = bytes.find(gost); at != std::string::npos; at = bytes.find(gost, at + 1))
        bytes.replace(at, gost.size(), ecdsa);
    return "-----BEGIN CERTIFICATE-----\n" +
           Botan::base64_encode(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()) +
           "\n-----END CERTIFICATE-----\n";
}

TEST_F(StorageFiles, CertificateFiles)
{
    const std::string garbage = "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n-----END CERTIFICATE-----\n";
    const std::string notBase64 = "-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n";
    const std::string hostile = "-----BEGIN CERTIFICATE-----\nMAMC\xF2QE=\n-----END CERTIFICATE-----\n";
    const std::string unterminated = "-----BEGIN CERTIFICATE-----\nMAMCAQE=\n";
    const struct {
        std::string what;
        std::string storage;
        std::vector<std::string> parts;
        size_t added;        // objects added; 0 with an error
        uint64_t code;       // error code, 0 for none
        std::string naming;  // a piece of the error text, or of the first skipped block's description
    } rows[] = {
        {"two blocks", "TrustedCA", {"root.pem", "inter.pem"}, 2, 0, ""},
        {"a broken third block", "TrustedCA", {"root.pem", "inter.pem", garbage}, 0, 1138, "block 3 of 3: "},
        {"a block that is not base64", "TrustedCA", {"root.pem", notBase64}, 0, 1138, "block 2 of 2: "},
        {"a byte of no text in a block", "TrustedCA", {"root.pem", hostile}, 0, 1138,
         "block 2 of 2: base64_decode: invalid base64 character '\\xF2'"},
        {"no END line", "TrustedCA", {"root.pem", unterminated}, 0, 1138, "block 2 has no matching END line"},
        {"a certificate of an algorithm not taken", "TrustedCA", {"inter.pem", notGostPem()}, 0, 1138,
         "block 2 of 2: [1136] Certificate sign algorithm 1.2.840.10045.4.3.2 is unsupported"},
        {"the same certificate twice", "TrustedCA", {"inter.pem", "inter.pem"}, 1, 0,
         "block 2 of 2 skipped (already present): [1140] "},
        {"a root among certificates of current", "current", {"leaf.pem", "root.pem"}, 1, 0,
         "block 2 of 2 skipped (wrong storage): [1136] Self-signed certificates can only be added"},
        {"a whole chain into current", "current", {"leaf.pem", "inter.pem", "root.pem"}, 2, 0,
         "block 3 of 3 skipped (wrong storage): [1136] "},
        {"nothing that current takes", "current", {"root.pem", "root.pem"}, 0, 1138,
         "block 1 of 2: [1136] Self-signed certificates can only be added into `TrustedCA` storage; block 2 of 2: "
         "[1136] "},
        {"twenty roots into current", "current", std::vector<std::string>(20, "root.pem"), 0, 1138,
         "; block 8 of 20: [1136] Self-signed certificates can only be added into `TrustedCA` storage; and 12 more "
         "blocks refused"},
        {"one root into current", "current", {"root.pem"}, 0, 1136, "Self-signed certificates can only be added"},
        {"one certificate", "current", {"leaf.pem"}, 1, 0, ""},
        // Self-issued by another key (the key identifiers say so): not self-signed.
        {"a self-issued leaf into current", "current", {"../selfissued/self-issued-leaf.pem"}, 1, 0, ""},
        {"a new key of a CA and a root into current", "current",
         {"../selfissued/ca-new.pem", "../selfissued/root.pem"}, 1, 0, "block 2 of 2 skipped (wrong storage): "},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        TearDown();
        SetUp();
        const fs::path path = file(row.parts);
        const auto storage = storages->get(row.storage);
        try {
            const certstorage::CertificatesAdded result = certstorage::addCertificatesFile(storages, row.storage, path);
            EXPECT_EQ(row.code, 0u);
            const std::vector<hoardix::Usi>& usis = result.added;
            EXPECT_EQ(usis.size(), row.added);
            EXPECT_EQ(result.blocks, row.parts.size());
            EXPECT_EQ(result.skipped.size(), row.parts.size() - row.added);
            if (!result.skipped.empty()) {
                EXPECT_EQ(certstorage::describe(result.skipped[0], result.blocks).find(row.naming), 0u)
                    << certstorage::describe(result.skipped[0], result.blocks);
            }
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

TEST_F(StorageFiles, AStoredCertificateIsSkipped)
{
    // inter is stored already: the file's root is added, its inter skipped.
    const hoardix::Usi inter = certstorage::addCertificatesFile(storages, "TrustedCA", file({"inter.pem"})).added.at(0);
    const certstorage::CertificatesAdded result =
        certstorage::addCertificatesFile(storages, "TrustedCA", file({"root.pem", "inter.pem"}));
    ASSERT_EQ(result.added.size(), 1u);
    ASSERT_EQ(result.skipped.size(), 1u);
    EXPECT_EQ(result.skipped[0].index, 1u);
    EXPECT_EQ(certstorage::describe(result.skipped[0], 2),
              "block 2 of 2 skipped (already present): [1140] " + std::string(exceptions::Repeated(inter).what()));
    EXPECT_EQ(stored(trusted), 2u);

    // Everything there already: an error again, naming both blocks.
    try {
        certstorage::addCertificatesFile(storages, "TrustedCA", file({"inter.pem", "root.pem"}));
        FAIL() << "no error";
    } catch (const exceptions::InvalidPEMFile& error) {
        EXPECT_NE(std::string(error.what()).find(": block 1 of 2: [1140] "), std::string::npos) << error.what();
        EXPECT_NE(std::string(error.what()).find("; block 2 of 2: [1140] "), std::string::npos) << error.what();
    }
    EXPECT_EQ(stored(trusted), 2u);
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
    EXPECT_EQ(certstorage::addCertificatesFile(storages, "current", derFile).added.size(), 1u);

    EXPECT_EQ(certstorage::addRevocationListsFile(trusted, file({"root.crl", "inter.crl"})).added.size(), 2u);
    EXPECT_EQ(trusted->revokedLists->list().size(), 2u);
    const std::string broken = "-----BEGIN X509 CRL-----\nMAMCAQE=\n-----END X509 CRL-----\n";
    try {
        certstorage::addRevocationListsFile(trusted, file({"root-revokes-inter.crl", broken}));
        FAIL() << "no error";
    } catch (const exceptions::InvalidPEMFile& error) {
        EXPECT_NE(std::string(error.what()).find("block 2 of 2"), std::string::npos) << error.what();
    }
    EXPECT_EQ(trusted->revokedLists->list().size(), 2u);
}

// A list stored already (the same bytes, or the same issuer and CRL number)
// is present, as a certificate is; so is one repeated in its file: in a file
// of several it is skipped and the others are added. A file holds a bounded
// number of lists. Each step on the store of the ones before.
TEST_F(StorageFiles, ARepeatedListIsPresent)
{
    // inter.crl with another signature: the same issuer, key, scope and
    // number in other bytes.
    const std::string interPem = readText(fixtures / "inter.crl");
    std::vector<uint8_t> resigned =
        certstorage::splitObjects(std::vector<uint8_t>(interPem.begin(), interPem.end()), "inter.crl").at(0);
    resigned.back() ^= 0x01;
    const std::string other =
        "-----BEGIN X509 CRL-----\n" + Botan::base64_encode(resigned) + "\n-----END X509 CRL-----\n";
    const struct {
        std::string what;
        std::vector<std::string> parts;
        uint64_t code;       // 0: added
        std::string naming;  // a piece of the error text
        size_t added;        // lists the step adds
        size_t stored;       // lists in the store after the step
    } steps[] = {
        {"a list", {"root.crl"}, 0, "", 1, 1},
        {"the same list again", {"root.crl"}, 1140, "", 0, 1},
        {"a new list and a stored one", {"inter.crl", "root.crl"}, 0, "", 1, 2},
        {"every list stored already", {"inter.crl", "root.crl"}, 1138,
         "block 1 of 2: [1140] ", 0, 2},
        {"other bytes of the same issuer and number", {other}, 1140, "", 0, 2},
        {"the same number of another key of the issuer", {"inter-forged.crl"}, 0, "", 1, 3},
        {"the issuer's next number, twice in its file", {"inter-revoked.crl", "inter-revoked.crl"}, 0, "", 1, 4},
        {"a file of 1001 lists", std::vector<std::string>(1001, "inter-stale.crl"), 1138,
         "1001 lists in one file, more than the 1000 taken", 0, 4},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        try {
            const certstorage::BlocksAdded result = certstorage::addRevocationListsFile(trusted, file(step.parts));
            EXPECT_EQ(step.code, 0u);
            EXPECT_EQ(result.added.size(), step.added);
            EXPECT_EQ(result.added.size() + result.skipped.size(), step.parts.size());
        } catch (const exceptions::Base& error) {
            EXPECT_EQ(error.code(), step.code) << error.what();
            EXPECT_NE(std::string(error.what()).find(step.naming), std::string::npos) << error.what();
        }
        EXPECT_EQ(trusted->revokedLists->list().size(), step.stored);
    }
}

// A stored list that no longer reads as a list (its record whole, its bytes
// not a CRL) blocks no later list: the repeat check passes it over and the
// log names it, and a list that repeats a readable one is still present.
TEST_F(StorageFiles, AStoredListThatNoLongerReadsBlocksNoList)
{
    const std::string rootPem = readText(fixtures / "root.crl");
    const std::vector<uint8_t> rootList =
        certstorage::splitObjects(std::vector<uint8_t>(rootPem.begin(), rootPem.end()), "root.crl").at(0);
    const hoardix::Usi unreadable("UNREADABLELIST");
    trusted->revokedLists->set(unreadable, hoardix::Item<RevokedCertificatesList>(
                                               {0x30, 0x03, 0x02, 0x01, 0x01}, RevokedCertificatesList(rootList)));
    testsupport::LogCapture log;
    const certstorage::BlocksAdded added = certstorage::addRevocationListsFile(trusted, file({"root.crl"}));
    EXPECT_EQ(added.added.size(), 1u);
    bool named = false;
    for (const std::string& line : log.messages(el::Level::Warning))
        named = named || line.find(std::string(unreadable)) != std::string::npos;
    EXPECT_TRUE(named) << "no warning names " << std::string(unreadable);
    try {
        certstorage::addRevocationListsFile(trusted, file({"root.crl"}));
        FAIL() << "no error";
    } catch (const exceptions::Repeated& error) {
        EXPECT_EQ(std::string(error.what()), std::string(added.added.at(0)));
    }
    EXPECT_EQ(trusted->revokedLists->list().size(), 2u);
}

// leaf.pem with the first bytes of its public key point set from `number`:
// a certificate of another key (its signature is not checked on adding).
std::string otherKeyPem(uint32_t number)
{
    const std::string pem = readText(fixtures / "leaf.pem");
    std::vector<uint8_t> der = certstorage::splitObjects(certstorage::Bytes(pem.begin(), pem.end()), "leaf").at(0);
    const std::vector<uint8_t> keyStart = {0x03, 0x43, 0x00, 0x04, 0x40};
    const auto at = std::search(der.begin(), der.end(), keyStart.begin(), keyStart.end()) + keyStart.size();
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(number >> (8 * i));
    return "-----BEGIN CERTIFICATE-----\n" + Botan::base64_encode(der) + "\n-----END CERTIFICATE-----\n";
}

// A file brings at most 1000 certificates into the trusted store, which
// every account reads; its repeats and those stored already are not counted.
TEST_F(StorageFiles, AFileBringsABoundedNumberOfTrustedCertificates)
{
    std::vector<std::string> many;
    for (uint32_t i = 0; i < 1001; ++i)
        many.push_back(otherKeyPem(i));
    try {
        certstorage::addCertificatesFile(storages, "TrustedCA", file(many));
        FAIL() << "no error";
    } catch (const exceptions::InvalidPEMFile& error) {
        EXPECT_NE(std::string(error.what()).find("more than the 1000 certificates a file may bring"),
                  std::string::npos)
            << error.what();
    }
    EXPECT_EQ(stored(trusted), 0u);

    std::vector<std::string> repeated(1001, "inter.pem");
    repeated.push_back("root.pem");
    const certstorage::CertificatesAdded added = certstorage::addCertificatesFile(storages, "TrustedCA", file(repeated));
    EXPECT_EQ(added.added.size(), 2u);
    EXPECT_EQ(stored(trusted), 2u);
}

TEST_F(StorageFiles, Removals)
{
    const CertsByUsiResource resource(storages, std::make_shared<EngineHolder>());
    // fake and inter share the subject name: which one is meant, the name
    // does not say, so nothing is removed and both are named. (Removing
    // one of them, a run killed and run again would remove the other.)
    const hoardix::Usi fake = certstorage::addCertificatesFile(storages, "TrustedCA", file({"fake.pem"})).added.at(0);
    const hoardix::Usi inter = certstorage::addCertificatesFile(storages, "TrustedCA", file({"inter.pem"})).added.at(0);
    try {
        resource.remove_by_subject_name("TrustedCA", "CN=inter;O=Talvex Test;");
        FAIL() << "no error";
    } catch (const exceptions::NotSupported& error) {
        const std::string text = error.what();
        EXPECT_NE(text.find("2 certificates of the subject name"), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(fake)), std::string::npos) << text;
        EXPECT_NE(text.find(std::string(inter)), std::string::npos) << text;
        EXPECT_NE(text.find("remove-root-certificate-by-usi"), std::string::npos) << text;
    }
    EXPECT_TRUE(trusted->certificates->has(fake));
    EXPECT_TRUE(trusted->certificates->has(inter));
    resource.remove("TrustedCA", fake);
    EXPECT_TRUE(resource.remove_by_subject_name("TrustedCA", "CN=inter;O=Talvex Test;"));
    EXPECT_FALSE(trusted->certificates->has(inter));
    certstorage::addCertificatesFile(storages, "TrustedCA", file({"inter.pem"}));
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
