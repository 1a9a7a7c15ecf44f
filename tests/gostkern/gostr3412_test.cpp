// Magma and Kuznyechik and the GOST R 34.13-2015 modes with ACPKM and OMAC:
// known answers, masking, streaming, edge cases and the inverse check.
#include <gtest/gtest.h>

#include <cstring>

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

u32 bytesWord(const Bytes& b) { return static_cast<u32>(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]; }

}  // namespace

// The block examples of both ciphers, and the Kuznyechik transformations
// (S, L, key-schedule constants and round keys) under several masks.
TEST(GostR3412Block, KnownAnswers)
{
    ReadyInstance ready;
    auto magma = testsupport::findVector(testsupport::readVectors("magma.txt"), "magma-block");
    for (unsigned seed : {1u, 2u}) {
        KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, fromHex(magma.at("key")), seed);
        Bytes in = fromHex(magma.at("plaintext")), out(8), back(8);
        ASSERT_EQ(MagmaEncryptBlockChecked(in.data(), out.data(), key.get()->share, key.get()->mask), GK_SUCCESS);
        EXPECT_EQ(toHex(out), magma.at("ciphertext"));
        ASSERT_EQ(MagmaDecryptBlockChecked(out.data(), back.data(), key.get()->share, key.get()->mask), GK_SUCCESS);
        EXPECT_EQ(back, in);
        ASSERT_EQ(MagmaEncryptBlock(in.data(), in.data(), key.get()->share, key.get()->mask), GK_SUCCESS);  // in place
        EXPECT_EQ(toHex(in), magma.at("ciphertext"));
    }

    auto blocks = testsupport::readVectors("kuznyechik.txt");
    auto sv = testsupport::findVector(blocks, "kuznyechik-S");
    auto lv = testsupport::findVector(blocks, "kuznyechik-L");
    for (int i = 1; i <= 4; ++i) {
        Bytes x = fromHex(sv.at("in_" + std::to_string(i)));
        for (auto& b : x) b = kKuznyechikPi[b];
        EXPECT_EQ(toHex(x), sv.at("out_" + std::to_string(i)));
        Bytes y = fromHex(lv.at("in_" + std::to_string(i)));
        ASSERT_NE(KuznyechikMultiplyL(y.data(), kKuznyechikL), nullptr);
        EXPECT_EQ(toHex(y), lv.at("out_" + std::to_string(i)));
        ASSERT_NE(KuznyechikMultiplyL(y.data(), kKuznyechikLInverse), nullptr);
        EXPECT_EQ(toHex(y), lv.at("in_" + std::to_string(i)));
    }
    EXPECT_EQ(KuznyechikMultiplyL(nullptr, kKuznyechikL), nullptr);
    auto ks = testsupport::findVector(blocks, "kuznyechik-key-schedule");
    for (int i = 1; i <= 8; ++i) {
        EXPECT_EQ(toHex(kKuznyechikC[i - 1], 16), ks.at("c" + std::to_string(i)));
    }
    auto kb = testsupport::findVector(blocks, "kuznyechik-block");
    for (unsigned seed : {1u, 2u, 3u}) {
        KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, fromHex(kb.at("key")), seed);
        std::mt19937_64 rng(seed);
        Bytes masks = randomBytes(rng, 160), shares(160);
        KuznyechikExpandKey(key.get(), shares.data(), masks.data());
        for (int i = 1; i <= 10; ++i) {
            Bytes k(16);
            for (int j = 0; j < 16; ++j) k[j] = shares[16 * (i - 1) + j] ^ masks[16 * (i - 1) + j];
            EXPECT_EQ(toHex(k), ks.at("k" + std::to_string(i)));
        }
        Bytes in = fromHex(kb.at("plaintext")), out(16);
        KuznyechikEncryptBlock(in.data(), out.data(), shares.data(), masks.data());
        EXPECT_EQ(toHex(out), kb.at("ciphertext"));
        KuznyechikDecryptBlock(out.data(), out.data(), shares.data(), masks.data());
        EXPECT_EQ(out, in);
    }
}

