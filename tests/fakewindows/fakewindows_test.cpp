// The test-only window libraries as a program linked with the real ones sees
// them under LD_LIBRARY_PATH: inert without TALVEX_FAKE_WINDOWS, scripted with it.
#include "clickseed.h"
#include "password.h"
#include "signpreview.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so a missing log looks the same as an
// empty one to the checks.
std::string readFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The newline that ends the text adds no empty entry: "a\nb\n" gives two lines, which lets the
// tests compare the count with the number of logged calls.
std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

// Gives each test an empty folder and points TALVEX_FAKE_WINDOWS at it. A test writes its answers
// there with script(), makes the window calls, then compares what is left in answers and what was
// added to calls.log.
class FakeWindows : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The process id keeps test programs running side by side apart. Removing the folder first
        // clears what an aborted run with the same id may have left.
        dir = fs::temp_directory_path() / ("fakewindows_test_" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        setenv("TALVEX_FAKE_WINDOWS", dir.c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("TALVEX_FAKE_WINDOWS");
        fs::remove_all(dir);
    }
    // The stream is a temporary, so it is flushed and closed at the end of the statement, before
    // the next window call reads the file. A second call replaces the script rather than adding to
    // it.
    void script(const std::string& text) { std::ofstream(dir / "answers", std::ios::binary) << text; }
    std::vector<std::string> calls() { return lines(readFile(dir / "calls.log")); }

    fs::path dir;
};

// Byte i has the value i, from 0 to 31, so the decoded seed can be checked by index. The last
// digit is upper-case while the others are lower-case, which covers both spellings.
const char* const kSeedHex = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1F";

}  // namespace

// One function from each of the three window libraries is looked up. dladdr names the shared
// object that holds the address, so the check shows which file the loader really bound, not just
// that a symbol was found.
TEST(FakeWindowsLoader, TheLoaderTakesTheFakesOverTheRunpath)
{
    for (void* symbol : {reinterpret_cast<void*>(&InitWindow_Password), reinterpret_cast<void*>(&InitWindow),
                         reinterpret_cast<void*>(&BIORNG_InitWindow)}) {
        Dl_info info{};
        ASSERT_NE(dladdr(symbol, &info), 0);
        EXPECT_EQ(fs::path(info.dli_fname).parent_path(), fs::path(TALVEX_FAKE_WINDOWS_DIR)) << info.dli_fname;
    }
}

