// Certificates and CRLs against what openssl shows for the same fixtures
// (tests/data/asn/expected.txt, made by make_fixtures.sh), and crafted
// inputs that must fail in the right way.
#include "Der.h"
#include "Hex.h"
#include "OpensslTool.h"
#include "Vectors.h"

#include "asn/AsnTime.h"
#include "asn/CRL.h"
#include "asn/x509Certificate.h"

#include <botan/exceptn.h>
#include <botan/pem.h>
#include <botan/x509_ext.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>

using dertest::Bytes;
using dertest::oidDer;
using testsupport::fromHex;
using testsupport::toHex;
using x509cert::x509Certificate;

namespace {

// The separator stands only between items, so an empty list gives an empty text, the form in which
// the expected file states an absent field.
std::string joined(const std::vector<std::string>& items, const char* separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? separator : "") + items[i];
    return out;
}

Bytes fixture(const std::string& name) { return dertest::readFile("asn/" + name + ".der"); }

// The file is parsed on the first call and kept in a static, so the returned reference stays valid
// and later tests pay nothing for it.
const std::vector<testsupport::VectorBlock>& expected() {
    static const auto blocks = testsupport::readVectors("../asn/expected.txt");
    return blocks;
}

// The same object as DER, DER with trailing bytes, and PEM with two labels.
std::map<std::string, Bytes> encodings(const Bytes& der, const std::string& label) {
    Bytes trailing = der;
    // The outer SEQUENCE carries its own length, so a reader has to stop there and leave these
    // three bytes alone.
    trailing.insert(trailing.end(), {0x00, 0x05, 0xff});
    const std::string pem = Botan::PEM_Code::encode(der, label);
    // The label differs on purpose: the constructors are expected to go by the content and not by
    // the text of the BEGIN line.
    const std::string odd = Botan::PEM_Code::encode(der, "SOMETHING ELSE");
    return {{"DER", der},
            {"DER with trailing bytes", trailing},
            {"PEM " + label, Bytes(pem.begin(), pem.end())},
            {"PEM with another label", Bytes(odd.begin(), odd.end())}};
}

// Fields are compared as text, with byte strings as hex, because the expected file holds only
// text. A key missing from a block makes at() throw instead of comparing against nothing.
void checkCertificate(const x509Certificate& c, const testsupport::VectorBlock& e) {
    EXPECT_EQ(toHex(c.serial_number()), e.at("serial"));
    EXPECT_EQ(c.issuer_name(), e.at("issuer"));
    EXPECT_EQ(c.subject_name(), e.at("subject"));
    EXPECT_EQ(std::to_string(c.x509_version()), e.at("version"));
    EXPECT_EQ(toHex(c.tbs_data()), e.at("tbs"));
    EXPECT_EQ(toHex(c.signature()), e.at("signature"));
    EXPECT_EQ(c.signature_algorithm(), e.at("signature_algorithm"));
    // A fatal check, since the next lines index both times. It leaves only this helper; the caller
    // goes on with the next encoding.
    ASSERT_EQ(c.validity().size(), 2u);
    EXPECT_EQ(c.validity()[0], e.at("not_before"));
    EXPECT_EQ(c.validity()[1], e.at("not_after"));
    // The texts the certificate returns go straight into the time reader, which proves that the
    // two formats fit together.
    EXPECT_EQ(std::to_string(x509cert::asn1_time_seconds(c.validity()[0])), e.at("not_before_seconds"));
    EXPECT_EQ(std::to_string(x509cert::asn1_time_seconds(c.validity()[1])), e.at("not_after_seconds"));
    EXPECT_EQ(c.public_key_algorithm(), e.at("public_key_algorithm"));
    EXPECT_EQ(joined(c.public_key_parameters(), ","), e.at("public_key_parameters"));
    EXPECT_EQ(c.digest_param_set(), e.at("digest_param_set"));
    EXPECT_EQ(toHex(c.public_key_parameter_bytes()), e.at("public_key_parameter_bytes"));
    EXPECT_EQ(toHex(c.public_key_bits()), e.at("public_key_bits"));
    EXPECT_EQ(joined(c.key_usage(), ","), e.at("key_usage"));
    EXPECT_EQ(joined(c.extended_key_usage(), ","), e.at("extended_key_usage"));
    EXPECT_EQ(toHex(c.authority_key_id()), e.at("authority_key_id"));
    EXPECT_EQ(toHex(c.subject_key_id()), e.at("subject_key_id"));
    EXPECT_EQ(joined(c.subject_alt_name(), ";"), e.at("subject_alt_name"));
    EXPECT_EQ(joined(c.issuer_alt_name(), ";"), e.at("issuer_alt_name"));
    EXPECT_EQ(joined(c.crl_distribution_points(), ","), e.at("crl_distribution_points"));
    EXPECT_EQ(joined(c.authority_info_access(), ","), e.at("authority_info_access"));
}

