// GOST 28147-89 basic step over the expanded S-boxes: the ECB known answers.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>
#include <random>

#include "CryptoLibrary/Gost28147_89/Gost89Core.h"
#include "CryptoLibrary/Gost28147_89/Gost89Lanes.h"
#include "CryptoLibrary/Gost28147_89/Gost89Sboxes.h"
#include "CryptoLibrary/EngineUtils.h"
#include "Hex.h"
#include "Vectors.h"

using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

const u8* RawSbox(const std::string& name)
{
    struct Named {
        const char* name;
        const u8* raw;
    } boxes[] = {
        {"id-tc26-gost-28147-param-Z", kSboxParamZ},
        {"id-Gost28147-89-TestParamSet", kSboxTestParamSet},
        {"id-Gost28147-89-CryptoPro-A-ParamSet", kSboxCryptoProA},
        {"id-Gost28147-89-CryptoPro-B-ParamSet", kSboxCryptoProB},
        {"id-Gost28147-89-CryptoPro-C-ParamSet", kSboxCryptoProC},
        {"id-Gost28147-89-CryptoPro-D-ParamSet", kSboxCryptoProD},
        {"id-GostR3411-94-TestParamSet", kSboxR3411TestParamSet},
        {"id-GostR3411-94-CryptoProParamSet", kSboxR3411CryptoProParamSet},
    };
    for (const Named& n : boxes) {
        if (name == n.name) {
            return n.raw;
        }
    }
    return nullptr;
}

}  // namespace

// The built-in raw boxes equal the rows of the vector file, and param-Z's
// stored expansion equals ExpandSbox of its raw form.
TEST(Gost89Core, SboxTables)
{
    for (const auto& block : testsupport::readVectors("gost28147.txt")) {
        if (!block.has("name") || block.at("name").rfind("sbox-", 0) != 0) {
            continue;
        }
        const u8* raw = RawSbox(block.at("name").substr(5));
        ASSERT_NE(raw, nullptr) << block.at("name");
        for (int r = 0; r < 8; ++r) {
            std::string row;
            for (int j = 0; j < 16; ++j) {
                row += "0123456789abcdef"[raw[16 * r + j]];
            }
            EXPECT_EQ(row, block.at("k" + std::to_string(r + 1))) << block.at("name");
        }
    }
    u32 table[1024];
    u32 size = 0;
    ASSERT_EQ(ExpandSbox(kSboxParamZ, 128, table, &size), GK_SUCCESS);
    EXPECT_EQ(memcmp(table, kSboxParamZExpanded, sizeof table), 0);
}

TEST(Gost89Core, EcbKnownAnswers)
{
    int seen = 0;
    for (const auto& block : testsupport::readVectors("gost28147.txt")) {
        if (!block.has("name") || block.at("name").rfind("g89-ecb-", 0) != 0) {
            continue;
        }
        ++seen;
        const u8* raw = RawSbox(block.at("sbox"));
        ASSERT_NE(raw, nullptr);
        u32 table[1024];
        u32 size = 0;
        ASSERT_EQ(ExpandSbox(raw, 128, table, &size), GK_SUCCESS);
        Bytes key = fromHex(block.at("key"));
        u32 share[8], mask[8];
        for (int i = 0; i < 8; ++i) {
            u32 word = key[4 * i] | key[4 * i + 1] << 8 | key[4 * i + 2] << 16 | static_cast<u32>(key[4 * i + 3]) << 24;
            mask[i] = 0x9e3779b9u * (i + 1);
            share[i] = word - mask[i];
        }
        Bytes plain = fromHex(block.at("plaintext"));
        Bytes expected = fromHex(block.at("ciphertext"));
        Bytes out(plain.size());
        for (size_t off = 0; off < plain.size(); off += 8) {
            ASSERT_EQ(Gost89EncryptBlockChecked(&plain[off], &out[off], share, mask, table), GK_SUCCESS);
        }
        EXPECT_EQ(toHex(out), toHex(expected)) << block.at("name");
        Bytes back(plain.size());
        for (size_t off = 0; off < plain.size(); off += 8) {
            ASSERT_EQ(Gost89DecryptBlockChecked(&out[off], &back[off], share, mask, table), GK_SUCCESS);
        }
        EXPECT_EQ(toHex(back), toHex(plain)) << block.at("name");
        // The word interface gives the same result.
        u32 n1 = plain[0] | plain[1] << 8 | plain[2] << 16 | static_cast<u32>(plain[3]) << 24;
        u32 n2 = plain[4] | plain[5] << 8 | plain[6] << 16 | static_cast<u32>(plain[7]) << 24;
        ASSERT_EQ(Gost89EncryptBlock(&n1, &n2, share, mask, table), GK_SUCCESS);
        EXPECT_EQ(n1, static_cast<u32>(expected[0] | expected[1] << 8 | expected[2] << 16 | static_cast<u32>(expected[3]) << 24));
        ASSERT_EQ(Gost89DecryptBlock(&n1, &n2, share, mask, table), GK_SUCCESS);
        EXPECT_EQ(n2, static_cast<u32>(plain[4] | plain[5] << 8 | plain[6] << 16 | static_cast<u32>(plain[7]) << 24));
        // Four lanes under four keys: the vector's in one lane (a different one
        // per vector), the others equal to single blocks under their own keys.
        const int lane = seen % 4;
        u32 keys[4][8];
        u32 a1[4], a2[4];
        for (int l = 0; l < 4; ++l) {
            for (int i = 0; i < 8; ++i) {
                keys[l][i] = l == lane ? share[i] + mask[i] : 0x01234567u * (l + 1) + 0x89abcdefu * i;
            }
            a1[l] = l == lane ? plain[0] | plain[1] << 8 | plain[2] << 16 | static_cast<u32>(plain[3]) << 24
                              : 0x0f1e2d3cu * (l + 3);
            a2[l] = l == lane ? plain[4] | plain[5] << 8 | plain[6] << 16 | static_cast<u32>(plain[7]) << 24
                              : 0x4b5a6978u * (l + 5);
        }
        u32 b1[4], b2[4];
        memcpy(b1, a1, sizeof b1);
        memcpy(b2, a2, sizeof b2);
        ASSERT_EQ(Gost89EncryptBlocks4Keys(b1, b2, keys, table), GK_SUCCESS);
        const u32 zero[8] = {};
        for (int l = 0; l < 4; ++l) {
            ASSERT_EQ(Gost89EncryptBlock(&a1[l], &a2[l], keys[l], zero, table), GK_SUCCESS);
            EXPECT_EQ(b1[l], a1[l]) << block.at("name") << " lane " << l;
            EXPECT_EQ(b2[l], a2[l]) << block.at("name") << " lane " << l;
        }
        EXPECT_EQ(b1[lane], static_cast<u32>(expected[0] | expected[1] << 8 | expected[2] << 16 |
                                             static_cast<u32>(expected[3]) << 24));
    }
    EXPECT_GE(seen, 4);
}

