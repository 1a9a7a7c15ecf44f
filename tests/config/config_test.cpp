// Config: the default text, lookup by "section.key" with defaults and
// validators, and parse errors.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "Config.h"
#include "Hex.h"
#include "LogCapture.h"
#include "Vectors.h"

namespace {

// Checks the built-in configuration text against a data file, then how Config parses text, looks
// up "section.key" names, applies defaults and validators, and logs each lookup. defaultText()
// gives bytes, asText() turns them into the string Config takes, and editedDefault() replaces or
// removes one numbered line to make unusual or broken input. Because cases refer to lines by
// number, adding or moving a line in the default text means changing the data file, the counts and
// those numbers together.
std::string readData(const std::string& relative)
{
    // Binary mode keeps the bytes as stored, which a byte-for-byte comparison with the default
    // text needs.
    std::ifstream in(testsupport::dataPath(relative), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string asText(const std::vector<uint8_t>& bytes)
{
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline drops the line feed and yields no extra line after a final one, so a text of 33
    // ended lines gives 33 entries. A carriage return would stay in the line.
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// The default text with one line replaced (1-based), or removed when `line` is empty.
std::string editedDefault(size_t number, const std::optional<std::string>& line)
{
    std::string text;
    std::vector<std::string> lines = splitLines(asText(config::defaultText()));
    for (size_t i = 0; i < lines.size(); ++i) {
        // Lines count from 1 and the index from 0. A number past the end matches nothing and
        // leaves the text as it was.
        if (i + 1 == number) {
            // Only nullopt removes the line; an empty string would leave a blank line and keep the
            // numbers of the lines after it.
            if (line)
                text += *line + "\n";
        } else {
            text += lines[i] + "\n";
        }
    }
    return text;
}

TEST(DefaultConfig, IsTheFileWhoseDigestGost12sumPrints)
{
    const std::string text = asText(config::defaultText());
    EXPECT_EQ(text.size(), 962u);
    EXPECT_EQ(splitLines(text).size(), 33u);
    EXPECT_EQ(text.find('\r'), std::string::npos);
    // The built-in text and the data file must match byte for byte, so a change to one has to be
    // made in the other.
    EXPECT_EQ(text, readData("config/default_config.txt"));
    // The line gost12sum printed for that file.
    EXPECT_EQ(readData("config/default_config.txt.gost12sum").substr(0, 8), "e63a8fae");
}

TEST(DefaultConfig, PortReplacesLineTenOnly)
{
    struct Case {
        std::string port;
        std::string line;
    };
    // The port goes into the line as given, without a check, even when it is not a number. Judging
    // the value is left to the lookup.
    for (const Case& c : {Case{"9090", "server_port=9090"}, Case{"not a port", "server_port=not a port"},
                          Case{"", "server_port="}}) {
        const std::vector<std::string> plain = splitLines(asText(config::defaultText()));
        const std::vector<std::string> withPort = splitLines(asText(config::defaultText(c.port)));
        // Stops the test on a wrong count, because the loop below indexes withPort by the
        // positions of the plain text.
        ASSERT_EQ(withPort.size(), 33u) << c.port;
        // Index 9 is the tenth line; all the others must be unchanged.
        for (size_t i = 0; i < plain.size(); ++i)
            EXPECT_EQ(withPort[i], i == 9 ? c.line : plain[i]) << c.port << " line " << i + 1;
    }
}

TEST(Config, DefaultTextGivesTheServiceValues)
{
    // The capture is set up before the Config is built, so that a debug message from parsing would
    // show up in the list below as well.
    testsupport::LogCapture log;
    const Config config(asText(config::defaultText()));
    EXPECT_EQ(config.get(config::tokenLongevity()), "24");
    EXPECT_EQ(config.get(config::integrityCheckInterval()), "12");
    EXPECT_EQ(config.get(config::serverPort()), "8080");
    EXPECT_EQ(config.get(config::keyUsageRequired()), std::nullopt);
    EXPECT_EQ(config.get(config::extendedKeyUsageRequired()), std::nullopt);
    // The whole list is compared: one message for each get() call, in call order, and none from
    // the constructor. The extra parentheses keep the macro from splitting the braced list at its
    // commas.
    EXPECT_EQ(log.messages(el::Level::Debug),
              (std::vector<std::string>{"common.token_longevity found (24)",
                                        "common.integrity_check_interval found (12)",
                                        "common.server_port found (8080)",
                                        "Verifications.key_usage_required not found, returning nothing",
                                        "Verifications.extended_key_usage_required not found, returning nothing"}));
}

TEST(Config, LookupWithDefaultsAndValidators)
{
    struct Case {
        const char* what;
        std::string text;
        std::string name;
        std::optional<std::string> fallback;
        std::optional<std::string> expected;
        std::string logLine;
    };
    const auto interval = config::wholeNumberUpTo(24);
    const std::vector<Case> cases = {
        {"missing key, default validated", editedDefault(7, std::nullopt), "common.token_longevity", "24", "24",
         "common.token_longevity found (24)"},
        {"too large", editedDefault(7, "token_longevity=48"), "common.token_longevity", "24", "24",
         "common.token_longevity found (48), but invalid, returning default (24)"},
        {"too large, no default", editedDefault(7, "token_longevity=48"), "common.token_longevity", std::nullopt,
         std::nullopt, "common.token_longevity found (48), but invalid, returning nothing"},
        {"digits then letters", editedDefault(7, "token_longevity=12h"), "common.token_longevity", "24", "12h",
         "common.token_longevity found (12h)"},
        {"other letter case", "[COMMON]\nToken_Longevity=5\n", "common.token_longevity", "24", "5",
         "common.token_longevity found (5)"},
        {"name in other letter case", "[common]\ntoken_longevity=5\n", "COMMON.TOKEN_LONGEVITY", "24", "5",
         "COMMON.TOKEN_LONGEVITY found (5)"},
        {"empty value counts as absent", "[common]\ntoken_longevity=\n", "common.token_longevity", "24", "24",
         "common.token_longevity found (24)"},
        {"the marker value read without default", "[common]\ntoken_longevity=_DEFAULT_VALUE\n",
         "common.token_longevity", std::nullopt, std::nullopt, "common.token_longevity not found, returning nothing"},
        {"no section: the whole name is the key", "token_longevity=3\n", "token_longevity", std::nullopt, "3",
         "token_longevity found (3)"},
        {"further dots stay in the key", "[a]\nb.c=7\n", "a.b.c", std::nullopt, "7", "a.b.c found (7)"},
        {"an invalid default is returned unchecked", "[common]\ntoken_longevity=0\n", "common.token_longevity",
         "99", "99", "common.token_longevity found (0), but invalid, returning default (99)"},
    };
    for (const Case& c : cases) {
        // A new capture for each case keeps earlier messages out, so exactly one line is expected.
        testsupport::LogCapture log;
        const Config config(c.text);
        EXPECT_EQ(config.get(c.name, c.fallback, interval), c.expected) << c.what;
        EXPECT_EQ(log.messages(el::Level::Debug), std::vector<std::string>{c.logLine}) << c.what;
    }
}

TEST(Config, WholeNumberValidators)
{
    struct Case {
        std::string value;
        bool upTo12;
        bool upTo24;
    };
    const auto upTo12 = config::wholeNumberUpTo(12);
    const auto upTo24 = config::wholeNumberUpTo(24);
    // Only the leading number counts: spaces or a plus sign before it and text after it are
    // accepted, so "12 hours" is 12. "0x5" reads as 0 and falls below the minimum of 1. Numbers
    // too long for the type must be refused, not wrapped: in unsigned 64-bit arithmetic
    // -18446744073709551615 would become 1 and pass.
    for (const Case& c : std::vector<Case>{{"1", true, true},
                                           {"12", true, true},
                                           {"13", false, true},
                                           {"24", false, true},
                                           {"25", false, false},
                                           {"0", false, false},
                                           {"-3", false, false},
                                           {"letters", false, false},
                                           {"12 hours", true, true},
                                           {"12abc", true, true},
                                           {"  7", true, true},
                                           {"+7", true, true},
                                           {"0x5", false, false},
                                           {"99999999999999999999999", false, false},
                                           {"-99999999999999999999999", false, false},
                                           {"-18446744073709551615", false, false}}) {
        EXPECT_EQ(upTo12(c.value), c.upTo12) << c.value;
        EXPECT_EQ(upTo24(c.value), c.upTo24) << c.value;
    }
    EXPECT_TRUE(config::anyValue(""));
    EXPECT_TRUE(config::anyValue("anything at all"));
}

TEST(Config, UnparsableLineIsNamed)
{
    // Takes the first and last lines and two between them, to show that the reported number counts
    // from 1 and includes the lines before the broken one.
    for (size_t line : {1u, 5u, 17u, 33u}) {
        try {
            Config config(editedDefault(line, "garbage"));
            // ADD_FAILURE records the failure without ending the test, so the remaining lines are
            // still tried.
            ADD_FAILURE() << "line " << line << " parsed";
        } catch (const Config::ParsingError& error) {
            EXPECT_STREQ(error.what(), ("Error parsing ini file: line " + std::to_string(line)).c_str());
        }
    }
    // An empty text is a valid configuration with no keys; lookups then depend on their defaults.
    EXPECT_NO_THROW(Config(""));
    // A line longer than the reader takes is refused, never cut short.
    EXPECT_THROW(Config("[common]\nserver_port=" + std::string(300, '1') + "\n"), Config::ParsingError);
}

TEST(Config, EmptyValidatorFailsOnAFoundValue)
{
    testsupport::LogCapture log;
    const Config config(asText(config::defaultText()));
    // The value is found, so get() calls the validator, and calling an empty std::function throws
    // std::bad_function_call.
    EXPECT_THROW(config.get("common.server_port", std::nullopt, Config::Validator()), std::bad_function_call);
    // With no value and no default there is nothing to validate, so the same empty validator does
    // no harm.
    EXPECT_EQ(config.get("common.absent", std::nullopt, Config::Validator()), std::nullopt);
}

}  // namespace
