// The routine generator test: decision bounds, frame, failing generators.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "CryptoLibrary/Kernel/RandomTests.h"
#include "EngineTestSupport.h"

using namespace enginetest;

namespace {

// Statistics that pass every test: all byte values 400 times, bits in the middle.
PrngRegStatistics HealthyStatistics()
{
    // The struct starts uninitialised, so the four fields the tests compare are all assigned
    // below. Callers take a copy and spoil one value, which makes that value the only possible
    // reason for a refusal.
    PrngRegStatistics s;
    for (int v = 0; v < 256; ++v) {
        // 256 values at 400 each give 102400 bytes, the size of one routine draw, so the deviation
        // from an even spread is zero.
        s.byteCounts[v] = 400;
    }
    // 102400 bytes hold 819200 bits, and half of them is 409600.
    s.ones = 409600;
    s.changes = 409600;
    // Stays under 24, the longest run that the decision still accepts.
    s.longestRun = 20;
    return s;
}

// A fixed pseudo-random stream that passes the routine test: the bounds
// reject a perfect source now and then, so a pass must not depend on luck.
int draws = 0;
// Counts its calls in draws, so a test can tell how often the engine asked for bytes.
uint32_t countingRandom(_cryptoLibraryInstance*, void* buffer, uint64_t length)
{
    ++draws;
    // Built and seeded anew on each call: the bytes do not depend on how many draws came before. A
    // generator kept between calls would make the result depend on test order.
    std::mt19937_64 generator(20261215);
    uint8_t* out = static_cast<uint8_t*>(buffer);
    for (uint64_t i = 0; i < length; ++i) {
        // One 64-bit output is spent per byte, and bits 24 to 31 of it are kept.
        out[i] = static_cast<uint8_t>(generator() >> 24);
    }
    return GK_SUCCESS;
}
// Fails without touching the buffer. Together with deadRandom it shows that different callback
// errors reach the caller as the same status.
uint32_t limitRandom(_cryptoLibraryInstance*, void*, uint64_t) { return GK_ERROR_PRNG_LIMIT_OUT; }
uint32_t deadRandom(_cryptoLibraryInstance*, void*, uint64_t) { return GK_ERROR_CONTEXT; }
// Reports success but delivers a constant stream, so a refusal has to come from the statistics and
// not from the callback status.
uint32_t zeroRandom(_cryptoLibraryInstance*, void* buffer, uint64_t length)
{
    memset(buffer, 0, length);
    return GK_SUCCESS;
}

}  // namespace

