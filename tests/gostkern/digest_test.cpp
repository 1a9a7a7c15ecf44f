// GOST R 34.11-2012 and GOST R 34.11-94 digests: known answers, streaming,
// intermediate digests, the tables, and the statuses of the exports.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "CryptoLibrary/GostR3411/GostR3411.h"
#include "CryptoLibrary/GostR3411/GostR3411_94Tables.h"
#include "CryptoLibrary/GostR3411/StreebogTables.h"
#include "CryptoLibrary/EngineUtils.h"
#include "DigestTestSupport.h"

using namespace enginetest;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// Checks the two hash families against the vector files and against values rebuilt inside the
// tests. Known answers go through the support helpers, which run Init, the Updates and the final
// call, while the tests of statuses drive a context by hand. Both families follow the same order:
// a context comes from a ready instance, takes any number of Updates, is finished and then freed.
// The status tests break that chain at one link at a time, either the context's ready flag or the
// instance behind it, so each refusal has a single cause.
struct Digest2012Case {
    std::string name;
    uint8_t size;
    Bytes message;
    Bytes digest;
};

std::vector<Digest2012Case> streebogCases()
{
    std::vector<Digest2012Case> cases;
    for (const auto& b : testsupport::readVectors("streebog.txt")) {
        // Blocks that carry no digest serve other tests and are passed over.
        if (!b.has("digest")) {
            continue;
        }
        const std::string& name = b.at("name");
        // Searching backwards from position 0 can only match at the start, so this is a prefix
        // test. Size 1 selects the 256-bit digest and 0 the 512-bit one; a name with another
        // prefix falls to 0.
        uint8_t size = name.rfind("streebog256", 0) == 0 ? 1 : 0;
        cases.push_back({name, size, fromHex(b.at("message")), fromHex(b.at("digest"))});
    }
    return cases;
}

}  // namespace

// Every known answer, in one piece, byte by byte and split at every point.
TEST(Streebog, KnownAnswersAnySplit)
{
    ReadyInstance ri;
    auto cases = streebogCases();
    // Guards against a vector file that is short or was not read, which would leave the loop
    // nothing to check.
    ASSERT_GE(cases.size(), 16u);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toHex(digest2012(ri.get(), c.size, c.message)), toHex(c.digest));
        EXPECT_EQ(toHex(digest2012(ri.get(), c.size, c.message, std::vector<size_t>(c.message.size(), 1))),
                  toHex(c.digest));
        // Both ends are included, so the first piece may be empty or the whole message. Only that
        // piece is listed, yet the full digest is expected.
        for (size_t cut = 0; cut <= c.message.size(); ++cut) {
            ASSERT_EQ(toHex(digest2012(ri.get(), c.size, c.message, {cut})), toHex(c.digest)) << "cut " << cut;
        }
    }
}

// The standard's examples read as printed give the printed digests: the
// digest is written least significant byte first.
TEST(Streebog, ByteOrderIsPrintedValueReversed)
{
    ReadyInstance ri;
    auto v = testsupport::findVector(testsupport::readVectors("streebog.txt"), "streebog256-m1");
    // Both sides are turned round: the printed message before hashing and the digest after it. A
    // value printed as 0102 is hashed as the bytes 02 01.
    Bytes message = testsupport::reversed(fromHex(v.at("message_as_printed")));
    EXPECT_EQ(toHex(testsupport::reversed(digest2012(ri.get(), 1, message))), v.at("digest_as_printed"));
}

// The lookup tables are l(pi(x)) placed in each byte column, rebuilt here
// from pi and the matrix A; tau is the 8 x 8 byte transposition.
TEST(Streebog, LookupTablesFollowFromPiTauAndA)
{
    for (int i = 0; i < 64; ++i) {
        // For example, entry 1 is 8, entry 8 is 1 and entry 10 is 8 * 2 + 1 = 17.
        EXPECT_EQ(streebogTau[i], 8 * (i % 8) + i / 8);
    }
    for (int j = 0; j < 8; ++j) {
        for (int x = 0; x < 256; ++x) {
            uint64_t v = 0;
            for (int k = 0; k < 8; ++k) {
                if ((streebogPi[x] >> k) & 1) {
                    // The linear step is a XOR of rows of A, one for each set bit. Rows are
                    // counted from the top bit down: bit 0 of column 0 takes row 63, and bit 7 of
                    // column 7 takes row 0.
                    v ^= streebogA[63 - (8 * j + k)];
                }
            }
            ASSERT_EQ(streebogLps[j][x], v) << "column " << j << " byte " << x;
        }
    }
}

