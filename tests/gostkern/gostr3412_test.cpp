// Magma and Kuznyechik and the GOST R 34.13-2015 modes with ACPKM and OMAC:
// known answers, masking, streaming, edge cases and the inverse check.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>

#include "CryptoLibrary/FaultSeam.h"
#include "CryptoLibrary/GostR3412/Kuznyechik.h"
#include "CryptoLibrary/GostR3412/KuznyechikTables.h"
#include "CryptoLibrary/GostR3412/Magma.h"
#include "GostR3412TestSupport.h"
#include "Vectors.h"

using namespace enginetest;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// Reads the first four bytes as a big-endian word, so 01 02 03 04 gives 0x01020304. The input must
// hold at least four bytes.
u32 bytesWord(const Bytes& b) { return static_cast<u32>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]; }

// The forms of the Kuznyechik rounds, the portable one first.
const u32 kForms[] = {KUZNYECHIK_FORM_PORTABLE, KUZNYECHIK_FORM_SLICED, KUZNYECHIK_FORM_AFFINE256,
                      KUZNYECHIK_FORM_ROWS512, KUZNYECHIK_FORM_AFFINE512};

const char* formName(u32 f) { return KuznyechikFormName(f); }

// Puts form f in use; false when this CPU lacks its instructions.
bool useForm(u32 f) { return gostkern_internal::SetKuznyechikForm(f); }

// Puts back the form the engine chose for this CPU.
struct FormRestorer {
    // The form is read when the object is created and set again when it goes out of scope, also
    // when an ASSERT leaves the test early. The selection is not tied to an instance, so a form
    // left behind would affect later tests, and KuznyechikChosenForm would report the wrong one.
    u32 form = KuznyechikForm();
    ~FormRestorer() { gostkern_internal::SetKuznyechikForm(form); }
};

// A test under one form of the rounds, skipped where the CPU lacks it; the
// form the engine chose is put back afterwards.
class KuznyechikForms : public ::testing::TestWithParam<u32> {
protected:
    void SetUp() override
    {
        // A form this CPU cannot run is reported as skipped, not passed. A skip in SetUp keeps the
        // test body from running, so no unsupported instruction is reached.
        if (!useForm(GetParam())) {
            GTEST_SKIP() << "this CPU has no " << formName(GetParam()) << " form of Kuznyechik: not tested";
        }
    }
    // As a member it is built with the fixture, before SetUp switches forms, and so it remembers
    // the engine's choice. googletest makes a new fixture for each test, which puts the form back
    // in between.
    FormRestorer restore;
};

// googletest allows only letters, digits and underscores in parameter names and needs them to be
// unique, so these are kept apart from the display names. A new form needs its own case, or it
// would fall into the default and clash with Affine512.
std::string formParamName(const ::testing::TestParamInfo<u32>& info)
{
    switch (info.param) {
    case KUZNYECHIK_FORM_PORTABLE: return "Portable";
    case KUZNYECHIK_FORM_SLICED: return "Sliced256";
    case KUZNYECHIK_FORM_AFFINE256: return "Affine256";
    case KUZNYECHIK_FORM_ROWS512: return "Rows512";
    default: return "Affine512";
    }
}

// The vector forms, compared with the portable one.
class KuznyechikVectorForms : public KuznyechikForms {};

}  // namespace

// The block examples of both ciphers, and the Kuznyechik transformations
// (S, L, key-schedule constants and round keys) under several masks.
TEST(GostR3412Block, KnownAnswers)
{
    ReadyInstance ready;
    auto magma = testsupport::findVector(testsupport::readVectors("magma.txt"), "magma-block");
    // The key stays the same while the seed of the holder changes. The ciphertext must not depend
    // on how the key is split into share and mask.
    for (unsigned seed : {1u, 2u}) {
        KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, fromHex(magma.at("key")), seed);
        Bytes in = fromHex(magma.at("plaintext")), out(8), back(8);
        ASSERT_EQ(MagmaEncryptBlockChecked(in.data(), out.data(), key.get()->share, key.get()->mask), GK_SUCCESS);
        EXPECT_EQ(toHex(out), magma.at("ciphertext"));
        ASSERT_EQ(MagmaDecryptBlockChecked(out.data(), back.data(), key.get()->share, key.get()->mask), GK_SUCCESS);
        EXPECT_EQ(back, in);
        // Encrypting in place overwrites the plaintext, so this has to come after the comparison
        // of the decrypted block with in.
        ASSERT_EQ(MagmaEncryptBlock(in.data(), in.data(), key.get()->share, key.get()->mask), GK_SUCCESS);  // in place
        EXPECT_EQ(toHex(in), magma.at("ciphertext"));
    }

    auto blocks = testsupport::readVectors("kuznyechik.txt");
    auto sv = testsupport::findVector(blocks, "kuznyechik-S");
    auto lv = testsupport::findVector(blocks, "kuznyechik-L");
    for (int i = 1; i <= 4; ++i) {
        Bytes x = fromHex(sv.at("in_" + std::to_string(i)));
        // S replaces each byte through the table independently, so it can be checked here without
        // a cipher call.
        for (auto& b : x) b = kKuznyechikPi[b];
        EXPECT_EQ(toHex(x), sv.at("out_" + std::to_string(i)));
        Bytes y = fromHex(lv.at("in_" + std::to_string(i)));
        // L works in place and returns null only as a sign of failure. Applying the inverse matrix
        // to the result must bring back the input, so the two tables are checked against each
        // other as well as against the vectors.
        ASSERT_NE(KuznyechikMultiplyL(y.data(), kKuznyechikL), nullptr);
        EXPECT_EQ(toHex(y), lv.at("out_" + std::to_string(i)));
        ASSERT_NE(KuznyechikMultiplyL(y.data(), kKuznyechikLInverse), nullptr);
        EXPECT_EQ(toHex(y), lv.at("in_" + std::to_string(i)));
    }
    EXPECT_EQ(KuznyechikMultiplyL(nullptr, kKuznyechikL), nullptr);
    auto ks = testsupport::findVector(blocks, "kuznyechik-key-schedule");
    for (int i = 1; i <= 8; ++i) {
        // The vectors number the constants from 1, the table from 0.
        EXPECT_EQ(toHex(kKuznyechikC[i - 1], 16), ks.at("c" + std::to_string(i)));
    }
    auto kb = testsupport::findVector(blocks, "kuznyechik-block");
    for (unsigned seed : {1u, 2u, 3u}) {
        KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, fromHex(kb.at("key")), seed);
        std::mt19937_64 rng(seed);
        Bytes masks = randomBytes(rng, 160), shares(160);
        // The caller chooses the masks and the expansion fills in matching shares. Ten round keys
        // of 16 bytes make 160 bytes for each of the two buffers.
        KuznyechikExpandKey(key.get(), shares.data(), masks.data());
        for (int i = 1; i <= 10; ++i) {
            Bytes k(16);
            // Kuznyechik's round keys are masked with XOR, so share ^ mask gives the key. Round
            // key i starts at 16 * (i - 1); for i = 3 that is bytes 32 to 47.
            for (int j = 0; j < 16; ++j) k[j] = shares[16 * (i - 1) + j] ^ masks[16 * (i - 1) + j];
            EXPECT_EQ(toHex(k), ks.at("k" + std::to_string(i)));
        }
        Bytes in = fromHex(kb.at("plaintext")), out(16);
        KuznyechikEncryptBlock(in.data(), out.data(), shares.data(), masks.data());
        EXPECT_EQ(toHex(out), kb.at("ciphertext"));
        // Input and output are the same buffer, so this also covers decryption in place.
        KuznyechikDecryptBlock(out.data(), out.data(), shares.data(), masks.data());
        EXPECT_EQ(out, in);
    }
}

