// The JSON codec: texts to trees or to the decode error, trees to exact text.
#include <gtest/gtest.h>

#include <algorithm>
#include <charconv>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <random>
#include <typeinfo>

#include "hoardix/Json.h"

using hoardix::Json;

namespace {

// Decoded trees are compared through their encoded text (keys sorted, compact).
struct DecodeRow {
    std::string name;     // the row's test name
    std::string input;
    std::string encoded;  // empty: decoding must fail with "Can not decode JSON"
    std::string kind;     // node-kind name of the root
};

// GoogleTest finds this overload by argument-dependent lookup when it prints a parameter, so it
// has to stay in the namespace of DecodeRow; otherwise a row would be shown as a dump of its
// bytes.
void PrintTo(const DecodeRow& row, std::ostream* out)
{
    *out << row.name;
}

class DecodeTable : public ::testing::TestWithParam<DecodeRow> {};

// An empty expected text selects the refusal branch. It can't clash with a real result, since even
// an empty string encodes as two quote characters. The kind is read in the success branch only.
TEST_P(DecodeTable, DecodesOrRefuses)
{
    const DecodeRow& row = GetParam();
    if (row.encoded.empty()) {
        try {
            Json::parse(row.input);
            FAIL() << "decoded: " << row.input;
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Can not decode JSON") << row.input;
        }
        return;
    }
    std::any tree = Json::parse(row.input);
    EXPECT_EQ(Json::encode(tree), row.encoded) << row.input;
    EXPECT_EQ(Json::typeName(tree), row.kind) << row.input;
}

// Whole numbers split in three: those in the int range become int, those that fit 64 bits but not
// int are refused, as 2147483648 is, and 18446744073709551616, which is 2^64 and fits no 64-bit
// integer, is read as a double. A fraction or an exponent makes a double too, so 1e2 comes out as
// 100.000000. The literal with \xff is split before its b because b is a hexadecimal digit and
// would join the escape. The last argument turns row names into test names, so they must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Json, DecodeTable,
    ::testing::Values(
        DecodeRow{"EmptyObject", "{}", "{}", "Dict"},
        DecodeRow{"EmptyList", "[]", "[]", "List"},
        DecodeRow{"Int", "1", "1", "int"},
        DecodeRow{"IntMin", "-2147483648", "-2147483648", "int"},
        DecodeRow{"IntMax", "2147483647", "2147483647", "int"},
        DecodeRow{"Double", "1.0", "1.000000", "double"},
        DecodeRow{"Exponent", "1e2", "100.000000", "double"},
        DecodeRow{"BigIntegerAsDouble", "18446744073709551616", "18446744073709551616.000000", "double"},
        DecodeRow{"True", "true", "true", "bool"},
        DecodeRow{"False", "false", "false", "bool"},
        DecodeRow{"String", "\"abc\"", "\"abc\"", "String"},
        DecodeRow{"KeysSorted", "{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}", "Dict"},
        DecodeRow{"DuplicateKeyLastWins", "{\"a\":1,\"a\":2}", "{\"a\":2}", "Dict"},
        DecodeRow{"Blanks", " { \"k\" : [ 1 , \"x\" , { } ] } ", "{\"k\":[1,\"x\",{}]}", "Dict"},
        DecodeRow{"EscapedQuoteAndBackslash", "\"q\\\"b\\\\\"", "\"q\\\"b\\\\\"", "String"},
        // An escaped NUL is a character like any other: the whole string is kept.
        DecodeRow{"EscapedNulKept", "\"a\\u0000b\"", "\"a\\u0000b\"", "String"},
        DecodeRow{"EscapedNulInKeyKept", "{\"a\\u0000b\":1,\"a\":2}", "{\"a\":2,\"a\\u0000b\":1}", "Dict"},
        DecodeRow{"EscapedNulsOnly", "[\"\\u0000\",\"\\u0000\\u0000\"]", "[\"\\u0000\",\"\\u0000\\u0000\"]", "List"},
        DecodeRow{"UnicodeEscape", "\"\\u00e9\"", "\"\xc3\xa9\"", "String"},
        DecodeRow{"IntAboveRange", "2147483648", "", ""},
        DecodeRow{"IntBelowRange", "-2147483649", "", ""},
        DecodeRow{"Int64", "9223372036854775807", "", ""},
        DecodeRow{"Null", "null", "", ""},
        DecodeRow{"NullInList", "[null]", "", ""},
        DecodeRow{"Empty", "", "", ""},
        DecodeRow{"OnlyBlanks", "   ", "", ""},
        DecodeRow{"TrailingText", "{} x", "", ""},
        DecodeRow{"TrailingComma", "[1,]", "", ""},
        DecodeRow{"SingleQuotes", "{'a':1}", "", ""},
        DecodeRow{"RawTabInString", "\"a\tb\"", "", ""},
        DecodeRow{"Unclosed", "[1", "", ""},
        // Past the double range: read as infinity, which no text can hold.
        DecodeRow{"Overflow51e308", "51e308", "", ""},
        DecodeRow{"Overflow1_8e308", "1.8e308", "", ""},
        DecodeRow{"OverflowNegative", "-51e308", "", ""},
        DecodeRow{"OverflowInList", "[1,2e400]", "", ""},
        // Every form of a number in the double range, however its exponent is written.
        DecodeRow{"ZeroWithAHugeExponent", "0E309", "0.000000", "double"},
        DecodeRow{"NegativeZeroWithAHugeExponent", "[-0.0e99999]", "[-0.000000]", "List"},
        DecodeRow{"ZeroFractionWithAHugeExponent", "[0.000e400000000000000000000]", "[0.000000]", "List"},
        DecodeRow{"ManyDigitsAndAnExponentPast308", "1000000000000000000000e-20", "10.000000", "double"},
        DecodeRow{"SmallFractionWithAnExponentPast308", "0.0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000000012e310", "12.000000", "double"},
        DecodeRow{"UnderflowToZero", "1e-400", "0.000000", "double"},
        DecodeRow{"OverflowWithAHugeExponent", "1e309", "", ""},
        DecodeRow{"OverflowZeroFraction", "0.1e310", "", ""},
        DecodeRow{"ExponentWithoutDigits", "[1e+e]", "", ""},
        DecodeRow{"ExponentWithTwoSigns", "1e+-400", "", ""},
        DecodeRow{"ExponentThenText", "[0e400x]", "", ""},
        DecodeRow{"ExponentInAString", "[\"0E309\"]", "[\"0E309\"]", "List"},
        // Text that is no UTF-8 (RFC 8259 8.1), raw or escaped.
        DecodeRow{"InvalidByte", "\"a\xff" "b\"", "", ""},
        DecodeRow{"CutSequence", "\"\xd0\"", "", ""},
        DecodeRow{"OverlongSlash", "\"\xc0\xaf\"", "", ""},
        DecodeRow{"RawSurrogate", "\"\xed\xa0\x80\"", "", ""},
        DecodeRow{"PastU10FFFF", "\"\xf4\x90\x80\x80\"", "", ""},
        DecodeRow{"InvalidByteInKey", "{\"\xfe\":1}", "", ""},
        DecodeRow{"EscapedLoneLowSurrogate", "\"\\udc00\"", "", ""},
        DecodeRow{"EscapedLoneHighSurrogate", "\"\\ud800x\"", "", ""},
        DecodeRow{"EscapedSurrogatesReversed", "\"\\udc00\\ud800\"", "", ""},
        DecodeRow{"EscapedPair", "\"\\ud83d\\udd11\"", "\"\xf0\x9f\x94\x91\"", "String"},
        DecodeRow{"Cyrillic", "\"\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd\"", "\"\xd0\x98\xd0\xb2\xd0\xb0\xd0\xbd\"", "String"},
        // A NUL byte anywhere, even after a complete value.
        DecodeRow{"NulThenGarbage", std::string("{}\0garbage", 10), "", ""},
        DecodeRow{"TrailingNul", std::string("[1]\0", 4), "", ""},
        DecodeRow{"NulInString", std::string("\"a\0b\"", 5), "", ""}),
    [](const ::testing::TestParamInfo<DecodeRow>& info) { return info.param.name; });

