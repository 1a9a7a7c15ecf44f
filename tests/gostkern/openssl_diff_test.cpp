// Differential tests against the openssl command with its GOST engine, over
// random keys, IVs and lengths with fixed seeds (printed on failure).
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "CryptoLibrary/Gost28147_89/Gost89Sboxes.h"
#include "Gost89TestSupport.h"
#include "GostR3412TestSupport.h"
#include "OpensslTool.h"

using namespace enginetest;
using testsupport::toHex;

namespace {

// openssl with the GOST engine for all algorithms (GOST 28147-89 with the
// CryptoPro-A parameters), fed and read through files in its scratch folder.
class Openssl {
public:
    Openssl() : tool_("CRYPT_PARAMS = id-Gost28147-89-CryptoPro-A-ParamSet\n") {}

    // openssl enc -e -<cipher> -K key [-iv iv] -nopad on data.
    Bytes enc(const std::string& cipher, const Bytes& key, const Bytes& iv, const Bytes& data)
    {
        std::string args = "enc -e -" + cipher + " -nopad -K " + toHex(key);
        if (!iv.empty()) {
            args += " -iv " + toHex(iv);
        }
        return run(args + " -in '" + tool_.path("in") + "' -out '" + tool_.path("out") + "'", data);
    }

    // openssl dgst -mac <mac> -macopt hexkey:key, the MAC bytes.
    Bytes mac(const std::string& mac, const Bytes& key, const Bytes& data)
    {
        return run("dgst -mac " + mac + " -macopt hexkey:" + toHex(key) + " -binary -out '" + tool_.path("out") +
                       "' '" + tool_.path("in") + "'",
                   data);
    }

private:
    Bytes run(const std::string& args, const Bytes& data)
    {
        tool_.write("in", data);
        std::string text;
        if (tool_.openssl(args, &text) != 0) {
            ADD_FAILURE() << "openssl " << args << " failed:\n" << text;
            return {};
        }
        return tool_.read("out");
    }
    testsupport::OpensslTool tool_;
};

// Random chunk sizes for our side of the comparison.
std::vector<size_t> randomSplit(std::mt19937_64& rng, size_t unit)
{
    std::vector<size_t> split;
    for (int i = 0; i < 5; ++i) split.push_back(unit * (1 + rng() % (unit == 1 ? 200 : 8)));
    return split;
}

const unsigned kSeed = 20151;

}  // namespace

// Kuznyechik ECB, CTR, CFB, Magma CTR, CTR-ACPKM of both ciphers (default
// sections: 1 KiB Magma, 4 KiB Kuznyechik) and both MACs.
TEST(OpensslDifferential, GostR3412Modes)
{
    Openssl openssl;
    ReadyInstance ready;
    std::mt19937_64 rng(kSeed);
    struct Mode {
        const char* cipher;
        R3412Mode mode;
        u64 n;
        size_t maxLength;
    } modes[] = {
        {"kuznyechik-ecb", R3412Mode::Ecb, 16, 2048},
        {"kuznyechik-ctr", R3412Mode::Ctr, 16, 2048},
        {"kuznyechik-cfb", R3412Mode::Cfb, 16, 2048},
        {"magma-ctr", R3412Mode::Ctr, 8, 2048},
        {"magma-ctr-acpkm", R3412Mode::CtrAcpkm, 8, 4000},
        {"kuznyechik-ctr-acpkm", R3412Mode::CtrAcpkm, 16, 13000},
        {"magma-mac", R3412Mode::Mac, 8, 2048},
        {"kuznyechik-mac", R3412Mode::Mac, 16, 2048},
    };
    for (const Mode& m : modes) {
        for (int round = 0; round < 8; ++round) {
            Bytes keyBytes = randomBytes(rng, 32);
            size_t length = rng() % (m.maxLength + 1);
            if (m.mode == R3412Mode::Ecb) length -= length % m.n;
            Bytes data = randomBytes(rng, length);
            KeyHolder key(ready.get(), KEY_TYPE_GOSTR3412_2015, keyBytes, round + 1);
            std::ostringstream where;
            where << m.cipher << " seed " << kSeed << " round " << round << " key " << toHex(keyBytes) << " length "
                  << length;
            Bytes ours, theirs;
            if (m.mode == R3412Mode::Mac) {
                ours = runR3412({m.mode, m.n, {}}, true, ready.get(), key.get(), data, randomSplit(rng, 1));
                theirs = openssl.mac(m.cipher, keyBytes, data);
            } else if (m.mode == R3412Mode::Cfb) {
                // A register of two blocks interleaves two CFB streams with one-block registers.
                Bytes iv = randomBytes(rng, 2 * m.n);
                ours = runR3412({m.mode, m.n, iv}, true, ready.get(), key.get(), data, randomSplit(rng, 1));
                theirs.assign(length, 0);
                for (u64 slot = 0; slot < 2; ++slot) {
                    Bytes stream;
                    for (size_t off = slot * m.n; off < length; off += 2 * m.n)
                        stream.insert(stream.end(), data.begin() + off, data.begin() + std::min(length, off + m.n));
                    Bytes out = openssl.enc(m.cipher, keyBytes, Bytes(iv.begin() + slot * m.n, iv.begin() + (slot + 1) * m.n), stream);
                    size_t pos = 0;
                    for (size_t off = slot * m.n; off < length && pos < out.size(); off += 2 * m.n)
                        for (size_t i = off; i < std::min(length, off + m.n); ++i) theirs[i] = out[pos++];
                }
                where << " iv " << toHex(iv);
            } else {
                Bytes iv = m.mode == R3412Mode::Ecb ? Bytes() : randomBytes(rng, m.n / 2);
                ours = runR3412({m.mode, m.n, iv}, true, ready.get(), key.get(), data,
                                randomSplit(rng, m.mode == R3412Mode::Ecb ? m.n : 1));
                theirs = openssl.enc(m.cipher, keyBytes, iv, data);
                where << " iv " << toHex(iv);
            }
            ASSERT_EQ(toHex(ours), toHex(theirs)) << where.str();
        }
    }
}

// GOST 28147-89 with CryptoPro key meshing: CFB (gost89) and counter mode
// (gost89-cnt) with the CryptoPro-A S-box, counter mode with param-Z (gost89-cnt-12).
TEST(OpensslDifferential, Gost28147Modes)
{
    Openssl openssl;
    ReadyInstance ready;
    std::mt19937_64 rng(kSeed + 1);
    struct Mode {
        const char* cipher;
        Gost89Mode mode;
        const u8* sbox;
    } modes[] = {
        {"gost89", Gost89Mode::Cfb, kSboxCryptoProA},
        {"gost89-cnt", Gost89Mode::Ctr, kSboxCryptoProA},
        {"gost89-cnt-12", Gost89Mode::Ctr, nullptr},
    };
    for (const Mode& m : modes) {
        for (int round = 0; round < 10; ++round) {
            Bytes keyBytes = randomBytes(rng, 32), iv = randomBytes(rng, 8);
            size_t length = rng() % 3500;
            Bytes data = randomBytes(rng, length);
            KeyHolder key(ready.get(), KEY_TYPE_GOST28147_89, keyBytes, round + 1);
            Bytes ours = runGost89(m.mode, true, ready.get(), key.get(), iv, m.sbox, data, randomSplit(rng, 1));
            Bytes theirs = openssl.enc(m.cipher, keyBytes, iv, data);
            ASSERT_EQ(toHex(ours), toHex(theirs)) << m.cipher << " seed " << kSeed + 1 << " round " << round << " key "
                                                  << toHex(keyBytes) << " iv " << toHex(iv) << " length " << length;
        }
    }
}
