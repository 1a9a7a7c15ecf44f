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
    std::string runWord(const std::vector<std::string>& arguments, int expected, std::vector<std::string>* usis = nullptr)
    {
        fs::remove(errorFile());
        const testservice::Result result = run(arguments);
        EXPECT_EQ(result.status, expected) << arguments.at(0) << "\n" << result.output;
        if (usis)
            *usis = addedUsis(result.output);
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

    // The whole file again: its first block is stored already, nothing changes.
    const std::string again = runWord({"add-root-certificate", (home.work / "chain.pem").string()}, 255);
    EXPECT_EQ(again.rfind("[1138] ", 0), 0u) << again;
    EXPECT_NE(again.find("block 1 of 2: [1140]"), std::string::npos) << again;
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

}  // namespace
