// GOST R 34.10-2012 against openssl with its GOST engine: keys made by
// openssl, signatures made on each side verified on the other, for whole
// messages (dgst) and for digests alone (pkeyutl).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

#include "CryptoLibrary/GostR3410/GostR3410.h"
#include "EngineTestSupport.h"
#include "Hex.h"
#include "OpensslTool.h"

using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::reversed;
using testsupport::toHex;

namespace {

// Checks the engine's GOST R 34.10 signatures against the openssl command line, with files in a
// work directory passing between them. For each curve openssl makes a key, its text dump is
// parsed, and the engine rebuilds the key and must arrive at the same public key. Each round then
// signs on one side and verifies on the other, both ways, first for a message and then for a bare
// digest. Most of the care goes into byte order: the engine's message calls and digest calls want
// different layouts, and openssl's digest signatures have their halves swapped.
const unsigned SEED = 0x34102012;
const int ROUNDS = 6;

// Takes the first word after the label and pads it on the left with zeros, since a number printed
// without its leading zeros would decode to too few bytes: "1a" with four digits wanted becomes
// "001a". A missing label gives an empty string.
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

// One row names the same curve and key kind twice, once in openssl's terms and once in the
// engine's, so the two halves of a row have to agree.
struct Curve {
    const char* algorithm;  // openssl key algorithm
    const char* paramset;   // openssl parameter set
    const char* oid;        // the engine's curve
    KeyTypes type;
    const char* digest;     // openssl digest name
};

// The curve 1.2.643.2.2.35.1 appears twice, under the 2012 and the 2001 key type, which differ in
// their digest. The TCC row uses an exchange key, so signing with that type is covered too.
const Curve CURVES[] = {
    {"gost2012_256", "TCA", "1.2.643.7.1.2.1.1.1", KEY_TYPE_GOSTR3410_2012_256_SIGN, "md_gost12_256"},
    {"gost2012_256", "TCB", "1.2.643.7.1.2.1.1.2", KEY_TYPE_GOSTR3410_2012_256_SIGN, "md_gost12_256"},
    {"gost2012_256", "TCC", "1.2.643.7.1.2.1.1.3", KEY_TYPE_GOSTR3410_2012_256_EXCHANGE, "md_gost12_256"},
    {"gost2012_256", "TCD", "1.2.643.7.1.2.1.1.4", KEY_TYPE_GOSTR3410_2012_256_SIGN, "md_gost12_256"},
    {"gost2012_256", "A", "1.2.643.2.2.35.1", KEY_TYPE_GOSTR3410_2012_256_SIGN, "md_gost12_256"},
    {"gost2012_512", "A", "1.2.643.7.1.2.1.2.1", KEY_TYPE_GOSTR3410_2012_512, "md_gost12_512"},
    {"gost2001", "A", "1.2.643.2.2.35.1", KEY_TYPE_GOSTR3410_2001, "md_gost94"},
};

}  // namespace

