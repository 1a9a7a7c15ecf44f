// KExp15, VKO and KEG against openssl with its GOST engine: KExp15 as
// openssl's magma-mac followed by magma-ctr, VKO and KEG as `pkeyutl -derive`.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <sstream>
#include <string>

#include "CryptoLibrary/GostR3410/GostR3410.h"
#include "CryptoLibrary/GostR3412/KeyExport.h"
#include "CryptoLibrary/Keys.h"
#include "EngineTestSupport.h"
#include "Hex.h"
#include "OpensslTool.h"

using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::reversed;
using testsupport::toHex;

namespace {

// Checks the engine's key wrapping and key agreement against the openssl command, passing data
// through files in the tool's scratch folder. The first test wraps random data with KExp15, builds
// the same result from two openssl calls and then unwraps it again. The second lets openssl make
// two key pairs, reads their numbers from its text printout, loads one private key into the engine
// and compares the derived keys. SEED fixes the random inputs and is printed on a mismatch, but
// the key pairs come from openssl and differ from run to run.
const unsigned SEED = 0x4B455850;

// Takes the first word after the first occurrence of label and pads it with zeros on the left, so
// that a number printed without its leading zeros still gives the full count of bytes: "X:1AB"
// with 8 digits becomes "000001AB". A missing label gives an empty string, not zeros, and a longer
// value is not cut.
std::string field(const std::string& text, const std::string& label, size_t hexDigits)
{
    size_t at = text.find(label);
    if (at == std::string::npos) {
        return "";
    }
    std::istringstream in(text.substr(at + label.size()));
    std::string value;
    in >> value;
    while (value.size() < hexDigits) {
        value = "0" + value;
    }
    return value;
}

// Both value and mask must hold 32 bytes. The status is dropped, so a failure shows only in the
// returned pointer; the caller releases the key with DeleteKey.
_secretKey* symmetricKey(_cryptoLibraryInstance* instance, const Bytes& value, const Bytes& mask)
{
    u32 error = 0;
    return CreateKeyFromShares(instance, KEY_TYPE_GOSTR3412_2015, value.data(), mask.data(), 32, nullptr, &error);
}

}  // namespace

// openssl gets the plain key values while the engine gets them with random masks, so the outputs
// agree only if the masks have no effect on the result.
TEST(KeyWrapInterop, KExp15IsMacThenCtr)
{
    testsupport::OpensslTool tool;
    enginetest::ReadyInstance ready;
    std::mt19937 random(SEED);
    // Keeps the low byte of each draw. The order of the calls decides which bytes each value gets,
    // so adding or moving one changes all later rounds.
    auto bytes = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b) {
            x = static_cast<uint8_t>(random());
        }
        return b;
    };
    for (int round = 0; round < 8; ++round) {
        Bytes encValue = bytes(32), macValue = bytes(32), iv = bytes(4);
        // Round 0 wraps 32 bytes, the size of a 256-bit key. Later rounds take 1 to 80 bytes, so
        // lengths that are not a multiple of Magma's 8-byte block come up too.
        Bytes data = bytes(round == 0 ? 32 : 1 + random() % 80);
        std::string where = "seed " + std::to_string(SEED) + " round " + std::to_string(round) + " data " +
                            toHex(data) + " enc " + toHex(encValue) + " mac " + toHex(macValue) + " iv " + toHex(iv);
        _secretKey* enc = symmetricKey(ready.get(), encValue, bytes(32));
        _secretKey* mac = symmetricKey(ready.get(), macValue, bytes(32));
        // The wrapped form is the data plus an 8-byte MAC: 32 bytes give 40.
        Bytes ours(data.size() + 8);
        u64 written = 0;
        ASSERT_EQ(KExp15(ready.get(), enc, mac, data.data(), data.size(), iv.data(), ours.data(), &written),
                  GK_SUCCESS);

        // The MAC covers the IV followed by the data, 4 + 32 = 36 bytes in round 0.
        Bytes macInput = iv;
        macInput.insert(macInput.end(), data.begin(), data.end());
        tool.write("macin.bin", macInput);
        std::string out;
        ASSERT_EQ(tool.openssl("dgst -mac magma-mac -macopt hexkey:" + toHex(macValue) + " -binary -out '" +
                                   tool.path("mac.bin") + "' '" + tool.path("macin.bin") + "'",
                               &out),
                  0)
            << out;
        // Data and MAC are encrypted as one stream under the same IV, so the MAC uses the
        // keystream right after the data's last byte.
        Bytes plain = data;
        Bytes theirMac = tool.read("mac.bin");
        ASSERT_EQ(theirMac.size(), 8u);
        plain.insert(plain.end(), theirMac.begin(), theirMac.end());
        tool.write("plain.bin", plain);
        ASSERT_EQ(tool.openssl("enc -magma-ctr -K " + toHex(encValue) + " -iv " + toHex(iv) + " -in '" +
                                   tool.path("plain.bin") + "' -out '" + tool.path("wrapped.bin") + "'",
                               &out),
                  0)
            << out;
        EXPECT_EQ(toHex(ours), toHex(tool.read("wrapped.bin"))) << where;

        Bytes back(data.size());
        u64 got = 0;
        // A mismatch here does not leave the test, so both keys below are still deleted.
        EXPECT_EQ(KImp15(ready.get(), enc, mac, ours.data(), ours.size(), iv.data(), back.data(), &got), GK_SUCCESS);
        EXPECT_EQ(back, data);
        DeleteKey(ready.get(), enc);
        DeleteKey(ready.get(), mac);
    }
}