TEST(PrngRegDecision, Bounds)
{
    struct Row {
        const char* what;
        // The lambdas capture nothing, so they convert to a plain function pointer and each row
        // can state its own change in place.
        void (*change)(PrngRegStatistics&);
        // For ones and changes the accepted range is 408107 to 411092 with both ends included. The
        // rows sit on each end and one step outside it, so a bound that moves by one breaks a row.
        uint32_t expected;
    } rows[] = {
        {"healthy", [](PrngRegStatistics&) {}, GK_SUCCESS},
        {"ones at low bound", [](PrngRegStatistics& s) { s.ones = 408107; }, GK_SUCCESS},
        {"ones at high bound", [](PrngRegStatistics& s) { s.ones = 411092; }, GK_SUCCESS},
        {"ones below", [](PrngRegStatistics& s) { s.ones = 408106; }, GK_REG_CONTROL_INVALID_ONE_COUNT},
        {"ones above", [](PrngRegStatistics& s) { s.ones = 411093; }, GK_REG_CONTROL_INVALID_ONE_COUNT},
        {"changes at low bound", [](PrngRegStatistics& s) { s.changes = 408107; }, GK_SUCCESS},
        {"changes at high bound", [](PrngRegStatistics& s) { s.changes = 411092; }, GK_SUCCESS},
        {"changes below", [](PrngRegStatistics& s) { s.changes = 408106; }, GK_REG_CONTROL_INVALID_BIT_VOLATILE},
        {"changes above", [](PrngRegStatistics& s) { s.changes = 411093; }, GK_REG_CONTROL_INVALID_BIT_VOLATILE},
        {"run of 24", [](PrngRegStatistics& s) { s.longestRun = 24; }, GK_SUCCESS},
        {"run of 25", [](PrngRegStatistics& s) { s.longestRun = 25; }, GK_REG_CONTROL_INVALID_LENGTH},
        // Moving d bytes from one value to another makes S / 256 = 512 d^2.
        // d = 248: 31490048, chi-square 307.5, passes.
        {"chi-square below bound",
         [](PrngRegStatistics& s) {
             // Adding and removing the same amount keeps the total at 102400. Here the counts
             // become 648 and 152, and chi-square is 2 * 248^2 / 400 = 307.5.
             s.byteCounts[0] += 248;
             s.byteCounts[1] -= 248;
         },
         GK_SUCCESS},
        // d = 249: 31744512 >= 31641601.
        {"chi-square above bound",
         [](PrngRegStatistics& s) {
             // One byte more than the row above: 2 * 249^2 / 400 = 310.0, the first step on the
             // refused side.
             s.byteCounts[0] += 249;
             s.byteCounts[1] -= 249;
         },
         GK_REG_CONTROL_PIRRSON_BORDER},
        {"byte test decides first",
         [](PrngRegStatistics& s) {
             // d = 300 gives 512 * 90000 = 46080000, past the bound. The ones count and the run
             // are spoiled too, so the expected code shows which check is reported.
             s.byteCounts[0] += 300;
             s.byteCounts[1] -= 300;
             s.ones = 0;
             s.longestRun = 99;
         },
         GK_REG_CONTROL_PIRRSON_BORDER},
        {"ones before changes",
         [](PrngRegStatistics& s) {
             // Both counts are out of range while the bytes stay even. Swapping the two checks
             // would return the bit change code instead.
             s.ones = 0;
             s.changes = 0;
         },
         GK_REG_CONTROL_INVALID_ONE_COUNT},
    };
    for (const Row& row : rows) {
        // A fresh copy for each row, otherwise the changes of earlier rows would add up.
        PrngRegStatistics s = HealthyStatistics();
        row.change(s);
        EXPECT_EQ(JudgePrngRegStatistics(&s), row.expected) << row.what;
    }
}

TEST(PrngRegDecision, CountsFollowTheBitConvention)
{
    // 0x0F 0xF0: bits 1111 0000 0000 1111 (bit 0 first): 8 ones, 2 changes,
    // the measured runs are 4 and 8; the final run of 4 is not measured.
    const uint8_t bytes[2] = {0x0F, 0xF0};
    // Left uninitialised on purpose of the check below: the zero expected for byteCounts[0] relies
    // on the counting function clearing the struct itself.
    PrngRegStatistics s;
    CountPrngRegStatistics(bytes, 2, &s);
    EXPECT_EQ(s.ones, 8u);
    EXPECT_EQ(s.changes, 2u);
    EXPECT_EQ(s.longestRun, 8u);
    EXPECT_EQ(s.byteCounts[0x0F], 1u);
    EXPECT_EQ(s.byteCounts[0xF0], 1u);
    EXPECT_EQ(s.byteCounts[0], 0u);
}

// Bit by bit, as the convention reads: every run that ends at a change is measured.
PrngRegStatistics ReferenceStatistics(const std::vector<uint8_t>& bytes)
{
    PrngRegStatistics s = {};
    // The start value is also the result when no bit changes: a buffer of zeros reports a run of
    // 1, not its full length, because no run in it ends at a change.
    s.longestRun = 1;
    // -1 stands for "no bit yet", which keeps the very first bit from counting as a change.
    int previous = -1;
    uint64_t run = 0;
    for (uint8_t byte : bytes) {
        ++s.byteCounts[byte];
        for (int b = 0; b < 8; ++b) {
            int bit = (byte >> b) & 1;
            s.ones += bit;
            if (previous >= 0 && bit != previous) {
                ++s.changes;
                // At this point run covers the bits before the current one. For 0x0F it is 4 when
                // bit 4 arrives, so 4 is recorded.
                s.longestRun = std::max(s.longestRun, run);
                // Reset to 0 and not 1, since the increment below counts the current bit as the
                // first of the new run.
                run = 0;
            }
            ++run;
            // Kept across byte borders, so a run may span several bytes: 0x0F followed by 0xF0 has
            // a run of 8 zeros.
            previous = bit;
        }
    }
    return s;
}

