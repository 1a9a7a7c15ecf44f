// Certificate requests and CMS SignedData built here, checked with openssl
// and its GOST engine and by taking the DER apart.
#include "Der.h"
#include "Hex.h"
#include "OpensslTool.h"

#include "asn/CmsCreator.h"
#include "asn/RequestCreator.h"
#include "asn/x509Certificate.h"

#include <algorithm>
#include <botan/asn1_str.h>
#include <botan/ber_dec.h>
#include <botan/data_src.h>
#include <botan/pkcs10.h>
#include <botan/pkix_types.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>

using asnmodule::CmsCreator;
using asnmodule::RequestCreator;
using dertest::Bytes;
using dertest::contentOf;
using dertest::oidDer;
using dertest::split;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// The OIDs stay dotted text because the builders take text. The tests pass the same constant to
// oidDer for the expected DER, so the value given and the value checked come from one place.
const std::string kGost256Key = "1.2.643.7.1.1.1.1";
const std::string kGost256Sign = "1.2.643.7.1.1.3.2";
const std::string kStreebog256 = "1.2.643.7.1.1.2.2";
const std::string kIdData = "1.2.840.113549.1.7.1";
const std::string kContentTypeAttr = "1.2.840.113549.1.9.3";
const std::string kMessageDigestAttr = "1.2.840.113549.1.9.4";
const std::string kSigningTimeAttr = "1.2.840.113549.1.9.5";
const std::string kSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";

// Attribute values travel as std::string even when they are raw bytes, such as a message digest.
// Building from the iterator range keeps zero bytes, which a C string conversion would cut at.
std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

// A GOST R 34.10-2012 256-bit key made by openssl; signs as the engine would.
class Signer {
public:
    // Makes the key file, exports its public half as DER and peels that down to the bare key
    // octets in publicKey. The checks are EXPECT because a fatal gtest assertion needs a function
    // returning void, which a constructor is not.
    explicit Signer(const testsupport::OpensslTool& ws, const std::string& name) : ws_(ws), name_(name) {
        std::string out;
        EXPECT_EQ(ws.openssl("genpkey -algorithm gost2012_256 -pkeyopt paramset:A -out '" + key() + "'", &out), 0)
            << out;
        EXPECT_EQ(ws.openssl("pkey -in '" + key() + "' -pubout -outform DER -out '" + ws.path(name + ".spki") + "'"),
                  0);
        // The exported key is SEQUENCE { AlgorithmIdentifier, BIT STRING }. The algorithm has to
        // be decoded to get past it, although its value is not used afterwards.
        Bytes bits;
        Botan::AlgorithmIdentifier algorithm;
        Botan::BER_Decoder(ws.read(name + ".spki"))
            .start_cons(Botan::SEQUENCE)
            .decode(algorithm)
            .decode(bits, Botan::BIT_STRING)
            .end_cons();
        // The BIT STRING holds one more DER layer, an OCTET STRING around the key. Removing it
        // here matters because set_public_key is given the bare octets and the builder adds that
        // layer itself.
        Botan::BER_Decoder(bits).decode(publicKey, Botan::OCTET_STRING);
    }
    std::string key() const { return ws_.path(name_ + ".key"); }

    // openssl dgst writes s || r, each big-endian, the layout GostR3410_Sign
    // returns (the engine's interop test checks it both ways): no reordering.
    Bytes sign(const Bytes& data) const {
        // The input and signature files have fixed names in the shared scratch folder, so each
        // call overwrites the previous one, also between two signers on one folder. The signature
        // is therefore read back before returning.
        ws_.write("to-sign.bin", data);
        std::string out;
        EXPECT_EQ(ws_.openssl("dgst -md_gost12_256 -sign '" + key() + "' -out '" + ws_.path("sig.bin") + "' '" +
                                  ws_.path("to-sign.bin") + "'",
                              &out),
                  0)
            << out;
        const Bytes opensslLayout = ws_.read("sig.bin");
        // Two halves of 32 bytes for a 256-bit key, so 64 bytes in all with no DER around them.
        EXPECT_EQ(opensslLayout.size(), 64u);
        return opensslLayout;
    }

    // The bare key octets without the OCTET STRING header, filled once by the constructor. Tests
    // that compare with a certificate put the header 0440 (tag 04, length 0x40 = 64) in front.
    Bytes publicKey;

private:
    // Only a reference: the tool must outlive the signer. The tests declare the tool first, so it
    // is destroyed last.
    const testsupport::OpensslTool& ws_;
    // The stem of the files name.key and name.spki. Two signers in one scratch folder need
    // different names, or the second key would replace the first on disk while the first object
    // still holds its old publicKey.
    std::string name_;
};

// A request with every kind of field set but no signature. The caller still has to encode the
// info, sign those bytes and hand the signature back. The key usage 0x8000 | 0x4000 = 0xC000 asks
// for digitalSignature and nonRepudiation, which appear in the DER as the single octet c0.
RequestCreator filledRequest(const Bytes& publicKey) {
    RequestCreator request;
    request.set_version(0)
        .set_subject("C=RU;O=Talvex Test;CN=Запрос Тест")
        .set_public_key_algorithm(kGost256Key)
        .set_public_key_parameters({"1.2.643.2.2.35.1", kStreebog256})
        .set_public_key(publicKey)
        .set_key_usage(0x8000 | 0x4000)
        .set_extended_key_usage({"1.3.6.1.5.5.7.3.2", "1.2.643.2.2.34.6"})
        .set_attribute("1.2.840.113549.1.9.2", "Talvex");
    return request;
}

// Elements of a CertificationRequestInfo: version, name, key info, [0] attributes.
std::vector<Bytes> infoParts(const Bytes& info) { return split(contentOf(info)); }

}  // namespace

// Runs the whole round: build and sign a request, let openssl check its self-signature, let a CA
// issue a certificate from it, then read that certificate with the project's own parser and
// compare it with what was put into the request.
TEST(AsnRequest, OpensslVerifiesAndACaKeepsTheExtensions) {
    testsupport::OpensslTool ws;
    const Signer subject(ws, "subject");
    RequestCreator request = filledRequest(subject.publicKey);
    // The signature covers exactly these bytes. The builder keeps the encoded info and
    // encode_request writes the kept bytes, so the order is encode the info, sign, set the
    // signature, encode the request.
    const Bytes info = request.encode_request_info();
    request.set_signature(kGost256Sign, {}, subject.sign(info));
    ws.write("req.der", request.encode_request());

    std::string out;
    ASSERT_EQ(ws.openssl("req -inform DER -in '" + ws.path("req.der") + "' -verify -noout", &out), 0) << out;
    // The printed verdict is checked as well, so the test does not rest on the exit status alone.
    EXPECT_NE(out.find("verify OK"), std::string::npos) << out;

    const Signer ca(ws, "ca");
    ASSERT_EQ(ws.openssl("req -new -x509 -key '" + ca.key() + "' -subj /CN=Request-CA -days 2 -out '" +
                             ws.path("ca.pem") + "'",
                         &out),
              0)
        << out;
    // Without -copy_extensions, openssl x509 -req leaves the request's extensions out of the
    // certificate, and the usage checks below would find nothing to compare.
    ASSERT_EQ(ws.openssl("x509 -req -inform DER -in '" + ws.path("req.der") + "' -CA '" + ws.path("ca.pem") +
                             "' -CAkey '" + ca.key() + "' -copy_extensions copy -days 2 -out '" +
                             ws.path("issued.pem") + "'",
                         &out),
              0)
        << out;
    const x509cert::x509Certificate issued(ws.read("issued.pem"));
    // The bit 0x4000 has two names: it was requested as nonRepudiation, and the parser reports it
    // as CONTENT_COMMITMENT.
    EXPECT_EQ(issued.key_usage(), (std::vector<std::string>{"DIGITAL_SIGNATURE", "CONTENT_COMMITMENT"}));
    EXPECT_EQ(issued.extended_key_usage(), (std::vector<std::string>{"1.3.6.1.5.5.7.3.2", "1.2.643.2.2.34.6"}));
    EXPECT_EQ(issued.subject_name(), "C=RU;O=Talvex Test;CN=Запрос Тест;");
    EXPECT_EQ(issued.public_key_parameters(), (std::vector<std::string>{"1.2.643.2.2.35.1", kStreebog256}));
    // public_key_bits still carries the inner OCTET STRING header, 04 for the tag and 40 for 64
    // bytes, so the header is added to the bare key before comparing.
    EXPECT_EQ(toHex(issued.public_key_bits()), "0440" + toHex(subject.publicKey));
}

