// The certificate and CRL words of Talvex run as processes in a temporary home
// and common folder: the record files and their digests after each step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "OtherAccount.h"
#include "Program.h"
#include "StorageWords.h"
#include "TemporaryHome.h"
#include "UnixAccount.h"

namespace {

namespace fs = std::filesystem;
using testservice::readFile;
using testservice::run;

const fs::path& fixtures = storagetest::verifierFixtures;
using storagetest::addedUsis;
const fs::path gost512 = fs::path(TALVEX_TEST_DATA) / "certificates_storage" / "gost512";
const fs::path extensions = fs::path(TALVEX_TEST_DATA) / "asn" / "extensions";

class StorageCommands : public ::testing::Test {
protected:
    fs::path trusted() const { return home.common / "Talvex" / "trusted"; }
    fs::path current() const { return home.home / ".Talvex" / "storage" / "base"; }
    fs::path errorFile() const { return home.work / "errorfile.txt"; }

    fs::path joined(const std::string& name, const std::vector<std::string>& parts)
    {
        return storagetest::joinedFixtures(home.work / name, parts);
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
// the bytes as text, never as the bytes themselves. The message writes them
// as "\xF2", whose backslash the output escapes in turn ("\x5c").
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
    EXPECT_EQ(error, "[0] Time text \"\\x5cxF2\\x5cxB10101000000Z\" holds a non-digit");
    EXPECT_EQ(output.find('\xF2'), std::string::npos) << output;
    EXPECT_NE(output.find("Time text \"\\x5cxF2\\x5cxB10101000000Z\" holds a non-digit"), std::string::npos)
        << output;
}

// Lists with the flags of an issuing distribution point are valid; a critical
// one that makes the list partitioned by reasons is not taken.
TEST_F(StorageCommands, ScopedRevocationLists)
{
    // Lists of some reasons and indirect ones are read too; the verifier
    // takes none of them for a certificate's whole check.
    for (const char* name :
         {"idp-user.crl", "idp-ca.crl", "idp-attr.crl", "idp-relative.crl", "idp-reasons.crl", "idp-indirect.crl"}) {
        std::vector<std::string> lists;
        EXPECT_EQ(runWord({"add-crl", (extensions / name).string()}, 0, &lists), "") << name;
        ASSERT_EQ(lists.size(), 1u) << name;
        EXPECT_TRUE(stored(trusted() / "revoked_certificates_list", lists[0])) << name;
    }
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

// A record whose text is laid out otherwise than the service writes it
// (escapes in its data, its members in another order, spaces) is still
// found by its subject name.
TEST_F(StorageCommands, RemovalBySubjectNameReadsEveryLayoutOfARecord)
{
    std::vector<std::string> added;
    ASSERT_EQ(runWord({"add-root-certificate", (gost512 / "root.pem").string()}, 0), "");
    ASSERT_EQ(runWord({"add-certificate", (gost512 / "ivan.pem").string()}, 0, &added), "");
    ASSERT_EQ(added.size(), 1u);
    const fs::path folder = current() / "certificates";
    const std::string written = readFile(folder / (added[0] + ".json"));
    const size_t data = written.find("\"data\":\"") + 8;
    const size_t dataEnd = written.find('"', data);
    const size_t metadata = written.find(",\"metadata\":");
    ASSERT_NE(metadata, std::string::npos) << written;
    const std::string dataMember = written.substr(1, metadata - 1);
    const std::string metadataMember = written.substr(metadata + 1, written.size() - metadata - 2);
    std::string escaped = written;
    for (size_t at = escaped.find('/', data); at != std::string::npos && at < dataEnd + 1; at = escaped.find('/', at + 2))
        escaped.insert(at, "\\");
    struct Case {
        const char* name;
        std::string text;
    };
    const Case cases[] = {
        {"escaped data", escaped},
        {"metadata first", "{" + metadataMember + "," + dataMember + "}"},
        {"spaces", "{ " + dataMember + " , " + metadataMember + " }"},
    };
    for (const Case& c : cases) {
        ASSERT_NE(c.text, written) << c.name;
        testservice::writeFile(folder / (added[0] + ".json"), c.text);
        testservice::writeFile(folder / (added[0] + ".json.digest"),
                               testservice::gostDigestBytes(folder / (added[0] + ".json")));
        std::string output;
        EXPECT_EQ(runWord({"remove-certificate-by-subject-name", "CN=Иван;O=Audit;"}, 0, nullptr, &output), "")
            << c.name;
        EXPECT_EQ(output.find("nothing removed"), std::string::npos) << c.name << "\n" << output;
        EXPECT_FALSE(stored(folder, added[0])) << c.name;
        ASSERT_EQ(runWord({"add-certificate", (gost512 / "ivan.pem").string()}, 0, &added), "");
        ASSERT_EQ(added.size(), 1u);
    }
}

}  // namespace

namespace {

// What is in a folder of stored records (none when it is missing).
size_t recordCount(const fs::path& folder)
{
    std::error_code missing;
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(folder, missing))
        count += entry.path().extension() == ".json" ? 1 : 0;
    return count;
}

}  // namespace

// The file a command is given is read only when it is a regular file of at
// most the bound: a FIFO does not block the run, a link to a device does not
// feed it without end, a folder is no file. Each is refused as a file that
// can not be opened, and nothing is stored.
TEST_F(StorageCommands, InputFilesThatAreNoRegularFilesAreRefused)
{
    const fs::path fifo = home.work / "fifo.pem";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const fs::path zero = home.work / "zero.pem";
    fs::create_symlink("/dev/zero", zero);
    const fs::path big = home.work / "big.pem";
    testservice::writeFile(big, readFile(fixtures / "leaf.pem"));
    fs::resize_file(big, 64u * 1024 * 1024 + 1);
    const fs::path folder = home.work / "folder.pem";
    fs::create_directory(folder);
    const struct {
        std::string word;
        fs::path file;
        std::string why;
    } rows[] = {
        {"add-certificate", fifo, "not a regular file"},
        {"add-root-certificate", zero, "not a regular file"},
        {"add-crl", big, "larger than 64 MiB"},
        {"add-certificate", folder, "not a regular file"},
    };
    for (const auto& row : rows) {
        const std::string error = runWord({row.word, row.file.string()}, 255);
        EXPECT_EQ(error.rfind("[1138] ", 0), 0u) << row.file << ": " << error;
        EXPECT_NE(error.find(row.why), std::string::npos) << row.file << ": " << error;
    }
    EXPECT_EQ(recordCount(current() / "certificates") + recordCount(trusted() / "certificates") +
                  recordCount(trusted() / "revoked_certificates_list"),
              0u);
}

// Root acting for an account reads the file as that account: a certificate
// only root may read, named directly or through a link the account planted
// in its home, stays out of the account's store (the kernel refuses the
// account); the account's own file goes in.
TEST_F(StorageCommands, RootActingForAnAccountReadsOnlyWhatTheAccountMay)
{
    if (!testsupport::UnixAccount::possible())
        GTEST_SKIP() << testsupport::UnixAccount::whyNot();
    const testsupport::UnixAccount other("tvxin", true);
    ASSERT_TRUE(other.ready()) << other.error();
    const fs::path secret = home.work / "secret.pem";
    testservice::writeFile(secret, readFile(fixtures / "leaf.pem"));
    ASSERT_EQ(::chmod(secret.c_str(), 0600), 0);
    const fs::path link = other.home() / "link.pem";
    fs::create_symlink(secret, link);
    ASSERT_EQ(::lchown(link.c_str(), other.uid(), other.gid()), 0);
    // Root's own file in the account's home: the account reaches the folder,
    // not the file.
    const fs::path roots = other.home() / "roots.pem";
    testservice::writeFile(roots, readFile(fixtures / "leaf.pem"));
    ASSERT_EQ(::chmod(roots.c_str(), 0600), 0);
    const fs::path own = other.home() / "own.pem";
    testservice::writeFile(own, readFile(fixtures / "leaf.pem"));
    ASSERT_EQ(::chown(own.c_str(), other.uid(), other.gid()), 0);
    ASSERT_EQ(::chmod(own.c_str(), 0600), 0);
    const fs::path store = other.home() / ".Talvex" / "storage" / "base" / "certificates";

    for (const fs::path& refused : {secret, link, roots}) {
        const std::string error = runWord({"--user=" + other.name(), "add-certificate", refused.string()}, 255);
        EXPECT_EQ(error.rfind("[1138] ", 0), 0u) << refused << ": " << error;
        EXPECT_NE(error.find("the account may not read it"), std::string::npos) << refused << ": " << error;
        EXPECT_EQ(recordCount(store), 0u) << refused;
    }
    EXPECT_EQ(runWord({"--user=" + other.name(), "add-certificate", own.string()}, 0), "");
    EXPECT_EQ(recordCount(store), 1u);
}

// The records of the subject are read checked before one is removed: one
// whose digest does not match stops the command and stays; records of other
// subjects are not taken.
TEST_F(StorageCommands, RemovalBySubjectReadsTheMatchesChecked)
{
    std::vector<std::string> leaf;
    EXPECT_EQ(runWord({"add-certificate", (fixtures / "leaf.pem").string()}, 0, &leaf), "");
    ASSERT_EQ(leaf.size(), 1u);
    const fs::path digest = current() / "certificates" / (leaf[0] + ".json.digest");
    const std::string kept = readFile(digest);
    testservice::writeFile(digest, std::string(kept.size(), '\0'));
    EXPECT_NE(runWord({"remove-certificate-by-subject-name", "CN=leaf;O=Talvex Test;"}, 255), "");
    EXPECT_TRUE(stored(current() / "certificates", leaf[0]));
    std::string output;
    EXPECT_EQ(runWord({"remove-certificate-by-subject-name", "CN=other;O=Talvex Test;"}, 0, nullptr, &output), "");
    EXPECT_NE(output.find("no certificate of this subject name, nothing removed"), std::string::npos) << output;
    testservice::writeFile(digest, kept);
    EXPECT_EQ(runWord({"remove-certificate-by-subject-name", "CN=leaf;O=Talvex Test;"}, 0), "");
    EXPECT_FALSE(stored(current() / "certificates", leaf[0]));
}

// A FIFO planted as the lock file of the account's certificate folder stops
// no command: the reader and the writer refuse it at once instead of
// waiting for a writer of the FIFO.
TEST_F(StorageCommands, APlantedLockFifoBlocksNoCommand)
{
    std::vector<std::string> leaf;
    EXPECT_EQ(runWord({"add-certificate", (fixtures / "leaf.pem").string()}, 0, &leaf), "");
    const fs::path lock = current() / "certificates" / ".integrity.writer.lock";
    ASSERT_TRUE(fs::remove(lock));
    ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0);
    const std::string error = runWord({"remove-certificate-by-subject-name", "CN=leaf;O=Talvex Test;"}, 255);
    EXPECT_EQ(error.rfind("[2048] ", 0), 0u) << error;
    EXPECT_NE(error.find(".integrity.writer.lock"), std::string::npos) << error;
    EXPECT_TRUE(stored(current() / "certificates", leaf.at(0)));
}

