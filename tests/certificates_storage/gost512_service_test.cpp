// 512-bit keys in a running `Talvex --no-gui start`, over real HTTP: chains
// and signatures made by openssl with its GOST engine
// (tests/data/certificates_storage/make-gost512-fixtures.sh) verified by
// "/utm/verifyData", and a generated 512-bit key that signs and verifies
// here and for openssl.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "LoggedInTest.h"
#include "Program.h"
#include "ServiceClient.h"
#include "TimeScale.h"

namespace {

namespace fs = std::filesystem;
using namespace enginetest;
using hoardix::Json;

// Drives a running service over HTTP with 512-bit GOST keys and checks its answers against openssl
// in both directions. The first test sends signatures that openssl made, after trust() has stored
// the roots, the intermediate and their lists. The second has the service generate a key and sign,
// then verifies that signature by the stored key, by the public key given in the request and by
// openssl. The last asks for a key of an unknown algorithm. Refusals are told apart by the error
// code and message in the reply, not by the HTTP status alone.
const fs::path fixtures = fs::path(TALVEX_TEST_DATA) / "certificates_storage" / "gost512";

std::string fixture(const std::string& name) { return testservice::readFile(fixtures / name); }

Json::String string(const std::string& text) { return Json::String{text, {}}; }

// The content is base64-encoded as it stands, so a PEM file is sent as base64 over its whole text,
// armour lines included.
std::string valueOf(const std::string& content) { return Json::encodeObject({{"value", string(base64(bytesOf(content)))}}); }

class Gost512Service : public LoggedInTest {
protected:
    // The roots, the intermediate and their lists in "TrustedCA", once.
    static void trust()
    {
        // The flag lives as long as the test process and is set before the requests go out, so a
        // second call sends nothing even when a request of the first one failed.
        static bool done = false;
        if (done)
            return;
        done = true;
        for (const char* name : {"root.pem", "inter512.pem", "root512.pem"}) {
            const testhttp::Reply reply = send("POST", "/api/storage/TrustedCA/certs", valueOf(fixture(name)));
            EXPECT_EQ(reply.status, 200) << name << " " << reply.body;
        }
        for (const char* name : {"root.crl", "inter512.crl", "root512.crl"}) {
            const testhttp::Reply reply = send("POST", "/api/storage/trustedCA/crls", valueOf(fixture(name)));
            EXPECT_EQ(reply.status, 200) << name << " " << reply.body;
        }
    }