void checkCrl(const CRL& l, const testsupport::VectorBlock& e) {
    EXPECT_EQ(l.issuer_name(), e.at("issuer"));
    EXPECT_EQ(std::to_string(l.version()), e.at("version"));
    EXPECT_EQ(std::to_string(l.crl_number()), e.at("crl_number"));
    EXPECT_EQ(toHex(l.tbs_data()), e.at("tbs"));
    EXPECT_EQ(toHex(l.signature()), e.at("signature"));
    EXPECT_EQ(l.signature_algorithm(), e.at("signature_algorithm"));
    EXPECT_EQ(l.this_update(), e.at("this_update"));
    // An absent nextUpdate is compared as an empty text, so the expected file must have an empty
    // field for it too; the seconds are checked only when there is a time.
    EXPECT_EQ(l.next_update().value_or(""), e.at("next_update"));
    EXPECT_EQ(std::to_string(x509cert::asn1_time_seconds(l.this_update())), e.at("this_update_seconds"));
    if (l.next_update()) {
        EXPECT_EQ(std::to_string(x509cert::asn1_time_seconds(*l.next_update())), e.at("next_update_seconds"));
    }
    EXPECT_EQ(toHex(l.authority_key_id()), e.at("authority_key_id"));
    // "type: value " per name; the expected file cannot hold the trailing blank.
    const std::string point = e.at("issuing_distribution_point");
    EXPECT_EQ(l.issuing_distribution_point(), point.empty() ? point : point + " ");
    // Each entry is flattened to serial/time/reason, so a single comparison covers the content,
    // number and order of the entries.
    std::vector<std::string> entries;
    for (const auto& entry : l.revoked_entries())
        entries.push_back(toHex(entry.serial_number()) + "/" + entry.revocation_time() + "/" + entry.reason_name());
    EXPECT_EQ(joined(entries, ";"), e.at("revoked"));
}

}  // namespace

TEST(AsnObjects, EveryFixtureReadsAsOpensslShowsIt) {
    // Without this lower bound, a truncated or empty expected file would let the loop below pass
    // without testing anything.
    ASSERT_GE(expected().size(), 11u);
    for (const auto& e : expected()) {
        const bool certificate = e.at("kind") == "certificate";
        // Each object is parsed four times, and all four forms must give identical fields.
        for (const auto& [how, bytes] : encodings(fixture(e.at("name")), certificate ? "CERTIFICATE" : "X509 CRL")) {
            SCOPED_TRACE(e.at("name") + " as " + how);
            if (certificate)
                checkCertificate(x509Certificate(bytes), e);
            else
                checkCrl(CRL(bytes), e);
        }
    }
}

TEST(AsnObjects, PemFilesAsOpensslWroteThem) {
    const Bytes cert = dertest::readFile("asn/ee256.pem");
    // Here the line breaks and armour come from openssl instead of Botan's encoder. Comparing the
    // TBS is enough, as it spans everything except the outer algorithm and the signature.
    EXPECT_EQ(x509Certificate(cert).tbs_data(), x509Certificate(fixture("ee256")).tbs_data());
    const Bytes crl = dertest::readFile("asn/crl_v2.pem");
    EXPECT_EQ(CRL(crl).tbs_data(), CRL(fixture("crl_v2")).tbs_data());
}