// The lanes form the engine chose is the first of AVX-512 VBMI and AVX2 that
// the CPU has, as the compiler's own CPU detection tells it.
TEST(Gost89Core, FourLanesChosenForm)
{
    __builtin_cpu_init();
    const bool avx512 = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi");
    std::cout << "four Magma lanes chosen for this CPU: " << Gost89LanesFormName(Gost89LanesForm()) << "\n";
    EXPECT_EQ(Gost89LanesForm(), avx512                             ? u32(GOST89_LANES_AVX512)
                                 : __builtin_cpu_supports("avx2") ? u32(GOST89_LANES_AVX2)
                                                                  : u32(GOST89_LANES_NONE));
}

namespace {

// A test under one form of the four lanes (NONE: the tables), skipped where
// the CPU lacks it; the engine's choice is put back afterwards.
class FourLanes : public ::testing::TestWithParam<u32> {
protected:
    void SetUp() override
    {
        if (!gostkern_internal::SetGost89LanesForm(GetParam())) {
            GTEST_SKIP() << "this CPU has no " << (GetParam() == GOST89_LANES_AVX2 ? "AVX2" : "AVX-512 VBMI")
                         << ": the " << Gost89LanesFormName(GetParam()) << " form of four lanes is not tested";
        }
        const bool vector = GetParam() != GOST89_LANES_NONE;
        ASSERT_EQ(gostkern_internal::SetGost89LanesVector(vector), vector);
    }
    void TearDown() override
    {
        gostkern_internal::SetGost89LanesForm(chosenForm);
        gostkern_internal::SetGost89LanesVector(chosenForm != GOST89_LANES_NONE);
    }
    u32 chosenForm = Gost89LanesForm();
};

std::string lanesParamName(const ::testing::TestParamInfo<u32>& info)
{
    return info.param == GOST89_LANES_AVX512 ? "Avx512" : info.param == GOST89_LANES_AVX2 ? "Avx2" : "Tables";
}

}  // namespace