// openssl ca with the usual policy (country, state and organisation as the
// CA's, a common name, an optional e-mail) signs a request with an e-mail and
// a Cyrillic common name: the e-mail must be an IA5String, and the matched
// names must have the CA's string types (PrintableString here).
TEST(AsnRequest, OpensslCaWithTheUsualPolicySignsIt) {
    testsupport::OpensslTool ws;
    const Signer subject(ws, "subject");
    RequestCreator request;
    request.set_subject("C=RU;ST=Moscow;O=Talvex Test;CN=Иван Петров;PKCS9.EmailAddress=ivan.petrov@example.ru")
        .set_public_key_algorithm(kGost256Key)
        .set_public_key_parameters({"1.2.643.2.2.35.1", kStreebog256})
        .set_public_key(subject.publicKey)
        .set_key_usage(0x8000);
    // The inner call runs first: the info is encoded and kept, then signed, and only then is the
    // signature stored beside it.
    request.set_signature(kGost256Sign, {}, subject.sign(request.encode_request_info()));
    ws.write("req.der", request.encode_request());

    const Signer ca(ws, "ca");
    // string_mask=default makes openssl write the CA's ASCII names as PrintableString. The
    // policy's "match" entries then need the request to carry the same types. The entries named
    // "optional" may be absent, as organizationalUnitName is here.
    std::ofstream(ws.path("ca.cnf"))
        << "[req]\ndistinguished_name=dn\nstring_mask=default\n[dn]\n"
           "[ca]\ndefault_ca=CA_default\n"
           "[CA_default]\ndir=" << ws.path("") << "\ndatabase=$dir/index.txt\nnew_certs_dir=$dir\n"
           "serial=$dir/serial\ndefault_md=md_gost12_256\ndefault_days=2\npolicy=policy_match\n"
           "[policy_match]\ncountryName=match\nstateOrProvinceName=match\norganizationName=match\n"
           "organizationalUnitName=optional\ncommonName=supplied\nemailAddress=optional\n";
    // Opening the stream is enough to create an empty file. openssl ca expects its database to
    // exist before the first certificate, and the serial file gives it the first number to use.
    std::ofstream(ws.path("index.txt"));
    std::ofstream(ws.path("serial")) << "1000\n";
    std::string out;
    ASSERT_EQ(ws.openssl("req -config '" + ws.path("ca.cnf") + "' -new -x509 -key '" + ca.key() +
                             "' -md_gost12_256 -subj '/C=RU/ST=Moscow/O=Talvex Test/CN=Policy CA' -days 2 -out '" +
                             ws.path("ca.pem") + "'",
                         &out),
              0)
        << out;
    // The builder writes DER, while openssl ca is handed PEM, so the request is converted first.
    ASSERT_EQ(ws.openssl("req -inform DER -in '" + ws.path("req.der") + "' -out '" + ws.path("req.pem") + "'"), 0);
    ASSERT_EQ(ws.openssl("ca -batch -config '" + ws.path("ca.cnf") + "' -cert '" + ws.path("ca.pem") +
                             "' -keyfile '" + ca.key() + "' -in '" + ws.path("req.pem") + "' -out '" +
                             ws.path("issued.pem") + "'",
                         &out),
              0)
        << out;
    // openssl ca writes a readable dump in front of the PEM block unless told not to, so this also
    // needs the parser to find the certificate after leading text.
    const x509cert::x509Certificate issued(ws.read("issued.pem"));
    // Without -preserveDN, openssl ca orders the name by its policy section. The request lists its
    // attributes in that same order, so the text can be compared whole. ST and PKCS9.EmailAddress
    // come back under the parser's names, stateOrProvinceName and Email.
    EXPECT_EQ(issued.subject_name(),
              "C=RU;stateOrProvinceName=Moscow;O=Talvex Test;CN=Иван Петров;Email=ivan.petrov@example.ru;");
    EXPECT_EQ(toHex(issued.public_key_bits()), "0440" + toHex(subject.publicKey));
}

TEST(AsnRequest, ExtraAttributeStandsBesideTheExtensionRequest) {
    // Only the layout is looked at and openssl is not asked, so 64 equal octets serve as the key.
    RequestCreator request = filledRequest(Bytes(64, 0x11));
    const auto parts = infoParts(request.encode_request_info());
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[3][0], 0xa0);
    const auto attributes = split(contentOf(parts[3]));
    ASSERT_EQ(attributes.size(), 2u);
    // The expected attribute built by hand: the OID, then a SET with one UTF8String (tag 0c,
    // length 06) holding the text.
    const Bytes extra = dertest::element(
        0x30, dertest::join({oidDer("1.2.840.113549.1.9.2"), dertest::element(0x31, {0x0c, 0x06, 'T', 'a', 'l', 'v', 'e', 'x'})}));
    EXPECT_LT(attributes[0], attributes[1]);  // SET OF in DER order
    EXPECT_TRUE(attributes[0] == extra || attributes[1] == extra);
    // The sort order of the SET decides which attribute comes first, so the extension request is
    // found by elimination and not by position.
    const Bytes& extensionRequest = attributes[0] == extra ? attributes[1] : attributes[0];
    const auto fields = split(contentOf(extensionRequest));
    EXPECT_EQ(fields[0], oidDer("1.2.840.113549.1.9.14"));
    // The walk goes from the attribute's SET to its only value, the Extensions SEQUENCE, and then
    // to the single Extension elements.
    const auto extensions = split(contentOf(split(contentOf(fields[1]))[0]));
    ASSERT_EQ(extensions.size(), 2u);  // KeyUsage, ExtendedKeyUsage and nothing else
    // 30 0e is a SEQUENCE of 14 octets: the KeyUsage OID (5), critical TRUE as 0101ff (3) and the
    // OCTET STRING (6) around the BIT STRING 030206c0. There c0 holds the two set bits and 06
    // counts the unused ones.
    EXPECT_EQ(toHex(extensions[0]), "300e0603551d0f0101ff0404030206c0");
    EXPECT_EQ(split(contentOf(extensions[1]))[0], oidDer("2.5.29.37"));

    // An attribute with an empty value is not dropped: its SET still holds a UTF8String of length
    // zero, 0c00.
    RequestCreator emptyValue;
    emptyValue.set_public_key_algorithm(kGost256Key).set_key_usage(0x8000).set_attribute("1.2.3.4", "");
    const auto both = split(contentOf(infoParts(emptyValue.encode_request_info())[3]));
    const Bytes expected = dertest::element(0x30, dertest::join({oidDer("1.2.3.4"), Bytes{0x31, 0x02, 0x0c, 0x00}}));
    EXPECT_TRUE(both[0] == expected || both[1] == expected);
}

// Checks each usage bit twice: as exact DER taken out of the request info, and as the name openssl
// prints for the request. Two names share 0x4000, so they expect the same DER and the same openssl
// name.
TEST(AsnRequest, KeyUsageBits) {
    // Names and bits of the crypto layer's keyUsageBits table, with what
    // Botan writes and what openssl shows for each.
    struct Case {
        const char* name;
        uint32_t bits;
        // The whole BIT STRING in hex. The 16-bit value is written from its top bit with trailing
        // zero bits cut: 0x2000 is 0010 0000 in the first octet, leaving 5 unused bits, so 03 02
        // 05 20. Only decipherOnly, 0x0080, reaches the second octet and needs 03 03 07 00 80.
        const char* bitString;
        const char* opensslName;
    };
    const Case cases[] = {
        {"digitalSignature", 0x8000, "03020780", "Digital Signature"},
        {"nonRepudiation", 0x4000, "03020640", "Non Repudiation"},
        {"contentCommitment", 0x4000, "03020640", "Non Repudiation"},
        {"keyEncipherment", 0x2000, "03020520", "Key Encipherment"},
        {"dataEncipherment", 0x1000, "03020410", "Data Encipherment"},
        {"keyAgreement", 0x0800, "03020308", "Key Agreement"},
        {"keyCertSign", 0x0400, "03020204", "Certificate Sign"},
        {"crlSign", 0x0200, "03020102", "CRL Sign"},
        {"encipherOnly", 0x0100, "03020001", "Encipher Only"},
        {"decipherOnly", 0x0080, "0303070080", "Decipher Only"},
    };
    testsupport::OpensslTool ws;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RequestCreator request;
        request.set_subject("CN=x").set_public_key_algorithm(kGost256Key).set_public_key(Bytes(64, 1)).set_key_usage(c.bits);
        const auto attributes = split(contentOf(infoParts(request.encode_request_info())[3]));
        // From the only attribute to its SET, then the Extensions SEQUENCE, then the first
        // extension, which is KeyUsage.
        const auto ku = split(contentOf(split(contentOf(split(contentOf(attributes[0]))[1]))[0]))[0];
        // Element 2 is the extension's value because the critical BOOLEAN stands between it and
        // the OID. Without that flag the value would move to index 1.
        EXPECT_EQ(toHex(contentOf(split(contentOf(ku))[2])), c.bitString);
        // A made-up signature is enough, since openssl is asked to print the request and not to
        // verify it.
        request.set_signature(kGost256Sign, {}, Bytes(64, 2));
        ws.write("ku.der", request.encode_request());
        std::string out;
        ASSERT_EQ(ws.openssl("req -inform DER -in '" + ws.path("ku.der") + "' -noout -text", &out), 0) << out;
        const size_t at = out.find("X509v3 Key Usage: critical");
        ASSERT_NE(at, std::string::npos) << out;
        // Skips the rest of the heading line and the indentation of the next, then compares the
        // name together with its newline. A second usage on that line would follow after a comma
        // and make the comparison fail.
        EXPECT_EQ(out.substr(out.find_first_not_of(" \n", out.find('\n', at)), std::string(c.opensslName).size() + 1),
                  std::string(c.opensslName) + "\n");
    }
    RequestCreator none;
    none.set_public_key_algorithm(kGost256Key).set_key_usage(0x8000);
    const Bytes before = none.encode_request_info();
    none.set_key_usage(0);  // noConstraints
    // A usage without any bit is refused when the info is encoded, not when it is set. The refusal
    // must also leave the info of the earlier successful call in place, which the lines below
    // check.
    EXPECT_THROW(none.encode_request_info(), ASNModuleException);
    none.set_signature(kGost256Sign, {}, {});
    EXPECT_EQ(split(contentOf(none.encode_request()))[0], before);  // the kept info is unchanged
}