TEST(AsnObjects, CertificateFlags) {
    struct Case {
        std::string name;
        std::function<Bytes()> bytes;
        bool selfSigned, ca;
        size_t pathLimit;
    };
    // With a version field at index 0, the issuer is TBS element 3 and the subject element 5.
    // Copying one over the other makes the names equal while the key ids keep differing.
    const auto subjectIsIssuer = [] {  // self-issued, SKI and AKI differ
        auto s = dertest::open(fixture("ee256"));
        s.tbs[5] = s.tbs[3];
        return s.encode();
    };
    // Equal names alone do not make a certificate self-signed: key ids, where present, have to
    // agree as well. The version 1 row has none, so its names decide. A certificate that is no CA
    // reports a path limit of 0, not the "no limit" constant.
    const Case cases[] = {
        {"CA with equal key ids", [] { return fixture("ca256"); }, true, true,
         Botan::Cert_Extension::NO_CERT_PATH_LIMIT},
        {"end entity", [] { return fixture("ee256"); }, false, false, 0},
        {"version 1 without key ids", [] { return fixture("v1"); }, true, false, 0},
        {"self-issued with different key ids", subjectIsIssuer, false, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const x509Certificate cert(c.bytes());
        EXPECT_EQ(cert.data().self_signed, c.selfSigned);
        EXPECT_EQ(cert.data().ca_certificate, c.ca);
        EXPECT_EQ(cert.data().path_length_constraint, c.pathLimit);
        EXPECT_FALSE(cert.data().serial_negative);
        // Fingerprints are hex pairs with one character between bytes: SHA-1 gives 20 * 2 + 19 =
        // 59 and SHA-256 gives 32 * 2 + 31 = 95.
        EXPECT_EQ(cert.data().sha1_fingerprint.size(), 59u);
        EXPECT_EQ(cert.data().sha256_fingerprint.size(), 95u);
    }
}

TEST(AsnObjects, SerialWithHighBitLosesTheSignOctet) {
    const x509Certificate cert(fixture("ee256"));
    // tbs_data() includes the tag and length of the TBS, so contentOf has to strip these before
    // the elements can be split.
    const auto tbs = dertest::split(dertest::contentOf(cert.tbs_data()));
    // DER puts 00 before c0 because an INTEGER with its top bit set would be negative. The reader
    // drops that octet, so serials must be compared in this stripped form.
    EXPECT_EQ(toHex(tbs[1]), "020500c0ffee11");
    EXPECT_EQ(toHex(cert.serial_number()), "c0ffee11");
    // A serial of zero has no significant byte left and reads as an empty vector, so empty does
    // not mean that the field was missing.
    EXPECT_TRUE(x509Certificate(fixture("v1")).serial_number().empty());
}

TEST(AsnObjects, CrlAndCertificateNamesOfOneCaAreEqualTexts) {
    EXPECT_EQ(CRL(fixture("crl_v2")).issuer_name(), x509Certificate(fixture("ee256")).issuer_name());
    EXPECT_EQ(CRL(fixture("crl_v2")).issuer_name(), x509Certificate(fixture("ca256")).subject_name());
    EXPECT_EQ(CRL(fixture("crl512")).issuer_name(), x509Certificate(fixture("ee512")).issuer_name());
}

// Three things decide: the authority key ids must agree if the list has one, the serial must be
// listed, and its reason must not be removeFromCRL. The list without a key id shows the price:
// ee512 counts as revoked merely because its serial equals that of ee256.
TEST(AsnObjects, IsRevoked) {
    struct Case {
        const char* crl;
        const char* certificate;
        bool revoked;
    };
    const Case cases[] = {
        {"crl_v2", "ee256", true},   // certificateHold
        {"crl_v2", "r1", true},      // keyCompromise
        {"crl_v2", "r2", false},     // removeFromCRL
        {"crl_v2", "r3", true},      // superseded
        {"crl_v2", "ca256", false},  // serial not listed
        {"crl_v2", "ee512", false},  // same serial, other authority key id
        {"crl_v2", "v1", false},     // serial 0, no key id
        {"crl_v1", "ee256", true},   // list without key id: the serial decides
        {"crl_v1", "ee512", true},
        {"crl512", "ee512", true},
        {"crl512", "r1", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.crl) + " / " + c.certificate);
        EXPECT_EQ(CRL(fixture(c.crl)).is_revoked(x509Certificate(fixture(c.certificate))), c.revoked);
    }
}

TEST(AsnObjects, FirstEntryOfASerialDecides) {
    auto s = dertest::open(fixture("crl_v2"));
    // In a version 2 list with nextUpdate, TBS element 5 holds the revoked entries: version,
    // algorithm, issuer, thisUpdate and nextUpdate come before it.
    const auto entries = dertest::split(dertest::contentOf(s.tbs[5]));
    const auto removed = entries[1];  // serial 0102, removeFromCRL
    const auto fields = dertest::split(dertest::contentOf(removed));
    // Keeping only the serial and the date drops the entry extensions and with them the reason, so
    // this twin reads as reason 0, UNSPECIFIED, and does revoke.
    const auto plain = dertest::element(0x30, dertest::join({fields[0], fields[1]}));
    const x509Certificate r2(fixture("r2"));

    // Both orders are needed: with one alone, a lookup that takes the last entry, or one that lets
    // any revoking entry win, could still pass.
    s.tbs[5] = dertest::element(0x30, dertest::join({removed, plain}));
    EXPECT_FALSE(CRL(s.encode()).is_revoked(r2));
    s.tbs[5] = dertest::element(0x30, dertest::join({plain, removed}));
    const CRL list(s.encode());
    EXPECT_TRUE(list.is_revoked(r2));
    EXPECT_EQ(list.revoked_entries()[0].reason(), 0u);
    EXPECT_EQ(list.revoked_entries()[0].reason_name(), "UNSPECIFIED");
}