// The examples of GOST R 34.13-2015 for both ciphers: ECB, CTR, CFB (m = 2n),
// MAC (the full value and its published truncation).
TEST(GostR3412Modes, StandardExamples)
{
    ReadyInstance ready;
    // Counts the examples that were run, and doubles as the seed of the key holder, so each
    // example gets its own mask.
    int seen = 0;
    for (const auto& v : testsupport::readVectors("modes-3413.txt")) {
        if (!v.has("name")) continue;
        const std::string& name = v.at("name");
        // The name decides the cipher: a "magma" prefix means 8-byte blocks, anything else 16-byte
        // ones. The part after the first hyphen is the mode, so "magma-ecb" gives "ecb".
        u64 n = name.rfind("magma", 0) == 0 ? 8 : 16;
        std::string m = name.substr(name.find('-') + 1);
        R3412Params p{R3412Mode::Ecb, n, v.has("iv") ? fromHex(v.at("iv")) : Bytes()};
        if (m == "ecb") p.mode = R3412Mode::Ecb;
        else if (m == "ctr") p.mode = R3412Mode::Ctr;
        else if (m == "cfb") p.mode = R3412Mode::Cfb;
        else if (m == "mac") p.mode = R3412Mode::Mac;
        else continue;  // OFB and CBC are not engine modes
        ++seen;
        KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, fromHex(v.at("key")), seen);
        Bytes plain = fromHex(v.at("plaintext"));
        Bytes out = runR3412(p, true, ready.get(), key.get(), plain);
        // A MAC has no decryption to run. The full value is compared first, then its leading hex
        // digits against the shorter published one.
        if (p.mode == R3412Mode::Mac) {
            EXPECT_EQ(toHex(out), v.at("mac_full")) << name;
            EXPECT_EQ(toHex(out).substr(0, v.at("mac").size()), v.at("mac")) << name;
            continue;
        }
        EXPECT_EQ(toHex(out), v.at("ciphertext")) << name;
        EXPECT_EQ(runR3412(p, false, ready.get(), key.get(), out), plain) << name;
    }
    // Four modes for each of two ciphers. The count fails when a vector is renamed or lost, which
    // the loop alone would pass over silently.
    EXPECT_EQ(seen, 8);
}

namespace {

void checkAcpkmExamples()
{
    ReadyInstance ready;
    auto acpkm = testsupport::readVectors("acpkm.txt");
    for (const char* name : {"ctr-acpkm-kuznyechik", "ctr-acpkm-magma"}) {
        auto v = testsupport::findVector(acpkm, name);
        u64 n = std::string(name).find("magma") != std::string::npos ? 8 : 16;
        KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, fromHex(v.at("key")));
        // The vectors give section lengths in bits, the engine wants blocks. A section of 256 bits
        // is 2 blocks of Kuznyechik (256 / 128) or 4 of Magma (256 / 64).
        R3412Params p{R3412Mode::CtrAcpkm, n, fromHex(v.at("iv")), std::stoull(v.at("section_bits")) / (8 * n)};
        Bytes plain = fromHex(v.at("plaintext"));
        Bytes out = runR3412(p, true, ready.get(), key.get(), plain);
        EXPECT_EQ(toHex(out), v.at("ciphertext")) << name;
        // Counter mode XORs the same key stream in both directions, so running the encryption over
        // the ciphertext returns the plaintext. The pieces of 1, 7 and 3 bytes make calls end
        // inside blocks, where the unused key stream has to be carried over.
        EXPECT_EQ(runR3412(p, true, ready.get(), key.get(), out, {1, 7, 3}), plain) << name;
    }
    for (const char* name : {"acpkm-master-magma-120", "acpkm-master-kuznyechik-144"}) {
        auto v = testsupport::findVector(acpkm, name);
        u64 n = std::string(name).find("magma") != std::string::npos ? 8 : 16;
        KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, fromHex(v.at("key")));
        R3412Params p{R3412Mode::CtrAcpkm, n, fromHex(v.at("iv"))};
        u32 error = 0;
        R3412Context c;
        c.context = initR3412(p, ready.get(), key.get(), &error);
        ASSERT_NE(c.context, nullptr);
        // The re-keying distance T* is put straight into the context. This has to happen before
        // the first block is processed, because the section length decides when the key changes.
        c.context->sectionSize = std::stoull(v.at("tstar_bits")) / (8 * n);
        u64 length = std::stoull(v.at("keymat_len"));
        Bytes out(length);
        u64 outLength = 0;
        // Zero bytes XORed with the key stream give the key stream itself, and that is the derived
        // key material. The temporary input lives until the end of the statement, which is long
        // enough for the call.
        ASSERT_EQ(GostR3412CtrStream(c.context, Bytes(length).data(), length, out.data(), &outLength, "test"), GK_SUCCESS);
        EXPECT_EQ(toHex(out), v.at("keymat")) << name;
    }
    for (const auto& v : testsupport::readVectors("omac.txt")) {
        if (!v.has("name")) continue;
        const std::string& name = v.at("name");
        u64 n = name.find("magma") != std::string::npos ? 8 : 16;
        KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, fromHex(v.at("key")));
        R3412Params p{R3412Mode::OmacAcpkm, n, {}, std::stoull(v.at("section_bits")) / (8 * n),
                      std::stoull(v.at("tstar_bits")) / (8 * n)};
        Bytes msg = fromHex(v.at("message"));
        EXPECT_EQ(toHex(runR3412(p, true, ready.get(), key.get(), msg)), v.at("mac")) << name;
        // Byte by byte, the code must hold back an unfinished block across many calls and still
        // recognise the last one, which is treated differently from the others.
        EXPECT_EQ(toHex(runR3412(p, true, ready.get(), key.get(), msg, {1})), v.at("mac")) << name;
    }
}

}  // namespace