TEST(Streebog, PartFinalLeavesContextRunning)
{
    ReadyInstance ri;
    std::mt19937_64 rng(7);
    Bytes data(300);
    for (auto& b : data) {
        b = static_cast<uint8_t>(rng());
    }
    for (uint8_t size : {uint8_t{1}, uint8_t{0}}) {
        // The cuts lie on and beside the 64-byte block boundary; 200 leaves three full blocks and
        // 8 bytes in the buffer.
        for (size_t cut : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{200}}) {
            SCOPED_TRACE(cut);
            uint32_t error = 0;
            _gostR3411Context* c = DigestGostR3411_2012Init(ri.get(), size, &error);
            ASSERT_NE(c, nullptr);
            Bytes part(size == 1 ? 32 : 64);
            Bytes again(part.size());
            Bytes full(part.size());
            ASSERT_EQ(DigestGostR3411_2012Update(c, data.data(), cut), GK_SUCCESS);
            ASSERT_EQ(DigestGostR3411_2012DoPartFinal(c, part.data()), GK_SUCCESS);
            // A second intermediate digest without new data must repeat the first. If the call
            // padded or compressed in the live context, this one and the full digest below would
            // both come out wrong.
            ASSERT_EQ(DigestGostR3411_2012DoPartFinal(c, again.data()), GK_SUCCESS);
            ASSERT_EQ(DigestGostR3411_2012Update(c, data.data() + cut, data.size() - cut), GK_SUCCESS);
            ASSERT_EQ(DigestGostR3411_2012DoFinal(c, full.data()), GK_SUCCESS);
            FreeGostR3411Context(c);
            Bytes first(data.begin(), data.begin() + static_cast<long>(cut));
            EXPECT_EQ(toHex(part), toHex(digest2012(ri.get(), size, first)));
            EXPECT_EQ(toHex(again), toHex(part));
            EXPECT_EQ(toHex(full), toHex(digest2012(ri.get(), size, data)));
        }
    }
}