// The fixture's entries amid 1 200 others in no order, serials of 1 to 4
// bytes: each listed serial is found and each other one is not, and of a
// serial listed twice (removeFromCRL first, a plain entry last) the first
// entry decides.
TEST(AsnObjects, SerialLookupAmongManyEntries) {
    auto s = dertest::open(fixture("crl_v2"));
    const auto listed = dertest::split(dertest::contentOf(s.tbs[5]));
    // The date is borrowed from a real entry, so the generated ones are well formed in everything
    // but their made-up serial.
    const auto time = dertest::split(dertest::contentOf(listed[0]))[1];
    const std::pair<const char*, bool> cases[] = {
        {"ee256", true}, {"r1", true}, {"r2", false}, {"r3", true}, {"ca256", false}, {"v1", false},
    };
    std::vector<Bytes> tested;
    for (const auto& c : cases) tested.push_back(x509Certificate(fixture(c.first)).serial_number());
    std::vector<Bytes> entries;
    for (uint32_t i = 1200; i > 0; --i) {
        // 1 to 4 content bytes, none the serial of a tested certificate.
        const uint32_t value = i * 2654435761u >> (8 * (i % 4));
        Bytes serial;
        // Low bytes go in first and get pushed back by higher ones, which gives big-endian order.
        // The loop ends at zero, so no leading zero byte appears.
        for (uint32_t v = value; v != 0; v >>= 8) serial.insert(serial.begin(), static_cast<uint8_t>(v));
        // Values that collide with a tested certificate are left out, otherwise a generated entry
        // could decide a case meant for the fixture's own entries.
        if (serial.empty() || std::find(tested.begin(), tested.end(), serial) != tested.end()) continue;
        // The sign octet is added only after the comparison above, because serial_number() returns
        // serials without it. For 9e3779 the encoded content becomes 009e3779.
        if ((serial[0] & 0x80) != 0) serial.insert(serial.begin(), 0);
        entries.push_back(dertest::element(0x30, dertest::join({dertest::element(0x02, serial), time})));
        // Placing the fixture's entries halfway means that a lookup which sees only the start or
        // the end of the list misses them.
        if (i == 600)
            entries.insert(entries.end(), listed.begin(), listed.end());
    }
    const auto removed = listed[1];  // serial 0102, removeFromCRL
    const auto fields = dertest::split(dertest::contentOf(removed));
    // This plain twin of serial 0102 would revoke r2 if it were chosen; the expected false for r2
    // therefore checks that an index over the serials keeps the first entry.
    entries.push_back(dertest::element(0x30, dertest::join({fields[0], fields[1]})));
    s.tbs[5] = dertest::element(0x30, dertest::join(entries));
    const CRL list(s.encode());
    // The count is taken from what was built, since skipped values make it differ from a fixed
    // sum. It also shows that repeated serials are not merged while parsing.
    ASSERT_EQ(list.revoked_entries().size(), entries.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        EXPECT_EQ(list.is_revoked(x509Certificate(fixture(c.first))), c.second);
    }
}

TEST(AsnObjects, CrlWithoutOptionalParts) {
    auto s = dertest::open(fixture("crl_v1"));
    ASSERT_EQ(s.tbs.size(), 5u);  // no version field, no extensions
    s.tbs.resize(3);              // signature, issuer, thisUpdate
    const CRL list(s.encode());
    // A missing version field reads as 0. The same goes for crl_number below, so a caller cannot
    // tell an absent number from a number of zero; only next_update reports absence as such.
    EXPECT_EQ(list.version(), 0u);
    EXPECT_FALSE(list.next_update().has_value());
    EXPECT_TRUE(list.revoked_entries().empty());
    EXPECT_EQ(list.crl_number(), 0u);
    EXPECT_TRUE(list.authority_key_id().empty());
    EXPECT_EQ(list.issuing_distribution_point(), "");
}

