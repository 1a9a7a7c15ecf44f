// What a running `Talvex --no-gui start` writes for peers and reads from
// them, checked with openssl and its GOST engine at test time: chains on
// every GOST curve openssl makes, verified here where the engine computes the
// curve and answered with a status naming the curve where it does not;
// renewal requests that `openssl cms -verify` takes, whatever the signer's
// key size and issuer name; the answers to a damaged key transport and to a
// spent key budget.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "FixedSeed.h"
#include "LoggedInTest.h"
#include "OpensslCommand.h"
#include "Program.h"
#include "ServiceClient.h"

namespace {

namespace fs = std::filesystem;
using namespace enginetest;
using hoardix::Json;

Json::String string(const std::string& text) { return Json::String{text, {}}; }

class PeerService : public LoggedInTest {
protected:
    // openssl in `folder`; its exit status is 0. Its output is kept in
    // openssl.out there.
    static bool openssl(const fs::path& folder, const std::string& arguments)
    {
        fs::create_directories(folder);
        return testsupport::opensslIn(folder, arguments);
    }

    static std::string out(const fs::path& folder) { return testservice::readFile(folder / "openssl.out"); }

    // A CA of openssl's in `folder` (ca.pem, ca.key) and a new key of the
    // service with the PIN, certified by it and stored in "current"; the
    // key's USI.
    static std::string certifiedKey(const fs::path& folder, const std::string& subject, const std::string& pin)
    {
        if (!fs::exists(folder / "ca.pem") &&
            !openssl(folder, "req -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout ca.key "
                             "-out ca.pem -subj '/CN=Peer CA/O=Talvex Test' -days 30 -addext "
                             "basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign")) {
            ADD_FAILURE() << out(folder);
            return "";
        }
        const testhttp::Reply created = send(
            "POST", "/api/storage/current/csrs",
            Json::encodeObject({{"subjectName", string(subject)}, {"newPin", string(pin)},
                                {"keyUsage", Json::List{string("digitalSignature"), string("keyEncipherment")}}}));
        if (created.status != 200) {
            ADD_FAILURE() << created.body;
            return "";
        }
        const std::string usi = std::any_cast<Json::String>(jsonObject(created.body).at("usi")).text;
        const Bytes der = unbase64(std::any_cast<Json::String>(jsonObject(created.body).at("value")).text);
        testservice::writeFile(folder / (usi + ".req"), std::string(der.begin(), der.end()));
        if (!openssl(folder, "x509 -engine gost -req -inform DER -in " + usi + ".req -CA ca.pem -CAkey ca.key "
                             "-CAcreateserial -days 10 -copy_extensions copy -out " + usi + ".pem")) {
            ADD_FAILURE() << out(folder);
            return "";
        }
        const testhttp::Reply added = send("POST", "/api/storage/current/certs", valueOf(folder / (usi + ".pem")));
        EXPECT_EQ(added.status, 200) << added.body;
        return usi;
    }