// The examples of GOST R 34.13-2015 for both ciphers: ECB, CTR, CFB (m = 2n),
// MAC (the full value and its published truncation).
TEST(GostR3412Modes, StandardExamples)
{
    ReadyInstance ready;
    int seen = 0;
    for (const auto& v : testsupport::readVectors("modes-3413.txt")) {
        if (!v.has("name")) continue;
        const std::string& name = v.at("name");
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
        if (p.mode == R3412Mode::Mac) {
            EXPECT_EQ(toHex(out), v.at("mac_full")) << name;
            EXPECT_EQ(toHex(out).substr(0, v.at("mac").size()), v.at("mac")) << name;
            continue;
        }
        EXPECT_EQ(toHex(out), v.at("ciphertext")) << name;
        EXPECT_EQ(runR3412(p, false, ready.get(), key.get(), out), plain) << name;
    }
    EXPECT_EQ(seen, 8);
}

// CTR-ACPKM and OMAC-ACPKM examples of R 1323565.1.017, ACPKM-Master key
// material through the inner context, and the section key sequence.
TEST(GostR3412Modes, AcpkmExamples)
{
    ReadyInstance ready;
    auto acpkm = testsupport::readVectors("acpkm.txt");
    for (const char* name : {"ctr-acpkm-kuznyechik", "ctr-acpkm-magma"}) {
        auto v = testsupport::findVector(acpkm, name);
        u64 n = std::string(name).find("magma") != std::string::npos ? 8 : 16;
        KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, fromHex(v.at("key")));
        R3412Params p{R3412Mode::CtrAcpkm, n, fromHex(v.at("iv")), std::stoull(v.at("section_bits")) / (8 * n)};
        Bytes plain = fromHex(v.at("plaintext"));
        Bytes out = runR3412(p, true, ready.get(), key.get(), plain);
        EXPECT_EQ(toHex(out), v.at("ciphertext")) << name;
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
        c.context->sectionSize = std::stoull(v.at("tstar_bits")) / (8 * n);
        u64 length = std::stoull(v.at("keymat_len"));
        Bytes out(length);
        u64 outLength = 0;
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
        EXPECT_EQ(toHex(runR3412(p, true, ready.get(), key.get(), msg, {1})), v.at("mac")) << name;
    }
}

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
        Bytes iv(n / 2, 0);
        c.context = GostR3412_InitCTR_ACPKM(ready.get(), key.get(), n, iv.data(), &error, 1);
        ASSERT_NE(c.context, nullptr);
        Bytes masks = n == 16 ? Bytes(c.context->roundKeyMasks, c.context->roundKeyMasks + 160) : Bytes();
        for (const char* k : {"k2", "k3", "k4"}) {
            Bytes in(n), out(n);
            u64 outLength = 0;
            ASSERT_EQ(GostR3412_UpdateCTR_ACPKM(c.context, in.data(), n, out.data(), &outLength), GK_SUCCESS);
            Bytes expected = fromHex(v.at(k));
            if (n == 8) {
                for (int i = 0; i < 8; ++i) {
                    Bytes w(expected.begin() + 4 * i, expected.begin() + 4 * i + 4);
                    EXPECT_EQ(static_cast<u32>(c.context->sectionKeyShare[i] + c.context->sectionKeyMask[i]), bytesWord(w));
                }
                EXPECT_EQ(0, memcmp(c.context->sectionKeyMask, key.get()->mask, 32));
            } else {
                Bytes k1(16);
                for (int j = 0; j < 16; ++j) k1[j] = c.context->roundKeyShares[j] ^ c.context->roundKeyMasks[j];
                EXPECT_EQ(toHex(k1), toHex(expected.data(), 16)) << k;
                EXPECT_EQ(Bytes(c.context->roundKeyMasks, c.context->roundKeyMasks + 160), masks);
            }
        }
    }
}
