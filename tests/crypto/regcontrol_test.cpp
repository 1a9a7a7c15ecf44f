// The generator's routine statistical test as the service runs it: a refusal
// near its bound tested again on fresh output up to three runs, a refusal far
// past it and engine failures at once; scripted generators on a real engine.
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

TEST(RegControl, NearRefusalsAreTestedAgainUpToThreeRuns)
{
    const uint32_t pass = GK_SUCCESS;
    using Run = crypto::RegControlRun;
    struct Case {
        const char* name;
        std::vector<Run> runs;  // the answers of the runs in turn
        uint32_t result;
        size_t count;
    };
    const std::vector<Case> cases = {
        {"first run passes", {{pass, false}}, pass, 1},
        {"a near refusal, then a pass", {{GK_REG_CONTROL_INVALID_LENGTH, true}, {pass, false}}, pass, 2},
        {"the third run passes", {{257, true}, {258, true}, {pass, false}}, pass, 3},
        {"three near refusals fail with the last", {{257, true}, {259, true}, {260, true}}, 260, 3},
        {"a far refusal fails at once", {{GK_REG_CONTROL_PIRRSON_BORDER, false}}, GK_REG_CONTROL_PIRRSON_BORDER, 1},
        {"a far refusal after a near one", {{260, true}, {258, false}}, 258, 2},
        {"an engine failure ends at once", {{GK_ERROR_PRNG, false}}, GK_ERROR_PRNG, 1},
        {"an engine failure after a refusal", {{258, true}, {GK_ERROR_LIBRARY, false}}, GK_ERROR_LIBRARY, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        size_t count = 0;
        const uint32_t result = crypto::regControl([&] {
            const Run run = count < c.runs.size() ? c.runs[count] : Run{pass, false};
            ++count;
            return run;
        });
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(count, c.count);
    }
    EXPECT_FALSE(crypto::statisticalRefusal(256));
    EXPECT_FALSE(crypto::statisticalRefusal(261));
}

// What the scripted generator gives for each draw of the routine test.
enum class Stream {
    sound,     // bytes of a fixed seed that pass the test
    nearRun,   // the same with 32 zero bits in a row: refused near the bound
    zeros,
    constant,  // one byte value throughout
    biased,    // every bit one with probability 0.51
    failing,   // the generator reports a failure
};

struct Script {
    static inline std::vector<Stream> streams;  // one a draw; sound past the end
    static inline int draws = 0;
};

void fill(Stream stream, uint8_t* bytes, uint64_t length)
{
    std::mt19937 fixed(20261216);
    switch (stream) {
    case Stream::sound:
    case Stream::nearRun:
        for (uint64_t i = 0; i < length; ++i)
            bytes[i] = static_cast<uint8_t>(fixed() >> 24);
        if (stream == Stream::nearRun)
            std::memset(bytes + 5000, 0, 4);
        break;
    case Stream::zeros:
        std::memset(bytes, 0, length);
        break;
    case Stream::constant:
        std::memset(bytes, 0x5A, length);
        break;
    case Stream::biased: {
        std::bernoulli_distribution one(0.51);
        for (uint64_t i = 0; i < length; ++i) {
            uint8_t byte = 0;
            for (int bit = 0; bit < 8; ++bit)
                byte |= static_cast<uint8_t>(one(fixed)) << bit;
            bytes[i] = byte;
        }
        break;
    }
    case Stream::failing:
        break;
    }
}

uint32_t scriptedBytes(_cryptoLibraryInstance* instance, void* buffer, uint64_t length)
{
    if (length == 102400) {
        const size_t draw = static_cast<size_t>(Script::draws++);
        const Stream stream = draw < Script::streams.size() ? Script::streams[draw] : Stream::sound;
        if (stream == Stream::failing)
            return GK_ERROR_PRNG;
        fill(stream, static_cast<uint8_t*>(buffer), length);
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
        Script::streams.clear();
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

TEST_F(RngSelftest, ScriptedGenerators)
{
    using S = Stream;
    struct Case {
        const char* name;
        std::vector<Stream> streams;
        std::optional<std::string> failure;
        int draws;
    };
    const std::vector<Case> cases = {
        {"a sound generator", {S::sound}, std::nullopt, 1},
        {"zeros", {S::zeros}, "failed RNG selftest: REG_CONTROL_PIRRSON_BORDER", 1},
        {"a constant byte", {S::constant}, "failed RNG selftest: REG_CONTROL_PIRRSON_BORDER", 1},
        {"a 1 % biased stream", {S::biased}, "failed RNG selftest: REG_CONTROL_PIRRSON_BORDER", 1},
        {"a near refusal, then sound", {S::nearRun, S::sound}, std::nullopt, 2},
        {"two near refusals, then sound", {S::nearRun, S::nearRun, S::sound}, std::nullopt, 3},
        {"three near refusals", {S::nearRun, S::nearRun, S::nearRun}, "failed RNG selftest: REG_CONTROL_INVALID_LENGTH",
         3},
        {"a near refusal, then zeros", {S::nearRun, S::zeros}, "failed RNG selftest: REG_CONTROL_PIRRSON_BORDER", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Script::streams = c.streams;
        Script::draws = 0;
        EXPECT_EQ(run(), c.failure);
        EXPECT_EQ(Script::draws, c.draws);
        EXPECT_EQ(IsLibraryInitialized(engine->instance()), GK_SUCCESS) << "a refusal leaves the instance ready";
    }
    EXPECT_TRUE(failures.empty());
}

TEST_F(RngSelftest, AFailingGeneratorIsThrownOnAtOnce)
{
    Script::streams = {Stream::failing};
    const auto error = caught<exceptions::crypto::Base>([&] { run(); });
    EXPECT_EQ(error.engineCode(), GK_ERROR_PRNG);
    EXPECT_EQ(Script::draws, 1);
}

}  // namespace
