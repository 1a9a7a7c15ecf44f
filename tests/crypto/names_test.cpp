// The name tables against their rows in tests/data/crypto/names.txt, and the
// algorithm, curve and key-request values over them.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include <gostkern.h>

#include "Crypto/Algorithm.h"
#include "Crypto/Names.h"
#include "Hex.h"
#include "Vectors.h"
#include "exceptions/Exceptions.h"
#include "MessageOf.h"

namespace {

using testsupport::messageOf;
using Rows = std::map<std::string, std::map<std::string, std::string>>;

// Splits each row at whitespace into table, key and value and groups the rows by table. Anything
// after the third word is ignored. The checks are EXPECT because the ASSERT macros return void and
// cannot stand in a function that returns a value, so an unreadable file gives an empty map and
// the caller's size check then stops the test.
Rows readRows()
{
    Rows rows;
    std::ifstream in(std::string(TALVEX_TEST_DATA) + "/crypto/names.txt");
    EXPECT_TRUE(in.good());
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream fields(line);
        std::string table, key, value;
        fields >> table >> key >> value;
        // emplace keeps the first value and returns false for a key already present, so a row
        // repeated within one table is reported instead of silently lost. The same key may still
        // occur in different tables.
        EXPECT_TRUE(rows[table].emplace(key, value).second) << line;
    }
    return rows;
}

// Brings tables with string values and tables with numeric values to one type, so both can be
// compared with the text rows: a key type of 4 becomes "4".
template <class Table>
std::map<std::string, std::string> asText(const Table& table)
{
    std::map<std::string, std::string> out;
    for (const auto& [key, value] : table) {
        // The branch has to be chosen at compile time, since std::to_string does not accept a
        // string. decay_t removes the const that the binding to a map element carries.
        if constexpr (std::is_same_v<std::decay_t<decltype(value)>, std::string>)
            out.emplace(key, value);
        else
            out.emplace(key, std::to_string(value));
    }
    return out;
}

}  // namespace

TEST(NameTables, EveryTableHoldsExactlyItsRows)
{
    const Rows rows = readRows();
    const std::map<std::string, std::map<std::string, std::string>> tables = {
        {"curveOids", asText(crypto::curveOids)},
        {"curveNames", asText(crypto::curveNames)},
        {"algorithmOids", asText(crypto::algorithmOids)},
        {"algorithmNames", asText(crypto::algorithmNames)},
        {"publicKeyAlgorithmOids", asText(crypto::publicKeyAlgorithmOids)},
        {"publicKeyAlgorithmNames", asText(crypto::publicKeyAlgorithmNames)},
        {"digestOids", asText(crypto::digestOids)},
        {"algorithmKeyTypes", asText(crypto::algorithmKeyTypes)},
        {"keyUsageBits", asText(crypto::keyUsageBits)},
    };
    // Equal counts together with the name lookup below mean that the file and this list hold the
    // same tables. A table added to only one of them fails here.
    ASSERT_EQ(rows.size(), tables.size());
    for (const auto& [name, table] : tables) {
        // Has to be an ASSERT, because rows.at would throw for a missing name. The next line
        // compares whole maps, so a missing, an extra and a changed row all fail.
        ASSERT_TRUE(rows.count(name)) << name;
        EXPECT_EQ(table, rows.at(name)) << name;
    }
    EXPECT_EQ(crypto::signedDataOid, "1.2.840.113549.1.7.2");
    EXPECT_EQ(crypto::envelopedDataOid, "1.2.840.113549.1.7.3");
}