TEST(PrngRegDecision, CountsEqualABitByBitReading)
{
    // A fixed seed makes a failing trial repeatable, and the failure message prints it with the
    // trial number.
    const uint32_t seed = 20261215;
    std::mt19937 generator(seed);
    for (int trial = 0; trial < 300; ++trial) {
        // Sparse and dense bytes as well as uniform ones, so that long runs occur.
        int kind = trial % 3;
        // Lengths run from 1 to 200, so the empty buffer is not covered here.
        std::vector<uint8_t> bytes(1 + generator() % 200);
        for (uint8_t& b : bytes) {
            uint32_t r = generator();
            // Kind 1 yields zero bytes and kind 2 yields 0xFF bytes in 15 of 16 cases. The choice
            // uses the low four bits of r and the value uses bits 8 to 15, so one does not
            // restrict the other.
            b = kind == 0 ? uint8_t(r) : kind == 1 ? uint8_t(r % 16 == 0 ? r >> 8 : 0) : uint8_t(r % 16 == 0 ? r >> 8 : 0xFF);
        }
        PrngRegStatistics fast;
        CountPrngRegStatistics(bytes.data(), bytes.size(), &fast);
        PrngRegStatistics slow = ReferenceStatistics(bytes);
        // Compares field by field, which leaves possible padding in the struct out of it. ASSERT
        // stops at the first trial that differs.
        ASSERT_TRUE(fast.ones == slow.ones && fast.changes == slow.changes && fast.longestRun == slow.longestRun &&
                    memcmp(fast.byteCounts, slow.byteCounts, sizeof(fast.byteCounts)) == 0)
            << "seed " << seed << " trial " << trial << " length " << bytes.size() << ": ones " << fast.ones << "/"
            << slow.ones << " changes " << fast.changes << "/" << slow.changes << " run " << fast.longestRun << "/"
            << slow.longestRun;
    }
}

TEST(PrngRegControl, FrameAndGenerators)
{
    ReadyInstance ready(countingRandom);
    EXPECT_EQ(PrngRegControl(nullptr), GK_ERROR_BAD_ARGS);

    // The counter is shared by the whole file, so it is cleared right before the call it has to
    // measure.
    draws = 0;
    EXPECT_EQ(PrngRegControl(ready.get()), GK_SUCCESS);
    EXPECT_EQ(draws, 1) << "one draw of 102400 bytes through the callback";

    // From here on the instance refuses work. The check must come before the draw, which the
    // unchanged counter proves.
    BlockLibraryInstance(ready.get());
    draws = 0;
    EXPECT_EQ(PrngRegControl(ready.get()), GK_ERROR_LIBRARY);
    EXPECT_EQ(draws, 0) << "a blocked instance draws nothing";

    // Each generator gets its own instance, because the failure blocks the one it happens on.
    for (RandomBytesCallback failing : {limitRandom, deadRandom}) {
        ReadyInstance other(failing);
        // Emptied after the instance is built, so that the last line read below comes from the
        // control itself.
        logLines().clear();
        EXPECT_EQ(PrngRegControl(other.get()), GK_ERROR_PRNG);
        // A blocked instance answers 0 here, a ready one answers GK_SUCCESS.
        EXPECT_EQ(IsLibraryInitialized(other.get()), 0u) << "a failing generator blocks";
        // Must be an ASSERT: back() on an empty list is undefined.
        ASSERT_FALSE(logLines().empty());
        EXPECT_NE(logLines().back().find("Error: prng reg control create test sequence error\n"), std::string::npos);
    }

    ReadyInstance zeros(zeroRandom);
    // All 102400 bytes fall on value 0, so the byte test refuses first. Unlike a generator error,
    // this does not block the instance.
    EXPECT_EQ(PrngRegControl(zeros.get()), GK_REG_CONTROL_PIRRSON_BORDER);
    EXPECT_EQ(IsLibraryInitialized(zeros.get()), GK_SUCCESS) << "a failed test leaves the instance ready";
}