// A file of many blocks that are present already is logged once, with its
// count: the output of a word does not grow with the blocks it skips or
// refuses, and says how many there were.
TEST_F(StorageCommands, SkippedBlocksAreLoggedOnceWithTheirCount)
{
    const auto copies = [this](const std::string& name, const std::vector<std::string>& first, size_t count) {
        std::vector<std::string> parts = first;
        parts.insert(parts.end(), count, "inter.pem");
        return joined(name, parts).string();
    };
    const auto lines = [](const std::string& output) { return std::count(output.begin(), output.end(), '\n'); };
    ASSERT_EQ(runWord({"add-root-certificate", (fixtures / "inter.pem").string()}, 0), "");
    std::string few, many;
    // The root is new, every inter is skipped.
    EXPECT_EQ(runWord({"add-root-certificate", copies("few.pem", {"root.pem"}, 20)}, 0, nullptr, &few), "");
    ASSERT_EQ(runWord({"remove-root-certificate-by-subject-name", "CN=root;O=Talvex Test;"}, 0), "");
    EXPECT_EQ(runWord({"add-root-certificate", copies("many.pem", {"root.pem"}, 200)}, 0, nullptr, &many), "");
    EXPECT_EQ(lines(few), lines(many)) << few << "\n----\n" << many;
    EXPECT_NE(many.find("and 192 more blocks skipped"), std::string::npos) << many;
    // Every block present: the file is refused.
    const std::string refusedFew = runWord({"add-root-certificate", copies("few.pem", {}, 20)}, 255, nullptr, &few);
    const std::string refusedMany = runWord({"add-root-certificate", copies("many.pem", {}, 200)}, 255, nullptr, &many);
    EXPECT_EQ(lines(few), lines(many)) << few << "\n----\n" << many;
    EXPECT_NE(refusedMany.find("; and 192 more blocks refused"), std::string::npos) << refusedMany;
}

