// The generator's routine statistical test as the service runs it: refusals
// tested again on fresh output up to sixteen runs, engine failures at once;
// the "rng" self-test over an instance whose generator the test scripts.
#include <gtest/gtest.h>

#include <gostkern.h>

#include <cstring>
#include <random>
#include <vector>

#include "Crypto/Engine.h"
#include "Crypto/Prng.h"
#include "EngineFixture.h"
#include "exceptions/CryptoExceptions.h"
#include "selftest/Selftest.h"

namespace {

using cryptotest::caught;

TEST(RegControl, RefusalsAreTestedAgainUpToSixteenRuns)
{
    const uint32_t pass = GK_SUCCESS;
    struct Case {
        const char* name;
        std::vector<uint32_t> statuses;  // the answers of the runs in turn
        uint32_t result;
        size_t runs;
    };
    const std::vector<uint32_t> refused15(15, GK_REG_CONTROL_INVALID_ONE_COUNT);
    std::vector<uint32_t> late = refused15;
    late.push_back(pass);
    std::vector<uint32_t> mixed;
    for (int i = 0; i < 16; ++i)
        mixed.push_back(GK_REG_CONTROL_PIRRSON_BORDER + static_cast<uint32_t>(i % 4));
    std::vector<uint32_t> broken = refused15;
    broken.push_back(GK_ERROR_PRNG);
    const std::vector<Case> cases = {
        {"first run passes", {pass}, pass, 1},
        {"each refusal status is run again", {257, 258, 259, 260, pass}, pass, 5},
        {"the sixteenth run passes", late, pass, 16},
        {"sixteen refusals in a row fail with the last", mixed, GK_REG_CONTROL_INVALID_LENGTH, 16},
        {"an engine failure ends at once", {GK_ERROR_PRNG}, GK_ERROR_PRNG, 1},
        {"an engine failure after refusals", {258, GK_ERROR_LIBRARY}, GK_ERROR_LIBRARY, 2},
        {"an engine failure on the sixteenth run", broken, GK_ERROR_PRNG, 16},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t runs = 0;
        const uint32_t result = crypto::regControl([&] {
            const uint32_t status = runs < c.statuses.size() ? c.statuses[runs] : pass;
            ++runs;
            return status;
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(runs, c.runs);
    }
    EXPECT_FALSE(crypto::statisticalRefusal(256));
    EXPECT_FALSE(crypto::statisticalRefusal(261));
}

// The bytes of the routine test: zeros while refusals are asked for, then
// bytes of a fixed seed that pass it (the generator's own would be refused
// now and then); a failing generator when asked.
struct Script {
    static inline int draws = 0;
    static inline int refusals = 0;
    static inline bool failing = false;
};

uint32_t scriptedBytes(_cryptoLibraryInstance* instance, void* buffer, uint64_t length)
{
    if (length == 102400) {
        ++Script::draws;
        if (Script::failing)
            return GK_ERROR_PRNG;
        if (Script::draws <= Script::refusals) {
            std::memset(buffer, 0, length);
            return GK_SUCCESS;
        }
        std::mt19937 fixed(20261216);
        auto* bytes = static_cast<uint8_t*>(buffer);
        for (uint64_t i = 0; i < length; ++i)
            bytes[i] = static_cast<uint8_t>(fixed() >> 24);
        return GK_SUCCESS;
    }
    return GetRandomBytesAdvanced(instance, buffer, length);
}

class RngSelftest : public cryptotest::EngineHome {
protected:
    void SetUp() override
    {
        EngineHome::SetUp();
        engine = makeEngine();
        Script::draws = 0;
        Script::refusals = 0;
        Script::failing = false;
        // The engine's key box opened again, with the scripted generator.
        uint32_t status = GK_SUCCESS;
        const std::string folder = crypto::ansiPath(home / "storage" / "init");
        const std::string password = cryptotest::prngPassword;
        std::shared_ptr<_prngInitDataAdvanced> data(
            CreatePrngInitData(PRNG_INIT_KEY_BOX, reinterpret_cast<const uint8_t*>(password.data()), password.size(),
                               nullptr, folder.c_str(), &status),
            FreePrngInitData);
        ASSERT_EQ(status, GK_SUCCESS);
        _cryptoLibraryInstance* instance = InitCryptoLibraryInstance(data.get(), PrngInitAdvanced, scriptedBytes,
                                                                     &status);
        ASSERT_EQ(status, GK_SUCCESS);
        engine->setInstance(crypto::Prng::Instance(instance, FreeCryptoLibrary));
    }

    std::optional<std::string> run() { return crypto::selftest::Test(engine.get(), {}).byName("rng")->run(); }

    std::unique_ptr<crypto::Engine> engine;
};

TEST_F(RngSelftest, FifteenRefusalsThenAPassPass)
{
    Script::refusals = 15;
    EXPECT_EQ(run(), std::nullopt);
    EXPECT_EQ(Script::draws, 16);
    EXPECT_EQ(IsLibraryInitialized(engine->instance()), GK_SUCCESS);
}

TEST_F(RngSelftest, AGeneratorThatIsAlwaysRefusedFailsAfterSixteenRuns)
{
    Script::refusals = 1000;
    const std::optional<std::string> failure = run();
    ASSERT_TRUE(failure);
    EXPECT_EQ(*failure, "failed RNG selftest: REG_CONTROL_PIRRSON_BORDER");
    EXPECT_EQ(Script::draws, 16);
    EXPECT_TRUE(failures.empty());
}

TEST_F(RngSelftest, AFailingGeneratorIsThrownOnAtOnce)
{
    Script::failing = true;
    const auto error = caught<exceptions::crypto::Base>([&] { run(); });
    EXPECT_EQ(error.engineCode(), GK_ERROR_PRNG);
    EXPECT_EQ(Script::draws, 1);
}

}  // namespace
