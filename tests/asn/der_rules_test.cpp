// The rules every certificate and CRL is read by (DER integers and
// extension lists, RFC 5280 times, signed serials, critical entry
// extensions), row by row beside openssl at test time. openssl makes a CA,
// a leaf and a list; each row changes one element and signs the object
// again with the CA's key, so that openssl's answer is about that element.
#include "Der.h"
#include "OpensslPki.h"

#include "asn/CRL.h"
#include "asn/x509Certificate.h"

#include <botan/pem.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <vector>

using dertest::Bytes;
using dertest::element;
using dertest::join;
using dertest::oidDer;
using x509cert::x509Certificate;

namespace {

using dertest::text;
using namespace dertest::fields;
using dertest::Pki;

Pki& pki() {
    static Pki instance;
    return instance;
}

// The line of openssl's output that holds the first of `pieces` found, else
// its last line.
std::string lineWith(const std::string& out, const std::vector<std::string>& pieces) {
    size_t at = std::string::npos;
    for (const std::string& piece : pieces)
        if (at == std::string::npos) at = out.find(piece);
    if (at == std::string::npos) at = out.find_last_of('\n', out.size() >= 2 ? out.size() - 2 : 0);
    const size_t from = at == std::string::npos ? 0 : out.rfind('\n', at) + 1;
    std::string line = out.substr(from, out.find('\n', from) - from);
    while (!line.empty() && line[0] == ' ') line.erase(0, 1);
    return line;
}

// Ours: "taken" or the reason of the refusal.
template <class Object>
std::string ours(const Bytes& der, std::optional<Object>* parsed = nullptr) {
    try {
        Object object(der);
        if (parsed) parsed->emplace(object);
        return "taken";
    } catch (const std::exception& error) {
        return error.what();
    }
}

using dertest::extension;

// The leaf's [3] extensions with `more` appended.
Bytes leafExtensionsWith(const std::vector<Bytes>& more) {
    std::vector<Bytes> items = dertest::split(dertest::contentOf(dertest::contentOf(pki().leaf.tbs.at(kExtensions))));
    items.insert(items.end(), more.begin(), more.end());
    return element(0xa3, element(0x30, join(items)));
}

Bytes leafWith(CertificateField field, const Bytes& replacement) { return dertest::leafWith(pki(), field, replacement); }

Bytes validity(const Bytes& notBefore, const Bytes& notAfter) { return element(0x30, join({notBefore, notAfter})); }

const Bytes kBefore = element(0x17, text("260101000000Z"));

// OBJECT IDENTIFIER 2.25.<UUID> (X.667) of the 128-bit UUID f81d4fae-7dec-11d0-a765-00a0c91e6bf6.
Bytes uuidOid() {
    const Bytes uuid = {0xf8, 0x1d, 0x4f, 0xae, 0x7d, 0xec, 0x11, 0xd0, 0xa7, 0x65, 0x00, 0xa0, 0xc9, 0x1e, 0x6b, 0xf6};
    Bytes groups;  // base-128 digits, least significant first
    for (size_t bit = 0; bit < 128; bit += 7) {
        unsigned digit = 0;
        for (size_t i = 0; i < 7 && bit + i < 128; ++i)
            digit |= ((uuid[15 - (bit + i) / 8] >> ((bit + i) % 8)) & 1u) << i;
        groups.push_back(static_cast<uint8_t>(digit));
    }
    while (groups.size() > 1 && groups.back() == 0) groups.pop_back();
    Bytes content = {0x69};  // 2.25
    for (size_t i = groups.size(); i-- > 0;) content.push_back(static_cast<uint8_t>(groups[i] | (i ? 0x80 : 0)));
    return element(0x06, content);
}

void printRow(const std::string& name, const std::string& ourAnswer, bool opensslOk, const std::string& opensslLine) {
    std::printf("| %s | ours: %s | openssl: %s (%s) |\n", name.c_str(), ourAnswer.c_str(),
                opensslOk ? "accepts" : "refuses", opensslLine.c_str());
}

}  // namespace

