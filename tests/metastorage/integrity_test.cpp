// The GOST integrity stores on disk, the certificate storages and their
// registry, and the integrity list of the program's files.
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <regex>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "IntegrityList.h"
#include "MessageOf.h"
#include "Metastorage.h"
#include "StoreTestSupport.h"
#include "Templates.h"
#include "Utils.h"
#include "exceptions/Exceptions.h"

namespace {

using Bytes = std::vector<uint8_t>;
using hoardix::Usi;
using testsupport::messageOf;
using testsupport::readText;
using testsupport::TempFolder;
using testsupport::writeText;

// The digest that gost12sum prints for the file.
std::string gost12sum(const std::filesystem::path& path)
{
    // The shell runs this line, so the single quotes protect blanks in the path, but the path
    // itself must hold no single quote.
    const std::string command = "gost12sum '" + path.string() + "'";
    // The deleter is pclose, which also waits for the child, so each return below ends the process
    // properly.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    if (!pipe)
        return "no gost12sum";
    char line[512] = {};
    if (std::fgets(line, sizeof line, pipe.get()) == nullptr)
        return "no output";
    const std::string text(line);
    // The tool prints the digest, blanks and the file name, and the cut at the first blank keeps
    // the digest. The texts returned on failure are no hex digest, so a comparison with a real one
    // fails instead of passing.
    return text.substr(0, text.find(' '));
}

// A digest file holds raw bytes, so 32 of them become 64 digits, in lower case to match what
// gost12sum prints.
std::string hexOfFile(const std::filesystem::path& path)
{
    const std::string bytes = readText(path);
    return toLowerCase(toHex(Bytes(bytes.begin(), bytes.end())));
}

// The usi is pasted in unescaped. Other tests rely on the name "My key", and one of them searches
// the stored file for it. The public key AQID is base64 for the bytes 01 02 03.
KeyMetadata keyRecord(const std::string& usi)
{
    return KeyMetadata(hoardix::Json::parse("{\"name\":\"My key\",\"usi\":\"" + usi +
                                            "\",\"algorithm\":\"1.2.643.7.1.1.1.1\","
                                            "\"creationDateTime\":\"2024-01-15T08:30:00Z\","
                                            "\"notAfter\":\"2025-04-15T08:30:00Z\",\"publicKey\":\"AQID\"}"));
}

// The subject name holds Cyrillic letters as UTF-8 bytes, which lets the first test check that
// such text passes through the store unchanged.
CertificateMetadata certificateRecord()
{
    return CertificateMetadata(hoardix::Json::parse(
        "{\"usi\":\"CERT\",\"created\":\"2024-05-01T10:20:30Z\",\"public_key\":\"BAUG\","
        "\"secret_key_usi\":\"CERT\",\"issuer_name\":\"CN=Ca;\",\"subject_name\":\"CN=\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd;\"}"));
}

// The digests are compared with those of an outside tool, so a mistake in the store's own hashing
// cannot confirm itself.
TEST(GOSTIntegrityStorage, DigestFilesAreTheGostDigestOfTheDataFiles)
{
    TempFolder temp;
    auto keys = makeGOSTIntegrityStorage<KeyMetadata>(temp.path(), ".json", false);
    keys->set(Usi("KEYA"), keyRecord("KEYA"));
    // Has a folder of its own because it shares the ending .json with the key store, and the
    // ending is what tells stores in one folder apart.
    auto certificates = makeGOSTIntegrityStorage<hoardix::Item<CertificateMetadata>>(temp.path() / "c", ".json", false);
    // The five bytes are a DER SEQUENCE holding the INTEGER 5. They come back below as the base64
    // text MAMCAQU=.
    certificates->set(Usi("CERT"), hoardix::Item<CertificateMetadata>(Bytes{0x30, 0x03, 0x02, 0x01, 0x05},
                                                                     certificateRecord()));
    auto texts = makeGOSTIntegrityStorage<Bytes>(temp.path(), ".txt", false);
    // The CR LF line ends show whether the byte store keeps the text exactly, without converting
    // line ends.
    const std::string config = "[server]\r\nport=8080\r\n";
    texts->set(Usi("config"), Bytes(config.begin(), config.end()));

    for (const auto& data : {temp.path() / "KEYA.json", temp.path() / "c" / "CERT.json", temp.path() / "config.txt"}) {
        SCOPED_TRACE(data.string());
        // The digest's name is the whole data file name with .digest added, so KEYA.json gives
        // KEYA.json.digest.
        const std::filesystem::path digest = data.string() + ".digest";
        // A raw 256-bit digest takes 32 bytes; the same digest as hex text would take 64.
        ASSERT_EQ(std::filesystem::file_size(digest), 32u);
        EXPECT_EQ(hexOfFile(digest), gost12sum(data));
    }
    // The exact text matters because the digest covers these bytes. Members stand in alphabetical
    // order without blanks, although keyRecord gives the name first.
    EXPECT_EQ(readText(temp.path() / "KEYA.json"),
              "{\"algorithm\":\"1.2.643.7.1.1.1.1\",\"creationDateTime\":\"2024-01-15T08:30:00Z\",\"name\":\"My key\","
              "\"notAfter\":\"2025-04-15T08:30:00Z\",\"publicKey\":\"AQID\",\"usi\":\"KEYA\"}");
    // An item keeps its bytes as base64 under "data" and its record under "metadata", so a single
    // digest covers both.
    EXPECT_EQ(readText(temp.path() / "c" / "CERT.json"),
              "{\"data\":\"MAMCAQU=\",\"metadata\":{\"created\":\"2024-05-01T10:20:30Z\",\"issuer_name\":\"CN=Ca;\","
              "\"public_key\":\"BAUG\",\"secret_key_usi\":\"CERT\",\"subject_name\":\"CN=\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd;\","
              "\"usi\":\"CERT\"}}");
    EXPECT_EQ(readText(temp.path() / "config.txt"), config);
    EXPECT_EQ(certificates->get(Usi("CERT")).metadata.subject_name, "CN=\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd;");
}

TEST(GOSTIntegrityStorage, TamperedOrMissingFiles)
{
    TempFolder temp;
    auto keys = makeGOSTIntegrityStorage<KeyMetadata>(temp.path(), ".json", false);
    keys->set(Usi("A"), keyRecord("A"));
    const std::filesystem::path data = temp.path() / "A.json";
    const std::string text = readText(data);
    std::string changed = text;
    // One letter changes, and the file stays valid JSON of the same length. Only the digest can
    // give the edit away.
    changed[changed.find("My key")] = 'N';
    writeText(data, changed);
    const std::string refused = "Can not load object with usi `A`: integrity check failed";
    EXPECT_EQ(messageOf([&] { keys->get(Usi("A")); }), refused);
    // raw() skips no check: it refuses a changed file with the same message as get().
    EXPECT_EQ(messageOf([&] { keys->raw(Usi("A")); }), refused);
    // With the old bytes back the old digest fits again, so the refusal depended on the content
    // alone and left no mark on the item.
    writeText(data, text);
    EXPECT_EQ(keys->get(Usi("A")).name, "My key");

    std::filesystem::remove(temp.path() / "A.json.digest");
    // Half a pair is no item: A.json is still there, but has() denies it and get() names the
    // digest file it could not read.
    EXPECT_FALSE(keys->has(Usi("A")));
    EXPECT_EQ(messageOf([&] { keys->get(Usi("A")); }),
              "Can not read file `" + (temp.path() / "A.json.digest").string() + "`");
}

// Two stores share one folder and must see only the files with their own ending.
TEST(GOSTIntegrityStorage, ListingAndNeighbourStores)
{
    TempFolder temp;
    auto records = makeGOSTIntegrityStorage<KeyMetadata>(temp.path(), ".json", false);
    auto texts = makeGOSTIntegrityStorage<Bytes>(temp.path(), ".txt", false);
    records->set(Usi("A"), keyRecord("A"));
    writeText(temp.path() / "B.txt", "b");
    EXPECT_EQ(records->list(), std::vector<Usi>{Usi("A")});
    // Data without any digest is no item.
    EXPECT_TRUE(texts->list().empty());
    // The store takes over the bare file B.txt, and the digest written with it makes B an item.
    texts->set(Usi("B"), Bytes{'b'});
    EXPECT_EQ(texts->list(), std::vector<Usi>{Usi("B")});
    EXPECT_FALSE(texts->has(Usi("A")));
    EXPECT_FALSE(records->has(Usi("B")));
    // Removal has to take the digest along, as the last check shows.
    records->remove(Usi("A"));
    EXPECT_TRUE(records->list().empty());
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "A.json.digest"));
}

