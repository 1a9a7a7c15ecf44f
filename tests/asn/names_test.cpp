// DN texts read and built back, and the reader of ASN.1 time texts.
#include "Der.h"

#include "asn/ASNModuleException.h"
#include "asn/AsnTime.h"
#include "asn/CmsCreator.h"
#include "asn/DnText.h"
#include "asn/x509Certificate.h"

#include <botan/asn1_str.h>
#include <botan/exceptn.h>
#include <gtest/gtest.h>

#include <algorithm>

using asnmodule::CmsCreator;
using asnmodule::NamePairs;

// Each piece between separators is cut at its first '=', and both halves are trimmed. Order and
// duplicates survive, so callers get a list and not a map.
TEST(AsnNames, ParseName) {
    struct Case {
        std::string text;
        NamePairs pairs;
    };
    // "CN=a=b;" gives the value "a=b", since later '=' signs belong to the value. A piece without
    // '=' becomes a name with an empty value, as "B" does. Empty pieces in front yield {"", ""}
    // pairs, while the separator that ends the text adds none.
    const Case cases[] = {
        {"", {}},
        {"C=RU;O=Test;CN=Alpha;", {{"C", "RU"}, {"O", "Test"}, {"CN", "Alpha"}}},
        {"C=RU;O=Test;CN=Alpha", {{"C", "RU"}, {"O", "Test"}, {"CN", "Alpha"}}},
        {"CN=a=b;", {{"CN", "a=b"}}},
        {" CN = Alpha ; O = Test", {{"CN", "Alpha"}, {"O", "Test"}}},
        {"\t\r\nCN=x\v\f;", {{"CN", "x"}}},
        {";;CN=x", {{"", ""}, {"", ""}, {"CN", "x"}}},
        {"CN=   ;", {{"CN", ""}}},
        {"O=A;B;", {{"O", "A"}, {"B", ""}}},
        {"CN=x;CN=x;", {{"CN", "x"}, {"CN", "x"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(CmsCreator::parse_name(c.text, ";"), c.pairs);
    }
    // The separator is matched as a whole string, here comma plus blank. An empty separator means
    // no splitting, so the next line expects one pair whose value still holds the semicolon.
    EXPECT_EQ(CmsCreator::parse_name("CN=x, O=y", ", "), (NamePairs{{"CN", "x"}, {"O", "y"}}));
    EXPECT_EQ(CmsCreator::parse_name("CN=x;O=y", ""), (NamePairs{{"CN", "x;O=y"}}));
}

TEST(AsnNames, Trim) {
    EXPECT_EQ(asnmodule::trim(""), "");
    // The set covers the six characters isspace knows in the C locale; a text made only of them
    // shrinks to nothing.
    EXPECT_EQ(asnmodule::trim(" \t\n\v\f\r"), "");
    EXPECT_EQ(asnmodule::trim(" a b\t"), "a b");
}

TEST(AsnNames, NameTables) {
    // The last row has no entry in the table: the dotted OID then serves as its own name and
    // passes through both functions unchanged.
    const std::pair<const char*, const char*> written[] = {
        {"2.5.4.3", "CN"},       {"2.5.4.5", "SN"},  {"2.5.4.6", "C"},   {"2.5.4.7", "L"},
        {"2.5.4.8", "stateOrProvinceName"}, {"2.5.4.9", "streetAdress"}, {"2.5.4.10", "O"},
        {"2.5.4.11", "OU"},      {"2.5.4.12", "tite"}, {"1.2.840.113549.1.9.1", "Email"},
        {"1.2.643.100.1", "ОГРН"}, {"1.2.643.100.3", "СНИЛС"}, {"1.2.643.3.131.1.1", "ИНН"},
        {"1.2.643.100.5", "ОГРНИП"}, {"1.2.3.4", "1.2.3.4"},
    };
    for (const auto& [oid, name] : written) {
        SCOPED_TRACE(oid);
        EXPECT_EQ(x509cert::oid_to_name(oid), name);
        EXPECT_EQ(asnmodule::name_to_oid(name), oid);  // every written name reads back
    }
    const std::pair<const char*, const char*> aliases[] = {
        {"Name", "2.5.4.3"}, {"CommonName", "2.5.4.3"}, {"SerialNumber", "2.5.4.5"}, {"Country", "2.5.4.6"},
        {"Locality", "2.5.4.7"}, {"State", "2.5.4.8"}, {"Province", "2.5.4.8"}, {"ST", "2.5.4.8"},
        {"Organization", "2.5.4.10"}, {"Organizational Unit", "2.5.4.11"}, {"OrgUnit", "2.5.4.11"},
        {"cn", "cn"}, {"title", "title"},
    };
    for (const auto& [name, oid] : aliases) EXPECT_EQ(asnmodule::name_to_oid(name), oid) << name;
    // Names are compared byte by byte, so this source has to stay UTF-8, where a Cyrillic letter
    // takes two bytes: 4 letters make 8, 5 letters make 10.
    EXPECT_EQ(std::string("ОГРН").size(), 8u);
    EXPECT_EQ(std::string("СНИЛС").size(), 10u);
}

TEST(AsnNames, MakeDnChoosesStringTypes) {
    struct Case {
        std::string name, value, oid;
        Botan::ASN1_Tag tag;
    };
    // The string type follows the characters of the value, not the attribute: CN comes out as
    // UTF8_STRING for Cyrillic and as NUMERIC_STRING for "12345". The underscore in "x_y" is
    // outside the PrintableString alphabet, which forces UTF8_STRING.
    const Case cases[] = {
        {"ИНН", "0077012345", "1.2.643.3.131.1.1", Botan::NUMERIC_STRING},
        {"C", "RU", "2.5.4.6", Botan::PRINTABLE_STRING},
        {"CN", "Альфа", "2.5.4.3", Botan::UTF8_STRING},
        {"CN", "12345", "2.5.4.3", Botan::NUMERIC_STRING},
        {"tite", "Boss", "2.5.4.12", Botan::PRINTABLE_STRING},
        {"streetAdress", "Main st.", "2.5.4.9", Botan::PRINTABLE_STRING},
        {"1.2.3.4", "x_y", "1.2.3.4", Botan::UTF8_STRING},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name + "=" + c.value);
        const auto dn = asnmodule::make_dn({{c.name, c.value}});
        // This must stop the test on failure, because the lines below index element 0.
        ASSERT_EQ(dn.dn_info().size(), 1u);
        EXPECT_EQ(dn.dn_info()[0].first.to_string(), c.oid);
        EXPECT_EQ(dn.dn_info()[0].second.tagging(), c.tag);
        EXPECT_EQ(dn.dn_info()[0].second.value(), c.value);
    }
    // Empty names are skipped, empty values dropped; order stays.
    const auto dn = asnmodule::make_dn({{"", ""}, {"", "x"}, {"CN", ""}, {"O", "B"}, {"C", "RU"}});
    EXPECT_EQ(x509cert::dn_text(dn), "O=B;C=RU;");
    EXPECT_EQ(x509cert::dn_text(asnmodule::make_dn({})), "");
    // An unknown name reaches Botan unchanged as OID text, and it is Botan that refuses it.
    EXPECT_THROW(asnmodule::make_dn({{"title", "Boss"}}), Botan::Invalid_OID);
    // The name is resolved before the empty value is dropped, so an unknown name throws even when
    // nothing would be written for it.
    EXPECT_THROW(asnmodule::make_dn({{"B", ""}}), Botan::Invalid_OID);
}

TEST(AsnNames, CertificateNamesReadBack) {
    for (const char* name : {"ee256", "ca256", "ee512"}) {
        SCOPED_TRACE(name);
        const x509cert::x509Certificate cert(dertest::readFile(std::string("asn/") + name + ".der"));
        for (const std::string& text : {cert.issuer_name(), cert.subject_name()}) {
            const auto dn = asnmodule::make_dn(CmsCreator::parse_name(text, ";"));
            EXPECT_EQ(x509cert::dn_text(dn), text);
            // dn_text ends each attribute with ';', so the count of semicolons tells whether an
            // attribute got lost on the way back. This holds only while no fixture value contains
            // a semicolon.
            EXPECT_EQ(dn.dn_info().size(), static_cast<size_t>(std::count(text.begin(), text.end(), ';')));
        }
    }
}

TEST(AsnNames, TimeTexts) {
    struct Case {
        std::string text;
        int64_t seconds;
        std::string iso;
    };
    // Two-digit years from 50 up mean 19xx and those below mean 20xx, hence 1950 and 2049 at the
    // edges. 2147483648 is one past the signed 32-bit range. Second 60 is accepted and rolls over:
    // 2524607999 + 1 is midnight of 2050.
    const Case cases[] = {
        {"700101000000Z", 0, "1970-01-01T00:00:00Z"},
        {"500101000000Z", -631152000, "1950-01-01T00:00:00Z"},
        {"491231235959Z", 2524607999, "2049-12-31T23:59:59Z"},
        {"380119031408Z", 2147483648, "2038-01-19T03:14:08Z"},
        {"20510101000000Z", 2556144000, "2051-01-01T00:00:00Z"},
        {"240229120000Z", 1709208000, "2024-02-29T12:00:00Z"},
        {"20240229120000Z", 1709208000, "2024-02-29T12:00:00Z"},
        {"491231235960Z", 2524608000, "2050-01-01T00:00:00Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(x509cert::asn1_time_seconds(c.text), c.seconds);
        EXPECT_EQ(x509cert::asn1_time_iso(c.text), c.iso);
    }
    // Several of these have a valid length, so length alone cannot reject them: "70010100000Z0"
    // has 13 characters with the Z misplaced, and "-70101000000Z" would slip through a signed
    // number parser. 230229 fails because 2023 is no leap year.
    for (const char* bad : {"", "7001010000Z", "70010100000Z0", "701301000000Z", "230229000000Z", "700132000000Z",
                            "700101240000Z", "700101006000Z", "7001010000a0Z", "19700101000000", "1970010100000Z",
                            "20510101000000.5Z", "-70101000000Z"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(x509cert::asn1_time_seconds(bad), ASNModuleException);
        EXPECT_THROW(x509cert::asn1_time_iso(bad), ASNModuleException);
    }
}
