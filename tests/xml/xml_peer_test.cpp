// XML encryption of a running `Talvex --no-gui start` with openssl and its
// GOST engine as the peer, on every 256-bit curve OID openssl gives a key
// (the older names of the engine's curves among them). openssl reads and
// writes this key transport inside CMS (the KeyTransRecipientInfo of
// magma-kexp15), so the transports travel in CMS EnvelopedData: the
// service's put into the one openssl made for the same recipient, openssl's
// taken out of it, with the content key from a second recipient (AES key
// wrap under a key of the test's).
// The engine writes its transport's UKM with the bytes reversed, where
// openssl writes and reads the field as it stands: the service's transports
// reach openssl reversed, and the service opens openssl's as they are.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "DerTree.h"
#include "LoggedInTest.h"
#include "OpensslCommand.h"
#include "Program.h"
#include "ServiceClient.h"

namespace {

namespace fs = std::filesystem;
using namespace enginetest;
using hoardix::Json;

Json::String string(const std::string& text) { return Json::String{text, {}}; }

// An openssl key kind and the OID openssl writes for it, with the service's
// name of the same curve.
struct Curve {
    const char* paramset;
    const char* oid;
    const char* serviceName;
    const char* engineOid;  // the engine's OID of that curve
};

const Curve curves[] = {
    {"A", "1.2.643.2.2.35.1", "gostr34102012-256-cryptoProAParamSet", "1.2.643.2.2.35.1"},
    {"B", "1.2.643.2.2.35.2", "gostr34102012-256-tk26ParamSetC", "1.2.643.7.1.2.1.1.3"},
    {"C", "1.2.643.2.2.35.3", "gostr34102012-256-tk26ParamSetD", "1.2.643.7.1.2.1.1.4"},
    {"XA", "1.2.643.2.2.36.0", "gostr34102012-256-cryptoProXchAParamSet", "1.2.643.2.2.36.0"},
    {"XB", "1.2.643.2.2.36.1", "gostr34102012-256-tk26ParamSetD", "1.2.643.7.1.2.1.1.4"},
    {"TCA", "1.2.643.7.1.2.1.1.1", "gostr34102012-256-tk26ParamSetA", "1.2.643.7.1.2.1.1.1"},
    {"TCB", "1.2.643.7.1.2.1.1.2", "gostr34102012-256-tk26ParamSetB", "1.2.643.7.1.2.1.1.2"},
    {"TCC", "1.2.643.7.1.2.1.1.3", "gostr34102012-256-tk26ParamSetC", "1.2.643.7.1.2.1.1.3"},
    {"TCD", "1.2.643.7.1.2.1.1.4", "gostr34102012-256-tk26ParamSetD", "1.2.643.7.1.2.1.1.4"},
};

const std::string cipherValue = "<CipherValue>";
const std::string cipherValueEnd = "</CipherValue>";
// The KEK of the second recipient (AES-128 key wrap, RFC 3394's IV).
const std::string kek = "000102030405060708090A0B0C0D0E0F";

class XmlPeers : public LoggedInTest {
protected:
    // openssl in `folder`, exit status 0; its output in openssl.out there.
    static bool openssl(const fs::path& folder, const std::string& arguments)
    {
        return testsupport::opensslIn(folder, arguments);
    }
    static std::string out(const fs::path& folder) { return testservice::readFile(folder / "openssl.out"); }
    static Bytes bytes(const fs::path& file) { return bytesOf(testservice::readFile(file)); }
    static void write(const fs::path& file, const Bytes& data)
    {
        testservice::writeFile(file, std::string(data.begin(), data.end()));
    }

    // The CA of openssl's that issues every certificate here.
    static fs::path ca()
    {
        static const fs::path folder = [] {
            const fs::path made = service().work() / "xml-peers-ca";
            EXPECT_TRUE(openssl(made, "req -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes "
                                      "-keyout ca.key -out ca.pem -subj '/CN=XML Peer CA/O=Talvex Test' -days 30 "
                                      "-addext basicConstraints=critical,CA:TRUE "
                                      "-addext keyUsage=critical,keyCertSign,cRLSign"))
                << out(made);
            return made;
        }();
        return folder;
    }

