// The engine library's log lines as the program's log takes them.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "Crypto/Engine.h"
#include "Logging.h"
#include "TemporaryHome.h"

namespace {

std::vector<std::string> linesOf(const std::filesystem::path& path)
{
    el::Loggers::flushAll();
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// Each text the engine library hands over (a line end, source, line number
// and message, most often with a line end of its own) is one record that
// keeps the whole message.
TEST(EngineLog, EachTextIsOneRecordWithItsWholeMessage)
{
    testsupport::TemporaryHome temporary;
    std::ofstream(temporary.work / "log.conf")
        << "* GLOBAL:\n    FORMAT = \"%datetime %level %msg\"\n    FILENAME = \"t.log\"\n"
           "    TO_STANDARD_OUTPUT = false\n";
    setupLogging();
    const struct {
        const char* text;
        const char* message;  // what the record ends with
    } rows[] = {
        {"\nKeyStorage.cpp : 120 : Can not read file\n", "WARNING KeyStorage.cpp : 120 : Can not read file"},
        {"\nKernel.cpp : 7 : a message without a line end", "WARNING Kernel.cpp : 7 : a message without a line end"},
        {"\r\nMath.cpp : 3 : ERROR in pool\r\n", "ERROR Math.cpp : 3 : ERROR in pool"},
    };
    size_t before = 0;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(crypto::handleLog(row.text), 1u);
        const std::vector<std::string> lines = linesOf(temporary.home / "t.log");
        ASSERT_EQ(lines.size(), before + 1);
        before = lines.size();
        const std::string& line = lines.back();
        const std::string message = row.message;
        EXPECT_EQ(line.find("\\x"), std::string::npos) << line;
        ASSERT_GE(line.size(), message.size()) << line;
        EXPECT_EQ(line.substr(line.size() - message.size()), message) << line;
    }
}

}  // namespace