// The refusal leaves neither file of the pair behind, so a failed set cannot look like a stored
// item.
TEST(GOSTIntegrityStorage, EmptyBytesAreRefused)
{
    TempFolder temp;
    auto texts = makeGOSTIntegrityStorage<Bytes>(temp.path(), ".txt", false);
    EXPECT_THROW(texts->set(Usi("E"), Bytes{}), exceptions::ZeroSize);
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "E.txt"));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "E.txt.digest"));
}

TEST(GOSTIntegrityStorage, RehashAcceptsAHandEdit)
{
    TempFolder temp;
    auto texts = makeGOSTIntegrityStorage<Bytes>(temp.path(), ".txt", false);
    const Usi config("config");
    const std::string first = "[a]\nx=1\n";
    texts->set(config, Bytes(first.begin(), first.end()));
    // The file is edited behind the store's back. Its digest still belongs to x=1, so get()
    // refuses until rehash() makes a new one.
    writeText(temp.path() / "config.txt", "[a]\nx=2\n");
    EXPECT_THROW(texts->get(config), hoardix::exceptions::IntegrityError);
    texts->rehash(config);
    const Bytes edited = texts->get(config);
    EXPECT_EQ(std::string(edited.begin(), edited.end()), "[a]\nx=2\n");
    EXPECT_EQ(hexOfFile(temp.path() / "config.txt.digest"), gost12sum(temp.path() / "config.txt"));

    std::filesystem::remove(temp.path() / "config.txt");
    // The old digest file is still there, but rehash() works from the data, so the error names the
    // data file.
    EXPECT_EQ(messageOf([&] { texts->rehash(config); }),
              "Can not read file `" + (temp.path() / "config.txt").string() + "`");
    writeText(temp.path() / "config.txt", "");
    // Rehashing follows the same rule as set(): empty data gets no digest.
    EXPECT_THROW(texts->rehash(config), exceptions::ZeroSize);

    // Nothing is made on disk for an item that is not there.
    auto elsewhere = makeGOSTIntegrityStorage<Bytes>(temp.path() / "none", ".txt", false);
    EXPECT_THROW(elsewhere->rehash(config), hoardix::exceptions::CanNotReadFile);
    // Removing an absent item is no error, unlike rehashing one.
    EXPECT_NO_THROW(elsewhere->remove(config));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "none"));

    // A record store renews from the file's bytes as they stand.
    auto keys = makeGOSTIntegrityStorage<KeyMetadata>(temp.path(), ".json", false);
    keys->set(Usi("K"), keyRecord("K"));
    // The added line end keeps the JSON readable but changes the bytes, so the digest no longer
    // fits until rehash() has run.
    writeText(temp.path() / "K.json", readText(temp.path() / "K.json") + "\n");
    EXPECT_THROW(keys->raw(Usi("K")), hoardix::exceptions::IntegrityError);
    keys->rehash(Usi("K"));
    EXPECT_EQ(keys->get(Usi("K")).name, "My key");
}

