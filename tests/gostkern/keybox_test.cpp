// The PRNG key box: layout, write order, re-keying, counter, mirror fallback, failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>

#include "CryptoLibrary/Kernel/KeyBox.h"
#include "PrngTestSupport.h"

using namespace enginetest;
using namespace prngtest;

namespace {

const uint8_t kOtherPin[] = "some-other-pin";
// The array ends in a zero byte, so sizeof gives 15 and the PIN length passed on is 14.
const uint64_t kOtherPinLength = sizeof(kOtherPin) - 1;

// The text has to lie within one captured line; a message spread over two would not be found. The
// tests clear logLines() before the step they examine, since a line left by an earlier step would
// satisfy the search as well.
bool HasLog(const char* text)
{
    for (const std::string& line : logLines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The decrypted 78-byte record of a box; empty when the PIN does not open it.
Bytes OpenRecord(_cryptoLibraryInstance* instance, const Bytes& box, const uint8_t* pin = kPin,
                 uint64_t pinLength = kPinLength)
{
    // The calls below get a bare pointer without a length, so a box of the wrong size has to be
    // turned away before they read from it.
    if (box.size() != keyBoxSize) {
        return {};
    }
    KeyBoxKeys keys;
    KeyBoxKeyStep step;
    // The box is passed because its first 32 bytes are the salt. A failure here and a failure of
    // the unwrap give the same empty result, so a test can compare with Bytes() to say that a PIN
    // does not open the box.
    if (DeriveKeyBoxKeys(instance, pin, pinLength, box.data(), &keys, &step) != GK_SUCCESS) {
        return {};
    }
    Bytes record(keyBoxRecordSize);
    uint32_t status = UnwrapKeyBox(instance, &keys, box.data(), record.data());
    // The derived keys are deleted before the status is looked at, so they go after a failed
    // unwrap too.
    DeleteKeyBoxKeys(instance, &keys);
    return status == GK_SUCCESS ? record : Bytes();
}

// The counter is the first four bytes, most significant first: 00 00 01 02 reads as 258. The
// record must not be empty, so tests check its size or rely on a box that is known to open.
uint32_t Counter(const Bytes& record)
{
    return uint32_t(record[0]) << 24 | uint32_t(record[1]) << 16 | uint32_t(record[2]) << 8 | record[3];
}

// K of a record: share + mask, word by word.
std::vector<uint32_t> RecordKey(const Bytes& record)
{
    std::vector<uint32_t> key(8);
    for (int i = 0; i < 8; ++i) {
        const uint8_t* s = record.data() + keyBoxRecordShareOffset + 4 * i;
        const uint8_t* m = record.data() + keyBoxRecordMaskOffset + 4 * i;
        // Both halves are big-endian words and the sum wraps at 32 bits: share FFFFFFFF with mask
        // 00000002 gives 1. Comparing sums compares the key itself, whichever mask it is stored
        // under.
        key[i] = (uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3]) +
                 (uint32_t(m[0]) << 24 | uint32_t(m[1]) << 16 | uint32_t(m[2]) << 8 | m[3]);
    }
    return key;
}

// There is no clamping: from + length must lie within b. Slice(box, 32, 4) copies bytes 32 to 35,
// the IV.
Bytes Slice(const Bytes& b, size_t from, size_t length) { return Bytes(b.begin() + from, b.begin() + from + length); }

// A key box written from a new seed in a fresh folder.
struct BoxFixture : ::testing::Test {
    ReadyInstance ready;
    TempDir dir;
    Bytes seed;
    std::string main() const { return dir.file("keyBoxPrng"); }
    std::string mirror() const { return dir.file("keyBoxPrng.old"); }
    void SetUp() override
    {
        seed = GoodSeed();
        // Initialising from a seed writes the main file and the mirror, so a test body starts with
        // two equal boxes whose counter is 0 and with an instance already running on the key they
        // hold.
        ASSERT_EQ(InitPrng(ready.get(), PRNG_INIT_SEED, kPin, kPinLength, &seed, dir.path), GK_SUCCESS);
    }
    // Initialises the same instance again, now from the files, hence the null seed. Success
    // rewrites both files under a new salt, so a test that needs the former bytes must read them
    // first.
    uint32_t Reopen(const uint8_t* pin = kPin, uint64_t pinLength = kPinLength)
    {
        return InitPrng(ready.get(), PRNG_INIT_KEY_BOX, pin, pinLength, nullptr, dir.path);
    }
    // Success raises the counter in both files and generatedKeys in the instance, so the two can
    // be compared afterwards.
    uint32_t Increment(const uint8_t* pin = kPin, uint64_t pinLength = kPinLength)
    {
        return IncrementNumberOfGeneratedKeys(ready.get(), dir.path.c_str(), pin, pinLength);
    }
};

}  // namespace

TEST_F(BoxFixture, SeedWritesBothFilesWithTheStateKey)
{
    Bytes box = ReadAll(main());
    // 122 bytes are 32 of salt, 4 of IV and 86 of ciphertext, which is 8 more than the 78-byte
    // record inside.
    ASSERT_EQ(box.size(), 122u);
    EXPECT_EQ(ReadAll(mirror()), box);
    Bytes record = OpenRecord(ready.get(), box);
    ASSERT_EQ(record.size(), 78u);
    EXPECT_EQ(Counter(record), 0u);
    // Offset 4 is the key type. A box that opens but has another value here is passed over in
    // favour of the mirror, as DamagedMainFallsBackToMirror shows.
    EXPECT_EQ(record[4], 2);

    time_t now = time(nullptr);
    struct tm local;
    localtime_r(&now, &local);
    // The date is stored as struct tm counts it: the year from 1900, so 2026 is 126, and the month
    // from 0, so March is 2. The year takes four bytes, month and day one byte apiece.
    uint32_t year = uint32_t(record[5]) << 24 | uint32_t(record[6]) << 16 | uint32_t(record[7]) << 8 | record[8];
    EXPECT_EQ(year, uint32_t(local.tm_year));
    EXPECT_EQ(record[9], local.tm_mon);
    EXPECT_EQ(record[10], local.tm_mday);

    auto* state = static_cast<_prngState*>(ready.get()->prngState);
    // kind is 2 after a start from a seed; after a start from the box it is 3, which the re-open
    // test checks.
    EXPECT_EQ(state->kind, 2u);
    std::vector<uint32_t> key = RecordKey(record);
    bool fromSeed = true;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(key[i], state->keyShare[i] + state->keyMask[i]) << "the box holds the state's key";
        const uint8_t* s = seed.data() + 4 * i;
        // fromSeed survives only if all eight words equal the seed's first 32 bytes. One differing
        // word clears it, which is enough to show that the key is not the seed itself.
        fromSeed = fromSeed && key[i] == (uint32_t(s[0]) << 24 | uint32_t(s[1]) << 16 | uint32_t(s[2]) << 8 | s[3]);
    }
    EXPECT_FALSE(fromSeed) << "with a PIN the key is re-made from the first output";
    EXPECT_EQ(OpenRecord(ready.get(), box, kOtherPin, kOtherPinLength), Bytes()) << "another PIN does not open it";
}

