// Files, items and the file storage on a temporary folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "StoreTestSupport.h"
#include "hoardix/Storage.h"

namespace {

using hoardix::File;
using hoardix::FileStorage;
using hoardix::Item;
using hoardix::Usi;
using testsupport::Note;
using testsupport::readText;
using testsupport::TempFolder;
using testsupport::writeText;
using Bytes = std::vector<uint8_t>;

std::vector<std::string> entries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

template <class F>
std::string messageOf(F&& action)
{
    try {
        action();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "no error";
}

TEST(FileStorage, RecordLifecycle)
{
    TempFolder temp;
    const auto folder = temp.path() / "a" / "b" / "notes";
    FileStorage<Note> store(folder, ".json", false);
    EXPECT_FALSE(std::filesystem::exists(folder));  // building touches nothing
    EXPECT_TRUE(store.list().empty());

    const Usi usi("ABC");
    EXPECT_FALSE(store.has(usi));
    store.set(usi, Note("n\"1", 3));
    EXPECT_EQ(readText(folder / "ABC.json"), "{\"count\":3,\"title\":\"n\\\"1\"}");
    EXPECT_EQ(entries(folder), std::vector<std::string>{"ABC.json"});  // no temporary left behind
    EXPECT_TRUE(store.has(usi));
    EXPECT_EQ(store.get(usi), Note("n\"1", 3));
    EXPECT_EQ(store.part(usi, 0), Note("n\"1", 3));
    const std::string text = readText(folder / "ABC.json");
    EXPECT_EQ(store.raw(usi), Bytes(text.begin(), text.end()));
    EXPECT_EQ(store.list(), std::vector<Usi>{usi});

    store.set(usi, Note("second", 4));
    EXPECT_EQ(store.get(usi), Note("second", 4));

    store.remove(usi);
    EXPECT_FALSE(store.has(usi));
    EXPECT_NO_THROW(store.remove(usi));
    EXPECT_EQ(messageOf([&] { store.get(usi); }), "Can not read file `" + (folder / "ABC.json").string() + "`");
    EXPECT_THROW(store.raw(usi), hoardix::exceptions::CanNotReadFile);
}

TEST(FileStorage, PartsBuildAndClear)
{
    TempFolder temp;
    FileStorage<Note> store(temp.path(), "json", false);  // a dot is put in front
    EXPECT_EQ(store.extension(), ".json");
    store.set(Usi("X"), Note("x", 1));
    EXPECT_EQ(messageOf([&] { store.part(Usi("X"), 1); }), "Object with USI Xhave no part of number 1");
    EXPECT_EQ(messageOf([&] { store.build({Note("a", 1), Note("b", 2)}); }),
              "Can not build object from given 2 parts");
    EXPECT_THROW(store.build({}), hoardix::exceptions::CanNotBuild);
    EXPECT_EQ(store.build({Note("a", 1)}), Note("a", 1));
    store.set(Usi("Y"), Note("y", 2));
    store.clear();
    EXPECT_TRUE(store.list().empty());
}

TEST(FileStorage, ListingTakesTheExactLastExtension)
{
    TempFolder temp;
    writeText(temp.path() / "ABC.json", "{}");
    writeText(temp.path() / "ABC.json.digest", "x");
    writeText(temp.path() / "DEF.JSON", "{}");
    writeText(temp.path() / ".json", "{}");
    FileStorage<Note> store(temp.path(), ".json", false);
    EXPECT_EQ(store.list(), std::vector<Usi>{Usi("ABC")});
    FileStorage<Bytes> digests(temp.path(), ".json.digest", false);
    EXPECT_TRUE(digests.list().empty());
    EXPECT_TRUE(digests.has(Usi("ABC")));

    for (const std::string stray : {"a.b", "my file"}) {
        TempFolder other;
        writeText(other.path() / "OK.json", "{}");
        writeText(other.path() / (stray + ".json"), "{}");
        FileStorage<Note> strayStore(other.path(), ".json", false);
        EXPECT_EQ(messageOf([&] { strayStore.list(); }), "Invalid usi \"" + stray + "\"");
    }
}

TEST(FileStorage, ItemsAndBadRecords)
{
    TempFolder temp;
    FileStorage<Item<Note>> store(temp.path(), ".json", false);
    const Item<Note> item(Bytes{0x01, 0x02, 0x0d, 0x0a}, Note("cert", 1));
    store.set(Usi("I1"), item);
    const std::string text = readText(temp.path() / "I1.json");
    EXPECT_EQ(text, "{\"data\":\"AQINCg==\",\"metadata\":{\"count\":1,\"title\":\"cert\"}}");
    const Item<Note> back = store.get(Usi("I1"));
    EXPECT_EQ(back.data, item.data);
    EXPECT_EQ(back.metadata, item.metadata);

    struct Row {
        std::string text;
        std::string message;
    };
    for (const Row& row : {Row{"{\"data\":\"AQI=\"}", "No key \"metadata\" found"},
                           Row{"{\"metadata\":{\"title\":\"t\",\"count\":1}}", "No key \"data\" found"},
                           Row{"{\"data\":\"AQI=\",\"metadata\":{\"count\":1}}", "No key \"title\" found"},
                           Row{"{\"data\":", "Can not decode JSON"},
                           Row{"[]", "Can not cast something to List"}}) {
        writeText(temp.path() / "BAD.json", row.text);
        EXPECT_EQ(messageOf([&] { store.get(Usi("BAD")); }), row.message) << row.text;
    }
    writeText(temp.path() / "BAD.json", "{\"data\":1,\"metadata\":{\"title\":\"t\",\"count\":1}}");
    EXPECT_THROW(store.get(Usi("BAD")), std::bad_any_cast);
}

TEST(File, TextsAndBytesUnchanged)
{
    TempFolder temp;
    const Bytes bytes{'a', '\r', '\n', 'b', '\n', 0x00, 0xff};
    File<Bytes> binary(temp.path() / "new" / "blob.bin");
    binary.write(bytes);
    EXPECT_EQ(binary.read(), bytes);
    File<Bytes> empty(temp.path() / "empty.bin");
    empty.write({});
    EXPECT_TRUE(empty.read().empty());

    File<std::string> text(temp.path() / "t.txt");
    EXPECT_FALSE(text.exists());
    text.write("line 1\nline 2\r\n");
    EXPECT_EQ(readText(text.path()), "line 1\nline 2\r\n");
    EXPECT_EQ(text.read(), "line 1\nline 2\r\n");
    text.remove();
    EXPECT_FALSE(text.exists());
    EXPECT_NO_THROW(text.remove());

    EXPECT_THROW(File<std::string>(temp.path()).read(), hoardix::exceptions::CanNotReadFile);  // a folder
    std::filesystem::create_directories(temp.path() / "full" / "x");
    EXPECT_THROW(File<std::string>(temp.path() / "full").remove(), hoardix::exceptions::CanNotRemoveFile);
}

TEST(FileStorage, LockChoices)
{
    TempFolder temp;
    const auto folder = temp.path() / "requests";
    FileStorage<Note> none(folder, ".json", false);
    EXPECT_FALSE(none.lock());

    FileStorage<Note> byDefault(folder, ".json", true);
    ASSERT_TRUE(byDefault.lock());
    const auto* lock = dynamic_cast<hoardix::FileLock*>(byDefault.lock()->get());
    ASSERT_NE(lock, nullptr);
    EXPECT_EQ(lock->path(), temp.path() / "requests.json.lock");
    EXPECT_EQ(lock->name(), (temp.path() / "requests.json.lock").string());
    byDefault.set(Usi("A"), Note("a", 1));
    EXPECT_EQ(byDefault.get(Usi("A")), Note("a", 1));
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "requests.json.lock"));