TEST(GOSTIntegrityStorage, AnotherAccountWritesBesideTheFirstOnesLock)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to act as a second account";
    TempFolder temp;
    const auto shared = temp.path() / "trusted";
    // A folder that every account may write: root's lock file there is one
    // that every writer can lock (in a folder of root's alone only root can).
    std::filesystem::create_directories(shared);
    std::filesystem::permissions(shared, std::filesystem::perms::all);
    makeGOSTIntegrityStorage<KeyMetadata>(shared, ".json", false)->set(Usi("A"), keyRecord("A"));
    // The child's write proves something only if root's lock file denies writing to others.
    // Otherwise the second account could simply open it for writing.
    ASSERT_EQ(std::filesystem::status(shared / ".integrity.writer.lock").permissions() & std::filesystem::perms::others_write,
              std::filesystem::perms::none);
    const pid_t child = ::fork();
    if (child == 0) {
        // The exit code carries the result to the parent: 0 for success, 1 when the rights could
        // not be dropped, 2 when a record read back wrong, 3 for an exception.
        int code = 1;
        // The group must change first, because after setuid the process no longer has the right to
        // change it. _exit below ends the child without running the parent's destructors and exit
        // handlers a second time.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            try {
                auto store = makeGOSTIntegrityStorage<KeyMetadata>(shared, ".json", false);
                store->set(Usi("B"), keyRecord("B"));
                // Reads root's record as well as its own, so both pairs have to be readable to the
                // second account.
                code = store->get(Usi("B")).usi == "B" && store->get(Usi("A")).usi == "A" ? 0 : 2;
            } catch (const std::exception& error) {
                std::fprintf(stderr, "second account: %s\n", error.what());
                code = 3;
            }
        }
        ::_exit(code);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // WEXITSTATUS has a meaning only for a normal exit. A child killed by a signal fails here.
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Neither building a Metastorage nor listing its four stores may create a folder; the first set()
// does that.
TEST(Metastorage, FoldersAppearWithTheFirstRecord)
{
    TempFolder temp;
    const auto base = temp.path() / "storage" / "base";
    Metastorage storage(base / "requests", base / "certificates", base / "revoked_certificates_list",
                        temp.path() / "keys", false);
    EXPECT_TRUE(storage.requests->list().empty());
    EXPECT_TRUE(storage.certificates->list().empty());
    EXPECT_TRUE(storage.revokedLists->list().empty());
    EXPECT_TRUE(storage.keys->list().empty());
    EXPECT_FALSE(std::filesystem::exists(base));
    EXPECT_FALSE(std::filesystem::exists(temp.path() / "keys"));

    storage.keys->set(Usi("K"), keyRecord("K"));
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "keys" / "K.json"));
    // Writing a key makes the keys folder only, and the other stores' base stays absent until the
    // certificate is stored.
    EXPECT_FALSE(std::filesystem::exists(base));
    storage.certificates->set(Usi("CERT"), hoardix::Item<CertificateMetadata>(Bytes{1}, certificateRecord()));
    EXPECT_EQ(storage.certificates->list(), std::vector<Usi>{Usi("CERT")});
    EXPECT_EQ(storage.certificates->get(Usi("CERT")).data, Bytes{1});
}