namespace {

// The exception type that a failing constructor has to throw; None marks input that must parse.
enum class Kind { BotanStream, Decoding, Module, None };

struct Bad {
    std::string name;
    // A function rather than ready bytes, so that fixtures are read and altered only when the case
    // runs, under its trace.
    std::function<Bytes()> bytes;
    Kind kind;
    std::string message;  // part of what()
};

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Constructs Object from the bytes and checks which exception comes out. A type without a handler
// here escapes to gtest, which fails the whole test and skips the cases after it.
template <class Object>
void expectFailure(const Bad& c) {
    SCOPED_TRACE(c.name);
    // Built outside the try block, so an exception from preparing the input cannot pass for a
    // refusal by the parser.
    const Bytes bytes = c.bytes();
    try {
        Object object(bytes);
        // Getting this far means that nothing was thrown, which is right only for Kind::None.
        EXPECT_EQ(c.kind, Kind::None) << "parsed";
        return;
    } catch (const ASNModuleException& e) {
        EXPECT_EQ(c.kind, Kind::Module) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    } catch (const Botan::Decoding_Error& e) {
        EXPECT_EQ(c.kind, Kind::Decoding) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    } catch (const Botan::Stream_IO_Error& e) {
        EXPECT_EQ(c.kind, Kind::BotanStream) << e.what();
        EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
}

// A copy of the fixture with TBS element i replaced.
Bytes withTbs(const std::string& name, size_t i, const Bytes& replacement) {
    auto s = dertest::open(fixture(name));
    s.tbs.at(i) = replacement;
    return s.encode();
}

// The extra element lands behind the last one: after the extensions in a version 3 certificate,
// but where extensions would begin in version 1.
Bytes withTbsAppended(const std::string& name, const Bytes& extra) {
    auto s = dertest::open(fixture(name));
    s.tbs.push_back(extra);
    return s.encode();
}

// Damage to the outer envelope, which certificates and CRLs share. The lambdas capture name and
// label by value, because they run after this function has returned.
std::vector<Bad> framingCases(const std::string& name, const std::string& label) {
    return {
        {"empty input", [] { return Bytes(); }, Kind::BotanStream, "ASN1::maybe_BER: Source was empty"},
        {"text without PEM", [] { return text("just some words"); }, Kind::Decoding, "Decoding failed with"},
        {"garbage PEM", [label] { return text("-----BEGIN " + label + "-----\n@@@@\n-----END " + label + "-----\n"); },
         Kind::Decoding, "Decoding failed with"},
        {"PEM without trailer", [label] { return text("-----BEGIN " + label + "-----\nMAA=\n"); }, Kind::Decoding,
         "Decoding failed with"},
        {"truncated DER",
         [name] {
             Bytes b = fixture(name);
             b.resize(b.size() / 2);
             return b;
         },
         Kind::Module, ""},
        {"outer length beyond the data",
         [name] {
             Bytes b = fixture(name);
             // With a header of the form 30 82 hh ll, this is the low length octet. Raising it to
             // ff makes the SEQUENCE claim more bytes than follow.
             b[3] = 0xff;
             return b;
         },
         Kind::Module, ""},
        {"TBS as SET",
         [name] {
             // The content stays intact and only the tag changes from 30 to 31, so a refusal can
             // come only from the tag check.
             auto s = dertest::open(fixture(name));
             Bytes tbs = dertest::element(0x31, dertest::join(s.tbs));
             return dertest::element(0x30, dertest::join({tbs, s.algorithm, s.signature}));
         },
         Kind::Module, ""},
        {"signature as OCTET STRING",
         [name] {
             auto s = dertest::open(fixture(name));
             // Tag 03 becomes 04 while length and content stay, so the framing is still valid DER.
             s.signature[0] = 0x04;
             return s.encode();
         },
         Kind::Module, ""},
        {"only the TBS", [name] { return dertest::element(0x30, dertest::split(dertest::contentOf(fixture(name)))[0]); },
         Kind::Module, ""},
    };
}

}  // namespace

namespace {

// The null flag chooses between an explicit NULL parameter, 05 00, and no parameters at all, two
// forms the readers are expected to treat as equal.
Bytes algorithm(const std::string& dotted, bool null) {
    Bytes inner = oidDer(dotted);
    if (null) inner.insert(inner.end(), {0x05, 0x00});
    return dertest::element(0x30, inner);
}

// Extensions [0] { SEQUENCE { SEQUENCE { OID, OCTET STRING value } } } of a CRL.
Bytes crlExtensions(const std::string& dotted, const Bytes& value) {
    // No critical flag is written, so the extension counts as non-critical. A malformed value must
    // be refused even so.
    return dertest::element(0xa0, dertest::element(0x30, dertest::element(0x30, dertest::join({oidDer(dotted), dertest::element(0x04, value)}))));
}

// Serves both as a stray element at the end of a structure and as an extension value of the wrong
// type.
const Bytes kInteger0{0x02, 0x01, 0x00};

}  // namespace

TEST(AsnObjects, CertificateFailures) {
    std::vector<Bad> cases = framingCases("ee256", "CERTIFICATE");
    // Indexes depend on the version: ee256 has a version field, which puts its issuer at 3, while
    // v1 lacks one, so its validity is at 3 and its public key at 5. The row without NULL expects
    // success, because only a different OID counts as a mismatch there.
    const std::vector<Bad> crafted = {
        {"version field 3", [] { return withTbs("ee256", 0, {0xa0, 0x03, 0x02, 0x01, 0x03}); }, Kind::Module,
         "Unknown X.509 cert version 3"},
        {"inner algorithm with another OID", [] { return withTbs("ee256", 2, algorithm("1.2.643.7.1.1.3.3", true)); },
         Kind::Module, "X.509 Certificate had differing algorithm identifers in inner and outer ID fields"},
        {"inner algorithm without NULL", [] { return withTbs("ee256", 2, algorithm("1.2.643.7.1.1.3.2", false)); },
         Kind::None, ""},
        {"data after the extensions", [] { return withTbsAppended("ee256", kInteger0); }, Kind::Module,
         "TBSCertificate has extra data after extensions block"},
        {"INTEGER where extensions stand", [] { return withTbsAppended("v1", kInteger0); }, Kind::Module,
         "Unknown tag in X.509 cert"},
        {"public key as OCTET STRING", [] { return withTbs("v1", 5, {0x04, 0x02, 0x00, 0x00}); }, Kind::Module,
         "X.509 certificate public key"},
        {"issuer as OCTET STRING", [] { return withTbs("ee256", 3, {0x04, 0x00}); }, Kind::Module, ""},
        {"validity with one time", [] { return withTbs("v1", 3, dertest::element(0x30, dertest::split(dertest::contentOf(dertest::open(fixture("v1")).tbs[3]))[0])); },
         Kind::Module, ""},
        {"critical KeyUsage as OCTET STRING", [] { return fixture("ku_octet"); }, Kind::Module,
         "Extension 2.5.29.15 has an invalid encoding"},
        {"KeyUsage without a bit", [] { return fixture("ku_nobits"); }, Kind::Module,
         "Certificate has invalid encoding for KeyUsage"},
        {"DER holding a PEM begin line", [] { return fixture("begin_inside"); }, Kind::Decoding,
         "Decoding failed with"},
    };
    cases.insert(cases.end(), crafted.begin(), crafted.end());
    for (const auto& c : cases) expectFailure<x509Certificate>(c);
}

TEST(AsnObjects, CrlFailures) {
    std::vector<Bad> cases = framingCases("crl_v2", "X509 CRL");
    // Rebuilds the list with the first entry's extensions replaced. The argument is inserted as
    // raw bytes, so it may hold more than one element, which the row with data after the
    // extensions uses.
    const auto entryWith = [](const Bytes& extensions) {
        auto s = dertest::open(fixture("crl_v2"));
        auto entries = dertest::split(dertest::contentOf(s.tbs[5]));
        const auto fields = dertest::split(dertest::contentOf(entries[0]));
        entries[0] = dertest::element(0x30, dertest::join({fields[0], fields[1], extensions}));
        s.tbs[5] = dertest::element(0x30, dertest::join(entries));
        return s.encode();
    };
    // A reason code has to be ENUMERATED, tag 0a; here the same value 1 is wrapped as INTEGER, tag
    // 02, inside an otherwise regular extension.
    const Bytes reasonAsInteger = dertest::element(
        0x30, dertest::element(0x30, dertest::join({oidDer("2.5.29.21"), dertest::element(0x04, {0x02, 0x01, 0x01})})));
    // The CRL message names the version as field value plus one, so field 3 is reported as version
    // 4, whereas the certificate message above repeats the field value itself. Field 2 is still
    // accepted.
    const std::vector<Bad> crafted = {
        {"version field 2", [] { return withTbs("crl_v2", 0, {0x02, 0x01, 0x02}); }, Kind::None, ""},
        {"version field 3", [] { return withTbs("crl_v2", 0, {0x02, 0x01, 0x03}); }, Kind::Module,
         "Unknown X.509 CRL version 4"},
        {"inner algorithm with another OID", [] { return withTbs("crl_v2", 1, algorithm("1.2.643.7.1.1.3.3", true)); },
         Kind::Module, "Algorithm identifier mismatch in CRL"},
        {"inner algorithm without NULL", [] { return withTbs("crl_v2", 1, algorithm("1.2.643.7.1.1.3.2", false)); },
         Kind::None, ""},
        // RFC 5280 5.1.1.2: the two identifiers are identical, parameters too.
        {"inner algorithm with an OID parameter",
         [] {
             return withTbs("crl_v2", 1,
                            dertest::element(0x30, dertest::join({oidDer("1.2.643.7.1.1.3.2"), oidDer("1.2.3")})));
         },
         Kind::Module, "Algorithm identifier mismatch in CRL"},
        {"nextUpdate with fractional seconds",
         [] { return withTbs("crl_v2", 4, dertest::element(0x18, text("20510101000000.5Z"))); }, Kind::Module,
         "Time string could not be parsed as GeneralizedTime or UTCTime."},
        {"nextUpdate UTCTime with month 13",
         [] { return withTbs("crl_v2", 4, dertest::element(0x17, text("511301000000Z"))); }, Kind::Module, ""},
        {"element after the extensions", [] { return withTbsAppended("crl_v2", kInteger0); }, Kind::Module,
         "Unknown tag following extensions in CRL"},
        {"reason code as INTEGER", [entryWith, reasonAsInteger] { return entryWith(reasonAsInteger); }, Kind::Module,
         "Extension 2.5.29.21 has an invalid encoding"},
        {"entry with data after its extensions",
         [entryWith, reasonAsInteger] { return entryWith(dertest::join({reasonAsInteger, kInteger0})); }, Kind::Module,
         ""},
        {"authority key id as OCTET STRING",
         [] { return withTbs("crl_v2", 6, crlExtensions("2.5.29.35", {0x04, 0x00})); }, Kind::Module,
         "Extension 2.5.29.35 has an invalid encoding"},
        {"issuing distribution point as INTEGER",
         [] { return withTbs("crl_v2", 6, crlExtensions("2.5.29.28", kInteger0)); }, Kind::Module,
         "Extension 2.5.29.28 has an invalid encoding"},
        {"CRL number as OCTET STRING",
         [] { return withTbs("crl_v2", 6, crlExtensions("2.5.29.20", {0x04, 0x00})); }, Kind::Module,
         "Extension 2.5.29.20 has an invalid encoding"},
        {"certificate given as CRL", [] { return fixture("ee256"); }, Kind::Module, ""},
    };
    cases.insert(cases.end(), crafted.begin(), crafted.end());
    for (const auto& c : cases) expectFailure<CRL>(c);
}

TEST(AsnObjects, CrlNumberAbove32Bits) {
    // This number needs 41 bits, so a reader that went through a 32-bit integer would return only
    // the low part.
    EXPECT_EQ(CRL(fixture("crl512")).crl_number(), 0x0123456789ABu);
    // Above 64 bits it does not fit the number the records keep.
    EXPECT_THROW(CRL(withTbs("crl_v2", 6, crlExtensions("2.5.29.20", {0x02, 0x09, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}))),
                 ASNModuleException);
}

TEST(AsnObjects, NegativeSerial) {
    const x509Certificate cert(withTbs("ee256", 1, {0x02, 0x01, 0xfb}));  // -5
    // The byte fb is -5 in two's complement. serial_number() gives the magnitude, 05, so only this
    // flag tells it from a positive 5.
    EXPECT_TRUE(cert.data().serial_negative);
    EXPECT_EQ(toHex(cert.serial_number()), "05");
}

namespace {

// The fixture with the unused-bits octet of its signature (the envelope's
// BIT STRING) or of its public key set to `unused`; the octets stay.
Bytes withUnusedBits(const std::string& name, bool key, uint8_t unused) {
    auto s = dertest::open(fixture(name));
    if (!key) {
        // Byte 2 is the unused-bits octet only while the length fits in one byte, that is, for
        // content up to 127 bytes. A 64-byte signature gives 03 41 00; a longer one would need
        // another index here, and the same holds for the key below.
        s.signature.at(2) = unused;
        return s.encode();
    }
    // Element 6 is the subject public key info of a certificate with a version field; inside it
    // the algorithm comes first and the key's BIT STRING second.
    auto info = dertest::split(dertest::contentOf(s.tbs.at(6)));
    info.at(1).at(2) = unused;
    // Joining and wrapping again recomputes the length; only the one octet differs from the
    // fixture.
    s.tbs.at(6) = dertest::element(0x30, dertest::join(info));
    return s.encode();
}

std::string pem(const Bytes& der, const std::string& label) {
    const std::string text = Botan::PEM_Code::encode(der, label);
    return text;
}

}  // namespace

// A signature and a public key are whole octets: DER writes their BIT
// STRINGs with no unused bits, and a count of 1 to 7 is another encoding of
// the same signed object. Each row is refused here and put to openssl at
// test time, which refuses it too (or, for the unchanged rows, accepts it).
TEST(AsnObjects, UnusedBitsOfSignaturesAndKeys) {
    struct Row {
        std::string name;
        std::string fixture;
        bool crl;
        bool key;        // the public key's BIT STRING, else the signature's
        uint8_t unused;  // 0: the fixture as it is
        std::string openssl;  // a piece of openssl's answer
    };
    // The rows with 0 are controls: they show that the commands succeed on unchanged input, so the
    // refusals in the other rows come from the altered octet. The key rows use the CA certificate,
    // because openssl needs that key to verify ee256.
    const Row rows[] = {
        {"certificate as made", "ee256", false, false, 0, "OK"},
        {"certificate signature, 1 unused bit", "ee256", false, false, 1, "invalid bit string bits left"},
        {"certificate signature, 7 unused bits", "ee256", false, false, 7, "invalid bit string bits left"},
        {"CA certificate signature, 3 unused bits", "ca256", false, false, 3, "invalid bit string bits left"},
        {"CRL as made", "crl_v2", true, false, 0, "verify OK"},
        {"CRL signature, 2 unused bits", "crl_v2", true, false, 2, "invalid bit string bits left"},
        {"CA public key, 1 unused bit", "ca256", false, true, 1, "decode error"},
        {"CA public key, 4 unused bits", "ca256", false, true, 4, "decode error"},
    };
    testsupport::OpensslTool ws;
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before openssl reads it.
    std::ofstream(ws.path("ca.pem")) << pem(fixture("ca256"), "CERTIFICATE");
    std::ofstream(ws.path("ee.pem")) << pem(fixture("ee256"), "CERTIFICATE");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Bytes bytes = withUnusedBits(row.fixture, row.key, row.unused);
        ws.write("crafted.der", bytes);
        // The altered object has to be the one openssl actually examines: a CRL is checked against
        // the CA, an altered CA key is used to verify ee.pem, and an altered CA signature needs
        // -check_ss_sig, as openssl does not check the signature of a self-signed root by default.
        std::string command;
        if (row.crl)
            command = "crl -inform DER -in '" + ws.path("crafted.der") + "' -CAfile '" + ws.path("ca.pem") + "' -noout";
        else if (row.key)
            command = "verify -CAfile '" + ws.path("crafted.pem") + "' '" + ws.path("ee.pem") + "'";
        else if (row.fixture == "ca256")
            command = "verify -check_ss_sig -CAfile '" + ws.path("crafted.pem") + "' '" + ws.path("crafted.pem") + "'";
        else
            command = "verify -CAfile '" + ws.path("ca.pem") + "' '" + ws.path("crafted.pem") + "'";
        // The command above only names this file; it has to be written before the command is run.
        // CRLs are passed as DER and do not need it.
        if (!row.crl) std::ofstream(ws.path("crafted.pem")) << pem(bytes, "CERTIFICATE");
        std::string out;
        const int status = ws.openssl(command, &out);
        const size_t at = out.find(row.openssl);
        // Start of the line that holds the match. Without an earlier newline, rfind gives npos,
        // and adding 1 wraps it to 0, the start of the output.
        const size_t from = at == std::string::npos ? 0 : out.rfind('\n', at) + 1;
        std::printf("| %s | openssl: %s |\n", row.name.c_str(), out.substr(from, out.find('\n', from) - from).c_str());
        EXPECT_NE(out.find(row.openssl), std::string::npos) << out;
        // The text alone is not enough: the exit status must also be zero for unchanged rows and
        // nonzero for altered ones.
        EXPECT_EQ(status == 0, row.unused == 0) << out;

        try {
            if (row.crl)
                CRL list(bytes);
            else
                x509Certificate certificate(bytes);
            // Parsing may succeed only for the unchanged rows, the same verdict that openssl was
            // just held to.
            EXPECT_EQ(row.unused, 0) << "parsed";
        } catch (const ASNModuleException& error) {
            EXPECT_NE(row.unused, 0) << error.what();
            // The message must name the right field and the count, such as "signature BIT STRING
            // has 3 unused bits". This shows that the refusal came from this check and not from
            // some other parse error.
            const std::string expected = std::string(row.key ? "public key" : "signature") + " BIT STRING has " +
                                         std::to_string(row.unused) + " unused bits";
            EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
        }
    }
}