TEST(PrngRegDecision, NearAndFarBounds)
{
    struct Row {
        const char* what;
        void (*change)(PrngRegStatistics&);
        // True while the statistics stay inside the wider bounds, whether or not the routine test
        // itself would accept them.
        bool near;
    } rows[] = {
        {"healthy", [](PrngRegStatistics&) {}, true},
        {"run of 48", [](PrngRegStatistics& s) { s.longestRun = 48; }, true},
        {"run of 55", [](PrngRegStatistics& s) { s.longestRun = 55; }, true},
        {"run of 56", [](PrngRegStatistics& s) { s.longestRun = 56; }, false},
        {"ones 3000 low", [](PrngRegStatistics& s) { s.ones = 406600; }, true},
        {"ones 3001 low", [](PrngRegStatistics& s) { s.ones = 406599; }, false},
        {"ones 3000 high", [](PrngRegStatistics& s) { s.ones = 412600; }, true},
        {"ones 3001 high", [](PrngRegStatistics& s) { s.ones = 412601; }, false},
        {"changes 3001 low", [](PrngRegStatistics& s) { s.changes = 406599; }, false},
        {"changes 3001 high", [](PrngRegStatistics& s) { s.changes = 412601; }, false},
        // S / 256 = 512 d^2: d = 296 gives 44859392 (chi-square 438.1), d = 297 45163008 (441.0).
        {"chi-square below the far bound",
         [](PrngRegStatistics& s) {
             // The counts become 696 and 104. The routine decision already refuses this, yet it
             // still counts as near.
             s.byteCounts[0] += 296;
             s.byteCounts[1] -= 296;
         },
         true},
        {"chi-square past the far bound",
         [](PrngRegStatistics& s) {
             s.byteCounts[0] += 297;
             s.byteCounts[1] -= 297;
         },
         false},
        {"a far statistic among near ones",
         [](PrngRegStatistics& s) {
             // A run of 30 alone would be near, but 400000 ones is 9600 below the middle. One far
             // statistic is enough for false.
             s.longestRun = 30;
             s.ones = 400000;
         },
         false},
    };
    for (const Row& row : rows) {
        PrngRegStatistics s = HealthyStatistics();
        row.change(s);
        EXPECT_EQ(PrngRegNearBounds(&s), row.near) << row.what;
    }
}

namespace {

// The fixed stream with 32 zero bits in a row: refused by the run test only.
uint32_t nearRunRandom(_cryptoLibraryInstance* instance, void* buffer, uint64_t length)
{
    // Starts from the stream that passes, so the zeros written below are the only difference.
    const uint32_t status = countingRandom(instance, buffer, length);
    // The write ends at offset 5004, so shorter requests are left as they are.
    if (length >= 5004) {
        // Four zero bytes make 32 zero bits: over the routine limit of 24 and under the far limit
        // of 55. The ones count drops by at most 32, too little to matter in 819200 bits.
        memset(static_cast<uint8_t*>(buffer) + 5000, 0, 4);
    }
    return status;
}

}  // namespace

TEST(PrngRegControl, MarginTellsANearRefusalFromAFarOne)
{
    struct Row {
        const char* what;
        RandomBytesCallback random;
        uint32_t status;
        // 1 only for a refusal by statistics within the wider bounds. A pass, a far refusal and a
        // generator error all give 0.
        uint32_t marginal;
    } rows[] = {
        {"a pass", countingRandom, GK_SUCCESS, 0},
        {"a run of 32", nearRunRandom, GK_REG_CONTROL_INVALID_LENGTH, 1},
        {"zeros", zeroRandom, GK_REG_CONTROL_PIRRSON_BORDER, 0},
        {"a failing generator", deadRandom, GK_ERROR_PRNG, 0},
    };
    for (const Row& row : rows) {
        ReadyInstance ready(row.random);
        // Starts at 7, a value no row expects, so a margin that is not written shows up.
        uint32_t marginal = 7;
        EXPECT_EQ(PrngRegControlMargin(ready.get(), &marginal), row.status) << row.what;
        EXPECT_EQ(marginal, row.marginal) << row.what;
    }
    ReadyInstance ready(nearRunRandom);
    // The margin pointer is optional, and the status is the same without it.
    EXPECT_EQ(PrngRegControlMargin(ready.get(), nullptr), GK_REG_CONTROL_INVALID_LENGTH) << "no margin asked for";
    uint32_t marginal = 7;
    EXPECT_EQ(PrngRegControlMargin(nullptr, &marginal), GK_ERROR_BAD_ARGS);
    // The margin is cleared even when the arguments are refused, so a caller does not read an old
    // value.
    EXPECT_EQ(marginal, 0u);
}
