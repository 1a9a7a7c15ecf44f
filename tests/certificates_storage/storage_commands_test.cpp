// The certificate and CRL words of Talvex run as processes in a temporary home
// and common folder: the record files and their digests after each step.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Program.h"
#include "TemporaryHome.h"

namespace {

namespace fs = std::filesystem;
using testservice::readFile;
using testservice::run;

const fs::path fixtures = fs::path(TALVEX_TEST_DATA) / "certificates_storage" / "verifier";
const fs::path gost512 = fs::path(TALVEX_TEST_DATA) / "certificates_storage" / "gost512";
const fs::path extensions = fs::path(TALVEX_TEST_DATA) / "asn" / "extensions";

// The USIs the run logged as "[add] [...] [usi] <usi>", in order.
std::vector<std::string> addedUsis(const std::string& output)
{
    std::vector<std::string> usis;
    const std::string marker = "[usi] ";
    for (size_t at = output.find(marker); at != std::string::npos; at = output.find(marker, at + 1)) {
        const size_t end = output.find('\n', at);
        usis.push_back(output.substr(at + marker.size(), end - at - marker.size()));
    }
    return usis;
}

class StorageCommands : public ::testing::Test {
protected:
    fs::path trusted() const { return home.common / "Talvex" / "trusted"; }
    fs::path current() const { return home.home / ".Talvex" / "storage" / "base"; }
    fs::path errorFile() const { return home.work / "errorfile.txt"; }

    fs::path joined(const std::string& name, const std::vector<std::string>& parts)
    {
        std::string text;
        for (const std::string& part : parts)
            text += readFile(fixtures / part);
        const fs::path path = home.work / name;
        testservice::writeFile(path, text);
        return path;
    }

    static bool stored(const fs::path& folder, const std::string& usi)
    {
        const bool data = fs::exists(folder / (usi + ".json"));
        EXPECT_EQ(data, fs::exists(folder / (usi + ".json.digest"))) << usi;
        return data;
    }

    // Runs the word; on failure the error file's first line.
    std::string runWord(const std::vector<std::string>& arguments, int expected, std::vector<std::string>* usis = nullptr,
                        std::string* output = nullptr)
    {
        fs::remove(errorFile());
        const testservice::Result result = run(arguments);
        EXPECT_EQ(result.status, expected) << arguments.at(0) << "\n" << result.output;
        if (usis)
            *usis = addedUsis(result.output);
        if (output)
            *output = result.output;
        return fs::exists(errorFile()) ? readFile(errorFile()) : "";
    }

