// Scalar multiplications per second on the 256-bit and 512-bit curves, and
// in the same run two peer figures from OpenSSL's GOST engine: signing (one
// multiplication of the base point per signature) and VKO (one
// multiplication of another point).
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
#include "EngineBench.h"

namespace {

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
    _cryptoLibraryInstance* instance = BenchInstance();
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

// OpenSSL's GOST engine, loaded once for the peer figures; null when absent.
ENGINE* PeerEngine()
{
    static ENGINE* engine = [] {
        ENGINE_load_builtin_engines();
        ENGINE* e = ENGINE_by_id("gost");
        if (e == nullptr) {
            return e;
        }
        if (ENGINE_init(e) == 0 || ENGINE_set_default(e, ENGINE_METHOD_ALL) == 0) {
            ENGINE_free(e);
            return static_cast<ENGINE*>(nullptr);
        }
        return e;
    }();
    return engine;
}

// A fresh key of the engine on the named parameter set, or null.
EVP_PKEY* PeerKey(ENGINE* engine, const char* algorithm, const char* paramset)
{
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_id(OBJ_txt2nid(algorithm), engine);
    EVP_PKEY* key = nullptr;
    if (context == nullptr || EVP_PKEY_keygen_init(context) <= 0 ||
        EVP_PKEY_CTX_ctrl_str(context, "paramset", paramset) <= 0 || EVP_PKEY_keygen(context, &key) <= 0) {
        key = nullptr;
    }
    EVP_PKEY_CTX_free(context);
    return key;
}

// Peer: signing a digest with the GOST engine of OpenSSL. Its signing
// multiplies the fixed base point, which the engine does with a routine of
// its own, about three times as fast as its multiplication of another point.
void BM_PeerGostSign(benchmark::State& state, const char* algorithm, const char* paramset, size_t digestLength)
{
    ENGINE* engine = PeerEngine();
    if (engine == nullptr) {
        state.SkipWithError("GOST engine not available");
        return;
    }
    EVP_PKEY* key = PeerKey(engine, algorithm, paramset);
    if (key == nullptr) {
        state.SkipWithError("key generation failed");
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
}

BENCHMARK_CAPTURE(BM_PeerGostSign, gost2012_256_cryptopro_a, "gost2012_256", "A", 32)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PeerGostSign, gost2012_256_tc26_a, "gost2012_256", "TCA", 32)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PeerGostSign, gost2012_512_tc26_a, "gost2012_512", "A", 64)->Unit(benchmark::kMicrosecond);

// Peer: VKO with the GOST engine, one multiplication of another key's public
// point (a point of no table) and a digest of the result.
void BM_PeerGostVko(benchmark::State& state, const char* algorithm, const char* paramset)
{
    ENGINE* engine = PeerEngine();
    if (engine == nullptr) {
        state.SkipWithError("GOST engine not available");
        return;
    }
    EVP_PKEY* key = PeerKey(engine, algorithm, paramset);
    EVP_PKEY* other = PeerKey(engine, algorithm, paramset);
    EVP_PKEY_CTX* context = key != nullptr && other != nullptr ? EVP_PKEY_CTX_new(key, engine) : nullptr;
    unsigned char ukm[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    if (context == nullptr || EVP_PKEY_derive_init(context) <= 0 || EVP_PKEY_derive_set_peer(context, other) <= 0 ||
        EVP_PKEY_CTX_ctrl(context, -1, -1, EVP_PKEY_CTRL_SET_IV, sizeof(ukm), ukm) <= 0) {
        state.SkipWithError("VKO set-up failed");
    } else {
        unsigned char out[64];
        for (auto _ : state) {
            size_t length = sizeof(out);
            if (EVP_PKEY_derive(context, out, &length) <= 0) {
                state.SkipWithError("VKO failed");
                break;
            }
        }
        state.counters["mults/s"] =
            benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    }
    EVP_PKEY_CTX_free(context);
    EVP_PKEY_free(other);
    EVP_PKEY_free(key);
}

BENCHMARK_CAPTURE(BM_PeerGostVko, gost2012_256_cryptopro_a, "gost2012_256", "A")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PeerGostVko, gost2012_256_tc26_a, "gost2012_256", "TCA")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PeerGostVko, gost2012_512_tc26_a, "gost2012_512", "A")->Unit(benchmark::kMicrosecond);

}  // namespace
