// What a running `Talvex --no-gui start` answers about certificates and
// lists whose names are of every ASN.1 string type and whose serials are
// negative or 0, over real HTTP: each reply is UTF-8 JSON and shows the name
// and serial as openssl shows them (openssl signs each crafted object again
// at test time, see OpensslPki.h).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "LoggedInTest.h"
#include "OpensslPki.h"
#include "Program.h"
#include "ServiceClient.h"
#include "asn/ASNModuleException.h"

namespace {

using namespace enginetest;
using hoardix::Json;

// Puts unusual names, serials and dates into certificates and lists, adds them to a running
// service and compares its info replies with what openssl prints for the same DER bytes.
// commonName() and wide() build the name bytes, the dertest helpers place a changed field in a
// leaf or list, and member() takes a string out of a JSON reply. The usi from the reply to an
// addition leads to the info request and, for certificates, to the deletion that ends the round.
Json::String string(const std::string& text) { return Json::String{text, {}}; }

std::string valueOf(const Bytes& der) { return Json::encodeObject({{"value", string(base64(der))}}); }

// std::any_cast throws when the member is not a string, so a reply with a number in its place
// fails the test.
std::string member(const std::string& body, const std::string& name)
{
    return std::any_cast<Json::String>(jsonObject(body).at(name)).text;
}

// Name { SET { SEQUENCE { commonName, value of the string type } } }.
Bytes commonName(uint8_t tag, const Bytes& value)
{
    using namespace dertest;
    // Built from the inside out. The tag and the value are joined unchecked, so the caller must
    // encode the value as the tag demands.
    return element(0x30, element(0x31, element(0x30, join({oidDer("2.5.4.3"), element(tag, value)}))));
}

// Writes each code point as `width` bytes, highest first: U+00E9 becomes 00 e9 with width 2 and 00
// 00 00 e9 with width 4. With width 2 a point above U+FFFF would lose its upper bits, as no
// surrogate pairs are made.
Bytes wide(const std::u32string& points, size_t width)
{
    Bytes out;
    for (char32_t point : points)
        for (size_t i = width; i-- > 0;)
            out.push_back(static_cast<uint8_t>(point >> (8 * i)));
    return out;
}

// The value after "commonName = " in openssl's multiline name output.
std::string opensslCommonName(const std::string& out)
{
    // Output without a name gives a marker instead of an exception, so a refusal by openssl shows
    // up in the comparison and in the printed table.
    const size_t at = out.find("commonName");
    if (at == std::string::npos)
        return "(refused)";
    // The multiline format may pad the field name with spaces before the equals sign, so the sign
    // is searched for from the field name on.
    const size_t from = out.find("= ", at) + 2;
    return out.substr(from, out.find('\n', from) - from);
}

class NamesService : public LoggedInTest {};

TEST_F(NamesService, InfoRepliesAreUtf8AsOpensslShowsNames)
{
    dertest::Pki pki;
    // The same name as code points and as UTF-8 bytes. A hex escape takes in all hex digits that
    // follow it; here a space or an "l" ends each one.
    const std::u32string accented = U"Jos\u00e9 M\u00fcller";
    const std::string utf8 = "Jos\xc3\xa9 M\xc3\xbcller";
    struct Row {
        std::string type;
        uint8_t tag;
        Bytes value;
    };
    // The accented letter é is e9 in the TeletexString, 00 e9 in the BMPString, 00 00 00 e9 in the
    // UniversalString and c3 a9 in the UTF8String, yet the reply must show it as the same UTF-8
    // text.
    const Row rows[] = {
        {"PrintableString", 0x13, dertest::text("Jose Mueller")},
        {"IA5String", 0x16, dertest::text("jose@example.com")},
        {"NumericString", 0x12, dertest::text("12345 678")},
        {"TeletexString", 0x14, dertest::text("Jos\xe9 M\xfcller")},
        {"BMPString", 0x1e, wide(accented, 2)},
        {"UniversalString", 0x1c, wide(accented, 4)},
        {"UTF8String", 0x0c, dertest::text(utf8)},
    };
    // utf8 makes openssl convert the string types to UTF-8, and -esc_msb stops it from writing
    // bytes above 7f as backslash escapes, which would not match the reply.
    const std::string options = " -nameopt multiline,utf8,-esc_msb";
    for (const Row& row : rows) {
        SCOPED_TRACE(row.type);
        const Bytes name = commonName(row.tag, row.value);
        // The same name serves as the subject of a certificate and the issuer of a list, so both
        // info routes are tested with each string type.
        const Bytes leaf = dertest::leafWith(pki, dertest::fields::kSubject, name);
        const Bytes list = dertest::listWith(pki, {}, dertest::fields::kCrlIssuer, name);
        pki.ws.write("name.der", leaf);
        pki.ws.write("name.crl", list);
        std::string out, listOut;
        pki.ws.openssl("x509 -inform DER -in '" + pki.ws.path("name.der") + "' -noout -subject" + options, &out);
        pki.ws.openssl("crl -inform DER -in '" + pki.ws.path("name.crl") + "' -noout -issuer" + options, &listOut);

        const testhttp::Reply added = send("POST", "/api/storage/current/certs", valueOf(leaf));
        ASSERT_EQ(added.status, 200) << added.body;
        const testhttp::Reply info = send("GET", "/api/storage/current/certs/" + member(added.body, "usi") + "/info");
        ASSERT_EQ(info.status, 200) << info.body;
        EXPECT_TRUE(asnmodule::utf8_code_points(info.body)) << info.body;
        const std::string subject = member(info.body, "subjectName");

        const testhttp::Reply listAdded = send("POST", "/api/storage/trustedCA/crls", valueOf(list));
        ASSERT_EQ(listAdded.status, 200) << listAdded.body;
        const testhttp::Reply listInfo =
            send("GET", "/api/storage/trustedCA/crls/" + member(listAdded.body, "usi") + "/info");
        ASSERT_EQ(listInfo.status, 200) << listInfo.body;
        EXPECT_TRUE(asnmodule::utf8_code_points(listInfo.body)) << listInfo.body;
        const std::string issuer = member(listInfo.body, "issuerName");

        std::printf("| %s | info: %s, list info: %s | openssl: %s / %s |\n", row.type.c_str(), subject.c_str(),
                    issuer.c_str(), opensslCommonName(out).c_str(), opensslCommonName(listOut).c_str());
        EXPECT_EQ(subject, "CN=" + opensslCommonName(out) + ";") << out;
        EXPECT_EQ(issuer, "CN=" + opensslCommonName(listOut) + ";") << listOut;
        // The certificates share the leaf's key, by which they are stored.
        EXPECT_EQ(send("DELETE", "/api/storage/current/certs/" + member(added.body, "usi")).status, 200);
    }
    // The loop deletes its certificates but not its lists, so the lists it added are what the
    // second path is asked about.
    for (const char* path : {"/api/storage/current/certs", "/api/storage/trustedCA/crls"}) {
        const testhttp::Reply all = send("GET", path);
        EXPECT_EQ(all.status, 200) << all.body;
        EXPECT_TRUE(asnmodule::utf8_code_points(all.body)) << all.body;
    }
}

// A negative serial and the serial 0 in the info reply, as openssl x509
// -serial shows them.
TEST_F(NamesService, SerialsAsOpensslShowsThem)
{
    dertest::Pki pki;
    // The DER integers -5, 0 and 128. The last needs its leading 00, since 80 alone would be read
    // as -128.
    for (const Bytes& serial : {Bytes{0x02, 0x01, 0xfb}, Bytes{0x02, 0x01, 0x00}, Bytes{0x02, 0x02, 0x00, 0x80}}) {
        const Bytes leaf = dertest::leafWith(pki, dertest::fields::kSerial, serial);
        pki.ws.write("serial.der", leaf);
        std::string out;
        ASSERT_EQ(pki.ws.openssl("x509 -inform DER -in '" + pki.ws.path("serial.der") + "' -noout -serial", &out), 0)
            << out;
        // Takes the text between the equals sign and the line end: in "serial=80" the sign is at 6
        // and the line end at 9, which leaves 9 - 6 - 1 = 2 characters.
        const std::string shown = out.substr(out.find('=') + 1, out.find('\n') - out.find('=') - 1);
        const testhttp::Reply added = send("POST", "/api/storage/current/certs", valueOf(leaf));
        ASSERT_EQ(added.status, 200) << added.body;
        const testhttp::Reply info = send("GET", "/api/storage/current/certs/" + member(added.body, "usi") + "/info");
        ASSERT_EQ(info.status, 200) << info.body;
        std::printf("| serial %s | info: %s | openssl: %s |\n", hex(serial).c_str(),
                    member(info.body, "serialNumber").c_str(), shown.c_str());
        EXPECT_EQ(member(info.body, "serialNumber"), shown);
        // The next leaf differs in its serial alone and has the same key, so this one is removed
        // first.
        EXPECT_EQ(send("DELETE", "/api/storage/current/certs/" + member(added.body, "usi")).status, 200);
    }
}

// A certificate without a well-defined expiration date (RFC 5280
// 4.1.2.5) is taken and shown with its year 9999, as openssl shows it.
TEST_F(NamesService, CertificateValidTo9999)
{
    using namespace dertest;
    Pki pki;
    // UTCTime has a two-digit year and reaches no further than 2049, so the end date has to be a
    // GeneralizedTime (tag 18) while the start can stay a UTCTime (tag 17).
    const Bytes validity = element(0x30, join({element(0x17, text("260101000000Z")),
                                               element(0x18, text("99991231235959Z"))}));
    const Bytes leaf = leafWith(pki, fields::kValidity, validity);
    pki.ws.write("forever.der", leaf);
    std::string out;
    ASSERT_EQ(pki.ws.openssl("x509 -inform DER -in '" + pki.ws.path("forever.der") + "' -noout -enddate", &out), 0);
    const testhttp::Reply added = send("POST", "/api/storage/current/certs", valueOf(leaf));
    ASSERT_EQ(added.status, 200) << added.body;
    const testhttp::Reply info = send("GET", "/api/storage/current/certs/" + member(added.body, "usi") + "/info");
    ASSERT_EQ(info.status, 200) << info.body;
    std::printf("| notAfter 99991231235959Z | info: %s | openssl: %s |\n", member(info.body, "notAfter").c_str(),
                out.substr(0, out.find('\n')).c_str());
    // rfind with position 0 tests for a prefix. Only the date is compared; the form of the time
    // after the "T" is left open.
    EXPECT_EQ(member(info.body, "notAfter").rfind("9999-12-31T", 0), 0u) << info.body;
    EXPECT_NE(out.find("9999 GMT"), std::string::npos) << out;
    EXPECT_EQ(send("DELETE", "/api/storage/current/certs/" + member(added.body, "usi")).status, 200);
}

}  // namespace
