// Throughput of the symmetric ciphers and modes over 1 KiB, 64 KiB and 1 MiB
// messages (context set-up included), beside the openssl GOST engine on the
// same work ("openssl/..." rows; Magma ECB is set beside the engine's
// magma-cbc, which has no ECB: one block operation per block either way).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CryptoLibrary/Keys.h"
#include "CryptoLibrary/Kernel/Library.h"
#include "EngineBench.h"

namespace {

// Measures bytes per second of whole cipher and MAC operations, with each iteration creating a
// context, processing one message and freeing the context. Ours selects the engine calls from an
// enum value, while Engine looks an openssl algorithm up by name and takes either a cipher path or
// a MAC path. Both report the message length times the iterations, so their rows compare directly.
// Keys, IVs and messages are fixed, and the two sides use different ones, so only speed can be
// compared, not output.
_secretKey* Key(u32 type)
{
    static std::vector<u8> mask(32, 0x3c);
    std::vector<u8> value(32);
    for (size_t i = 0; i < value.size(); ++i) value[i] = static_cast<u8>(7 * i + 1);
    u32 error = 0;
    return CreateKeyFromShares(BenchInstance(), type, value.data(), mask.data(), 32, nullptr, &error);
}

// Selects the key type, the block size and the calls in Ours. Gost89Ctr has its own context type
// and is handled apart; the rest share one context type and differ in the switch.
enum Algorithm {
    Gost89Ctr,
    MagmaEcb,
    MagmaCtr,
    KuznyechikEcb,
    KuznyechikCtr,
    MagmaCtrAcpkm,
    KuznyechikCtrAcpkm,
    KuznyechikMac,
    KuznyechikOmacAcpkm
};

void Ours(benchmark::State& state, Algorithm algorithm)
{
    const size_t length = static_cast<size_t>(state.range(0));
    // The extra 16 bytes leave room for one more block of the larger size after the message. MAC
    // results go to their own buffer.
    std::vector<u8> in(length, 0x5a), out(length + 16), mac(16);
    _secretKey* key = Key(algorithm == Gost89Ctr ? KEY_TYPE_GOST28147_89 : KEY_TYPE_GOSTR3412_2015);
    // The same IV serves each iteration, since the ciphertext is thrown away and nothing but the
    // time matters.
    u8 iv[16] = {1, 2, 3, 4, 5, 6, 7, 8};
    u32 error = 0;
    for (auto _ : state) {
        u64 n = 0;
        u32 status = GK_SUCCESS;
        if (algorithm == Gost89Ctr) {
            _gost89Context* c = Gost89_InitCTR(BenchInstance(), key, iv, nullptr, &error);
            status = Gost89_UpdateCTR(c, in.data(), length, out.data(), &n);
            Gost89_FinalCTR(c, out.data(), &n);
            FreeGost89Context(c);
        } else {
            _gostR3412Context* c = nullptr;
            switch (algorithm) {
            case MagmaEcb:
            case KuznyechikEcb:
                // The block size is what tells the two ciphers apart: 8 bytes is Magma, 16 is
                // Kuznyechik. 1 KiB is therefore 128 block operations for the first and 64 for the
                // second. The sizes used are multiples of 16, so no partial block is left and
                // there is no final call.
                c = GostR3412_InitECB(BenchInstance(), key, algorithm == MagmaEcb ? 8 : 16, &error);
                status = GostR3412_UpdateEncryptECB(c, in.data(), length, out.data(), &n);
                break;
            case MagmaCtr:
            case KuznyechikCtr:
                c = GostR3412_InitCTR(BenchInstance(), key, algorithm == MagmaCtr ? 8 : 16, iv, &error);
                status = GostR3412_UpdateCTR(c, in.data(), length, out.data(), &n);
                GostR3412_FinalCTR(c, out.data(), &n);
                break;
            case MagmaCtrAcpkm:
            case KuznyechikCtrAcpkm:
                c = GostR3412_InitCTR_ACPKM(BenchInstance(), key, algorithm == MagmaCtrAcpkm ? 8 : 16, iv, &error, 0);
                status = GostR3412_UpdateCTR_ACPKM(c, in.data(), length, out.data(), &n);
                GostR3412_FinalCTR_ACPKM(c, out.data(), &n);
                break;
            case KuznyechikMac:
                c = GostR3412_InitMAC(BenchInstance(), key, 16, &error);
                status = GostR3412_UpdateMAC(c, in.data(), length);
                GostR3412_FinalMAC(c, mac.data());
                break;
            case KuznyechikOmacAcpkm:
                c = GostR3412_InitOMAC_ACPKM(BenchInstance(), key, 16, &error, 0, 0);
                status = GostR3412_UpdateOMAC_ACPKM(c, in.data(), length);
                GostR3412_FinalOMAC_ACPKM(c, mac.data());
                break;
            default: break;
            }
            // Freed before the status is looked at, so leaving the loop on an error does not leak
            // the context.
            FreeGostR3412Context(c);
        }
        if (status != GK_SUCCESS) {
            state.SkipWithError("operation failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
    DeleteKey(BenchInstance(), key);
}

// The engine of openssl, loaded through a configuration written here.
bool LoadEngine()
{
    // Runs once, and later cases reuse the stored outcome.
    static bool loaded = [] {
        const char* path = "/tmp/gostkern-bench-openssl.cnf";
        FILE* f = fopen(path, "w");
        if (f == nullptr) return false;
        fputs("openssl_conf = openssl_def\n[openssl_def]\nengines = engine_section\n[engine_section]\n"
              "gost = gost_section\n[gost_section]\nengine_id = gost\ndefault_algorithms = ALL\n",
              f);
        fclose(f);
        // Must come before the init call: with null settings openssl takes the configuration path
        // from this variable.
        setenv("OPENSSL_CONF", path, 1);
        return OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr) == 1;
    }();
    return loaded;
}

void Engine(benchmark::State& state, const char* name, bool isMac)
{
    const size_t length = static_cast<size_t>(state.range(0));
    // The output has 32 spare bytes for what the final call may add. The IV is at least as long as
    // these ciphers need, and openssl reads only the length that the cipher declares.
    std::vector<unsigned char> in(length, 0x5a), out(length + 32), key(32, 0x11), iv(32, 0x01);
    const bool loaded = LoadEngine();
    // Looked up after LoadEngine, because names that the engine registers cannot be found before
    // it is loaded.
    const EVP_CIPHER* cipher = isMac ? nullptr : EVP_get_cipherbyname(name);
    const EVP_MD* md = isMac ? EVP_get_digestbyname(name) : nullptr;
    // One of the two pointers is null by design, so only both being null means that the name is
    // unknown.
    if (!loaded || (cipher == nullptr && md == nullptr)) {
        state.SkipWithError("engine algorithm not available");
        return;
    }
    EVP_PKEY* macKey = nullptr;
    if (isMac) {
        // As "openssl dgst -mac <name> -macopt hexkey:..." makes its key.
        EVP_PKEY_CTX* pctx = EVP_PKEY_CTX_new_id(EVP_MD_type(md), nullptr);
        // 64 hex digits of 1 decode to 32 bytes of 0x11, the same key bytes that the cipher path
        // uses. The && and || order stops at the first failing step, and the context is freed on
        // both ways out.
        if (pctx == nullptr || EVP_PKEY_keygen_init(pctx) <= 0 ||
            EVP_PKEY_CTX_ctrl_str(pctx, "hexkey", std::string(64, '1').c_str()) <= 0 ||
            EVP_PKEY_keygen(pctx, &macKey) <= 0) {
            EVP_PKEY_CTX_free(pctx);
            state.SkipWithError("engine MAC key not available");
            return;
        }
        EVP_PKEY_CTX_free(pctx);
    }
    for (auto _ : state) {
        int outl = 0;
        if (isMac) {
            // A new context per message, as on the cipher path and in Ours, so set-up is counted
            // on both sides. The MAC key is made once, outside the loop.
            EVP_MD_CTX* ctx = EVP_MD_CTX_new();
            EVP_DigestSignInit(ctx, nullptr, md, nullptr, macKey);
            EVP_DigestSignUpdate(ctx, in.data(), length);
            // Goes in as the room in out and comes back as the length of the MAC, so it is set
            // anew for each message.
            size_t size = out.size();
            EVP_DigestSignFinal(ctx, out.data(), &size);
            EVP_MD_CTX_free(ctx);
        } else {
            EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
            EVP_EncryptInit_ex(ctx, cipher, nullptr, key.data(), iv.data());
            // With padding on, a CBC message of whole blocks would grow by one more: 1024 bytes
            // would become 1032 with an 8-byte block. It is set after the init, which is what
            // fixes the cipher.
            EVP_CIPHER_CTX_set_padding(ctx, 0);
            EVP_EncryptUpdate(ctx, out.data(), &outl, in.data(), static_cast<int>(length));
            // The output address is worked out from the count of the update call before this call
            // overwrites outl.
            EVP_EncryptFinal_ex(ctx, out.data() + outl, &outl);
            EVP_CIPHER_CTX_free(ctx);
        }
        benchmark::DoNotOptimize(out.data());
    }
    // Null on the cipher path, which EVP_PKEY_free accepts.
    EVP_PKEY_free(macKey);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(length));
}

void Sizes(benchmark::internal::Benchmark* b)
{
    // 1024, 65536 and 1048576 bytes: whole numbers of 8-byte and 16-byte blocks, and small enough
    // for the int length that EVP_EncryptUpdate takes.
    b->Arg(1024)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);
}

// Each engine row is followed by its openssl counterpart, except the last, kuznyechik_omac_acpkm,
// which stands alone.
BENCHMARK_CAPTURE(Ours, gost89_ctr, Gost89Ctr)->Apply(Sizes);
BENCHMARK_CAPTURE(Engine, openssl_gost89_cnt_12, "gost89-cnt-12", false)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, magma_ecb, MagmaEcb)->Apply(Sizes);
BENCHMARK_CAPTURE(Engine, openssl_magma_cbc, "magma-cbc", false)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, magma_ctr, MagmaCtr)->Apply(Sizes);
BENCHMARK_CAPTURE(Engine, openssl_magma_ctr, "magma-ctr", false)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, magma_ctr_acpkm, MagmaCtrAcpkm)->Apply(Sizes);
BENCHMARK_CAPTURE(Engine, openssl_magma_ctr_acpkm, "magma-ctr-acpkm", false)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, kuznyechik_ecb, KuznyechikEcb)->Apply(Sizes);
BENCHMARK_CAPTURE(Engine, openssl_kuznyechik_ecb, "kuznyechik-ecb", false)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, kuznyechik_ctr, KuznyechikCtr)->Apply(Sizes);
BENCHMARK_CAPTURE(Engine, openssl_kuznyechik_ctr, "kuznyechik-ctr", false)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, kuznyechik_ctr_acpkm, KuznyechikCtrAcpkm)->Apply(Sizes);
BENCHMARK_CAPTURE(Engine, openssl_kuznyechik_ctr_acpkm, "kuznyechik-ctr-acpkm", false)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, kuznyechik_omac, KuznyechikMac)->Apply(Sizes);
BENCHMARK_CAPTURE(Engine, openssl_kuznyechik_mac, "kuznyechik-mac", true)->Apply(Sizes);
BENCHMARK_CAPTURE(Ours, kuznyechik_omac_acpkm, KuznyechikOmacAcpkm)->Apply(Sizes);

}  // namespace
