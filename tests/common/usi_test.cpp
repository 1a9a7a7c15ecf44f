// USIs from text, bytes and at random; the storage errors' messages.
#include <gtest/gtest.h>

#include <random>

#include "hoardix/StorageExceptions.h"
#include "hoardix/RandomGenerator.h"
#include "hoardix/Usi.h"

namespace {

using hoardix::Usi;

// Checks how Usi is built from text, raw bytes and a random length, how it hashes and compares,
// and which messages the storage errors carry. The text cases go through refusal(), which turns a
// construction into a string: "accepted", or the what() of the std::runtime_error it threw. An
// exception of another type is not caught there and fails the test. The random case reseeds the
// shared generator, so its result depends on the seed and on the number of draws made since.
std::string refusal(const std::string& text, const std::optional<std::string>& context = std::nullopt)
{
    try {
        Usi usi(text, context);
        return "accepted";
    } catch (const std::runtime_error& error) {
        return error.what();
    }
}

TEST(Usi, FromText)
{
    struct Row {
        std::string text;
        bool valid;
    };
    // The row with a zero byte passes its length, 3, because building the string from the bare
    // literal would stop at the zero and give the valid text "a".
    for (const Row& row : {Row{"abc_DEF|1=", true}, Row{"", true}, Row{"Z9", true}, Row{"a.b", false},
                           Row{"a b", false}, Row{"a/b", false}, Row{"a\\b", false}, Row{"a-b", false},
                           Row{"a:b", false}, Row{"\xd0\x96", false}, Row{"..", false}, Row{std::string("a\0b", 3), false},
                           Row{"\x7f", false}}) {
        // The static check and the constructor must agree on each row, so a change to the
        // permitted characters has to reach both.
        EXPECT_EQ(Usi::valid(row.text), row.valid) << row.text;
        EXPECT_EQ(refusal(row.text) == "accepted", row.valid) << row.text;
    }
    EXPECT_EQ(refusal("a.b"), "Invalid usi \"a.b\"");
    EXPECT_EQ(refusal("a.b", std::string("in request")), "Invalid usi \"a.b\" in request");
    EXPECT_EQ(static_cast<const std::string&>(Usi("abc")), "abc");
}

TEST(Usi, LongInvalidTextIsRefusedWithoutCrashing)
{
    // With the filler 'a' only the final '/' is invalid, so the check has to get through 30000
    // good characters before it refuses; the other fillers fail at the first one.
    for (char filler : {'.', '-', ' ', 'a'}) {
        std::string text(30000, filler);
        text += '/';
        EXPECT_NE(refusal(text), "accepted");
    }
    EXPECT_EQ(refusal(std::string(30000, 'A')), "accepted");
}

TEST(Usi, FromBytes)
{
    struct Row {
        std::vector<uint8_t> bytes;
        std::string text;
    };
    // The bytes become base32 without padding, five bits to a letter. 0x01 0x02 is 00000 00100
    // 00001 0, and the last group is filled with zero bits, which gives A, E, B, A.
    for (const Row& row : {Row{{'a', 'b', 'c'}, "MFRGG"}, Row{{0x01, 0x02}, "AEBA"}, Row{{0x01}, "AE"}, Row{{}, ""},
                           Row{{'f', 'o', 'o', 'b', 'a', 'r'}, "MZXW6YTBOI"}}) {
        EXPECT_EQ(static_cast<const std::string&>(Usi(row.bytes)), row.text);
    }
    // 32 bytes are 256 bits, and 256 / 5 rounded up is 52 letters; 40 bytes are 320 bits, exactly
    // 64.
    EXPECT_EQ(Usi(std::vector<uint8_t>(32, 0xff)).size(), 52u);
    EXPECT_EQ(Usi(std::vector<uint8_t>(40, 0x00)).size(), 64u);
}

TEST(Usi, AtRandomFromTheSharedGenerator)
{
    const uint64_t seed = 20261215;
    hoardix::RandomGenerator::instance()->seed(seed);
    const Usi usi(static_cast<size_t>(32));
    // An engine with the same seed repeats the draws. Usi must take one draw for each letter, in
    // order, as 'A' plus the remainder by 26; one extra draw would shift the letters after it.
    std::mt19937_64 reference(seed);
    std::string expected;
    for (int i = 0; i < 32; ++i)
        expected += static_cast<char>('A' + reference() % 26);
    EXPECT_EQ(static_cast<const std::string&>(usi), expected);
    for (char c : usi)
        EXPECT_TRUE(c >= 'A' && c <= 'Z');
    EXPECT_TRUE(Usi(static_cast<size_t>(0)).empty());
    EXPECT_EQ(hoardix::RandomGenerator::instance().get(), hoardix::RandomGenerator::instance().get());

    // The standard mt19937_64 sequence: its 10000th output for the default seed.
    hoardix::RandomGenerator::instance()->seed(5489u);
    uint64_t value = 0;
    // Seeding again restarts the sequence, so the letters drawn above do not count towards the
    // 10000.
    for (int i = 0; i < 10000; ++i)
        value = hoardix::RandomGenerator::instance()->next();
    EXPECT_EQ(value, 9981545732273789042ull);
}

TEST(Usi, HashAndCompareAsText)
{
    std::unordered_map<Usi, int> map;
    map[Usi("A")] = 1;
    EXPECT_EQ(map.count(Usi("A")), 1u);
    EXPECT_TRUE(Usi("A") < Usi("B"));
    EXPECT_EQ(Usi("A"), std::string("A"));
}

TEST(StorageErrors, Messages)
{
    using namespace hoardix::exceptions;
    struct Row {
        std::string message;
        std::string expected;
    };
    for (const Row& row : {
             // Each message is copied into the row's std::string while the temporary exception
             // still exists; a kept what() pointer would outlive it.
             Row{CanNotBuild(2).what(), "Can not build object from given 2 parts"},
             Row{CanNotReadFile("/tmp/a b.json").what(), "Can not read file `/tmp/a b.json`"},
             Row{CanNotWriteFile("x/ABC.json").what(), "Can not write file `x/ABC.json`"},
             Row{CanNotRemoveFile("x").what(), "Can not remove file `x`"},
             Row{IntegrityError("ABC").what(), "Can not load object with usi `ABC`: integrity check failed"},
             Row{KeyError("ABC").what(), "No object with usi `ABC`"},
             Row{NoSuchPart("ABC", 1).what(), "Object with USI ABChave no part of number 1"},
             Row{NotImplemented("MemoryStorage", "raw").what(),
                 "Method `raw` not implemented for class `MemoryStorage`"},
         }) {
        EXPECT_EQ(row.message, row.expected);
    }
    // Binding to a const reference keeps the temporary KeyError alive to the end of the test, so
    // casting back to its real type and copying it is valid.
    const Base& base = KeyError("Q");
    EXPECT_STREQ(KeyError(static_cast<const KeyError&>(base)).what(), "No object with usi `Q`");
}

}  // namespace