TEST_F(BoxFixture, ReopenChangesSaltIvAndKeyButKeepsCounter)
{
    // Two increments give the counter a value other than 0, so that keeping it can be told from
    // starting again.
    ASSERT_EQ(Increment(), GK_SUCCESS);
    ASSERT_EQ(Increment(), GK_SUCCESS);
    Bytes before = ReadAll(main());
    Bytes recordBefore = OpenRecord(ready.get(), before);
    ASSERT_EQ(Counter(recordBefore), 2u);

    ASSERT_EQ(Reopen(), GK_SUCCESS);
    Bytes after = ReadAll(main());
    ASSERT_EQ(after.size(), 122u);
    EXPECT_EQ(ReadAll(mirror()), after);
    EXPECT_NE(Slice(after, 0, 32), Slice(before, 0, 32)) << "salt";
    EXPECT_NE(Slice(after, 32, 4), Slice(before, 32, 4)) << "IV";
    Bytes recordAfter = OpenRecord(ready.get(), after);
    ASSERT_EQ(recordAfter.size(), 78u);
    EXPECT_EQ(Counter(recordAfter), 2u);
    // The sums are compared, so a new mask over the old key would not pass as a change of key.
    EXPECT_NE(RecordKey(recordAfter), RecordKey(recordBefore)) << "key";
    EXPECT_EQ(ready.get()->generatedKeys, 2u);
    EXPECT_EQ(static_cast<_prngState*>(ready.get()->prngState)->kind, 3u);
}