TEST(Streebog, InitArguments)
{
    ReadyInstance ri;
    // Old lines are dropped so that the log checks below cannot be met by an earlier message.
    logLines().clear();
    uint32_t error = 0;
    EXPECT_EQ(DigestGostR3411_2012Init(ri.get(), 2, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    EXPECT_TRUE(logged("Error: digest gostR 3411 2012 bad args error\n"));
    // Reset, or the value left by the call above would satisfy the next check by itself.
    error = 0;
    EXPECT_EQ(DigestGostR3411_2012Init(nullptr, 1, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    // With no error pointer there is nowhere to put a status, so the log line is the only trace of
    // the reason.
    EXPECT_EQ(DigestGostR3411_2012Init(ri.get(), 1, nullptr), nullptr);
    EXPECT_TRUE(logged("Error: digest gostR 3411 2012 init cannot return error code\n"));
}

TEST(Streebog, UpdateAndFinalArguments)
{
    ReadyInstance ri;
    uint32_t error = 0;
    _gostR3411Context* c = DigestGostR3411_2012Init(ri.get(), 1, &error);
    ASSERT_NE(c, nullptr);
    uint8_t byte = 0x61;
    uint8_t out[64];
    // A null data pointer is refused even for length 0, whereas a real pointer with length 0 is
    // accepted two lines on.
    EXPECT_EQ(DigestGostR3411_2012Update(c, nullptr, 0), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(DigestGostR3411_2012Update(nullptr, &byte, 1), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(DigestGostR3411_2012Update(c, &byte, 0), GK_SUCCESS);  // changes nothing
    EXPECT_EQ(DigestGostR3411_2012DoFinal(c, nullptr), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(DigestGostR3411_2012DoFinal(nullptr, out), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(DigestGostR3411_2012DoPartFinal(c, nullptr), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(DigestGostR3411_2012DoPartFinal(nullptr, out), GK_ERROR_BAD_ARGS);
    // The refused calls must have left the context as Init made it: the result is compared with
    // the digest of the empty message. Only 32 bytes of out are written for this size.
    ASSERT_EQ(DigestGostR3411_2012DoFinal(c, out), GK_SUCCESS);
    FreeGostR3411Context(c);
    EXPECT_EQ(toHex(out, 32), toHex(digest2012(ri.get(), 1, {})));
    // Freeing null must be harmless, since the pointer is what a failed Init returns.
    FreeGostR3411Context(nullptr);
}

// Not ready: 16 from Init, 18 from the others; a cleared ready flag: 18.
TEST(Streebog, NotReadyStatuses)
{
    ReadyInstance ri;
    uint32_t error = 0;
    _gostR3411Context* c = DigestGostR3411_2012Init(ri.get(), 0, &error);
    ASSERT_NE(c, nullptr);
    uint8_t byte = 1;
    uint8_t out[64];
    // Only the context's own flag is cleared while the instance stays ready, so these refusals
    // come from the context check and carry its message.
    c->ready = 0;
    logLines().clear();
    EXPECT_EQ(DigestGostR3411_2012Update(c, &byte, 1), GK_ERROR_CONTEXT);
    EXPECT_TRUE(logged("Error: digest gostR 3411 2012 digest update context init error\n"));
    EXPECT_EQ(DigestGostR3411_2012DoFinal(c, out), GK_ERROR_CONTEXT);
    EXPECT_EQ(DigestGostR3411_2012DoPartFinal(c, out), GK_ERROR_CONTEXT);
    // The flag is restored before the instance is blocked, so the next refusals can come only from
    // the library check. The status is the same in both halves; the log text tells them apart.
    c->ready = 1;
    BlockLibraryInstance(ri.get());
    logLines().clear();
    EXPECT_EQ(DigestGostR3411_2012Update(c, &byte, 1), GK_ERROR_CONTEXT);
    EXPECT_TRUE(logged("Error: digest gostR 3411 2012 digest update library init error\n"));
    EXPECT_EQ(DigestGostR3411_2012DoFinal(c, out), GK_ERROR_CONTEXT);
    EXPECT_EQ(DigestGostR3411_2012DoPartFinal(c, out), GK_ERROR_CONTEXT);
    EXPECT_TRUE(logged("Error: digest gostR 3411 2012 digest part final library init error\n"));
    FreeGostR3411Context(c);
    // Init reports a blocked instance through the error variable, with a different status from the
    // one that calls on an existing context return.
    EXPECT_EQ(DigestGostR3411_2012Init(ri.get(), 1, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_LIBRARY);
    EXPECT_EQ(DigestGostR3411_94Init(ri.get(), nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_LIBRARY);
}

// The clock set back while a block is being compressed: the step's own
// check blocks the instance and the export reports it instead of success.
namespace {
int clockCalls = 0;
time_t clockBase = 0;
time_t steppingBackClock()
{
    // Calls 1 to 3 give the base time, and from the fourth on the time is 86400 seconds, one day,
    // earlier. The counter lives outside the function because a clock callback takes no arguments.
    return ++clockCalls > 3 ? clockBase - 86400 : clockBase;
}
}  // namespace

TEST(Streebog, FailedStepCheckIsReported)
{
    ReadyInstance ri;
    uint32_t error = 0;
    _gostR3411Context* c = DigestGostR3411_2012Init(ri.get(), 1, &error);
    ASSERT_NE(c, nullptr);
    // The context already exists, and the counter is reset just before the clock is installed, so
    // the three good readings are not used up by Init.
    clockBase = time(nullptr);
    clockCalls = 0;
    gostkern_internal::SetClock(steppingBackClock);
    // A whole 64-byte block, so that Update has something to compress.
    Bytes block(64, 0x11);
    EXPECT_EQ(DigestGostR3411_2012Update(c, block.data(), block.size()), GK_ERROR_CONTEXT);
    // The stepping clock is removed before the last check, which therefore shows that the instance
    // stays blocked and does not recover with the time.
    gostkern_internal::SetClock(nullptr);
    EXPECT_NE(IsLibraryInitialized(ri.get()), GK_SUCCESS);
    FreeGostR3411Context(c);
}

// Internal steps: LPS of zero and the compression against a digest worked by hand.
TEST(Streebog, InternalStepsCheckReadiness)
{
    ReadyInstance ri;
    _gostR3411Context c;
    GostR3411_2012InitState(ri.get(), &c, 0);
    uint8_t v[64] = {};
    ASSERT_TRUE(GostR3411_2012LPS(&c, v));
    // Every word of LPS(0) is the XOR of the eight tables at byte 0.
    uint64_t w = 0;
    for (int j = 0; j < 8; ++j) {
        w ^= streebogLps[j][0];
    }
    uint64_t got;
    memcpy(&got, v, 8);
    EXPECT_EQ(got, w);
    BlockLibraryInstance(ri.get());
    // From here each step must return false and leave its data alone: first the 64-byte vector,
    // then the chaining words. A half-done step would show as a difference from the saved copy.
    uint8_t before[64];
    memcpy(before, v, 64);
    EXPECT_FALSE(GostR3411_2012LPS(&c, v));
    EXPECT_EQ(memcmp(before, v, 64), 0);
    uint64_t h[8];
    memcpy(h, c.h, sizeof(h));
    EXPECT_FALSE(GostR3411_2012Compress(&c, 1));
    EXPECT_EQ(memcmp(h, c.h, sizeof(h)), 0);
}

// ---- GOST R 34.11-94 ----

TEST(GostR3411_94, KnownAnswersBothParameterSets)
{
    ReadyInstance ri;
    Bytes test = sboxFromVectors("sbox-id-GostR3411-94-TestParamSet");
    Bytes cryptoPro = sboxFromVectors("sbox-id-GostR3411-94-CryptoProParamSet");
    int count = 0;
    for (const auto& b : testsupport::readVectors("gost94.txt")) {
        // Entries without these two fields, such as the empty message with its digest_common, are
        // left to the test below.
        if (!b.has("digest") || !b.has("message")) {
            continue;
        }
        SCOPED_TRACE(b.at("name"));
        bool isTest = b.at("name").rfind("gost94-test-", 0) == 0;
        Bytes message = fromHex(b.at("message"));
        const std::string& want = b.at("digest");
        const uint8_t* sbox = isTest ? test.data() : cryptoPro.data();
        EXPECT_EQ(toHex(digest94(ri.get(), sbox, message)), want);
        EXPECT_EQ(toHex(digest94(ri.get(), sbox, message, std::vector<size_t>(message.size(), 1))), want);
        for (size_t cut = 0; cut <= message.size(); ++cut) {
            ASSERT_EQ(toHex(digest94(ri.get(), sbox, message, {cut})), want) << "cut " << cut;
        }
        // The CryptoPro cases run again with a null S-box, which must give the same digest as
        // passing that S-box explicitly.
        if (!isTest) {
            EXPECT_EQ(toHex(digest94(ri.get(), nullptr, message)), want);  // the default S-box
        }
        ++count;
    }
    EXPECT_GE(count, 15);
}

// An empty tail adds no block: the empty message is f(f(0, L = 0), sigma = 0),
// the reading that gives the vector file's digest_common.
TEST(GostR3411_94, EmptyMessage)
{
    ReadyInstance ri;
    auto vectors = testsupport::readVectors("gost94.txt");
    auto test = testsupport::findVector(vectors, "gost94-test-empty");
    auto cp = testsupport::findVector(vectors, "gost94-cryptopro-empty");
    Bytes testSbox = sboxFromVectors("sbox-id-GostR3411-94-TestParamSet");
    EXPECT_EQ(toHex(digest94(ri.get(), testSbox.data(), {})), test.at("digest_common"));
    EXPECT_EQ(toHex(digest94(ri.get(), nullptr, {})), cp.at("digest_common"));
    uint8_t H[32] = {};
    uint8_t zero[32] = {};
    // H carries the result of the first call into the second, and both blocks are 32 zero bytes,
    // one standing for the length and one for the checksum.
    ASSERT_TRUE(GostR3411_94Compress(H, zero, gostR3411_94CryptoProTable));
    ASSERT_TRUE(GostR3411_94Compress(H, zero, gostR3411_94CryptoProTable));
    EXPECT_EQ(toHex(H, 32), cp.at("digest_common"));
}

TEST(GostR3411_94, BuiltInTableIsTheExpandedCryptoProSbox)
{
    Bytes raw = sboxFromVectors("sbox-id-GostR3411-94-CryptoProParamSet");
    std::vector<uint32_t> table(1024);
    uint32_t size = 0;
    // The 128 raw bytes expand to 1024 words of 32 bits, so the comparison below covers 4096
    // bytes.
    ASSERT_EQ(ExpandSbox(raw.data(), 128, table.data(), &size), GK_SUCCESS);
    EXPECT_EQ(memcmp(table.data(), gostR3411_94CryptoProTable, sizeof(uint32_t) * 1024), 0);
}

TEST(GostR3411_94, StartVector)
{
    ReadyInstance ri;
    Bytes message = fromHex("616263");
    uint8_t zeros[32] = {};
    // No start vector and 32 zero bytes must mean the same.
    EXPECT_EQ(toHex(digest94(ri.get(), nullptr, message, {}, zeros)), toHex(digest94(ri.get(), nullptr, message)));
    // Only the first byte is 1 and the rest are zero; that single change must reach the digest.
    uint8_t other[32] = {1};
    EXPECT_NE(toHex(digest94(ri.get(), nullptr, message, {}, other)), toHex(digest94(ri.get(), nullptr, message)));
}

TEST(GostR3411_94, Statuses)
{
    ReadyInstance ri;
    logLines().clear();
    uint32_t error = 0;
    EXPECT_EQ(DigestGostR3411_94Init(nullptr, nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    EXPECT_TRUE(logged("Error: digest gostR 3411 94 init bad args\n"));
    EXPECT_EQ(DigestGostR3411_94Init(ri.get(), nullptr, nullptr, nullptr), nullptr);
    EXPECT_TRUE(logged("Error: digest gostR 3411 94 init cannot return error code\n"));
    _gostR3411Context* c = DigestGostR3411_94Init(ri.get(), nullptr, nullptr, &error);
    ASSERT_NE(c, nullptr);
    uint8_t byte = 0;
    uint8_t out[32];
    EXPECT_EQ(DigestGostR3411_94Update(c, nullptr, 0), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(DigestGostR3411_94Update(c, &byte, 0), GK_SUCCESS);
    EXPECT_EQ(DigestGostR3411_94DoFinal(c, nullptr), GK_ERROR_BAD_ARGS);
    c->ready = 0;
    EXPECT_EQ(DigestGostR3411_94Update(c, &byte, 1), GK_ERROR_CONTEXT);
    EXPECT_EQ(DigestGostR3411_94DoFinal(c, out), GK_ERROR_CONTEXT);
    // The flag goes back to 1 so that the blocked instance is the only cause left for the refusals
    // that follow.
    c->ready = 1;
    BlockLibraryInstance(ri.get());
    EXPECT_EQ(DigestGostR3411_94Update(c, &byte, 1), GK_ERROR_CONTEXT);
    EXPECT_EQ(DigestGostR3411_94DoFinal(c, out), GK_ERROR_CONTEXT);
    EXPECT_TRUE(logged("Error: digest gostR 3411 94 digest final library init error\n"));
    FreeGostR3411Context(c);
}