// Makes a throwaway key first, so that an openssl without the GOST engine stops the test at once
// with its own output, not with a confusing failure later.
TEST(GostR3410Interop, OpensslGostEngine)
{
    testsupport::OpensslTool ws;
    std::string probe;
    ASSERT_EQ(ws.openssl("genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out '" + ws.path("probe.pem") + "'",
                         &probe),
              0)
        << "openssl with the GOST engine is needed (scripts/packages.txt):\n" << probe;

    enginetest::ReadyInstance ready;
    // The seed repeats the messages, masks and digests, but not the keys and signatures openssl
    // makes, which is why the failure texts also print the values in use.
    std::mt19937 random(SEED);
    auto randomBytes = [&](size_t n) {
        Bytes b(n);
        for (auto& x : b) {
            x = static_cast<uint8_t>(random());
        }
        return b;
    };
    for (const Curve& c : CURVES) {
        SCOPED_TRACE(std::string(c.paramset) + " " + c.oid + " seed " + std::to_string(SEED));
        // n is the size in bytes of the private key, of one coordinate and of one signature half,
        // hence 2 * n hex digits for each parsed number.
        const size_t n = c.type == KEY_TYPE_GOSTR3410_2012_512 ? 64 : 32;
        std::string text;
        ASSERT_EQ(ws.openssl(std::string("genpkey -algorithm ") + c.algorithm + " -pkeyopt paramset:" + c.paramset +
                                 " -out '" + ws.path("key.pem") + "'",
                             &text),
                  0)
            << text;
        ASSERT_EQ(ws.openssl("pkey -in '" + ws.path("key.pem") + "' -text -noout", &text), 0) << text;
        ASSERT_EQ(ws.openssl("pkey -in '" + ws.path("key.pem") + "' -pubout -out '" + ws.path("pub.pem") + "'"), 0);
        Bytes d = fromHex(field(text, "Private key:", 2 * n));
        Bytes pub = fromHex(field(text, "X:", 2 * n) + field(text, "Y:", 2 * n));

        Bytes mask = randomBytes(n);
        // The fixed first byte keeps the mask from being zero whatever the generator gives. Read
        // with the high byte first, as d is, the mask stays below 2^(8n - 7).
        mask[0] = 0x01;
        _secretKey* key = CreatePrivateKey(ready.get(), d.data(), n, mask.data(), n, c.oid, c.type);
        ASSERT_NE(key, nullptr);
        u64 length = 0;
        u32 error = 0;
        u8* ours = CreatePublicKey(ready.get(), key, &length, &error);
        ASSERT_NE(ours, nullptr);
        EXPECT_EQ(toHex(ours, length), toHex(pub)) << "public key of d = " << toHex(d);
        free(ours);
        // The message calls want each coordinate with its low byte first, but X still before Y.
        // The halves are therefore reversed one by one: X = 0102, Y = 0304 becomes 0201 0403,
        // while reversing the whole would put Y first.
        Bytes pubLe = reversed(Bytes(pub.begin(), pub.begin() + n));
        Bytes yLe = reversed(Bytes(pub.begin() + n, pub.end()));
        pubLe.insert(pubLe.end(), yLe.begin(), yLe.end());

        for (int round = 0; round < ROUNDS; ++round) {
            // Lengths run from 1 to 300 bytes, so the empty message is not covered here.
            Bytes message = randomBytes(1 + random() % 300);
            ws.write("msg.bin", message);
            std::string where = "round " + std::to_string(round) + " message " + toHex(message);

            // Ours signs the message, openssl verifies.
            u64 sigLength = 0;
            u8* sig = GostR3410_Sign(ready.get(), key, message.data(), message.size(), &sigLength, &error);
            ASSERT_NE(sig, nullptr) << error;
            // The signature is copied to the file as it is, with no swapping of halves, and only
            // then is the engine's buffer freed.
            ws.write("sig.bin", Bytes(sig, sig + sigLength));
            free(sig);
            EXPECT_EQ(ws.openssl(std::string("dgst -") + c.digest + " -verify '" + ws.path("pub.pem") +
                                     "' -signature '" + ws.path("sig.bin") + "' '" + ws.path("msg.bin") + "'",
                                 &text),
                      0)
                << where << "\n" << text;

            // openssl signs the message, ours verifies.
            ASSERT_EQ(ws.openssl(std::string("dgst -") + c.digest + " -sign '" + ws.path("key.pem") + "' -out '" +
                                 ws.path("sig2.bin") + "' '" + ws.path("msg.bin") + "'"),
                      0);
            Bytes theirs = ws.read("sig2.bin");
            // Verify is given no signature length, so the size has to be checked before the
            // pointer is passed on.
            ASSERT_EQ(theirs.size(), 2 * n);
            EXPECT_EQ(GostR3410_Verify(ready.get(), c.type, pubLe.data(), message.data(), message.size(),
                                       theirs.data(), c.oid),
                      GK_SUCCESS)
                << where;

            // Digests alone: openssl takes the digest as the digest function writes
            // it (least significant byte first) and gives s || r.
            Bytes e = randomBytes(n);
            ws.write("dgst.bin", reversed(e));
            Bytes rs(2 * n);
            ASSERT_EQ(GostR3410_SignHash(ready.get(), key, e.data(), rs.data()), GK_SUCCESS);
            // The engine gives r || s, so the halves change places for openssl; the bytes inside
            // each half keep their order.
            Bytes sr(rs.begin() + n, rs.end());
            sr.insert(sr.end(), rs.begin(), rs.begin() + n);
            ws.write("sig3.bin", sr);
            EXPECT_EQ(ws.openssl("pkeyutl -verify -pubin -inkey '" + ws.path("pub.pem") + "' -in '" +
                                     ws.path("dgst.bin") + "' -sigfile '" + ws.path("sig3.bin") + "'",
                                 &text),
                      0)
                << "digest " << toHex(e) << "\n" << text;
            ASSERT_EQ(ws.openssl("pkeyutl -sign -inkey '" + ws.path("key.pem") + "' -in '" + ws.path("dgst.bin") +
                                 "' -out '" + ws.path("sig4.bin") + "'"),
                      0);
            Bytes their = ws.read("sig4.bin");
            ASSERT_EQ(their.size(), 2 * n);
            // The same swap the other way, from openssl's s || r to the engine's r || s.
            Bytes theirRs(their.begin() + n, their.end());
            theirRs.insert(theirRs.end(), their.begin(), their.begin() + n);
            // Unlike the message call, this one takes the public key and the digest with the high
            // byte first, so pub is passed and not pubLe.
            EXPECT_EQ(GostR3410_VerifyHash(ready.get(), pub.data(), e.data(), theirRs.data(), c.oid), GK_SUCCESS)
                << "digest " << toHex(e);
            // One flipped bit in r must turn the signature just accepted into GK_FAIL, which shows
            // that the success above was not given to just anything.
            theirRs[0] ^= 0x01;
            EXPECT_EQ(GostR3410_VerifyHash(ready.get(), pub.data(), e.data(), theirRs.data(), c.oid), GK_FAIL);
        }
        // The key serves all rounds of its curve and is released before the next curve makes its
        // own.
        DeleteKey(ready.get(), key);
    }
}