TEST(Storages, RegistryByExactName)
{
    // The relative folder names are harmless here, since the test uses only the registry and
    // writes nothing to these storages.
    auto current = std::make_shared<Metastorage>("r", "c", "l", "k", false);
    auto trusted = std::make_shared<Metastorage>("r2", "c2", "l2", "k", false);
    auto replaced = std::make_shared<Metastorage>("r3", "c3", "l3", "k", false);
    // "current" is given twice, and the later entry wins: get() returns current and not replaced.
    // Names are compared with case, so "trustedca" finds nothing.
    Storages storages({{"current", replaced}, {"TrustedCA", trusted}, {"current", current}});
    EXPECT_TRUE(storages.has("current"));
    EXPECT_TRUE(storages.has("TrustedCA"));
    EXPECT_FALSE(storages.has("trustedca"));
    EXPECT_EQ(storages.get("current"), current);
    EXPECT_EQ(storages.get("TrustedCA"), trusted);
    EXPECT_THROW(storages.get("other"), std::out_of_range);
    // Only the names are written out. "current" stands first although 'T' comes before 'c' in byte
    // order, which fits the place where it first appeared in the list.
    EXPECT_EQ(hoardix::Json::dump(storages), "[{\"name\":\"current\"},{\"name\":\"TrustedCA\"}]");
    EXPECT_EQ(hoardix::Json::dump(Storages({})), "[]");
}