    FileStorage<Note> given(folder, ".json", temp.path() / "my.lock");
    EXPECT_EQ(given.get(Usi("A")), Note("a", 1));
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "my.lock"));
}

// Runs `action` in a child process and returns its exit status: the child may
// change its limits or its user without touching the test process.
template <class F>
int inChild(F&& action)
{
    const pid_t child = fork();
    if (child == 0)
        _exit(action());
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// 0: the write failed with CanNotWriteFile; 1: it claimed success; 2: another error.
int failedWrite(const std::filesystem::path& folder, size_t size)
{
    try {
        FileStorage<std::string> store(folder, ".txt", false);
        store.set(Usi("OBJ"), std::string(size, 'n'));
        return 1;
    } catch (const hoardix::exceptions::CanNotWriteFile&) {
        return 0;
    } catch (...) {
        return 2;
    }
}

TEST(FileStorage, FailedWritesKeepTheOldObject)
{
    TempFolder temp;
    FileStorage<std::string> store(temp.path(), ".txt", false);
    const std::string old(5000, 'o');
    store.set(Usi("OBJ"), old);

    // A full file system: the file size limit makes the write fail part-way.
    EXPECT_EQ(inChild([&] {
                  signal(SIGXFSZ, SIG_IGN);
                  rlimit limit{1000, 1000};
                  setrlimit(RLIMIT_FSIZE, &limit);
                  return failedWrite(temp.path(), 20000);
              }),
              0);
    EXPECT_EQ(store.get(Usi("OBJ")), old);
    EXPECT_EQ(entries(temp.path()), std::vector<std::string>{"OBJ.txt"});

    // A folder the writer may not write into.
    std::filesystem::permissions(temp.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                  std::filesystem::perms::group_read |
                                                  std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
    EXPECT_EQ(inChild([&] {
                  if (geteuid() == 0 && setuid(65534) != 0)  // root ignores permissions: become nobody
                      return 3;
                  return failedWrite(temp.path(), 10);
              }),
              0);
    std::filesystem::permissions(temp.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    EXPECT_EQ(store.get(Usi("OBJ")), old);
    EXPECT_EQ(entries(temp.path()), std::vector<std::string>{"OBJ.txt"});
}

TEST(FileStorage, WriteKeepsTheOldFilesPermissions)
{
    TempFolder temp;
    FileStorage<std::string> store(temp.path(), ".txt", false);
    store.set(Usi("P"), "one");
    std::filesystem::permissions(temp.path() / "P.txt", std::filesystem::perms::owner_read |
                                                             std::filesystem::perms::owner_write);
    store.set(Usi("P"), "two");
    EXPECT_EQ(std::filesystem::status(temp.path() / "P.txt").permissions(),
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(store.get(Usi("P")), "two");
}

}  // namespace
