// The stand-alone digest against the engine's GOST R 34.11-2012 over random messages.
#include <gtest/gtest.h>

#include <random>

#include "Crypto/Streebog.h"
#include "EngineTestSupport.h"
#include "Hex.h"

namespace {

using testsupport::Bytes;

// Hashes the same random message with the stand-alone digest and with the engine's, at 256 and 512
// bits, and stops at the first difference, printing the seed, trial and message. Both helpers turn
// 256 into selector 1 and any other size into 0, and return bits / 8 bytes.
Bytes standalone(int bits, const Bytes& message)
{
    uint32_t status = 0;
    GostR3411Context_* context = streebogInit(bits == 256 ? 1 : 0, &status);
    streebogUpdate(context, message.data(), message.size());
    uint8_t out[64] = {0};
    streebogFinal(context, out);
    free(context);
    return Bytes(out, out + bits / 8);
}

Bytes engine(_cryptoLibraryInstance* instance, int bits, const Bytes& message)
{
    uint32_t error = 0;
    _gostR3411Context* context = DigestGostR3411_2012Init(instance, bits == 256 ? 1 : 0, &error);
    EXPECT_NE(context, nullptr) << error;
    const uint8_t none = 0;
    // An empty vector's data() may be null, so a message of length 0 passes the address of a real
    // byte instead.
    EXPECT_EQ(DigestGostR3411_2012Update(context, message.empty() ? &none : message.data(), message.size()),
              GK_SUCCESS);
    Bytes out(bits / 8);
    EXPECT_EQ(DigestGostR3411_2012DoFinal(context, out.data()), GK_SUCCESS);
    FreeGostR3411Context(context);
    return out;
}

TEST(Streebog, MatchesTheEngine)
{
    enginetest::ReadyInstance ready;
    ASSERT_NE(ready.get(), nullptr);
    const uint32_t seed = 0x3411e9;
    std::mt19937 random(seed);
    for (int trial = 0; trial < 300; ++trial) {
        // Trials 0 to 199 use their own number as the length, crossing the 64-byte block edges;
        // later ones take 0 to 4095 bytes.
        Bytes message(trial < 200 ? static_cast<size_t>(trial) : random() % 4096);
        for (auto& byte : message)
            byte = static_cast<uint8_t>(random());
        for (int bits : {256, 512}) {
            if (standalone(bits, message) != engine(ready.get(), bits, message))
                FAIL() << "seed " << seed << ", trial " << trial << ", " << bits << " bits, message "
                       << testsupport::toHex(message);
        }
    }
}

}  // namespace