// The refusal has to come as an exception: an unbounded recursive descent over a million levels
// would overflow the stack and end the whole test program.
TEST(Json, DeepNestingIsRefusedWithTheDecodeError)
{
    for (const std::string& open : {std::string("["), std::string("{\"a\":")}) {
        std::string text;
        for (int i = 0; i < 1000000; ++i)
            text += open;
        EXPECT_THROW(
            {
                try {
                    Json::parse(text);
                } catch (const std::runtime_error& error) {
                    EXPECT_STREQ(error.what(), "Can not decode JSON");
                    // Rethrown so that EXPECT_THROW still sees the exception; swallowed here, it
                    // would be reported as missing.
                    throw;
                }
            },
            std::runtime_error);
    }
    // Balanced but too deep, and brackets inside strings do not count.
    std::string deep(Json::maxDepth + 1, '[');
    deep += std::string(Json::maxDepth + 1, ']');
    EXPECT_THROW(Json::parse(deep), std::runtime_error);
    // Exactly maxDepth levels still pass, so the limit is inclusive: maxDepth + 1 is the first
    // depth refused.
    std::string allowed(Json::maxDepth, '[');
    allowed += std::string(Json::maxDepth, ']');
    EXPECT_NO_THROW(Json::parse(allowed));
    EXPECT_NO_THROW(Json::parse("\"" + std::string(100000, '[') + "\""));
}