TEST_F(BoxFixture, IncrementChangesOnlyIvCiphertextAndCounter)
{
    Bytes before = ReadAll(main());
    Bytes recordBefore = OpenRecord(ready.get(), before);
    ASSERT_EQ(Increment(), GK_SUCCESS);
    Bytes after = ReadAll(main());
    EXPECT_EQ(ReadAll(mirror()), after);
    // With salt and PIN unchanged, the keys derived for the box are unchanged too. The new IV is
    // then what keeps one write's ciphertext from being made under the same key and IV as the
    // last.
    EXPECT_EQ(Slice(after, 0, 32), Slice(before, 0, 32)) << "salt stays";
    EXPECT_NE(Slice(after, 32, 4), Slice(before, 32, 4)) << "IV";
    EXPECT_NE(Slice(after, 36, 86), Slice(before, 36, 86)) << "ciphertext";
    Bytes recordAfter = OpenRecord(ready.get(), after);
    ASSERT_EQ(recordAfter.size(), 78u);
    EXPECT_EQ(Counter(recordAfter), Counter(recordBefore) + 1);
    // Bytes 4 to 77 are compared raw, share and mask included. This is stricter than comparing
    // RecordKey(): an increment may not even re-mask the stored key.
    EXPECT_EQ(Slice(recordAfter, 4, 74), Slice(recordBefore, 4, 74)) << "type, time and key stay";
    EXPECT_EQ(ready.get()->generatedKeys, 1u);
}

TEST_F(BoxFixture, KeyBudgetIsSpentAfterTenIncrements)
{
    // The check runs before the increment: in the last round nine keys are counted and it still
    // passes, and after the tenth it answers 0, which here means refusal and differs from
    // GK_SUCCESS.
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(CheckNumberOfGeneratedKeys(ready.get()), GK_SUCCESS) << i;
        ASSERT_EQ(Increment(), GK_SUCCESS);
    }
    EXPECT_EQ(CheckNumberOfGeneratedKeys(ready.get()), 0u);
    // A spent budget does not stop the box from being opened. Opening gives the box a new key, yet
    // the count goes on from ten and does not start afresh.
    ASSERT_EQ(Reopen(), GK_SUCCESS);
    EXPECT_EQ(CheckNumberOfGeneratedKeys(ready.get()), 0u) << "the counter survives the re-open";
}

TEST_F(BoxFixture, WrongPin)
{
    Bytes box = ReadAll(main());
    logLines().clear();
    // Both files hold the same box, so the mirror cannot help against a wrong PIN, and the answer
    // is the PIN error and not the one for missing files.
    EXPECT_EQ(Reopen(kOtherPin, kOtherPinLength), GK_ERROR_PIN);
    EXPECT_TRUE(HasLog("Error: init prng import key error\n"));
    EXPECT_EQ(Increment(kOtherPin, kOtherPinLength), GK_ERROR_PIN);
    EXPECT_EQ(ReadAll(main()), box) << "files untouched";
    EXPECT_EQ(ReadAll(mirror()), box);
    EXPECT_EQ(ready.get()->generatedKeys, 0u);
}

TEST_F(BoxFixture, DamagedMainFallsBackToMirror)
{
    // The good box gets counter 1, so the checks of generatedKeys below can tell a counter taken
    // over from one set back to 0.
    ASSERT_EQ(Increment(), GK_SUCCESS);
    Bytes good = ReadAll(mirror());
    Bytes flipped = good;
    // Byte 60 lies in the ciphertext, which starts at 36. The size stays right, so the damage
    // shows only when the box is unwrapped.
    flipped[60] ^= 0x01;
    Bytes wrongType = good;  // a valid box whose record is not of key type 2
    {
        Bytes record = OpenRecord(ready.get(), good);
        record[4] = 6;
        KeyBoxKeys keys;
        KeyBoxKeyStep step;
        // wrongType began as a copy of good and so carries the salt these keys are derived from.
        // The box made here opens with the PIN, and the key type inside is the one thing that
        // differs.
        ASSERT_EQ(DeriveKeyBoxKeys(ready.get(), kPin, kPinLength, good.data(), &keys, &step), GK_SUCCESS);
        ASSERT_EQ(WrapKeyBox(ready.get(), &keys, record.data(), wrongType.data()), GK_SUCCESS);
        DeleteKeyBoxKeys(ready.get(), &keys);
    }
    struct Row {
        const char* what;
        Bytes main;
        const char* log;
    } rows[] = {
        {"121 bytes", Slice(good, 0, 121), "kBoxSize != MIN_KEYBOX_SIZE"},
        {"123 bytes", [&] { Bytes b = good; b.push_back(0); return b; }(), "kBoxSize != MIN_KEYBOX_SIZE"},
        {"empty", Bytes(), "kBoxSize != MIN_KEYBOX_SIZE"},
        {"changed ciphertext byte", flipped, nullptr},
        {"wrong key type", wrongType, nullptr},
    };
    for (const Row& row : rows) {
        // Both files are laid out again for each row, because a successful re-open in the row
        // before has replaced them.
        WriteAll(main(), row.main);
        WriteAll(mirror(), good);
        logLines().clear();
        EXPECT_EQ(Reopen(), GK_SUCCESS) << row.what;
        // Only a wrong size has a log text to look for; the rows whose box has the right size
        // leave it null.
        if (row.log != nullptr) {
            EXPECT_TRUE(HasLog(row.log)) << row.what;
        }
        EXPECT_EQ(ready.get()->generatedKeys, 1u) << row.what;
        Bytes rewritten = ReadAll(main());
        EXPECT_EQ(rewritten.size(), 122u) << row.what;
        EXPECT_EQ(ReadAll(mirror()), rewritten) << row.what;
    }

    // A main file that does not exist is a case apart from the empty one in the table: the open
    // fails, not the size check.
    std::filesystem::remove(main());
    WriteAll(mirror(), good);
    EXPECT_EQ(Reopen(), GK_SUCCESS) << "missing main file";
}

