// GOST R 34.10-2012 sign and verify rates of the engine, beside those of
// openssl's GOST engine measured in the same run, on the same curves (tc26
// 256-bit set A, tc26 512-bit set A; signing also on CryptoPro-A, the rows
// "256-CryptoPro-A") over digests of the curve size. The
// Prng cases run on an instance whose random bytes (the scalars, the
// blinding and the pool overwrites) come from the engine's PRNG.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "CryptoLibrary/Kernel/Library.h"
#include "CryptoLibrary/Kernel/RandomTests.h"
#include "EngineBench.h"

namespace {

// Measures how many signatures and verifications per second two implementations reach on fixed
// digests. The engine cases take an instance, make a key on it outside the timed loop, and then
// repeat one call; the openssl cases do the same with an EVP key once the GOST engine is loaded.
// The second instance and the openssl configuration are set up on first use and shared by later
// cases. A set-up that yields no instance or no openssl key marks the case as skipped, so the
// remaining rows still run.
const char* const TC26_256_A = "1.2.643.7.1.2.1.1.1";
const char* const TC26_512_A = "1.2.643.7.1.2.1.2.1";
const char* const CRYPTOPRO_A = "1.2.643.2.2.35.1";

// A second instance whose random bytes come from the engine's PRNG, as in
// the service (BenchInstance draws from the system source directly).
_cryptoLibraryInstance* PrngInstance()
{
    // Built once, on the first call, and kept for the life of the process. If the system gives no
    // entropy the pointer stays null, and the callers then skip their case.
    static _cryptoLibraryInstance* instance = [] {
        _cryptoLibraryInstance* created = nullptr;
        u32 error = 0;
        uint8_t seed[32];
        // A seed that fails TestRandomSequence is thrown away and a new one drawn, so the
        // generator starts only from a sequence that passes.
        do {
            if (getentropy(seed, sizeof(seed)) != 0) {
                return created;
            }
        } while (TestRandomSequence(seed, nullptr) != GK_SUCCESS);
        BenchInstance();
        created = gostkern_internal::CreateReadyInstance(nullptr, &error);
        _prngInitDataAdvanced* data = CreatePrngInitData(PRNG_INIT_SEED, nullptr, 0, seed, nullptr, &error);
        // The state is stored before randomBytes is switched over. In the other order the instance
        // would briefly name a generator that has no state yet.
        created->prngState = PrngInitAdvanced(created, data, &error);
        created->randomBytes = GetRandomBytesAdvanced;
        FreePrngInitData(data);
        memset(seed, 0, sizeof(seed));
        return created;
    }();
    return instance;
}

// pub has room for the larger case, two 64-byte coordinates; a 256-bit key fills the first 64
// bytes.
struct EngineKey {
    _secretKey* key;
    uint8_t pub[128];
    size_t n;
};

// A key on tc26 256-bit or 512-bit set A, or on the 256-bit curve named.
EngineKey MakeKey(_cryptoLibraryInstance* instance, bool wide, const char* curve = nullptr)
{
    // Value-initialised, so pub is all zeros if no public key can be made.
    EngineKey k{};
    u32 error = 0;
    // A named curve takes precedence over the default for the size. The key type still follows
    // wide alone, so a named curve must match that size.
    k.key = CreateKey(instance, wide ? KEY_TYPE_GOSTR3410_2012_512 : KEY_TYPE_GOSTR3410_2012_256_SIGN,
                      curve != nullptr ? curve : wide ? TC26_512_A : TC26_256_A, &error);
    k.n = wide ? 64 : 32;
    uint64_t length = 0;
    uint8_t* pub = CreatePublicKey(instance, k.key, &length, &error);
    if (pub != nullptr) {
        memcpy(k.pub, pub, length);
        // The engine hands over a heap buffer that the caller owns; its bytes are copied into the
        // struct first, so only the private key is left for the caller to delete.
        free(pub);
    }
    return k;
}

// Key creation and deletion stay outside the loop, so the rate covers signing alone. The key
// belongs to the instance it was made on and is deleted through the same one.
void EngineSignOn(benchmark::State& state, _cryptoLibraryInstance* instance, bool wide, const char* curve = nullptr)
{
    if (instance == nullptr) {
        state.SkipWithError("no instance");
        return;
    }
    EngineKey k = MakeKey(instance, wide, curve);
    // Sized for the 512-bit case. A 256-bit curve uses the first 32 bytes of the digest and 64 of
    // the signature.
    uint8_t digest[64], sig[128];
    memset(digest, 0x5A, sizeof(digest));
    for (auto _ : state) {
        if (GostR3410_SignHash(instance, k.key, digest, sig) != GK_SUCCESS) {
            state.SkipWithError("sign failed");
            break;
        }
        benchmark::DoNotOptimize(sig);
    }
    state.SetItemsProcessed(state.iterations());
    DeleteKey(instance, k.key);
}

// One signature is made before timing starts and then checked again and again. Verification gets
// the raw public key bytes, which do not name their curve, so the curve identifier passed here
// must be the one MakeKey chose for the same wide.
void EngineVerifyOn(benchmark::State& state, _cryptoLibraryInstance* instance, bool wide)
{
    if (instance == nullptr) {
        state.SkipWithError("no instance");
        return;
    }
    EngineKey k = MakeKey(instance, wide);
    uint8_t digest[64], sig[128];
    memset(digest, 0x5A, sizeof(digest));
    GostR3410_SignHash(instance, k.key, digest, sig);
    for (auto _ : state) {
        if (GostR3410_VerifyHash(instance, k.pub, digest, sig, wide ? TC26_512_A : TC26_256_A) != GK_SUCCESS) {
            state.SkipWithError("verify failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    DeleteKey(instance, k.key);
}

void EngineSign(benchmark::State& state, bool wide) { EngineSignOn(state, BenchInstance(), wide); }
void EngineVerify(benchmark::State& state, bool wide) { EngineVerifyOn(state, BenchInstance(), wide); }
void EngineSignPrng(benchmark::State& state, bool wide) { EngineSignOn(state, PrngInstance(), wide); }
void EngineSignPrngCryptoProA(benchmark::State& state) { EngineSignOn(state, PrngInstance(), false, CRYPTOPRO_A); }
void EngineVerifyPrng(benchmark::State& state, bool wide) { EngineVerifyOn(state, PrngInstance(), wide); }

// openssl with its GOST engine, loaded through a configuration file.
bool LoadOpensslGost()
{
    // A static result, so the configuration is loaded once and later cases reuse the outcome,
    // failure included.
    static bool loaded = [] {
        char path[] = "/tmp/gostkern-bench-XXXXXX";
        int fd = mkstemp(path);
        if (fd < 0) {
            return false;
        }
        const char text[] = "openssl_conf = openssl_def\n[openssl_def]\nengines = engine_section\n"
                            "[engine_section]\ngost = gost_section\n[gost_section]\nengine_id = gost\n"
                            "default_algorithms = ALL\n";
        // The trailing NUL of the array is left out, and a short write counts as a failure, so a
        // truncated configuration is never loaded.
        bool written = write(fd, text, sizeof(text) - 1) == static_cast<ssize_t>(sizeof(text) - 1);
        close(fd);
        OPENSSL_INIT_SETTINGS* settings = OPENSSL_INIT_new();
        OPENSSL_INIT_set_config_filename(settings, path);
        bool ok = written && OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, settings) == 1;
        OPENSSL_INIT_free(settings);
        // The file is needed only while the configuration is being read, so it can go as soon as
        // the load returns, whether or not that succeeded.
        unlink(path);
        return ok;
    }();
    return loaded;
}

// paramset "A" of gost2012_256 is CryptoPro-A, "TCA" tc26 256-bit set A.
EVP_PKEY* OpensslKey(bool wide, const char* paramset = nullptr)
{
    // The lookup by name finds algorithms offered by a provider. An engine registers its key
    // methods by NID, so the second lookup is the one that can reach it.
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, wide ? "gost2012_512" : "gost2012_256", nullptr);
    if (ctx == nullptr) {
        ctx = EVP_PKEY_CTX_new_id(wide ? 980 : 979, nullptr);  // NID_id_GostR3410_2012_512 / _256
    }
    EVP_PKEY* key = nullptr;
    // The parameter set has to be chosen between the init and the key generation. If a step fails,
    // key stays null and the caller reports the engine as unavailable.
    if (ctx != nullptr && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_CTX_ctrl_str(ctx, "paramset", paramset != nullptr ? paramset : wide ? "A" : "TCA") > 0) {
        EVP_PKEY_keygen(ctx, &key);
    }
    EVP_PKEY_CTX_free(ctx);
    return key;
}

void OpensslSign(benchmark::State& state, bool wide, const char* paramset = nullptr)
{
    EVP_PKEY* key = LoadOpensslGost() ? OpensslKey(wide, paramset) : nullptr;
    if (key == nullptr) {
        state.SkipWithError("openssl GOST engine unavailable");
        return;
    }
    unsigned char digest[64], sig[128];
    memset(digest, 0x5A, sizeof(digest));
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    // One context is initialised once and reused for each signature, so its set-up is not part of
    // the measured time.
    EVP_PKEY_sign_init(ctx);
    for (auto _ : state) {
        // EVP_PKEY_sign reads length as the room in sig and overwrites it with the size written,
        // so it is set again before each call.
        size_t length = sizeof(sig);
        if (EVP_PKEY_sign(ctx, sig, &length, digest, wide ? 64 : 32) != 1) {
            state.SkipWithError("openssl sign failed");
            break;
        }
        benchmark::DoNotOptimize(sig);
    }
    state.SetItemsProcessed(state.iterations());
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
}

void OpensslVerify(benchmark::State& state, bool wide)
{
    EVP_PKEY* key = LoadOpensslGost() ? OpensslKey(wide) : nullptr;
    if (key == nullptr) {
        state.SkipWithError("openssl GOST engine unavailable");
        return;
    }
    unsigned char digest[64], sig[128];
    memset(digest, 0x5A, sizeof(digest));
    size_t length = sizeof(sig);
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    EVP_PKEY_sign_init(ctx);
    EVP_PKEY_sign(ctx, sig, &length, digest, wide ? 64 : 32);
    // The same context moves from signing to verifying. length still holds the size the signing
    // call wrote, which is what the verification must be given.
    EVP_PKEY_verify_init(ctx);
    for (auto _ : state) {
        if (EVP_PKEY_verify(ctx, sig, length, digest, wide ? 64 : 32) != 1) {
            state.SkipWithError("openssl verify failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    EVP_PKEY_CTX_free(ctx);
    EVP_PKEY_free(key);
}

}  // namespace

// Engine and openssl rows for the same operation and size are registered next to each other, so
// they run back to back and can be compared line by line.
BENCHMARK_CAPTURE(EngineSign, 256, false);
BENCHMARK_CAPTURE(OpensslSign, 256, false);
BENCHMARK_CAPTURE(EngineVerify, 256, false);
BENCHMARK_CAPTURE(OpensslVerify, 256, false);
BENCHMARK_CAPTURE(EngineSign, 512, true);
BENCHMARK_CAPTURE(OpensslSign, 512, true);
BENCHMARK_CAPTURE(EngineVerify, 512, true);
BENCHMARK_CAPTURE(OpensslVerify, 512, true);
BENCHMARK_CAPTURE(EngineSignPrng, 256, false);
// This function takes no captured arguments, so the row name is set by hand to the function/case
// form that BENCHMARK_CAPTURE produces.
BENCHMARK(EngineSignPrngCryptoProA)->Name("EngineSignPrng/256-CryptoPro-A");
BENCHMARK_CAPTURE(OpensslSign, 256-CryptoPro-A, false, "A");
BENCHMARK_CAPTURE(EngineVerifyPrng, 256, false);
BENCHMARK_CAPTURE(EngineSignPrng, 512, true);
BENCHMARK_CAPTURE(EngineVerifyPrng, 512, true);
