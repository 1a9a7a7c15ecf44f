// Speed of the PRNG: raw output, the system source beneath it, and a key-box write.
#include <benchmark/benchmark.h>

#include <sys/random.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "CryptoLibrary/Kernel/Library.h"
#include "CryptoLibrary/Kernel/Prng.h"
#include "CryptoLibrary/Kernel/RandomTests.h"
#include "CryptoLibrary/Kernel/SystemRandom.h"

namespace {

uint32_t quietLog(const char*) { return 0; }

std::vector<uint8_t> GoodSeed()
{
    std::vector<uint8_t> seed(32);
    do {
        if (getrandom(seed.data(), seed.size(), 0) != 32) {
            std::abort();
        }
    } while (TestRandomSequence(seed.data(), nullptr) != GK_SUCCESS);
    return seed;
}

// An instance on the system source whose generator is then a seeded PRNG.
_cryptoLibraryInstance* SeededInstance()
{
    CryptoLibrarySetGlobalVariables(quietLog, 1, 15);
    uint32_t error;
    _cryptoLibraryInstance* instance = gostkern_internal::CreateReadyInstance(nullptr, &error);
    std::vector<uint8_t> seed = GoodSeed();
    _prngInitDataAdvanced* data = CreatePrngInitData(PRNG_INIT_SEED, nullptr, 0, seed.data(), nullptr, &error);
    instance->prngState = PrngInitAdvanced(instance, data, &error);
    instance->randomBytes = GetRandomBytesAdvanced;
    FreePrngInitData(data);
    return instance;
}

void BM_PrngBytes(benchmark::State& state)
{
    _cryptoLibraryInstance* instance = SeededInstance();
    std::vector<uint8_t> out(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        if (GetRandomBytes(instance, out.data(), out.size()) != GK_SUCCESS) {
            state.SkipWithError("PRNG failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
    FreeCryptoLibrary(instance);
}
BENCHMARK(BM_PrngBytes)->Arg(32)->Arg(4096)->Arg(102400);

void BM_SystemSource(benchmark::State& state)
{
    std::vector<uint8_t> out(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        SystemRandomFill(out.data(), out.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * state.range(0));
}
BENCHMARK(BM_SystemSource)->Arg(32)->Arg(4096);

// The other two parts of one PRNG step on the seeded state: the four Magma
// encryptions of a block, and the quality test of the 32 output bytes.
void BM_PrngStepMagma(benchmark::State& state)
{
    _cryptoLibraryInstance* instance = SeededInstance();
    const auto* prng = static_cast<const _prngState*>(instance->prngState);
    uint8_t block[32];
    SystemRandomFill(block, sizeof(block));
    for (auto _ : state) {
        if (PrngEncryptBlocks(prng, block) != GK_SUCCESS) {
            state.SkipWithError("Magma failed");
            break;
        }
        benchmark::DoNotOptimize(block);
    }
    FreeCryptoLibrary(instance);
}
BENCHMARK(BM_PrngStepMagma);

void BM_PrngStepQualityTest(benchmark::State& state)
{
    std::vector<uint8_t> block = GoodSeed();
    for (auto _ : state) {
        benchmark::DoNotOptimize(TestRandomSequence(block.data(), nullptr));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PrngStepQualityTest);

// One PBKDF2 of a PIN with 2000 iterations draws about 256 000 random bytes
// for its wipes: under the PRNG (arg 1) and under the system source (arg 0).
void BM_Pbkdf2Wipes(benchmark::State& state)
{
    _cryptoLibraryInstance* instance = SeededInstance();
    if (state.range(0) == 0) {
        instance->randomBytes = gostkern_internal::SystemRandomBytes;
    }
    const uint8_t pin[] = "bench-password";
    uint8_t salt[32] = {1};
    uint8_t out[64];
    for (auto _ : state) {
        if (PBKDF2(instance, pin, sizeof(pin) - 1, salt, sizeof(salt), out, 2000, 1) != GK_SUCCESS) {
            state.SkipWithError("PBKDF2 failed");
            break;
        }
    }
    FreeCryptoLibrary(instance);
}
BENCHMARK(BM_Pbkdf2Wipes)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// A new key box from a seed with a PIN: PBKDF2 with 2000 iterations, KExp15, two files.
void BM_KeyBoxWrite(benchmark::State& state)
{
    _cryptoLibraryInstance* instance = SeededInstance();
    std::string dir = (std::filesystem::temp_directory_path() / "talvex-prng-bench").string();
    std::filesystem::create_directories(dir);
    std::vector<uint8_t> seed = GoodSeed();
    const uint8_t pin[] = "bench-password";
    uint32_t error;
    _prngInitDataAdvanced* data = CreatePrngInitData(PRNG_INIT_SEED, pin, sizeof(pin) - 1, seed.data(), dir.c_str(), &error);
    for (auto _ : state) {
        void* prng = PrngInitAdvanced(instance, data, &error);
        if (prng == nullptr) {
            state.SkipWithError("key box write failed");
            break;
        }
        FreePrngState(prng);
    }
    FreePrngInitData(data);
    FreeCryptoLibrary(instance);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_KeyBoxWrite)->Unit(benchmark::kMillisecond);

// The service's start: instance creation with its self-test, then the PRNG
// from the key box (PBKDF2 twice: to open the box and to write the new one).
void BM_InitInstanceFromKeyBox(benchmark::State& state)
{
    CryptoLibrarySetGlobalVariables(quietLog, 1, 15);
    std::string dir = (std::filesystem::temp_directory_path() / "talvex-prng-bench-init").string();
    std::filesystem::create_directories(dir);
    std::vector<uint8_t> seed = GoodSeed();
    const uint8_t pin[] = "bench-password";
    uint32_t error;
    _prngInitDataAdvanced* data = CreatePrngInitData(PRNG_INIT_SEED, pin, sizeof(pin) - 1, seed.data(), dir.c_str(), &error);
    FreeCryptoLibrary(InitCryptoLibraryInstance(data, PrngInitAdvanced, GetRandomBytesAdvanced, &error));
    FreePrngInitData(data);
    data = CreatePrngInitData(PRNG_INIT_KEY_BOX, pin, sizeof(pin) - 1, nullptr, dir.c_str(), &error);
    for (auto _ : state) {
        _cryptoLibraryInstance* instance = InitCryptoLibraryInstance(data, PrngInitAdvanced, GetRandomBytesAdvanced, &error);
        if (instance == nullptr) {
            state.SkipWithError("instance creation failed");
            break;
        }
        FreeCryptoLibrary(instance);
    }
    FreePrngInitData(data);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_InitInstanceFromKeyBox)->Unit(benchmark::kMillisecond);

// One full pass of the known-answer self-tests (the daily re-run).
void BM_SelftestCryptoLibrary(benchmark::State& state)
{
    _cryptoLibraryInstance* instance = SeededInstance();
    for (auto _ : state) {
        if (SelftestCryptoLibrary(instance) != GK_SUCCESS) {
            state.SkipWithError("self-test failed");
            break;
        }
    }
    FreeCryptoLibrary(instance);
}
BENCHMARK(BM_SelftestCryptoLibrary)->Unit(benchmark::kMillisecond);

}  // namespace
