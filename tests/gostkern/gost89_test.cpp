// GOST 28147-89 modes: known answers with key meshing, streaming, edge cases, faults.
#include <gtest/gtest.h>

#include <cstring>

#include "CryptoLibrary/Gost28147_89/Gost28147_89.h"
#include "CryptoLibrary/Gost28147_89/Gost89Sboxes.h"
#include "CryptoLibrary/FaultSeam.h"
#include "CryptoLibrary/EngineUtils.h"
#include "Gost89TestSupport.h"
#include "Vectors.h"

using namespace enginetest;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// Runs the three GOST 28147-89 modes through their Init, Update and Final calls, partly by way of
// runGost89, which gives a whole message's output in one go. Except for the bare counter step, the
// tests first build a ReadyInstance, then a key on it, then a context from both, and blocking the
// instance disables contexts already open. The output count n is carried from call to call and
// marks where the next bytes go in the output buffer. RawSbox turns the vector file's S-box names
// into tables; null is its answer for param-Z and also for an unknown name, which is recorded as a
// failure too.
const u8* RawSbox(const std::string& name)
{
    if (name == "id-Gost28147-89-CryptoPro-A-ParamSet") return kSboxCryptoProA;
    if (name == "id-Gost28147-89-CryptoPro-B-ParamSet") return kSboxCryptoProB;
    if (name == "id-Gost28147-89-CryptoPro-C-ParamSet") return kSboxCryptoProC;
    if (name == "id-Gost28147-89-CryptoPro-D-ParamSet") return kSboxCryptoProD;
    if (name == "id-Gost28147-89-TestParamSet") return kSboxTestParamSet;
    if (name == "id-GostR3411-94-TestParamSet") return kSboxR3411TestParamSet;
    if (name == "id-tc26-gost-28147-param-Z") return nullptr;
    ADD_FAILURE() << "unknown S-box " << name;
    return nullptr;
}

}  // namespace

// Every ECB, CFB and counter-mode example of the vector file (the 4 GiB ones
// excepted), encrypting and decrypting.
TEST(Gost89Modes, KnownAnswers)
{
    ReadyInstance ready;
    int seen = 0;
    for (const auto& block : testsupport::readVectors("gost28147.txt")) {
        if (!block.has("name")) continue;
        const std::string& name = block.at("name");
        Gost89Mode mode;
        // rfind with position 0 matches only at the start, so this is a prefix test; named blocks
        // of other kinds, such as the S-box rows, fall through to the continue.
        if (name.rfind("g89-ecb-", 0) == 0) mode = Gost89Mode::Ecb;
        else if (name.rfind("g89-cfb-", 0) == 0) mode = Gost89Mode::Cfb;
        else if (name.rfind("g89-cnt-", 0) == 0) mode = Gost89Mode::Ctr;
        else continue;
        // The length counts only where the block spells out no plaintext: it then sizes the
        // zero-filled message at line level below, and a block with neither gets one 8-byte block.
        u64 length = block.has("plaintext_len") ? std::stoull(block.at("plaintext_len")) : 8;
        // The limit is 64 MiB, 67108864 bytes. Skipping before the counter goes up keeps the long
        // runs out of the minimum checked at the end.
        if (length > (64u << 20)) continue;  // the 4 GiB runs
        ++seen;
        Bytes plain = block.has("plaintext") ? fromHex(block.at("plaintext")) : Bytes(length, 0);
        // Vectors without an iv still need an argument for the shared call, so eight zero bytes
        // stand in.
        Bytes iv = block.has("iv") ? fromHex(block.at("iv")) : Bytes(8, 0);
        KeyHolder key(ready.get(), KEY_TYPE_GOST28147_89, fromHex(block.at("key")), seen);
        const u8* sbox = RawSbox(block.at("sbox"));
        Bytes cipher = runGost89(mode, true, ready.get(), key.get(), iv, sbox, plain);
        // Vectors that give the full ciphertext are also decrypted back; those that give only its
        // last 16 bytes are checked in the encrypting direction alone.
        if (block.has("ciphertext")) {
            EXPECT_EQ(toHex(cipher), block.at("ciphertext")) << name;
            EXPECT_EQ(toHex(runGost89(mode, false, ready.get(), key.get(), iv, sbox, cipher)), toHex(plain)) << name;
        } else {
            // Guards the unsigned subtraction below: with fewer than 16 bytes, size() - 16 would
            // wrap to a huge index.
            ASSERT_GE(cipher.size(), 16u);
            EXPECT_EQ(toHex(&cipher[cipher.size() - 16], 16), block.at("ciphertext_last16")) << name;
        }
    }
    // Without a minimum the test would pass having compared nothing, for instance if the names in
    // the file changed.
    EXPECT_GE(seen, 12);
}