    // The certificate's DER and the OID of its key's curve.
    static Bytes certificateDer(const fs::path& folder, const std::string& pem)
    {
        EXPECT_TRUE(openssl(folder, "x509 -in " + pem + " -outform DER -out " + pem + ".der")) << out(folder);
        return bytes(folder / (pem + ".der"));
    }
    static std::string certificateCurve(const Bytes& der)
    {
        dertest::Node certificate = dertest::read(der);
        // The key after serial, algorithm, issuer, validity and subject (and
        // the version of a v3 certificate before them).
        dertest::Node& tbs = certificate.children.at(0);
        return dertest::oidText(dertest::keyCurve(tbs.children.at(tbs.children.at(0).tag == 0xA0 ? 6 : 5)).value);
    }

    // The certificate in "current"; its USI.
    static std::string stored(const fs::path& file)
    {
        const testhttp::Reply added = send(
            "POST", "/api/storage/current/certs",
            Json::encodeObject({{"value", string(base64(bytes(file)))}}));
        EXPECT_EQ(added.status, 200) << added.body;
        return added.status == 200 ? std::any_cast<Json::String>(jsonObject(added.body).at("usi")).text : "";
    }

    // The service's encryption of the element "d" of the document to the
    // certificate.
    static testhttp::Reply encrypt(const std::string& receiver, const std::string& document)
    {
        const std::string parameters = jsonString(
            send("POST", "/api/message/xml/encrypt",
                 Json::encodeObject({{"receiver", string(receiver)}, {"reference", Json::Dict{{"location", string("d")}}}}))
                .body);
        return send("POST", "/api/message/xml/encrypt/" + parameters, document);
    }
    static testhttp::Reply decrypt(const std::string& pin, const std::string& document)
    {
        const std::string parameters = jsonString(
            send("POST", "/api/message/xml/decrypt",
                 Json::encodeObject({{"pin", string(pin)},
                                     {"encryptedDataUri", string("/EncryptedData/CipherData/CipherValue")}}))
                .body);
        return send("POST", "/api/message/xml/decrypt/" + parameters, document);
    }

    // The bytes of the CipherValue of EncryptedKey (0) or of EncryptedData
    // (1), and the document with other bytes there.
    static Bytes cipherOf(const std::string& document, int which)
    {
        size_t start = document.find(cipherValue);
        if (which == 1)
            start = document.find(cipherValue, start + 1);
        start += cipherValue.size();
        return unbase64(document.substr(start, document.find(cipherValueEnd, start) - start));
    }
    static std::string withCipher(std::string document, int which, const Bytes& value)
    {
        size_t start = document.find(cipherValue);
        if (which == 1)
            start = document.find(cipherValue, start + 1);
        start += cipherValue.size();
        return document.replace(start, document.find(cipherValueEnd, start) - start, base64(value));
    }