TEST(FakeWindowsInert, WithoutTheVariableEveryCallAnswersAsWithoutADisplay)
{
    unsetenv("TALVEX_FAKE_WINDOWS");
    char password[64];
    // The filler and the odd state value make any write visible: a failed call must leave both as
    // they were, not merely return 0.
    std::memset(password, 'x', sizeof password);
    int state = 12345;
    EXPECT_EQ(InitWindow_Password(&state, password, "t", "w", "r", "v", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(InitWindow_NewPassword(&state, password, "t", "w", "r", "v", nullptr, nullptr), 0);
    EXPECT_EQ(state, 12345);
    for (char c : password)
        EXPECT_EQ(c, 'x');

    // The line goes to the process's standard output, so it has to be captured around the call. It
    // is the only sign, besides the 0, that no window could be shown.
    testing::internal::CaptureStdout();
    EXPECT_EQ(InitWindow("title", "<data/>"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DLL NO INIT\n");

    EXPECT_EQ(BIORNG_InitWindow(), 0);
    unsigned char out[32];
    // Filled with a non-zero byte so that the zeros checked after the catch must have been written
    // by the call that threw.
    std::memset(out, 0xAA, sizeof out);
    try {
        BIORNG_GetResult(out);
        FAIL() << "no exception";
    } catch (const BioRngException& e) {
        EXPECT_STREQ(e.what(), "BioRNG not entropy got");
    }
    for (unsigned char c : out)
        EXPECT_EQ(c, 0);
}

TEST_F(FakeWindows, PasswordAnswersAndTheirLogLines)
{
    // Three lines serve four calls: one confirmed, one closed, one failed, and the last call finds
    // the script empty.
    script("pin secret password\nclose\nfail\n");
    char password[64];
    // Neither 0 nor 499, so a state the call did not set cannot pass for an answer.
    int state = -1;
    ASSERT_EQ(InitWindow_Password(&state, password, "Введите пароль", "text \"q\"", "Считыватель:", "Файл", "key 1",
                                  nullptr, "Осталось попыток: 9"),
              1);
    EXPECT_EQ(state, 0);
    EXPECT_STREQ(password, "secret password");
    // The bytes from index 15 to 63 must all be zero, not only the terminator.
    for (size_t i = std::strlen("secret password"); i < sizeof password; ++i)
        EXPECT_EQ(password[i], 0) << i;

    // The filler replaces the first answer, so the zeros below prove that closing the window
    // clears the buffer too.
    std::memset(password, 'x', sizeof password);
    ASSERT_EQ(InitWindow_NewPassword(&state, password, "Создание нового пароля", "t", "r", "v", nullptr, nullptr), 1);
    EXPECT_EQ(state, 499);
    for (char c : password)
        EXPECT_EQ(c, 0);

    // A failed answer returns 0 without touching the state, so the 7 must survive.
    state = 7;
    EXPECT_EQ(InitWindow_Password(&state, password, "t", "w", "r", "v", nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(state, 7);
    // Nothing left: as without a display.
    EXPECT_EQ(InitWindow_Password(&state, password, "t", "w", "r", "v", nullptr, nullptr, nullptr), 0);

    EXPECT_EQ(readFile(dir / "answers"), "");
    const std::vector<std::string> log = calls();
    // The fourth call had no answer left and is logged all the same.
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[0],
              "{\"call\":\"InitWindow_Password\",\"title\":\"Введите пароль\",\"text\":\"text \\\"q\\\"\","
              "\"registryText\":\"Считыватель:\",\"registry\":\"Файл\",\"containerText\":\"key 1\","
              "\"container\":null,\"error\":\"Осталось попыток: 9\",\"answer\":\"pin\"}");
    EXPECT_EQ(log[1],
              "{\"call\":\"InitWindow_NewPassword\",\"title\":\"Создание нового пароля\",\"text\":\"t\","
              "\"registryText\":\"r\",\"registry\":\"v\",\"containerText\":null,\"container\":null,"
              "\"answer\":\"close\"}");
    EXPECT_NE(log[2].find("\"answer\":\"fail\""), std::string::npos);
    EXPECT_NE(log[3].find("\"answer\":\"none\""), std::string::npos);
    // The pin was "secret password"; no part of that word may reach the log.
    EXPECT_EQ(readFile(dir / "calls.log").find("secret"), std::string::npos);
}

TEST_F(FakeWindows, APinLongerThanTheFieldIsCutAt63Bytes)
{
    // Of the 80 letters min(80, 63) = 63 are copied, and byte 63 stays NUL. Without that NUL the
    // string built from the buffer below would read past its end.
    script("pin " + std::string(80, 'p') + "\n");
    char password[64];
    int state = -1;
    ASSERT_EQ(InitWindow_Password(&state, password, "t", "w", "r", "v", nullptr, nullptr, nullptr), 1);
    EXPECT_EQ(std::string(password), std::string(63, 'p'));
}

TEST_F(FakeWindows, SeedAnswers)
{
    // Five lines for five calls of BIORNG_InitWindow, in the order they are taken: a fixed seed, a
    // random one, a cancelled collection, one that fails its test, and one with only two bytes of
    // hex.
    script(std::string("seed ") + kSeedHex + "\nseed random\nseed-cancel\nseed-bad\nseed 00ff\n");
    unsigned char out[32];
    ASSERT_EQ(BIORNG_InitWindow(), 1);
    ASSERT_EQ(BIORNG_GetResult(out), 1);
    for (int i = 0; i < 32; ++i)
        EXPECT_EQ(out[i], i) << i;

    ASSERT_EQ(BIORNG_InitWindow(), 1);
    ASSERT_EQ(BIORNG_GetResult(out), 1);
    // The value cannot be foreseen, so the check only rules out 32 zero bytes, which a random seed
    // would give with a chance of 1 in 2^256.
    EXPECT_NE(std::vector<unsigned char>(out, out + 32), std::vector<unsigned char>(32, 0));

    EXPECT_EQ(BIORNG_InitWindow(), 0);

    // For seed-bad the window call itself succeeds; the failure comes only when the result is
    // fetched, as an exception with the buffer zeroed.
    ASSERT_EQ(BIORNG_InitWindow(), 1);
    std::memset(out, 0xAA, sizeof out);
    try {
        BIORNG_GetResult(out);
        FAIL() << "no exception";
    } catch (const BioRngException& e) {
        EXPECT_STREQ(e.what(), "BioRNG result statistical test failed!");
    }
    for (unsigned char c : out)
        EXPECT_EQ(c, 0);

    // A malformed seed line is a failed collection.
    EXPECT_EQ(BIORNG_InitWindow(), 0);
    EXPECT_EQ(BIORNG_GetResult(nullptr), 0);

    const std::string log = readFile(dir / "calls.log");
    EXPECT_EQ(log.find("0001020304"), std::string::npos);
    const std::vector<std::string> entries = lines(log);
    // Two entries each for the fixed, random and bad seeds, one for the cancelled and one for the
    // malformed line make eight. The call with a null buffer is therefore not logged.
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[0], "{\"call\":\"BIORNG_InitWindow\",\"answer\":\"seed\"}");
    EXPECT_EQ(entries[1], "{\"call\":\"BIORNG_GetResult\",\"answer\":\"seed\"}");
    EXPECT_EQ(entries[4], "{\"call\":\"BIORNG_InitWindow\",\"answer\":\"seed-cancel\"}");
    EXPECT_EQ(entries[6], "{\"call\":\"BIORNG_GetResult\",\"answer\":\"seed-bad\"}");
    EXPECT_EQ(entries[7], "{\"call\":\"BIORNG_InitWindow\",\"answer\":\"seed-malformed\"}");
}

TEST_F(FakeWindows, EachCallTakesTheFirstLineOfItsKind)
{
    // Lines of several kinds are mixed so that a call has to pass over those meant for other
    // windows. The password call skips "sign" and "seed-cancel" and takes "first pin"; the others
    // keep their order.
    script("sign\nseed-cancel\npin first pin\ncancel\npin second\n");
    char password[64];
    int state = -1;
    ASSERT_EQ(InitWindow_Password(&state, password, "t", "w", "r", "v", nullptr, nullptr, nullptr), 1);
    EXPECT_STREQ(password, "first pin");
    EXPECT_EQ(readFile(dir / "answers"), "sign\nseed-cancel\ncancel\npin second\n");
    EXPECT_EQ(InitWindow("Проверьте данные", "<a/>"), 1);
    EXPECT_EQ(InitWindow("t", "x"), 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(InitWindow("t", "x"), 0);  // none left: as without a display
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "DLL NO INIT\n");
    // The two answered preview calls took "sign" and "cancel" from either side of the seed line.
    // The third found nothing of its kind, although two lines remain.
    EXPECT_EQ(readFile(dir / "answers"), "seed-cancel\npin second\n");
    const std::vector<std::string> log = calls();
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[1], "{\"call\":\"InitWindow\",\"title\":\"Проверьте данные\",\"text\":\"<a/>\",\"answer\":\"sign\"}");
    EXPECT_NE(log[2].find("\"answer\":\"cancel\""), std::string::npos);
}

// Eight processes draw 25 answers each from one script of 200 numbered lines. Taking a line means
// reading and rewriting the shared file, so without mutual exclusion two processes could get the
// same line or restore one already taken.
TEST_F(FakeWindows, ProcessesSharingTheScriptTakeEveryAnswerOnce)
{
    constexpr int kChildren = 8;
    constexpr int kEach = 25;
    std::string text;
    for (int i = 0; i < kChildren * kEach; ++i)
        text += "pin answer-" + std::to_string(i) + "\r\n";
    script(text);
    std::vector<pid_t> children;
    for (int c = 0; c < kChildren; ++c) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child writes to a file of its own, so the record of what it got does not depend
            // on how the processes interleave.
            std::ofstream out(dir / ("taken" + std::to_string(c)));
            for (int i = 0; i < kEach; ++i) {
                char password[64];
                int state = -1;
                if (InitWindow_Password(&state, password, "t", "w", "r", "v", nullptr, nullptr, nullptr) != 1)
                    _exit(1);
                out << password << "\n";
            }
            // _exit runs no destructors, so the stream must be closed by hand or its buffered
            // lines would be lost. _exit itself is needed to keep the child from going on as a
            // second test runner.
            out.close();
            _exit(0);
        }
        children.push_back(pid);
    }
    // All children must have ended before their files and the shared script are read.
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // insert reports a repeated answer at once. With no repeats and 200 entries in the set, each
    // answer was taken exactly once.
    std::set<std::string> taken;
    for (int c = 0; c < kChildren; ++c)
        for (const std::string& line : lines(readFile(dir / ("taken" + std::to_string(c)))))
            EXPECT_TRUE(taken.insert(line).second) << line;
    EXPECT_EQ(taken.size(), static_cast<size_t>(kChildren * kEach));
    EXPECT_EQ(readFile(dir / "answers"), "");
    // Log lines are appended by all the processes too; a lost or merged entry would make this
    // count differ from 200.
    EXPECT_EQ(calls().size(), static_cast<size_t>(kChildren * kEach));
}