TEST(Json, EncodesEveryNodeKindExactly)
{
    Json::Dict object;
    object["text"] = std::string("a\"b\\c");
    object["cstr"] = "plain";
    // Only the text part is written: the output shows "s" and no trace of the byte 0x09.
    object["string"] = Json::String{"s", {0x09}};
    object["bytes"] = Json::Bytes{0x01, 0x02};
    object["empty"] = Json::Bytes{};
    object["int"] = -42;
    object["float"] = 1.5f;
    object["double"] = 0.1;
    object["yes"] = true;
    object["list"] = Json::List{1, std::string("x"), Json::Dict{}};
    object["ints"] = std::vector<int>{1, -2};
    object["doubles"] = std::vector<double>{};
    object["texts"] = std::vector<std::string>{"a", "\""};
    object["blobs"] = std::vector<Json::Bytes>{{0xff}, {}};
    EXPECT_EQ(Json::encode(object),
              "{\"blobs\":[\"/w==\",\"\"],\"bytes\":\"AQI=\",\"cstr\":\"plain\",\"double\":0.100000,"
              "\"doubles\":[],\"empty\":\"\",\"float\":1.500000,\"int\":-42,\"ints\":[1,-2],"
              "\"list\":[1,\"x\",{}],\"string\":\"s\",\"text\":\"a\\\"b\\\\c\",\"texts\":[\"a\",\"\\\"\"],"
              "\"yes\":true}");
    EXPECT_EQ(Json::encodeArray(std::vector<Json::Dict>{Json::Dict{{"k", 1}}, Json::Dict{}}), "[{\"k\":1},{}]");
    // Keys are ordered by byte value, not alphabetically: B is 0x42 and so comes before a, which
    // is 0x61.
    EXPECT_EQ(Json::encode(Json::Dict{{"b", 1}, {"B", 2}, {"a", 3}}), "{\"B\":2,\"a\":3,\"b\":1}");
}

TEST(Json, RefusesUnencodableValues)
{
    struct Unknown {};
    // The type held in the std::any must match exactly. A long holding 1 is refused although the
    // int 1 encodes, and a vector of Dict is refused although a List holding a Dict passes.
    for (const std::any& value : {std::any(), std::any(Unknown{}), std::any(std::vector<Json::Dict>{}),
                                  std::any(static_cast<long>(1))}) {
        try {
            Json::encode(value);
            FAIL() << "encoded " << value.type().name();
        } catch (const std::runtime_error& error) {
            // For the empty any, type() is typeid(void), so the message carries the
            // implementation's name for void.
            EXPECT_EQ(std::string(error.what()),
                      std::string("Can not encode type ") + value.type().name() + " to JSON");
        }
    }
    // Nothing partial comes out of a nested failure either.
    EXPECT_THROW(Json::encode(Json::Dict{{"a", 1}, {"b", std::any()}}), std::runtime_error);

    // Infinity and NaN have no JSON text: a record holding one could never be read again.
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The check has to reach float as well as double, elements of typed vectors, and a value
    // nested in a List in a Dict. One bad element refuses the whole encoding, even after a good
    // 1.0.
    for (const std::any& value :
         {std::any(inf), std::any(-inf), std::any(nan), std::any(std::numeric_limits<float>::infinity()),
          std::any(std::vector<double>{1.0, inf}), std::any(std::vector<float>{nan}),
          std::any(Json::Dict{{"n", Json::List{-inf}}})}) {
        try {
            Json::encode(value);
            FAIL() << "encoded " << value.type().name();
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Can not encode a non-finite number to JSON");
        }
    }
}

