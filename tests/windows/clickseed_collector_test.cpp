// The click entropy collector: triangles, elements, estimate, result and the
// library's 256-bit digest interface.
#include "BioRng.h"
#include "Streebog256.h"

#include "Crypto/Streebog.h"
#include "Hex.h"
#include "Vectors.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

using talvex::clickseed::BioRng;
using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::toHex;
namespace cs = talvex::clickseed;

namespace {

// Stored lowest byte first, its lower half appears as 88776655 in the expected pools below.
constexpr uint64_t kFixedCounter = 0x1122334455667788ull;

// The collector is one shared instance, so whatever a test leaves in it would reach the next one;
// it is therefore emptied both before and after each test.
class Collector : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Seed and clock are replaced before restart(), because the random sequence begins anew
        // there.
        BioRng::setFixedSeed(20240601u);
        BioRng::setClock([](uint64_t& ns) {
            ns = kFixedCounter;
            return true;
        });
        // Both calls are needed: restart() empties the collection but keeps hits waiting for their
        // triple.
        rng().clearTriple();
        rng().restart();
    }
    void TearDown() override
    {
        // An empty function and nullopt take the replacements away again, so tests outside this
        // fixture don't inherit them.
        BioRng::setClock({});
        BioRng::setFixedSeed(std::nullopt);
        rng().clearTriple();
        rng().restart();
    }
    static BioRng& rng() { return BioRng::instance(); }
};

// The position of a click and its kind, which the tests below keep within 0 to 3.
struct Hit {
    int x, y, kind;
};

}  // namespace

// Three hits make two legs, and the turn between them is scaled so that 180 degrees is 127. Going
// straight on gives 0 and is rejected, a right angle gives 63.5, turning back gives 127. A leg of
// 63 is too short. An accepted triple adds two bytes to the entropy buffer and one longer element
// to the pool.
TEST_F(Collector, TrianglesGiveTheirElements)
{
    const struct {
        const char* name;
        std::vector<Hit> hits;
        const char* entropy;  // hex of the entropy buffer afterwards
        const char* pool;     // hex of the output pool afterwards
    } cases[] = {
        {"straight on: rejected", {{0, 0, 1}, {100, 0, 2}, {200, 0, 3}}, "", ""},
        {"too short: rejected", {{0, 0, 0}, {63, 0, 0}, {200, 0, 0}}, "", ""},
        {"right turn: accepted",
         {{0, 0, 1}, {100, 0, 2}, {100, 100, 3}},
         "9390",
         "000000000000" "000000000000" "0000000000c0" "88776655" "5c"},
        {"turning back: accepted, kinds 1 and 2",
         {{0, 0, 0}, {100, 0, 1}, {0, 0, 2}},
         "9393",
         // alpha = 127 = 0x405fc00000000000
         "000000000000" "000000000000" "0000000000c0" "88776655" "5f"},
        {"a rejected triple's last hit starts the next one",
         {{0, 0, 1}, {100, 0, 2}, {200, 0, 3}, {200, 100, 1}, {100, 100, 2}},
         "9393",
         "000000000000" "000000000000" "0000000000c0" "88776655" "5f"},
    };
    for (const auto& c : cases) {
        // Without this, hits left over from the case before would become the first points of this
        // one.
        rng().clearTriple();
        rng().restart();
        for (const Hit& h : c.hits)
            EXPECT_FALSE(rng().addValue(h.x, h.y, h.kind)) << c.name;
        // An accepted triple must show in both buffers and a rejected one in neither; addValue
        // returns false either way, since one element is far from the target.
        EXPECT_EQ(toHex(rng().entropyBuffer()), c.entropy) << c.name;
        EXPECT_EQ(toHex(rng().outputPool()), c.pool) << c.name;
    }
}

