// KExp15 against openssl with its GOST engine: openssl's magma-mac
// followed by magma-ctr.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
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

const unsigned SEED = 0x4B455850;

_secretKey* symmetricKey(_cryptoLibraryInstance* instance, const Bytes& value, const Bytes& mask)
{
    u32 error = 0;
    return CreateKeyFromShares(instance, KEY_TYPE_GOSTR3412_2015, value.data(), mask.data(), 32, nullptr, &error);
}

}  // namespace

TEST(KeyWrapInterop, KExp15IsMacThenCtr)
{
    testsupport::OpensslTool tool;
    enginetest::ReadyInstance ready;
    std::mt19937 random(SEED);
    auto bytes = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b) {
            x = static_cast<uint8_t>(random());
        }
        return b;
    };
    for (int round = 0; round < 8; ++round) {
        Bytes encValue = bytes(32), macValue = bytes(32), iv = bytes(4);
        Bytes data = bytes(round == 0 ? 32 : 1 + random() % 80);
        std::string where = "seed " + std::to_string(SEED) + " round " + std::to_string(round) + " data " +
                            toHex(data) + " enc " + toHex(encValue) + " mac " + toHex(macValue) + " iv " + toHex(iv);
        _secretKey* enc = symmetricKey(ready.get(), encValue, bytes(32));
        _secretKey* mac = symmetricKey(ready.get(), macValue, bytes(32));
        Bytes ours(data.size() + 8);
        u64 written = 0;
        ASSERT_EQ(KExp15(ready.get(), enc, mac, data.data(), data.size(), iv.data(), ours.data(), &written),
                  GK_SUCCESS);

        Bytes macInput = iv;
        macInput.insert(macInput.end(), data.begin(), data.end());
        tool.write("macin.bin", macInput);
        std::string out;
        ASSERT_EQ(tool.openssl("dgst -mac magma-mac -macopt hexkey:" + toHex(macValue) + " -binary -out '" +
                                   tool.path("mac.bin") + "' '" + tool.path("macin.bin") + "'",
                               &out),
                  0)
            << out;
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
        EXPECT_EQ(KImp15(ready.get(), enc, mac, ours.data(), ours.size(), iv.data(), back.data(), &got), GK_SUCCESS);
        EXPECT_EQ(back, data);
        DeleteKey(ready.get(), enc);
        DeleteKey(ready.get(), mac);
    }
}
