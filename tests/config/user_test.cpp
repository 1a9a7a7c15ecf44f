// The user's folders and files on disk: the folders with their modes, the
// configuration item with its digest, its renewal after a hand edit, the
// stop-signal file and the certificate storages "current" and "TrustedCA".
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cwctype>
#include <fstream>
#include <functional>
#include <iterator>

#include "Config.h"
#include "Hex.h"
#include "IntegrityList.h"
#include "LogCapture.h"
#include "TemporaryHome.h"
#include "User.h"
#include "Vectors.h"
#include "exceptions/Exceptions.h"
#include "hoardix/StorageExceptions.h"
#include "platform/Platform.h"

namespace {

using testsupport::TemporaryHome;
using Bytes = std::vector<uint8_t>;

// Takes the bytes as they are, with no line handling. A file that cannot be opened gives an empty
// string, so a missing file shows up as a failed comparison in the test and not as an exception
// here.
std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The digest bytes in the order gost12sum prints them, from its output line.
Bytes digestFromLine(const std::string& line)
{
    // The first 64 characters are hex digits, two for each of the digest's 32 bytes. The rest of
    // the line is cut off before decoding.
    return testsupport::fromHex(line.substr(0, 64));
}

// gost12sum run on a file now, or nothing when the tool is missing.
std::optional<Bytes> gost12sum(const std::filesystem::path& file)
{
    // The quotes keep a path with spaces in one piece for the shell. Error output is dropped, so a
    // missing tool shows itself by the exit status alone.
    const std::string command = "gost12sum '" + file.string() + "' 2>/dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    char buffer[256] = {};
    const size_t got = std::fread(buffer, 1, sizeof buffer - 1, pipe);
    // The shell's non-zero status covers a tool that is not installed. The length check keeps a
    // short line from being decoded as if it held all 64 digits.
    if (::pclose(pipe) != 0 || got < 64)
        return std::nullopt;
    return digestFromLine(std::string(buffer, got));
}

Bytes asBytes(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

// Finds where a store keeps its files by casting its data store to the file kind. Any other kind
// gives an empty path, so the comparison in the test fails and no null pointer is followed.
template <class T>
std::filesystem::path folderOf(const std::shared_ptr<GOSTIntegrityStorage<T>>& store)
{
    auto files = std::dynamic_pointer_cast<hoardix::FileStorage<T>>(store->dataStore());
    return files ? files->directory() : std::filesystem::path();
}

TEST(User, FirstUseMakesTheFoldersWithTheirModes)
{
    TemporaryHome temporary;
    // The capture has to stand before the User is constructed, because the constructor itself logs
    // the two directory lines expected below.
    testsupport::LogCapture log;
    const commands::User user("ivan");
    const auto own = temporary.home / ".Talvex";
    const auto common = temporary.common / "Talvex";
    EXPECT_EQ(user.directory, own);
    EXPECT_EQ(user.commonDirectory, common / "ivan");
    // The JSON form carries the name alone; neither folder appears in it.
    EXPECT_EQ(hoardix::Json::dump(user), "{\"name\":\"ivan\"}");
    EXPECT_EQ(log.messages(el::Level::Info),
              (std::vector<std::string>{"Use directory " + own.string(),
                                        "Use common directory " + (common / "ivan").string()}));

    struct Folder {
        std::filesystem::path path;
        unsigned mode;
    };
    // Two modes are expected. Everything in the user's own folder and the common folder named
    // after the user is 0700, while the shared "Talvex" folder and its "trusted" tree are 0755 so
    // that other accounts can read them.
    for (const Folder& folder : std::vector<Folder>{
             {own, 0700},
             {own / "storage", 0700},
             {own / "storage" / "base", 0700},
             {own / "storage" / "base" / "requests", 0700},
             {own / "storage" / "base" / "certificates", 0700},
             {own / "storage" / "base" / "revoked_certificates_list", 0700},
             {own / "crypto_storage" / "default", 0700},
             {own / "init_files", 0700},
             {own / "tokens", 0700},
             {common, 0755},
             {common / "trusted", 0755},
             {common / "trusted" / "requests", 0755},
             {common / "trusted" / "certificates", 0755},
             {common / "trusted" / "revoked_certificates_list", 0755},
             {common / "ivan", 0700},
         })
        EXPECT_EQ(TemporaryHome::mode(folder.path), folder.mode) << folder.path;

    // An existing folder keeps its mode.
    std::filesystem::permissions(own, std::filesystem::perms(0750));
    // A second User over the same home finds the folder already there with 0750 and must not set
    // it back to 0700.
    const commands::User again("ivan");
    EXPECT_EQ(TemporaryHome::mode(own), 0750u);
}

// The own folder follows from the home and the common one from the name, so two names in one home
// share the first and differ in the second. A folder passed as the second argument takes the place
// of the own one and is made private as well.
TEST(User, AnotherNameMovesOnlyTheCommonFolder)
{
    TemporaryHome temporary;
    const commands::User ivan("ivan");
    const commands::User maria("maria");
    EXPECT_EQ(maria.directory, ivan.directory);
    EXPECT_EQ(maria.commonDirectory, temporary.common / "Talvex" / "maria");
    EXPECT_NE(maria.commonDirectory, ivan.commonDirectory);
    const auto given = temporary.root / "elsewhere";
    EXPECT_EQ(commands::User("ivan", given).directory, given);
    EXPECT_EQ(TemporaryHome::mode(given), 0700u);
}

TEST(User, NameMustBeAPlainFileName)
{
    TemporaryHome temporary;
    // The name becomes the last part of the common folder's path, so an empty name, a dot name, or
    // one with a slash or a null byte is refused. The explicit length 3 keeps the null byte in the
    // string; without it the literal would end at "a", a good name.
    for (const std::string& name : std::vector<std::string>{"", ".", "..", "../ivan", "a/b", "/etc", std::string("a\0b", 3)})
        EXPECT_THROW(commands::User{name}, std::invalid_argument) << name;
    EXPECT_FALSE(std::filesystem::exists(temporary.common / "Talvex" / "etc"));
}

TEST(User, RootHandsTheCommonFolderToItsAccount)
{
    // Giving a folder to another account takes root's rights, so a plain account skips the test.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    TemporaryHome temporary;
    const commands::User user("nobody");
    struct stat info {};
    ASSERT_EQ(::stat(user.commonDirectory.c_str(), &info), 0);
    // The folder named after the account goes to that account, here uid 65534, while its parent,
    // shared by all users, stays with uid 0.
    EXPECT_EQ(info.st_uid, 65534u);
    ASSERT_EQ(::stat(user.commonDirectory.parent_path().c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, 0u);
}

TEST(User, UnusableCommonFolderIsReportedNotFatal)
{
    TemporaryHome temporary;
    // A regular file stands where the common root should be. No folder can be made beneath it even
    // by root, whom missing permissions would not stop.
    std::ofstream(temporary.root / "a-file") << "x";
    ::setenv("TALVEX_COMMON_DATA", (temporary.root / "a-file").c_str(), 1);
    testsupport::LogCapture log;
    const commands::User user("ivan");
    ASSERT_EQ(log.messages(el::Level::Warning).size(), 1u);
    // Finding the text at position 0 makes this a prefix test, so the rest of the message, which
    // depends on the system's error, is left open.
    EXPECT_EQ(log.messages(el::Level::Warning)[0].rfind("Can not prepare common folders: ", 0), 0u);
    // The User exists in spite of the warning. The trouble comes back as an error when something
    // is read from the common folder.
    EXPECT_THROW(commands::configStorage(user)->get(commands::configUsi()), hoardix::exceptions::CanNotReadFile);

    ::unsetenv("TALVEX_COMMON_DATA");
    ::setenv("TALVEX_COMMON_DATA", "relative", 1);
    // A relative path is treated differently from an unusable one: the constructor throws and does
    // not settle for a warning.
    EXPECT_THROW(commands::User{"ivan"}, std::runtime_error);
}

TEST(ConfigStorage, DefaultTextWithItsDigestEditAndRehash)
{
    TemporaryHome temporary;
    const commands::User user("ivan");
    const auto data = user.commonDirectory / "config.txt";
    const auto digest = user.commonDirectory / "config.txt.digest";
    EXPECT_EQ(commands::configUsi(), "config");

    commands::configStorage(user)->set(commands::configUsi(), config::defaultText());
    // The default text is pinned by its bytes, its size and its digest. Whoever changes the text
    // has to renew the sample file, its gost12sum line and the 962 here together.
    EXPECT_EQ(readFile(data), readFile(testsupport::dataPath("config/default_config.txt")));
    EXPECT_EQ(std::filesystem::file_size(data), 962u);
    EXPECT_EQ(TemporaryHome::mode(data), 0600u);
    EXPECT_EQ(TemporaryHome::mode(digest), 0600u);
    // The digest file holds the raw 32 bytes, not hex text, so the tool's line is decoded before
    // the two are compared.
    EXPECT_EQ(asBytes(readFile(digest)),
              digestFromLine(readFile(testsupport::dataPath("config/default_config.txt.gost12sum"))));
    const Bytes stored = commands::configStorage(user)->get(commands::configUsi());
    EXPECT_EQ(Config(std::string(stored.begin(), stored.end())).get(config::serverPort()), "8080");

    // A hand edit fails the check until the digest is renewed.
    std::string edited = readFile(data);
    // 16 is the length of "server_port=8080", and the new text is just as long. The file keeps its
    // 962 bytes, so the size cannot give the edit away and the digest has to.
    edited.replace(edited.find("server_port=8080"), 16, "server_port=9191");
    std::ofstream(data, std::ios::binary | std::ios::trunc) << edited;
    EXPECT_THROW(commands::configStorage(user)->get(commands::configUsi()), hoardix::exceptions::IntegrityError);
    // Renewal takes the file as it stands and writes the digest anew. The edited text must come
    // through unchanged, which the next checks show from the storage and from the disk.
    commands::configStorage(user)->rehash(commands::configUsi());
    EXPECT_EQ(commands::configStorage(user)->get(commands::configUsi()), asBytes(edited));
    EXPECT_EQ(readFile(data), edited);
    const auto expected = gost12sum(data);
    // A fatal check, because the optional is dereferenced right after it.
    ASSERT_TRUE(expected) << "gost12sum (package gostsum) did not run";
    EXPECT_EQ(asBytes(readFile(digest)), *expected);
    EXPECT_EQ(std::filesystem::file_size(digest), 32u);
}

TEST(ConfigStorage, RehashNeedsAConfigurationFile)
{
    TemporaryHome temporary;
    const commands::User user("ivan");
    try {
        commands::configStorage(user)->rehash(commands::configUsi());
        ADD_FAILURE() << "renewed the digest of a missing file";
    } catch (const hoardix::exceptions::CanNotReadFile& error) {
        // The error has to name the full path, so that the reader of the message knows which file
        // is missing.
        EXPECT_NE(std::string(error.what()).find((user.commonDirectory / "config.txt").string()), std::string::npos)
            << error.what();
    }
    // The unnamed stream creates the file and closes it at once, leaving it with zero bytes.
    std::ofstream(user.commonDirectory / "config.txt");
    EXPECT_THROW(commands::configStorage(user)->rehash(commands::configUsi()), exceptions::ZeroSize);
    // Neither refused renewal may leave a digest behind, or an empty configuration could later
    // pass the check.
    EXPECT_FALSE(std::filesystem::exists(user.commonDirectory / "config.txt.digest"));
}

// New files take no more access than their folder: readable by every user of
// the machine only in a root-owned shared folder (the installed trusted
// storage, where root alone writes), private in any folder of an account.
TEST(User, NewFilesFollowTheirFolder)
{
    TemporaryHome temporary;
    // The mask belongs to the whole process and is put back at the end. It is fixed here because a
    // stricter one, such as 077, could take the read bits out of the expected 0644.
    const mode_t previous = ::umask(022);
    const commands::User user("ivan");
    const bool root = ::geteuid() == 0;
    const auto own = user.directory / "storage" / "base" / "certificates" / "A.json";
    // Made by the test: root's when root runs it, the account's own otherwise.
    const auto trusted = user.commonDirectory.parent_path() / "trusted" / "certificates" / "A.json";
    // An account's folder that others may read; root writes into it here.
    const auto accounts = temporary.root / "account" / "A.json";
    std::filesystem::create_directories(accounts.parent_path());
    ::chmod(accounts.parent_path().c_str(), 0755);
    if (root) {
        // Without this the folder would be root's like the trusted one, and the case of root
        // writing into another account's folder would not be tested.
        ASSERT_EQ(::chown(accounts.parent_path().c_str(), 65534, 65534), 0);
    }
    struct Case {
        std::filesystem::path file;
        unsigned mode;
    };
    // The modes of the folders do not decide this: the trusted folder and the account's folder are
    // both 0755. Only the trusted one under root is owned by root, so it alone expects 0644.
    for (const Case& c : {Case{own, 0600u}, Case{trusted, root ? 0644u : 0600u}, Case{accounts, 0600u}}) {
        hoardix::File<std::string>(c.file).write("{}");
        EXPECT_EQ(TemporaryHome::mode(c.file), c.mode) << c.file << (root ? " as root" : " as a plain account");
    }
    // A replaced file gets what a new one gets, not what the old one had.
    std::filesystem::permissions(own, std::filesystem::perms(0666));
    // The file was just opened to everybody with 0666; writing it again has to bring back 0600.
    hoardix::File<std::string>(own).write("{\"a\":1}");
    EXPECT_EQ(TemporaryHome::mode(own), 0600u);
    ::umask(previous);
}

TEST(StopSignal, LiesInTheUsersFolder)
{
    TemporaryHome temporary;
    const commands::User user("ivan");
    // Set up after the User, so the two directory lines of its constructor are not caught and the
    // path line is the single message.
    testsupport::LogCapture log;
    const auto file = commands::stopSignal(user);
    EXPECT_EQ(file.path(), temporary.home / ".Talvex" / "stop_signal.txt");
    EXPECT_EQ(log.messages(el::Level::Info),
              std::vector<std::string>{"stop signal path is " + file.path().string()});
    // Asking for the signal only works out its path. A file appearing here would be a stop signal
    // nobody gave.
    EXPECT_FALSE(file.exists());
}

TEST(Storages, CurrentAndTrustedLaidOutOnDisk)
{
    TemporaryHome temporary;
    const commands::User ivan("ivan");
    const commands::User maria("maria");
    const auto registry = commands::storages(ivan);
    EXPECT_EQ(hoardix::Json::dump(*registry), "[{\"name\":\"current\"},{\"name\":\"TrustedCA\"}]");

    const auto own = temporary.home / ".Talvex";
    const auto trusted = temporary.common / "Talvex" / "trusted";
    const auto current = registry->get("current");
    EXPECT_EQ(folderOf(current->certificates), own / "storage" / "base" / "certificates");
    EXPECT_EQ(folderOf(current->requests), own / "storage" / "base" / "requests");
    EXPECT_EQ(folderOf(current->revokedLists), own / "storage" / "base" / "revoked_certificates_list");
    EXPECT_EQ(folderOf(current->keys), own / "crypto_storage" / "default");
    const auto machine = registry->get("TrustedCA");
    EXPECT_EQ(folderOf(machine->certificates), trusted / "certificates");
    EXPECT_EQ(folderOf(machine->requests), trusted / "requests");
    EXPECT_EQ(folderOf(machine->revokedLists), trusted / "revoked_certificates_list");
    // Both storages name the same key folder: the shared storage has none of its own, and keys
    // stay in the user's private folder.
    EXPECT_EQ(folderOf(machine->keys), own / "crypto_storage" / "default");

    // Two users of one machine share the trusted storage.
    EXPECT_EQ(folderOf(commands::storages(maria)->get("TrustedCA")->certificates), trusted / "certificates");
}

// Each file of the user's folders that a run reads has a bound for its kind:
// at the bound it is read (a digest that does not match says so), one byte
// over it is refused unread, the file named with the bound.
TEST(User, FilesOfTheFoldersAreReadWithinTheirBounds)
{
    TemporaryHome temporary;
    const commands::User user(platform::userName());
    const std::filesystem::path lists = temporary.common / "Talvex";
    const auto config = commands::configStorage(user);
    const auto keys = commands::storages(user)->get("current")->keys;
    const auto integrity = IntegrityList::storage(lists);
    const hoardix::Usi key("KEY");
    const auto write = [](const std::filesystem::path& path, size_t size) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << std::string(size, ';');
    };
    // Each row pairs a file with a call that reads it. Data files go through rehash, which needs
    // no matching digest, and digest files through get or raw, which compare against them.
    const struct {
        std::filesystem::path file;
        size_t bound;
        std::function<void()> read;
    } rows[] = {
        {user.commonDirectory / "config.txt", 64 * 1024, [&] { config->rehash(commands::configUsi()); }},
        {user.commonDirectory / "config.txt.digest", 64, [&] { config->get(commands::configUsi()); }},
        {lists / "integrity_list.txt", 1024 * 1024, [&] { integrity->rehash(hoardix::Usi("integrity_list")); }},
        {lists / "integrity_list.txt.digest", 64, [&] { integrity->get(hoardix::Usi("integrity_list")); }},
        {user.directory / "crypto_storage" / "default" / "KEY.json", 64 * 1024, [&] { keys->rehash(key); }},
        {user.directory / "crypto_storage" / "default" / "KEY.json.digest", 64, [&] { keys->raw(key); }},
        {user.directory / "stop_signal.txt", 64 * 1024, [&] { commands::stopSignal(user).read(); }},
    };
    for (const auto& row : rows) {
        // The pair's other file is small: only this one is at its bound.
        const std::string name = row.file.filename().string();
        // ".digest" has 7 characters. The size test comes first because a shorter name would make
        // the subtraction wrap around.
        const bool digest = name.size() > 7 && name.compare(name.size() - 7, 7, ".digest") == 0;
        // For a digest row the stem gives the data file, "config.txt" from "config.txt.digest".
        // For a data row the suffix is added to get the digest's name.
        if (digest)
            write(row.file.parent_path() / row.file.stem(), 10);
        else
            write(row.file.string() + ".digest", 32);
        const std::string refusal = "Can not read file `" + row.file.string() + "`: larger than " +
                                    std::to_string(row.bound) + " bytes";
        // For a bound of 64 the sizes are 64 and 65. At 64 any outcome passes except the size
        // refusal; at 65 the error must be exactly the refusal, so a read that succeeds and leaves
        // the text empty fails too.
        for (const size_t size : {row.bound, row.bound + 1}) {
            write(row.file, size);
            std::string error;
            try {
                row.read();
            } catch (const std::exception& failure) {
                error = failure.what();
            }
            if (size == row.bound)
                EXPECT_EQ(error.find("larger than"), std::string::npos) << name << ": " << error;
            else
                EXPECT_EQ(error, refusal) << name;
        }
    }
}

TEST(Locale, RussianFallsBackToCUtf8WithCyrillicCaseFolding)
{
    // With a null pointer the call only asks for the current locale. The answer is copied into a
    // string, since a later call may overwrite the library's own buffer.
    const std::string before = std::setlocale(LC_ALL, nullptr);
    const std::string set = platform::setLocale("ru_RU.UTF-8");
    EXPECT_TRUE(set == "ru_RU.UTF-8" || set == "C.UTF-8") << set;
    // Wide case conversion follows the locale's character type, so these two letters show that the
    // locale chosen really handles Cyrillic.
    EXPECT_EQ(std::towlower(L'\u0416'), L'\u0436');  // Ж -> ж
    EXPECT_EQ(std::towupper(L'\u0451'), L'\u0401');  // ё -> Ё
    // The locale is shared by the whole process, so it is put back for the tests that follow.
    std::setlocale(LC_ALL, before.c_str());
}

}  // namespace
