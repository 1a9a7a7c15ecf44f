// Logging set-up: "log.conf" in the working folder, the log file below the
// profile, the per-user format switched while another thread logs, client
// texts inside a format, and the file rolled at its size limit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <thread>
#include <utility>

#include "Logging.h"
#include "LogLines.h"
#include "hoardix/StorageExceptions.h"
#include "TemporaryHome.h"
#include "Vectors.h"

namespace {

using logtest::lines;
using testsupport::TemporaryHome;

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const std::filesystem::path& path, const std::string& text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// "log.conf" writing to `file` (relative to the profile or absolute), not to
// standard output, with the given extra global lines.
std::string quietConf(const std::string& file, const std::string& extra = "")
{
    return "* GLOBAL:\n    FORMAT = \"%datetime %level %msg\"\n    FILENAME = \"" + file +
           "\"\n    TO_STANDARD_OUTPUT = false\n" + extra;
}

void flushAll()
{
    el::Loggers::flushAll();
}

TEST(SetupLogging, EmptyWorkingFolderGetsTheDefaultConfAndPrivateLogFolder)
{
    TemporaryHome temporary;
    setupLogging();
    EXPECT_EQ(readFile(temporary.work / "log.conf"), readFile(testsupport::dataPath("logging/default_log.conf")));
    EXPECT_EQ(logging::defaultConfigurationText(), readFile(temporary.work / "log.conf"));

    const auto log = temporary.home / ".Talvex" / "logs" / "Talvex.log";
    EXPECT_EQ(TemporaryHome::mode(temporary.home / ".Talvex"), 0700u);
    EXPECT_EQ(TemporaryHome::mode(temporary.home / ".Talvex" / "logs"), 0700u);
    EXPECT_EQ(TemporaryHome::mode(log), 0600u);

    LOG(INFO) << "first line";
    LOG(DEBUG) << "debug line";
    flushAll();
    const std::vector<std::string> written = lines(readFile(log));
    ASSERT_EQ(written.size(), 2u);
    // "%datetime" is "YYYY-MM-DD hh:mm:ss,mmm" (23 characters).
    EXPECT_EQ(written[0].substr(23), " INFO first line");
    EXPECT_EQ(written[1].substr(23), " DEBUG debug line");
    EXPECT_EQ(TemporaryHome::mode(log), 0600u);

    const auto configured = logging::configuration();
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->get(el::Level::Global, el::ConfigurationType::Filename)->value(), log.string());
    EXPECT_EQ(configured->get(el::Level::Global, el::ConfigurationType::MaxLogFileSize)->value(), "10485760");
}

TEST(SetupLogging, AbsoluteFileNameStaysAsItIs)
{
    TemporaryHome temporary;
    const auto log = temporary.root / "elsewhere" / "deeper" / "service.log";
    writeFile(temporary.work / "log.conf", quietConf(log.string()));
    setupLogging();
    LOG(WARNING) << "to the absolute file";
    flushAll();
    EXPECT_EQ(lines(readFile(log)).at(0).substr(23), " WARNING to the absolute file");
    EXPECT_EQ(TemporaryHome::mode(temporary.root / "elsewhere"), 0700u);
    EXPECT_FALSE(std::filesystem::exists(temporary.home / ".Talvex"));
}

// The library's defaults fill what the file does not give: here its file name and format.
TEST(SetupLogging, WithoutFileNameTheLibraryNameGoesBelowTheProfile)
{
    TemporaryHome temporary;
    writeFile(temporary.work / "log.conf", "* GLOBAL:\n    TO_STANDARD_OUTPUT = false\n");
    setupLogging();
    LOG(INFO) << "default name";
    flushAll();
    EXPECT_EQ(lines(readFile(temporary.home / "myeasylog.log")).at(0).substr(23), " INFO [default] default name");
}

TEST(SetupLogging, ExistingConfIsNeverRewrittenAndTakesEffect)
{
    TemporaryHome temporary;
    const std::string conf = quietConf("logs/t.log", "* DEBUG:\n    ENABLED = false\n    UNKNOWN_KEY = 1\n");
    writeFile(temporary.work / "log.conf", conf);
    setupLogging();
    LOG(DEBUG) << "not written";
    LOG(ERROR) << "written";
    flushAll();
    EXPECT_EQ(readFile(temporary.work / "log.conf"), conf);
    const std::vector<std::string> written = lines(readFile(temporary.home / "logs" / "t.log"));
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].substr(23), " ERROR written");
}

TEST(SetupLogging, UnwritableConfFails)
{
    TemporaryHome temporary;
    // A working folder removed under the process: nothing can be created in it, not even by root.
    std::filesystem::create_directory(temporary.work / "gone");
    std::filesystem::current_path(temporary.work / "gone");
    std::filesystem::remove(temporary.work / "gone");
    try {
        setupLogging();
        ADD_FAILURE() << "set-up went on without log.conf";
    } catch (const hoardix::exceptions::CanNotWriteFile& error) {
        EXPECT_NE(std::string(error.what()).find("log.conf"), std::string::npos) << error.what();
    }
}