    static std::string transportCurve(const Bytes& transport)
    {
        dertest::Node node = dertest::read(transport);
        return dertest::oidText(dertest::keyCurve(node.children.at(1)).value);
    }
    // The transport with the bytes of its UKM field in the other order.
    static Bytes ukmReversed(const Bytes& transport)
    {
        dertest::Node node = dertest::read(transport);
        Bytes& ukm = node.children.at(2).value;
        std::reverse(ukm.begin(), ukm.end());
        return dertest::write(node);
    }
    static Bytes transportNaming(const Bytes& transport, const std::string& oid)
    {
        dertest::Node node = dertest::read(transport);
        dertest::keyCurve(node.children.at(1)).value = dertest::oidContent(oid);
        return dertest::write(node);
    }
};

// The service encrypts to a peer's certificate on each curve OID; the
// transport names the curve by the certificate's own OID, and openssl
// decrypts a CMS of it (put into the one openssl made for that certificate,
// with the XML cipher text as the encrypted content under a zero IV).
// openssl refuses the transport when it names the engine's OID of an older
// name's curve instead: the recipient's OID is the one peers take.
TEST_F(XmlPeers, ServiceTransportsOpenInOpenssl)
{
    for (const Curve& curve : curves) {
        SCOPED_TRACE(curve.paramset);
        const fs::path folder = service().work() / "xml-to-openssl" / curve.paramset;
        fs::create_directories(folder);
        const std::string element = std::string("<data id=\"d\">sealed for a peer on ") + curve.oid + "</data>";
        testservice::writeFile(folder / "element.txt", element);
        ASSERT_TRUE(openssl(folder, "req -engine gost -new -newkey gost2012_256 -pkeyopt paramset:" +
                                        std::string(curve.paramset) + " -nodes -keyout peer.key -out peer.csr "
                                        "-subj '/CN=XML peer " + curve.paramset + "/O=Talvex Test'"))
            << out(folder);
        ASSERT_TRUE(openssl(folder, "x509 -engine gost -req -in peer.csr -CA '" + (ca() / "ca.pem").string() +
                                        "' -CAkey '" + (ca() / "ca.key").string() +
                                        "' -CAcreateserial -days 10 -out peer.pem"))
            << out(folder);
        EXPECT_EQ(certificateCurve(certificateDer(folder, "peer.pem")), curve.oid);
        const std::string receiver = stored(folder / "peer.pem");
        ASSERT_FALSE(receiver.empty());

        const testhttp::Reply encrypted = encrypt(receiver, "<root>" + element + "</root>");
        ASSERT_EQ(encrypted.status, 200) << encrypted.body;
        const Bytes transport = cipherOf(encrypted.body, 0);
        EXPECT_EQ(transportCurve(transport), curve.oid);
        Bytes cipher = cipherOf(encrypted.body, 1);
        ASSERT_EQ(cipher.size(), element.size() + 1);
        cipher.pop_back();  // the XML cipher's extra zero byte

        ASSERT_TRUE(openssl(folder, "cms -encrypt -engine gost -binary -outform DER -in element.txt "
                                    "-out template.cms -magma-ctr-acpkm peer.pem"))
            << out(folder);
        const auto envelope = [&](const Bytes& keyTransport) {
            dertest::Node cms = dertest::read(bytes(folder / "template.cms"));
            dertest::Node& enveloped = cms.children.at(1).children.at(0);
            enveloped.child(0x31).child(0x30).child(0x04).value = keyTransport;
            dertest::Node& content = enveloped.child(0x30);
            Bytes& ukm = content.child(0x30).child(0x30).child(0x04).value;
            std::fill(ukm.begin(), ukm.begin() + 4, 0);  // the IV of the XML cipher
            content.child(0x80).value = cipher;
            write(folder / "service.cms", dertest::write(cms));
            fs::remove(folder / "plain.txt");
            return openssl(folder, "cms -decrypt -debug_decrypt -engine gost -binary -inform DER -in service.cms "
                                   "-inkey peer.key -recip peer.pem -out plain.txt");
        };
        EXPECT_FALSE(envelope(transport)) << "openssl reads the UKM field as it stands";
        EXPECT_TRUE(envelope(ukmReversed(transport))) << out(folder);
        EXPECT_EQ(testservice::readFile(folder / "plain.txt"), element);
        if (std::string(curve.oid) != curve.engineOid) {
            EXPECT_FALSE(envelope(transportNaming(transport, curve.engineOid)));
            EXPECT_NE(out(folder).find("incompatible objects"), std::string::npos) << out(folder);
        }
    }
}

// openssl encrypts to the service's certificates, whose keys the service
// made on its own names of the curves and whose CA wrote the older OIDs:
// openssl's transport names the certificate's OID (and on the tc26 OIDs
// leaves the digest OID out of the key parameters), and the service opens it
// untouched in an XML document, as it opens its own encryption to that
// certificate. The UKMs end and start with a zero byte: the first is one the
// service's own order never has.
TEST_F(XmlPeers, OpensslTransportsOpenHere)
{
    const std::string ukms[] = {
        "5BC0FFEE5BC0FFEE5BC0FFEE5BC0FFEE5BC0FFEE5BC0FFEE5BC0FFEE5BC0FF00",
        "00C0FFEE5BC0FFEE5BC0FFEE5BC0FFEE5BC0FFEE5BC0FFEE5BC0FFEE5BC0FFEE",
    };
    // One key each, nine in all (ten new keys a seed).
    for (const Curve& curve : curves) {
        SCOPED_TRACE(curve.paramset);
        const fs::path folder = service().work() / "xml-from-openssl" / curve.paramset;
        fs::create_directories(folder);
        const std::string pin = std::string("recipient-") + curve.paramset;
        const testhttp::Reply request = send(
            "POST", "/api/storage/current/csrs",
            Json::encodeObject({{"subjectName", string(std::string("CN=XML recipient ") + curve.paramset +
                                                       ";O=Talvex Test")},
                                {"newPin", string(pin)},
                                {"algorithmParamset", string(curve.serviceName)},
                                {"keyUsage", Json::List{string("digitalSignature"), string("keyEncipherment")}}}));
        ASSERT_EQ(request.status, 200) << request.body;
        const Bytes requestDer = unbase64(std::any_cast<Json::String>(jsonObject(request.body).at("value")).text);
        write(folder / "request.der", requestDer);
        // The request's key under the peer's OID, for the CA to certify.
        dertest::Node info = dertest::read(requestDer).children.at(0).children.at(2);
        dertest::keyCurve(info).value = dertest::oidContent(curve.oid);
        write(folder / "key.der", dertest::write(info));
        ASSERT_TRUE(openssl(folder, "pkey -engine gost -pubin -inform DER -in key.der -out key.pem")) << out(folder);
        ASSERT_TRUE(openssl(folder, "x509 -engine gost -req -inform DER -in request.der -force_pubkey key.pem -CA '" +
                                        (ca() / "ca.pem").string() + "' -CAkey '" + (ca() / "ca.key").string() +
                                        "' -CAcreateserial -days 10 -copy_extensions copy -out mine.pem"))
            << out(folder);
        const Bytes certificate = certificateDer(folder, "mine.pem");
        EXPECT_EQ(certificateCurve(certificate), curve.oid);
        const std::string receiver = stored(folder / "mine.pem");
        ASSERT_FALSE(receiver.empty());

        // The service's own round trip.
        const std::string element = std::string("<data id=\"d\">sealed by a peer on ") + curve.oid + "</data>";
        const testhttp::Reply encrypted = encrypt(receiver, "<root>" + element + "</root>");
        ASSERT_EQ(encrypted.status, 200) << encrypted.body;
        EXPECT_EQ(transportCurve(cipherOf(encrypted.body, 0)), curve.oid);
        testhttp::Reply plain = decrypt(pin, encrypted.body);
        EXPECT_EQ(plain.status, 200) << plain.body;
        EXPECT_EQ(plain.body, element);

        // openssl's transport to the same certificate, and its content key
        // through the second recipient.
        testservice::writeFile(folder / "element.txt", element);
        for (const std::string& ukm : ukms) {
            SCOPED_TRACE(ukm);
            ASSERT_TRUE(openssl(folder, "cms -encrypt -engine gost -binary -outform DER -in element.txt "
                                        "-out peer.cms -magma-ctr-acpkm -secretkey " + kek + " -secretkeyid 01 "
                                        "-recip mine.pem -keyopt ukmhex:" + ukm))
                << out(folder);
            dertest::Node cms = dertest::read(bytes(folder / "peer.cms"));
            dertest::Node& recipients = cms.children.at(1).children.at(0).child(0x31);
            const Bytes transport = recipients.child(0x30).child(0x04).value;
            dertest::Node parsed = dertest::read(transport);
            EXPECT_EQ(transportCurve(transport), curve.oid);
            EXPECT_EQ(hex(parsed.children.at(2).value), ukm) << "openssl writes the UKM as it stands";
            const size_t parameters = parsed.children.at(1).children.at(0).children.at(1).children.size();
            EXPECT_EQ(parameters, std::string(curve.oid).rfind("1.2.643.7.", 0) == 0 ? 1u : 2u)
                << "openssl leaves the digest OID out on the tc26 OIDs only";
            write(folder / "wrapped.bin", recipients.child(0xA2).child(0x04).value);
            ASSERT_TRUE(openssl(folder, "enc -d -id-aes128-wrap -K " + kek + " -iv A6A6A6A6A6A6A6A6 -in wrapped.bin "
                                        "-out content.key"))
                << out(folder);
            ASSERT_TRUE(openssl(folder, "enc -engine gost -magma-ctr-acpkm -K " + hex(bytes(folder / "content.key")) +
                                            " -iv 00000000 -in element.txt -out element.cipher"))
                << out(folder);
            Bytes cipher = bytes(folder / "element.cipher");
            cipher.push_back(0);
            const std::string theirs = withCipher(withCipher(encrypted.body, 0, transport), 1, cipher);
            plain = decrypt(pin, theirs);
            EXPECT_EQ(plain.status, 200) << plain.body;
            EXPECT_EQ(plain.body, element);

            // A damaged transport opens in neither order, and the reply says so.
            Bytes damaged = transport;
            damaged.at(6) ^= 0x01;  // in the wrapped key
            const testhttp::Reply refused = decrypt(pin, withCipher(theirs, 0, damaged));
            EXPECT_EQ(refused.status, 500);
            EXPECT_EQ(refused.body.find("{\"code\":26,"), 0u) << refused.body;
            EXPECT_NE(errorMessage(refused).find("does not open with this key in either byte order"),
                      std::string::npos)
                << refused.body;
        }
    }
    EXPECT_NE(service().log().find("opened with the UKM field as it stands"), std::string::npos)
        << "the log names the order that opened";
}

}  // namespace