// CTR-ACPKM and OMAC-ACPKM examples of R 1323565.1.017 and ACPKM-Master key
// material through the inner context, under every form of Kuznyechik.
TEST_P(KuznyechikForms, AcpkmExamples) { checkAcpkmExamples(); }

// The section key follows ACPKM: after a section of CTR-ACPKM the Magma
// section key and the Kuznyechik round keys are K^2 of the published chain;
// loading a key leaves the round-key masks as they were.
TEST(GostR3412Modes, AcpkmSectionKeys)
{
    ReadyInstance ready;
    auto acpkm = testsupport::readVectors("acpkm.txt");
    for (const char* name : {"acpkm-keys-magma", "acpkm-keys-kuznyechik"}) {
        auto v = testsupport::findVector(acpkm, name);
        u64 n = std::string(name).find("magma") != std::string::npos ? 8 : 16;
        KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, fromHex(v.at("key")));
        u32 error = 0;
        R3412Context c;
        // The IV of counter mode is half a block, 4 bytes for Magma and 8 for Kuznyechik. The
        // other half is the counter.
        Bytes iv(n / 2, 0);
        // With a section of one block, each one-block update below uses up a section, so the key
        // moves one step along the chain every time.
        c.context = GostR3412_InitCTR_ACPKM(ready.get(), key.get(), n, iv.data(), &error, 1);
        ASSERT_NE(c.context, nullptr);
        Bytes masks = n == 16 ? Bytes(c.context->roundKeyMasks, c.context->roundKeyMasks + 160) : Bytes();
        // After the first update the context must already hold k2, after the second k3 and after
        // the third k4. The new key is thus in place when the update that ends the section
        // returns.
        for (const char* k : {"k2", "k3", "k4"}) {
            Bytes in(n), out(n);
            u64 outLength = 0;
            ASSERT_EQ(GostR3412_UpdateCTR_ACPKM(c.context, in.data(), n, out.data(), &outLength), GK_SUCCESS);
            Bytes expected = fromHex(v.at(k));
            if (n == 8) {
                for (int i = 0; i < 8; ++i) {
                    Bytes w(expected.begin() + 4 * i, expected.begin() + 4 * i + 4);
                    // Magma's key words are masked by addition modulo 2^32: share + mask gives the
                    // word. The cast drops the carry, as in 0xFFFFFFFF + 2 = 1.
                    EXPECT_EQ(static_cast<u32>(c.context->sectionKeyShare[i] + c.context->sectionKeyMask[i]), bytesWord(w));
                }
                // The section key takes over the mask of the original key, so just the shares
                // change when the key moves on.
                EXPECT_EQ(0, memcmp(c.context->sectionKeyMask, key.get()->mask, 32));
            } else {
                Bytes k1(16);
                // The first Kuznyechik round key is the first half of the 32-byte key, so
                // comparing 16 bytes is enough to tell which section key has been loaded. Here
                // share and mask are joined by XOR, not by addition.
                for (int j = 0; j < 16; ++j) k1[j] = c.context->roundKeyShares[j] ^ c.context->roundKeyMasks[j];
                EXPECT_EQ(toHex(k1), toHex(expected.data(), 16)) << k;
                EXPECT_EQ(Bytes(c.context->roundKeyMasks, c.context->roundKeyMasks + 160), masks);
            }
        }
    }
}

namespace {

// The MAC subkey step written out here: shift left, XOR B on a carry.
Bytes shifted(Bytes v)
{
    // The top bit is taken before the shift drops it. The loop runs from the left, so v[i + 1]
    // still has its old value when its top bit moves into v[i]. For 8 bytes, 80 00..00 becomes
    // 00..00 1b; for 16 bytes the constant is 0x87.
    u8 carry = v[0] >> 7;
    for (size_t i = 0; i + 1 < v.size(); ++i) v[i] = static_cast<u8>(v[i] << 1 | v[i + 1] >> 7);
    v.back() = static_cast<u8>(v.back() << 1) ^ (carry ? (v.size() == 8 ? 0x1b : 0x87) : 0);
    return v;
}

// ECB over a single block is the bare cipher, which lets the tests below build their expected
// values without the MAC code.
Bytes ecbBlock(_cryptoLibraryInstance* instance, _secretKey* key, u64 n, const Bytes& in)
{
    return runR3412({R3412Mode::Ecb, n, {}}, true, instance, key, in);
}

}  // namespace

// The MAC of an empty message is E(80 00..00 ^ K2); OMAC-ACPKM of an empty
// message is padded the same way under the first section key and subkey:
// E_{K^1}(80 00..00 ^ K^1_2).
TEST(GostR3412Modes, EmptyMessages)
{
    ReadyInstance ready;
    auto acpkm = testsupport::readVectors("acpkm.txt");
    for (u64 n : {8u, 16u}) {
        auto v = testsupport::findVector(acpkm, n == 8 ? "acpkm-master-magma-40" : "acpkm-master-kuznyechik-144");
        Bytes keyBytes = fromHex(v.at("key"));
        KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, keyBytes);
        Bytes pad(n, 0);
        pad[0] = 0x80;
        // Encrypting the zero block gives R. One shift makes the first subkey, which is for a
        // complete last block, and a second shift makes K2, for a padded one. An empty message
        // counts as padded.
        Bytes k2 = shifted(shifted(ecbBlock(ready.get(), key.get(), n, Bytes(n, 0))));
        Bytes block(n);
        for (u64 i = 0; i < n; ++i) block[i] = pad[i] ^ k2[i];
        EXPECT_EQ(runR3412({R3412Mode::Mac, n, {}}, true, ready.get(), key.get(), {}),
                  ecbBlock(ready.get(), key.get(), n, block));

        // The key material of a section is the 32-byte key followed by one block for its first
        // subkey: 40 bytes for Magma and 48 for Kuznyechik. A single shift of that block gives the
        // second subkey.
        Bytes keymat = fromHex(v.at("keymat"));
        KeyHolder sectionKey(ready.get(), KEY_TYPE_GOSTR3412_2015, Bytes(keymat.begin(), keymat.begin() + 32));
        Bytes subkey2 = shifted(Bytes(keymat.begin() + 32, keymat.begin() + 32 + n));
        for (u64 i = 0; i < n; ++i) block[i] = pad[i] ^ subkey2[i];
        // T* is taken from the vector and turned into blocks, so that the derivation changes keys
        // at the same distance as in the published material.
        R3412Params omac{R3412Mode::OmacAcpkm, n, {}, 2, std::stoull(v.at("tstar_bits")) / (8 * n)};
        EXPECT_EQ(runR3412(omac, true, ready.get(), key.get(), {}), ecbBlock(ready.get(), sectionKey.get(), n, block));
    }
}

