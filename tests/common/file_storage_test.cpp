// Files, items and the file storage on a temporary folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <future>

#include "MessageOf.h"
#include "StoreTestSupport.h"
#include "hoardix/Storage.h"
#include "TimeScale.h"

namespace {

using hoardix::File;
using hoardix::FileStorage;
using hoardix::Item;
using hoardix::Usi;
using testsupport::messageOf;
using testsupport::Note;
using testsupport::readText;
using testsupport::TempFolder;
using testsupport::writeText;
using Bytes = std::vector<uint8_t>;

// Directory iteration gives names in no fixed order, so they are sorted for comparison with a
// literal list. Dot files are included, which is how the tests below notice a temporary that a
// write left behind.
std::vector<std::string> entries(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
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
    // Keys come out in alphabetical order, count before title, without spaces, and the quote in
    // the title is escaped. The digests of the integrity storage depend on this exact text.
    EXPECT_EQ(readText(folder / "ABC.json"), "{\"count\":3,\"title\":\"n\\\"1\"}");
    EXPECT_EQ(entries(folder), std::vector<std::string>{"ABC.json"});  // no temporary left behind
    EXPECT_TRUE(store.has(usi));
    EXPECT_EQ(store.get(usi), Note("n\"1", 3));
    EXPECT_EQ(store.part(usi, 0), Note("n\"1", 3));
    const std::string text = readText(folder / "ABC.json");
    // raw gives the stored bytes without decoding, so it must match the file byte for byte.
    EXPECT_EQ(store.raw(usi), Bytes(text.begin(), text.end()));
    EXPECT_EQ(store.list(), std::vector<Usi>{usi});

    store.set(usi, Note("second", 4));
    EXPECT_EQ(store.get(usi), Note("second", 4));

    store.remove(usi);
    EXPECT_FALSE(store.has(usi));
    // Removing an object that is already gone is quiet, while get and raw of the same usi throw.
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
    // A Note is built from exactly one part: two parts and an empty list are both refused, and
    // part numbers start at 0.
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
    // Of these four names just ABC.json counts as an item. ABC.json.digest has the last extension
    // .digest, DEF.JSON differs in case, and a file named .json has no extension by the filesystem
    // library's rules.
    writeText(temp.path() / "ABC.json", "{}");
    writeText(temp.path() / "ABC.json.digest", "x");
    writeText(temp.path() / "DEF.JSON", "{}");
    writeText(temp.path() / ".json", "{}");
    FileStorage<Note> store(temp.path(), ".json", false);
    EXPECT_EQ(store.list(), std::vector<Usi>{Usi("ABC")});
    // An extension with two dots can't equal a last extension: for ABC.json.digest that is
    // .digest, so the listing is empty. has still finds the object, because it looks for the full
    // name made of usi and extension.
    FileStorage<Bytes> digests(temp.path(), ".json.digest", false);
    EXPECT_TRUE(digests.list().empty());
    EXPECT_TRUE(digests.has(Usi("ABC")));

    // One file whose stem is not a valid usi makes the whole listing throw, even with a good
    // OK.json beside it. For a.b.json the last extension is .json, which leaves the stem a.b.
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
    // The four bytes 01 02 0d 0a become the Base64 text AQINCg==: three bytes fill AQIN and the
    // last one gives Cg with two padding signs. The CR and LF would show any newline translation
    // on the way.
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
    // Each row breaks a record in one way: a missing top-level key, a missing key inside the
    // metadata, text cut off in the middle, and valid JSON that is an array instead of an object.
    // The messages are compared whole.
    for (const Row& row : {Row{"{\"data\":\"AQI=\"}", "No key \"metadata\" found"},
                           Row{"{\"metadata\":{\"title\":\"t\",\"count\":1}}", "No key \"data\" found"},
                           Row{"{\"data\":\"AQI=\",\"metadata\":{\"count\":1}}", "No key \"title\" found"},
                           Row{"{\"data\":", "Can not decode JSON"},
                           Row{"[]", "Can not cast something to List"}}) {
        writeText(temp.path() / "BAD.json", row.text);
        EXPECT_EQ(messageOf([&] { store.get(Usi("BAD")); }), row.message) << row.text;
    }
    // Here both keys are present but data is a number instead of a Base64 text. This comes out as
    // std::bad_any_cast and not as one of the messages above.
    writeText(temp.path() / "BAD.json", "{\"data\":1,\"metadata\":{\"title\":\"t\",\"count\":1}}");
    EXPECT_THROW(store.get(Usi("BAD")), std::bad_any_cast);
}

TEST(File, TextsAndBytesUnchanged)
{
    TempFolder temp;
    // CR LF, a lone LF, a zero byte and 0xff would each be altered or cut by newline translation,
    // C string handling or text decoding.
    const Bytes bytes{'a', '\r', '\n', 'b', '\n', 0x00, 0xff};
    // The folder new does not exist yet; the write has to create it.
    File<Bytes> binary(temp.path() / "new" / "blob.bin");
    binary.write(bytes);
    EXPECT_EQ(binary.read(), bytes);
    File<Bytes> empty(temp.path() / "empty.bin");
    // Writing nothing still makes a file, and reading it back gives an empty value, not an error.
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
    // A folder that holds something can't be removed as a file, so this is a real failure and
    // throws, unlike the missing file above.
    std::filesystem::create_directories(temp.path() / "full" / "x");
    EXPECT_THROW(File<std::string>(temp.path() / "full").remove(), hoardix::exceptions::CanNotRemoveFile);
}

// The third constructor argument picks the lock: false for none, true for a lock file with a
// derived name, or a path to use as the lock file.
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
    // The default lock name is the folder's path plus the extension plus .lock, so requests with
    // .json gives requests.json.lock. It lies beside the folder, not in it, and so can't turn up
    // among the items.
    EXPECT_EQ(lock->path(), temp.path() / "requests.json.lock");
    EXPECT_EQ(lock->name(), (temp.path() / "requests.json.lock").string());
    byDefault.set(Usi("A"), Note("a", 1));
    EXPECT_EQ(byDefault.get(Usi("A")), Note("a", 1));
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "requests.json.lock"));

    // No write goes through this storage: building it and reading one item are enough for the
    // given lock file to appear.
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
    // The child must leave through _exit. A normal return would carry on with the tests in a
    // second process and run the parent's destructors and exit handlers there too.
    if (child == 0)
        _exit(action());
    int status = 0;
    waitpid(child, &status, 0);
    // 100 stands for a child ended by a signal, such as the alarm set further down. The actions
    // here return 0 to 3, so the two can't be confused.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