// openssl derives VKO_GOSTR3410_2012_256 (reading an 8-byte UKM least significant
// byte first) and, with a 32-byte UKM, KEG.
TEST(KeyWrapInterop, VkoAndKegMatchOpensslDerive)
{
    testsupport::OpensslTool tool;
    enginetest::ReadyInstance ready;
    std::mt19937 random(SEED);
    // The first two fields name the curve to openssl and oid names it to the engine. The letter
    // alone is not enough: "A" is a different curve for each algorithm.
    struct Curve {
        const char* algorithm;
        const char* paramset;
        const char* oid;
        KeyTypes type;
    } curves[] = {
        {"gost2012_256", "TCA", "1.2.643.7.1.2.1.1.1", KEY_TYPE_GOSTR3410_2012_256_EXCHANGE},
        {"gost2012_256", "A", "1.2.643.2.2.35.1", KEY_TYPE_GOSTR3410_2012_256_EXCHANGE},
        {"gost2012_512", "A", "1.2.643.7.1.2.1.2.1", KEY_TYPE_GOSTR3410_2012_512},
    };
    for (const Curve& c : curves) {
        SCOPED_TRACE(c.oid);
        const size_t n = c.type == KEY_TYPE_GOSTR3410_2012_512 ? 64 : 32;
        std::string text;
        // Index 0 is our side, whose private key goes into the engine. Index 1 is the peer, of
        // which only the public key enters the derivation.
        Bytes d[2], pub[2];
        for (int i = 0; i < 2; ++i) {
            std::string key = tool.path("k" + std::to_string(i) + ".pem");
            ASSERT_EQ(tool.openssl(std::string("genpkey -algorithm ") + c.algorithm + " -pkeyopt paramset:" +
                                   c.paramset + " -out '" + key + "'"),
                      0);
            ASSERT_EQ(tool.openssl("pkey -in '" + key + "' -pubout -out '" + tool.path("p" + std::to_string(i) + ".pem") +
                                   "'"),
                      0);
            ASSERT_EQ(tool.openssl("pkey -in '" + key + "' -text -noout", &text), 0);
            d[i] = fromHex(field(text, "Private key:", 2 * n));
            // The public key is X then Y, n bytes each, so 64 or 128 bytes in all.
            pub[i] = fromHex(field(text, "X:", 2 * n) + field(text, "Y:", 2 * n));
        }
        // openssl uses the same private key without this mask.
        Bytes mask(n, 0);
        mask[n - 1] = 3;
        _secretKey* key = CreatePrivateKey(ready.get(), d[0].data(), n, mask.data(), n, c.oid, c.type);
        ASSERT_NE(key, nullptr);
        for (int round = 0; round < 3; ++round) {
            Bytes ukm(8);
            for (auto& x : ukm) {
                x = static_cast<uint8_t>(random());
            }
            // Byte 7 is the most significant one for openssl, so this bit keeps the number from
            // being zero.
            ukm[7] |= 1;
            ASSERT_EQ(tool.openssl("pkeyutl -derive -inkey '" + tool.path("k0.pem") + "' -peerkey '" +
                                       tool.path("p1.pem") + "' -pkeyopt ukmhex:" + toHex(ukm) + " -out '" +
                                       tool.path("kek.bin") + "'",
                                   &text),
                      0)
                << text;
            Bytes ours(32);
            // The engine takes the number most significant byte first: 11 22 ... 88 in hex is
            // passed as 88 ... 22 11.
            Bytes ukmNumber = reversed(ukm);
            ASSERT_EQ(GostR3410_2012_VKO(ready.get(), key, pub[1].data(), ukmNumber.data(), 8, 1, ours.data()),
                      GK_SUCCESS);
            EXPECT_EQ(toHex(ours), toHex(tool.read("kek.bin"))) << "seed " << SEED << " ukm " << toHex(ukm);

            // With a 32-byte UKM openssl derives KEG; H is the same bytes on both sides.
            Bytes h(32);
            for (auto& x : h) {
                x = static_cast<uint8_t>(random());
            }
            ASSERT_EQ(tool.openssl("pkeyutl -derive -inkey '" + tool.path("k0.pem") + "' -peerkey '" +
                                       tool.path("p1.pem") + "' -pkeyopt ukmhex:" + toHex(h) + " -out '" +
                                       tool.path("keg.bin") + "'",
                                   &text),
                      0)
                << text;
            u32 error = 0;
            // The result is a 64-byte buffer owned by the caller, who releases it with free.
            u8* keg = KEG(ready.get(), key, pub[1].data(), h.data(), h.size(), &error);
            ASSERT_NE(keg, nullptr) << error;
            EXPECT_EQ(toHex(keg, 64), toHex(tool.read("keg.bin"))) << "seed " << SEED << " h " << toHex(h);
            free(keg);
        }
        DeleteKey(ready.get(), key);
    }
}