// ECB meshes after the 128th block: 1024 bytes equal 128 single blocks under
// the key, and block 129 differs from the same block under the first key.
TEST(Gost89Modes, EcbMeshPoint)
{
    ReadyInstance ready;
    // A fixed seed gives the same key and block on each run, so a failure can be repeated.
    std::mt19937_64 rng(5);
    KeyHolder key(ready.get(), KEY_TYPE_GOST28147_89, randomBytes(rng, 32));
    Bytes block = randomBytes(rng, 8);
    Bytes msg;
    // 129 copies of one block make 1032 bytes, one block past the mesh point. As ECB has no
    // chaining, equal plaintext blocks can differ in ciphertext only through a change of key.
    for (int i = 0; i < 129; ++i) msg.insert(msg.end(), block.begin(), block.end());
    Bytes out = runGost89(Gost89Mode::Ecb, true, ready.get(), key.get(), {}, nullptr, msg);
    Bytes single = runGost89(Gost89Mode::Ecb, true, ready.get(), key.get(), {}, nullptr, block);
    // Block 128 starts at 127 * 8 = 1016 and must still be under the first key; block 129 starts
    // at 1024. Together the two checks pin the change of key to exactly that boundary.
    EXPECT_EQ(Bytes(out.begin() + 1016, out.begin() + 1024), single);
    EXPECT_NE(Bytes(out.begin() + 1024, out.end()), single);
    // Decryption has to change keys at the same block, or the last block would come back wrong.
    EXPECT_EQ(runGost89(Gost89Mode::Ecb, false, ready.get(), key.get(), {}, nullptr, out), msg);
}

// Cuts a 15-byte message into 3 + 2 + 10 bytes, none of them a whole number of blocks, and
// compares with the message done at once. PartFinal has to hand out the pending bytes yet keep the
// context open and its place within the keystream block.
TEST(Gost89Modes, CounterPartFinalContinuesTheKeystream)
{
    ReadyInstance ready;
    std::mt19937_64 rng(15);
    KeyHolder key(ready.get(), KEY_TYPE_GOST28147_89, randomBytes(rng, 32));
    Bytes iv = randomBytes(rng, 8), msg = randomBytes(rng, 15);
    Bytes whole = runGost89(Gost89Mode::Ctr, true, ready.get(), key.get(), iv, nullptr, msg);
    u32 error = 0;
    Gost89Context c;
    c.context = Gost89_InitCTR(ready.get(), key.get(), iv.data(), nullptr, &error);
    ASSERT_NE(c.context, nullptr);
    Bytes out(15);
    u64 n = 0;
    // out.data() is passed unchanged in all the calls and n is not reset, so each part lands
    // behind the one before: n is 3 after the first part and 15 at the end.
    EXPECT_EQ(Gost89_UpdateCTR(c.context, &msg[0], 3, out.data(), &n), GK_SUCCESS);
    EXPECT_EQ(Gost89_PartFinalCTR(c.context, out.data(), &n), GK_SUCCESS);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(Gost89_UpdateCTR(c.context, &msg[3], 2, out.data(), &n), GK_SUCCESS);
    EXPECT_EQ(Gost89_PartFinalCTR(c.context, out.data(), &n), GK_SUCCESS);
    // These 10 bytes take the last 3 bytes of the first keystream block, then 7 of the second, so
    // both a resumed block and a fresh one are covered.
    EXPECT_EQ(Gost89_UpdateCTR(c.context, &msg[5], 10, out.data(), &n), GK_SUCCESS);
    EXPECT_EQ(Gost89_FinalCTR(c.context, out.data(), &n), GK_SUCCESS);
    EXPECT_EQ(n, 15u);
    EXPECT_EQ(out, whole);
    EXPECT_EQ(Gost89_FinalCTR(c.context, out.data(), &n), GK_ERROR_CONTEXT);  // closed
    EXPECT_EQ(Gost89_UpdateCTR(c.context, &msg[0], 1, out.data(), &n), GK_ERROR_CONTEXT);
}