TEST_F(BoxFixture, NoUsableBox)
{
    Bytes good = ReadAll(main());
    struct Row {
        const char* what;
        Bytes main;
        Bytes mirror;
        bool mirrorExists;
        const char* log;
    } rows[] = {
        {"both 121 bytes", Slice(good, 0, 121), Slice(good, 0, 121), true,
         "Error: init prng no correct prng init file\n"},
        {"main short, no mirror", Slice(good, 0, 121), Bytes(), false, "Error: init prng no correct prng init file\n"},
        {"mirror of 123 bytes", Slice(good, 0, 100), [&] { Bytes b = good; b.push_back(1); return b; }(), true,
         "Error: init prng no correct prng init file\n"},
    };
    for (const Row& row : rows) {
        WriteAll(main(), row.main);
        // Removed for each row, as the fixture or the row before may have left a mirror and one
        // row needs none to exist.
        std::filesystem::remove(mirror());
        if (row.mirrorExists) {
            WriteAll(mirror(), row.mirror);
        }
        logLines().clear();
        EXPECT_EQ(Reopen(), GK_ERROR_NO_PRNG_FILE) << row.what;
        EXPECT_TRUE(HasLog(row.log)) << row.what;
        // The unusable main file must stay byte for byte: without a box that opens there is
        // nothing to write back.
        EXPECT_EQ(ReadAll(main()), row.main) << "nothing written: " << row.what;
    }
    TempDir empty;
    EXPECT_EQ(InitPrng(ready.get(), PRNG_INIT_KEY_BOX, kPin, kPinLength, nullptr, empty.path), GK_ERROR_NO_PRNG_FILE);
}

TEST_F(BoxFixture, IncrementUsesMirrorWhenMainIsDamaged)
{
    Bytes good = ReadAll(mirror());
    // The two damaged versions are made once, before the loop. The mirror is not laid out again:
    // each round reads the one that the increment before wrote, so the counter goes from 0 to 1 to
    // 2.
    for (Bytes damaged : {Slice(good, 0, 121), Bytes()}) {
        WriteAll(main(), damaged);
        logLines().clear();
        ASSERT_EQ(Increment(), GK_SUCCESS) << damaged.size();
        Bytes rewritten = ReadAll(main());
        ASSERT_EQ(rewritten.size(), 122u);
        EXPECT_EQ(ReadAll(mirror()), rewritten) << "both files rewritten";
        good = rewritten;
    }
    EXPECT_EQ(Counter(OpenRecord(ready.get(), good)), 2u);
    EXPECT_EQ(ready.get()->generatedKeys, 2u);

    std::filesystem::remove(main());
    std::filesystem::remove(mirror());
    logLines().clear();
    // Without any file the increment answers GK_FAIL, where InitPrng answers GK_ERROR_NO_PRNG_FILE
    // for the same folder; the log text tells the cases of GK_FAIL apart.
    EXPECT_EQ(Increment(), GK_FAIL);
    EXPECT_TRUE(HasLog("cannot open keyBoxPrng file to read error"));
    WriteAll(main(), Slice(good, 0, 121));
    WriteAll(mirror(), Slice(good, 0, 121));
    logLines().clear();
    EXPECT_EQ(Increment(), GK_FAIL);
    EXPECT_TRUE(HasLog("wrong size of keyBoxPrng file error"));
}