// Every curve OID the service reads from a certificate goes to the engine
// as its name's OID: the engine's curve there must hold the published
// parameters of the OID read, byte for byte (an older OID of the same curve
// included).
TEST(NameTables, EachCurveOidReachesTheEngineCurveOfItsParameters)
{
    const std::vector<testsupport::VectorBlock> blocks = testsupport::readVectors("curves.txt");
    // Finds the block whose main or alias OID matches, or returns null. The result points into
    // blocks, which therefore has to stay alive and unchanged while it is used.
    const auto published = [&](const std::string& oid) -> const testsupport::VectorBlock* {
        for (const testsupport::VectorBlock& block : blocks)
            if ((block.has("oid") && block.at("oid") == oid) || (block.has("alias_oid") && block.at("alias_oid") == oid))
                return &block;
        return nullptr;
    };
    // The engine's numbers are read as right-aligned in 64 bytes. For 256 bits the range starts at
    // 64 - 32 = 32 and takes the last 32 bytes; for 512 bits it takes all 64.
    const auto field = [](const uint8_t* value, uint32_t bits) {
        return std::vector<uint8_t>(value + 64 - bits / 8, value + 64);
    };
    for (const auto& [oid, name] : crypto::curveNames) {
        if (name.find("ParamSet") == std::string::npos)
            continue;  // the signature algorithm's row
        SCOPED_TRACE(oid + " " + name);
        // Looked up by the OID read, not by the one sent to the engine. For an alias the two
        // differ, and this comparison shows that they still mean the same curve.
        const testsupport::VectorBlock* block = published(oid);
        ASSERT_NE(block, nullptr);
        // The temporary Curve lives until the end of this full expression, so the C string is
        // valid during the call. The null check has to come before the fields are read.
        const FpCurve* curve = GetCurveByOid(crypto::Curve(name).oid().c_str());
        ASSERT_NE(curve, nullptr);
        // Vector equality includes the length. field keeps leading zero bytes, so the decoded
        // value from the file must have the full bits / 8 bytes too.
        EXPECT_EQ(field(curve->p, curve->bits), testsupport::fromHex(block->at("p")));
        EXPECT_EQ(field(curve->a, curve->bits), testsupport::fromHex(block->at("a")));
        EXPECT_EQ(field(curve->b, curve->bits), testsupport::fromHex(block->at("b")));
        EXPECT_EQ(field(curve->q, curve->bits), testsupport::fromHex(block->at("q")));
        EXPECT_EQ(field(curve->x, curve->bits), testsupport::fromHex(block->at("x")));
        EXPECT_EQ(field(curve->y, curve->bits), testsupport::fromHex(block->at("y")));
    }
    // The curves of the file that the engine does not compute have no name.
    for (const char* oid : {"1.2.643.2.2.35.0", "1.2.643.7.1.2.1.2.0", "1.2.643.7.1.2.1.2.2", "1.2.643.7.1.2.1.2.3"}) {
        // Shows first that the file really has this OID; otherwise a mistyped OID would pass the
        // absence check below.
        EXPECT_NE(published(oid), nullptr) << oid;
        EXPECT_EQ(crypto::curveNames.count(oid), 0u) << oid;
    }
}

TEST(Algorithm, FromNameFromOidAndDefault)
{
    const crypto::Algorithm byDefault;
    EXPECT_EQ(byDefault.name(), "gostr34102012-gostr34112012-256");
    EXPECT_EQ(byDefault.oid(), "1.2.643.7.1.1.3.2");
    EXPECT_EQ(crypto::Algorithm("gostr34102012-gostr34112012-256-exch").oid(), "1.2.643.7.1.1.6.1");
    // The OID of both 256-bit names gives the plain one.
    EXPECT_EQ(crypto::Algorithm::fromOid("1.2.643.7.1.1.3.2").name(), "gostr34102012-gostr34112012-256");
    // The -sign and -exch names differ in key type, 4 against 5, so the name matters here and the
    // OID alone is not enough to choose it.
    EXPECT_EQ(crypto::Algorithm("gostr34102012-gostr34112012-256-sign").keyType(), 4u);
    EXPECT_EQ(crypto::Algorithm("gostr34102012-gostr34112012-256-exch").keyType(), 5u);

    // The 512-bit algorithm both ways.
    EXPECT_EQ(crypto::Algorithm("gostr34102012-gostr34112012-512").oid(), "1.2.643.7.1.1.3.3");
    EXPECT_EQ(crypto::Algorithm("gostr34102012-gostr34112012-512").keyType(), 6u);
    EXPECT_EQ(crypto::Algorithm::fromOid("1.2.643.7.1.1.3.3").name(), "gostr34102012-gostr34112012-512");

    // What the tables lack is the not-supported error naming it.
    EXPECT_EQ(messageOf([] { crypto::Algorithm("no-algorithm"); }),
              "Algorithm with name 'no-algorithm' is not supported");
    EXPECT_EQ(messageOf([] { crypto::Algorithm::fromOid("1.2.643.2.2.3"); }),
              "Algorithm with OID '1.2.643.2.2.3' is not supported");
    // The message was compared above; this second attempt checks the exception's type and code. An
    // exception of another type is not caught and fails the test as well.
    try {
        crypto::Algorithm("no-algorithm");
        ADD_FAILURE() << "no error";
    } catch (const exceptions::NotSupported& error) {
        EXPECT_EQ(error.code(), 1136u);
    }
}