TEST(GostR3412Modes, PartFinalMacContinues)
{
    ReadyInstance ready;
    std::mt19937_64 rng(7);
    for (u64 n : {8u, 16u}) {
        KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, randomBytes(rng, 32));
        // 45 bytes are 5 blocks and 5 bytes for Magma, 2 blocks and 13 bytes for Kuznyechik. The
        // cut at 20 leaves 4 bytes over in both, so the intermediate MAC needs padding.
        Bytes msg = randomBytes(rng, 45);
        Bytes first(msg.begin(), msg.begin() + 20);
        u32 error = 0;
        R3412Context c;
        c.context = GostR3412_InitMAC(ready.get(), key.get(), n, &error);
        ASSERT_NE(c.context, nullptr);
        Bytes part(n), full(n);
        ASSERT_EQ(GostR3412_UpdateMAC(c.context, msg.data(), 20), GK_SUCCESS);
        // The intermediate MAC must equal that of the first 20 bytes alone and leave the running
        // state untouched. If the padding or the subkey got into that state, the value after all
        // 45 bytes would be wrong.
        ASSERT_EQ(GostR3412_PartFinalMAC(c.context, part.data()), GK_SUCCESS);
        EXPECT_EQ(part, runR3412({R3412Mode::Mac, n, {}}, true, ready.get(), key.get(), first));
        ASSERT_EQ(GostR3412_UpdateMAC(c.context, msg.data() + 20, 25), GK_SUCCESS);
        ASSERT_EQ(GostR3412_FinalMAC(c.context, full.data()), GK_SUCCESS);
        EXPECT_EQ(full, runR3412({R3412Mode::Mac, n, {}}, true, ready.get(), key.get(), msg));
    }
}

