// The generator's routine statistical test as the service runs it: runs on
// fresh output keep a score until it passes or fails, a refusal far past its
// bound and engine failures end it at once; scripted generators on a real
// engine, sound, broken and moderately bad.
#include <gtest/gtest.h>

#include <gostkern.h>

#include <cstring>
#include <iostream>
#include <random>
#include <vector>

#include "Crypto/Engine.h"
#include "Crypto/PrngSetup.h"
#include "EngineFixture.h"
#include "exceptions/CryptoExceptions.h"
#include "selftest/Selftest.h"

namespace {

using cryptotest::caught;

// A run refused near its bound adds one to the routine's score, a passing
// run takes one away: -2 passes, +7 fails, and so does a far refusal at once.
TEST(RegControl, RunsKeepAScoreUntilItDecides)
{
    const uint32_t pass = GK_SUCCESS;
    using Run = crypto::RegControlRun;
    const Run passed{pass, false};
    // `count` near refusals with the statuses 257 to 260 in turn, then `then`.
    const auto near = [](size_t count, std::vector<Run> then) {
        std::vector<Run> runs;
        for (size_t i = 0; i < count; ++i)
            runs.push_back({static_cast<uint32_t>(GK_REG_CONTROL_PIRRSON_BORDER + i % 4), true});
        runs.insert(runs.end(), then.begin(), then.end());
        return runs;
    };
    // A near refusal and a pass, `count` times over: the score stays between 0 and 1.
    std::vector<Run> alternating;
    for (int i = 0; i < 12; ++i)
        alternating.insert(alternating.end(), {{GK_REG_CONTROL_INVALID_ONE_COUNT, true}, passed});
    struct Case {
        const char* name;
        std::vector<Run> runs;  // the answers of the runs in turn (passes past the end)
        uint32_t result;
        size_t count;
    };
    const std::vector<Case> cases = {
        {"two passes", {passed, passed}, pass, 2},
        {"a near refusal among passes", {passed, {GK_REG_CONTROL_INVALID_LENGTH, true}}, pass, 4},
        {"three near refusals, then passes", near(3, {}), pass, 8},
        {"six near refusals, then passes", near(6, {}), pass, 14},
        {"seven near refusals fail with the last", near(7, {}), GK_REG_CONTROL_INVALID_BIT_VOLATILE, 7},
        {"refusals outnumbering passes by seven", near(6, {passed, {GK_REG_CONTROL_PIRRSON_BORDER, true},
                                                           {GK_REG_CONTROL_INVALID_LENGTH, true}}),
         GK_REG_CONTROL_INVALID_LENGTH, 9},
        {"undecided after the last run fails", alternating, GK_REG_CONTROL_INVALID_ONE_COUNT, 24},
        {"a far refusal fails at once", {{GK_REG_CONTROL_PIRRSON_BORDER, false}}, GK_REG_CONTROL_PIRRSON_BORDER, 1},
        {"a far refusal after a pass", {passed, {258, false}}, 258, 2},
        {"a far refusal after near ones", near(5, {{258, false}}), 258, 6},
        {"an engine failure ends at once", {{GK_ERROR_PRNG, false}}, GK_ERROR_PRNG, 1},
        {"an engine failure after a pass", {passed, {GK_ERROR_LIBRARY, false}}, GK_ERROR_LIBRARY, 2},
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
    // Moderately bad generators, new bytes at every draw: every bit one with
    // probability 0.5025 (the ones of a draw 4.5 standard deviations high on
    // average), and a sound stream that sticks at zero for 32 bits or more
    // about three times a draw.
    slightlyBiased,
    stuckRuns,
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
        for (uint64_t i = 0; i < length; i += 8) {
            const uint64_t word = generator();
            for (uint64_t j = 0; j < 8 && i + j < length; ++j)
                bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
        }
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
    case Stream::slightlyBiased: {
        static std::mt19937_64 generator(20261218);
        // One with probability 0.5025: a 32-bit draw below 0.5025 * 2^32.
        const uint64_t below = 2158221066u;
        for (uint64_t i = 0; i < length; ++i) {
            uint8_t byte = 0;
            for (int bit = 0; bit < 8; bit += 2) {
                const uint64_t word = generator();
                byte |= static_cast<uint8_t>(((word & 0xFFFFFFFFu) < below) | ((word >> 32) < below) << 1) << bit;
            }
            bytes[i] = byte;
        }
        break;
    }
    case Stream::stuckRuns: {
        static std::mt19937_64 generator(20261219);
        for (uint64_t i = 0; i < length; i += 8) {
            const uint64_t word = generator();
            for (uint64_t j = 0; j < 8 && i + j < length; ++j)
                bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
        }
        std::poisson_distribution<int> stretches(3.0);
        std::uniform_int_distribution<uint64_t> place(0, length - 4);
        for (int n = stretches(generator); n > 0; --n)
            std::memset(bytes + place(generator), 0, 4);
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
        {"a sound generator", {S::sound}, std::nullopt, 2},
        {"zeros", {S::zeros}, "failed RNG selftest: REG_CONTROL_PIRRSON_BORDER", 1},
        {"a constant byte", {S::constant}, "failed RNG selftest: REG_CONTROL_PIRRSON_BORDER", 1},
        {"a 1 % biased stream", {S::biased}, "failed RNG selftest: REG_CONTROL_PIRRSON_BORDER", 1},
        {"a near refusal, then sound", {S::nearRun, S::sound}, std::nullopt, 4},
        {"two near refusals, then sound", {S::nearRun, S::nearRun, S::sound}, std::nullopt, 6},
        {"three near refusals, then sound", {S::nearRun, S::nearRun, S::nearRun, S::sound}, std::nullopt, 8},
        {"seven near refusals", std::vector<Stream>(16, S::nearRun),
         "failed RNG selftest: REG_CONTROL_INVALID_LENGTH", 7},
        {"a run of 48 bits, then sound", {S::longRun, S::sound}, std::nullopt, 4},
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
    const int routines = 10000;
    Script::streams.assign(40 * routines, Stream::fresh);
    int failed = 0;
    for (int i = 0; i < routines; ++i)
        failed += run().has_value();
    EXPECT_EQ(failed, 0);
    EXPECT_GT(Script::draws, 2 * routines) << "no run was refused near its bound: the stream tells nothing";
}

// Moderately bad generators, refused in most of their runs but passing now
// and then: routine after routine fails them (each at least 9 of 10).
TEST_F(RngSelftest, ModeratelyBadGeneratorsFail)
{
    const int routines = 10;
    for (const Stream stream : {Stream::slightlyBiased, Stream::stuckRuns}) {
        SCOPED_TRACE(stream == Stream::slightlyBiased ? "ones with probability 0.5025" : "stuck runs of 32 bits");
        Script::streams.assign(40 * routines, stream);
        Script::draws = 0;
        int failed = 0;
        for (int i = 0; i < routines; ++i)
            failed += run().has_value();
        std::cout << failed << " of " << routines << " routines failed in " << Script::draws << " runs" << std::endl;
        EXPECT_GE(failed, 9);
        EXPECT_LE(static_cast<size_t>(Script::draws), Script::streams.size()) << "the scripted draws ran out";
    }
}

TEST_F(RngSelftest, AFailingGeneratorIsThrownOnAtOnce)
{
    Script::streams = {Stream::failing};
    const auto error = caught<exceptions::crypto::Base>([&] { run(); });
    EXPECT_EQ(error.engineCode(), GK_ERROR_PRNG);
    EXPECT_EQ(Script::draws, 1);
}

}  // namespace