// Checks one counter step where its sums overflow. The low word adds 0x01010101 modulo 2^32; the
// high word adds 0x01010104 modulo 2^32 - 1, where a carry out of the top comes back in as 1.
TEST(Gost89Modes, CounterStepAtTheModulus)
{
    // No instance or key is involved: the test fills in ivRegister of a zeroed context by hand.
    _gost89Context c = {};
    struct Row {
        // In the first row the sum is exactly 0xFFFFFFFF and has to stay so, not become 0. In the
        // second it is 2^32, which wraps to 0 and gains the carry, giving 1. The third has no
        // overflow.
        u32 n4, expected;
    } rows[] = {{0xFFFFFFFFu - 0x01010104u, 0xFFFFFFFFu}, {0xFFFFFFFFu - 0x01010104u + 1, 1}, {0, 0x01010104u}};
    for (const Row& r : rows) {
        u32 n3 = 0xFFFFFFFFu;
        // The low word sits in bytes 0 to 3 of the register and the high word in bytes 4 to 7,
        // both little-endian. This helper takes a count of words, while BytesToWordsLE below takes
        // a count of bytes.
        WordsToBytesLE(&n3, 1, c.ivRegister);
        WordsToBytesLE(&r.n4, 1, c.ivRegister + 4);
        Gost89CtrStep(&c);
        u32 out3, out4;
        BytesToWordsLE(c.ivRegister, 4, &out3);
        BytesToWordsLE(c.ivRegister + 4, 4, &out4);
        // 0xFFFFFFFF + 0x01010101 is 0x101010100, and dropping the carry leaves 0x01010100. That
        // carry must not leak into the high word, whose expected values leave no room for it.
        EXPECT_EQ(out3, 0x01010100u);
        EXPECT_EQ(out4, r.expected) << std::hex << r.n4;
    }
}