// Another account holds a shared lock on every file and folder of the
// trusted store that it can open, as a reader of the store may: root's words
// change the store all the same, none of them waiting for it.
TEST_F(StorageCommands, NoOtherAccountHoldsRootOffTheTrustedStore)
{
    if (!testsupport::UnixAccount::possible())
        GTEST_SKIP() << testsupport::UnixAccount::whyNot();
    const testsupport::UnixAccount holder("tvxhold");
    ASSERT_TRUE(holder.ready()) << holder.error();
    fs::permissions(home.root, fs::perms(0755));
    // Every folder of the store written once, so that each has its lock file.
    std::vector<std::string> roots, lists;
    ASSERT_EQ(runWord({"add-root-certificate", joined("chain.pem", {"root.pem", "inter.pem"}).string()}, 0, &roots), "");
    ASSERT_EQ(runWord({"add-crl", joined("lists.pem", {"root.crl", "inter.crl"}).string()}, 0, &lists), "");
    ASSERT_EQ(roots.size(), 2u);
    ASSERT_EQ(lists.size(), 2u);
    ASSERT_EQ(runWord({"remove-crl-by-usi", lists[1]}, 0), "");
    const std::string reachable = testsupport::unreachableByOthers(trusted());
    if (!reachable.empty())
        GTEST_SKIP() << reachable;

    int held[2];
    ASSERT_EQ(::pipe(held), 0);
    const pid_t locker = ::fork();
    if (locker == 0) {
        ::close(held[0]);
        if (!holder.become())
            ::_exit(121);
        std::string names;
        std::error_code failed;
        for (fs::recursive_directory_iterator entry(trusted(), failed), end; !failed && entry != end;
             entry.increment(failed)) {
            const int fd = ::open(entry->path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
            if (fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) == 0)
                names += entry->path().filename().string() + "\n";
        }
        names += "\n";
        [[maybe_unused]] const ssize_t written = ::write(held[1], names.data(), names.size());
        for (;;)
            ::pause();
    }
    ::close(held[1]);
    std::string names;
    char buffer[4096];
    for (ssize_t got; names.find("\n\n") == std::string::npos && (got = ::read(held[0], buffer, sizeof buffer)) > 0;)
        names.append(buffer, static_cast<size_t>(got));
    ::close(held[0]);
    EXPECT_NE(names.find(".json\n"), std::string::npos) << names;

    const struct {
        std::vector<std::string> arguments;
    } words[] = {
        {{"add-crl", (fixtures / "inter-revoked.crl").string()}},
        {{"remove-crl-by-usi", lists[0]}},
        {{"remove-root-certificate-by-usi", roots[1]}},
        {{"add-root-certificate", (fixtures / "inter.pem").string()}},
        {{"remove-root-certificate-by-subject-name", "CN=inter;O=Talvex Test;"}},
    };
    for (const auto& word : words)
        EXPECT_EQ(runWord(word.arguments, 0), "") << word.arguments.at(0) << " beside the locks on:\n" << names;
    ::kill(locker, SIGKILL);
    ::waitpid(locker, nullptr, 0);
    EXPECT_FALSE(stored(trusted() / "certificates", roots[1]));
    EXPECT_FALSE(stored(trusted() / "revoked_certificates_list", lists[0]));
}
