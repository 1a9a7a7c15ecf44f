// Throughput of the stand-alone GOST R 34.11-2012 digest (compare with
// `openssl speed -evp md_gost12_256` under the GOST engine).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "Crypto/Streebog.h"

namespace {

// Times complete digests of one message, context creation and release included; that share weighs
// more at 1024 bytes than at 64 MB. The flag picks the digest length: the callers pass 1 for 256
// bits and 0 for 512.
void digestOf(benchmark::State& state, unsigned int flag)
{
    std::vector<uint8_t> message(static_cast<size_t>(state.range(0)));
    // A fixed pattern, the same in each run: 7, 138, then 269 cut to 13.
    for (size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<uint8_t>(i * 131 + 7);
    // Large enough for the longer digest, 64 bytes.
    uint8_t out[64];
    for (auto _ : state) {
        uint32_t status = 0;
        GostR3411Context_* context = streebogInit(flag, &status);
        streebogUpdate(context, message.data(), message.size());
        streebogFinal(context, out);
        free(context);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void Streebog256(benchmark::State& state)
{
    digestOf(state, 1);
}

void Streebog512(benchmark::State& state)
{
    digestOf(state, 0);
}

}  // namespace

BENCHMARK(Streebog256)->Arg(1024)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
BENCHMARK(Streebog512)->Arg(1024)->Arg(64 << 20)->Unit(benchmark::kMicrosecond);