TEST_F(BoxFixture, IncrementArguments)
{
    const uint8_t pin7[] = "1234567";
    EXPECT_EQ(IncrementNumberOfGeneratedKeys(nullptr, dir.path.c_str(), kPin, kPinLength), GK_ERROR_BAD_ARGS);
    // The length is a plausible 8, so the null pointer is the reason for the refusal. In the next
    // call it is the other way round: a real PIN, but 7 bytes long.
    EXPECT_EQ(IncrementNumberOfGeneratedKeys(ready.get(), dir.path.c_str(), nullptr, 8), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(IncrementNumberOfGeneratedKeys(ready.get(), dir.path.c_str(), pin7, 7), GK_ERROR_BAD_ARGS);
    logLines().clear();
    EXPECT_EQ(IncrementNumberOfGeneratedKeys(ready.get(), (dir.path + "missing").c_str(), kPin, kPinLength),
              GK_ERROR_BAD_ARGS);
    EXPECT_TRUE(HasLog("Error: increment number of generated keys directory not exists\n"));
    // dir.path ends in a slash, which is cut off here; the increment has to accept the folder in
    // both spellings.
    std::string noSlash = dir.path.substr(0, dir.path.size() - 1);
    EXPECT_EQ(IncrementNumberOfGeneratedKeys(ready.get(), noSlash.c_str(), kPin, kPinLength), GK_SUCCESS);
    // Blocking comes last, because from here on the instance answers GK_ERROR_LIBRARY even to
    // arguments that were good before.
    BlockLibraryInstance(ready.get());
    EXPECT_EQ(Increment(), GK_ERROR_LIBRARY);
}

TEST_F(BoxFixture, CounterAtMaximum)
{
    Bytes box = ReadAll(main());
    Bytes record = OpenRecord(ready.get(), box);
    // FFFFFFFF is the highest count the four bytes can hold; one more would wrap to 0 and give a
    // spent box its whole budget back.
    record[0] = record[1] = record[2] = record[3] = 0xFF;
    KeyBoxKeys keys;
    KeyBoxKeyStep step;
    ASSERT_EQ(DeriveKeyBoxKeys(ready.get(), kPin, kPinLength, box.data(), &keys, &step), GK_SUCCESS);
    // The record is wrapped back into the box it came from, whose salt the keys were derived from,
    // so the PIN still opens it.
    ASSERT_EQ(WrapKeyBox(ready.get(), &keys, record.data(), box.data()), GK_SUCCESS);
    DeleteKeyBoxKeys(ready.get(), &keys);
    WriteAll(main(), box);
    // The mirror gets the same box; left as it was, it would still hold counter 0.
    WriteAll(mirror(), box);
    logLines().clear();
    EXPECT_EQ(Increment(), GK_FAIL);
    EXPECT_TRUE(HasLog("number of generated keys has maximal value error"));
    EXPECT_EQ(ReadAll(main()), box);
}

TEST_F(BoxFixture, BoxOutOfLifetime)
{
    // Written 16 months ago: the 15-month lifetime is over for both files.
    Bytes good = ReadAll(main());
    {
        // 16 times 31 days are 496 days, beyond any 15 calendar months, which come to 465 days at
        // the very most. The clock counts for this block; the checks after it need the present
        // time again.
        TestClock clock(time(nullptr) - time_t(16) * 31 * 24 * 3600);
        ReadyInstance then;  // an instance of that day, with a new seed: the box of now lies ahead of it
        EXPECT_EQ(InitPrng(then.get(), PRNG_INIT_KEY_BOX, kPin, kPinLength, nullptr, dir.path), GK_ERROR_TIME);
        Bytes seed = GoodSeed();
        // Starting from a seed replaces both files with a box dated in the past, so neither of
        // them can serve the re-open below.
        ASSERT_EQ(InitPrng(then.get(), PRNG_INIT_SEED, kPin, kPinLength, &seed, dir.path), GK_SUCCESS);
    }
    Bytes old = ReadAll(main());
    ASSERT_NE(old, good);
    logLines().clear();
    EXPECT_EQ(Reopen(), GK_ERROR_TIME);
    EXPECT_TRUE(HasLog("Error: init prng key out of date error\n"));

    // An outdated main file with a good mirror: the mirror serves.
    WriteAll(main(), old);
    WriteAll(mirror(), good);
    EXPECT_EQ(Reopen(), GK_SUCCESS);
}

TEST_F(BoxFixture, WriteFailures)
{
    Bytes good = ReadAll(main());
    // A folder in place of the main file: it cannot be opened for writing.
    std::filesystem::remove(main());
    // A folder makes the open fail for root as well, whom permission bits would not stop. Reading
    // falls back to the mirror, so the re-open gets as far as the write and fails there.
    std::filesystem::create_directory(main());
    logLines().clear();
    EXPECT_EQ(Reopen(), GK_ERROR_MEMORY);
    EXPECT_TRUE(HasLog("Error: init prng open failed "));
    EXPECT_EQ(ReadAll(mirror()), good) << "the mirror is not written before the main file";
    std::filesystem::remove(main());

    // The mirror cannot be written: the new main file stands beside the old mirror.
    WriteAll(main(), good);
    std::filesystem::remove(mirror());
    std::filesystem::create_directory(mirror());
    logLines().clear();
    // The main file is written first, so it already holds the new box when the mirror fails. The
    // call reports an error although one good box is on disk.
    EXPECT_EQ(InitPrng(ready.get(), PRNG_INIT_KEY_BOX, kPin, kPinLength, nullptr, dir.path), GK_ERROR_MEMORY);
    EXPECT_TRUE(HasLog("Error: old init prng open failed "));
    Bytes fresh = ReadAll(main());
    EXPECT_EQ(fresh.size(), 122u);
    EXPECT_NE(fresh, good);
    EXPECT_NE(OpenRecord(ready.get(), fresh), Bytes()) << "the new main file opens with the same PIN";
    std::filesystem::remove(mirror());
    // The two files now hold different boxes that both open with the PIN: a new main file and an
    // older mirror.
    WriteAll(mirror(), good);
    EXPECT_EQ(Reopen(), GK_SUCCESS) << "and serves the next initialisation";

    std::filesystem::remove(mirror());
    std::filesystem::create_directory(mirror());
    logLines().clear();
    EXPECT_EQ(Increment(), GK_FAIL);
    EXPECT_TRUE(HasLog("cannot open keyBoxPrng.old file to write error"));
}

namespace {

// The id of a process that has ended.
pid_t DeadPid()
{
    pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    int status = 0;
    // The child has to be waited for: until then it remains as a zombie and its id still counts as
    // that of an existing process.
    waitpid(child, &status, 0);
    return child;
}

std::vector<std::string> Entries(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // A directory is listed in no fixed order, so the names are sorted before they are compared
    // with a list.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Temporaries that killed writers left are removed at a process's first
// write of the box (this process wrote there already: a child writes), in
// every form the project's writers ever used; those of running writers
// (however old) and other files stay.
TEST_F(BoxFixture, DeadWritersTemporariesGoAtTheNextWrite)
{
    const std::string dead = std::to_string(DeadPid());
    const std::string self = std::to_string(getpid());
    // A name goes only if it has one of the box's own forms and the number in it is that of an
    // ended process. ".~" with a number but no counter, ".~x" before the number, an empty number
    // and the temporary of another file all stay.
    const struct {
        std::string name;
        bool removed;
    } cases[] = {
        {".~" + dead + "-0", true},
        {".~" + dead + "-17", true},
        {"keyBoxPrng.tmp-" + dead, true},
        {"keyBoxPrng.old.tmp-" + dead, true},
        {".keyBoxPrng.tmp-" + dead + "-3", true},
        {"alpha.tmp-" + dead, false},
        {".~" + self + "-99", false},
        {"keyBoxPrng.tmp-" + self, false},
        {"alpha.tmp", false},
        {".~" + dead, false},
        {".~x" + dead + "-1", false},
        {"keyBoxPrng.tmp-", false},
    };
    for (const auto& c : cases) {
        WriteAll(dir.file(c.name), Bytes(5, 1));
        // Untouched for an hour: age tells nothing about the writer.
        const struct timespec hourAgo[2] = {{time(nullptr) - 3600, 0}, {time(nullptr) - 3600, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, dir.file(c.name).c_str(), hourAgo, 0), 0) << c.name;
    }
    // The name fits a dead writer's temporary exactly, so being a folder is all that keeps it.
    std::filesystem::create_directory(dir.file(".~" + dead + "-5"));
    const pid_t writer = fork();
    if (writer == 0) {
        // _exit keeps the child from returning into the test runner, where the fixture would be
        // torn down a second time over the same folder. The exit status carries the result back.
        _exit(Reopen() == GK_SUCCESS ? 0 : 1);
    }
    ASSERT_GT(writer, 0);
    int status = -1;
    ASSERT_EQ(waitpid(writer, &status, 0), writer);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    for (const auto& c : cases) {
        EXPECT_EQ(std::filesystem::exists(dir.file(c.name)), !c.removed) << c.name;
    }
    EXPECT_TRUE(std::filesystem::is_directory(dir.file(".~" + dead + "-5"))) << "only files are removed";
    // Nothing of this process or of the writer is left.
    for (const std::string& name : Entries(dir.path)) {
        // The planted "-99" file must match at position 0 and other names nowhere. In the next
        // check, rfind from position 0 tests the prefix alone, and 0 would mean that the writer
        // left a temporary behind.
        EXPECT_EQ(name.find(".~" + self + "-"), name == ".~" + self + "-99" ? 0u : std::string::npos) << name;
        EXPECT_NE(name.rfind(".~" + std::to_string(writer) + "-", 0), 0u) << name;
    }
}

namespace {

// A key box folder on a small file system of its own (root mounts it).
struct FullDiskBox : ::testing::Test {
    ReadyInstance ready;
    TempDir dir;
    // Set once the mount has succeeded, so that TearDown, which also runs after a skip, does not
    // unmount what was not mounted.
    bool mounted = false;
    void SetUp() override
    {
        if (geteuid() != 0) {
            GTEST_SKIP() << "mounting the small file system for the full disk needs root";
        }
        // Mounted over the temporary folder itself, so dir.path now leads to the small file
        // system: 64k, or 16 blocks of 4096 bytes. The box has to be written after this to lie on
        // it.
        ASSERT_EQ(mount("tmpfs", dir.path.c_str(), "tmpfs", 0, "size=64k,mode=0700"), 0) << dir.path;
        mounted = true;
        Bytes seed = GoodSeed();
        ASSERT_EQ(InitPrng(ready.get(), PRNG_INIT_SEED, kPin, kPinLength, &seed, dir.path), GK_SUCCESS);
    }
    void TearDown() override
    {
        if (mounted) {
            // Runs before dir is destroyed, so the folder is an ordinary one again by then.
            // MNT_DETACH lets the unmount succeed even if something still holds the file system
            // open.
            umount2(dir.path.c_str(), MNT_DETACH);
        }
    }
    // Takes every free block.
    void Fill()
    {
        std::ofstream out(dir.file("filler"), std::ios::binary);
        const std::string block(4096, '\0');
        // Flushing after each block brings the full disk to light at once; the failed flush leaves
        // the stream in an error state, and the next write ends the loop.
        while (out.write(block.data(), static_cast<std::streamsize>(block.size()))) {
            out.flush();
        }
    }
};

}  // namespace

// Opening the box rewrites it: on a full disk the files are overwritten
// where they lie, and the box keeps opening. A new box truly needs space.
TEST_F(FullDiskBox, OpeningTheBoxNeedsNoFreeSpace)
{
    const Bytes before = ReadAll(dir.file("keyBoxPrng"));
    Fill();
    logLines().clear();
    ASSERT_EQ(InitPrng(ready.get(), PRNG_INIT_KEY_BOX, kPin, kPinLength, nullptr, dir.path), GK_SUCCESS);
    const Bytes after = ReadAll(dir.file("keyBoxPrng"));
    EXPECT_EQ(after.size(), 122u);
    EXPECT_NE(after, before) << "the box was rewritten";
    EXPECT_EQ(ReadAll(dir.file("keyBoxPrng.old")), after);
    EXPECT_NE(OpenRecord(ready.get(), after), Bytes());
    EXPECT_EQ(IncrementNumberOfGeneratedKeys(ready.get(), dir.path.c_str(), kPin, kPinLength), GK_SUCCESS);
    // The re-open kept counter 0 and the increment made it 1, both without a free block.
    EXPECT_EQ(Counter(OpenRecord(ready.get(), ReadAll(dir.file("keyBoxPrng")))), 1u);
    EXPECT_EQ(InitPrng(ready.get(), PRNG_INIT_KEY_BOX, kPin, kPinLength, nullptr, dir.path), GK_SUCCESS);
    for (const std::string& name : Entries(dir.path)) {
        EXPECT_TRUE(name == "filler" || name == "keyBoxPrng" || name == "keyBoxPrng.old") << name;
    }

    // A box in a new folder needs new space: the engine's write failure,
    // logged with the system's error number (ENOSPC).
    const std::string fresh = dir.file("fresh");
    // The filler goes first, to leave room for making the folder; then the disk is filled again.
    std::filesystem::remove(dir.file("filler"));
    ASSERT_TRUE(std::filesystem::create_directory(fresh));
    Fill();
    logLines().clear();
    Bytes seed = GoodSeed();
    EXPECT_EQ(InitPrng(ready.get(), PRNG_INIT_SEED, kPin, kPinLength, &seed, fresh), GK_ERROR_MEMORY);
    EXPECT_TRUE(HasLog(("Error: init prng write on disk failed " + std::to_string(ENOSPC)).c_str()));
    EXPECT_EQ(Entries(fresh), std::vector<std::string>()) << "no temporary is left";
}

// The box and its mirror made one file with two names (as a tool that links
// equal files does): an overwrite in place would write both at once, and a
// stop halfway would leave no whole box. It is refused, for root and for the
// account alike, and the box is left as it was.
TEST_F(FullDiskBox, TwoNamesOfOneFileAreNotOverwrittenInPlace)
{
    // A bare number will do: chown and setresuid do not need an account entry for it.
    const uid_t account = 4242;
    ASSERT_EQ(unlink(dir.file("keyBoxPrng.old").c_str()), 0);
    ASSERT_EQ(link(dir.file("keyBoxPrng").c_str(), dir.file("keyBoxPrng.old").c_str()), 0);
    // The empty name stands for the folder itself, which the account must own to write there. The
    // mirror needs no chown, being the same file as the main one.
    for (const char* name : {"", "keyBoxPrng"}) {
        ASSERT_EQ(chown(dir.file(name).c_str(), account, account), 0) << name;
    }
    const Bytes before = ReadAll(dir.file("keyBoxPrng"));
    Fill();
    for (const bool asAccount : {false, true}) {
        SCOPED_TRACE(asAccount ? "as the account" : "as root");
        int pipeEnds[2];
        ASSERT_EQ(pipe(pipeEnds), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(pipeEnds[0]);
            // The group goes first: once the user id is given up, the process may no longer change
            // its group. Exit code 3 marks a failure here and 4 a failed answer, so neither is
            // taken for a result of the rewrite.
            if (asAccount && (setresgid(account, account, account) != 0 || setresuid(account, account, account) != 0)) {
                _exit(3);
            }
            logLines().clear();
            const uint32_t status = InitPrng(ready.get(), PRNG_INIT_KEY_BOX, kPin, kPinLength, nullptr, dir.path);
            const char answer[2] = {status == GK_SUCCESS ? 'S' : 'F',
                                    HasLog("Error: init prng rewrite in place refused") ? 'L' : '-'};
            _exit(write(pipeEnds[1], answer, 2) == 2 ? 0 : 4);
        }
        // With the parent's copy of the write end closed, the read below comes to an end even if
        // the child dies without answering.
        close(pipeEnds[1]);
        // Three zeroed bytes for two letters, so the text is terminated.
        char answer[3] = {};
        const ssize_t got = read(pipeEnds[0], answer, 2);
        close(pipeEnds[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        ASSERT_EQ(got, 2);
        EXPECT_EQ(std::string(answer), "FL") << "F: the rewrite failed; L: the log says why";
        EXPECT_EQ(ReadAll(dir.file("keyBoxPrng")), before) << "nothing written into the box";
        struct stat info;
        ASSERT_EQ(stat(dir.file("keyBoxPrng").c_str(), &info), 0);
        // Two links still on the file show that the main name was not given a new file of its own
        // either.
        EXPECT_EQ(info.st_nlink, 2u);
    }
}

// As root, a key-box folder named through a link that only root could have
// made (in a root-only folder) is found; a link in another account's folder
// is not followed, and nothing is written through it.
TEST(KeyBoxFolder, LinksOnlyRootCouldHaveMade)
{
    if (geteuid() != 0) {
        GTEST_SKIP() << "needs root: links in another account's folder";
    }
    ReadyInstance ready;
    TempDir dir;  // root's, 0700
    const Bytes seed = GoodSeed();
    std::filesystem::create_directory(dir.file("real"));
    // The link target is relative and is resolved from the folder the link lies in, so alias leads
    // to its neighbour real.
    std::filesystem::create_directory_symlink("real", dir.file("alias"));
    EXPECT_EQ(InitPrng(ready.get(), PRNG_INIT_SEED, kPin, kPinLength, &seed, dir.file("alias")), GK_SUCCESS);
    EXPECT_EQ(ReadAll(dir.file("real/keyBoxPrng")).size(), 122u);

    std::filesystem::create_directory(dir.file("account"));
    // From here the folder belongs to the account, which could therefore have put any link into
    // it. That root makes the link below does not matter; the owner of the folder decides.
    ASSERT_EQ(chown(dir.file("account").c_str(), 4242, 4242), 0);
    std::filesystem::create_directory(dir.file("elsewhere"));
    std::filesystem::create_directory_symlink(dir.file("elsewhere"), dir.file("account/init"));
    logLines().clear();
    EXPECT_EQ(InitPrng(ready.get(), PRNG_INIT_SEED, kPin, kPinLength, &seed, dir.file("account/init")),
              GK_ERROR_MEMORY);
    EXPECT_TRUE(HasLog("Error: init prng open failed "));
    EXPECT_EQ(Entries(dir.file("elsewhere")), std::vector<std::string>());
}