// 0: the write failed with CanNotWriteFile; 1: it claimed success; 2: another error.
int failedWrite(const std::filesystem::path& folder, size_t size)
{
    // Every exception has to end here as a number. One that escaped in the child would unwind
    // through inChild into the test framework's copy in that process.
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
    // The sizes matter: the old object has 5000 bytes, the new one 20000, and the limit is 1000.
    // The write therefore stops part-way, and a store that wrote straight into OBJ.txt would have
    // damaged the old text.
    const std::string old(5000, 'o');
    store.set(Usi("OBJ"), old);

    // A full file system: the file size limit makes the write fail part-way.
    EXPECT_EQ(inChild([&] {
                  // By default SIGXFSZ kills the process when the limit is hit. With the signal
                  // ignored the write call returns an error instead, which the storage can turn
                  // into CanNotWriteFile.
                  signal(SIGXFSZ, SIG_IGN);
                  rlimit limit{1000, 1000};
                  setrlimit(RLIMIT_FSIZE, &limit);
                  return failedWrite(temp.path(), 20000);
              }),
              0);
    EXPECT_EQ(store.get(Usi("OBJ")), old);
    // One entry means that the partly written temporary was removed as well.
    EXPECT_EQ(entries(temp.path()), std::vector<std::string>{"OBJ.txt"});

    // A folder the writer may not write into.
    std::filesystem::permissions(temp.path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                                  std::filesystem::perms::group_read |
                                                  std::filesystem::perms::group_exec |
                                                  std::filesystem::perms::others_read |
                                                  std::filesystem::perms::others_exec);
    EXPECT_EQ(inChild([&] {
                  // setuid can't be undone after root is given up, which is why this runs in a
                  // child. Exit status 3 tells a failed change of user from a failed write.
                  if (geteuid() == 0 && setuid(65534) != 0)  // root ignores permissions: become nobody
                      return 3;
                  return failedWrite(temp.path(), 10);
              }),
              0);
    // The add option puts the owner's rights back on top of the present ones, so that the folder
    // can be changed again.
    std::filesystem::permissions(temp.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::add);
    EXPECT_EQ(store.get(Usi("OBJ")), old);
    EXPECT_EQ(entries(temp.path()), std::vector<std::string>{"OBJ.txt"});
}