TEST(SetupLogging, FailingExistenceTestsAreErrors)
{
    TemporaryHome temporary;
    // A link to itself: neither present nor absent.
    std::filesystem::create_symlink("log.conf", temporary.work / "log.conf");
    try {
        setupLogging();
        ADD_FAILURE() << "set-up went on";
    } catch (const std::filesystem::filesystem_error& error) {
        EXPECT_NE(std::string(error.what()).find("exists"), std::string::npos) << error.what();
        EXPECT_EQ(error.code(), std::errc::too_many_symbolic_link_levels);
    }

    std::filesystem::remove(temporary.work / "log.conf");
    writeFile(temporary.work / "log.conf", quietConf("loop.log"));
    std::filesystem::create_symlink("loop.log", temporary.home / "loop.log");
    EXPECT_THROW(setupLogging(), std::filesystem::filesystem_error);
}

// The server thread switches the per-user format while the main thread logs:
// every line is whole and in one of the two formats.
TEST(SetUserFormat, SwitchingWhileAnotherThreadLogsKeepsLinesWhole)
{
    TemporaryHome temporary;
    writeFile(temporary.work / "log.conf", quietConf("t.log"));
    setupLogging();

    const std::string user = "[ivan, client, 4242]";
    const int count = 4000;
    std::atomic<bool> done{false};
    std::atomic<int> rounds{0};
    std::thread server([&] {
        for (int i = 0; !done; ++i) {
            logging::setLevelFormat(i % 2 == 0 ? "%datetime %level " + user + " %msg" : logging::plainFormat);
            LOG(DEBUG) << "server " << i;
            ++rounds;
        }
    });
    // The main thread logs once the switching has begun (else it may be done first).
    while (rounds.load() == 0)
        std::this_thread::yield();
    for (int i = 0; i < count; ++i)
        LOG(INFO) << "main " << i << " " << std::string(40, 'x');
    done = true;
    server.join();
    flushAll();

    std::set<int> seen;
    int userLines = 0;
    for (const std::string& line : lines(readFile(temporary.home / "t.log"))) {
        ASSERT_GT(line.size(), 24u) << line;
        std::string rest = line.substr(23);
        const bool info = rest.rfind(" INFO ", 0) == 0;
        const bool debug = rest.rfind(" DEBUG ", 0) == 0;
        ASSERT_TRUE(info || debug) << line;
        rest = rest.substr(info ? 6 : 7);
        if (rest.rfind(user + " ", 0) == 0) {
            rest = rest.substr(user.size() + 1);
            ++userLines;
        }
        if (debug) {
            ASSERT_EQ(rest.rfind("server ", 0), 0u) << line;
            continue;
        }
        std::istringstream fields(rest);
        std::string word, tail;
        int number = -1;
        fields >> word >> number >> tail;
        ASSERT_EQ(word, "main") << line;
        ASSERT_EQ(tail, std::string(40, 'x')) << line;
        ASSERT_TRUE(fields.eof()) << line;
        EXPECT_TRUE(seen.insert(number).second) << line;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(count));
    EXPECT_GT(userLines, 0);
}

TEST(FormatText, EscapesSpecifierCharactersAndLineBreaks)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"client", "client"},
        {"", ""},
        {"%msg", "%25msg"},
        {"a%datetime{%H}b", "a%25datetime{%25H}b"},
        {"one\ntwo\r\n", "one%0Atwo%0D%0A"},
        {std::string("nul\0tab\t", 8), "nul%00tab%09"},
        {"del\x7f", "del%7F"},
        {"%25", "%2525"},
        {"Иван", "Иван"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(logging::formatText(text), escaped) << text;
}

// A client text placed in the format by formatText comes out as it was
// escaped, on the line's own line, and the line's own fields stay in place.
TEST(FormatText, ClientTextInAFormatNeitherRewritesNorForgesLines)
{
    TemporaryHome temporary;
    writeFile(temporary.work / "log.conf", quietConf("t.log"));
    setupLogging();
    const std::string hostile = "x%msg %datetime %level %thread\n2020-01-01 00:00:00,000 INFO forged";
    logging::setLevelFormat("%datetime %level [" + logging::formatText(hostile) + "] %msg");
    LOG(INFO) << "real message";
    LOG(ERROR) << "second";
    logging::setLevelFormat(logging::plainFormat);
    LOG(INFO) << "plain again";
    const std::vector<std::string> written = lines(readFile(temporary.home / "t.log"));
    ASSERT_EQ(written.size(), 3u);
    const std::string shown = "[x%25msg %25datetime %25level %25thread%0A2020-01-01 00:00:00,000 INFO forged]";
    EXPECT_EQ(written[0].substr(23), " INFO " + shown + " real message");
    EXPECT_EQ(written[1].substr(23), " ERROR " + shown + " second");
    EXPECT_EQ(written[2].substr(23), " INFO plain again");
}