// Checks how subject text is split into attributes: ";" separates them, only the first "="
// separates name from value, a blank after ";" is skipped, and each attribute becomes an RDN of
// its own in the order given.
TEST(AsnRequest, Subjects) {
    struct Case {
        std::string text;
        std::vector<std::pair<std::string, Botan::ASN1_Tag>> attributes;  // OID, string type
    };
    // The value decides between the string types here: "a_b" and "x@y" contain characters outside
    // PrintableString and become UTF8String, while the apostrophe in "it's" is inside it. A value
    // of a single space yields no attribute at all, unlike the empty value further down, which
    // throws.
    const Case cases[] = {
        {"", {}},
        {"CN=Test; O=Org", {{"2.5.4.3", Botan::PRINTABLE_STRING}, {"2.5.4.10", Botan::PRINTABLE_STRING}}},
        {"CN=a=b", {{"2.5.4.3", Botan::PRINTABLE_STRING}}},
        {"CN= ", {}},
        {"CN=Тест;O=a_b;OU=it's;L=x@y;C=RU", {{"2.5.4.3", Botan::UTF8_STRING}, {"2.5.4.10", Botan::UTF8_STRING},
                                           {"2.5.4.11", Botan::PRINTABLE_STRING}, {"2.5.4.7", Botan::UTF8_STRING},
                                           {"2.5.4.6", Botan::PRINTABLE_STRING}}},
        {"SN=1 (2)+,-./:=?", {{"2.5.4.5", Botan::PRINTABLE_STRING}}},
        {"PKCS9.EmailAddress=a@b.ru;X520.Title=Boss;2.5.4.13=x",
         {{"1.2.840.113549.1.9.1", Botan::IA5_STRING}, {"2.5.4.12", Botan::PRINTABLE_STRING},
          {"2.5.4.13", Botan::PRINTABLE_STRING}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        RequestCreator request;
        request.set_subject(c.text).set_public_key_algorithm(kGost256Key).set_key_usage(0x8000);
        const Bytes name = infoParts(request.encode_request_info())[1];
        const auto rdns = split(contentOf(name));
        // Fatal on purpose, because the loop below indexes both lists with the same counter.
        ASSERT_EQ(rdns.size(), c.attributes.size());
        for (size_t i = 0; i < rdns.size(); ++i) {
            const auto sets = split(contentOf(rdns[i]));
            ASSERT_EQ(sets.size(), 1u);  // one attribute per RDN
            const auto pair = split(contentOf(sets[0]));
            EXPECT_EQ(pair[0], oidDer(c.attributes[i].first));
            EXPECT_EQ(pair[1][0], c.attributes[i].second);
        }
        if (c.text.empty()) {
            // An empty subject is still written as an empty SEQUENCE and does not vanish from the
            // info.
            EXPECT_EQ(toHex(name), "3000");
        }
    }

    // A second set_subject adds to the name and does not replace it.
    RequestCreator twice;
    twice.set_subject("CN=a").set_subject("O=b").set_public_key_algorithm(kGost256Key).set_key_usage(0x8000);
    EXPECT_EQ(split(contentOf(infoParts(twice.encode_request_info())[1])).size(), 2u);

    RequestCreator bad;
    // The text is taken piece by piece, so CN=Test is already stored when the empty piece after it
    // throws, and O=Org is never reached. The count of one below depends on this partial effect.
    EXPECT_THROW(bad.set_subject("CN=Test;;O=Org"), std::out_of_range);
    EXPECT_THROW(bad.set_subject("CN="), std::out_of_range);
    EXPECT_THROW(bad.set_subject(";CN=x"), std::out_of_range);
    bad.set_public_key_algorithm(kGost256Key).set_key_usage(0x8000);
    EXPECT_EQ(split(contentOf(infoParts(bad.encode_request_info())[1])).size(), 1u);  // CN=Test stayed

    // Unknown attribute names pass set_subject and are refused only by encode_request_info, with a
    // different exception from the one for malformed text. Case matters in names: "Tite" is
    // refused here, while the value table further down uses "tite" successfully.
    for (const char* subject : {"Tite=x", "1.2.x=y", "RFC822=a@b.ru"}) {
        SCOPED_TRACE(subject);
        RequestCreator r;
        r.set_subject(subject).set_public_key_algorithm(kGost256Key).set_key_usage(0x8000);
        EXPECT_THROW(r.encode_request_info(), ASNModuleException);
    }
}

// The string type of each subject attribute, from the DER: e-mail IA5String;
// country, serial number and dnQualifier PrintableString; any other
// PrintableString when its value fits, else UTF8String. A value that its only
// type cannot hold is refused.
TEST(AsnRequest, StringTypePerAttribute) {
    struct Row {
        std::string subject;
        std::string oid;
        int tag;  // 0: encode_request_info refuses the subject
    };
    // The last four rows hold values that the attribute's one permitted type cannot carry. For
    // attributes with a choice the same characters lead to UTF8String: "a_b" is accepted for O,
    // but "12_34" is refused for SN.
    const Row rows[] = {
        {"PKCS9.EmailAddress=ivan@example.ru", "1.2.840.113549.1.9.1", Botan::IA5_STRING},
        {"1.2.840.113549.1.9.1=Ivan.Petrov+tag@example.ru", "1.2.840.113549.1.9.1", Botan::IA5_STRING},
        {"PKCS9.EmailAddress=RU", "1.2.840.113549.1.9.1", Botan::IA5_STRING},
        {"C=RU", "2.5.4.6", Botan::PRINTABLE_STRING},
        {"SN=1234567890", "2.5.4.5", Botan::PRINTABLE_STRING},
        {"SerialNumber=A-1 (2)", "2.5.4.5", Botan::PRINTABLE_STRING},
        {"2.5.4.46=qualifier", "2.5.4.46", Botan::PRINTABLE_STRING},
        {"CN=Ivan Petrov", "2.5.4.3", Botan::PRINTABLE_STRING},
        {"CN=Иван Петров", "2.5.4.3", Botan::UTF8_STRING},
        {"O=a_b", "2.5.4.10", Botan::UTF8_STRING},
        {"L=x@y", "2.5.4.7", Botan::UTF8_STRING},
        {"ST=Москва", "2.5.4.8", Botan::UTF8_STRING},
        {"1.2.643.3.131.1.1=7700000000", "1.2.643.3.131.1.1", Botan::PRINTABLE_STRING},
        {"PKCS9.EmailAddress=иван@пример.рф", "1.2.840.113549.1.9.1", 0},
        {"C=РФ", "2.5.4.6", 0},
        {"SN=12_34", "2.5.4.5", 0},
        {"2.5.4.46=a@b", "2.5.4.46", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.subject);
        RequestCreator request;
        request.set_subject(row.subject).set_public_key_algorithm(kGost256Key).set_key_usage(0x8000);
        if (row.tag == 0) {
            // A try block and not EXPECT_THROW, because the message has to be read too: it must
            // name the OID of the refused attribute. ADD_FAILURE is reached only when encoding
            // went through.
            try {
                request.encode_request_info();
                ADD_FAILURE() << "encoded";
            } catch (const ASNModuleException& error) {
                EXPECT_NE(std::string(error.what()).find(row.oid), std::string::npos) << error.what();
            }
            continue;
        }
        const auto rdns = split(contentOf(infoParts(request.encode_request_info())[1]));
        ASSERT_EQ(rdns.size(), 1u);
        // Each RDN is a SET with one SEQUENCE { OID, value }, so the first octet of the second
        // element is the string type's tag.
        const auto pair = split(contentOf(split(contentOf(rdns[0]))[0]));
        EXPECT_EQ(pair[0], oidDer(row.oid));
        EXPECT_EQ(pair[1][0], row.tag);
    }
}

namespace {

// A text quoted for the shell.
std::string quoted(const std::string& text) {
    // Inside single quotes the shell takes everything literally except the quote itself. Each one
    // is written as a closing quote, an escaped quote and a new opening quote: it's becomes
    // 'it'\''s'.
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The count is in pieces, not bytes: 64 times "Ж" is 64 characters but 128 bytes of UTF-8, which
// is how the tables tell a bound in characters from one in bytes.
std::string repeated(const std::string& piece, size_t count) {
    std::string out;
    for (size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// The first line of openssl's output that says why it refused, or "ok".
std::string opensslAnswer(bool made, const std::string& out) {
    if (made) return "ok";
    for (const char* reason : {"string too long", "string too short", "illegal characters"})
        if (out.find(reason) != std::string::npos) return reason;
    // With no known reason in the output its first line is used. When there is no newline, find
    // gives npos and substr returns the whole text.
    return out.substr(0, out.find('\n'));
}

}  // namespace

// Subject values as openssl takes them: every row goes to `openssl req -new
// -subj -utf8` and to the builder, and both refuse it or both make a
// request. What the builder makes passes `openssl req -verify`, is signed by
// `openssl ca -preserveDN`, and openssl prints the certificate's subject as
// it prints its own request's. Rows where RFC 5280 Appendix A (whose bounds
// the builder applies) and openssl part, or where openssl drops an empty
// value that the builder refuses, say so: there the builder answers the
// other way, and openssl's answer is still taken at test time.
TEST(AsnRequest, SubjectValuesAsOpensslAnswers) {
    struct Row {
        std::string ours;     // the builder's subject text
        std::string openssl;  // the same subject for -subj
        std::string reason;   // a piece of the builder's refusal; "" when it makes the request
        // Turns the expectation round: the builder must succeed exactly when openssl's result
        // differs from this flag. For the e-mail of 129 characters openssl refuses (false) and the
        // flag is true, so the builder must make the request.
        bool differs;         // openssl answers the other way
    };
    // "@b.ru" has 5 characters, so 123 + 5 = 128 and 250 + 5 = 255. Each pair of addresses stands
    // on the two sides of a bound, openssl's 128 and the builder's 255.
    const std::string email128 = repeated("e", 123) + "@b.ru";
    const std::string email129 = repeated("e", 124) + "@b.ru";
    const std::string email255 = repeated("e", 250) + "@b.ru";
    const std::string email256 = repeated("e", 251) + "@b.ru";
    const Row rows[] = {
        // Every character after the first "=" is the value's.
        {"CN=a=b", "/CN=a=b", "", false},
        {"CN==a;O=x=y=z", "/CN==a/O=x=y=z", "", false},
        // Bounds: countryName is two letters; the RFC 5280 upper bounds, in characters.
        {"C=RU", "/C=RU", "", false},
        {"C=RUS", "/C=RUS", "attribute \"C\" (2.5.4.6): 3 characters, where countryName has exactly 2", false},
        {"C=R", "/C=R", "1 character, where countryName has exactly 2", false},
        {"Country=RUSSIA", "/C=RUSSIA", "6 characters", false},
        {"CN=" + repeated("a", 64), "/CN=" + repeated("a", 64), "", false},
        {"CN=" + repeated("a", 65), "/CN=" + repeated("a", 65),
         "attribute \"CN\" (2.5.4.3): 65 characters, more than its bound of 64 (ub-common-name)", false},
        {"CN=" + repeated("Ж", 64), "/CN=" + repeated("Ж", 64), "", false},
        {"CN=" + repeated("Ж", 65), "/CN=" + repeated("Ж", 65), "65 characters, more than its bound of 64", false},
        {"O=" + repeated("o", 64), "/O=" + repeated("o", 64), "", false},
        {"O=" + repeated("o", 65), "/O=" + repeated("o", 65), "bound of 64 (ub-organization-name)", false},
        {"O=" + repeated("o", 300), "/O=" + repeated("o", 300), "300 characters", false},
        {"OU=" + repeated("u", 65), "/OU=" + repeated("u", 65), "bound of 64 (ub-organizational-unit-name)", false},
        {"L=" + repeated("l", 128), "/L=" + repeated("l", 128), "", false},
        {"L=" + repeated("l", 129), "/L=" + repeated("l", 129), "bound of 128 (ub-locality-name)", false},
        {"ST=" + repeated("s", 129), "/ST=" + repeated("s", 129), "bound of 128 (ub-state-name)", false},
        {"SN=" + repeated("1", 64), "/serialNumber=" + repeated("1", 64), "", false},
        {"SN=" + repeated("1", 65), "/serialNumber=" + repeated("1", 65), "bound of 64 (ub-serial-number)", false},
        {"PKCS9.EmailAddress=" + email128, "/emailAddress=" + email128, "", false},
        {"PKCS9.EmailAddress=" + email129, "/emailAddress=" + email129, "", true},  // openssl: 128
        {"Email=" + email255, "/emailAddress=" + email255, "", true},
        {"Email=" + email256, "/emailAddress=" + email256, "bound of 255 (ub-emailaddress-length)", false},
        {"X520.Title=" + repeated("t", 65), "/title=" + repeated("t", 65), "bound of 64 (ub-title)", true},
        {"2.5.4.65=" + repeated("p", 129), "/pseudonym=" + repeated("p", 129), "bound of 128 (ub-pseudonym)", true},
        // The reason of a refusal, the apostrophe, the names DN texts are written with.
        {"C=РФ", "/C=РФ", "attribute \"C\" (2.5.4.6): the value \"РФ\" does not fit PrintableString", false},
        {"SN=№12", "/serialNumber=№12", "the value \"№12\" does not fit PrintableString", false},
        {"PKCS9.EmailAddress=иван@пример.рф", "/emailAddress=иван@пример.рф", "does not fit IA5String", false},
        {"C=R'", "/C=R'", "", false},
        {"OU=it's", "/OU=it's", "", false},
        {"Email=ivan@example.ru", "/emailAddress=ivan@example.ru", "", false},
        {"stateOrProvinceName=Moscow;tite=Boss", "/ST=Moscow/title=Boss", "", false},
        {"CN=", "/CN=", "attribute \"CN\" has an empty value", true},  // openssl drops it
        // Values are UTF-8 text, counted in code points: bytes that are no
        // UTF-8 (a lone continuation byte, an overlong form, a surrogate,
        // a value above U+10FFFF) are refused, not counted as nothing.
        {"CN=" + repeated("\x80", 300), "/CN=" + repeated("\x80", 300),
         "attribute \"CN\" (2.5.4.3): the value \"\\x80\\x80", false},
        {"CN=" + repeated("a", 64) + repeated("\x80", 3), "/CN=" + repeated("a", 64) + repeated("\x80", 3),
         "is not UTF-8 text", false},
        {"CN=a\xC0\x80", "/CN=a\xC0\x80", "is not UTF-8 text", false},
        {"O=\xED\xA0\x80", "/O=\xED\xA0\x80", "is not UTF-8 text", false},
        {"L=\xF4\x90\x80\x80", "/L=\xF4\x90\x80\x80", "is not UTF-8 text", false},
        {"CN=" + repeated("\xF0\x9D\x94\xB8", 64), "/CN=" + repeated("\xF0\x9D\x94\xB8", 64), "", false},
        {"CN=" + repeated("\xF0\x9D\x94\xB8", 65), "/CN=" + repeated("\xF0\x9D\x94\xB8", 65),
         "65 characters, more than its bound of 64", false},
    };

    testsupport::OpensslTool ws;
    const Signer subject(ws, "subject");
    const Signer ca(ws, "ca");
    // policy_any names only commonName, and openssl ca would drop the other attributes of a
    // request. The -preserveDN used below keeps them. unique_subject=no lets the database accept a
    // subject it has already seen.
    std::ofstream(ws.path("ca.cnf"))
        << "[req]\ndistinguished_name=dn\n[dn]\n[ca]\ndefault_ca=CA_default\n[CA_default]\ndir=" << ws.path("")
        << "\ndatabase=$dir/index.txt\nnew_certs_dir=$dir\nserial=$dir/serial\ndefault_md=md_gost12_256\n"
           "default_days=2\nunique_subject=no\npolicy=policy_any\n[policy_any]\ncommonName=optional\n";
    std::ofstream(ws.path("index.txt"));
    std::ofstream(ws.path("serial")) << "1000\n";
    std::string out;
    ASSERT_EQ(ws.openssl("req -config '" + ws.path("ca.cnf") + "' -new -x509 -key '" + ca.key() +
                             "' -subj /CN=Table-CA -days 2 -out '" + ws.path("ca.pem") + "'",
                         &out),
              0)
        << out;
    // One set of print options for both subjects, so that equal names give equal text. Removing
    // esc_msb shows Cyrillic as it is and not as escaped bytes.
    const std::string nameopt = " -nameopt oneline,-esc_msb ";

    for (const Row& row : rows) {
        SCOPED_TRACE(row.ours.substr(0, 80));
        // A request counts as made only when openssl exits with 0 and also reports no failure to
        // add an attribute.
        const bool opensslMade =
            ws.openssl("req -config '" + ws.path("ca.cnf") + "' -new -utf8 -key '" + subject.key() + "' -subj " +
                           quoted(row.openssl) + " -out '" + ws.path("theirs.pem") + "'",
                       &out) == 0 &&
            out.find("Error adding") == std::string::npos;
        const std::string theirs = opensslAnswer(opensslMade, out);

        std::string ours = "ok";
        RequestCreator request;
        // set_subject stands inside the try block because an empty value is already refused there
        // with std::out_of_range, while bounds and string types are refused at encoding. Catching
        // std::exception takes both kinds.
        try {
            request.set_subject(row.ours)
                .set_public_key_algorithm(kGost256Key)
                .set_public_key_parameters({"1.2.643.2.2.35.1", kStreebog256})
                .set_public_key(subject.publicKey)
                .set_key_usage(0x8000);
            request.set_signature(kGost256Sign, {}, subject.sign(request.encode_request_info()));
        } catch (const std::exception& error) {
            ours = error.what();
        }
        std::printf("| %s | openssl: %s | ours: %s |\n", row.ours.substr(0, 40).c_str(), theirs.c_str(),
                    ours.c_str());
        // Compares success only. The wording of a refusal is checked separately below, against the
        // row's reason.
        EXPECT_EQ(ours == "ok", opensslMade != row.differs) << "openssl: " << theirs << "; ours: " << ours;
        if (!row.reason.empty()) {
            EXPECT_NE(ours.find(row.reason), std::string::npos) << ours;
            // A row with a reason is a refusal, so there is no request to pass on to openssl.
            continue;
        }
        if (ours != "ok") continue;

        ws.write("ours.der", request.encode_request());
        ASSERT_EQ(ws.openssl("req -inform DER -in '" + ws.path("ours.der") + "' -verify -noout", &out), 0) << out;
        ASSERT_EQ(ws.openssl("req -inform DER -in '" + ws.path("ours.der") + "' -out '" + ws.path("ours.pem") + "'"), 0);
        // The issued certificate is what gets compared later, so the subject has to survive a CA
        // and not just the parsing of the request.
        ASSERT_EQ(ws.openssl("ca -batch -preserveDN -config '" + ws.path("ca.cnf") + "' -cert '" + ws.path("ca.pem") +
                                 "' -keyfile '" + ca.key() + "' -in '" + ws.path("ours.pem") + "' -out '" +
                                 ws.path("issued.pem") + "'",
                             &out),
                  0)
            << out;
        // When openssl refused its own form of the subject, theirs.pem holds no request of this
        // row, so there is nothing to compare the certificate with.
        if (!opensslMade) continue;
        std::string issued;
        std::string own;
        ASSERT_EQ(ws.openssl("x509 -in '" + ws.path("issued.pem") + "' -noout -subject" + nameopt, &issued), 0);
        ASSERT_EQ(ws.openssl("req -in '" + ws.path("theirs.pem") + "' -noout -subject" + nameopt, &own), 0);
        EXPECT_EQ(issued, own);
    }
}

// Attribute names given as dotted text are OIDs only when their DER reads
// back as the same text: Botan (which the certificate parser is built on)
// takes a two-arc OID such as 2.5 for too short, and an arc beyond 32 bits
// gets the builder's own words, not the library's. openssl is asked at test
// time: it writes "2.5" and reads "2.5.4.03" as CN, skips OIDs it has no
// name for; Botan
// then refuses openssl's request of "2.5", and reads each request the builder
// makes back with the same OID.
TEST(AsnRequest, SubjectOidsReadBackAsThemselves) {
    struct Row {
        std::string oid;
        std::string reason;   // a piece of the builder's refusal; "" when it makes the request
        std::string openssl;  // a piece of what `openssl req -subj` answers, "made" when it makes one
    };
    // The numbers sit on the edges: 4294967295 is the largest 32-bit arc and 4294967296 the first
    // one beyond. The arc of twenty nines does not fit 64 bits either, and the message must still
    // show it in full. "2.5" and "0.39" are written as a single octet, 2 * 40 + 5 = 85 and 39.
    const Row rows[] = {
        {"2.5.4.3", "", "made"},
        {"1.2.643.100.1", "", "made"},
        {"1.2.4294967295", "", "Skipping unknown subject name attribute"},
        {"2.5", "OID \"2.5\" can not be written and read back in DER", "made"},
        {"0.39", "OID \"0.39\" can not be written and read back in DER", "Skipping unknown subject name attribute"},
        {"1.200.3", "OID \"1.200.3\": under the arc 1 the second arc is at most 39",
         "Skipping unknown subject name attribute"},
        {"3.5", "OID \"3.5\": the first arc is 3", "Skipping unknown subject name attribute"},
        {"2.999.1", "OID \"2.999.1\": a second arc above 39 under the arc 2 can not be read back here",
         "Skipping unknown subject name attribute"},
        {"2.5.4.03", "OID \"2.5.4.03\" is read back from its DER as 2.5.4.3", "made"},
        {"1.2.4294967296", "OID \"1.2.4294967296\": the arc 4294967296 is larger than 4294967295",
         "Skipping unknown subject name attribute"},
        {"1.2.99999999999999999999", "the arc 99999999999999999999 is larger than 4294967295",
         "Skipping unknown subject name attribute"},
        {"1..2", "OID \"1..2\" is not numbers joined by single dots", "Skipping unknown subject name attribute"},
        {"1.2.", "OID \"1.2.\" is not numbers joined by single dots", "made"},
        {"7", "OID \"7\" has a single arc", "Skipping unknown subject name attribute"},
    };
    testsupport::OpensslTool ws;
    const Signer subject(ws, "subject");
    std::ofstream(ws.path("req.cnf")) << "[req]\ndistinguished_name=dn\n[dn]\n";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.oid);
        std::string out;
        // Removes the request of the previous row, so that a row in which openssl writes none
        // cannot be judged by an old file.
        std::remove(ws.path("theirs.pem").c_str());
        // A request from which openssl skipped the attribute does not count as made, whatever the
        // exit status, because the OID under test would not be in it.
        const bool made = ws.openssl("req -config '" + ws.path("req.cnf") + "' -new -utf8 -key '" + subject.key() +
                                         "' -subj " + quoted("/" + row.oid + "=1027700132195") + " -out '" + ws.path("theirs.pem") +
                                         "'",
                                     &out) == 0 &&
                          out.find("Skipping") == std::string::npos;
        std::printf("| %s | openssl: %s |", row.oid.c_str(), made ? "made" : out.substr(0, out.find('\n')).c_str());
        if (row.openssl == "made")
            EXPECT_TRUE(made) << out;
        else
            EXPECT_NE(out.find(row.openssl), std::string::npos) << out;

        std::string ours = "made";
        RequestCreator request;
        try {
            request.set_subject(row.oid + "=1027700132195")
                .set_public_key_algorithm(kGost256Key)
                .set_public_key_parameters({"1.2.643.2.2.35.1", kStreebog256})
                .set_public_key(subject.publicKey)
                .set_key_usage(0x8000);
            request.set_signature(kGost256Sign, {}, subject.sign(request.encode_request_info()));
        } catch (const ASNModuleException& error) {
            ours = error.what();
        }
        std::printf(" ours: %s |\n", ours.c_str());
        if (!row.reason.empty()) {
            EXPECT_NE(ours.find(row.reason), std::string::npos) << ours;
            if (made && row.oid == "2.5") {
                ws.openssl("req -in '" + ws.path("theirs.pem") + "' -outform DER -out '" + ws.path("theirs.der") + "'");
                Botan::DataSource_Memory theirs(ws.read("theirs.der"));
                // Shows why the builder refuses "2.5": openssl does write it, but Botan throws
                // while reading that request, so the name could not be read back here.
                EXPECT_THROW(Botan::PKCS10_Request{theirs}, Botan::Exception);
            }
            continue;
        }
        ASSERT_EQ(ours, "made");
        const Bytes der = request.encode_request();
        Botan::DataSource_Memory source(der);
        const Botan::PKCS10_Request read(source);
        // The count is checked before the first entry is used. The comparison that follows is on
        // the text, so an OID that came back in another spelling would fail.
        ASSERT_EQ(read.subject_dn().dn_info().size(), 1u);
        EXPECT_EQ(read.subject_dn().dn_info()[0].first.to_string(), row.oid);
    }
}

TEST(AsnRequest, Layout) {
    RequestCreator request;
    // Small odd values make each field easy to recognise in the hex. They are not checked for
    // sense: a version of 3 and a key of two octets are written as given.
    request.set_version(3).set_public_key_algorithm(kGost256Key).set_public_key({0xaa, 0xbb}).set_key_usage(0x8000);
    const auto parts = infoParts(request.encode_request_info());
    // INTEGER 3. In the key info below, the lengths add up from the inside: the algorithm is a
    // 10-octet OID plus 3000, so 12 = 0c, the BIT STRING takes 7 octets with its header, and 14 +
    // 7 = 21 = 0x15.
    EXPECT_EQ(toHex(parts[0]), "020103");
    // Empty parameters still give their SEQUENCE; the key is an OCTET STRING in the BIT STRING.
    EXPECT_EQ(toHex(parts[2]), "3015300c" + toHex(oidDer(kGost256Key)) + "3000" + "030500" + "0402aabb");
    const auto attributes = split(contentOf(parts[3]));
    ASSERT_EQ(attributes.size(), 1u);
    // One extension, KeyUsage: with no extended usage set, the builder leaves that extension out
    // and does not write an empty one.
    EXPECT_EQ(split(contentOf(split(contentOf(split(contentOf(attributes[0]))[1]))[0])).size(), 1u);  // no EKU

    RequestCreator unsignedRequest;
    // Here the algorithm parameters are ready DER, appended after the OID as they stand: 0500 is
    // NULL, and 10 + 2 gives the 0c in the expected text.
    unsignedRequest.set_signature(kGost256Sign, {0x05, 0x00}, {0x01});
    const auto outer = split(contentOf(unsignedRequest.encode_request()));
    ASSERT_EQ(outer.size(), 2u);  // no request info was encoded
    EXPECT_EQ(toHex(outer[0]), "300c" + toHex(oidDer(kGost256Sign)) + "0500");
    // The first 00 says that no bits are unused, then comes the one signature octet.
    EXPECT_EQ(toHex(outer[1]), "03020001");

    // The setters accept a malformed OID. The error comes from the encoder, both for the key
    // algorithm in the info and for the signature algorithm in the outer request.
    for (const std::string& oid : {std::string("1.2.x"), std::string("")}) {
        RequestCreator r;
        r.set_public_key_algorithm(oid).set_key_usage(0x8000);
        EXPECT_THROW(r.encode_request_info(), ASNModuleException) << oid;
        RequestCreator s;
        s.set_signature(oid, {}, {});
        EXPECT_THROW(s.encode_request(), ASNModuleException) << oid;
    }
}

namespace {

// One certificate in three forms, which must stay in step: der is what gets hashed for the signing
// certificate attribute, pem goes into the message, and parsed supplies the issuer name, serial
// and algorithm for the signer entry.
struct SignerCertificate {
    Bytes der;
    Bytes pem;
    x509cert::x509Certificate parsed;
};

// A self-signed signer certificate. string_mask "default" gives the
// PrintableStrings that make_dn chooses, so names compare byte for byte;
// "utf8only" (openssl's usual) gives UTF8Strings.
SignerCertificate makeSignerCertificate(const testsupport::OpensslTool& ws, const Signer& signer,
                                        const std::string& serial, const std::string& mask = "default") {
    std::ofstream(ws.path("req.cnf")) << "[req]\ndistinguished_name=dn\nstring_mask=" << mask << "\n[dn]\n";
    std::string out;
    // The certificate is self-signed, so the same signer.pem later serves as the trusted file for
    // openssl cms. The serial is passed as written, which allows hexadecimal such as 0xC1000001.
    EXPECT_EQ(ws.openssl("req -config '" + ws.path("req.cnf") + "' -new -x509 -key '" + signer.key() +
                             "' -md_gost12_256 -set_serial " + serial +
                             " -subj '/C=RU/O=Talvex Test/CN=CMS Signer' -days 2 -out '" + ws.path("signer.pem") + "'",
                         &out),
              0)
        << out;
    EXPECT_EQ(ws.openssl("x509 -in '" + ws.path("signer.pem") + "' -outform DER -out '" + ws.path("signer.der") + "'"),
              0);
    return {ws.read("signer.der"), ws.read("signer.pem"), x509cert::x509Certificate(ws.read("signer.der"))};
}

Bytes streebog(const testsupport::OpensslTool& ws, const Bytes& data) {
    // openssl computes the digest so that the expected values do not come from the code under
    // test. -binary gives the raw octets and not a hex line. The file names are fixed, so the
    // result is read back at once.
    ws.write("digest-in.bin", data);
    EXPECT_EQ(ws.openssl("dgst -md_gost12_256 -binary -out '" + ws.path("digest.bin") + "' '" +
                         ws.path("digest-in.bin") + "'"),
              0);
    return ws.read("digest.bin");
}

// The system's own use of the builder, with the signed attributes in the order given.
CmsCreator systemCms(const SignerCertificate& cert, const Bytes& content, const CmsCreator::Attributes& order) {
    // Returned without a signature. What remains has a fixed order: add the signing certificate
    // attribute if wanted, encode the signed attributes, sign those bytes, then set the signature.
    // An attribute added after signing would not be covered by it.
    CmsCreator cms;
    cms.set_signed_data(1)
        .add_digest_algorithm(kStreebog256, {})
        .set_content(kIdData, content)
        .set_certificates({cert.pem})
        .add_signer(cert.parsed.issuer_name(), cert.parsed.serial_number(), kStreebog256, {},
                    cert.parsed.public_key_algorithm(), {}, order, {});
    return cms;
}

// signerInfos[0] of a ContentInfo: SignedData elements and the signer's elements.
std::vector<Bytes> signedDataParts(const Bytes& contentInfo) {
    // A ContentInfo is { OID, [0] { SignedData } }. One contentOf removes the [0], the next the
    // SEQUENCE of SignedData, which leaves version, digest algorithms, content, certificates and
    // signer infos.
    const auto info = split(contentOf(contentInfo));
    return split(contentOf(contentOf(info[1])));
}

std::vector<Bytes> signerParts(const Bytes& contentInfo) {
    // Index 4 holds for every message here because the builder writes the certificates element
    // even when there are none. Otherwise the signer infos would move to index 3.
    return split(contentOf(split(contentOf(signedDataParts(contentInfo)[4]))[0]));
}

}  // namespace

TEST(AsnCms, OpensslVerifiesTheSignedData) {
    testsupport::OpensslTool ws;
    const Signer signer(ws, "signer");
    // The serial has its top bit set, so its DER INTEGER needs a leading zero octet. The
    // comparisons at the end then also cover that the builder keeps it.
    const SignerCertificate cert = makeSignerCertificate(ws, signer, "0xC1000001");
    const Bytes content = fromHex("3003020105");
    const Bytes digest = streebog(ws, content);
    const Bytes certHash = streebog(ws, cert.der);

    // Given out of DER order: written in the order they are signed in.
    const CmsCreator::Attributes given[] = {
        {{kContentTypeAttr, kIdData}, {kSigningTimeAttr, "261215120000Z"}, {kMessageDigestAttr, str(digest)}},
        {{kMessageDigestAttr, str(digest)}, {kSigningTimeAttr, "20511215120000Z"}, {kContentTypeAttr, kIdData}},
    };
    for (const auto& attributes : given) {
        SCOPED_TRACE(attributes[0].first);
        CmsCreator cms = systemCms(cert, content, attributes);
        // Must come before the attributes are encoded, since this attribute is one of the signed
        // ones. It is why four attributes are written although three were given.
        cms.add_signing_certificate_v2(kStreebog256, {}, certHash);
        const Bytes toSign = cms.encode_signed_attributes();
        cms.set_signature(signer.sign(toSign));
        const Bytes der = cms.encode();
        ws.write("cms.der", der);

        std::string out;
        // -binary keeps openssl from treating the content as text and changing line ends, so the
        // extracted file can be compared octet for octet.
        EXPECT_EQ(ws.openssl("cms -verify -inform DER -in '" + ws.path("cms.der") + "' -CAfile '" +
                                 ws.path("signer.pem") + "' -binary -out '" + ws.path("content.bin") + "'",
                             &out),
                  0)
            << out;
        EXPECT_EQ(ws.read("content.bin"), content);

        const auto signerInfo = signerParts(der);
        // With signed attributes a signer info has six elements: version, issuer and serial,
        // digest algorithm, the [0] attributes, signature algorithm and signature.
        ASSERT_EQ(signerInfo.size(), 6u);
        EXPECT_EQ(signerInfo[3][0], 0xa0);
        // Only the contents are compared because the outer tags differ: CMS signs the attributes
        // under the tag of a SET and stores them under [0].
        EXPECT_EQ(contentOf(signerInfo[3]), contentOf(toSign));  // written as signed
        const auto written = split(contentOf(signerInfo[3]));
        ASSERT_EQ(written.size(), 4u);
        // DER orders a SET OF by encoded octets, so here the length octet decides: contentType is
        // 30 18, signingTime 30 1c as UTCTime or 30 1e as GeneralizedTime, messageDigest 30 2f,
        // and the signing certificate attribute is the longest. The expected order is therefore
        // the same for both inputs.
        for (size_t i = 0; i < 4; ++i) {
            const auto fields = split(contentOf(written[i]));
            EXPECT_EQ(fields[0], oidDer(std::vector<std::string>{kContentTypeAttr, kSigningTimeAttr,
                                                                 kMessageDigestAttr, kSigningCertificateV2}[i]));
        }

        // ESS signingCertificateV2 against the certificate, byte for byte.
        const auto essValue = contentOf(split(contentOf(written[3]))[1]);
        // Removes SigningCertificateV2, then its list of certificates, and takes the first entry,
        // whose fields are the hash algorithm, the hash, and the issuer with the serial.
        const auto certId = split(contentOf(split(contentOf(contentOf(essValue)))[0]));
        ASSERT_EQ(certId.size(), 3u);
        EXPECT_EQ(toHex(certId[0]), "300c" + toHex(oidDer(kStreebog256)) + "0500");
        EXPECT_EQ(certId[1], dertest::element(0x04, certHash));
        const auto issuerSerial = split(contentOf(certId[2]));
        const auto tbs = split(contentOf(cert.parsed.tbs_data()));
        // The version is optional in a certificate and tagged [0] when present. It moves the later
        // elements by one: with it the serial is element 1 and the issuer element 3.
        const size_t at = tbs[0][0] == 0xa0 ? 1 : 0;  // serial, then signature and issuer
        const Bytes& issuer = tbs[at + 2];
        ASSERT_EQ(issuer, cert.parsed.data().issuer_dn_bits);
        // The issuer is wrapped as GeneralNames with one directoryName, tag a4, whereas the signer
        // info carries the bare Name.
        EXPECT_EQ(issuerSerial[0], dertest::element(0x30, dertest::element(0xa4, issuer)));
        EXPECT_EQ(issuerSerial[1], tbs[at]);
        // IssuerAndSerialNumber of the SignerInfo likewise.
        EXPECT_EQ(signerInfo[1], dertest::element(0x30, dertest::join({issuer, tbs[at]})));
    }
}

// The issuer name is rebuilt from DN text, so its string types are
// make_dn's, not the certificate's; OpenSSL compares names canonically and
// still finds the signer.
TEST(AsnCms, SignerWithUtf8StringNames) {
    testsupport::OpensslTool ws;
    const Signer signer(ws, "signer");
    const SignerCertificate cert = makeSignerCertificate(ws, signer, "0x05", "utf8only");
    const Bytes content{0x30, 0x00};
    // No signing time this time: content type and message digest are the two attributes given, and
    // the signing certificate is added next.
    CmsCreator cms = systemCms(cert, content, {{kContentTypeAttr, kIdData}, {kMessageDigestAttr, str(streebog(ws, content))}});
    cms.add_signing_certificate_v2(kStreebog256, {}, streebog(ws, cert.der));
    cms.set_signature(signer.sign(cms.encode_signed_attributes()));
    ws.write("cms.der", cms.encode());
    std::string out;
    EXPECT_EQ(ws.openssl("cms -verify -inform DER -in '" + ws.path("cms.der") + "' -CAfile '" + ws.path("signer.pem") +
                             "' -binary -out '" + ws.path("content.bin") + "'",
                         &out),
              0)
        << out;
}

// The issuer given as the certificate's own DER Name is written as it
// stands, in the SignerInfo and in the ESS issuerSerial; what is no Name is
// refused.
TEST(AsnCms, SignerByTheCertificatesOwnIssuerName) {
    const Bytes cert = dertest::readFile("asn/ee256.der");
    const x509cert::x509Certificate parsed(cert);
    // The raw octets of the Name as they stand in the certificate. This form of add_signer takes
    // them in place of the DN text, so nothing has to be rebuilt.
    const Bytes issuer = parsed.data().issuer_dn_bits;
    ASSERT_FALSE(issuer.empty());
    CmsCreator cms;
    cms.set_signed_data(1).set_content(kIdData, {0x01}).set_certificates({cert});
    cms.add_signer(issuer, parsed.serial_number(), kStreebog256, {}, kGost256Key, {}, {}, {});
    // The hash and the signature are filler, since nothing is verified here and only the place of
    // the issuer matters.
    cms.add_signing_certificate_v2(kStreebog256, {}, Bytes(32, 1));
    cms.set_signature(Bytes(64, 2));
    const Bytes encoded = cms.encode();
    const std::vector<Bytes> signer = signerParts(encoded);
    const std::vector<Bytes> issuerAndSerial = split(contentOf(signer[1]));
    EXPECT_EQ(issuerAndSerial[0], issuer);
    const Bytes attributes = cms.encode_signed_attributes();
    // No attributes were given to add_signer, so the signing certificate attribute is the only one
    // and the issuer can be found only inside it.
    EXPECT_NE(std::search(attributes.begin(), attributes.end(), issuer.begin(), issuer.end()), attributes.end());

    // An empty value and a SET in place of a SEQUENCE are both refused by add_signer at once.
    // Issuer text is different: the failure test further down shows it is accepted there and fails
    // only when it is encoded.
    for (const Bytes& wrong : {Bytes{}, Bytes{0x31, 0x00}}) {
        CmsCreator refused;
        EXPECT_THROW(refused.add_signer(wrong, {0x01}, kStreebog256, {}, kGost256Key, {}, {}, {}), ASNModuleException);
    }
}

TEST(AsnCms, Layout) {
    const Bytes cert = dertest::readFile("asn/ee256.der");
    const Bytes pem = dertest::readFile("asn/ee256.pem");
    const x509cert::x509Certificate parsed(cert);
    // Builds one message that differs only in the form of the certificate and in the signed
    // attributes, so each check below can be traced to one of the two. The two-octet signature is
    // a marker to look for, not a real one.
    const auto build = [&](const Bytes& certificate, const CmsCreator::Attributes& attributes) {
        CmsCreator cms;
        cms.set_signed_data(1)
            .add_digest_algorithm(kStreebog256, {})
            .add_digest_algorithm("1.2.643.7.1.1.2.3", {"1.2.643.7.1.2.1.2.1"})
            .set_content(kIdData, {0x01, 0x02})
            .set_certificates({certificate})
            .add_signer(parsed.issuer_name(), parsed.serial_number(), kStreebog256, {}, kGost256Key, {}, attributes, {});
        cms.set_signature({0x0a, 0x0b});
        return cms;
    };
    // PEM and DER of one certificate give the same bytes.
    EXPECT_EQ(build(cert, {}).encode(), build(pem, {}).encode());

    const Bytes der = build(cert, {}).encode();
    const auto sd = signedDataParts(der);
    ASSERT_EQ(sd.size(), 5u);
    EXPECT_EQ(toHex(sd[0]), "020101");
    // Digest algorithms: NULL without parameters, their SEQUENCE otherwise.
    const auto digests = split(contentOf(sd[1]));
    ASSERT_EQ(digests.size(), 2u);
    const Bytes withNull = dertest::element(0x30, dertest::join({oidDer(kStreebog256), {0x05, 0x00}}));
    const Bytes withParams = dertest::element(
        0x30, dertest::join({oidDer("1.2.643.7.1.1.2.3"), dertest::element(0x30, oidDer("1.2.643.7.1.2.1.2.1"))}));
    EXPECT_TRUE((digests[0] == withNull && digests[1] == withParams) ||
                (digests[1] == withNull && digests[0] == withParams));
    EXPECT_EQ(sd[3], dertest::element(0xa0, cert));
    // No signed attributes: no [0]; the bytes to sign are the content.
    const auto signer = signerParts(der);
    // One element fewer than with signed attributes: the signature algorithm moves up to index 3,
    // recognisable by its SEQUENCE tag 30, and the signature to index 4.
    ASSERT_EQ(signer.size(), 5u);
    EXPECT_EQ(signer[3][0], 0x30);
    EXPECT_EQ(toHex(signer[4]), "04020a0b");
    CmsCreator plain = build(cert, {});
    EXPECT_EQ(plain.encode_signed_attributes(), (Bytes{0x01, 0x02}));
    // The serial's high bit gives a leading zero octet.
    EXPECT_EQ(toHex(split(contentOf(signer[1]))[1]), "020500c0ffee11");

    // Unsigned attributes follow the signature under [1].
    CmsCreator withUnsigned;
    withUnsigned.set_signed_data(1).set_content(kIdData, {0x01});
    // No signature is set on this message, yet its element is still written. That is why the
    // unsigned attributes are the sixth element and not the fifth.
    withUnsigned.add_signer("CN=x;", {0x01}, kStreebog256, {}, kGost256Key, {}, {}, {{kSigningTimeAttr, "261215120000Z"}});
    const auto unsignedParts = signerParts(withUnsigned.encode());
    ASSERT_EQ(unsignedParts.size(), 6u);
    EXPECT_EQ(unsignedParts[5][0], 0xa1);
    EXPECT_EQ(split(contentOf(split(contentOf(unsignedParts[5]))[0]))[0], oidDer(kSigningTimeAttr));

    // Empty content and no certificates.
    CmsCreator empty;
    empty.set_signed_data(1).set_content(kIdData, {}).add_signer("CN=x;", {0x01}, kStreebog256, {}, kGost256Key, {}, {}, {});
    const auto bare = signedDataParts(empty.encode());
    // With empty content the type stands alone: the optional [0] with the content is left out and
    // not written empty.
    EXPECT_EQ(bare[2], dertest::element(0x30, oidDer(kIdData)));
    EXPECT_EQ(toHex(bare[3]), "a000");
    // The list holds just what add_digest_algorithm was given. The signer's own digest algorithm
    // is not added to it.
    EXPECT_EQ(toHex(bare[1]), "3100");

    // signingTime: 13 characters UTCTime, 15 GeneralizedTime; an unknown OID an empty SET.
    CmsCreator times = build(cert, {{kSigningTimeAttr, "261215120000Z"}, {"1.2.3.4", "ignored"}});
    const auto attributes = split(contentOf(times.encode_signed_attributes()));
    ASSERT_EQ(attributes.size(), 2u);
    // The unknown attribute was given second but sorts first, because its 30 07 is smaller than
    // the 30 1c of the signing time. Its text "ignored" does not appear in the output.
    EXPECT_EQ(attributes[0], dertest::element(0x30, dertest::join({oidDer("1.2.3.4"), {0x31, 0x00}})));
    // 17 is the UTCTime tag and 0d its length, 13 octets. The longer form below gives the tag 18.
    EXPECT_EQ(toHex(contentOf(split(contentOf(attributes[1]))[1])), "170d" + toHex(Bytes{'2', '6', '1', '2', '1', '5', '1', '2', '0', '0', '0', '0', 'Z'}));
    CmsCreator general = build(cert, {{kSigningTimeAttr, "20511215120000Z"}});
    EXPECT_EQ(contentOf(split(contentOf(split(contentOf(general.encode_signed_attributes()))[0]))[1])[0], 0x18);
}

TEST(AsnCms, Failures) {
    const Bytes cert = dertest::readFile("asn/ee256.der");
    const x509cert::x509Certificate parsed(cert);
    // A message that would encode as it stands, apart from the attributes passed in, so each case
    // below spoils one thing and the error can only come from that.
    const auto signerWith = [&](const CmsCreator::Attributes& attributes) {
        CmsCreator cms;
        cms.set_signed_data(1).set_content(kIdData, {0x01}).set_certificates({cert});
        cms.add_signer(parsed.issuer_name(), parsed.serial_number(), kStreebog256, {}, kGost256Key, {}, attributes, {});
        return cms;
    };
    // Turns the outcome into text. The module's own exception is caught first, so the prefix
    // "other: " marks an error of any other type, and "no error" means that nothing was thrown.
    const auto message = [](const std::function<void()>& f) -> std::string {
        try {
            f();
        } catch (const ASNModuleException& e) {
            return e.what();
        } catch (const std::exception& e) {
            return std::string("other: ") + e.what();
        }
        return "no error";
    };

    // A signingTime of 14 characters: the bytes to sign cannot be made.
    CmsCreator badTime = signerWith({{kSigningTimeAttr, "2612151200000Z"}});
    EXPECT_NE(message([&] { badTime.encode_signed_attributes(); }), "no error");
    // rfind with position 0 looks only at the start of the text: 0 means the message begins with
    // the prefix, npos that it does not.
    EXPECT_EQ(message([&] { badTime.encode_signed_data(); }).rfind("Signed data encoding error: ", 0), 0u);
    CmsCreator badContentType = signerWith({{kContentTypeAttr, "1.2.x"}});
    EXPECT_EQ(message([&] { badContentType.encode_signed_attributes(); }).rfind("other: ", 0), std::string::npos);

    // The ESS attribute for an issuer that cannot be encoded: an error, no empty attribute.
    CmsCreator cms;
    // The issuer text is not examined by add_signer. "title" is not a name the encoder knows, so
    // the failure comes when the signing certificate attribute needs the issuer in DER.
    cms.set_signed_data(1).add_signer("title=x;", {0x01}, kStreebog256, {}, kGost256Key, {}, {}, {});
    EXPECT_NE(message([&] { cms.add_signing_certificate_v2(kStreebog256, {}, Bytes(32, 1)); }), "no error");
    // Without signed attributes the bytes to sign are the content, and none was set here, so an
    // empty result shows that the failed call left nothing behind.
    EXPECT_EQ(cms.encode_signed_attributes(), Bytes());  // still no signed attribute
    CmsCreator badHash = signerWith({});
    EXPECT_NE(message([&] { badHash.add_signing_certificate_v2("1.2.x", {}, Bytes(32, 1)); }), "no error");

    // Certificates that are not certificates.
    CmsCreator noPem = signerWith({});
    // Three letters are no DER certificate and are then read as PEM. That error reaches the caller
    // in its own words, without the prefix that the encoding errors below carry.
    noPem.set_certificates({Bytes{'a', 'b', 'c'}});
    EXPECT_EQ(message([&] { noPem.encode(); }), "PEM: No PEM header found");
    noPem.set_certificates({Bytes()});
    EXPECT_EQ(message([&] { noPem.encode(); }).rfind("Signed data encoding error: ", 0), 0u);

    CmsCreator badOid = signerWith({});
    // As with requests, the setter takes a malformed OID and only the encoder refuses it.
    badOid.add_digest_algorithm("1.2.x", {});
    EXPECT_EQ(message([&] { badOid.encode(); }).rfind("Signed data encoding error: ", 0), 0u);

    CmsCreator notSigned;
    // Nothing was set, so the first OID to be written is empty. The exact text is compared to pin
    // which message a caller sees in that state.
    EXPECT_EQ(message([&] { notSigned.encode(); }), "OID::encode_into: OID is invalid");
    CmsCreator noSigner;
    // Without a signer there is an error and not an empty result, so a caller cannot sign nothing
    // by mistake.
    EXPECT_NE(message([&] { noSigner.encode_signed_attributes(); }), "no error");
}