    // The signature and the certificate come in as raw file content and are encoded here, so
    // callers must not pass base64 text.
    static testhttp::Reply verifyData(const Bytes& data, const std::string& signature, const std::string& certificate)
    {
        return send("POST", "/api/utm/verifyData",
                    Json::encodeObject({{"data", string(base64(data))},
                                        {"signature", string(base64(bytesOf(signature)))},
                                        {"cert", string(base64(bytesOf(certificate)))}}));
    }
};

TEST_F(Gost512Service, UtmVerifiesOpensslSignaturesOfEveryChain)
{
    trust();
    const Bytes data = bytesOf(fixture("data.txt"));
    Bytes flipped = data;
    // One changed bit is enough to break the signature. Index 5 needs a data.txt of six bytes or
    // more.
    flipped[5] ^= 0x20;
    // signer: its chain; the digest openssl signed with follows the key.
    for (const char* signer : {"leaf512", "leaf-of-inter512", "leaf-of-root512"}) {
        SCOPED_TRACE(signer);
        const std::string certificate = fixture(std::string(signer) + ".pem");
        const std::string signature = fixture(std::string(signer) + ".sig");
        // The body of verifyCert is the base64 text itself.
        const testhttp::Reply status = send("POST", "/api/storage/verifyCert", base64(bytesOf(certificate)));
        EXPECT_EQ(status.status, 200) << status.body;
        // The reply body is a JSON string, so the quotes are part of the expected text.
        EXPECT_EQ(status.body, "\"ok\"");

        testhttp::Reply reply = verifyData(data, signature, certificate);
        EXPECT_EQ(reply.status, 200) << reply.body;
        // Signature and certificate are the ones just accepted, so the changed data is the sole
        // cause of the refusal. The message repeats the data as base64, hence the comparison with
        // the flipped bytes.
        reply = verifyData(flipped, signature, certificate);
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(errorCode(reply), 1126) << reply.body;
        EXPECT_EQ(errorMessage(reply), "Data not verified : " + base64(flipped));
    }
}

// One signature is made once and then checked three ways, each time with the signed data and with
// a copy that differs in the lowest bit of its first byte. The steps build on one another: the usi
// from the generation reply forms the later paths, and the exported public key serves both the
// given-key request and the openssl check.
TEST_F(Gost512Service, GeneratedKeySignsAndVerifiesWithTheWideAlgorithm)
{
    const std::string algorithm = "gostr34102012-gostr34112012-512";
    const std::string pin = "wide-pin-12345";
    testhttp::Reply reply =
        send("POST", "/api/engine/domestic/keys",
             Json::encodeObject({{"name", string("wide")},
                                 {"algorithm", string(algorithm)},
                                 {"params", string("gostr34102012-512-tk26ParamSetA")},
                                 {"pin", string(pin)}}));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string usi = std::any_cast<Json::String>(jsonObject(reply.body).at("usi")).text;
    const std::string keyPath = "/api/engine/domestic/keys/" + usi;
    // The pin is posted to the key's own path before signData is called; the later requests carry
    // no pin.
    ASSERT_EQ(send("POST", keyPath + "/pin", Json::encodeObject({{"pin", string(pin)}})).status, 200);

    const Bytes data = bytesOf("Signed by a generated 512-bit key\n");
    Bytes flipped = data;
    flipped[0] ^= 1;
    reply = send("POST", keyPath + "/signData", base64(data));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const Bytes signature = unbase64(reply.body);
    // A 512-bit signature is two numbers of 64 bytes each, so 128 bytes.
    EXPECT_EQ(signature.size(), 128u);

    // The stored key.
    const auto signedBody = [&](const Bytes& signed_) {
        return Json::encodeObject({{"data", string(base64(signed_))}, {"signature", string(base64(signature))}});
    };
    reply = send("POST", keyPath + "/verifyData", signedBody(data));
    EXPECT_EQ(reply.status, 200) << reply.body;
    reply = send("POST", keyPath + "/verifyData", signedBody(flipped));
    EXPECT_EQ(errorCode(reply), 1126) << reply.body;

    // The given key.
    reply = send("GET", "/api/kmanager/domestic/keys/" + usi + "/publicKey");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string publicKey = std::any_cast<Json::String>(jsonObject(reply.body).at("value")).text;
    const Bytes point = unbase64(publicKey);
    // Two coordinates of 64 bytes. This stops the test on another size because the point later
    // replaces exactly 128 bytes of a DER structure.
    ASSERT_EQ(point.size(), 128u);
    const auto givenKey = [&](const Bytes& signed_) {
        return Json::encodeObject({{"curve", string("gostr34102012-512-tk26ParamSetA")},
                                   {"data", string(base64(signed_))},
                                   {"signature", string(base64(signature))},
                                   {"publicKey", string(publicKey)}});
    };
    reply = send("POST", "/api/engine/" + algorithm + "/verifyData", givenKey(data));
    EXPECT_EQ(reply.status, 200) << reply.body;
    reply = send("POST", "/api/engine/" + algorithm + "/verifyData", givenKey(flipped));
    EXPECT_EQ(errorCode(reply), 1126) << reply.body;
    // The body is the one accepted above, so the name in the path is all that can be refused.
    reply = send("POST", "/api/engine/unknown-algorithm/verifyData", givenKey(data));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(errorCode(reply), 1136) << reply.body;
    EXPECT_EQ(errorMessage(reply), "Algorithm with name 'unknown-algorithm' is not supported");

    // openssl: the point in the SubjectPublicKeyInfo of a fixture key on the same curve.
    const fs::path work = service().work() / "wide";
    fs::create_directories(work);
    // Runs in the work folder under a time limit and returns true only for exit status 0. Both
    // output streams go to openssl.out, which each call overwrites, so a failure message must read
    // it before the next call.
    const auto openssl = [&](const std::string& arguments) {
        const std::string command = "cd '" + work.string() + "' && " + testsupport::timeoutCommand(60) + "openssl " + arguments +
                                    " > openssl.out 2>&1";
        return std::system(command.c_str()) == 0;
    };
    fs::copy_file(fixtures / "leaf512.pem", work / "leaf512.pem");
    ASSERT_TRUE(openssl("x509 -engine gost -in leaf512.pem -noout -pubkey -out fixture.pub"))
        << testservice::readFile(work / "openssl.out");
    ASSERT_TRUE(openssl("pkey -engine gost -pubin -in fixture.pub -outform DER -out fixture.der"))
        << testservice::readFile(work / "openssl.out");
    std::string info = testservice::readFile(work / "fixture.der");
    // Keeps the subtraction in the next statement from wrapping around.
    ASSERT_GT(info.size(), 128u);
    // The key bytes are the last thing in a SubjectPublicKeyInfo. Replacing 128 bytes by 128
    // leaves the DER lengths before them valid, and the algorithm and curve parameters of the
    // fixture stay in place.
    info.replace(info.size() - 128, 128, std::string(point.begin(), point.end()));
    testservice::writeFile(work / "key.der", info);
    testservice::writeFile(work / "data", std::string(data.begin(), data.end()));
    testservice::writeFile(work / "flipped", std::string(flipped.begin(), flipped.end()));
    testservice::writeFile(work / "data.sig", std::string(signature.begin(), signature.end()));
    // Rewrites the key as PEM for dgst and shows that openssl can parse the patched structure.
    ASSERT_TRUE(openssl("pkey -engine gost -pubin -inform DER -in key.der -out key.pem"))
        << testservice::readFile(work / "openssl.out");
    EXPECT_TRUE(openssl("dgst -engine gost -md_gost12_512 -verify key.pem -signature data.sig data"))
        << testservice::readFile(work / "openssl.out");
    // openssl also fails for reasons other than a bad signature. The call before it, equal but for
    // the data file, shows that the key and signature files are usable.
    EXPECT_FALSE(openssl("dgst -engine gost -md_gost12_512 -verify key.pem -signature data.sig flipped"));
}

// The refusal has the same code and wording as the verifyData route gives for an unknown algorithm
// name.
TEST_F(Gost512Service, KeyGenerationNamesWhatTheTablesLack)
{
    const testhttp::Reply reply =
        send("POST", "/api/engine/domestic/keys",
             R"({"name":"n","algorithm":"no-algorithm","params":"gostr34102012-256-cryptoProAParamSet","pin":"p-12345678"})");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(errorCode(reply), 1136) << reply.body;
    EXPECT_EQ(errorMessage(reply), "Algorithm with name 'no-algorithm' is not supported");
}

}  // namespace