// Outside text as a terminal would show it: nothing it obeys, nothing that
// starts a line or turns it around, no text that reads as an escape, UTF-8
// text as it is.
TEST(EscapedText, ControlsAndBytesThatAreNoUtf8)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"plain text [1140] %msg", "plain text [1140] %msg"},
        // A backslash: a name holding the text \x0a is not one holding a line feed.
        {"name\\x0a.pem \\", "name\\x5cx0a.pem \\x5c"},
        // Bidirectional controls (embeddings, overrides, isolates, marks) and
        // the line and paragraph separators, each the first and last of its kind.
        {"abc\xe2\x80\xae" "cba", "abc\\xe2\\x80\\xaecba"},
        {"\xe2\x80\xaa \xe2\x80\xad \xe2\x81\xa6 \xe2\x81\xa9",
         "\\xe2\\x80\\xaa \\xe2\\x80\\xad \\xe2\\x81\\xa6 \\xe2\\x81\\xa9"},
        {"\xe2\x80\x8e \xe2\x80\x8f \xd8\x9c", "\\xe2\\x80\\x8e \\xe2\\x80\\x8f \\xd8\\x9c"},
        {"\xe2\x80\xa8 \xe2\x80\xa9", "\\xe2\\x80\\xa8 \\xe2\\x80\\xa9"},
        // Their neighbours stay: a zero-width joiner, a narrow no-break space,
        // the word joiner, Arabic letters around U+061C.
        {"\xe2\x80\x8d \xe2\x80\xaf \xe2\x81\xa0 \xd8\x9b\xd8\x9d",
         "\xe2\x80\x8d \xe2\x80\xaf \xe2\x81\xa0 \xd8\x9b\xd8\x9d"},
        {"one\ntwo\r\n", "one\\x0atwo\\x0d\\x0a"},
        {std::string("nul\0tab\t", 8), "nul\\x00tab\\x09"},
        {"\x1b[2J\x1b]0;title\x07", "\\x1b[2J\\x1b]0;title\\x07"},
        {"del\x7f", "del\\x7f"},
        {"Иван Петров", "Иван Петров"},
        {"\xe2\x82\xac \xf0\x9f\x94\x91 \xc2\xa0", "\xe2\x82\xac \xf0\x9f\x94\x91 \xc2\xa0"},
        // C1 controls: CSI, OSC, NEL and the first and last of them.
        {"\xc2\x9b" "2J \xc2\x9d \xc2\x85 \xc2\x80 \xc2\x9f", "\\xc2\\x9b2J \\xc2\\x9d \\xc2\\x85 \\xc2\\x80 \\xc2\\x9f"},
        // A raw CSI byte, a cut sequence, overlong forms, a surrogate, past U+10FFFF.
        {"\x9b" "2J", "\\x9b2J"},
        {"\xd0", "\\xd0"},
        {"\xe2\x82", "\\xe2\\x82"},
        {"\xc0\x8a", "\\xc0\\x8a"},
        {"\xe0\x80\x8a", "\\xe0\\x80\\x8a"},
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"\xff\xfe", "\\xff\\xfe"},
    };
    for (const auto& [text, escaped] : cases)
        EXPECT_EQ(logging::escapedText(text), escaped) << text;
    EXPECT_EQ(logging::escapedLine("a\nb\n"), "a\\x0ab\n");
    EXPECT_EQ(logging::escapedLine("a\n\n"), "a\\x0a\n");
    EXPECT_EQ(logging::escapedLine("a"), "a");
}

// A message holding outside text (a file name of the account's, say) is one
// line in the log file and on standard output, whoever built it: the
// process's own loggers and a line handed over by another process alike.
TEST(EscapedText, AHostileMessageIsOneLineInTheFileAndOnTheTerminal)
{
    TemporaryHome temporary;
    writeFile(temporary.work / "log.conf",
              "* GLOBAL:\n    FORMAT = \"%datetime %level %msg\"\n    FILENAME = \"t.log\"\n"
              "    TO_STANDARD_OUTPUT = true\n");
    setupLogging();
    const std::string hostile = "Invalid usi \"X\n2026-12-17 00:00:00,000 ERROR forged\x1b[2J\x1b]0;owned\x07\"";
    std::stringstream shown;
    std::streambuf* const terminal = std::cout.rdbuf(shown.rdbuf());
    LOG(ERROR) << hostile;
    logging::writeLine(el::Level::Error, "2026-12-17 00:00:01,000 ERROR " + hostile + "\n");
    std::cout.rdbuf(terminal);
    const std::string escaped =
        "Invalid usi \"X\\x0a2026-12-17 00:00:00,000 ERROR forged\\x1b[2J\\x1b]0;owned\\x07\"";
    for (const std::string& text : {readFile(temporary.home / "t.log"), shown.str()}) {
        const std::vector<std::string> written = lines(text);
        ASSERT_EQ(written.size(), 2u) << text;
        EXPECT_EQ(written[0].substr(23), " ERROR " + escaped);
        EXPECT_EQ(written[1], "2026-12-17 00:00:01,000 ERROR " + escaped);
        EXPECT_EQ(text.find_first_of("\x1b\x07\r"), std::string::npos);
    }
}