// ---- integrity list ----

const std::string digestA = std::string(62, 'A') + "0F";

// The lambda holds its own copy of the text, so the list may outlive the argument and can be read
// more than once.
IntegrityList listOf(const std::string& text)
{
    return IntegrityList([text] { return text; });
}

TEST(IntegrityList, ParseCases)
{
    struct Case {
        const char* what;
        std::string text;
        IntegrityList::Entries entries;
    };
    // parse() does not ask for 64 digits: "12" and "0" pass as digests, and a wrong length shows
    // only when check() compares it with the file.
    const std::vector<Case> cases{
        {"CR LF line", "D:\\app\\a.dll: " + digestA + "\r\n", {{"D:\\app\\a.dll", digestA}}},
        {"LF lines, placeholder, blanks after the digest",
         "%common%\\x.dll: " + digestA + "  \nb: 12\n",
         {{"%common%\\x.dll", digestA}, {"b", "12"}}},
        {"split at the last place", "n: AB: CD\n", {{"n: AB", "CD"}}},
        {"CR alone ends a line", "a: AA\rb: BB", {{"a", "AA"}, {"b", "BB"}}},
        {"a name listed twice keeps its last line", "a: AA\na: BB\n", {{"a", "BB"}}},
        {"blank lines are skipped", "\n  \r\nz: 0\n\t\n\n", {{"z", "0"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(listOf(c.text).parse(), c.entries);
    }
}

// Any line that is neither an entry nor blank refuses the list, naming it:
// its file would otherwise go unchecked.
TEST(IntegrityList, EveryOtherLineRefusesTheList)
{
    // The same digest as digestA, differing only in case, so a refusal can have no other cause
    // than the lower-case letters.
    const std::string lowerA = std::string(62, 'a') + "0f";
    struct Case {
        const char* what;
        std::string text;
        std::string line;  // number and text
    };
    const std::vector<Case> cases{
        {"lower case, as gost12sum prints it", "a: " + digestA + "\nb: " + lowerA + "\n", "2 [...]: `b: " + lowerA},
        {"lower case beginning with digits", "c: 12ab34\n", "1 [...]: `c: 12ab34"},
        {"gost12sum's own line", lowerA + "  /opt/x.so\n", "1 [...]: `" + lowerA + "  /opt/x.so"},
        {"text after the digest", "a: " + digestA + " old\n", "1 [...]: `a: " + digestA + " old"},
        {"no blank after the colon", "a: " + digestA + "\r\nx:AA\r\n", "2 [...]: `x:AA"},
        {"no name", ": AA\n", "1 [...]: `: AA"},
        {"other text among entries", "a: AA\nother text\na: BB\n", "2 [...]: `other text"},
        {"CR alone ends a line", "a: AA\rnote\r", "2 [...]: `note"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string message = messageOf([&] { listOf(c.text).parse(); });
        // The expected line is taken apart again: what stands before the first blank is the line
        // number, and what follows from the backquote on is the quoted text. The closing backquote
        // is added in the comparison.
        const std::string number = c.line.substr(0, c.line.find(' '));
        const std::string text = c.line.substr(c.line.find('`'));
        EXPECT_EQ(message, "Line " + number + " of the integrity list is not `<file>: <digest in upper-case hex>`: " +
                               text + "`");
    }
}

// The loop against the pattern it stands for, line by line, on short random
// texts (the library's regex is safe at these lengths): every line is an
// entry, blank, or the first other one refuses the list.
TEST(IntegrityList, ParseAgreesWithThePattern)
{
    // The colon stands twice among the 13 characters, so the separator ": " turns up more often in
    // texts of at most 39 characters.
    const std::string alphabet = "a:: AF09x\r\n%\t";
    const unsigned seed = 20261215;
    // The standard fixes the output of mt19937, so this seed gives the same texts on every run and
    // a failing round can be repeated.
    std::mt19937 random(seed);
    // The greedy first group runs up to the last ": " that still leaves a digest, which gives the
    // split at the last place: "n: AB: CD" has the name "n: AB".
    const std::regex entry("(.+): ([0123456789ABCDEF]+)[ \t]*", std::regex::ECMAScript);
    const std::regex blank("[ \t]*", std::regex::ECMAScript);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const size_t length = random() % 40;
        for (size_t i = 0; i < length; ++i)
            text += alphabet[random() % alphabet.size()];
        IntegrityList::Entries expected;
        std::string refused;
        // CR LF must come first among the choices. With CR tried first, each CR LF would count as
        // two line ends and the line numbers would drift.
        const std::regex lineEnd("\r\n|\r|\n", std::regex::ECMAScript);
        size_t number = 0;
        // The index -1 selects the pieces between the line ends instead of the line ends
        // themselves.
        for (std::sregex_token_iterator line(text.begin(), text.end(), lineEnd, -1), end; line != end; ++line) {
            ++number;
            std::smatch match;
            const std::string piece = *line;
            // Assignment overwrites an earlier entry, so a repeated name keeps its last digest, as
            // parse() does.
            if (std::regex_match(piece, match, entry))
                expected[match[1]] = match[2];
            else if (!std::regex_match(piece, blank)) {
                refused = "Line " + std::to_string(number) + " of";
                break;
            }
        }
        IntegrityList::Entries parsed;
        std::string message;
        // DigestsNotFound is no disagreement: a text with blank lines only leaves both maps and
        // the message empty, and the comparison below holds.
        try {
            parsed = listOf(text).parse();
        } catch (const IntegrityList::exceptions::DigestsNotFound&) {
        } catch (const IntegrityList::exceptions::Base& error) {
            message = error.what();
        }
        const std::string context = "seed " + std::to_string(seed) + ", round " + std::to_string(round) +
                                    ", text \"" + text + "\"";
        if (!refused.empty()) {
            // rfind with position 0 can match at the start only, so this tests for a prefix.
            ASSERT_EQ(message.rfind(refused, 0), 0u) << context << ": " << message;
        } else {
            ASSERT_EQ(message, "") << context;
            ASSERT_EQ(parsed, expected) << context;
        }
    }
}

TEST(IntegrityList, NoEntryAtAll)
{
    // A text without entries is an error of its own and does not pass as a list with nothing to
    // check. check() refuses it as well as parse().
    for (const std::string text : {"", "\n", " \r\n\t\n"}) {
        EXPECT_EQ(messageOf([&] { listOf(text).parse(); }), "Digests not found in text `" + text + "`");
        EXPECT_THROW(listOf(text).check(), IntegrityList::exceptions::DigestsNotFound);
    }
    // A default Source holds no function, and calling it throws std::bad_function_call.
    EXPECT_THROW(IntegrityList(IntegrityList::Source()).parse(), std::bad_function_call);
}

// gost12sum prints lower case while a list accepts upper-case digits only. Only ASCII letters
// change; digits stay as they are.
std::string upper(std::string text)
{
    for (char& c : text)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return text;
}

TEST(IntegrityList, CheckFiles)
{
    TempFolder temp;
    ::setenv("TALVEX_COMMON_DATA", temp.path().c_str(), 1);
    // %common% stands for the Talvex folder below TALVEX_COMMON_DATA, so the placeholder path in
    // lineX leads to x.dll in here.
    std::filesystem::create_directories(temp.path() / "Talvex");
    const auto x = temp.path() / "Talvex" / "x.dll";
    const auto y = temp.path() / "y.dll";
    writeText(x, "first file");
    writeText(y, "second file\r\n");
    const std::string hexX = upper(gost12sum(x));
    const std::string hexY = upper(gost12sum(y));
    // Without a working gost12sum the helper returns a short text, and the test stops here instead
    // of comparing against it.
    ASSERT_EQ(hexX.size(), 64u);
    const std::string lineX = "%common%/x.dll: " + hexX + "\r\n";
    const std::string lineY = y.string() + ": " + hexY + "\r\n";

    EXPECT_NO_THROW(listOf(lineX + lineY).check());
    EXPECT_NO_THROW(listOf("%common%/x.dll: " + hexX + " \t\n").check());

    const std::string wrong = std::string(64, '0');
    // The message keeps the name as the list has it, with the placeholder. "given" is the digest
    // from the list and "correct" the one computed from the file.
    EXPECT_EQ(messageOf([&] { listOf("%common%/x.dll: " + wrong + "\n" + lineY).check(); }),
              "Invalid digest for %common%/x.dll (given is " + wrong + " , correct is " + hexX + ")");
    // The first 64 of these 128 digits are right, so the whole digest must be compared and not
    // just its beginning.
    EXPECT_THROW(listOf("%common%/x.dll: " + hexX + hexX + "\n").check(), IntegrityList::exceptions::InvalidDigest);
    // Two mismatches: one of them is named.
    const std::string both = messageOf([&] { listOf("%common%/x.dll: AB\n" + y.string() + ": CD\n").check(); });
    // The order in which files are checked is left open, so either mismatch may be the one
    // reported.
    EXPECT_TRUE(both == "Invalid digest for %common%/x.dll (given is AB , correct is " + hexX + ")" ||
                both == "Invalid digest for " + y.string() + " (given is CD , correct is " + hexY + ")")
        << both;

    EXPECT_EQ(messageOf([&] { listOf((temp.path() / "none.dll").string() + ": AB\n").check(); }),
              "Can not read file `" + (temp.path() / "none.dll").string() + "`");
    writeText(temp.path() / "empty.dll", "");
    // An empty file is refused as such before its digest matters.
    EXPECT_THROW(listOf((temp.path() / "empty.dll").string() + ": AB\n").check(), exceptions::ZeroSize);
    ::unsetenv("TALVEX_NO_SUCH_VARIABLE");
    // An unknown variable raises an error instead of staying in the path as plain text.
    EXPECT_THROW(listOf("%TALVEX_NO_SUCH_VARIABLE%/x.dll: AB\n").check(),
                 templates::variables::Variable::KeyError);
    ::unsetenv("TALVEX_COMMON_DATA");
}

TEST(IntegrityList, ListStoreAndSource)
{
    TempFolder temp;
    const auto file = temp.path() / "program.bin";
    writeText(file, "program");
    const std::string list = file.string() + ": " + upper(gost12sum(file)) + "\r\n";
    // As the installation provides them: the text and its 32-byte digest.
    writeText(temp.path() / "integrity_list.txt", list);
    // The digest comes from the outside tool, not from a store, so the pair is checked as
    // something made elsewhere.
    const std::string hex = gost12sum(temp.path() / "integrity_list.txt");
    // Each two hex digits become one byte, "0f" giving 15, so 64 digits make the 32 raw bytes that
    // a digest file holds.
    std::string raw;
    for (size_t at = 0; at + 1 < hex.size(); at += 2)
        raw += static_cast<char>(std::stoi(hex.substr(at, 2), nullptr, 16));
    ASSERT_EQ(raw.size(), 32u);
    writeText(temp.path() / "integrity_list.txt.digest", raw);

    // The source keeps the folder, not the text, so this one object can serve for all the checks
    // below.
    const IntegrityList checked(IntegrityList::source(temp.path()));
    EXPECT_NO_THROW(checked.check());
    // Read anew at every check: a changed list is refused by its own digest.
    writeText(temp.path() / "integrity_list.txt", list + "extra line\n");
    // The extra line would also fail to parse, but the message is the store's: the list's digest
    // is checked before its lines are read.
    EXPECT_EQ(messageOf([&] { checked.check(); }),
              "Can not load object with usi `integrity_list`: integrity check failed");
    std::filesystem::remove(temp.path() / "integrity_list.txt");
    EXPECT_EQ(messageOf([&] { checked.check(); }),
              "Can not read file `" + (temp.path() / "integrity_list.txt").string() + "`");
}

}  // namespace