// Pins down which error each misuse gives: BAD_ARGS for a wrong key type, missing pointer or bad
// length, CONTEXT for a context of another mode or a closed one, and LIBRARY once the instance is
// blocked. The order matters, since later checks rely on contexts that earlier refused calls left
// usable.
TEST(Gost89Modes, ArgumentsLengthsAndModes)
{
    ReadyInstance ready;
    KeyHolder key(ready.get(), KEY_TYPE_GOST28147_89, Bytes(32, 1));
    // Same bytes as the good key, so only the key's type can be the ground for refusing it.
    KeyHolder other(ready.get(), KEY_TYPE_GOSTR3412_2015, Bytes(32, 1));
    Bytes iv(8, 2), in(16, 3), out(32);
    u32 error = 0;
    EXPECT_EQ(Gost89_InitECB(ready.get(), other.get(), nullptr, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    EXPECT_EQ(Gost89_InitCFB(ready.get(), other.get(), iv.data(), nullptr, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    EXPECT_EQ(Gost89_InitCTR(ready.get(), other.get(), iv.data(), nullptr, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    EXPECT_EQ(Gost89_InitCTR(ready.get(), key.get(), nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    // With no place to put an error code, Init gives up even though the instance and key are good.
    EXPECT_EQ(Gost89_InitECB(ready.get(), key.get(), nullptr, nullptr), nullptr);

    Gost89Context ecb, cfb, ctr;
    ecb.context = Gost89_InitECB(ready.get(), key.get(), nullptr, &error);
    cfb.context = Gost89_InitCFB(ready.get(), key.get(), iv.data(), nullptr, &error);
    ctr.context = Gost89_InitCTR(ready.get(), key.get(), iv.data(), nullptr, &error);
    ASSERT_TRUE(ecb.context && cfb.context && ctr.context);
    u64 n = 0;
    // 12 bytes is one and a half blocks, and ECB accepts only whole ones in either direction.
    EXPECT_EQ(Gost89_EncryptUpdateECB(ecb.context, in.data(), 12, out.data(), &n), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(Gost89_DecryptUpdateECB(ecb.context, in.data(), 12, out.data(), &n), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(Gost89_EncryptUpdateECB(ecb.context, in.data(), 0, out.data(), &n), GK_ERROR_BAD_ARGS);
    // The refused calls must leave the count alone, as it also tells where the next output goes.
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(Gost89_UpdateCTR(ctr.context, in.data(), 0, out.data(), &n), GK_ERROR_BAD_ARGS);
    // An empty update is allowed in CFB, though ECB and counter mode refuse it just above.
    EXPECT_EQ(Gost89_EncryptUpdateCFB(cfb.context, in.data(), 0, out.data(), &n), GK_SUCCESS);
    // A context remembers the mode it was opened for, and the calls of another mode refuse it
    // without closing it: all three contexts are used again below.
    EXPECT_EQ(Gost89_EncryptUpdateCFB(ecb.context, in.data(), 8, out.data(), &n), GK_ERROR_CONTEXT);
    EXPECT_EQ(Gost89_UpdateCTR(cfb.context, in.data(), 8, out.data(), &n), GK_ERROR_CONTEXT);
    EXPECT_EQ(Gost89_FinalECB(ctr.context), GK_ERROR_CONTEXT);
    // A 5-byte CFB message: Update writes nothing, Final the 5 bytes.
    EXPECT_EQ(Gost89_EncryptUpdateCFB(cfb.context, in.data(), 5, out.data(), &n), GK_SUCCESS);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(Gost89_EncryptFinalCFB(cfb.context, out.data(), &n), GK_SUCCESS);
    EXPECT_EQ(n, 5u);
    EXPECT_EQ(Gost89_FinalECB(ecb.context), GK_SUCCESS);
    // Final closed the context, so a second Final and any further update are refused.
    EXPECT_EQ(Gost89_FinalECB(ecb.context), GK_ERROR_CONTEXT);
    EXPECT_EQ(Gost89_EncryptUpdateECB(ecb.context, in.data(), 8, out.data(), &n), GK_ERROR_CONTEXT);
    // A blocked instance: 16 everywhere.
    BlockLibraryInstance(ready.get());
    // The counter context is still open, so the blocked instance is the only reason left for this
    // refusal.
    EXPECT_EQ(Gost89_UpdateCTR(ctr.context, in.data(), 8, out.data(), &n), GK_ERROR_LIBRARY);
    EXPECT_EQ(Gost89_InitECB(ready.get(), key.get(), nullptr, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_LIBRARY);
}

// A disturbed block computation fails its inverse check in every mode and
// direction: 19, and the instance is blocked for good.
TEST(Gost89Modes, FaultBlocksTheInstance)
{
    enum Step { EcbEncrypt, EcbDecrypt, CfbEncrypt, CfbDecrypt, CfbFinal, CtrUpdate, CtrFinal, CtrInit, Mesh };
    for (Step step : {EcbEncrypt, EcbDecrypt, CfbEncrypt, CfbDecrypt, CfbFinal, CtrUpdate, CtrFinal, CtrInit, Mesh}) {
        // Each step needs its own instance, because the fault blocks the one it hits for good.
        ReadyInstance ready;
        KeyHolder key(ready.get(), KEY_TYPE_GOST28147_89, Bytes(32, 1));
        // 1040 bytes are 130 blocks, enough to run past the mesh point.
        Bytes iv(8, 2), in(1040, 3), out(1100);
        u32 error = 0;
        Gost89Context c;
        u64 n = 0;
        u32 status = 0;
        switch (step) {
        case EcbEncrypt:
        case EcbDecrypt:
        case Mesh:
            c.context = Gost89_InitECB(ready.get(), key.get(), nullptr, &error);
            if (step == Mesh) {
                // 127 blocks, then the 128th and the first block of the meshing after it
                ASSERT_EQ(Gost89_EncryptUpdateECB(c.context, in.data(), 1016, out.data(), &n), GK_SUCCESS);
                gostkern_internal::InjectBlockFault(2);
                status = Gost89_EncryptUpdateECB(c.context, in.data(), 8, out.data(), &n);
                break;
            }
            // The argument picks which block computation from here on is disturbed: 2 lets the
            // first one pass and spoils the second.
            gostkern_internal::InjectBlockFault(2);
            status = step == EcbDecrypt ? Gost89_DecryptUpdateECB(c.context, in.data(), 1040, out.data(), &n)
                                        : Gost89_EncryptUpdateECB(c.context, in.data(), 1040, out.data(), &n);
            break;
        case CfbEncrypt:
        case CfbDecrypt:
            c.context = Gost89_InitCFB(ready.get(), key.get(), iv.data(), nullptr, &error);
            gostkern_internal::InjectBlockFault(2);
            status = step == CfbEncrypt ? Gost89_EncryptUpdateCFB(c.context, in.data(), 20, out.data(), &n)
                                        : Gost89_DecryptUpdateCFB(c.context, in.data(), 20, out.data(), &n);
            break;
        case CfbFinal:
            c.context = Gost89_InitCFB(ready.get(), key.get(), iv.data(), nullptr, &error);
            // These 3 bytes are less than a block and wait for Final. The fault is armed only
            // afterwards, so it can strike nowhere but in Final.
            Gost89_DecryptUpdateCFB(c.context, in.data(), 3, out.data(), &n);
            gostkern_internal::InjectBlockFault(1);
            status = Gost89_DecryptFinalCFB(c.context, out.data(), &n);
            break;
        case CtrUpdate:
        case CtrFinal:
            c.context = Gost89_InitCTR(ready.get(), key.get(), iv.data(), nullptr, &error);
            if (step == CtrFinal) Gost89_UpdateCTR(c.context, in.data(), 3, out.data(), &n);
            gostkern_internal::InjectBlockFault(1);
            status = step == CtrFinal ? Gost89_FinalCTR(c.context, out.data(), &n)
                                      : Gost89_UpdateCTR(c.context, in.data(), 20, out.data(), &n);
            break;
        case CtrInit:
            // Armed before Init here, because opening a counter context already computes a block
            // from the iv. No context comes back, so the status is taken from the error argument.
            gostkern_internal::InjectBlockFault(1);
            c.context = Gost89_InitCTR(ready.get(), key.get(), iv.data(), nullptr, &error);
            EXPECT_EQ(c.context, nullptr);
            status = error;
            break;
        }
        // Disarms the hook, so that a fault that was not used up cannot strike in the next step.
        gostkern_internal::InjectBlockFault(0);
        EXPECT_EQ(status, GK_ERROR_CALCULATION) << step;
        EXPECT_EQ(IsLibraryInitialized(ready.get()), 0u) << step;
        if (c.context != nullptr) {
            // Most of these contexts are not counter contexts, yet the answer is LIBRARY and not
            // CONTEXT: the state of the instance is checked before the mode.
            EXPECT_EQ(Gost89_UpdateCTR(c.context, in.data(), 8, out.data(), &n), GK_ERROR_LIBRARY) << step;
        }
    }
}

// The 4 GiB examples (long counter runs, meshing 4 million times); minutes
// long, so run by hand: --gtest_also_run_disabled_tests.
TEST(Gost89Modes, DISABLED_FourGibibyteRuns)
{
    ReadyInstance ready;
    for (const char* name : {"g89-cfb-test4Gcfb", "g89-cnt-test4Gcnt"}) {
        auto v = testsupport::findVector(testsupport::readVectors("gost28147.txt"), name);
        KeyHolder key(ready.get(), KEY_TYPE_GOST28147_89, fromHex(v.at("key")));
        Bytes iv = fromHex(v.at("iv"));
        bool cfb = std::string(name).find("cfb") != std::string::npos;
        u32 error = 0;
        Gost89Context c;
        c.context = initGost89(cfb ? Gost89Mode::Cfb : Gost89Mode::Ctr, ready.get(), key.get(), iv, kSboxCryptoProA, &error);
        ASSERT_NE(c.context, nullptr);
        const u64 total = std::stoull(v.at("plaintext_len"));
        const u64 chunk = 1 << 20;
        // One buffer of zeros serves as every chunk of input. The output has 8 bytes to spare, one
        // block more than a chunk.
        Bytes zeros(chunk, 0), out(chunk + 8), tail;
        for (u64 done = 0; done < total;) {
            // n starts from 0 for each chunk, so the output overwrites the previous chunk and
            // memory use stays at about 1 MiB a buffer.
            u64 len = std::min(chunk, total - done), n = 0;
            ASSERT_EQ(cfb ? Gost89_EncryptUpdateCFB(c.context, zeros.data(), len, out.data(), &n)
                          : Gost89_UpdateCTR(c.context, zeros.data(), len, out.data(), &n),
                      GK_SUCCESS);
            done += len;
            // Final runs while out and n still describe the last chunk, so its bytes join that
            // chunk. The tail is then the 16 bytes that end at n, which needs n to be at least 16.
            if (done == total) {
                ASSERT_EQ(cfb ? Gost89_EncryptFinalCFB(c.context, out.data(), &n) : Gost89_FinalCTR(c.context, out.data(), &n),
                          GK_SUCCESS);
                tail.assign(out.begin() + (n - 16), out.begin() + n);
            }
        }
        EXPECT_EQ(toHex(tail), v.at("ciphertext_last16")) << name;
    }
}
