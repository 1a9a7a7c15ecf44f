// The generator's routine statistical test as the service runs it: a refusal
// near its bound tested again on fresh output up to sixteen runs, a refusal
// far past it and engine failures at once; scripted generators on a real engine.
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

TEST(RegControl, NearRefusalsAreTestedAgainUpToSixteenRuns)
{
    const uint32_t pass = GK_SUCCESS;
    using Run = crypto::RegControlRun;
    // `count` near refusals with the statuses 257 to 260 in turn, then `then`.
    const auto near = [](size_t count, std::vector<Run> then) {
        std::vector<Run> runs;
        for (size_t i = 0; i < count; ++i)
            runs.push_back({static_cast<uint32_t>(GK_REG_CONTROL_PIRRSON_BORDER + i % 4), true});
        runs.insert(runs.end(), then.begin(), then.end());
        return runs;
    };
    struct Case {
        const char* name;
        std::vector<Run> runs;  // the answers of the runs in turn
        uint32_t result;
        size_t count;
    };
    const std::vector<Case> cases = {
        {"first run passes", {{pass, false}}, pass, 1},
        {"a near refusal, then a pass", near(1, {{pass, false}}), pass, 2},
        {"three near refusals, then a pass", near(3, {{pass, false}}), pass, 4},
        {"fifteen near refusals, then a pass", near(15, {{pass, false}}), pass, 16},
        {"sixteen near refusals fail with the last", near(16, {}), GK_REG_CONTROL_INVALID_LENGTH, 16},
        {"a far refusal fails at once", {{GK_REG_CONTROL_PIRRSON_BORDER, false}}, GK_REG_CONTROL_PIRRSON_BORDER, 1},
        {"a far refusal after near ones", near(5, {{258, false}}), 258, 6},
        {"an engine failure ends at once", {{GK_ERROR_PRNG, false}}, GK_ERROR_PRNG, 1},
        {"an engine failure after a refusal", near(1, {{GK_ERROR_LIBRARY, false}}), GK_ERROR_LIBRARY, 2},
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
    longRun,   // the same with 48 zero bits in a row, rare but not impossible
    fresh,     // new bytes of a sound generator at every draw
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
    case Stream::longRun:
        for (uint64_t i = 0; i < length; ++i)
            bytes[i] = static_cast<uint8_t>(fixed() >> 24);
        if (stream == Stream::nearRun)
            std::memset(bytes + 5000, 0, 4);
        if (stream == Stream::longRun)
            std::memset(bytes + 5000, 0, 6);
        break;
    case Stream::fresh: {
        static std::mt19937_64 generator(20261217);
        for (uint64_t i = 0; i < length; ++i)
            bytes[i] = static_cast<uint8_t>(generator() >> 24);
        break;
    }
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
        {"three near refusals, then sound", {S::nearRun, S::nearRun, S::nearRun, S::sound}, std::nullopt, 4},
        {"sixteen near refusals", std::vector<Stream>(16, S::nearRun),
         "failed RNG selftest: REG_CONTROL_INVALID_LENGTH", 16},
        {"a run of 48 bits, then sound", {S::longRun, S::sound}, std::nullopt, 2},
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

// A sound generator's output is refused near a bound now and then (one run
// in 27 or so); routine after routine over its fresh output fails none.
TEST_F(RngSelftest, FreshOutputOfASoundGeneratorNeverFails)
{
    const int routines = 3000;
    Script::streams.assign(20 * routines, Stream::fresh);
    int failed = 0;
    for (int i = 0; i < routines; ++i)
        failed += run().has_value();
    EXPECT_EQ(failed, 0);
    EXPECT_GT(Script::draws, routines) << "no run was refused near its bound: the stream tells nothing";
}

TEST_F(RngSelftest, AFailingGeneratorIsThrownOnAtOnce)
{
    Script::streams = {Stream::failing};
    const auto error = caught<exceptions::crypto::Base>([&] { run(); });
    EXPECT_EQ(error.engineCode(), GK_ERROR_PRNG);
    EXPECT_EQ(Script::draws, 1);
}

}  // namespace
