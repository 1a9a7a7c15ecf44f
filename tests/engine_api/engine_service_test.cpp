// The module "/engine" of a running `Talvex --no-gui start`, over real HTTP.
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "Hex.h"
#include "LoggedInTest.h"
#include "Program.h"
#include "ServiceClient.h"
#include "TimeScale.h"

namespace {

using namespace enginetest;
using hoardix::Json;

// SubjectPublicKeyInfo of a GOST R 34.10-2012-256 key on the CryptoPro A
// curve up to the point's 64 bytes.
const std::string infoPrefix =
    "3066301f06082a85030701010101301306072a85030202230106082a850307010102020343000440";

std::string json(const Json::Dict& object)
{
    return Json::encodeObject(object);
}

// Wraps text in the type the tests later any_cast replies to, so request and reply dictionaries
// hold strings the same way. The second member stays empty.
Json::String string(const std::string& text)
{
    return Json::String{text, {}};
}

// Adds nothing to its base but the suite's name. Tests that care which session asks, or that need
// none, call service().send() and pass the token themselves.
class EngineService : public LoggedInTest {};

// First, before any client has logged in: every resource but the versions is 401.
TEST_F(EngineService, BeforeAnyLogInOnlyTheVersionsAnswer)
{
    for (const char* path : {"/api/engine/hash/x", "/api/engine/domestic/keys", "/api/kmanager/domestic/keys",
                             "/api/engine/gostr34102012-gostr34112012-256/verifyData"}) {
        SCOPED_TRACE(path);
        // No token is passed, so the refusal comes before the path is looked at more closely: the
        // digest word "x" and a real algorithm name get the same 401 with an empty body.
        const testhttp::Reply reply = service().send("POST", path);
        EXPECT_EQ(reply.status, 401);
        EXPECT_TRUE(reply.body.empty());
    }
    std::string fullVersion;
    // Each pair is the path's module and the name its reply must give. They differ for "kmanager",
    // which calls itself "keys".
    for (const auto& [module, name] : std::vector<std::pair<std::string, std::string>>{
             {"engine", "engine"}, {"kmanager", "keys"}, {"authenticate", "authenticate"}}) {
        const testhttp::Reply reply = service().send("GET", "/api/" + module + "/version");
        ASSERT_EQ(reply.status, 200) << module;
        EXPECT_EQ(reply.header("content-type"), "text/json");
        const Json::Dict version = jsonObject(reply.body);
        EXPECT_EQ(std::any_cast<Json::String>(version.at("name")).text, name);
        EXPECT_EQ(std::any_cast<Json::String>(version.at("version")).text, "1.0-18");
        EXPECT_EQ(std::any_cast<Json::String>(version.at("apiVersion")).text, "1.0");
        const std::string full = std::any_cast<Json::String>(version.at("fullVersion")).text;
        // rfind with start 0 can match at position 0 alone, which makes it a prefix test; what
        // follows the last dash is left open.
        EXPECT_EQ(full.rfind("cert-1.0-18-", 0), 0u) << full;
        // The first module's text becomes the reference, so the comparison below says something
        // from the second module on.
        if (fullVersion.empty())
            fullVersion = full;
        EXPECT_EQ(full, fullVersion) << "one version text for every module";
    }
}

TEST_F(EngineService, DigestInPiecesEqualsGost12sum)
{
    // A fixed seed gives the same bytes on every run, so a failure can be repeated.
    std::mt19937 random(7);
    Bytes big(300000);
    for (uint8_t& byte : big)
        byte = static_cast<uint8_t>(random());
    // The pieces are 17, 300000 and 3 bytes long. The large one travels as 400000 base64
    // characters, and the last has zero bytes that would cut the data short if it were handled as
    // a C string.
    const std::vector<Bytes> pieces = {bytesOf("The first piece, "), big, Bytes{0, 255, 0}};

    const testhttp::Reply created = send("POST", "/api/engine/hash/anything");
    ASSERT_EQ(created.status, 200) << created.body;
    EXPECT_EQ(created.header("content-type"), "text/json");
    const std::string usi = jsonString(created.body);
    EXPECT_EQ(usi.size(), 32u);
    // npos here means that no character lies outside A to Z.
    EXPECT_EQ(usi.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos) << usi;

    Bytes all;
    for (const Bytes& piece : pieces) {
        const testhttp::Reply fed = send("PUT", "/api/engine/hash/anything/" + usi, base64(piece));
        ASSERT_EQ(fed.status, 200) << fed.body;
        EXPECT_TRUE(fed.body.empty());
        // Collects the same bytes in the same order, so that one digest over the whole file can be
        // compared with the digest fed piece by piece.
        all.insert(all.end(), piece.begin(), piece.end());
    }
    const std::filesystem::path file = service().work() / "pieces.bin";
    testservice::writeFile(file, std::string(all.begin(), all.end()));

    // The word in the path differs from the one used at creation, yet the digest is found: the USI
    // alone selects it.
    const testhttp::Reply finished = send("GET", "/api/engine/hash/other-word/" + usi);
    ASSERT_EQ(finished.status, 200) << finished.body;
    EXPECT_EQ(finished.header("content-type"), "text/json");
    const Bytes value = unbase64(std::any_cast<Json::String>(jsonObject(finished.body).at("value")).text);
    EXPECT_EQ(hex(value), testservice::gostDigest(file));
    // Asking again gives the identical body, so reading the value does not use the digest up.
    EXPECT_EQ(send("GET", "/api/engine/hash/x/" + usi).body, finished.body);

    // A finished digest takes no more data, and keeps its value.
    const testhttp::Reply late = send("PUT", "/api/engine/hash/x/" + usi, base64(bytesOf("more")));
    EXPECT_EQ(late.status, 500);
    EXPECT_EQ(errorCode(late), 1164);
    EXPECT_NE(errorMessage(late).find("updating"), std::string::npos) << late.body;
    EXPECT_EQ(send("GET", "/api/engine/hash/x/" + usi).body, finished.body);

    EXPECT_EQ(send("DELETE", "/api/engine/hash/x/" + usi).status, 200);
    const testhttp::Reply gone = send("GET", "/api/engine/hash/x/" + usi);
    EXPECT_EQ(gone.status, 404);
    EXPECT_TRUE(gone.body.empty());
    // The first DELETE removed the record, so the second finds nothing and gets 404, not a silent
    // 200.
    EXPECT_EQ(send("DELETE", "/api/engine/hash/x/" + usi).status, 404);
}

TEST_F(EngineService, DigestParameterEdges)
{
    // A given USI; a second POST replaces the digest with a fresh one.
    testhttp::Reply reply = send("POST", "/api/engine/hash/x?usi=ABC");
    ASSERT_EQ(reply.status, 200);
    EXPECT_EQ(jsonString(reply.body), "ABC");
    // These bytes must not count in the end. If the next POST kept the old state, the value would
    // be that of "droppedkept" and not match the file holding "kept".
    ASSERT_EQ(send("PUT", "/api/engine/hash/x/ABC", base64(bytesOf("dropped"))).status, 200);
    ASSERT_EQ(send("POST", "/api/engine/hash/x?usi=ABC", "{}").status, 200);
    ASSERT_EQ(send("PUT", "/api/engine/hash/x/ABC", base64(bytesOf("kept"))).status, 200);
    const std::filesystem::path file = service().work() / "kept.bin";
    testservice::writeFile(file, "kept");
    reply = send("GET", "/api/engine/hash/x/ABC");
    EXPECT_EQ(hex(unbase64(std::any_cast<Json::String>(jsonObject(reply.body).at("value")).text)),
              testservice::gostDigest(file));
    // The DELETE of the parameters' own path takes the USI from the query.
    EXPECT_EQ(send("DELETE", "/api/engine/hash/x?usi=ABC").status, 200);
    EXPECT_EQ(send("GET", "/api/engine/hash/x/ABC").status, 404);

    struct Case {
        std::string method, path, body;
        long status;
        int64_t code;  // -1: no body
    };
    // A code above 0 is compared with the reply's error code, and -1 demands an empty body. The -2
    // of the accepted POST does neither: its body is a generated USI that cannot be foretold, so
    // its status alone is checked.
    const std::vector<Case> cases = {
        {"POST", "/api/engine/hash/x", "[1]", 500, 1165},
        {"POST", "/api/engine/hash/x", "not json", 500, 1165},
        {"POST", "/api/engine/hash/x", R"({"ignored":"yes"})", 200, -2},
        {"POST", "/api/engine/hash/x?usi=bad-usi", "", 500, 1166},
        {"GET", "/api/engine/hash/x/NOSUCHDIGEST", "", 404, -1},
        {"PUT", "/api/engine/hash/x/NOSUCHDIGEST", "AAAA", 404, -1},
        {"GET", "/api/engine/hash/x", "", 501, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path + " " + c.body);
        reply = send(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        if (c.code == -1) {
            EXPECT_TRUE(reply.body.empty()) << reply.body;
        } else if (c.code > 0) {
            EXPECT_EQ(errorCode(reply), c.code) << reply.body;
        }
    }

    // An empty piece and a piece that is not base64 are update errors.
    const std::string usi = jsonString(send("POST", "/api/engine/hash/x").body);
    // Both bodies go to the same digest. The second one getting 1164 again, not a 404, shows that
    // a failed update leaves the record in place.
    for (const char* body : {"", "***"}) {
        reply = send("PUT", "/api/engine/hash/x/" + usi, body);
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(errorCode(reply), 1164) << reply.body;
    }
}

// "/hash/{algorithm}" and "/{signAlgorithm}/verifyData" both fit; the literal
// "hash" stands further left, so the digest resource answers.
TEST_F(EngineService, HashVerifyDataIsTheDigestResource)
{
    const testhttp::Reply reply = send("POST", "/api/engine/hash/verifyData");
    ASSERT_EQ(reply.status, 200) << reply.body;
    // A USI in the reply, and a PUT accepted under the same path, show which resource took the
    // request; a signature check would have refused the empty body.
    const std::string usi = jsonString(reply.body);
    EXPECT_EQ(usi.size(), 32u);
    EXPECT_EQ(send("PUT", "/api/engine/hash/verifyData/" + usi, base64(bytesOf("x"))).status, 200);
}

TEST_F(EngineService, SignAndVerifyWithAGeneratedKey)
{
    const std::string pin = "key-pin-12345";
    const std::string usi = createKey(token(), "signer", pin);
    EXPECT_EQ(usi.size(), 52u);
    // The allowed characters are the base32 alphabet, wider than the plain letters of a digest's
    // USI.
    EXPECT_EQ(usi.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << usi;
    // Same name, other key.
    EXPECT_NE(createKey(token(), "signer", pin), usi);

    const std::string keyPath = "/api/engine/domestic/keys/" + usi;
    const Bytes data = bytesOf("Data to sign\n");

    // No PIN kept, no window (--no-gui): the no-GUI error describes the window.
    testhttp::Reply reply = send("POST", keyPath + "/signData", base64(data));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(errorCode(reply), 1167) << reply.body;
    EXPECT_NE(errorMessage(reply).find("existent password"), std::string::npos) << reply.body;
    // GET on signData asks whether a PIN is kept for the key in this session: 404 now, 200 once
    // the PIN has been posted below.
    EXPECT_EQ(send("GET", keyPath + "/signData").status, 404);

    reply = send("POST", keyPath + "/pin", json({{"pin", string(pin)}}));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(jsonString(reply.body), usi);
    EXPECT_EQ(send("GET", keyPath + "/signData").status, 200);
    EXPECT_EQ(send("GET", keyPath + "/verifyData").status, 200);

    reply = send("POST", keyPath + "/signData", base64(data));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("content-type"), "text/plain");
    // 64 signature bytes in base64 make 22 groups of 4 characters, which is 88 with the padding.
    EXPECT_EQ(reply.body.size(), 88u);
    const Bytes signature = unbase64(reply.body);
    EXPECT_EQ(send("POST", keyPath + "/signData", base64(data)).status, 200) << "the PIN stays";

    // Verified here with the stored key.
    reply = send("POST", keyPath + "/verifyData",
                 json({{"data", string(base64(data))}, {"signature", string(base64(signature))}}));
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(reply.body.empty());
    Bytes flipped = data;
    // Changes one bit: the fourth byte, the second "a" of "Data", goes from 0x61 to 0x60. The
    // length stays the same, so the content alone can make the check fail.
    flipped[3] ^= 1;
    reply = send("POST", keyPath + "/verifyData",
                 json({{"data", string(base64(flipped))}, {"signature", string(base64(signature))}}));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(errorCode(reply), 1126) << reply.body;
    const std::string message = errorMessage(reply);
    // The message quotes the data in the base64 form it was sent in, so the whole text can be
    // compared.
    EXPECT_EQ(message, "Data not verified : " + base64(flipped));

    // Verified with the public key of the key manager, here and by openssl.
    reply = send("GET", "/api/kmanager/domestic/keys/" + usi + "/publicKey");
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string publicKey = std::any_cast<Json::String>(jsonObject(reply.body).at("value")).text;
    ASSERT_EQ(unbase64(publicKey).size(), 64u);
    // Builds a body that carries everything the check needs, without a stored key. Signature and
    // public key stay fixed and the data varies, so a different result can come from the data
    // alone.
    const auto givenKey = [&](const Bytes& signed_) {
        return json({{"curve", string(keyCurve)},
                     {"data", string(base64(signed_))},
                     {"signature", string(base64(signature))},
                     {"publicKey", string(publicKey)}});
    };
    reply = send("POST", "/api/engine/" + keyAlgorithm + "/verifyData", givenKey(data));
    EXPECT_EQ(reply.status, 200) << reply.body;
    reply = send("POST", "/api/engine/" + keyAlgorithm + "/verifyData", givenKey(flipped));
    EXPECT_EQ(errorCode(reply), 1126) << reply.body;
    // The body is the one that has just verified; the algorithm in the path is the one thing
    // wrong.
    reply = send("POST", "/api/engine/unknown-algorithm/verifyData", givenKey(data));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(errorCode(reply), 1136) << reply.body;

    const std::filesystem::path work = service().work();
    // The key manager gives the bare 64 bytes of the point, while openssl wants a complete DER
    // structure. The prefix followed by the point makes one.
    Bytes info = testsupport::fromHex(infoPrefix);
    const Bytes point = unbase64(publicKey);
    info.insert(info.end(), point.begin(), point.end());
    testservice::writeFile(work / "key.der", std::string(info.begin(), info.end()));
    testservice::writeFile(work / "data", std::string(data.begin(), data.end()));
    testservice::writeFile(work / "flipped", std::string(flipped.begin(), flipped.end()));
    testservice::writeFile(work / "data.sig", std::string(signature.begin(), signature.end()));
    // Runs openssl in the work folder under a time limit and returns true for exit status 0. Each
    // run overwrites openssl.out, so its text has to be read before the next call.
    const auto openssl = [&](const std::string& arguments) {
        const std::string command = "cd '" + work.string() + "' && " + testsupport::timeoutCommand(60) + "openssl " + arguments +
                                    " > openssl.out 2>&1";
        return std::system(command.c_str()) == 0;
    };
    // Writes the key.pem that both checks below read, so the test stops here if the conversion
    // fails.
    ASSERT_TRUE(openssl("pkey -engine gost -pubin -inform DER -in key.der -out key.pem"))
        << testservice::readFile(work / "openssl.out");
    EXPECT_TRUE(openssl("dgst -engine gost -md_gost12_256 -verify key.pem -signature data.sig data"))
        << testservice::readFile(work / "openssl.out");
    // Any failure of openssl would satisfy this line. It has meaning because the same command with
    // the unchanged data has just succeeded.
    EXPECT_FALSE(openssl("dgst -engine gost -md_gost12_256 -verify key.pem -signature data.sig flipped"));

    // Empty data fails after the key has opened.
    reply = send("POST", keyPath + "/signData", "");
    EXPECT_EQ(errorCode(reply), 1184) << reply.body;

    // Without the kept PIN the window error comes back.
    EXPECT_EQ(send("DELETE", keyPath + "/signData").status, 200);
    // The DELETE of signData has already dropped the kept PIN, so there is none left to remove.
    EXPECT_EQ(send("DELETE", keyPath + "/pin").status, 404);
    EXPECT_EQ(errorCode(send("POST", keyPath + "/signData", base64(data))), 1167);
    // The 1167 errors above must come without a password window having been called for.
    EXPECT_EQ(service().windowCalls().find("Password"), std::string::npos) << service().windowCalls();
}

TEST_F(EngineService, KeyGenerationErrors)
{
    struct Case {
        std::string body;
        int64_t code;
        std::string message;  // a part of it
    };
    // Each row breaks one thing and is otherwise far enough along to reach its own error: the
    // unknown curve and the unknown algorithm come with a PIN, and the row with valid names lacks
    // it. The first row lacks both params and PIN, and params is reported.
    const std::vector<Case> cases = {
        {R"({"name":"n","algorithm":"gostr34102012-gostr34112012-256"})", 1148, "params"},
        {R"({"name":"n","algorithm":"gostr34102012-gostr34112012-256","params":"no-curve","pin":"pin-12345"})",
         1148, "OID for curve with name 'no-curve' is not supported"},
        {R"({"name":"n","algorithm":"no-algorithm","params":"gostr34102012-256-cryptoProAParamSet","pin":"p-12345678"})",
         1136, "Algorithm with name 'no-algorithm' is not supported"},
        {R"({"name":"n","algorithm":"gostr34102012-gostr34112012-256","params":"gostr34102012-256-cryptoProAParamSet"})",
         1167, "new password"},
        {"[]", 1148, "Can not cast"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const testhttp::Reply reply = send("POST", "/api/engine/domestic/keys", c.body);
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(errorCode(reply), c.code) << reply.body;
        EXPECT_NE(errorMessage(reply).find(c.message), std::string::npos) << reply.body;
    }
}

TEST_F(EngineService, AWrongKeptPinUsesUpAttempts)
{
    const std::string usi = createKey(token(), "attempts", "right-pin-123");
    const std::string keyPath = "/api/engine/domestic/keys/" + usi;
    // Posting a PIN does not try it on the key: the wrong one is taken with 200 and shows up at
    // signing. The body holds the right PIN, so the 1033 below also proves that the query's was
    // kept.
    ASSERT_EQ(send("POST", keyPath + "/pin?pin=wrong-pin-123", json({{"pin", string("right-pin-123")}})).status,
              200)
        << "the query argument wins";
    const testhttp::Reply reply = send("POST", keyPath + "/signData", base64(bytesOf("x")));
    EXPECT_EQ(errorCode(reply), 1033) << reply.body;
    // A second POST replaces the kept PIN, and the failed attempt before it has not locked the
    // key.
    ASSERT_EQ(send("POST", keyPath + "/pin", json({{"pin", string("right-pin-123")}})).status, 200);
    EXPECT_EQ(send("POST", keyPath + "/signData", base64(bytesOf("x"))).status, 200);
    // One PIN went in a query string and the other in bodies, so neither logged addresses nor
    // logged bodies may show them.
    const std::string log = service().log();
    EXPECT_EQ(log.find("right-pin-123"), std::string::npos);
    EXPECT_EQ(log.find("wrong-pin-123"), std::string::npos);
}

// PINs are kept per session: another client's token never opens a key with
// them, and a session's PINs go with its log-out.
TEST_F(EngineService, AnotherClientCannotUseAKeptPin)
{
    const std::string pin = "shared-pin-123";
    const std::string first = service().logIn();
    const std::string second = service().logIn();
    const std::string usi = createKey(first, "kept", pin);
    const std::string keyPath = "/api/engine/domestic/keys/" + usi;
    ASSERT_EQ(service().send("POST", keyPath + "/pin", json({{"pin", string(pin)}}), first).status, 200);

    const Bytes data = bytesOf("someone else's data");
    EXPECT_EQ(service().send("POST", keyPath + "/signData", base64(data), first).status, 200);
    // The key exists and the first session has its PIN, but to the second session it looks as if
    // none were kept.
    EXPECT_EQ(service().send("GET", keyPath + "/signData", "", second).status, 404);
    EXPECT_EQ(errorCode(service().send("POST", keyPath + "/signData", base64(data), second)), 1167);
    EXPECT_EQ(service().send("DELETE", keyPath + "/pin", "", second).status, 404);
    // The second session's DELETE must not have touched the first session's PIN.
    EXPECT_EQ(service().send("POST", keyPath + "/signData", base64(data), first).status, 200);

    service().logOut(first);
    EXPECT_EQ(service().send("POST", keyPath + "/signData", base64(data), first).status, 401);
    const std::string again = service().logIn();
    // A new log-in starts with no PINs, even though the key itself is still there.
    EXPECT_EQ(service().send("GET", keyPath + "/signData", "", again).status, 404);
    EXPECT_EQ(errorCode(service().send("POST", keyPath + "/signData", base64(data), again)), 1167);
}

// One session keeps at most 100 digests and 100 PINs.
TEST_F(EngineService, ASessionKeepsABoundedNumberOfRecords)
{
    // A session of its own, so that the records filling it up do not use the room of the one the
    // other tests share.
    const std::string session = service().logIn();
    // The same session serves both rounds: 100 PINs still fit after 100 digests, so the two kinds
    // are counted apart.
    for (const std::string path : {"/api/engine/hash/x?usi=D", "/api/engine/domestic/keys/K"}) {
        SCOPED_TRACE(path);
        // Makes a distinct record for each number: 7 gives "?usi=D7" for a digest and
        // "/keys/K7/pin" for a PIN. The path's last letter tells the two forms apart.
        const auto post = [&](int i) {
            const std::string full = path[path.size() - 1] == 'D'
                                         ? path + std::to_string(i)
                                         : path + std::to_string(i) + "/pin";
            return service().send("POST", full, "{}", session);
        };
        for (int i = 0; i < 100; ++i)
            ASSERT_EQ(post(i).status, 200) << i;
        // Numbers 0 to 99 filled the 100 places, so number 100 is the first one too many.
        const testhttp::Reply refused = post(100);
        EXPECT_EQ(refused.status, 500);
        EXPECT_EQ(errorCode(refused), 1166) << refused.body;
        // Number 7 is already held, so posting it again must work even with the session full.
        EXPECT_EQ(post(7).status, 200) << "a replacement is no new record";
        // Another session is not affected.
        EXPECT_EQ(service().send("POST", "/api/engine/hash/x", "", token()).status, 200);
    }
}

}  // namespace