// Every time of a certificate is read by one reader: UTCTime through 2049,
// GeneralizedTime from 2050, 99991231235959Z the time without expiry.
TEST(DerRules, CertificateTimes) {
    struct Row {
        std::string name;
        Bytes notAfter;
        std::string reason;  // empty: taken, with this notAfter text
        bool openssl;        // openssl reads and verifies it
    };
    const Row rows[] = {
        {"notAfter UTCTime 2049", element(0x17, text("491231235959Z")), "", true},
        {"notAfter GeneralizedTime 2050", element(0x18, text("20500101000000Z")), "", true},
        {"notAfter 99991231235959Z", element(0x18, text("99991231235959Z")), "", true},
        // Not DER for RFC 5280, but real CAs write it (openssl and Botan read it).
        {"notAfter GeneralizedTime 2049", element(0x18, text("20491231235959Z")), "", true},
        {"notAfter UTCTime without seconds", element(0x17, text("4912312359Z")), "could not be parsed", false},
        {"notAfter GeneralizedTime with fraction", element(0x18, text("20500101000000.5Z")), "could not be parsed",
         false},
        {"notAfter UTCTime February 30", element(0x17, text("300230000000Z")), "out of range", false},
        {"notAfter as OCTET STRING", element(0x04, text("491231235959Z")), "neither a UTCTime", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes der = leafWith(kValidity, validity(kBefore, row.notAfter));
        std::optional<x509Certificate> parsed;
        const std::string answer = ours(der, &parsed);
        std::string out;
        const bool openssl = pki().opensslCertificate(der, &out);
        printRow(row.name, answer, openssl, lineWith(out, {openssl ? "notAfter" : "error ", "Could not", "Unable to load"}));
        EXPECT_EQ(openssl, row.openssl) << out;
        if (row.reason.empty()) {
            ASSERT_TRUE(parsed) << answer;
            const Bytes value = dertest::contentOf(row.notAfter);
            EXPECT_EQ(parsed->validity().at(1), std::string(value.begin(), value.end()));
        } else {
            EXPECT_NE(answer.find(row.reason), std::string::npos) << answer;
        }
    }
}

namespace {

// The leaf's subjectPublicKeyInfo with `more` after its algorithm's parameters.
Bytes keyAlgorithmWith(const Bytes& more) {
    std::vector<Bytes> key = dertest::split(dertest::contentOf(pki().leaf.tbs.at(kKey)));
    key.at(0) = element(0x30, join({dertest::contentOf(key.at(0)), more}));
    return element(0x30, join(key));
}

// The object (its TBS element `field` and the outer one) of this signature
// algorithm, signed again.
Bytes withAlgorithm(dertest::Signed object, size_t field, const Bytes& algorithm) {
    object.tbs.at(field) = algorithm;
    object.algorithm = algorithm;
    return pki().signedAgain(object);
}

// The signature algorithm's OID with these elements after it.
Bytes algorithmWith(const Bytes& algorithm, const Bytes& after) {
    return element(0x30, join({dertest::split(dertest::contentOf(algorithm)).at(0), after}));
}

}  // namespace

// INTEGERs are minimal (X.690 8.3.2) and an extension appears once (RFC
// 5280 4.2); openssl refuses the same certificates.
TEST(DerRules, CertificateIntegersAndExtensions) {
    const Bytes basic = extension("2.5.29.19", true, element(0x30, {}));
    const Bytes usage = extension("2.5.29.15", true, {0x03, 0x02, 0x07, 0x80});
    struct Row {
        std::string name;
        Bytes der;
        std::string reason;  // empty: taken
        std::string serial;  // serial_text when taken
        bool openssl;
    };
    const Row rows[] = {
        {"serial 5", leafWith(kSerial, {0x02, 0x01, 0x05}), "", "05", true},
        {"serial -5", leafWith(kSerial, {0x02, 0x01, 0xfb}), "", "-05", true},
        {"serial 0", leafWith(kSerial, {0x02, 0x01, 0x00}), "", "00", true},
        {"serial 00 05", leafWith(kSerial, {0x02, 0x02, 0x00, 0x05}), "serial number INTEGER is not in its minimal",
         "", false},
        {"serial FF FB", leafWith(kSerial, {0x02, 0x02, 0xff, 0xfb}), "serial number INTEGER is not in its minimal",
         "", false},
        {"serial without content", leafWith(kSerial, {0x02, 0x00}), "serial number is an INTEGER without", "", false},
        {"version 00 02", leafWith(kVersion, element(0xa0, {0x02, 0x02, 0x00, 0x02})),
         "version INTEGER is not in its minimal", "", false},
        {"basicConstraints twice", leafWith(kExtensions, leafExtensionsWith({basic})),
         "Extension 2.5.29.19 appears more than once", "", false},
        {"keyUsage twice", leafWith(kExtensions, leafExtensionsWith({usage})),
         "Extension 2.5.29.15 appears more than once", "", false},
        // Botan's reader alone passes over an end-of-contents element.
        {"end-of-contents element among the extensions",
         leafWith(kExtensions, leafExtensionsWith({{0x00, 0x02, 0x05, 0x00}})), "holds an end-of-contents element", "",
         false},
        {"subject attribute OID 55 04 E0 (cut short)",
         leafWith(kSubject, element(0x30, element(0x31, element(0x30, join({{0x06, 0x03, 0x55, 0x04, 0xe0},
                                                                           element(0x0c, text("x"))}))))),
         "OBJECT IDENTIFIER whose last arc is cut short", "", false},
        {"subject attribute OID 55 80 04 03 (arc in a longer form)",
         leafWith(kSubject, element(0x30, element(0x31, element(0x30, join({{0x06, 0x04, 0x55, 0x80, 0x04, 0x03},
                                                                           element(0x0c, text("x"))}))))),
         "OBJECT IDENTIFIER arc in a longer form", "", false},
        // Botan 2.19 reads the first subidentifier as octet / 40 and octet %
        // 40 (this one as 4.13.29.31); openssl reads 2.5709.31 as X.690 does.
        {"extension OID 2.5709.31 (first subidentifier in two octets)",
         leafWith(kExtensions, leafExtensionsWith({element(0x30, join({{0x06, 0x03, 0xad, 0x1d, 0x1f},
                                                                      element(0x04, {0x05, 0x00})}))})),
         "OBJECT IDENTIFIER with a second arc above 39 under the arc 2", "", true},
        {"subject attribute OID 2.40.1 (first subidentifier 120)",
         leafWith(kSubject, element(0x30, element(0x31, element(0x30, join({{0x06, 0x02, 0x78, 0x01},
                                                                           element(0x0c, text("x"))}))))),
         "OBJECT IDENTIFIER with a second arc above 39 under the arc 2", "", true},
        // Botan reads a string by its tag number whatever its class.
        {"subject value tagged [APPLICATION 19]",
         leafWith(kSubject, element(0x30, element(0x31, element(0x30, join({oidDer("2.5.4.3"),
                                                                           element(0x53, text("x"))}))))),
         "attribute value tagged [19] outside the universal class", "", false},
        {"signature parameters a BOOLEAN of no octets",
         leafWith(kAlgorithm,
                  element(0x30, join({dertest::split(dertest::contentOf(pki().leaf.tbs.at(kAlgorithm))).at(0),
                                      {0x01, 0x00}}))),
         "has a BOOLEAN of 0 octets", "", false},
        // openssl reads the longer form of a length.
        {"length 81 01 where 01 does", leafWith(kSerial, {0x02, 0x81, 0x01, 0x05}),
         "has a length in a longer form than needed", "", true},
        // Arcs of more than 32 bits are a limit of this service, named as such.
        {"policy OID 2.25.<UUID>",
         leafWith(kExtensions,
                  leafExtensionsWith({extension("2.5.29.32", false, element(0x30, element(0x30, uuidOid())))})),
         "has an OBJECT IDENTIFIER with an arc above 4294967295", "", true},
        {"end-of-contents element in an extension's value",
         leafWith(kExtensions, leafExtensionsWith({extension("1.2.3.4", false, {0x30, 0x04, 0x00, 0x02, 0x05, 0x00})})),
         "extension 1.2.3.4 of the certificate holds an end-of-contents element", "", true},
        // An AlgorithmIdentifier is an OID and at most one parameters
        // element (RFC 5280 4.1.1.2); Botan keeps all that follows the OID.
        {"key algorithm with a BOOLEAN after its parameters", leafWith(kKey, keyAlgorithmWith({0x01, 0x01, 0xff})),
         "public key algorithm identifier holds 2 elements after its OID", "", false},
        {"signature algorithm with a BOOLEAN after its parameters",
         withAlgorithm(pki().leaf, kAlgorithm,
                       element(0x30, join({dertest::contentOf(pki().leaf.tbs.at(kAlgorithm)), {0x01, 0x01, 0xff}}))),
         "signature algorithm identifier holds 2 elements after its OID", "", false},
        // A BIT STRING has its initial octet, of 0 to 7 unused bits (X.690 8.6.2).
        {"signature parameters a BIT STRING of no octets",
         withAlgorithm(pki().leaf, kAlgorithm, algorithmWith(pki().leaf.tbs.at(kAlgorithm), {0x03, 0x00})),
         "has a BIT STRING without its initial octet", "", false},
        {"signature parameters a BIT STRING of 8 unused bits",
         withAlgorithm(pki().leaf, kAlgorithm, algorithmWith(pki().leaf.tbs.at(kAlgorithm), {0x03, 0x02, 0x08, 0x00})),
         "has a BIT STRING of 8 unused bits", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<x509Certificate> parsed;
        const std::string answer = ours(row.der, &parsed);
        std::string out;
        const bool openssl = pki().opensslCertificate(row.der, &out);
        printRow(row.name, answer, openssl, lineWith(out, {openssl ? "serial=" : "error ", "Could not", "Unable to load"}));
        EXPECT_EQ(openssl, row.openssl) << out;
        if (row.reason.empty()) {
            ASSERT_TRUE(parsed) << answer;
            EXPECT_EQ(parsed->serial_text(), row.serial);
            EXPECT_NE(out.find("serial=" + row.serial + "\n"), std::string::npos) << out;
        } else {
            EXPECT_NE(answer.find(row.reason), std::string::npos) << answer;
        }
    }
}

namespace {

using dertest::entry;

Bytes listWith(const std::vector<Bytes>& entries, std::optional<std::pair<CrlField, Bytes>> change = std::nullopt) {
    return change ? dertest::listWith(pki(), entries, change->first, change->second) : dertest::listWith(pki(), entries);
}

Bytes crlExtensionsWith(const std::vector<Bytes>& more) {
    std::vector<Bytes> items = dertest::split(dertest::contentOf(dertest::contentOf(pki().list.tbs.at(kCrlExtensions))));
    items.insert(items.end(), more.begin(), more.end());
    return element(0xa0, element(0x30, join(items)));
}

using dertest::certificateIssuer;

}  // namespace

// A list revokes a serial with its sign; an entry with a certificateIssuer
// is that issuer's; an entry with a critical extension that is not processed
// here makes the list unusable; the list's INTEGERs, times and extensions
// follow the certificate's rules.
TEST(DerRules, RevocationLists) {
    const Bytes five{0x02, 0x01, 0x05}, minusFive{0x02, 0x01, 0xfb};
    const Bytes leafFive = leafWith(kSerial, five), leafMinusFive = leafWith(kSerial, minusFive);
    const Bytes otherCa = element(0x30, element(0x31, element(0x30, join({oidDer("2.5.4.3"),
                                                                          element(0x0c, text("Other CA"))}))));
    const Bytes ownCa = pki().list.tbs.at(kCrlIssuer);
    const Bytes reasonHold = extension("2.5.29.21", false, {0x0a, 0x01, 0x06});
    struct Row {
        std::string name;
        Bytes crl;
        Bytes certificate;
        std::string reason;    // empty: taken
        bool revoked;          // is_revoked, when taken
        std::string unusable;  // part of unusable_reason, when taken
        bool openssl;          // openssl reads the list and verifies the leaf against it
        std::string shown;     // part of openssl's text of the list
    };
    const Row rows[] = {
        {"5 revoked, leaf 5", listWith({entry(five)}), leafFive, "", true, "", false, "Serial Number: 05"},
        {"5 revoked, leaf -5", listWith({entry(five)}), leafMinusFive, "", false, "", true, "Serial Number: 05"},
        {"-5 revoked, leaf -5", listWith({entry(minusFive)}), leafMinusFive, "", true, "", false,
         "Serial Number: -05"},
        {"-5 revoked, leaf 5", listWith({entry(minusFive)}), leafFive, "", false, "", true, "Serial Number: -05"},
        {"0 revoked", listWith({entry({0x02, 0x01, 0x00})}), leafFive, "", false, "", true, "Serial Number: 00"},
        // An entry with a certificateIssuer is that issuer's certificate.
        {"critical certificateIssuer of another CA", listWith({entry(five, {certificateIssuer(otherCa, true)})}),
         leafFive, "", false, "", true, "Certificate Issuer"},
        {"critical certificateIssuer of the list's CA", listWith({entry(five, {certificateIssuer(ownCa, true)})}),
         leafFive, "", true, "", false, "Certificate Issuer"},
        {"unknown critical entry extension", listWith({entry(five, {extension("1.2.3.4", true, {0x05, 0x00})})}),
         leafFive, "", true, "critical extension 1.2.3.4", false, "1.2.3.4"},
        {"unknown non-critical entry extension", listWith({entry(five, {extension("1.2.3.4", false, {0x05, 0x00})})}),
         leafFive, "", true, "", false, "1.2.3.4"},
        // crlEntryExtensions is a SEQUENCE OF Extension (RFC 5280 5.1).
        {"entry extensions tagged [16] instead of SEQUENCE",
         listWith({element(0x30, join({five, element(0x17, text("260301000000Z")), element(0xb0, reasonHold)}))}),
         leafFive, "holds a third element that is not a SEQUENCE of extensions", false, "", false, ""},
        {"issuer value tagged [19] (context-specific)",
         listWith({}, std::make_pair(kCrlIssuer, element(0x30, element(0x31, element(0x30, join({oidDer("2.5.4.3"),
                                                                                                element(0x93, text("x"))})))))),
         leafFive, "attribute value tagged [19] outside the universal class", false, "", false, ""},
        // Botan reads the [0] of an authority key identifier alone; openssl's
        // verify passes over a list's identifier it cannot read.
        {"authority key identifier with a [16] field",
         listWith({}, std::make_pair(kCrlExtensions, element(0xa0, element(0x30, extension("2.5.29.35", false,
                                                                                        {0x30, 0x03, 0x90, 0x01, 0x00}))))),
         leafFive, "Extension 2.5.29.35 has an invalid encoding", false, "", true, ""},
        {"entry serial 00 05", listWith({entry({0x02, 0x02, 0x00, 0x05})}), leafFive,
         "serial number INTEGER is not in its minimal", false, "", false, ""},
        {"reason code twice", listWith({entry(five, {reasonHold, reasonHold})}), leafFive,
         "Extension 2.5.29.21 appears more than once", false, "", false, ""},
        {"version 00 01", listWith({}, std::make_pair(kCrlVersion, Bytes{0x02, 0x02, 0x00, 0x01})), leafFive,
         "version INTEGER is not in its minimal", false, "", false, ""},
        {"CRL number 00 05",
         listWith({}, std::make_pair(kCrlExtensions, element(0xa0, element(0x30, extension("2.5.29.20", false,
                                                                                        {0x02, 0x02, 0x00, 0x05}))))),
         leafFive, "CRL number INTEGER is not in its minimal", false, "", true, ""},
        {"CRL number twice",
         listWith({}, std::make_pair(kCrlExtensions,
                                     crlExtensionsWith({extension("2.5.29.20", false, {0x02, 0x01, 0x07})}))),
         leafFive, "Extension 2.5.29.20 appears more than once", false, "", true, ""},
        {"nextUpdate 99991231235959Z",
         listWith({}, std::make_pair(kNextUpdate, element(0x18, text("99991231235959Z")))), leafFive, "", false, "",
         true, "Next Update: Dec 31 23:59:59 9999 GMT"},
        {"thisUpdate GeneralizedTime 2026",
         listWith({}, std::make_pair(kThisUpdate, element(0x18, text("20260101000000Z")))), leafFive, "", false, "",
         true, ""},
        {"signature algorithm with a NULL after its parameters",
         withAlgorithm(pki().list, kCrlAlgorithm,
                       element(0x30, join({dertest::contentOf(pki().list.tbs.at(kCrlAlgorithm)), {0x05, 0x00}}))),
         leafFive, "signature algorithm identifier holds 2 elements after its OID", false, "", false, ""},
        {"signature parameters a BIT STRING of no octets",
         withAlgorithm(pki().list, kCrlAlgorithm, algorithmWith(pki().list.tbs.at(kCrlAlgorithm), {0x03, 0x00})),
         leafFive, "has a BIT STRING without its initial octet", false, "", false, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        std::optional<CRL> parsed;
        const std::string answer = ours(row.crl, &parsed);
        std::string out;
        const bool openssl = pki().opensslList(row.crl, row.certificate, &out);
        std::string ourText = answer;
        if (parsed) {
            ourText = parsed->is_revoked(x509Certificate(row.certificate)) ? "revoked" : "not revoked";
            if (!parsed->unusable_reason().empty()) ourText = "unusable: " + parsed->unusable_reason();
        }
        printRow(row.name, ourText, openssl, lineWith(out, {openssl ? ": OK" : "error ", "Could not", "Unable to load"}));
        EXPECT_EQ(openssl, row.openssl) << out;
        EXPECT_NE(out.find(row.shown), std::string::npos) << out;
        if (row.reason.empty()) {
            ASSERT_TRUE(parsed) << answer;
            EXPECT_EQ(parsed->is_revoked(x509Certificate(row.certificate)), row.revoked);
            if (row.unusable.empty())
                EXPECT_EQ(parsed->unusable_reason(), "");
            else
                EXPECT_NE(parsed->unusable_reason().find(row.unusable), std::string::npos)
                    << parsed->unusable_reason();
        } else {
            EXPECT_NE(answer.find(row.reason), std::string::npos) << answer;
        }
    }
}

namespace {

// Name { SET { SEQUENCE { commonName, value of the string type } } }.
Bytes commonName(uint8_t tag, const Bytes& value) {
    return element(0x30, element(0x31, element(0x30, join({oidDer("2.5.4.3"), element(tag, value)}))));
}

// UTF-16BE (BMPString) or UCS-4 (UniversalString) of Basic Latin and
// Latin-1 text given as code points.
Bytes wide(const std::u32string& points, size_t width) {
    Bytes out;
    for (char32_t point : points)
        for (size_t i = width; i-- > 0;) out.push_back(static_cast<uint8_t>(point >> (8 * i)));
    return out;
}

// The value openssl shows for the commonName of -subject or -issuer with
// the options that convert every string type to UTF-8.
std::string opensslCommonName(const std::string& out) {
    const std::string label = "commonName";
    const size_t at = out.find(label);
    if (at == std::string::npos) return "(refused: " + out.substr(0, out.find('\n')) + ")";
    const size_t from = out.find("= ", at) + 2;
    return out.substr(from, out.find('\n', from) - from);
}

}  // namespace

// A name of every string type is UTF-8 text, as openssl shows it: a
// TeletexString as Latin-1, BMPString and UniversalString converted, bytes
// that are no UTF-8 written "\xNN". A certificate's subject and a list's
// issuer per type.
TEST(DerRules, NamesOfEveryStringType) {
    const std::u32string accented = U"Jos\u00e9 M\u00fcller";
    struct Row {
        std::string type;
        uint8_t tag;
        Bytes value;
        std::string shown;  // ours and openssl's
        bool opensslReads = true;
    };
    const Row rows[] = {
        {"PrintableString", 0x13, text("Jose Mueller"), "Jose Mueller"},
        {"IA5String", 0x16, text("jose@example.com"), "jose@example.com"},
        {"NumericString", 0x12, text("12345 678"), "12345 678"},
        {"TeletexString", 0x14, text("Jos\xe9 M\xfcller"), "Jos\xc3\xa9 M\xc3\xbcller"},
        {"BMPString", 0x1e, wide(accented, 2), "Jos\xc3\xa9 M\xc3\xbcller"},
        {"UniversalString", 0x1c, wide(accented, 4), "Jos\xc3\xa9 M\xc3\xbcller"},
        {"UTF8String", 0x0c, text("Jos\xc3\xa9 M\xc3\xbcller"), "Jos\xc3\xa9 M\xc3\xbcller"},
    };
    const std::string options = " -nameopt multiline,utf8,-esc_msb";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        const Bytes name = commonName(row.tag, row.value);
        const Bytes der = leafWith(kSubject, name);
        const Bytes crl = listWith({}, std::make_pair(kCrlIssuer, name));
        const std::string subject = x509Certificate(der).subject_name();
        const std::string issuer = CRL(crl).issuer_name();
        pki().ws.write("name.der", der);
        pki().ws.write("name.crl", crl);
        std::string out, listOut;
        pki().ws.openssl("x509 -inform DER -in '" + pki().ws.path("name.der") + "' -noout -subject" + options, &out);
        pki().ws.openssl("crl -inform DER -in '" + pki().ws.path("name.crl") + "' -noout -issuer" + options, &listOut);
        std::printf("| %s | ours: %s / %s | openssl: %s / %s |\n", row.type.c_str(), subject.c_str(), issuer.c_str(),
                    opensslCommonName(out).c_str(), opensslCommonName(listOut).c_str());
        EXPECT_EQ(subject, "CN=" + row.shown + ";");
        EXPECT_EQ(issuer, "CN=" + row.shown + ";");
        EXPECT_TRUE(asnmodule::utf8_code_points(subject));
        if (row.opensslReads) {
            EXPECT_EQ(opensslCommonName(out), row.shown) << out;
            EXPECT_EQ(opensslCommonName(listOut), row.shown) << listOut;
        } else {
            EXPECT_NE(out.find("Could not read certificate"), std::string::npos) << out;
            EXPECT_NE(listOut.find("Could not read CRL"), std::string::npos) << listOut;
        }
    }
    // Not a string type of names: openssl reads no such name, nor does this parser.
    {
        const Bytes name = commonName(0x1a, text("Jose Mueller"));
        const std::string refused = "has an attribute value of VisibleString, which is no string type of names";
        EXPECT_NE(ours<x509Certificate>(leafWith(kSubject, name)).find(refused), std::string::npos);
        EXPECT_NE(ours<CRL>(listWith({}, std::make_pair(kCrlIssuer, name))).find(refused), std::string::npos);
        pki().ws.write("name.der", leafWith(kSubject, name));
        std::string out;
        pki().ws.openssl("x509 -inform DER -in '" + pki().ws.path("name.der") + "' -noout -subject", &out);
        EXPECT_NE(out.find("Could not read certificate"), std::string::npos) << out;
    }
    // Bytes that are no UTF-8 in a UTF8String.
    const std::string broken = x509Certificate(leafWith(kSubject, commonName(0x0c, text("ab\xff\xc3")))).subject_name();
    EXPECT_EQ(broken, "CN=ab\\xFF\\xC3;");
}