// A replaced file gets the mode of a new file of the folder, never the old
// file's (one made writable by all stays so no longer).
TEST(FileStorage, WriteGivesTheNewFilesMode)
{
    TempFolder temp;
    FileStorage<std::string> store(temp.path(), ".txt", false);
    store.set(Usi("P"), "one");
    // The expected mode is taken from a first write instead of being spelled out, so this test
    // holds whatever mode new files get.
    const std::filesystem::perms fresh = std::filesystem::status(temp.path() / "P.txt").permissions();
    std::filesystem::permissions(temp.path() / "P.txt", std::filesystem::perms::all);
    store.set(Usi("P"), "two");
    EXPECT_EQ(std::filesystem::status(temp.path() / "P.txt").permissions(), fresh);
    EXPECT_EQ(store.get(Usi("P")), "two");
}

// Item reads open only regular files and never wait for a writer.
TEST(FileStorage, ReadsRegularFilesOnly)
{
    TempFolder temp;
    FileStorage<Note> store(temp.path(), ".json", false);
    const auto fifo = temp.path() / "PIPE.json";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // The reads run on a second thread, because opening a FIFO for reading can block until a
    // writer comes, and the test must be able to notice that.
    auto reading = std::async(std::launch::async, [&] {
        return messageOf([&] { store.get(Usi("PIPE")); }) + "|" + messageOf([&] { store.raw(Usi("PIPE")); });
    });
    // Two rounds are enough: get and raw can each block once, and each round lets one of them go.
    for (int i = 0; i < 2 && reading.wait_for(testsupport::scaled(std::chrono::seconds(10))) != std::future_status::ready; ++i) {
        ADD_FAILURE() << "the read of a FIFO blocks";
        // Opening the writing end wakes a reader blocked in open, and the close then gives it the
        // end of the file.
        const int writer = ::open(fifo.c_str(), O_WRONLY);  // let the reader go
        ::close(writer);
    }
    const std::string refused = "Can not read file `" + fifo.string() + "`";
    EXPECT_EQ(reading.get(), refused + "|" + refused);

    std::filesystem::create_symlink("/dev/null", temp.path() / "NULL.json");
    EXPECT_THROW(store.get(Usi("NULL")), hoardix::exceptions::CanNotReadFile);
    // A link to an endless device: refused at once, not read until memory runs out.
    std::filesystem::create_symlink("/dev/zero", temp.path() / "ZERO.json");
    EXPECT_EQ(inChild([&] {
                  // Two limits keep an endless read in bounds: the alarm ends the child after 20
                  // seconds, seen as 100, and the address space is capped at 1 GiB, where a failed
                  // allocation is seen as 2. Just the expected refusal gives 0.
                  alarm(20);
                  rlimit limit{1u << 30, 1u << 30};
                  setrlimit(RLIMIT_AS, &limit);
                  try {
                      FileStorage<Bytes>(temp.path(), ".json", false).get(Usi("ZERO"));
                      return 1;
                  } catch (const hoardix::exceptions::CanNotReadFile&) {
                      return 0;
                  } catch (...) {
                      return 2;
                  }
              }),
              0);
    // A link is no stored file, even to a regular file.
    store.set(Usi("REAL"), Note("r", 1));
    std::filesystem::create_symlink(temp.path() / "REAL.json", temp.path() / "LINK.json");
    EXPECT_THROW(store.get(Usi("LINK")), hoardix::exceptions::CanNotReadFile);
    EXPECT_THROW(store.raw(Usi("LINK")), hoardix::exceptions::CanNotReadFile);
}