// The 512-bit curve selects the 512-bit algorithm, and the three 256-bit curves select the plain
// 256-bit name. Even the Xch curve does not give the -exch name.
TEST(Algorithm, FollowsTheCurve)
{
    const struct {
        const char* curve;
        const char* algorithm;
    } rows[] = {
        {"gostr34102012-512-tk26ParamSetA", "gostr34102012-gostr34112012-512"},
        {"gostr34102012-256-cryptoProAParamSet", "gostr34102012-gostr34112012-256"},
        {"gostr34102012-256-tk26ParamSetA", "gostr34102012-gostr34112012-256"},
        {"gostr34102012-256-cryptoProXchAParamSet", "gostr34102012-gostr34112012-256"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(crypto::Algorithm::forCurve(crypto::Curve(row.curve)).name(), row.algorithm) << row.curve;
}

TEST(Curve, KeepsAnyNameAndFailsOnlyOnItsOid)
{
    EXPECT_EQ(crypto::Curve().name(), "gostr34102012-256-cryptoProAParamSet");
    EXPECT_EQ(crypto::Curve().oid(), "1.2.643.2.2.35.1");
    EXPECT_EQ(crypto::Curve("gostr34102012-512-tk26ParamSetA").oid(), "1.2.643.7.1.2.1.2.1");
    // Built outside messageOf on purpose of the rule tested: construction accepts an unknown name,
    // and the lookup that can fail happens in oid().
    const crypto::Curve unknown("no-such-curve");
    EXPECT_EQ(unknown.name(), "no-such-curve");
    EXPECT_EQ(messageOf([&] { unknown.oid(); }), "OID for curve with name 'no-such-curve' is not supported");
    // The curve table also holds a signature algorithm's OID, so this lookup returns an algorithm
    // name and does not throw.
    EXPECT_EQ(crypto::curveNameByOid("1.2.643.7.1.1.3.2"), "gostr34102012-gostr34112012-256");
    EXPECT_EQ(messageOf([] { crypto::curveNameByOid("1.2.3"); }), "Curve with OID '1.2.3' is not supported");
}

TEST(KeyRequest, ReadsItsMembersAndNeverWritesThePin)
{
    const crypto::Key key(hoardix::Json::parse(
        R"({"name":"k1","algorithm":"gostr34102012-gostr34112012-256","params":"gostr34102012-256-tk26ParamSetA","pin":"12345678"})"));
    EXPECT_EQ(key.name, "k1");
    EXPECT_EQ(key.algorithm, "gostr34102012-gostr34112012-256");
    EXPECT_EQ(key.params, "gostr34102012-256-tk26ParamSetA");
    ASSERT_TRUE(key.pin);
    EXPECT_EQ(*key.pin, "12345678");
    // The text is compared exactly, so member order counts. The usi repeats the name, the two
    // dates are empty strings when the request has none, and the pin is left out although it was
    // read.
    EXPECT_EQ(hoardix::Json::dump(key),
              R"({"algorithm":"gostr34102012-gostr34112012-256","creationDateTime":"","name":"k1","notAfter":"",)"
              R"("params":"gostr34102012-256-tk26ParamSetA","usi":"k1"})");

    const crypto::Key withoutPin(hoardix::Json::parse(R"({"name":"k","algorithm":"a","params":"p"})"));
    EXPECT_FALSE(withoutPin.pin);
}

// With several members missing, the error names the first in the order params, algorithm, name.
// The empty object therefore reports params, and with only params given it is algorithm.
TEST(KeyRequest, MissingMembersAreNamedInTheirOrder)
{
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({})", "params"},
        {R"({"name":"k","algorithm":"a"})", "params"},
        {R"({"params":"p"})", "algorithm"},
        {R"({"params":"p","algorithm":"a"})", "name"},
    };
    for (const auto& [json, missing] : cases) {
        // Parsed before the try block, so that a failure in the parser cannot pass for the
        // missing-member error of the Key constructor.
        const std::any tree = hoardix::Json::parse(json);
        try {
            crypto::Key key(tree);
            ADD_FAILURE() << json;
        } catch (const hoardix::Json::KeyError& error) {
            EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << json << ": " << error.what();
        }
    }
    // A member that is present with the wrong type, here the number 7 for params, must fail too.
    // Any exception type is accepted.
    EXPECT_ANY_THROW(crypto::Key(hoardix::Json::parse(R"({"name":"k","algorithm":"a","params":7})")));
}