TEST(GostR3412Modes, LengthsSectionsAndArguments)
{
    ReadyInstance ready;
    KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, Bytes(32, 1));
    // The same key bytes under another key type, used at the end to show that these modes go by
    // the type and not by the length.
    KeyHolder key89(ready.get(), KEY_TYPE_GOST28147_89, Bytes(32, 1));
    Bytes iv(32, 2), in(64, 3), out(80);
    u32 error = 0;
    {   // CTR with 13 bytes and Magma: Update writes 8, Final 5.
        R3412Context c;
        c.context = GostR3412_InitCTR(ready.get(), key.get(), 8, iv.data(), &error);
        ASSERT_NE(c.context, nullptr);
        u64 n = 0;
        // The 5 bytes that do not fill a block are held back, and the empty update that follows
        // changes nothing. The length is a running total: it reads 8 after the update and 8 + 5 =
        // 13 after the final call, and the output goes to out plus that total.
        EXPECT_EQ(GostR3412_UpdateCTR(c.context, in.data(), 13, out.data(), &n), GK_SUCCESS);
        EXPECT_EQ(n, 8u);
        EXPECT_EQ(GostR3412_UpdateCTR(c.context, in.data(), 0, out.data(), &n), GK_SUCCESS);
        EXPECT_EQ(GostR3412_FinalCTR(c.context, out.data(), &n), GK_SUCCESS);
        EXPECT_EQ(n, 13u);
        // A context belongs to the mode it was created for. Using it with the functions of another
        // mode is refused with its own code and not taken for a bad argument.
        EXPECT_EQ(GostR3412_UpdateCTR_ACPKM(c.context, in.data(), 8, out.data(), &n), GK_ERROR_CONTEXT);
        EXPECT_EQ(GostR3412_UpdateMAC(c.context, in.data(), 8), GK_ERROR_CONTEXT);
    }
    {   // In place: in is the memory at out + *outLength.
        Bytes buffer = in, expected = runR3412({R3412Mode::Ctr, 16, Bytes(iv.begin(), iv.begin() + 8)}, true,
                                                ready.get(), key.get(), in);
        R3412Context c;
        c.context = GostR3412_InitCTR(ready.get(), key.get(), 16, iv.data(), &error);
        u64 n = 0;
        // The length starts at 0, so the output begins exactly where the input does. The engine
        // must therefore read each block before writing it.
        EXPECT_EQ(GostR3412_UpdateCTR(c.context, buffer.data(), 64, buffer.data(), &n), GK_SUCCESS);
        EXPECT_EQ(buffer, expected);
    }
    {   // ECB lengths.
        R3412Context c;
        c.context = GostR3412_InitECB(ready.get(), key.get(), 16, &error);
        u64 n = 0;
        // ECB has no padding, and 24 or 8 bytes are not a whole number of 16-byte blocks. The call
        // refuses them before writing, so the length stays 0.
        EXPECT_EQ(GostR3412_UpdateEncryptECB(c.context, in.data(), 24, out.data(), &n), GK_ERROR_BAD_ARGS);
        EXPECT_EQ(GostR3412_UpdateDecryptECB(c.context, in.data(), 8, out.data(), &n), GK_ERROR_BAD_ARGS);
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(GostR3412_FinalECB(c.context), GK_SUCCESS);
    }
    // Lengths in this table are in blocks. A section of 0 asks for the default, 128 for Magma and
    // 256 for Kuznyechik, and larger values are refused. A T* of 0 gives 5 or 3, the size of one
    // section's key material: (32 + 8) / 8 = 5 and (32 + 16) / 16 = 3. The other accepted T*
    // values are multiples of these: 1000 = 200 * 5 and 6 = 2 * 3.
    struct InitRow {
        const char* what;
        u64 n;
        u64 section;
        u64 keyChange;
        bool omac;
        u32 expected;
        u64 sectionSet;
        u64 innerSection;
    } rows[] = {
        {"magma section 129", 8, 129, 0, false, GK_ERROR_BAD_ARGS, 0, 0},
        {"kuznyechik section 257", 16, 257, 0, false, GK_ERROR_BAD_ARGS, 0, 0},
        {"magma section 0", 8, 0, 0, false, GK_SUCCESS, 128, 0},
        {"kuznyechik section 0", 16, 0, 0, false, GK_SUCCESS, 256, 0},
        {"kuznyechik section 256", 16, 256, 0, false, GK_SUCCESS, 256, 0},
        {"magma T* 4", 8, 2, 4, true, GK_ERROR_BAD_ARGS, 0, 0},
        {"magma T* 0", 8, 2, 0, true, GK_SUCCESS, 2, 5},
        {"kuznyechik T* 0", 16, 0, 0, true, GK_SUCCESS, 256, 3},
        {"kuznyechik T* 6", 16, 1, 6, true, GK_SUCCESS, 1, 6},
        {"magma T* 1000 (no upper bound)", 8, 1, 1000, true, GK_SUCCESS, 1, 1000},
        {"block size 12", 12, 0, 0, false, GK_ERROR_BAD_ARGS, 0, 0},
        {"omac block size 12", 12, 0, 0, true, GK_ERROR_BAD_ARGS, 0, 0},
    };
    for (const InitRow& r : rows) {
        R3412Context c;
        // Cleared so that the code compared below comes from this row's call and not from the row
        // before.
        error = 0;
        c.context = r.omac ? GostR3412_InitOMAC_ACPKM(ready.get(), key.get(), r.n, &error, r.section, r.keyChange)
                           : GostR3412_InitCTR_ACPKM(ready.get(), key.get(), r.n, iv.data(), &error, r.section);
        EXPECT_EQ(error, r.expected) << r.what;
        EXPECT_EQ(c.context != nullptr, r.expected == GK_SUCCESS) << r.what;
        if (c.context != nullptr) {
            EXPECT_EQ(c.context->sectionSize, r.sectionSet) << r.what;
            if (r.omac) {
                // OMAC-ACPKM derives its section keys through an inner context of its own. The
                // section length of that inner context is T*, while sectionSize outside counts the
                // message blocks.
                EXPECT_EQ(c.context->inner->sectionSize, r.innerSection) << r.what;
            }
        }
    }
    // Keys, pointers, the error pointer.
    EXPECT_EQ(GostR3412_InitECB(ready.get(), key89.get(), 8, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    EXPECT_EQ(GostR3412_InitCTR(ready.get(), key.get(), 8, nullptr, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    EXPECT_EQ(GostR3412_InitCFB(ready.get(), nullptr, 8, iv.data(), &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    // With no place to report an error the call is refused outright, though its other arguments
    // are valid.
    EXPECT_EQ(GostR3412_InitMAC(ready.get(), key.get(), 8, nullptr), nullptr);
    EXPECT_EQ(GostR3412_UpdateMAC(nullptr, in.data(), 1), GK_ERROR_BAD_ARGS);
}

TEST(GostR3412Modes, ExpiredKeyIsRefused)
{
    setGlobals();
    TestClock clock(time(nullptr));
    ReadyInstance ready;
    KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, Bytes(32, 1));
    // Moving the recorded year back makes the key too old without changing the clock.
    key.get()->time->year -= 2;  // made two years ago (lifetime 15 months)
    u32 error = 0;
    EXPECT_EQ(GostR3412_InitMAC(ready.get(), key.get(), 16, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_TIME);
    // An expired key is an ordinary refusal. Unlike a failed calculation it must not block the
    // instance, so other keys can still be used.
    EXPECT_EQ(IsLibraryInitialized(ready.get()), GK_SUCCESS);
}

// A disturbed block computation fails its inverse check in every mode and
// direction, in re-keying and in key derivation: 19, and the instance is
// blocked for good (later calls answer 16).
TEST(GostR3412Modes, FaultBlocksTheInstance)
{
    // The order must match names below, which is indexed by these values, and EcbEncrypt and
    // OmacInit must stay first and last, as the loop runs from one to the other.
    enum Step {
        EcbEncrypt, EcbDecrypt, CtrUpdate, CtrFinal, CfbEncrypt, CfbDecrypt, CfbFinal, MacUpdate, MacRun, MacFinal,
        MacPartFinal, AcpkmUpdate, AcpkmRekey, AcpkmFinal, OmacUpdate, OmacDerivation, OmacFinal, OmacInit
    };
    const char* names[] = {"ecb encrypt", "ecb decrypt", "ctr update", "ctr final", "cfb encrypt", "cfb decrypt",
                           "cfb final", "mac update", "mac update, third of five blocks", "mac final", "mac part final", "ctr-acpkm update",
                           "ctr-acpkm re-keying", "ctr-acpkm final", "omac-acpkm update", "omac-acpkm derivation",
                           "omac-acpkm final", "omac-acpkm init"};
    for (u64 n : {8u, 16u}) {
        for (int s = EcbEncrypt; s <= OmacInit; ++s) {
            // A new instance for each step is needed, because the previous fault has blocked the
            // old one.
            ReadyInstance ready;
            KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, Bytes(32, 1));
            Bytes iv(32, 2), in(80, 3), out(96), mac(16);
            u32 error = 0;
            u64 len = 0;
            u32 status = 0;
            R3412Context c;
            // Makes the k-th checked block computation from now on fail. It is armed after the
            // setup calls, so that blocks computed there are not counted.
            auto inject = [](u32 k) { gostkern_internal::InjectBlockFault(k); };
            switch (s) {
            case EcbEncrypt:
            case EcbDecrypt:
                c.context = GostR3412_InitECB(ready.get(), key.get(), n, &error);
                inject(1);
                status = s == EcbEncrypt ? GostR3412_UpdateEncryptECB(c.context, in.data(), 2 * n, out.data(), &len)
                                         : GostR3412_UpdateDecryptECB(c.context, in.data(), 2 * n, out.data(), &len);
                break;
            case CtrUpdate:
            case CtrFinal:
                c.context = GostR3412_InitCTR(ready.get(), key.get(), n, iv.data(), &error);
                // Three bytes leave an unfinished block. A further n bytes are then enough to make
                // the update compute one, and without them the final call still has 3 bytes to
                // process.
                GostR3412_UpdateCTR(c.context, in.data(), 3, out.data(), &len);
                inject(1);
                status = s == CtrUpdate ? GostR3412_UpdateCTR(c.context, in.data(), n, out.data(), &len)
                                        : GostR3412_FinalCTR(c.context, out.data(), &len);
                break;
            case CfbEncrypt:
            case CfbDecrypt:
            case CfbFinal:
                c.context = GostR3412_InitCFB(ready.get(), key.get(), n, iv.data(), &error);
                GostR3412_UpdateDecryptCFB(c.context, in.data(), 3, out.data(), &len);
                inject(1);
                status = s == CfbEncrypt   ? GostR3412_UpdateEncryptCFB(c.context, in.data(), n, out.data(), &len)
                         : s == CfbDecrypt ? GostR3412_UpdateDecryptCFB(c.context, in.data(), n, out.data(), &len)
                                           : GostR3412_FinalDecryptCFB(c.context, out.data(), &len);
                break;
            case MacRun:
                c.context = GostR3412_InitMAC(ready.get(), key.get(), n, &error);
                // The run has five blocks and the fault is in the third, so an error in the middle
                // of one call has to be noticed and not just one at its start.
                inject(3);
                status = GostR3412_UpdateMAC(c.context, in.data(), 5 * n);
                break;
            case MacUpdate:
            case MacFinal:
            case MacPartFinal:
                c.context = GostR3412_InitMAC(ready.get(), key.get(), n, &error);
                // The MAC holds a complete block back, since it might be the last one and need the
                // subkey. The next update therefore has to process it, and a final call finds it
                // waiting.
                GostR3412_UpdateMAC(c.context, in.data(), n);
                inject(s == MacFinal ? 2 : 1);  // Final: the subkey, then the last block
                status = s == MacUpdate  ? GostR3412_UpdateMAC(c.context, in.data(), n)
                         : s == MacFinal ? GostR3412_FinalMAC(c.context, mac.data())
                                         : GostR3412_PartFinalMAC(c.context, mac.data());
                break;
            case AcpkmUpdate:
            case AcpkmRekey:
            case AcpkmFinal:
                c.context = GostR3412_InitCTR_ACPKM(ready.get(), key.get(), n, iv.data(), &error, 1);
                GostR3412_UpdateCTR_ACPKM(c.context, in.data(), 3, out.data(), &len);
                // With a section of one block, the update first computes a block of key stream and
                // then the new key. Counting to 2 skips the first and hits the re-keying.
                inject(s == AcpkmRekey ? 2 : 1);
                status = s == AcpkmFinal ? GostR3412_FinalCTR_ACPKM(c.context, out.data(), &len)
                                         : GostR3412_UpdateCTR_ACPKM(c.context, in.data(), n, out.data(), &len);
                break;
            case OmacUpdate:
            case OmacDerivation:
            case OmacFinal:
                c.context = GostR3412_InitOMAC_ACPKM(ready.get(), key.get(), n, &error, 1, 0);
                GostR3412_UpdateOMAC_ACPKM(c.context, in.data(), n);
                inject(s == OmacDerivation ? 2 : 1);  // the fold, then the inner blocks
                status = s == OmacFinal ? GostR3412_FinalOMAC_ACPKM(c.context, mac.data())
                                        : GostR3412_UpdateOMAC_ACPKM(c.context, in.data(), n);
                break;
            case OmacInit:
                // Derivation takes place inside the initialisation, so here the fault is armed
                // before the call. The failure shows as a null context and a code in error.
                inject(2);
                c.context = GostR3412_InitOMAC_ACPKM(ready.get(), key.get(), n, &error, 1, 0);
                EXPECT_EQ(c.context, nullptr);
                status = error;
                break;
            }
            // Disarms a fault that was not used up, so it cannot strike in the next step.
            gostkern_internal::InjectBlockFault(0);
            EXPECT_EQ(status, GK_ERROR_CALCULATION) << names[s] << " n=" << n;
            EXPECT_EQ(IsLibraryInitialized(ready.get()), 0u) << names[s] << " n=" << n;
            if (c.context != nullptr) {
                // The context may belong to another mode, yet the answer is GK_ERROR_LIBRARY and
                // not GK_ERROR_CONTEXT: the state of the instance is looked at before the mode.
                EXPECT_EQ(GostR3412_UpdateCTR(c.context, in.data(), n, out.data(), &len), GK_ERROR_LIBRARY) << names[s];
            }
        }
    }
}

// The form the engine chose is the first of its order of preference that
// the CPU has, as the compiler's own CPU detection tells it.
TEST(GostR3412Block, KuznyechikChosenForm)
{
    __builtin_cpu_init();
    const bool avx2 = __builtin_cpu_supports("avx2");
    const bool gfni = __builtin_cpu_supports("gfni");
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                        __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vbmi");
    // Listed from most to least preferred. The portable form needs nothing from the CPU, so there
    // is always a match. A change to the engine's order or requirements has to be repeated here.
    const struct {
        u32 form;
        bool expected;
    } forms[] = {{KUZNYECHIK_FORM_AFFINE512, avx512 && gfni},
                 {KUZNYECHIK_FORM_ROWS512, avx512 && __builtin_cpu_supports("avx512vpopcntdq")},
                 {KUZNYECHIK_FORM_AFFINE256, avx2 && gfni},
                 {KUZNYECHIK_FORM_SLICED, avx2},
                 {KUZNYECHIK_FORM_PORTABLE, true}};
    u32 first = KUZNYECHIK_FORM_PORTABLE;
    bool found = false;
    for (const auto& f : forms) {
        // Support is compared for each form, not just for the chosen one, so a wrong feature test
        // shows up even when a better form hides it.
        EXPECT_EQ(gostkern_internal::KuznyechikFormSupported(f.form), f.expected) << formName(f.form);
        if (f.expected && !found) {
            first = f.form;
            found = true;
        }
    }
    std::cout << "Kuznyechik form chosen for this CPU: " << formName(KuznyechikForm()) << "\n";
    // This holds only while no other test leaves a different form behind, which is what
    // FormRestorer is for.
    EXPECT_EQ(KuznyechikForm(), first) << formName(KuznyechikForm()) << " instead of " << formName(first);
}

// The published examples under every form: the block, the
// transformation L both ways, runs of one block up to the form's batch, and
// the GOST R 34.13-2015 modes (ECB over the four-block example repeated
// until two whole runs of the batch and a part meet known answers).
TEST_P(KuznyechikForms, KnownAnswers)
{
    ReadyInstance ready;
    auto blocks = testsupport::readVectors("kuznyechik.txt");
    auto kb = testsupport::findVector(blocks, "kuznyechik-block");
    auto lv = testsupport::findVector(blocks, "kuznyechik-L");
    for (int i = 1; i <= 4; ++i) {
        Bytes y = fromHex(lv.at("in_" + std::to_string(i)));
        KuznyechikMultiplyL(y.data(), kKuznyechikL);
        EXPECT_EQ(toHex(y), lv.at("out_" + std::to_string(i)));
        KuznyechikMultiplyL(y.data(), kKuznyechikLInverse);
        EXPECT_EQ(toHex(y), lv.at("in_" + std::to_string(i)));
    }
    KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, fromHex(kb.at("key")), 7);
    std::mt19937_64 rng(3412);
    Bytes masks = randomBytes(rng, 160), shares(160);
    KuznyechikExpandKey(key.get(), shares.data(), masks.data());
    // The batch depends on the form in use, so it is asked for after SetUp has switched. It is the
    // most blocks this test passes in one call.
    const u32 batch = KuznyechikBatch();
    // The fixed counts cover short runs, and the last two the edge just below a full batch and the
    // full batch itself. Counts above the batch of a small form are left out.
    for (u32 count : {1u, 2u, 4u, 8u, batch - 1, batch}) {
        if (count > batch) continue;
        Bytes in, expected;
        for (u32 b = 0; b < count; ++b) {
            Bytes p = fromHex(kb.at("plaintext")), c = fromHex(kb.at("ciphertext"));
            in.insert(in.end(), p.begin(), p.end());
            expected.insert(expected.end(), c.begin(), c.end());
        }
        Bytes out(in.size()), back(in.size());
        // One block goes through the single-block functions, more through the run functions, so
        // both paths meet the same known answer.
        if (count == 1) {
            KuznyechikEncryptBlock(in.data(), out.data(), shares.data(), masks.data());
        } else {
            KuznyechikEncryptBlocks(in.data(), out.data(), count, shares.data(), masks.data());
        }
        EXPECT_EQ(out, expected) << count << " blocks";
        if (count == 1) {
            KuznyechikDecryptBlock(out.data(), back.data(), shares.data(), masks.data());
        } else {
            KuznyechikDecryptBlocks(out.data(), back.data(), count, shares.data(), masks.data());
        }
        EXPECT_EQ(back, in) << count << " blocks";
    }
    int seen = 0;
    for (const auto& v : testsupport::readVectors("modes-3413.txt")) {
        if (!v.has("name") || v.at("name").rfind("kuznyechik-", 0) != 0) continue;
        // 11 is the length of "kuznyechik-", so what remains is the mode.
        const std::string m = v.at("name").substr(11);
        KeyHolder modeKey(ready.get(), KEY_TYPE_GOSTR3412_2015, fromHex(v.at("key")), 3);
        Bytes plain = fromHex(v.at("plaintext"));
        if (m == "ecb") {
            Bytes in3, out3, cipher = fromHex(v.at("ciphertext"));
            // ECB treats blocks independently, so repeating the example repeats its ciphertext.
            // With a batch of 16, 9 copies of 4 blocks make 36: two full runs of 16 and a part of
            // 4.
            for (u32 k = 0; k < batch / 2 + 1; ++k) {
                in3.insert(in3.end(), plain.begin(), plain.end());
                out3.insert(out3.end(), cipher.begin(), cipher.end());
            }
            EXPECT_EQ(runR3412({R3412Mode::Ecb, 16, {}}, true, ready.get(), modeKey.get(), in3), out3);
            EXPECT_EQ(runR3412({R3412Mode::Ecb, 16, {}}, false, ready.get(), modeKey.get(), out3), in3);
        } else if (m == "ctr" || m == "cfb") {
            R3412Params p{m == "ctr" ? R3412Mode::Ctr : R3412Mode::Cfb, 16, fromHex(v.at("iv"))};
            EXPECT_EQ(toHex(runR3412(p, true, ready.get(), modeKey.get(), plain)), v.at("ciphertext")) << m;
            EXPECT_EQ(runR3412(p, false, ready.get(), modeKey.get(), fromHex(v.at("ciphertext"))), plain) << m;
        } else if (m == "mac") {
            EXPECT_EQ(toHex(runR3412({R3412Mode::Mac, 16, {}}, true, ready.get(), modeKey.get(), plain)),
                      v.at("mac_full"));
        } else {
            continue;
        }
        ++seen;
    }
    // One each for ECB, CTR, CFB and MAC; a missing vector would otherwise go unnoticed.
    EXPECT_EQ(seen, 4);
}

// Every vector form against the portable one over random keys,
// masks, blocks and messages: the key schedule, L both ways, runs of one
// block up to the batch each way (in place too), a block each way side by
// side, and every mode with lengths across the runs and the ACPKM sections,
// in random pieces.
TEST_P(KuznyechikVectorForms, AgreeWithPortable)
{
    ReadyInstance ready;
    const u32 form = GetParam();
    // Read while the vector form from SetUp is still in use. After the first switch to the
    // portable form the answer would be for that one.
    const u32 batch = KuznyechikBatch();
    // The seed is fixed, so a failure comes back with the same data on the next run.
    std::mt19937_64 rng(20152016);
    for (int round = 0; round < 40; ++round) {
        KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, randomBytes(rng, 32), round + 1);
        Bytes masks = randomBytes(rng, 160), sharesForm(160), sharesPortable(160);
        Bytes block = randomBytes(rng, 16), lForm = block, lPortable = block;
        // The form is a global setting, so it has to be set again before each group of calls. A
        // missing switch would compare a form with itself and always pass.
        useForm(form);
        KuznyechikExpandKey(key.get(), sharesForm.data(), masks.data());
        KuznyechikMultiplyL(lForm.data(), round % 2 ? kKuznyechikLInverse : kKuznyechikL);
        useForm(KUZNYECHIK_FORM_PORTABLE);
        KuznyechikExpandKey(key.get(), sharesPortable.data(), masks.data());
        KuznyechikMultiplyL(lPortable.data(), round % 2 ? kKuznyechikLInverse : kKuznyechikL);
        // Both expansions use the same masks, so equal shares mean equal round keys. The rest of
        // the round relies on this, as each form is given its own shares.
        ASSERT_EQ(sharesForm, sharesPortable) << "round " << round;
        EXPECT_EQ(lForm, lPortable) << "round " << round;
        // Every count up to the batch first, then random ones.
        const u32 count = 1 + (round < static_cast<int>(batch) ? static_cast<u32>(round) : static_cast<u32>(rng() % batch));
        for (bool encrypt : {true, false}) {
            auto run = encrypt ? KuznyechikEncryptBlocks : KuznyechikDecryptBlocks;
            Bytes in = randomBytes(rng, 16 * count), outForm(in.size()), outPortable(in.size());
            useForm(form);
            run(in.data(), outForm.data(), count, sharesForm.data(), masks.data());
            Bytes inPlace = in;
            run(inPlace.data(), inPlace.data(), count, sharesForm.data(), masks.data());
            useForm(KUZNYECHIK_FORM_PORTABLE);
            run(in.data(), outPortable.data(), count, sharesPortable.data(), masks.data());
            EXPECT_EQ(toHex(outForm), toHex(outPortable)) << count << " blocks, round " << round << " encrypt " << encrypt;
            EXPECT_EQ(inPlace, outPortable) << count << " blocks in place, round " << round;
        }
        // One block encrypted while another is decrypted, the encryption's
        // output being the decryption's input (as the MAC's check runs).
        Bytes x = randomBytes(rng, 16), y = randomBytes(rng, 16), ex(16), dy(16);
        KuznyechikEncryptBlock(x.data(), ex.data(), sharesPortable.data(), masks.data());
        KuznyechikDecryptBlock(y.data(), dy.data(), sharesPortable.data(), masks.data());
        useForm(form);
        Bytes value = y, check(16);
        // value is both the output of the encryption and the input of the decryption, so the form
        // must load y before it stores the encrypted x. Otherwise check would come out as the
        // decryption of ex.
        KuznyechikEncryptDecrypt(x.data(), value.data(), value.data(), check.data(), sharesForm.data(), masks.data());
        EXPECT_EQ(value, ex) << "round " << round;
        EXPECT_EQ(check, dy) << "round " << round;
    }
    const R3412Mode modes[] = {R3412Mode::Ecb, R3412Mode::Ctr,      R3412Mode::Cfb,
                               R3412Mode::Mac, R3412Mode::CtrAcpkm, R3412Mode::OmacAcpkm};
    for (R3412Mode mode : modes) {
        for (int round = 0; round < 6; ++round) {
            Bytes keyBytes = randomBytes(rng, 32);
            size_t length = rng() % 5000;
            // ECB takes whole blocks only, so the random length is rounded down. The pieces below
            // are multiples of 16 for the same reason.
            if (mode == R3412Mode::Ecb) length -= length % 16;
            Bytes data = randomBytes(rng, length);
            // CFB is run with an IV of two blocks, 32 bytes, the other modes with 8. The last
            // value is a section of 1 to 40 blocks, short enough for a message of up to 4999 bytes
            // to cross many sections.
            R3412Params p{mode, 16, randomBytes(rng, mode == R3412Mode::Cfb ? 32 : 8), 1 + rng() % 40};
            // Key material for a Kuznyechik section is 48 bytes, or 3 blocks, so T* is chosen as a
            // multiple of 3, from 3 to 12.
            if (mode == R3412Mode::OmacAcpkm) p.keyChangeSize = 3 * (1 + rng() % 4);
            std::vector<size_t> pieces;
            for (int i = 0; i < 4; ++i) {
                pieces.push_back(mode == R3412Mode::Ecb ? 16 * (1 + rng() % 40) : 1 + rng() % 700);
            }
            KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, keyBytes, round + 1);
            for (bool encrypt : {true, false}) {
                if (!encrypt && (mode == R3412Mode::Mac || mode == R3412Mode::OmacAcpkm)) continue;
                useForm(form);
                Bytes fast = runR3412(p, encrypt, ready.get(), key.get(), data, pieces);
                useForm(KUZNYECHIK_FORM_PORTABLE);
                // The portable run gets the message whole while the vector form gets it in pieces.
                // Equal results therefore show both that the forms agree and that the splitting
                // has no effect. Random data is good enough for decryption too, since the two
                // outputs are just compared with each other.
                Bytes portable = runR3412(p, encrypt, ready.get(), key.get(), data);
                EXPECT_EQ(toHex(fast), toHex(portable))
                    << "mode " << static_cast<int>(mode) << " round " << round << " length " << length
                    << " encrypt " << encrypt;
            }
        }
    }
}

// A disturbed block anywhere in a long message is caught under every form:
// in the first, a middle or the last run of blocks, and in the part after
// the last whole run.
TEST(GostR3412Modes, KuznyechikFaultInEveryRun)
{
    // This is a plain TEST without the fixture, so it needs its own restorer for the forms it goes
    // through.
    FormRestorer restore;
    const struct {
        const char* name;
        R3412Mode mode;
        bool encrypt;
    } cases[] = {{"ecb encrypt", R3412Mode::Ecb, true},
                 {"ecb decrypt", R3412Mode::Ecb, false},
                 {"ctr", R3412Mode::Ctr, true},
                 {"mac", R3412Mode::Mac, true}};
    for (u32 form : kForms) {
        if (!useForm(form)) continue;
        // Two whole runs of the batch and a part.
        const size_t blocks = 2 * KuznyechikBatch() + 3;
        for (const auto& c : cases) {
            for (u32 at : {1u, 2u, 3u, 9u, 18u}) {
                ReadyInstance ready;
                KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, Bytes(32, 5));
                Bytes in(16 * blocks, 6), out(16 * (blocks + 1)), iv(8, 1);
                u32 error = 0;
                u64 len = 0;
                R3412Context ctx;
                ctx.context = c.mode == R3412Mode::Ecb   ? GostR3412_InitECB(ready.get(), key.get(), 16, &error)
                              : c.mode == R3412Mode::Ctr ? GostR3412_InitCTR(ready.get(), key.get(), 16, iv.data(), &error)
                                                         : GostR3412_InitMAC(ready.get(), key.get(), 16, &error);
                ASSERT_NE(ctx.context, nullptr);
                gostkern_internal::InjectBlockFault(at);
                u32 status = c.mode == R3412Mode::Ecb
                                 ? (c.encrypt ? GostR3412_UpdateEncryptECB : GostR3412_UpdateDecryptECB)(
                                       ctx.context, in.data(), in.size(), out.data(), &len)
                             : c.mode == R3412Mode::Ctr
                                 ? GostR3412_UpdateCTR(ctx.context, in.data(), in.size(), out.data(), &len)
                                 : GostR3412_UpdateMAC(ctx.context, in.data(), in.size());
                // The countdown reaches 0 when the fault has struck. It must be read before the
                // next line, which sets it to 0 in any case.
                const bool reached = blockFaultCountdown == 0;
                gostkern_internal::InjectBlockFault(0);
                // One check can cover a whole run, so a form with a large batch may have fewer
                // steps than at. Two runs and a remainder still give at least three, so a fault at
                // 1, 2 or 3 has to be reached.
                if (!reached) {  // fewer checked steps than at
                    EXPECT_GT(at, 3u) << formName(form) << " " << c.name;
                    continue;
                }
                EXPECT_EQ(status, GK_ERROR_CALCULATION) << formName(form) << " " << c.name << " at " << at;
                EXPECT_EQ(IsLibraryInitialized(ready.get()), 0u) << formName(form) << " " << c.name << " at " << at;
            }
        }
    }
}

// Includes the portable form, since these tests compare with published values.
INSTANTIATE_TEST_SUITE_P(EveryForm, KuznyechikForms, ::testing::ValuesIn(kForms), formParamName);
// Leaves out the portable form, which would be compared with itself.
INSTANTIATE_TEST_SUITE_P(EveryVectorForm, KuznyechikVectorForms,
                         ::testing::Values(u32(KUZNYECHIK_FORM_SLICED), u32(KUZNYECHIK_FORM_AFFINE256),
                                           u32(KUZNYECHIK_FORM_ROWS512), u32(KUZNYECHIK_FORM_AFFINE512)),
                         formParamName);
