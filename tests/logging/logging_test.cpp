// Logging set-up: "log.conf" in the working folder, the log file below the
// profile, and the per-user format switched while another thread logs.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "Logging.h"
#include "hoardix/Exceptions.h"
#include "TemporaryHome.h"
#include "Vectors.h"

namespace {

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

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> found;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        found.push_back(line);
    return found;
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
    std::thread server([&] {
        for (int i = 0; !done; ++i) {
            logging::setLevelFormat(i % 2 == 0 ? "%datetime %level " + user + " %msg" : logging::plainFormat);
            LOG(DEBUG) << "server " << i;
        }
    });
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

}  // namespace
