// Throughput of the GOST R 34.11 digests and HMAC, and the time of one PIN
// derivation (PBKDF2, 2000 iterations, one block). GOST R 34.11-94 runs beside
// libgcrypt's (CryptoPro parameters, the same message), whose rows are named
// Gcrypt_*.
#include <benchmark/benchmark.h>
#include <gcrypt.h>

#include <vector>

#include "CryptoLibrary/Kernel/Library.h"

namespace {

uint32_t SilentLog(const char*) { return 0; }

// Ties the engine instance to an object's lifetime: made in the constructor, freed in the
// destructor. A copy would free the same instance twice, so engine() hands out a reference.
struct Instance {
    _cryptoLibraryInstance* instance;
    Instance()
    {
        // The global settings, the silent log among them, are given before the instance is made.
        CryptoLibrarySetGlobalVariables(SilentLog, 1, 15);
        uint32_t error = 0;
        instance = gostkern_internal::CreateReadyInstance(nullptr, &error);
    }
    ~Instance() { FreeCryptoLibrary(instance); }
};

// One instance for the benchmarks of this program, made on the first call and freed at normal
// exit.
Instance& engine()
{
    static Instance i;
    return i;
}

// Repeatable bytes for messages, key and salt: 7, 138, 13 and so on, each cut to eight bits.
// Data(32) equals the first 32 bytes of any longer result.
std::vector<uint8_t> Data(size_t n)
{
    std::vector<uint8_t> d(n);
    for (size_t i = 0; i < n; ++i) {
        d[i] = static_cast<uint8_t>(i * 131 + 7);
    }
    return d;
}

// Each iteration covers the whole life of a context, so the short message also shows the cost of
// set-up. A size of 1 selects the 256-bit digest and 0 the 512-bit one; out fits both.
void Streebog(benchmark::State& state, uint8_t size)
{
    auto data = Data(static_cast<size_t>(state.range(0)));
    uint8_t out[64];
    for (auto _ : state) {
        uint32_t error = 0;
        _gostR3411Context* c = DigestGostR3411_2012Init(engine().instance, size, &error);
        DigestGostR3411_2012Update(c, data.data(), data.size());
        DigestGostR3411_2012DoFinal(c, out);
        FreeGostR3411Context(c);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Streebog256(benchmark::State& state) { Streebog(state, 1); }
void BM_Streebog512(benchmark::State& state) { Streebog(state, 0); }

// Makes and frees a context in each iteration, as the one-call libgcrypt row has to do its own
// set-up too.
void BM_GostR3411_94(benchmark::State& state)
{
    auto data = Data(static_cast<size_t>(state.range(0)));
    uint8_t out[32];
    for (auto _ : state) {
        uint32_t error = 0;
        _gostR3411Context* c = DigestGostR3411_94Init(engine().instance, nullptr, nullptr, &error);
        DigestGostR3411_94Update(c, data.data(), data.size());
        DigestGostR3411_94DoFinal(c, out);
        FreeGostR3411Context(c);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Gcrypt_GostR3411_94(benchmark::State& state)
{
    // libgcrypt wants gcry_check_version called before its other functions; the static runs it
    // once, ahead of the timed loop.
    static const bool ready = gcry_check_version(nullptr) != nullptr;
    auto data = Data(static_cast<size_t>(state.range(0)));
    uint8_t out[32];
    for (auto _ : state) {
        gcry_md_hash_buffer(GCRY_MD_GOSTR3411_CP, out, data.data(), data.size());
        benchmark::DoNotOptimize(out);
    }
    // Uses the variable, which otherwise serves only for the call that sets it.
    benchmark::DoNotOptimize(ready);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

// Like Streebog above, with the key set-up in each iteration as well. The key is 32 bytes for both
// digest lengths.
void Hmac(benchmark::State& state, uint8_t size)
{
    auto data = Data(static_cast<size_t>(state.range(0)));
    auto key = Data(32);
    uint8_t out[64];
    for (auto _ : state) {
        uint32_t error = 0;
        _gostR3411HmacContext* c = HMACGostR3411_2012Init(engine().instance, key.data(), key.size(), size, &error);
        HMACGostR3411_2012Update(c, data.data(), data.size());
        HMACGostR3411_2012DoFinal(c, out);
        FreeGostR3411HmacContext(c);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Hmac256(benchmark::State& state) { Hmac(state, 1); }
void BM_Hmac512(benchmark::State& state) { Hmac(state, 0); }

// Reports time and not bytes per second, since the cost lies in the 2000 iterations and not in the
// input length.
void BM_Pbkdf2_2000(benchmark::State& state)
{
    const uint8_t pin[] = "12345678";
    auto salt = Data(32);
    uint8_t out[64];
    for (auto _ : state) {
        // The length 8 leaves out the zero that ends the string literal.
        PBKDF2(engine().instance, pin, 8, salt.data(), salt.size(), out, 2000, 1);
        benchmark::DoNotOptimize(out);
    }
}

}  // namespace

BENCHMARK(BM_Streebog256)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Streebog512)->Arg(1024)->Arg(1 << 20);
// The two GOST R 34.11-94 rows take the same sizes, so that they can be compared line by line.
BENCHMARK(BM_GostR3411_94)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);
BENCHMARK(BM_Gcrypt_GostR3411_94)->Arg(1024)->Arg(64 << 10)->Arg(1 << 20);
// The 64-byte message shows mostly the fixed cost of an HMAC, the 1 MB one (1 << 20) mostly the
// digest's speed.
BENCHMARK(BM_Hmac256)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Hmac512)->Arg(64)->Arg(1024)->Arg(1 << 20);
BENCHMARK(BM_Pbkdf2_2000)->Unit(benchmark::kMillisecond);