// Every double reads back exactly from its shortest text, and the stored text
// of a decoded number is stable.
TEST(Json, DoublesDecodeToTheNearestValue)
{
    std::mt19937_64 random(20231215);
    int wrong = 0;
    for (int i = 0; i < 200000; ++i) {
        // Random bits rather than random values spread the samples over the whole exponent range,
        // subnormals and both signs included.
        const uint64_t bits = random();
        double value;
        std::memcpy(&value, &bits, sizeof value);
        if (!std::isfinite(value))
            continue;
        char text[64];
        // Without a precision, to_chars writes the shortest text that reads back to the same
        // double. Two bytes of the buffer are held back for the suffix that may be added below.
        char* end = std::to_chars(text, text + sizeof text - 2, value).ptr;
        if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e'; }) == end) {
            *end++ = '.';  // an integer text outside the int range is refused: keep it a double
            *end++ = '0';
        }
        const std::any tree = Json::parse(std::string(text, end));
        const double back = tree.type() == typeid(int) ? std::any_cast<int>(tree) : std::any_cast<double>(tree);
        // Bytes are compared instead of values, so a lost sign on -0.0 counts as wrong too. Thanks
        // to the short circuit, wrong goes up on mismatches only, and just the first five are
        // printed while the rest are still counted.
        if (std::memcmp(&back, &value, sizeof value) != 0 && ++wrong <= 5)
            ADD_FAILURE() << std::string(text, end) << " read as " << back;
    }
    EXPECT_EQ(wrong, 0);
    // The last four are the edges of the range: the smallest normal double, the smallest
    // subnormal, and the largest finite value with both signs.
    for (const char* text : {"0.1", "123456.789012", "1e-300", "2.2250738585072014e-308", "4.9e-324",
                             "1.7976931348623157e308", "-1.7976931348623157e308"}) {
        // The first pass may lose digits, as the encoder keeps six decimals: 1e-300 is stored as
        // 0.000000. After that the text must not change again, so rewriting a stored record leaves
        // its numbers alone.
        const std::string once = Json::encode(Json::parse(text));
        EXPECT_EQ(Json::encode(Json::parse(once)), once) << text;
    }
}

TEST(Json, EveryControlCharacterRoundTrips)
{
    std::string text;
    for (int c = 1; c < 0x20; ++c)
        text += static_cast<char>(c);
    text += "\"\\/\x7f\xd0\x96";
    const std::string encoded = Json::encodeString(text);
    EXPECT_EQ(encoded.substr(0, 13), "\"\\u0001\\u0002");
    EXPECT_NE(encoded.find("\\b\\t\\n\\u000b\\f\\r"), std::string::npos);
    for (char c : encoded)
        EXPECT_GE(static_cast<unsigned char>(c), 0x20);
    std::any tree = Json::parse(encoded);
    EXPECT_EQ(std::any_cast<Json::String>(tree).text, text);

    // Keys are escaped the same way, so the text stays readable.
    Json::Dict object{{"k\n\"", std::string("v")}};
    const std::string withKey = Json::encode(object);
    EXPECT_EQ(withKey, "{\"k\\n\\\"\":\"v\"}");
    EXPECT_EQ(Json::encode(Json::parse(withKey)), withKey);
}

// Every character of a string and of a member name is kept, whichever of
// the two decoders reads it.
TEST(Json, StringsKeepTheirWholeLength)
{
    const std::string text = "{\"k\\u0000ey\":\"CN=a\\u0000b;C=RU\"}";
    const Json::Dict parsed = Json::get<Json::Dict>(Json::parse(text), "something");
    rapidjson::Document document;
    document.Parse(text.c_str());
    // Json::decode starts from a document that rapidjson has parsed already, so string lengths
    // have to be carried over from there; the same checks then run on both results.
    const Json::Dict decoded = Json::get<Json::Dict>(Json::decode(document), "something");
    for (const Json::Dict& object : {parsed, decoded}) {
        ASSERT_EQ(object.size(), 1u);
        // The length is given because a plain literal would end at the NUL. Below, 11 is the four
        // characters of CN=a, the NUL and six more.
        EXPECT_EQ(object.begin()->first, std::string("k\0ey", 4));
        EXPECT_EQ(std::any_cast<Json::String>(object.begin()->second).text, std::string("CN=a\0b;C=RU", 11));
        EXPECT_EQ(Json::encode(object), text);
    }
}

