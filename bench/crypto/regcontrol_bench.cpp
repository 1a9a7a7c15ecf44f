// How often the service's routine test (crypto::regControl) fails a sound
// generator: the engine's PRNG from a fixed seed, a routine per iteration
// (10 000 by default). Counters: routines failed, first runs refused, near
// and far refusals, runs made.
#include <benchmark/benchmark.h>

#include <gostkern.h>

#include <cstdint>
#include <vector>

#include "Crypto/Prng.h"
#include "FixedSeed.h"
#include "Hex.h"

namespace {

uint32_t quietLog(const char*)
{
    return 0;
}

void BM_RegControlOnASoundGenerator(benchmark::State& state)
{
    CryptoLibrarySetGlobalVariables(quietLog, 1, 15);
    const std::vector<uint8_t> seed = testsupport::fromHex(testsupport::kFixedSeedHex);
    uint32_t status = GK_SUCCESS;
    _prngInitDataAdvanced* data = CreatePrngInitData(PRNG_INIT_SEED, nullptr, 0, seed.data(), nullptr, &status);
    _cryptoLibraryInstance* instance =
        data ? InitCryptoLibraryInstance(data, PrngInitAdvanced, GetRandomBytesAdvanced, &status) : nullptr;
    FreePrngInitData(data);
    if (instance == nullptr) {
        state.SkipWithError("no instance");
        return;
    }
    int64_t failed = 0, firstRefused = 0, near = 0, far = 0, runs = 0;
    for (auto _ : state) {
        int run = 0;
        const uint32_t result = crypto::regControl([&] {
            uint32_t marginal = 0;
            const uint32_t answer = PrngRegControlMargin(instance, &marginal);
            if (crypto::statisticalRefusal(answer)) {
                (marginal ? near : far) += 1;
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
    FreeCryptoLibrary(instance);
}
BENCHMARK(BM_RegControlOnASoundGenerator)->Iterations(10000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