// Any item name the file system takes can be written: the temporary name is short.
TEST(FileStorage, LongestItemNamesAreWritten)
{
    TempFolder temp;
    FileStorage<Note> store(temp.path(), ".json", false);
    // With the five characters of .json the names have 244, 245 and 255 bytes. 255 is the usual
    // limit for one name on Linux file systems, so at 250 nothing can be added to the item's name
    // to form a temporary.
    for (size_t length : {239u, 240u, 250u}) {
        const Usi usi(std::string(length, 'L'));
        store.set(usi, Note("long", static_cast<int>(length)));
        EXPECT_EQ(store.get(usi), Note("long", static_cast<int>(length)));
        store.set(usi, Note("again", 1));
        EXPECT_EQ(store.get(usi), Note("again", 1));
    }
    EXPECT_EQ(entries(temp.path()).size(), 3u);
}

// The id of a process that has ended.
pid_t deadPid()
{
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(0);
    // The wait is needed: until it is collected, an ended child remains as a zombie and its number
    // still counts as a running process.
    int status = 0;
    ::waitpid(child, &status, 0);
    return child;
}

// A write removes the temporaries that interrupted writes left: those whose
// writer no longer runs, and never one of a running writer, however old.
TEST(FileStorage, WritesRemoveStaleTemporaries)
{
    TempFolder temp;
    FileStorage<Note> store(temp.path(), ".json", false);
    // Sets access and modification time to the given number of seconds ago. The no-follow flag
    // ages a link itself and not its target, which matters for .~9-9 below.
    auto ageBy = [](const std::filesystem::path& path, int seconds) {
        timespec times[2];
        clock_gettime(CLOCK_REALTIME, &times[0]);
        times[0].tv_sec -= seconds;
        times[1] = times[0];
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
    };
    // Two shapes of temporary name are tried, .~pid-number and .item.tmp-pid-number. In both the
    // writer's process id is in the name, and that decides whether the file may go.
    const std::string dead = std::to_string(deadPid());
    for (const std::string& name : {".~" + dead + "-7", std::string(".~1-0"), ".OLD.json.tmp-" + dead + "-7",
                                    std::string("fresh-ignored")})
        writeText(temp.path() / name, "partial");
    for (const std::string& name : {".~" + dead + "-7", std::string(".~1-0"), ".OLD.json.tmp-" + dead + "-7"})
        ageBy(temp.path() / name, 3600);
    // Process 1 always runs: its old temporary and one of now stay; a dead
    // writer's temporary of now goes; old files that are not temporaries stay.
    writeText(temp.path() / ".~1-8", "being written");
    writeText(temp.path() / (".~" + std::to_string(deadPid()) + "-3"), "left by a kill");
    // These names come close to a temporary's, but have no process id where one belongs, so their
    // age must not matter.
    for (const char* name : {".~notes", "KEEP.json", ".hidden.tmp-x"}) {
        writeText(temp.path() / name, "{}");
        ageBy(temp.path() / name, 120);
    }
    // The name fits a temporary, but it is a link, and the expected list below keeps it.
    std::filesystem::create_symlink("KEEP.json", temp.path() / ".~9-9");
    ageBy(temp.path() / ".~9-9", 120);

    EXPECT_EQ(store.list(), std::vector<Usi>{Usi("KEEP")});  // temporaries are never items
    store.set(Usi("NEW"), Note("n", 1));
    // Three files are gone, the ones that carry a dead writer's id, whether an hour old or new.
    // The order is by byte value: the dot sorts before letters, and digits before the n of
    // .~notes.
    EXPECT_EQ(entries(temp.path()), (std::vector<std::string>{".hidden.tmp-x", ".~1-0", ".~1-8", ".~9-9",
                                                               ".~notes", "KEEP.json", "NEW.json", "fresh-ignored"}));

    // A storage without extension lists no temporary either.
    TempFolder bare;
    writeText(bare.path() / "AB", "{}");
    writeText(bare.path() / ".~77-1", "partial");
    // A leading dot starts no extension, so .~77-1 has an empty one just like AB. The extension
    // alone would let it through; the listing has to know the temporary's name.
    EXPECT_EQ(FileStorage<Note>(bare.path(), "", false).list(), std::vector<Usi>{Usi("AB")});
}

}  // namespace