// Names, paths, subjects and PINs cannot hold a NUL: the one check of such a
// text refuses it by the member's name, and lets every other text through.
TEST(Json, PlainTextRefusesANul)
{
    struct Row {
        std::string member;
        std::string text;
        bool refused;
    };
    // The NUL stands in the middle, alone and at the end, so a check of just the first or last
    // character wouldn't pass. The lengths count it: eight digits and a NUL make 9.
    const Row rows[] = {
        {"subjectName", "CN=a;C=RU", false},
        {"subjectName", std::string("CN=a\0b;C=RU", 11), true},
        {"name", std::string("\0", 1), true},
        {"pin", std::string("12345678\0", 9), true},
        {"pin", "", false},
        {"location", "#id-\xd0\x96", false},
        {"location", std::string("a\0", 2), true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.member + " " + std::to_string(row.text.size()));
        if (!row.refused) {
            EXPECT_EQ(Json::plainText(row.member, row.text), row.text);
            continue;
        }
        try {
            Json::plainText(row.member, row.text);
            ADD_FAILURE() << "passed";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()),
                      "\"" + row.member + "\" holds a NUL character, which no name, path, subject or PIN can hold");
        }
    }
}

TEST(Json, StringsGetsAndCastErrors)
{
    EXPECT_EQ(std::any_cast<Json::String>(Json::parse("\"AQI=\"")).asBytes(), (Json::Bytes{0x01, 0x02}));
    // When bytes are present they are returned and the text isn't decoded: "ignored" has seven
    // characters and would be refused as base64.
    EXPECT_EQ((Json::String{"ignored", {0x07}}.asBytes()), (Json::Bytes{0x07}));
    // Decoding is strict: the length must be a multiple of four, padding may stand only at the end
    // and at most twice, and spaces or line breaks aren't skipped.
    for (const char* bad : {"not base64!", "AQI", "A", "AQI=AQI=", "AQ I=", "A===", "AQ=\n"})
        EXPECT_THROW((Json::String{bad, {}}.asBytes()), std::invalid_argument) << bad;
    EXPECT_EQ((Json::String{"", {}}.asBytes()), Json::Bytes{});
    EXPECT_EQ((Json::String{"AQ==", {}}.asBytes()), Json::Bytes{0x01});

    std::any tree = Json::parse("{\"name\":\"x\",\"flag\":true,\"n\":1,\"list\":[]}");
    Json::Dict object = Json::get<Json::Dict>(tree, "something");
    EXPECT_EQ(object.size(), 4u);
    EXPECT_TRUE(Json::get<bool>(object["flag"], "flag"));
    EXPECT_EQ(Json::get(object, "name").text, "x");
    EXPECT_EQ(Json::get(object, "absent", Json::String{"d", {}}).text, "d");
    // A member of the wrong kind surfaces as std::bad_any_cast here, while get with a type
    // argument throws CastError, as below.
    EXPECT_THROW(Json::get(object, "n"), std::bad_any_cast);

    struct CastRow {
        std::any tree;
        std::string message;
    };
    // The message names the kind that was found, not the Dict that was asked for; the caller
    // supplies the word "something". An empty any has no known kind and is called unknown.
    for (const CastRow& row : {CastRow{Json::parse("\"s\""), "Can not cast something to String"},
                               CastRow{Json::parse("[1]"), "Can not cast something to List"},
                               CastRow{Json::parse("1"), "Can not cast something to int"},
                               CastRow{Json::parse("1.5"), "Can not cast something to double"},
                               CastRow{std::any(), "Can not cast something to unknown"}}) {
        try {
            Json::get<Json::Dict>(row.tree, "something");
            FAIL() << row.message;
        } catch (const Json::CastError& error) {
            EXPECT_EQ(error.what(), row.message);
        }
    }
    try {
        Json::get<bool>(Json::parse("{}"), "flag");
        FAIL();
    } catch (const Json::CastError& error) {
        EXPECT_STREQ(error.what(), "Can not cast flag to Dict");
    }
    try {
        Json::get(object, "data");
        FAIL();
    } catch (const Json::KeyError& error) {
        EXPECT_STREQ(error.what(), "No key \"data\" found");
    }
    EXPECT_EQ(Json::typeName(std::string("x")), "std::string");
    EXPECT_EQ(Json::typeName(Json::Bytes{}), "Bytes");
    EXPECT_EQ(Json::typeName(1.5f), "unknown");
}

