// Scalar multiplications per second on the 256-bit and 512-bit curves, and
// in the same run GOST R 34.10-2012 signing by OpenSSL's GOST engine (one
// scalar multiplication per signature) as the peer figure.
#include <benchmark/benchmark.h>

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/engine.h>
#include <openssl/evp.h>

#include <cstring>
#include <random>

#include "CryptoLibrary/Kernel/Library.h"
#include "CryptoLibrary/Math/BigNums.h"
#include "CryptoLibrary/Math/EcPointMultiply.h"
#include "CryptoLibrary/Math/EllipticCurves.h"

namespace {

_cryptoLibraryInstance* Instance()
{
    static _cryptoLibraryInstance* instance = [] {
        CryptoLibrarySetGlobalVariables(nullptr, 0, 15);
        u32 error = 0;
        return gostkern_internal::CreateReadyInstance(nullptr, &error);
    }();
    return instance;
}

void LoadRandomScalar(_bigIntPool* pool, std::mt19937& rng, u32 slot)
{
    u32* k = BigIntSlot(pool, slot);
    for (u32 i = 1; i < pool->width; ++i) {
        k[i] = rng();
    }
    k[0] = 0;
}

void BM_EcPointMultiply(benchmark::State& state, const char* oid)
{
    _cryptoLibraryInstance* instance = Instance();
    _bigIntPool* pool = GetBigIntPool(instance);
    const FpCurve* curve = GetCurveByOid(oid);
    std::mt19937 rng(1);
    for (auto _ : state) {
        SetCurve(pool, curve);
        LoadRandomScalar(pool, rng, SLOT_SCALAR);
        if (EcPointMultiply(instance, BigIntSlot(pool, SLOT_SCALAR)) != GK_SUCCESS) {
            state.SkipWithError("multiplication failed");
            break;
        }
    }
    state.counters["mults/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK_CAPTURE(BM_EcPointMultiply, cryptopro_a_256, "1.2.643.2.2.35.1")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EcPointMultiply, tc26_a_256, "1.2.643.7.1.2.1.1.1")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_EcPointMultiply, tc26_a_512, "1.2.643.7.1.2.1.2.1")->Unit(benchmark::kMicrosecond);

// Peer: signing a digest with the GOST engine of OpenSSL.
void BM_PeerGostSign(benchmark::State& state, const char* algorithm, const char* paramset, size_t digestLength)
{
    ENGINE_load_builtin_engines();
    ENGINE* engine = ENGINE_by_id("gost");
    if (engine == nullptr || ENGINE_init(engine) == 0 || ENGINE_set_default(engine, ENGINE_METHOD_ALL) == 0) {
        state.SkipWithError("GOST engine not available");
        return;
    }
    EVP_PKEY_CTX* keyContext = EVP_PKEY_CTX_new_id(OBJ_txt2nid(algorithm), engine);
    EVP_PKEY* key = nullptr;
    if (keyContext == nullptr || EVP_PKEY_keygen_init(keyContext) <= 0 ||
        EVP_PKEY_CTX_ctrl_str(keyContext, "paramset", paramset) <= 0 || EVP_PKEY_keygen(keyContext, &key) <= 0) {
        state.SkipWithError("key generation failed");
        EVP_PKEY_CTX_free(keyContext);
        ENGINE_finish(engine);
        ENGINE_free(engine);
        return;
    }
    EVP_PKEY_CTX* signContext = EVP_PKEY_CTX_new(key, engine);
    EVP_PKEY_sign_init(signContext);
    unsigned char digest[64];
    std::memset(digest, 0x5a, sizeof(digest));
    unsigned char signature[128];
    for (auto _ : state) {
        size_t length = sizeof(signature);
        if (EVP_PKEY_sign(signContext, signature, &length, digest, digestLength) <= 0) {
            state.SkipWithError("signing failed");
            break;
        }
    }
    state.counters["signs/s"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    EVP_PKEY_CTX_free(signContext);
    EVP_PKEY_free(key);
    EVP_PKEY_CTX_free(keyContext);
    ENGINE_finish(engine);
    ENGINE_free(engine);
}

BENCHMARK_CAPTURE(BM_PeerGostSign, gost2012_256_cryptopro_a, "gost2012_256", "A", 32)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PeerGostSign, gost2012_256_tc26_a, "gost2012_256", "TCA", 32)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PeerGostSign, gost2012_512_tc26_a, "gost2012_512", "A", 64)->Unit(benchmark::kMicrosecond);

}  // namespace