TEST_F(Collector, EstimatesEntropyFromTheBitBalance)
{
    // Writes each 16-bit element high byte first, so 0x1234 becomes 12 34.
    const auto elements = [](std::vector<unsigned> values) {
        Bytes b;
        for (unsigned v : values) {
            b.push_back(static_cast<uint8_t>(v >> 8));
            b.push_back(static_cast<uint8_t>(v));
        }
        return b;
    };
    // Fifteen pairs and one extra zero make 31 elements, with each bit set in 15 of them: as near
    // to balance as an odd count gets.
    std::vector<unsigned> halves;
    for (int i = 0; i < 15; ++i)
        halves.insert(halves.end(), {0x0000, 0xffff});
    halves.push_back(0x0000);
    // In each group of six, every bit is set exactly three times: once by 0xffff, once by one of
    // 0x00ff and 0xff00, and once by one of 0x0f0f and 0xf0f0. Over 30 elements that is 15 of 30.
    std::vector<unsigned> sixes;
    for (int i = 0; i < 5; ++i)
        sixes.insert(sixes.end(), {0x0000, 0xffff, 0x00ff, 0xff00, 0x0f0f, 0xf0f0});
    // In the third case 15 of the 16 bits are balanced, yet the top bit, set in all eight
    // elements, brings the whole estimate to 0. A single stuck bit is therefore enough to make a
    // buffer worthless.
    const struct {
        const char* name;
        Bytes buffer;
        double expected;
    } cases[] = {
        {"empty", {}, 0},
        {"16 equal elements", elements(std::vector<unsigned>(16, 0x1234)), 0},
        {"one bit always set", elements({0x8000, 0xffff, 0x8000, 0xffff, 0x8000, 0xffff, 0x8000, 0xffff}), 0},
        {"16 balanced elements", elements({0, 0xffff, 0, 0xffff, 0, 0xffff, 0, 0xffff, 0, 0xffff, 0, 0xffff, 0,
                                           0xffff, 0, 0xffff}),
         253.22189871811327},
        {"31 nearly balanced elements", elements(halves), 490.8125486985816},
        {"30 elements of six patterns", elements(sixes), 477.2251631034386},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(BioRng::estimateEntropy(c.buffer), c.expected, 1e-9) << c.name;
}

// Random accepted triangles: the first six elements are kept, later ones only
// when they do not lower the estimate, and the element that reaches 259 bits
// ends the collection without an output element.
TEST_F(Collector, KeepsElementsByTheEstimateUntil259Bits)
{
    // Each triple starts at the last point of the one before.
    std::mt19937 pick(1);
    // The standard fixes the numbers of mt19937 but not those of the distribution, so another
    // standard library may produce other triangles; the checks below hold for whatever is drawn.
    std::uniform_int_distribution<int> coord(0, 480);
    int sx = 0, sy = 0;
    rng().addValue(sx, sy, 0);
    bool complete = false;
    int dropped = 0;
    for (int i = 0; i < 10000 && !complete; ++i) {
        int mx, my, ex, ey;
        double alpha;
        // Draws again until the triangle is one the collector accepts, so that an element missing
        // afterwards can only have been dropped by the estimate.
        do {
            mx = coord(pick), my = coord(pick), ex = coord(pick), ey = coord(pick);
            const double d12 = std::hypot(mx - sx, my - sy);
            const double d23 = std::hypot(ex - mx, ey - my);
            const double cosine = ((mx - sx) * (ex - mx) + (my - sy) * (ey - my)) / (d12 * d23);
            // The clamp keeps rounding from pushing the cosine past 1, where acos gives NaN. A leg
            // of length 0 divides by zero above, but the length check below then sets alpha to 0.
            alpha = std::acos(std::max(-1.0, std::min(1.0, cosine))) * 127 / M_PI;
            // Lengths and angle are cut to whole numbers before they are compared: a leg of 63.9
            // counts as 63 and is too short, and an alpha of 7.9 counts as 7 and is drawn again.
            if (static_cast<int>(d12) < 64 || static_cast<int>(d23) < 64)
                alpha = 0;
        } while (static_cast<int>(alpha) <= 7);

        // An element takes two bytes in the entropy buffer. The three values are read before the
        // hits so that the effect of this one triple can be told.
        const size_t elements = rng().entropyBuffer().size() / 2;
        const size_t pool = rng().outputPool().size();
        const double before = rng().currentEntropy();
        // The second hit of a triple only waits; the third one decides.
        ASSERT_FALSE(rng().addValue(mx, my, static_cast<int>(pick() & 3)));
        complete = rng().addValue(ex, ey, static_cast<int>(pick() & 3));
        const size_t nowElements = rng().entropyBuffer().size() / 2;
        const size_t nowPool = rng().outputPool().size();
        // The completing element enters the buffer, but neither the pool nor the stored estimate
        // follows, so the reached target shows only when the estimate is computed anew from the
        // buffer.
        if (complete) {
            EXPECT_EQ(nowElements, elements + 1);
            EXPECT_EQ(nowPool, pool);
            EXPECT_GE(BioRng::estimateEntropy(rng().entropyBuffer()), cs::kTargetEntropy);
            EXPECT_EQ(rng().currentEntropy(), before);
        } else if (elements < 6) {
            // The estimate is not compared here, because the first six elements are kept even if
            // they lower it.
            EXPECT_EQ(nowElements, elements + 1);
            EXPECT_EQ(nowPool, pool + cs::kOutputElementSize);
        } else if (nowElements == elements) {
            // A dropped element leaves no trace: buffer, pool and stored estimate all stay as they
            // were.
            ++dropped;
            EXPECT_EQ(nowPool, pool);
            EXPECT_EQ(rng().currentEntropy(), before);
        } else {
            EXPECT_EQ(nowElements, elements + 1);
            EXPECT_EQ(nowPool, pool + cs::kOutputElementSize);
            EXPECT_GE(rng().currentEntropy(), before);
        }
        // Holds after each triple: one output element for each stored element, less the completing
        // one. With 20 stored elements at completion the pool holds 19.
        EXPECT_EQ(nowPool, (complete ? nowElements - 1 : nowElements) * cs::kOutputElementSize);
        sx = ex, sy = ey;
    }
    ASSERT_TRUE(complete);
    // Makes sure the drop branch above was really taken, as its checks would otherwise prove
    // nothing.
    EXPECT_GT(dropped, 0);

    // The seed is the digest of the pool, checked by the four tests.
    uint8_t seed[32];
    rng().result(seed);
    GostR3411Context_* context = nullptr;
    uint32_t status = 0;
    context = streebogInit(1, &status);
    ASSERT_NE(context, nullptr);
    streebogUpdate(context, rng().outputPool().data(), rng().outputPool().size());
    // The buffer has room for 64 bytes, but only the first 32 are compared with the seed.
    uint8_t expected[64];
    ASSERT_EQ(streebogFinal(context, expected), 65535u);
    free(context);
    EXPECT_EQ(toHex(seed, 32), toHex(expected, 32));
    EXPECT_TRUE(BioRng::statisticalTests(seed));
}

TEST_F(Collector, TheBufferLimitBecomesAddValueError)
{
    // Elements that never balance the bits: the estimate stays 0, so every
    // element is kept until the buffer is full.
    const Hit square[] = {{0, 0, 0}, {100, 0, 0}, {100, 100, 0}, {0, 100, 0}};
    // These two hits are the square's corners 0 and 1, so the loop goes on at index 2. Each corner
    // is a right turn with legs of 100, and every second hit completes a triple, which gives up to
    // 49 elements before the loop gives up.
    rng().addValue(0, 0, 0);
    rng().addValue(100, 0, 0);
    std::string message;
    for (int i = 2; i < 100 && message.empty(); ++i) {
        try {
            EXPECT_FALSE(rng().addValue(square[i % 4].x, square[i % 4].y, 0));
        } catch (const BioRngException& e) {
            message = e.what();
        }
    }
    // Also fails when no exception came, since the message is then still empty.
    EXPECT_EQ(message, "Add value error");
    // The element that did not fit was not stored in part: the buffer stands exactly at its limit.
    EXPECT_EQ(rng().entropyBuffer().size(), cs::kEntropyBufferLimit);
}

TEST_F(Collector, AFailingClockBecomesAddValueError)
{
    BioRng::setClock([](uint64_t&) { return false; });
    // The first two hits stay outside the try block: the clock is needed only when a triple gives
    // an element, so they must not throw.
    rng().addValue(0, 0, 0);
    rng().addValue(100, 0, 0);
    try {
        rng().addValue(100, 100, 0);
        FAIL() << "no exception";
    } catch (const BioRngException& e) {
        EXPECT_STREQ(e.what(), "Add value error");
    }
}

TEST_F(Collector, ResultOfAnEmptyPoolFails)
{
    uint8_t out[32];
    // With nothing collected, result() throws rather than hand out the digest of an empty pool.
    try {
        rng().result(out);
        FAIL() << "no exception";
    } catch (const BioRngException& e) {
        EXPECT_STREQ(e.what(), "BioRNG not entropy got");
    }
}

TEST_F(Collector, ResetEmptiesTheCollectionButKeepsThePendingTriple)
{
    rng().addValue(0, 0, 1);
    rng().addValue(100, 0, 2);
    rng().addValue(100, 100, 3);
    // Gives the counter a value other than 0, so that the check after the reset means something.
    rng().countClick();
    rng().addValue(300, 100, 0);  // pending second point of the next triple
    ASSERT_FALSE(rng().outputPool().empty());
    rng().restart();
    EXPECT_TRUE(rng().entropyBuffer().empty());
    EXPECT_TRUE(rng().outputPool().empty());
    EXPECT_EQ(rng().currentEntropy(), 0);
    EXPECT_EQ(rng().clickCount(), 0);
    // (100, 100), (300, 100), (300, 300) completes the triple begun before.
    rng().addValue(300, 300, 0);
    // Two bytes are one element, which proves that the two waiting points survived: a single hit
    // after the reset could not have made a triple alone.
    EXPECT_EQ(rng().entropyBuffer().size(), 2u);
}

TEST_F(Collector, BoardRandomnessFollowsTheFixedSeed)
{
    std::vector<int> first, second;
    for (auto* run : {&first, &second}) {
        // Under a fixed seed, restart() sets the random sequence back to its beginning, so both
        // runs must draw the same 20 numbers.
        rng().restart();
        for (int i = 0; i < 20; ++i)
            run->push_back(rng().randomInt(0, 480));
    }
    EXPECT_EQ(first, second);
    for (int i = 0; i < 200; ++i) {
        // randomStep moves the point in place, so each round starts again from (470, 5). Steps of
        // up to 64 would reach x = 534 and y = -59; the results must stay within 0 to 480, which
        // leaves 406 to 480 and 0 to 69.
        int x = 470, y = 5;
        rng().randomStep(-64, 64, -64, 64, x, y);
        EXPECT_GE(x, 406);
        EXPECT_LE(x, 480);
        EXPECT_GE(y, 0);
        EXPECT_LE(y, 69);
    }
}

// Drives a collection with triples from the seed until it completes (or the
// buffer overflows); counts the hits that reached the target entropy and were
// refused because the seed failed the tests.
struct Collected {
    // Stays false both when the hits run out and when the buffer overflows.
    bool complete = false;
    int refused = 0;
};

// Unlike the test above, this feeds unfiltered points and leaves it to the collector to reject bad
// triangles. The exception of a full buffer is caught and simply ends the run; the caller must
// have emptied the collector.
Collected collect(BioRng& rng, unsigned seed)
{
    std::mt19937 pick(seed);
    std::uniform_int_distribution<int> coord(0, 480);
    Collected result;
    int sx = 0, sy = 0;
    rng.addValue(sx, sy, 0);
    try {
        for (int i = 0; i < 10000 && !result.complete; ++i) {
            int x = coord(pick), y = coord(pick);
            const size_t before = rng.entropyBuffer().size();
            result.complete = rng.addValue(x, y, static_cast<int>(pick() & 3));
            // A refusal is seen from outside: the hit stored an element and the estimate is at the
            // target, yet addValue returned false.
            if (!result.complete && rng.entropyBuffer().size() > before &&
                BioRng::estimateEntropy(rng.entropyBuffer()) >= cs::kTargetEntropy)
                ++result.refused;
            sx = x, sy = y;
        }
    } catch (const BioRngException&) {
    }
    return result;
}

// Whether a seed fails the tests depends on chance, so 150 collections are run to meet some
// refusals. Each collection that completes must give a seed that passes.
TEST_F(Collector, ASeedThatFailsTheEnginesTestIsCollectedFurther)
{
    int refused = 0;
    int complete = 0;
    for (unsigned seed = 1; seed <= 150; ++seed) {
        rng().clearTriple();
        rng().restart();
        const Collected run = collect(rng(), seed);
        refused += run.refused;
        if (!run.complete)
            continue;
        ++complete;
        uint8_t out[32];
        rng().result(out);
        EXPECT_TRUE(BioRng::statisticalTests(out)) << seed;
    }
    // These two bounds keep the test from passing emptily, with few completed runs or no refusal
    // at all.
    EXPECT_GT(complete, 100);
    EXPECT_GT(refused, 0);
}

TEST(BioRngChecks, HitMeansWithin32PixelsOnBothAxes)
{
    // The bound is inclusive: 132 and 68 are both exactly 32 away. The other two points are 33
    // away on one axis, which is enough to miss.
    EXPECT_TRUE(BioRng::isHit(100, 100, 132, 68));
    EXPECT_FALSE(BioRng::isHit(100, 100, 133, 100));
    EXPECT_FALSE(BioRng::isHit(100, 100, 100, 67));
}

TEST(BioRngChecks, StatisticalTestsOnTheResultBits)
{
    // The run cases show that bits are read lowest first within a byte. After 24 ones, 4c starts
    // with a 0 and the run stays at 24, 4d adds one bit for 25, and 4f adds four for 28.
    const struct {
        const char* bytes;
        bool passes;
        const char* why;
    } cases[] = {
        {"9dd2fe4e90409e5da87f53976d7405b0c0cac628fc669a741d50063c557e8f50", true, "random-looking"},
        {"ffffff4c90409e5da87f53976d7405b0c0cac628fc669a741d50063c557e8f50", true, "a run of 24"},
        {"ffffff4d90409e5da87f53976d7405b0c0cac628fc669a741d50063c557e8f50", false, "a run of 25 (the engine's bound)"},
        {"ffffff4f90409e5da87f53976d7405b0c0cac628fc669a741d50063c557e8f50", false, "a run of 28"},
        {"0000000000000000000000000000000000000000000000000000000000000000", false, "no ones"},
        {"5555555555555555555555555555555555555555555555555555555555555555", false, "255 transitions"},
        {"6666666666666666666666666666666666666666666666666666666666666666", false, "poker only"},
    };
    for (const auto& c : cases) {
        const Bytes b = fromHex(c.bytes);
        EXPECT_EQ(BioRng::statisticalTests(b.data()), c.passes) << c.why;
    }
    // The indexes follow the order of the table. The repeated 6 fails by the poker test, whereas
    // the run of 28 passes it and so fails by its run alone.
    EXPECT_FALSE(BioRng::pokerTest(fromHex(cases[6].bytes).data()));
    EXPECT_TRUE(BioRng::pokerTest(fromHex(cases[3].bytes).data()));
}

TEST(Streebog256, MatchesTheStandardsVectors)
{
    int checked = 0;
    for (const auto& v : testsupport::readVectors("streebog.txt")) {
        if (v.at("name").rfind("streebog256", 0) != 0)
            continue;
        const Bytes message = fromHex(v.at("message"));
        // The message in one go, byte by byte, one byte short of the 64-byte block, and in whole
        // blocks: the digest must not depend on how the input is cut.
        for (size_t piece : {message.size() + 1, size_t(1), size_t(63), size_t(64)}) {
            // One spare byte lets the context start at an odd address, so the functions must work
            // without any alignment.
            alignas(8) uint8_t ctx[cs::kStreebog256ContextSize + 1];
            uint8_t* unaligned = ctx + 1;
            int size = 0;
            ASSERT_EQ(cs::streebog256_init(unaligned, &size), 1);
            for (size_t at = 0; at < message.size(); at += piece) {
                const size_t n = std::min(piece, message.size() - at);
                ASSERT_EQ(cs::streebog256_update(unaligned, message.data() + at, static_cast<uint32_t>(n)), 1);
            }
            uint8_t digest[32];
            ASSERT_EQ(cs::streebog256_final(unaligned, digest), 1);
            EXPECT_EQ(toHex(digest, 32), v.at("digest")) << v.at("name") << " in pieces of " << piece;
            // Closing the context must overwrite all of it with zeros, leaving no hash state
            // behind.
            const Bytes cleared(cs::kStreebog256ContextSize, 0);
            EXPECT_EQ(0, std::memcmp(unaligned, cleared.data(), cleared.size()));
        }
        ++checked;
    }
    // Guards against a vector file in which no name, or too few, match the prefix.
    EXPECT_GE(checked, 8);
    EXPECT_EQ(cs::streebog256_selftest(), 1);
}

TEST(Streebog256, ArgumentRules)
{
    int size = 0;
    // A null context is a question for the size: the call succeeds and only fills in size. The
    // size pointer itself is required, even with a context.
    EXPECT_EQ(cs::streebog256_init(nullptr, &size), 1);
    EXPECT_EQ(size, 396);
    alignas(8) uint8_t ctx[cs::kStreebog256ContextSize];
    EXPECT_EQ(cs::streebog256_init(ctx, nullptr), 0);
    ASSERT_EQ(cs::streebog256_init(ctx, &size), 1);
    // The copy shows that an update of length 0 succeeds without changing a single byte of the
    // context.
    uint8_t before[sizeof ctx];
    std::memcpy(before, ctx, sizeof ctx);
    const uint8_t byte = 0x42;
    EXPECT_EQ(cs::streebog256_update(ctx, &byte, 0), 1);
    EXPECT_EQ(0, std::memcmp(before, ctx, sizeof ctx));
    EXPECT_EQ(cs::streebog256_update(nullptr, &byte, 1), 0);
    EXPECT_EQ(cs::streebog256_update(ctx, nullptr, 1), 0);
    uint8_t out[32];
    EXPECT_EQ(cs::streebog256_final(nullptr, out), 0);
    // A refused call does not close the context, which is why the proper call after it still
    // succeeds.
    EXPECT_EQ(cs::streebog256_final(ctx, nullptr), 0);
    EXPECT_EQ(cs::streebog256_final(ctx, out), 1);
    // A closed context is no longer initialised.
    EXPECT_EQ(cs::streebog256_update(ctx, &byte, 1), 0);
    EXPECT_EQ(cs::streebog256_final(ctx, out), 0);
}