TEST(Json, HasPair)
{
    struct Row {
        std::string tree;
        std::string key;
        std::any value;
        bool found;
    };
    // The pair is searched for at any depth, through objects and lists. Key and value must match
    // as a whole, so xy isn't x, 12 isn't 1 and surname isn't name. The type counts too: the
    // string "true" doesn't match the bool true. Text is looked for as std::string although the
    // tree holds Json::String.
    for (const Row& row : {
             Row{"{\"a\":{\"name\":\"x\"}}", "name", std::string("x"), true},
             Row{"{\"name\":\"xy\"}", "name", std::string("x"), false},
             Row{"{\"name\":\"x\",\"z\":1}", "name", std::string("x"), true},
             Row{"{\"n\":1}", "n", 1, true},
             Row{"{\"n\":12}", "n", 1, false},
             Row{"{\"surname\":\"x\"}", "name", std::string("x"), false},
             Row{"{\"k\":\"true\"}", "k", true, false},
             Row{"{\"a\":[{\"k\":true}]}", "k", true, true},
         }) {
        EXPECT_EQ(Json::hasPair(Json::parse(row.tree), row.key, row.value), row.found) << row.tree;
    }
}

// A small record in the shape that Json::parse<Sample> and Json::dump work with: the constructor
// reads the fields from a decoded tree, and to_json gives a tree back. Both sides must use the
// same keys, or a dumped record couldn't be read again.
struct Sample : public Json {
    std::string name;
    int count = 0;
    template <class Tree, FromTree<Tree> = 0>
    explicit Sample(const Tree& tree)
    {
        Dict object = Json::get<Dict>(tree, "something");
        name = Json::get(object, "name").text;
        // find is used because operator[] would insert an empty value for an absent key, and the
        // cast would then throw std::bad_any_cast instead of KeyError.
        auto found = object.find("count");
        if (found == object.end())
            throw KeyError("count");
        // The cast is exact: 3 is an int, but 3.0 decodes to a double and would throw.
        count = std::any_cast<int>(found->second);
    }
    std::any to_json() const override { return Dict{{"name", name}, {"count", count}}; }
};

TEST(Json, RecordsRoundTripThroughDump)
{
    Sample sample = Json::parse<Sample>("{\"name\":\"n\",\"count\":3}");
    EXPECT_EQ(sample.name, "n");
    EXPECT_EQ(sample.count, 3);
    EXPECT_EQ(Json::dump(sample), "{\"count\":3,\"name\":\"n\"}");
    EXPECT_THROW(Json::parse<Sample>("{\"name\":\"n\"}"), Json::KeyError);
}

}  // namespace

namespace {

TEST(Json, DoublesAreFixedWithSixDecimalsInAnyLocale)
{
    // The small values round away: 1e-7 gives 0.000000, and -2.5e-7 gives -0.000000 with its sign
    // kept. 1e20 and 1e300 must be written out in full, without an exponent.
    for (double value : {0.0, -0.5, 1.5, 0.1, 123456789.125, 1e-7, -2.5e-7, 1e20, 1e300}) {
        // Large enough for 1e300, which takes 301 digits, the point and six decimals, 308
        // characters in all.
        char expected[400];
        std::snprintf(expected, sizeof expected, "%f", value);  // the "C" locale of the test
        EXPECT_EQ(Json::encode(value), expected);
    }
    EXPECT_EQ(Json::encode(2.0f), "2.000000");
    // A locale with a decimal comma must not reach the stored text.
    for (const char* name : {"ru_RU.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        if (std::setlocale(LC_NUMERIC, name) == nullptr)
            continue;
        EXPECT_EQ(Json::encode(1.5), "1.500000") << name;
        // The locale belongs to the whole process, so it is put back before the next name and
        // before other tests that expect a decimal point.
        std::setlocale(LC_NUMERIC, "C");
    }
}

}  // namespace