// Four param-Z lanes at once, as words and as Magma blocks in bytes: the
// published Magma block in every lane, and random blocks under random keys
// equal to single blocks of the table form.
TEST_P(FourLanes, AgreeWithSingleBlocks)
{
    auto v = testsupport::findVector(testsupport::readVectors("magma.txt"), "magma-block");
    Bytes key = fromHex(v.at("key")), plain = fromHex(v.at("plaintext")), cipher = fromHex(v.at("ciphertext"));
    auto be = [](const u8* p) { return static_cast<u32>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; };
    u32 share[8], mask[8];
    for (int i = 0; i < 8; ++i) {
        mask[i] = 0x7f4a7c15u * (i + 3);
        share[i] = be(&key[4 * i]) - mask[i];
    }
    u32 n1[4], n2[4];
    for (int l = 0; l < 4; ++l) {
        n1[l] = be(&plain[4]);
        n2[l] = be(&plain[0]);
    }
    ASSERT_EQ(Gost89EncryptBlocks4(n1, n2, share, mask, kSboxParamZExpanded), GK_SUCCESS);
    for (int l = 0; l < 4; ++l) {
        EXPECT_EQ(n2[l], be(&cipher[0])) << "lane " << l;
        EXPECT_EQ(n1[l], be(&cipher[4])) << "lane " << l;
    }
    // The same as Magma blocks in bytes, halves big-endian.
    Bytes magma(32);
    for (int l = 0; l < 4; ++l) memcpy(&magma[8 * l], plain.data(), 8);
    ASSERT_EQ(Gost89EncryptMagmaBlocks4(magma.data(), share, mask, kSboxParamZExpanded), GK_SUCCESS);
    for (int l = 0; l < 4; ++l) EXPECT_EQ(toHex(Bytes(&magma[8 * l], &magma[8 * l + 8])), v.at("ciphertext"));
    std::mt19937 rng(2889);
    for (int round = 0; round < 200; ++round) {
        for (int i = 0; i < 8; ++i) {
            share[i] = rng();
            mask[i] = rng();
        }
        u32 a1[4], a2[4];
        for (int l = 0; l < 4; ++l) {
            n1[l] = a1[l] = rng();
            n2[l] = a2[l] = rng();
        }
        u8 bytes[32];
        for (int l = 0; l < 4; ++l) {
            for (int i = 0; i < 4; ++i) {
                bytes[8 * l + i] = static_cast<u8>(n2[l] >> (24 - 8 * i));
                bytes[8 * l + 4 + i] = static_cast<u8>(n1[l] >> (24 - 8 * i));
            }
        }
        ASSERT_EQ(Gost89EncryptBlocks4(n1, n2, share, mask, kSboxParamZExpanded), GK_SUCCESS);
        ASSERT_EQ(Gost89EncryptMagmaBlocks4(bytes, share, mask, kSboxParamZExpanded), GK_SUCCESS);
        for (int l = 0; l < 4; ++l) {
            ASSERT_EQ(Gost89EncryptBlock(&a1[l], &a2[l], share, mask, kSboxParamZExpanded), GK_SUCCESS);
            EXPECT_EQ(n1[l], a1[l]) << "round " << round << " lane " << l;
            EXPECT_EQ(n2[l], a2[l]) << "round " << round << " lane " << l;
            EXPECT_EQ(be(&bytes[8 * l]), a2[l]) << "round " << round << " lane " << l;
            EXPECT_EQ(be(&bytes[8 * l + 4]), a1[l]) << "round " << round << " lane " << l;
        }
    }
}

namespace {

// Zeroes 8 KiB of stack below the caller, so that what is found there
// afterwards comes from the calls that follow.
__attribute__((noinline)) void ClearStackBelow()
{
    volatile u8 area[8192];
    for (size_t i = 0; i < sizeof(area); ++i) {
        area[i] = 0;
    }
}

// The four Magma blocks a frame below the caller: what the call leaves lies
// below the caller's stack pointer afterwards.
__attribute__((noinline)) u32 EncryptBelow(u8* blocks, const u32* share, const u32* mask)
{
    return Gost89EncryptMagmaBlocks4(blocks, share, mask, kSboxParamZExpanded);
}

}  // namespace

// The key words share + mask are formed in registers only: after the four
// blocks none of them is left in the stack below the caller, neither as a
// word nor in a register's spill.
TEST_P(FourLanes, LeaveNoKeyWordOnTheStack)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers keep their own stack: nothing to read below it";
#endif
    static u32 share[8], mask[8], key[8];  // outside the stack
    static u8 blocks[32];
    static size_t found[8];
    static std::mt19937 rng;
    rng.seed(95);
    for (int i = 0; i < 8; ++i) {
        share[i] = rng();
        mask[i] = rng();
        key[i] = share[i] + mask[i];
        found[i] = 0;
    }
    ClearStackBelow();
    ASSERT_EQ(EncryptBelow(blocks, share, mask), GK_SUCCESS);
    // Read before any other call can overwrite it.
    const volatile u8* top = static_cast<const volatile u8*>(__builtin_frame_address(0));
    for (size_t at = 4096; at >= 4; at -= 4) {
        const volatile u8* p = top - at;
        const u32 word = static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
                         static_cast<u32>(p[3]) << 24;
        for (int j = 0; j < 8; ++j) {
            found[j] += word == key[j];
        }
    }
    for (int j = 0; j < 8; ++j) {
        EXPECT_EQ(found[j], 0u) << "key word " << j << " left on the stack";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, FourLanes,
                         ::testing::Values(u32(GOST89_LANES_NONE), u32(GOST89_LANES_AVX2), u32(GOST89_LANES_AVX512)),
                         lanesParamName);