    static std::string valueOf(const fs::path& file)
    {
        return Json::encodeObject({{"value", string(base64(bytesOf(testservice::readFile(file))))}});
    }
};

// A key type of openssl's GOST engine and its parameter set.
struct KeyKind {
    const char* algorithm;  // gost2012_256 or gost2012_512
    const char* paramset;
    const char* digest;     // what the key signs with
};

// A root on one curve, its list, and a leaf on another (their names made of
// the label, so that no other root issues the leaf), made by openssl in
// `folder`: root.pem, root.crl, leaf.pem, leaf.key and data.sig over data.txt.
void makeChain(const fs::path& folder, const std::string& label, const KeyKind& root, const KeyKind& leaf)
{
    const auto run = [&](const std::string& arguments) {
        ASSERT_TRUE(testsupport::opensslIn(folder, arguments)) << arguments << "\n"
                                                               << testservice::readFile(folder / "openssl.out");
    };
    fs::create_directories(folder);
    run(std::string("req -engine gost -x509 -newkey ") + root.algorithm + " -pkeyopt paramset:" + root.paramset +
        " -nodes -keyout root.key -out root.pem -subj '/CN=Root " + label + "/O=Talvex Test' -days 30 "
        "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign");
    testservice::writeFile(folder / "ca.cnf", std::string("[ca]\ndefault_ca = CA\n[CA]\ndatabase = index.txt\n"
                                                          "crlnumber = crlnumber\ndefault_md = ") +
                                                  root.digest + "\ndefault_crl_days = 10\n");
    testservice::writeFile(folder / "index.txt", "");
    testservice::writeFile(folder / "crlnumber", "01\n");
    run("ca -engine gost -config ca.cnf -gencrl -cert root.pem -keyfile root.key -out root.crl");
    run(std::string("req -engine gost -new -newkey ") + leaf.algorithm + " -pkeyopt paramset:" + leaf.paramset +
        " -nodes -keyout leaf.key -out leaf.csr -subj '/CN=Leaf " + label + "/O=Talvex Test'");
    run(std::string("x509 -engine gost -req -in leaf.csr -CA root.pem -CAkey root.key -CAcreateserial -days 10 "
                    "-") + root.digest + " -out leaf.pem");
    testservice::writeFile(folder / "data.txt", "Signed on a curve of its own\n");
    run(std::string("dgst -engine gost -") + leaf.digest + " -sign leaf.key -out data.sig data.txt");
}

// Chains on the older OIDs of the curves the engine computes verify as
// openssl verifies them; a chain whose root is on a 512-bit curve the
// engine lacks answers a status naming that, and a leaf on such a curve
// verifies (its own key signs nothing of the chain) while data signed by it
// is refused with a sentence naming the curve.
TEST_F(PeerService, CertificatesOnEveryCurveOfOpenssl)
{
    const KeyKind tc26A{"gost2012_256", "A", "md_gost12_256"};
    const struct Row {
        const char* name;
        KeyKind root;
        KeyKind leaf;
        const char* status;      // verifyCert and verificationStatus
        int dataCode;            // utm/verifyData: 0 verified, else the error code
        const char* dataMessage;  // a part of its message
    } rows[] = {
        // 1.2.643.2.2.35.2, .35.3, .36.1: the curves of tc26 256 C and D.
        {"cryptopro-b", {"gost2012_256", "B", "md_gost12_256"}, {"gost2012_256", "B", "md_gost12_256"}, "ok", 0, ""},
        {"cryptopro-c", {"gost2012_256", "C", "md_gost12_256"}, {"gost2012_256", "C", "md_gost12_256"}, "ok", 0, ""},
        {"cryptopro-xchb", {"gost2012_256", "XB", "md_gost12_256"}, {"gost2012_256", "XB", "md_gost12_256"}, "ok", 0,
         ""},
        {"cryptopro-xcha", {"gost2012_256", "XA", "md_gost12_256"}, tc26A, "ok", 0, ""},
        {"root-512b", {"gost2012_512", "B", "md_gost12_512"}, tc26A, "chainInvalid:curveUnsupported", 1131,
         "Failed certificate verification: chainInvalid:curveUnsupported"},
        {"leaf-512c", tc26A, {"gost2012_512", "C", "md_gost12_512"}, "ok", 1136,
         "is on the curve id-tc26-gost-3410-2012-512-paramSetC (OID 1.2.643.7.1.2.1.2.3), which this service does "
         "not compute"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = service().work() / "curves" / row.name;
        makeChain(folder, row.name, row.root, row.leaf);
        if (HasFatalFailure())
            return;
        // openssl's answer, the reference.
        EXPECT_TRUE(openssl(folder, "verify -engine gost -CAfile root.pem -crl_check -CRLfile root.crl leaf.pem"))
            << out(folder);
        EXPECT_NE(out(folder).find("leaf.pem: OK"), std::string::npos) << out(folder);

        testhttp::Reply reply = send("POST", "/api/storage/TrustedCA/certs", valueOf(folder / "root.pem"));
        ASSERT_EQ(reply.status, 200) << reply.body;
        reply = send("POST", "/api/storage/trustedCA/crls", valueOf(folder / "root.crl"));
        ASSERT_EQ(reply.status, 200) << reply.body;

        const std::string leaf = testservice::readFile(folder / "leaf.pem");
        reply = send("POST", "/api/storage/verifyCert", base64(bytesOf(leaf)));
        if (std::string(row.status) == "ok") {
            EXPECT_EQ(reply.status, 200) << reply.body;
            EXPECT_EQ(reply.body, "\"ok\"");
        } else {
            EXPECT_EQ(reply.body, Json::encodeObject({{"code", 108}, {"message", string(row.status)}}));
        }
        reply = send("POST", "/api/storage/current/certs", valueOf(folder / "leaf.pem"));
        ASSERT_EQ(reply.status, 200) << reply.body;
        const std::string usi = std::any_cast<Json::String>(jsonObject(reply.body).at("usi")).text;
        reply = send("GET", "/api/storage/current/certs/" + usi + "/verificationStatus");
        EXPECT_EQ(reply.status, 200) << reply.body;
        EXPECT_EQ(reply.body, Json::encodeString(row.status));

        const std::string data = testservice::readFile(folder / "data.txt");
        const std::string signature = testservice::readFile(folder / "data.sig");
        reply = send("POST", "/api/utm/verifyData",
                     Json::encodeObject({{"data", string(base64(bytesOf(data)))},
                                         {"signature", string(base64(bytesOf(signature)))},
                                         {"cert", string(base64(bytesOf(leaf)))}}));
        if (row.dataCode == 0) {
            EXPECT_EQ(reply.status, 200) << reply.body;
        } else {
            EXPECT_EQ(reply.status, 500);
            EXPECT_EQ(reply.body.find("{\"code\":" + std::to_string(row.dataCode) + ","), 0u) << reply.body;
            EXPECT_NE(errorMessage(reply).find(row.dataMessage), std::string::npos) << reply.body;
        }
        EXPECT_EQ(send("GET", "/api/engine/version").status, 200);
    }
}

// Renewals whose signer's issuer name is not what its display text would
// rebuild (a region code, which a rebuilt name writes as a NumericString
// where the certificate has a UTF8String; a value holding ";") and whose
// signer has a 512-bit key: openssl verifies each renewal and the request in
// it, and reads the digest algorithm that the signer's key goes with.
TEST_F(PeerService, RenewalsVerifyInOpenssl)
{
    const fs::path base = service().work() / "renewals";
    const struct Row {
        const char* name;
        const char* caSubject;
        bool wide;  // the signer's key is a 512-bit key of the service's
        const char* digest;  // the digest algorithm of SignedData and SignerInfo
    } rows[] = {
        {"region", "/C=RU/ST=77/L=Moscow/O=Talvex Test/CN=Region CA", false, "1.2.643.7.1.1.2.2"},
        {"semicolon", "/O=Talvex; Test/CN=Semi;colon CA", false, "1.2.643.7.1.1.2.2"},
        {"wide", "/CN=Wide signer CA/O=Talvex Test", true, "1.2.643.7.1.1.2.3"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const fs::path folder = base / row.name;
        ASSERT_TRUE(openssl(folder, std::string("req -engine gost -utf8 -x509 -newkey gost2012_256 -pkeyopt "
                                                "paramset:A -nodes -keyout ca.key -out ca.pem -subj '") +
                                        row.caSubject + "' -days 30 -addext basicConstraints=critical,CA:TRUE "
                                                        "-addext keyUsage=critical,keyCertSign,cRLSign"))
            << out(folder);
        const std::string pin = std::string("signer-pin-") + row.name;
        std::string usi;
        if (!row.wide) {
            // A request of the service, issued by the CA.
            const testhttp::Reply created = send(
                "POST", "/api/storage/current/csrs",
                Json::encodeObject({{"subjectName", string(std::string("CN=Signer ") + row.name + ";O=Talvex Test")},
                                    {"newPin", string(pin)}}));
            ASSERT_EQ(created.status, 200) << created.body;
            usi = std::any_cast<Json::String>(jsonObject(created.body).at("usi")).text;
            const Bytes der = unbase64(std::any_cast<Json::String>(jsonObject(created.body).at("value")).text);
            testservice::writeFile(folder / "signer.req", std::string(der.begin(), der.end()));
            ASSERT_TRUE(openssl(folder, "x509 -engine gost -req -inform DER -in signer.req -CA ca.pem -CAkey ca.key "
                                        "-CAcreateserial -days 10 -out signer.pem"))
                << out(folder);
        } else {
            // A 512-bit key of the service, certified for its public key.
            const testhttp::Reply made =
                send("POST", "/api/engine/domestic/keys",
                     Json::encodeObject({{"name", string("wide signer")},
                                         {"algorithm", string("gostr34102012-gostr34112012-512")},
                                         {"params", string("gostr34102012-512-tk26ParamSetA")},
                                         {"pin", string(pin)}}));
            ASSERT_EQ(made.status, 200) << made.body;
            usi = std::any_cast<Json::String>(jsonObject(made.body).at("usi")).text;
            const testhttp::Reply key = send("GET", "/api/kmanager/domestic/keys/" + usi + "/publicKey");
            ASSERT_EQ(key.status, 200) << key.body;
            const Bytes point = unbase64(std::any_cast<Json::String>(jsonObject(key.body).at("value")).text);
            ASSERT_EQ(point.size(), 128u);
            ASSERT_TRUE(openssl(folder, "genpkey -engine gost -algorithm gost2012_512 -pkeyopt paramset:A "
                                        "-out template.key"))
                << out(folder);
            ASSERT_TRUE(openssl(folder, "pkey -engine gost -in template.key -pubout -outform DER -out template.der"))
                << out(folder);
            std::string info = testservice::readFile(folder / "template.der");
            ASSERT_GT(info.size(), 128u);
            info.replace(info.size() - 128, 128, std::string(point.begin(), point.end()));
            testservice::writeFile(folder / "signer.der", info);
            ASSERT_TRUE(openssl(folder, "pkey -engine gost -pubin -inform DER -in signer.der -out signer.pub"))
                << out(folder);
            ASSERT_TRUE(openssl(folder, "x509 -engine gost -new -force_pubkey signer.pub -subj '/CN=Wide signer' "
                                        "-CA ca.pem -CAkey ca.key -days 10 -out signer.pem"))
                << out(folder);
        }
        const testhttp::Reply added = send("POST", "/api/storage/current/certs", valueOf(folder / "signer.pem"));
        ASSERT_EQ(added.status, 200) << added.body;
        ASSERT_EQ(std::any_cast<Json::String>(jsonObject(added.body).at("usi")).text, usi);

        const testhttp::Reply renewed = send(
            "POST", "/api/storage/current/csrs",
            Json::encodeObject({{"subjectName", string("CN=Renewed;O=Talvex Test")},
                                {"newPin", string("renewed-pin-12")},
                                {"currentCert", string(usi)},
                                {"currentCertKeyPin", string(pin)}}));
        ASSERT_EQ(renewed.status, 200) << renewed.body;
        const Bytes cms = unbase64(std::any_cast<Json::String>(jsonObject(renewed.body).at("value")).text);
        testservice::writeFile(folder / "renewal.der", std::string(cms.begin(), cms.end()));
        EXPECT_TRUE(openssl(folder, "cms -engine gost -verify -inform DER -in renewal.der -CAfile ca.pem "
                                    "-purpose any -binary -out inner.der"))
            << out(folder);
        EXPECT_NE(out(folder).find("Verification successful"), std::string::npos) << out(folder);
        EXPECT_TRUE(openssl(folder, "req -engine gost -inform DER -in inner.der -verify -noout")) << out(folder);
        // The SignerInfo as openssl reads it.
        ASSERT_TRUE(openssl(folder, "cms -engine gost -cmsout -print -inform DER -in renewal.der")) << out(folder);
        const std::string printed = out(folder);
        const auto section = [&](const std::string& from, const std::string& to) {
            const size_t start = printed.find(from);
            return start == std::string::npos ? std::string() : printed.substr(start, printed.find(to, start) - start);
        };
        const std::string digest = std::string("(") + row.digest + ")";
        EXPECT_NE(section("digestAlgorithms:", "encapContentInfo:").find(digest), std::string::npos) << printed;
        EXPECT_NE(section("digestAlgorithm:", "signedAttrs:").find(digest), std::string::npos) << printed;
    }
}

// One flipped bit in the wrapped key of the key transport (found by
// openssl asn1parse) is the transport's integrity failure: code 26 as the
// engine has it, but a sentence that does not send the user after the PIN.
TEST_F(PeerService, DamagedKeyTransportIsNotAWrongPin)
{
    const fs::path folder = service().work() / "transport";
    const std::string pin = "recipient-pin-1";
    const std::string usi = certifiedKey(folder, "CN=Recipient;O=Talvex Test", pin);
    ASSERT_FALSE(usi.empty());
    const std::string document = "<root><data id=\"d\">sealed text</data></root>";
    const std::string encrypting = jsonString(
        send("POST", "/api/message/xml/encrypt",
             Json::encodeObject({{"receiver", string(usi)}, {"reference", Json::Dict{{"location", string("d")}}}}))
            .body);
    const testhttp::Reply encrypted = send("POST", "/api/message/xml/encrypt/" + encrypting, document);
    ASSERT_EQ(encrypted.status, 200) << encrypted.body;
    const std::string decrypting = jsonString(
        send("POST", "/api/message/xml/decrypt",
             Json::encodeObject({{"pin", string(pin)},
                                 {"encryptedDataUri", string("/EncryptedData/CipherData/CipherValue")}}))
            .body);
    const testhttp::Reply plain = send("POST", "/api/message/xml/decrypt/" + decrypting, encrypted.body);
    EXPECT_EQ(plain.status, 200) << plain.body;

    // The transport of the EncryptedKey element, and its 40-byte wrapped key.
    const std::string open = "<CipherValue>", close = "</CipherValue>";
    const size_t start = encrypted.body.find(open) + open.size();
    const size_t end = encrypted.body.find(close, start);
    ASSERT_NE(end, std::string::npos) << encrypted.body;
    Bytes transport = unbase64(encrypted.body.substr(start, end - start));
    testservice::writeFile(folder / "transport.der", std::string(transport.begin(), transport.end()));
    ASSERT_TRUE(openssl(folder, "asn1parse -inform DER -in transport.der")) << out(folder);
    size_t wrapped = 0;
    std::istringstream lines(out(folder));
    for (std::string line; std::getline(lines, line);) {
        unsigned long offset = 0, header = 0, length = 0;
        if (line.find("OCTET STRING") != std::string::npos &&
            std::sscanf(line.c_str(), " %lu:d=%*d hl=%lu l= %lu", &offset, &header, &length) == 3 && length == 40)
            wrapped = offset + header;
    }
    ASSERT_NE(wrapped, 0u) << out(folder);
    transport[wrapped + 5] ^= 0x08;
    std::string damaged = encrypted.body;
    damaged.replace(start, end - start, base64(transport));

    const testhttp::Reply refused = send("POST", "/api/message/xml/decrypt/" + decrypting, damaged);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body.find("{\"code\":26,"), 0u) << refused.body;
    EXPECT_EQ(errorMessage(refused),
              "The key transport does not open with this key in either byte order of its UKM (the PIN was right): "
              "it was made for another recipient key, or damaged on the way");
    // The PIN still opens the key.
    EXPECT_EQ(send("POST", "/api/message/xml/decrypt/" + decrypting, encrypted.body).status, 200);
}

// A --no-gui service whose generator has given its keys answers the seed
// window's description, which a client reads; the log says what happened
// and what to do, and doing it (init-rng, a new log-in) gives keys again.
TEST_F(PeerService, SpentKeyBudgetTellsWhatToDo)
{
    const auto newKey = [](int index) {
        return send("POST", "/api/engine/domestic/keys",
                    Json::encodeObject({{"name", string("budget-" + std::to_string(index))},
                                        {"algorithm", string(keyAlgorithm)},
                                        {"params", string(keyCurve)},
                                        {"pin", string("budget-pin-123")}}));
    };
    testhttp::Reply reply;
    for (int index = 0; index < 12; ++index) {
        reply = newKey(index);
        if (reply.status != 200)
            break;
    }
    ASSERT_EQ(reply.status, 500) << "ten keys per seed";
    // The message stays the description the Part gives clients.
    EXPECT_EQ(reply.body, Json::encodeObject({{"code", 1167}, {"message", string("{\"arguments\":[],\"type\":\"biorng\"}")}}));
    const std::string sentence =
        "The random generator needs a new seed (it gives ten new keys per seed, and a new generator needs one "
        "too), and the seed window does not open in a service started with --no-gui: run \"Talvex init-rng\" in "
        "the desktop session, log in again with the generator password it sets and repeat the request, or run "
        "the service without --no-gui";
    EXPECT_NE(service().log().find(sentence), std::string::npos);

    // What the sentence says, with the scripted seed window and the
    // service's own generator password (tests/engine_api/ServiceClient.cpp).
    testservice::writeFile(service().work() / "windows" / "answers", testsupport::seedLine());
    const testservice::Result rng = testservice::run({"init-rng", "--pin=-"}, "prng-password-1\n");
    ASSERT_EQ(rng.status, 0) << rng.output;
    token() = service().logIn();
    reply = newKey(100);
    EXPECT_EQ(reply.status, 200) << reply.body;
}

}  // namespace