    testsupport::TemporaryHome home;
};

TEST_F(StorageCommands, AddAndRemoveInBothStorages)
{
    std::vector<std::string> roots;
    EXPECT_EQ(runWord({"add-root-certificate", joined("chain.pem", {"root.pem", "inter.pem"}).string()}, 0, &roots), "");
    ASSERT_EQ(roots.size(), 2u);
    for (const std::string& usi : roots)
        EXPECT_TRUE(stored(trusted() / "certificates", usi));

    // The whole file again: every block is stored already, nothing changes.
    const std::string again = runWord({"add-root-certificate", (home.work / "chain.pem").string()}, 255);
    EXPECT_EQ(again.rfind("[1138] ", 0), 0u) << again;
    EXPECT_NE(again.find("block 1 of 2: [1140]"), std::string::npos) << again;
    EXPECT_NE(again.find("; block 2 of 2: [1140]"), std::string::npos) << again;
    EXPECT_EQ(runWord({"add-certificate", (fixtures / "root.pem").string()}, 255),
              "[1136] Self-signed certificates can only be added into `TrustedCA` storage");

    std::vector<std::string> leaf;
    EXPECT_EQ(runWord({"add-certificate", "\"" + (fixtures / "leaf.pem").string() + "\""}, 0, &leaf), "");
    ASSERT_EQ(leaf.size(), 1u);
    EXPECT_TRUE(stored(current() / "certificates", leaf[0]));
    EXPECT_EQ(runWord({"remove-certificate-by-subject-name", "CN=leaf;O=Talvex Test;"}, 0), "");
    EXPECT_FALSE(stored(current() / "certificates", leaf[0]));
    EXPECT_EQ(runWord({"add-certificate", (fixtures / "leaf.pem").string()}, 0, &leaf), "");
    EXPECT_EQ(runWord({"remove-certificate-by-usi", leaf.at(0)}, 0), "");
    EXPECT_FALSE(stored(current() / "certificates", leaf[0]));
    EXPECT_EQ(runWord({"remove-certificate-by-usi", "not-a-usi"}, 255).rfind("[0] Invalid usi", 0), 0u);

    EXPECT_EQ(runWord({"remove-root-certificate-by-usi", roots[0]}, 0), "");
    EXPECT_FALSE(stored(trusted() / "certificates", roots[0]));
    EXPECT_EQ(runWord({"remove-root-certificate-by-subject-name", "CN=inter;O=Talvex Test;"}, 0), "");
    EXPECT_FALSE(stored(trusted() / "certificates", roots[1]));

    std::vector<std::string> lists;
    EXPECT_EQ(runWord({"add-crl", joined("lists.pem", {"root.crl", "inter.crl"}).string()}, 0, &lists), "");
    ASSERT_EQ(lists.size(), 2u);
    for (const std::string& usi : lists)
        EXPECT_TRUE(stored(trusted() / "revoked_certificates_list", usi));
    EXPECT_EQ(runWord({"remove-crl-by-usi", lists[0]}, 0), "");
    EXPECT_FALSE(stored(trusted() / "revoked_certificates_list", lists[0]));
    EXPECT_TRUE(stored(trusted() / "revoked_certificates_list", lists[1]));
    EXPECT_EQ(runWord({"add-crl", (home.work / "missing.crl").string()}, 255).rfind("[1138] ", 0), 0u);
}

// A chain file as CAs hand it out (intermediate, then root): into TrustedCA
// with the root stored already, and into current, which takes no root. What
// can be added is, the other blocks are named in the output.
TEST_F(StorageCommands, ChainFilesAddWhatCanBeAdded)
{
    std::vector<std::string> root;
    EXPECT_EQ(runWord({"add-root-certificate", (fixtures / "root.pem").string()}, 0, &root), "");
    ASSERT_EQ(root.size(), 1u);
    const fs::path chain = joined("chain.pem", {"inter.pem", "root.pem"});

    std::vector<std::string> added;
    std::string output;
    EXPECT_EQ(runWord({"add-root-certificate", chain.string()}, 0, &added, &output), "");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(stored(trusted() / "certificates", added[0]));
    EXPECT_NE(output.find("[add] [certificate] [skipped] block 2 of 2 skipped (already present): [1140] " + root[0] +
                          "\n"),
              std::string::npos)
        << output;

    EXPECT_EQ(runWord({"add-certificate", chain.string()}, 0, &added, &output), "");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(stored(current() / "certificates", added[0]));
    EXPECT_FALSE(stored(current() / "certificates", root[0]));
    EXPECT_NE(output.find("[add] [certificate] [skipped] block 2 of 2 skipped (wrong storage): [1136] Self-signed "
                          "certificates can only be added into `TrustedCA` storage\n"),
              std::string::npos)
        << output;

    // Nothing left to add: the error names every block.
    const std::string none = runWord({"add-certificate", chain.string()}, 255);
    EXPECT_EQ(none.rfind("[1138] ", 0), 0u) << none;
    EXPECT_NE(none.find("block 1 of 2: [1140] " + added[0] + "; block 2 of 2: [1136] Self-signed"), std::string::npos)
        << none;
}

// A certificate whose validity time holds bytes 0xF2 0xB1: the command fails,
// and its output (what the tray shows of the service) and error file name
// the bytes as text, never as the bytes themselves.
TEST_F(StorageCommands, HostileBytesStayOffTheOutput)
{
    std::string der = readFile(fs::path(TALVEX_TEST_DATA) / "asn" / "ee256.der");
    const size_t time = der.find("\x17\x0d");
    ASSERT_NE(time, std::string::npos);
    der.replace(time + 2, 13, "\xF2\xB1" "0101000000Z");
    const fs::path hostile = home.work / "hostile.der";
    testservice::writeFile(hostile, der);

    std::string output;
    const std::string error = runWord({"add-certificate", hostile.string()}, 255, nullptr, &output);
    EXPECT_EQ(error, "[0] String contains non-digit char: \\xF2");
    EXPECT_EQ(output.find('\xF2'), std::string::npos) << output;
    EXPECT_NE(output.find("String contains non-digit char: \\xF2"), std::string::npos) << output;
}

// Lists with the flags of an issuing distribution point are valid; a critical
// one that makes the list partitioned by reasons is not taken.
TEST_F(StorageCommands, ScopedRevocationLists)
{
    for (const char* name : {"idp-user.crl", "idp-ca.crl", "idp-attr.crl", "idp-relative.crl"}) {
        std::vector<std::string> lists;
        EXPECT_EQ(runWord({"add-crl", (extensions / name).string()}, 0, &lists), "") << name;
        ASSERT_EQ(lists.size(), 1u) << name;
        EXPECT_TRUE(stored(trusted() / "revoked_certificates_list", lists[0])) << name;
    }
    const std::string refused = runWord({"add-crl", (extensions / "idp-reasons.crl").string()}, 255);
    EXPECT_NE(refused.find("partitioned by reasons, not supported"), std::string::npos) << refused;
}

// Paths and subject names are taken as the UTF-8 they are.
TEST_F(StorageCommands, CyrillicArgumentsAreUtf8)
{
    EXPECT_EQ(runWord({"add-root-certificate", (gost512 / "root.pem").string()}, 0), "");
    const fs::path folder = home.work / "Сертификаты";
    fs::create_directories(folder);
    fs::copy_file(gost512 / "ivan.pem", folder / "лист.pem");

    std::vector<std::string> added;
    EXPECT_EQ(runWord({"add-certificate", (folder / "лист.pem").string()}, 0, &added), "");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_TRUE(stored(current() / "certificates", added[0]));
    EXPECT_NE(readFile(current() / "certificates" / (added[0] + ".json")).find("CN=Иван;O=Audit;"), std::string::npos);

    // A name that matches nothing: still success, and the log says so.
    std::string output;
    EXPECT_EQ(runWord({"remove-certificate-by-subject-name", "CN=Иван;O=Other;"}, 0, nullptr, &output), "");
    EXPECT_NE(output.find("[subject name] CN=Иван;O=Other;: no certificate of this subject name, nothing removed"),
              std::string::npos)
        << output;
    EXPECT_TRUE(stored(current() / "certificates", added[0]));

    EXPECT_EQ(runWord({"remove-certificate-by-subject-name", "CN=Иван;O=Audit;"}, 0, nullptr, &output), "");
    EXPECT_NE(output.find("[subject name] CN=Иван;O=Audit;\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("nothing removed"), std::string::npos) << output;
    EXPECT_FALSE(stored(current() / "certificates", added[0]));
}

}  // namespace
