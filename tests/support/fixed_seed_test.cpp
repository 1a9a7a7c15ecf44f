// The fixed test seeds pass the checks a collected seed must pass: the seed
// window's statistical tests and the engine's test of an initialisation seed.
#include <gtest/gtest.h>

#include "BioRng.h"
#include "CryptoLibrary/Kernel/RandomTests.h"
#include "FixedSeed.h"
#include "Hex.h"

namespace {

TEST(FixedSeed, SeedsPassTheSeedWindowAndTheEngineChecks)
{
    for (const char* hex : {testsupport::kFixedSeedHex, testsupport::kOtherFixedSeedHex}) {
        const testsupport::Bytes seed = testsupport::fromHex(hex);
        ASSERT_EQ(seed.size(), 32u) << hex;
        EXPECT_TRUE(talvex::clickseed::BioRng::statisticalTests(seed.data())) << hex;
        EXPECT_EQ(TestRandomSequence(seed.data(), nullptr), GK_SUCCESS) << hex;
    }
    EXPECT_NE(std::string(testsupport::kFixedSeedHex), std::string(testsupport::kOtherFixedSeedHex));
    EXPECT_EQ(testsupport::seedLine(), std::string("seed ") + testsupport::kFixedSeedHex + "\n");
}

// A run of 25 equal bits: the engine refuses it, and so does the seed window.
TEST(FixedSeed, ALongRunIsRefusedByTheEngineAndTheSeedWindow)
{
    testsupport::Bytes seed = testsupport::fromHex(testsupport::kFixedSeedHex);
    // Bits 8..32 set and bit 33 clear: 25 ones in a row that end at a change.
    seed[1] = seed[2] = seed[3] = 0xFF;
    seed[4] = static_cast<uint8_t>((seed[4] | 0x01) & ~0x02);
    seed[0] = static_cast<uint8_t>(seed[0] & 0x7F);
    EXPECT_NE(TestRandomSequence(seed.data(), nullptr), GK_SUCCESS);
    // The seed window hands out only what the engine takes.
    EXPECT_FALSE(talvex::clickseed::BioRng::statisticalTests(seed.data()));
}

}  // namespace