// Setting the format that is in force again changes nothing, and the next
// different format still takes effect.
TEST(SetUserFormat, SameFormatAgainKeepsLinesAsTheyWere)
{
    TemporaryHome temporary;
    writeFile(temporary.work / "log.conf", quietConf("t.log"));
    setupLogging();
    const std::string user = "%datetime %level [ivan, client, 4242] %msg";
    for (int i = 0; i < 3; ++i) {
        logging::setLevelFormat(user);
        LOG(INFO) << "user " << i;
    }
    logging::setLevelFormat(logging::plainFormat);
    logging::setLevelFormat(logging::plainFormat);
    LOG(INFO) << "plain";
    logging::setLevelFormat(user);
    LOG(WARNING) << "user again";
    const std::vector<std::string> written = lines(readFile(temporary.home / "t.log"));
    ASSERT_EQ(written.size(), 5u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(written[i].substr(23), " INFO [ivan, client, 4242] user " + std::to_string(i));
    EXPECT_EQ(written[3].substr(23), " INFO plain");
    EXPECT_EQ(written[4].substr(23), " WARNING [ivan, client, 4242] user again");
}

// At its limit the file is renamed to "<name>.1" and begun anew: every line
// is kept whole in one of the two, the newer ones in the file itself, and a
// later roll replaces the older rolled file. Neither file passes the limit.
TEST(LogFileLimit, FullFileRollsOnceAndKeepsTheOlderPart)
{
    TemporaryHome temporary;
    const size_t limit = 4096;
    writeFile(temporary.work / "log.conf",
              quietConf("logs/t.log", "    MAX_LOG_FILE_SIZE = " + std::to_string(limit) + "\n"));
    setupLogging();
    const auto log = temporary.home / "logs" / "t.log";
    const auto rolled = temporary.home / "logs" / "t.log.1";
    // "%datetime INFO line NNNN " and 40 letters: 80 bytes a line with its break.
    const auto writeLines = [](int from, int to) {
        for (int i = from; i < to; ++i)
            LOG(INFO) << "line " << 1000 + i << " " << std::string(40, 'y');
    };
    const auto numbers = [](const std::filesystem::path& path) {
        std::vector<int> found;
        for (const std::string& line : lines(readFile(path))) {
            EXPECT_EQ(line.size(), 79u) << line;
            found.push_back(std::stoi(line.substr(34, 4)) - 1000);
        }
        return found;
    };

    writeLines(0, 51);  // 4080 bytes: within the limit
    EXPECT_FALSE(std::filesystem::exists(rolled));
    writeLines(51, 60);
    ASSERT_TRUE(std::filesystem::exists(rolled));
    std::vector<int> older = numbers(rolled);
    std::vector<int> newer = numbers(log);
    ASSERT_EQ(older.size(), 51u);
    EXPECT_EQ(older.front(), 0);
    EXPECT_EQ(older.back(), 50);
    ASSERT_EQ(newer.size(), 9u);
    EXPECT_EQ(newer.front(), 51);
    EXPECT_EQ(TemporaryHome::mode(log), 0600u);
    EXPECT_EQ(TemporaryHome::mode(rolled), 0600u);

    writeLines(60, 110);
    older = numbers(rolled);
    newer = numbers(log);
    ASSERT_EQ(older.size(), 51u);
    EXPECT_EQ(older.front(), 51);
    EXPECT_EQ(newer.front(), 102);
    EXPECT_EQ(newer.back(), 109);
    EXPECT_LE(std::filesystem::file_size(log), limit);
    EXPECT_LE(std::filesystem::file_size(rolled), limit);
    EXPECT_FALSE(std::filesystem::exists(temporary.home / "logs" / "t.log.2"));
}

// Another writer of the same file (every command logs there while the
// service runs) rolled it first: the next roll follows the new file instead
// of renaming it over the older part, so no line is lost. (Should the name be
// looked up before the roll, it is followed then: the same outcome.)
TEST(LogFileLimit, AFileAnotherWriterRolledIsFollowedNotRolledAgain)
{
    TemporaryHome temporary;
    const size_t limit = 4096;
    writeFile(temporary.work / "log.conf",
              quietConf("logs/t.log", "    MAX_LOG_FILE_SIZE = " + std::to_string(limit) + "\n"));
    setupLogging();
    const auto log = temporary.home / "logs" / "t.log";
    const auto rolled = temporary.home / "logs" / "t.log.1";
    const auto writeLines = [](int from, int to) {
        for (int i = from; i < to; ++i)
            LOG(INFO) << "line " << 1000 + i << " " << std::string(40, 'y');
    };
    writeLines(0, 40);  // 3200 bytes
    // The other writer's roll: its rename, then its new file.
    std::filesystem::rename(log, rolled);
    writeFile(log, "the other writer's line\n");
    ::chmod(log.c_str(), 0600);
    writeLines(40, 60);  // past the limit of the file held
    flushAll();

    std::vector<std::string> all = lines(readFile(rolled));
    const std::vector<std::string> newer = lines(readFile(log));
    all.insert(all.end(), newer.begin(), newer.end());
    std::vector<int> numbers;
    bool otherKept = false;
    for (const std::string& line : all) {
        if (line == "the other writer's line")
            otherKept = true;
        else
            numbers.push_back(std::stoi(line.substr(34, 4)) - 1000);
    }
    EXPECT_TRUE(otherKept);
    ASSERT_EQ(numbers.size(), 60u);
    for (int i = 0; i < 60; ++i)
        EXPECT_EQ(numbers[static_cast<size_t>(i)], i);
    EXPECT_FALSE(std::filesystem::exists(temporary.home / "logs" / "t.log.2"));
}

// A log folder removed under the running process is made again, 0700 with a
// 0600 file, and logging goes on in it.
TEST(LogFileLimit, RemovedLogFolderComesBackPrivate)
{
    TemporaryHome temporary;
    const mode_t umask = ::umask(022);
    setupLogging();
    const auto folder = temporary.home / ".Talvex" / "logs";
    LOG(INFO) << "before";
    std::filesystem::remove_all(temporary.home / ".Talvex");
    bool back = false;
    for (int i = 0; i < 200 && !back; ++i) {
        LOG(INFO) << "after " << i;
        back = std::filesystem::exists(folder / "Talvex.log");
        if (!back)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    ASSERT_TRUE(back);
    EXPECT_EQ(TemporaryHome::mode(temporary.home / ".Talvex"), 0700u);
    EXPECT_EQ(TemporaryHome::mode(folder), 0700u);
    EXPECT_EQ(TemporaryHome::mode(folder / "Talvex.log"), 0600u);
    LOG(INFO) << "last";
    const std::vector<std::string> written = lines(readFile(folder / "Talvex.log"));
    ASSERT_GE(written.size(), 2u);
    EXPECT_EQ(written.back().substr(23), " INFO last");
    ::umask(umask);
}

}  // namespace

namespace {

// Logging set up in a fresh home from the "log.conf" `conf`, the summaries
// of unaccepted requests written only by writeRequestSummaries until the
// end (then the usual period again); and an account other than this
// process's, as the lines of its requests name it.
struct HeldRequests {
    explicit HeldRequests(const std::string& conf = quietConf("t.log"))
    {
        writeFile(temporary.work / "log.conf", conf);
        setupLogging();
        logging::setSummaryPeriod(std::chrono::hours(1));
        logging::writeRequestSummaries(true);
    }
    ~HeldRequests() { logging::setSummaryPeriod(std::chrono::seconds(10)); }
    HeldRequests(const HeldRequests&) = delete;
    HeldRequests& operator=(const HeldRequests&) = delete;

    TemporaryHome temporary;
    const uint32_t other = ::geteuid() + 1;
    const std::string peer = "[uid " + std::to_string(other) + "] ";
};

// One request handled by this thread: its lines, then, unless `client` is
// empty, its acceptance and more lines.
void handle(const std::string& route, uint32_t uid, int status, const std::vector<std::string>& before,
            const std::string& client = "", const std::vector<std::string>& after = {})
{
    logging::RequestScope scope("GET", route, uid);
    for (const std::string& text : before)
        LOG(INFO) << text;
    if (!client.empty()) {
        logging::acceptRequest(client);
        for (const std::string& text : after)
            LOG(INFO) << text;
    }
    scope.answered(status);
}

}  // namespace

// Lines of a request without an accepted token are held and name its peer's
// account: the first request of a kind (route, account, status, error lines)
// in a period is written whole, the others are counted in one summary line
// per kind. An accepted request's lines are written, those from before its
// acceptance first, and all name its client.
TEST(RequestLines, UnacceptedRequestsAreCountedByKind)
{
    const HeldRequests setup;

    handle("/r", setup.other, 401, {"first a", "first b"});
    for (int i = 0; i < 3; ++i)
        handle("/r", setup.other, 401, {"again " + std::to_string(i)});
    handle("/r", setup.other, 500, {"other status"});
    handle("/s", ::geteuid(), 200, {"before"}, "[ivan, client, 4242]", {"after"});
    {
        logging::RequestScope scope("GET", "/t", setup.other);
        handle("/nested", setup.other, 404, {"nested"});
        const logging::ServiceLines own;
        LOG(INFO) << "the service's own";
        scope.answered(401);
    }
    for (int i = 0; i < 2; ++i)
        handle("/t", setup.other, 401, {"t again"});
    {
        // An error line makes a kind of its own, and is the sample of its kind.
        logging::RequestScope scope("GET", "/r", setup.other);
        LOG(INFO) << "an info";
        LOG(ERROR) << "an error";
        scope.answered(401);
    }
    {
        logging::RequestScope scope("GET", "/r", setup.other);
        LOG(INFO) << "another info";
        LOG(ERROR) << "another error";
        scope.answered(401);
    }
    LOG(INFO) << "outside";
    logging::writeRequestSummaries(true);
    handle("/r", setup.other, 401, {"next period"});

    std::vector<std::string> written;
    for (const std::string& line : lines(readFile(setup.temporary.home / "t.log")))
        written.push_back(line.substr(23));
    const std::string during = "Requests without an accepted token in the last 0 s: GET ";
    const std::vector<std::string> expected = {
        " INFO " + setup.peer + "first a",
        " INFO " + setup.peer + "first b",
        " INFO " + setup.peer + "other status",
        " INFO [ivan, client, 4242] before",
        " INFO [ivan, client, 4242] after",
        " INFO the service's own",
        " INFO " + setup.peer + "nested",
        " INFO " + setup.peer + "an info",
        " ERROR " + setup.peer + "an error",
        " INFO outside",
        " WARNING " + during + "/r from uid " + std::to_string(setup.other) +
            " answered 401 with error lines: 2 requests, 1 of them not logged (2 lines), such as: ERROR another error",
        " WARNING " + during + "/r from uid " + std::to_string(setup.other) +
            " answered 401: 4 requests, 3 of them not logged (3 lines), such as: INFO again 0",
        " WARNING " + during + "/t from uid " + std::to_string(setup.other) +
            " answered 401: 3 requests, 2 of them not logged (2 lines), such as: INFO t again",
        " INFO " + setup.peer + "next period",
    };
    EXPECT_EQ(written, expected);
}

// What unaccepted requests write in a period is bounded in bytes, however
// many kinds they make and however long their lines are: a period's held
// lines and summary stay within 16 KiB, and the summary names every request.
TEST(RequestLines, UnacceptedRequestsWriteAtMost16KiBAPeriod)
{
    const HeldRequests setup;
    const std::string log = (setup.temporary.home / "t.log").string();
    const std::string long1k(1000, 'x');
    for (int period = 0; period < 2; ++period) {
        const auto before = std::filesystem::file_size(log);
        // 40 kinds (by method) of 20 lines of 1000 bytes, each kind 3 times.
        for (int kind = 0; kind < 40; ++kind)
            for (int again = 0; again < 3; ++again) {
                logging::RequestScope scope("M" + std::to_string(kind) + std::string(200, 'm'), "/r" + std::string(300, 'r'),
                                            setup.other);
                for (int line = 0; line < 20; ++line)
                    LOG(INFO) << long1k;
                scope.answered(401);
            }
        logging::writeRequestSummaries(true);
        const auto grown = std::filesystem::file_size(log) - before;
        EXPECT_LT(grown, 16384u) << "period " << period;
        std::cout << "period " << period << ": " << grown << " bytes" << std::endl;
    }
    size_t counted = 0;
    for (const std::string& line : lines(readFile(log))) {
        const size_t at = line.find(" requests");
        const size_t from = line.rfind(": ", at);
        if (line.find("Requests without an accepted token") != std::string::npos && at != std::string::npos)
            counted += std::stoul(line.substr(line.find_first_of("0123456789", from == std::string::npos ? 52 : from)));
    }
    EXPECT_EQ(counted, 2u * 40 * 3) << "not every request is counted";
}

// The lines that explain a stop are written at once with the request's
// client, after what the request held, also for a kind seen before.
TEST(RequestLines, ReasonLinesAreWrittenWhateverTheRequest)
{
    const HeldRequests setup;
    handle("/selftest", setup.other, 200, {"a first run"});
    {
        logging::RequestScope scope("GET", "/selftest", setup.other);
        for (int line = 0; line < 20; ++line)
            LOG(INFO) << "figure " << line;
        {
            const logging::ReasonLines reasons;
            LOG(ERROR) << "the reason";
        }
        LOG(INFO) << "held again";
        scope.answered(200);
    }
    logging::writeRequestSummaries(true);
    std::vector<std::string> written;
    for (const std::string& line : lines(readFile(setup.temporary.home / "t.log")))
        written.push_back(line.substr(23));
    std::vector<std::string> expected = {" INFO " + setup.peer + "a first run"};
    for (int line : {0, 1, 2, 3, 4, 5, 6, 7, 12, 13, 14, 15, 16, 17, 18, 19})
        expected.push_back(" INFO " + setup.peer + "figure " + std::to_string(line));
    expected.push_back(" ERROR " + setup.peer + "the reason");
    expected.push_back(" WARNING Requests without an accepted token in the last 0 s: GET /selftest from uid " +
                       std::to_string(setup.other) + " answered 200: 2 requests, 1 of them not logged (5 lines), such as: INFO held again");
    EXPECT_EQ(written, expected);
}

// Each thread's lines name the client of the request that thread handles,
// or nobody: never another thread's client.
TEST(RequestLines, EachLineNamesTheClientOfItsOwnThread)
{
    TemporaryHome temporary;
    writeFile(temporary.work / "log.conf", quietConf("t.log"));
    setupLogging();
    std::atomic<bool> done{false};
    std::atomic<int> serving{0};
    const auto serve = [&](const std::string& client, const std::string& word) {
        for (int i = 0; !done; ++i) {
            logging::RequestScope scope("GET", "/r", ::geteuid());
            logging::acceptRequest(client);
            LOG(INFO) << word << " " << i;
            scope.answered(200);
            if (i == 0)
                ++serving;
        }
    };
    std::thread first(serve, "[ivan, a, 1]", "first");
    std::thread second(serve, "[petr, b, 2]", "second");
    // The main thread logs once both have answered a request (else it may be done first).
    while (serving.load() < 2)
        std::this_thread::yield();
    for (int i = 0; i < 2000; ++i)
        LOG(INFO) << "main " << i;
    done = true;
    first.join();
    second.join();

    std::map<std::string, size_t> counted;
    for (const std::string& line : lines(readFile(temporary.home / "t.log"))) {
        const std::string rest = line.substr(23);
        const std::string word = rest.rfind(" INFO [ivan, a, 1] first ", 0) == 0    ? "first"
                                 : rest.rfind(" INFO [petr, b, 2] second ", 0) == 0 ? "second"
                                 : rest.rfind(" INFO main ", 0) == 0                 ? "main"
                                                                                     : "";
        EXPECT_FALSE(word.empty()) << line;
        ++counted[word];
    }
    EXPECT_EQ(counted["main"], 2000u);
    EXPECT_GT(counted["first"], 0u);
    EXPECT_GT(counted["second"], 0u);
}

// Which "log.conf" is taken as it is: whoever runs the program, only its own
// regular file that others cannot write; any other gives the built-in
// settings and one warning line.
TEST(SetupLogging, ConfOfAnotherAccountOrOpenToOthersIsNotTaken)
{
    const uid_t other = 65534;  // nobody
    const std::string builtIn = "@/home/.Talvex/logs/Talvex.log";
    const struct {
        std::string what;
        bool othersFile;  // owned by another account (needs root)
        unsigned mode;
        bool link;
        std::string name;  // FILENAME, "@" standing for the temporary root
        std::string expected;  // where the line goes, "@" as above
    } rows[] = {
        {"own file, absolute name", false, 0644, false, "@/abs.log", "@/abs.log"},
        {"own file, relative name", false, 0600, false, "rel.log", "@/home/rel.log"},
        {"own file others may write", false, 0666, false, "rel.log", builtIn},
        {"own file its group may write", false, 0664, false, "rel.log", builtIn},
        {"own file through a link", false, 0644, true, "rel.log", builtIn},
        {"another's file, relative name", true, 0644, false, "rel.log", builtIn},
        {"another's file, absolute name", true, 0644, false, "@/abs.log", builtIn},
        {"another's file, name with ..", true, 0644, false, "../up.log", builtIn},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        if (row.othersFile && ::geteuid() != 0) {
            std::cout << "skipped without root (a file of another account): " << row.what << std::endl;
            continue;
        }
        TemporaryHome temporary;
        const auto place = [&](std::string text) {
            if (text[0] == '@')
                text = temporary.root.string() + text.substr(1);
            return text;
        };
        const std::filesystem::path file = row.link ? temporary.root / "real.conf" : temporary.work / "log.conf";
        writeFile(file, quietConf(place(row.name)));
        ::chmod(file.c_str(), row.mode);
        if (row.othersFile) {
            ASSERT_EQ(::chown(file.c_str(), other, other), 0);
        }
        if (row.link)
            std::filesystem::create_symlink(file, temporary.work / "log.conf");
        logging::ConfChoice choice;
        choice.writeMissing = false;
        setupLogging(choice);
        LOG(INFO) << "probe line";
        flushAll();
        const std::string written = readFile(place(row.expected));
        EXPECT_NE(written.find(" INFO probe line"), std::string::npos) << place(row.expected);
        const std::string warning = " WARNING log.conf of the working folder not used as it is: ";
        if (row.expected == builtIn) {
            EXPECT_NE(written.find(warning), std::string::npos) << written;
            EXPECT_EQ(written.find(warning), written.rfind(warning)) << written;
        } else {
            EXPECT_EQ(written.find(warning), std::string::npos) << written;
        }
    }
}

// The library writes a "%datetime{...}" into a buffer of 30 bytes and reads
// it back as a C string: a format whose text may fill it is refused like any
// "log.conf" that is not taken (the built-in settings and one warning line);
// one that stays within it is taken.
TEST(SetupLogging, DateFormatsTooLongForTheLibraryAreRefused)
{
    const std::string builtIn = "@/home/.Talvex/logs/Talvex.log";
    const struct {
        std::string format;
        bool taken;
    } rows[] = {
        {"%datetime %level %msg", true},
        {"%datetime{%d.%M.%Y %H:%m:%s,%g} %level %msg", true},
        // The longest day and month names: 27 bytes, then 30.
        {"%datetime{%A %B %d %Y} %level %msg", true},
        {"%datetime{%A %B %d %Y %H} %level %msg", false},
        {"%datetime{%A, %B %d %Y %H:%m:%s,%g} %level %msg", false},
        {"%datetime{" + std::string(29, 'x') + "} %level %msg", true},
        {"%datetime{" + std::string(30, 'x') + "} %level %msg", false},
        {"%datetime{" + std::string(200, 'x') + "} %level %msg", false},
        // Without its closing brace the rest of the format is the date's.
        {"%level %msg %datetime{%Y" + std::string(40, 'y'), false},
        // ... and so is the client's mark put before the message: 29 bytes
        // as written, 34 as the loggers take it.
        {"%level %datetime{" + std::string(24, 'x') + " %msg", false},
        // A percent sign last in the date is written as itself.
        {"%datetime{" + std::string(29, 'x') + "%} %level %msg", false},
        {"%datetime{" + std::string(28, 'x') + "%} %level %msg", true},
        // Only the first date that is not escaped is the loggers'.
        {"%%datetime{" + std::string(40, 'x') + "} %datetime %level %msg", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format);
        TemporaryHome temporary;
        const std::string own = (temporary.root / "own.log").string();
        writeFile(temporary.work / "log.conf", "* GLOBAL:\n    FORMAT = \"" + row.format + "\"\n    FILENAME = \"" +
                                                   own + "\"\n    TO_STANDARD_OUTPUT = false\n");
        ::chmod((temporary.work / "log.conf").c_str(), 0600);
        logging::ConfChoice choice;
        choice.writeMissing = false;
        setupLogging(choice);
        LOG(INFO) << "probe line";
        flushAll();
        const std::string expected = row.taken ? own : temporary.root.string() + builtIn.substr(1);
        const std::string written = readFile(expected);
        EXPECT_NE(written.find(" INFO probe line"), std::string::npos) << expected << ": " << written;
        const std::string warning = " WARNING log.conf of the working folder not used as it is: ";
        EXPECT_EQ(written.find(warning) != std::string::npos, !row.taken) << written;
    }
}

// A stop's reasons in unaccepted requests are written at once, what the
// request held first, within a budget of their own for the period: past it
// they are held and counted like any other line, so that requests which
// fail a check over and over write a bounded number of bytes.
TEST(RequestLines, ReasonLinesOfUnacceptedRequestsHaveABudgetOfTheirOwn)
{
    const HeldRequests setup;
    const std::string log = (setup.temporary.home / "t.log").string();
    const std::string long500(500, 'h'), long1k(1000, 'r');
    const int requests = 50;
    for (int period = 0; period < 2; ++period) {
        const auto before = std::filesystem::file_size(log);
        for (int request = 0; request < requests; ++request) {
            logging::RequestScope scope("POST", "/api/integrity", setup.other);
            for (int line = 0; line < 10; ++line)
                LOG(INFO) << "held " << period << "-" << request << " " << long500;
            {
                const logging::ReasonLines reasons;
                for (int line = 0; line < 5; ++line)
                    LOG(ERROR) << "reason " << period << "-" << request << " " << long1k;
            }
            scope.answered(500);
        }
        logging::writeRequestSummaries(true);
        const std::string added = readFile(log).substr(before);
        EXPECT_LT(added.size(), 16384u + 8192u) << "period " << period;
        std::cout << "period " << period << ": " << added.size() << " bytes" << std::endl;
        // The first request's reasons are there, after what it held.
        const size_t held = added.find(" INFO " + setup.peer + "held " + std::to_string(period) + "-0 ");
        const size_t reason = added.find(" ERROR " + setup.peer + "reason " + std::to_string(period) + "-0 ");
        EXPECT_NE(reason, std::string::npos);
        EXPECT_LT(held, reason);
        EXPECT_NE(added.find("answered 500 with error lines: " + std::to_string(requests) + " requests"),
                  std::string::npos)
            << added.substr(added.rfind("Requests without"));
    }
}

// Where a held line names its client does not depend on what its message
// holds: a byte 0x01 in it stays, under the library's default format (no
// format given), the plain one and one that names the client last.
TEST(RequestLines, AHeldLineNamesItsClientWhereItsFormatSays)
{
    const uint32_t other = ::geteuid() + 1;
    const std::string peer = "[uid " + std::to_string(other) + "] ";
    const std::string accepted = "[ivan, client, 4242]";
    const std::string message = "a\x01" "b\x01";
    // As the file shows it: control characters escaped.
    const std::string shown = "a\\x01b\\x01";
    const struct {
        std::string format;  // empty: none given
        std::string unaccepted, acceptedLine;  // after the time
    } rows[] = {
        {"", " INFO [default] " + peer + shown, " INFO [default] " + accepted + " " + shown},
        {"%datetime %level %msg", " INFO " + peer + shown, " INFO " + accepted + " " + shown},
        {"%datetime %level %msg <%client>", " INFO " + shown + " <" + peer + ">",
         " INFO " + shown + " <" + accepted + " >"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.format);
        const HeldRequests setup("* GLOBAL:\n" +
                                 (row.format.empty() ? std::string() : "    FORMAT = \"" + row.format + "\"\n") +
                                 "    FILENAME = \"t.log\"\n    TO_STANDARD_OUTPUT = false\n");
        handle("/first", other, 401, {message});
        handle("/second", ::geteuid(), 200, {message}, accepted);
        const std::vector<std::string> written = lines(readFile(setup.temporary.home / "t.log"));
        ASSERT_EQ(written.size(), 2u) << readFile(setup.temporary.home / "t.log");
        EXPECT_EQ(written[0].substr(23), row.unaccepted);
        EXPECT_EQ(written[1].substr(23), row.acceptedLine);
    }
}
