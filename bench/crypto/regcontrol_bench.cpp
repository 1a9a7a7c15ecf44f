// How often the service's routine test (crypto::regControl) fails a sound
// generator, a routine per iteration: over the engine's PRNG from a fixed
// seed (10 000 routines), and over a 64-bit Mersenne Twister from a fixed seed
// (20 000 routines), whose output the engine does not test block by block and
// so shows the refusal rates of true randomness. Counters: routines failed,
// runs made, near and far refusals, and the runs refused by each test
// (257 byte frequency, 258 ones, 259 changes, 260 longest run).
#include <benchmark/benchmark.h>

#include <gostkern.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

#include "Crypto/PrngSetup.h"
#include "FixedSeed.h"
#include "Hex.h"

namespace {

uint32_t quietLog(const char*)
{
    return 0;
}

std::mt19937_64 twister(20261216);

// The routine test's draws from the twister, every other draw from the engine.
uint32_t twisterBytes(_cryptoLibraryInstance* instance, void* buffer, uint64_t length)
{
    if (length != 102400)
        return GetRandomBytesAdvanced(instance, buffer, length);
    auto* bytes = static_cast<uint8_t*>(buffer);
    for (uint64_t i = 0; i < length; i += 8) {
        const uint64_t word = twister();
        for (uint64_t j = 0; j < 8 && i + j < length; ++j)
            bytes[i + j] = static_cast<uint8_t>(word >> (8 * j));
    }
    return GK_SUCCESS;
}

void runRoutines(benchmark::State& state, RandomBytesCallback random)
{
    CryptoLibrarySetGlobalVariables(quietLog, 1, 15);
    const std::vector<uint8_t> seed = testsupport::fromHex(testsupport::kFixedSeedHex);
    uint32_t status = GK_SUCCESS;
    _prngInitDataAdvanced* data = CreatePrngInitData(PRNG_INIT_SEED, nullptr, 0, seed.data(), nullptr, &status);
    _cryptoLibraryInstance* instance =
        data ? InitCryptoLibraryInstance(data, PrngInitAdvanced, random, &status) : nullptr;
    FreePrngInitData(data);
    if (instance == nullptr) {
        state.SkipWithError("no instance");
        return;
    }
    int64_t failed = 0, firstRefused = 0, near = 0, far = 0, runs = 0;
    std::map<uint32_t, int64_t> byStatus;
    for (auto _ : state) {
        int run = 0;
        const uint32_t result = crypto::regControl([&] {
            uint32_t marginal = 0;
            const uint32_t answer = PrngRegControlMargin(instance, &marginal);
            if (crypto::statisticalRefusal(answer)) {
                (marginal ? near : far) += 1;
                ++byStatus[answer];
                if (run == 0)
                    ++firstRefused;
            }
            ++run;
            return crypto::RegControlRun{answer, marginal != 0};
        });
        runs += run;
        if (result != GK_SUCCESS)
            ++failed;
    }
    state.counters["routines_failed"] = static_cast<double>(failed);
    state.counters["first_runs_refused"] = static_cast<double>(firstRefused);
    state.counters["near_refusals"] = static_cast<double>(near);
    state.counters["far_refusals"] = static_cast<double>(far);
    state.counters["runs"] = static_cast<double>(runs);
    for (uint32_t refusal = GK_REG_CONTROL_PIRRSON_BORDER; refusal <= GK_REG_CONTROL_INVALID_LENGTH; ++refusal)
        state.counters["refused_" + std::to_string(refusal)] = static_cast<double>(byStatus[refusal]);
    FreeCryptoLibrary(instance);
}

void BM_RegControlOnTheEnginesGenerator(benchmark::State& state)
{
    runRoutines(state, GetRandomBytesAdvanced);
}
BENCHMARK(BM_RegControlOnTheEnginesGenerator)->Iterations(10000)->Unit(benchmark::kMillisecond);

void BM_RegControlOnAnUntestedSoundGenerator(benchmark::State& state)
{
    runRoutines(state, twisterBytes);
}
BENCHMARK(BM_RegControlOnAnUntestedSoundGenerator)->Iterations(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
