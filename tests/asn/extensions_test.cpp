// The issuing distribution point, CRL distribution point and name constraint
// forms that RFC 5280 allows, over openssl-made fixtures
// (tests/data/asn/make_extension_fixtures.sh): what is read, what is refused.
#include "Der.h"

#include "asn/CRL.h"
#include "asn/NameConstraints.h"
#include "asn/x509Certificate.h"

#include <botan/data_src.h>
#include <botan/pem.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <tuple>
#include <string>
#include <vector>

using dertest::Bytes;
using x509cert::x509Certificate;

namespace {

Bytes fixture(const std::string& name) { return dertest::readFile("asn/extensions/" + name); }

std::string joined(const std::vector<std::string>& items) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out;
}

std::string errorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const ASNModuleException& error) {
        return error.what();
    }
    return "";
}

}  // namespace

TEST(AsnExtensions, IssuingDistributionPointForms) {
    struct Row {
        const char* name;
        const char* error;
        const char* point;
        bool user, ca, attribute;
    };
    const Row rows[] = {
        {"idp-user.crl", "", "URI: http://crl.example.ru/users.crl ", true, false, false},
        {"idp-user-revoked.crl", "", "URI: http://crl.example.ru/users.crl ", true, false, false},
        // Botan's order of name types: DNS before URI.
        {"idp-ca.crl", "", "DNS: crl.example.ru URI: http://crl.example.ru/cas.crl ", false, true, false},
        {"idp-attr.crl", "", "", false, false, true},
        {"idp-relative.crl", "", "", true, false, false},
        {"idp-false.crl", "", "", false, false, false},
        {"idp-indirect-noncritical.crl", "", "", false, false, false},
        // Read; such a list covers no certificate (ScopeOfAList).
        {"idp-reasons.crl", "", "URI: http://crl.example.ru/reasons.crl ", false, false, false},
        {"idp-indirect.crl", "", "", false, false, false},
        {"idp-bad.crl", "Extension 2.5.29.28 has an invalid encoding", "", false, false, false},
        {"idp-twice.crl", "Extension 2.5.29.28 has an invalid encoding", "", false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorOf([&] { CRL{fixture(row.name)}; }), row.error);
        if (*row.error) continue;
        const CRL list(fixture(row.name));
        EXPECT_EQ(list.issuing_distribution_point(), row.point);
        EXPECT_EQ(list.data().only_user_certs, row.user);
        EXPECT_EQ(list.data().only_ca_certs, row.ca);
        EXPECT_EQ(list.data().only_attribute_certs, row.attribute);
        EXPECT_EQ(list.issuer_name(), "CN=ext-root;O=Talvex Test;");
    }
    // The entry of a scoped list.
    const x509Certificate leaf(fixture("leaf.pem"));
    EXPECT_TRUE(CRL(fixture("idp-user-revoked.crl")).is_revoked(leaf));
    EXPECT_FALSE(CRL(fixture("idp-user.crl")).is_revoked(leaf));
}

TEST(AsnExtensions, ScopeOfAList) {
    const x509Certificate leaf(fixture("leaf.pem"));
    const x509Certificate ca(fixture("nc-othername.pem"));
    struct Row {
        const char* list;
        bool leaf, ca;
    };
    // Neither certificate names a distribution point, so a list that names
    // one is another point's; a list of some reasons or an indirect one does
    // not stand for the whole check. The scope flags beside named points are
    // rows of the path rules of the verifier's tests.
    const Row rows[] = {
        {"idp-user.crl", false, false},
        {"idp-ca.crl", false, false},
        {"idp-attr.crl", false, false},
        {"idp-relative.crl", false, false},
        {"idp-false.crl", true, true},
        {"idp-indirect-noncritical.crl", false, false},
        {"idp-indirect.crl", false, false},
        {"idp-reasons.crl", false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.list);
        const CRL list(fixture(row.list));
        EXPECT_EQ(list.covers(leaf), row.leaf);
        EXPECT_EQ(list.covers(ca), row.ca);
    }
}

TEST(AsnExtensions, CertificateForms) {
    struct Row {
        const char* name;
        const char* error;
        const char* points;
        bool ca;
    };
    const Row rows[] = {
        {"cdp-reasons.pem", "", "http://crl.example.ru/reasons.crl", false},
        {"cdp-issuer.pem", "", "http://crl.example.ru/indirect.crl,http://crl2.example.ru/plain.crl", false},
        {"cdp-issuer-only.pem", "", "", false},
        {"cdp-relative.pem", "", "", false},
        {"nc-othername.pem", "", "", true},
        {"root.pem", "", "", true},
        {"leaf.pem", "", "", false},
        {"cdp-bad.pem", "Extension 2.5.29.31 has an invalid encoding", "", false},
        {"nc-bad.pem", "Extension 2.5.29.30 has an invalid encoding", "", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(errorOf([&] { x509Certificate{fixture(row.name)}; }), row.error);
        if (*row.error) continue;
        const x509Certificate certificate(fixture(row.name));
        EXPECT_EQ(joined(certificate.crl_distribution_points()), row.points);
        EXPECT_EQ(certificate.data().ca_certificate, row.ca);
        EXPECT_EQ(certificate.issuer_name(), "CN=ext-root;O=Talvex Test;");
    }
}

namespace {

// One attribute: SEQUENCE { OID, string of the tag }.
Bytes attribute(const std::string& oid, uint8_t tag, const std::string& value) {
    const Bytes text(value.begin(), value.end());
    return dertest::element(0x30, dertest::join({dertest::oidDer(oid), dertest::element(tag, text)}));
}
// A Name of RDNs, each a SET of the attributes given.
Bytes name(const std::vector<std::vector<Bytes>>& rdns) {
    std::vector<Bytes> sets;
    for (const auto& rdn : rdns) sets.push_back(dertest::element(0x31, dertest::join(rdn)));
    return dertest::element(0x30, dertest::join(sets));
}

Bytes derOf(const Bytes& pem) {
    Botan::DataSource_Memory source(pem);
    std::string label;
    const auto der = Botan::PEM_Code::decode(source, label);
    return Bytes(der.begin(), der.end());
}

const uint8_t kPrintable = 0x13, kUtf8 = 0x0c, kIa5 = 0x16, kNumeric = 0x12, kBmp = 0x1e;

}  // namespace

// The matches of one name against one subtree base, as openssl makes them.
TEST(AsnNameConstraints, SingleMatches) {
    // dNSName and rfc822Name rows: name, base, within.
    const struct {
        bool dns;
        const char* name;
        const char* base;
        bool within;
    } texts[] = {
        {true, "www.example.ru", "example.ru", true},
        {true, "example.ru", "example.ru", true},
        {true, "WWW.Example.RU", "example.ru", true},
        {true, "wwwexample.ru", "example.ru", false},
        {true, "www.example.ru", ".example.ru", true},
        {true, "example.ru", ".example.ru", false},
        {true, "example.ru.com", "example.ru", false},
        {true, "anything", "", true},
        {false, "user@example.ru", "example.ru", true},
        {false, "user@EXAMPLE.ru", "example.ru", true},
        {false, "user@mail.example.ru", "example.ru", false},
        {false, "user@mail.example.ru", ".example.ru", true},
        {false, "user@example.ru", ".example.ru", false},
        {false, "user@example.ru", "user@example.ru", true},
        {false, "User@example.ru", "user@example.ru", false},
        {false, "user@example.ru", "@example.ru", true},
        {false, "other@example.ru", "user@example.ru", false},
        {false, "no-at-sign", "example.ru", false},
        {false, "a@b@example.ru", "example.ru", true},
    };
    for (const auto& row : texts) {
        SCOPED_TRACE(std::string(row.name) + " / " + row.base);
        EXPECT_EQ(row.dns ? x509cert::dns_within(row.name, row.base) : x509cert::email_within(row.name, row.base),
                  row.within);
    }

    // URIs by their host (RFC 5280 4.2.1.10): a host, or a domain below ".".
    const struct {
        const char* uri;
        const char* base;
        bool within;
    } uris[] = {
        {"http://host.example.ru/path", "host.example.ru", true},
        {"https://HOST.Example.RU:8443/x?y#z", "host.example.ru", true},
        {"ldap://user:secret@host.example.ru/cn=a", "host.example.ru", true},
        {"http://other.example.ru/", "host.example.ru", false},
        {"http://www.example.ru/", ".example.ru", true},
        {"http://a.b.example.ru", ".example.ru", true},
        {"http://example.ru/", ".example.ru", false},
        {"http://badexample.ru/", ".example.ru", false},
        // No host name: no authority, an IP address, no scheme.
        {"urn:example.ru:x", "example.ru", false},
        {"mailto:user@example.ru", "example.ru", false},
        {"http://192.0.2.1/", "192.0.2.1", false},
        {"http://[2001:db8::1]/", ".example.ru", false},
        {"example.ru/path", "example.ru", false},
    };
    for (const auto& row : uris) {
        SCOPED_TRACE(std::string(row.uri) + " / " + row.base);
        EXPECT_EQ(x509cert::uri_within(row.uri, row.base), row.within);
    }
    EXPECT_EQ(x509cert::uri_host("http://user@Host.example.ru:80/"), std::optional<std::string>("Host.example.ru"));
    EXPECT_EQ(x509cert::uri_host("file:///etc/hosts"), std::nullopt);

    const Bytes net10{10, 0, 0, 0, 255, 0, 0, 0};
    EXPECT_TRUE(x509cert::ip_within({10, 1, 2, 3}, net10));
    EXPECT_FALSE(x509cert::ip_within({11, 1, 2, 3}, net10));
    EXPECT_TRUE(x509cert::ip_within({192, 168, 7, 7}, {192, 168, 0, 0, 255, 255, 0, 0}));
    EXPECT_TRUE(x509cert::ip_within({1, 2, 3, 4}, Bytes(8, 0)));  // mask 0: every address
    EXPECT_FALSE(x509cert::ip_within(Bytes(16, 0), net10));        // IPv6 against an IPv4 subtree
    Bytes v6(32, 0);
    v6[0] = 0x20, v6[1] = 0x01, v6[16] = 0xff, v6[17] = 0xff;
    Bytes inside(16, 0x55);
    inside[0] = 0x20, inside[1] = 0x01;
    EXPECT_TRUE(x509cert::ip_within(inside, v6));
    inside[1] = 0x02;
    EXPECT_FALSE(x509cert::ip_within(inside, v6));

    const Bytes c = attribute("2.5.4.6", kPrintable, "RU");
    const Bytes base = name({{c}, {attribute("2.5.4.10", kUtf8, "Allowed")}});
    const struct {
        const char* what;
        Bytes name;
        bool within;
    } names[] = {
        {"the base itself", base, true},
        {"a name below it", name({{c}, {attribute("2.5.4.10", kUtf8, "Allowed")}, {attribute("2.5.4.3", kUtf8, "x")}}),
         true},
        {"PrintableString against UTF8String", name({{c}, {attribute("2.5.4.10", kPrintable, "Allowed")}}), true},
        {"case and blanks", name({{c}, {attribute("2.5.4.10", kIa5, "  aLLowed ")}}), true},
        {"BMPString", name({{c}, {attribute("2.5.4.10", kBmp, std::string("\0A\0l\0l\0o\0w\0e\0d", 14))}}), true},
        {"inner blanks are one", name({{c}, {attribute("2.5.4.10", kUtf8, "All owed")}}), false},
        {"another value", name({{c}, {attribute("2.5.4.10", kUtf8, "Other")}}), false},
        {"shorter than the base", name({{c}}), false},
        {"the RDNs in another order", name({{attribute("2.5.4.10", kUtf8, "Allowed")}, {c}}), false},
        {"both attributes in one RDN", name({{c, attribute("2.5.4.10", kUtf8, "Allowed")}}), false},
        {"another attribute type", name({{c}, {attribute("2.5.4.11", kUtf8, "Allowed")}}), false},
        {"the empty name", name({}), false},
    };
    for (const auto& row : names) {
        SCOPED_TRACE(row.what);
        EXPECT_EQ(x509cert::directory_within(row.name, base), row.within);
    }
    EXPECT_TRUE(x509cert::directory_within(base, name({})));  // an empty base takes every name
    // A multi-valued RDN matches in any order of its attributes; a value that
    // is not a string of those types is compared as it is.
    const Bytes both = name({{c, attribute("2.5.4.10", kUtf8, "A")}});
    EXPECT_TRUE(x509cert::directory_within(name({{attribute("2.5.4.10", kPrintable, "a"), c}}), both));
    const Bytes numeric = name({{attribute("1.2.643.3.131.1.1", kNumeric, "77")}});
    EXPECT_TRUE(x509cert::directory_within(numeric, numeric));
    EXPECT_FALSE(x509cert::directory_within(name({{attribute("1.2.643.3.131.1.1", kPrintable, "77")}}), numeric));
}

// The preferred name syntax of a dNSName (RFC 1034 3.5 with RFC 1123 2.1), a
// wildcard as the leftmost label allowed; a name outside it is refused under
// a dNSName constraint.
TEST(AsnNameConstraints, DnsNameSyntax) {
    const std::string label63(63, 'a');
    const struct {
        std::string name;
        bool wellFormed;
    } rows[] = {
        {"www.example.ru", true},
        {"example", true},
        {"1st.example.ru", true},
        {"xn--e1afmkfd.xn--p1ai", true},
        {"a-b.example.ru", true},
        {"*.example.ru", true},
        {label63 + ".ru", true},
        {"", false},
        {"www.example.ru.", false},
        {".example.ru", false},
        {"www..example.ru", false},
        {"-www.example.ru", false},
        {"www-.example.ru", false},
        {"w*w.example.ru", false},
        {"www.*.ru", false},
        {"*", false},
        {"under_score.ru", false},
        {"x.ru\nWARNING forged.example.ru", false},
        {"www.example.ru" + std::string(1, '\0'), false},
        {"\xd0\xbf.ru", false},
        {label63 + "a.ru", false},
        {label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a'), true},  // 253 characters
        {label63 + "." + label63 + "." + label63 + "." + std::string(62, 'a'), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(x509cert::dns_name_well_formed(row.name), row.wellFormed);
    }
}

// The domain of an rfc822Name is a domain name in the dNSName routine's
// syntax (no wildcard); an SmtpUTF8Mailbox may have U-labels too, refused
// where they hold what no U-label holds (RFC 8398 with RFC 5890-5892): label
// separators other than ".", fullwidth and halfwidth forms, spaces,
// controls, private use, noncharacters, hyphens at the ends or in positions
// 3 and 4, more code points than an A-label of 63 octets can carry.
TEST(AsnNameConstraints, MailboxSyntax) {
    const struct {
        std::string mailbox;
        bool rfc822;  // well formed as an rfc822Name
        bool smtp;    // well formed as an SmtpUTF8Mailbox
    } rows[] = {
        {"user@example.ru", true, true},
        {"User.Name+tag@Mail.Example.RU", true, true},
        {"a@b@example.ru", true, true},
        {"user@localhost", true, true},
        {"user@xn--e1afmkfd.xn--p1ai", true, true},
        {"почта@example.ru", false, true},
        {"почта@пример.рф", false, true},
        {"user@пример.рф", false, true},
        {"user@пример-1.рф", false, true},
        {"user@" + std::string(63, 'a') + ".ru", true, true},
        {"user@" + std::string(64, 'a') + ".ru", false, false},
        {"no-at-sign", false, false},
        {"user@", false, false},
        {"user@mail.bad.example.ru.", false, false},
        {"user@.example.ru", false, false},
        {"user@mail.bad..example.ru", false, false},
        {"user@mail%bad.example.ru", false, false},
        {"user@mail_bad.example.ru", false, false},
        {"user@*.example.ru", false, false},
        {"user@[192.168.0.1]", false, false},
        {"user@-mail.example.ru", false, false},
        {"почта@mail\xE3\x80\x82" "bad\xE3\x80\x82" "example\xE3\x80\x82" "ru", false, false},  // U+3002
        {"почта@mail\xEF\xBC\x8E" "example.ru", false, false},                                 // U+FF0E
        {"почта@mail\xEF\xBD\xA1" "example.ru", false, false},                                 // U+FF61
        {"почта@mail.\xEF\xBD\x82\xEF\xBD\x81\xEF\xBD\x84.example.ru", false, false},           // fullwidth "bad"
        {"почта@при\xC2\xA0" "мер.рф", false, false},                                           // no-break space
        {"почта@при\xC2\x85" "мер.рф", false, false},                                           // C1 control
        {"почта@при\xEE\x80\x80" "мер.рф", false, false},                                       // private use
        {"почта@при\xEF\xB7\x90" "мер.рф", false, false},                                       // noncharacter
        {"почта@при\xF0\xA0\x80\x80" "мер.рф", false, true},                                    // U+20000, a CJK letter
        {"почта@-пример.рф", false, false},
        {"почта@пример-.рф", false, false},
        {"почта@пр--имер.рф", false, false},
        {"почта@п%ример.рф", false, false},
        {"почта@" + [] { std::string l; for (int i = 0; i < 59; ++i) l += "ж"; return l; }() + ".рф", false, true},
        {"почта@" + [] { std::string l; for (int i = 0; i < 60; ++i) l += "ж"; return l; }() + ".рф", false, false},
        {"почта@\xD0", false, false},
        {"@EXAMPLE.com", false, false},  // no local part
        {"@пример.рф", false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.mailbox);
        EXPECT_EQ(x509cert::mailbox_well_formed(row.mailbox, false), row.rfc822);
        EXPECT_EQ(x509cert::mailbox_well_formed(row.mailbox, true), row.smtp);
    }
}

namespace {

// Lines "first end word" that Debian's python3-idna prints for `script`.
std::vector<std::tuple<char32_t, char32_t, std::string>> idnaRows(const std::string& script) {
    std::vector<std::tuple<char32_t, char32_t, std::string>> rows;
    FILE* pipe = popen(("/usr/bin/python3 -I -c '" + script + "'").c_str(), "r");
    if (pipe == nullptr) return rows;
    unsigned long first = 0, end = 0;
    char word[32];
    while (std::fscanf(pipe, "%lx %lx %31s", &first, &end, word) == 3)
        rows.emplace_back(static_cast<char32_t>(first), static_cast<char32_t>(end), word);
    pclose(pipe);
    return rows;
}

std::string utf8(char32_t c) {
    std::string out;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    return out;
}

// An SmtpUTF8Mailbox whose domain's first label holds the code point.
bool mailboxWith(char32_t c) { return x509cert::mailbox_well_formed("почта@ex" + utf8(c) + "ample.com", true); }

}  // namespace

// Every code point beyond ASCII stands in a U-label of an SmtpUTF8Mailbox
// exactly when IDNA2008 (RFC 5892) has it PVALID, as Debian's python3-idna
// tells at test time; and none of the code points that UTS #46 maps to
// ASCII letters, digits or dots ("ⓔxample.com", mathematical bold letters,
// small Roman numerals) makes a host that passes for well formed.
TEST(AsnNameConstraints, ULabelsAsIdna2008Says) {
    const auto classes = idnaRows(
        "import idna.idnadata as d\n"
        "for name, ranges in d.codepoint_classes.items():\n"
        "    for r in ranges: print(\"%x %x %s\" % (r >> 32, r & 0xFFFFFFFF, name))\n");
    ASSERT_GT(classes.size(), 1000u);
    std::vector<bool> pvalid(0x110000, false);
    for (const auto& [first, end, name] : classes)
        if (name == "PVALID")
            for (char32_t c = first; c < end; ++c) pvalid[c] = true;
    size_t taken = 0, wrong = 0;
    for (char32_t c = 0x80; c < 0x110000; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) continue;  // no UTF-8
        const bool well = mailboxWith(c);
        taken += well;
        if (well != pvalid[c] && ++wrong <= 10) ADD_FAILURE() << std::hex << "U+" << static_cast<uint32_t>(c);
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GT(taken, 100000u);

    const auto mapped = idnaRows(
        "import idna.uts46data as u, re\n"
        "rows = u.uts46data\n"
        "for i, row in enumerate(rows):\n"
        "    end = rows[i + 1][0] if i + 1 < len(rows) else 0x110000\n"
        "    if row[1] == \"M\" and re.fullmatch(\"[a-z0-9.-]+\", row[2]) and row[0] >= 0x80:\n"
        "        print(\"%x %x %s\" % (row[0], end, row[2]))\n");
    size_t points = 0, through = 0;
    for (const auto& [first, end, to] : mapped) {
        for (char32_t c = first; c < end; ++c) {
            ++points;
            through += mailboxWith(c);
        }
    }
    std::printf("| code points UTS #46 maps to ASCII | %zu | well formed here: %zu |\n", points, through);
    EXPECT_GT(points, 250u);
    EXPECT_EQ(through, 0u);
}

// The subtrees as decoded from openssl's certificate with every form, and a
// minimum or maximum, which no constraint, critical or not, can have applied.
TEST(AsnNameConstraints, SubtreesAndBounds) {
    const x509Certificate every(fixture("nc-othername.pem"));
    const x509cert::NameConstraints& constraints = every.data().name_constraints;
    EXPECT_TRUE(constraints.present);
    EXPECT_TRUE(constraints.critical);
    std::vector<int> permitted, excluded;
    for (const auto& subtree : constraints.permitted) permitted.push_back(subtree.base.form);
    for (const auto& subtree : constraints.excluded) excluded.push_back(subtree.base.form);
    EXPECT_EQ(permitted, (std::vector<int>{0, 2, 1, 4}));
    EXPECT_EQ(excluded, (std::vector<int>{7, 6}));
    EXPECT_EQ(std::string(constraints.permitted[1].base.value.begin(), constraints.permitted[1].base.value.end()),
              ".example.ru");
    EXPECT_EQ(constraints.excluded[0].base.value, (Bytes{10, 0, 0, 0, 255, 0, 0, 0}));
    EXPECT_FALSE(x509Certificate(fixture("leaf.pem")).data().name_constraints.present);

    // The CA again with only a dNSName subtree example.ru and its bounds;
    // a leaf with the DNS name www.example.ru below it.
    const Bytes host{'e', 'x', 'a', 'm', 'p', 'l', 'e', '.', 'r', 'u'};
    const auto withBounds = [&](const Bytes& bounds, bool critical) {
        const Bytes subtree = dertest::element(0x30, dertest::join({dertest::element(0x82, host), bounds}));
        const Bytes value = dertest::element(0x30, dertest::element(0xa0, subtree));
        Bytes extension = dertest::oidDer("2.5.29.30");
        if (critical) extension.insert(extension.end(), {0x01, 0x01, 0xff});
        const Bytes entry = dertest::element(0x30, dertest::join({extension, dertest::element(0x04, value)}));
        const Bytes extensions = dertest::element(0xa3, dertest::element(0x30, entry));
        auto ca = dertest::open(derOf(fixture("nc-othername.pem")));
        ca.tbs.back() = extensions;
        return x509Certificate(ca.encode());
    };
    const x509Certificate leaf(dertest::readFile("certificates_storage/nameconstraints/dns-in.pem"));
    using Outcome = x509cert::NameCheck::Outcome;
    const struct {
        const char* what;
        Bytes bounds;
        bool critical;
        bool bounded;
        Outcome outcome;
    } rows[] = {
        {"no bounds", {}, true, false, Outcome::within},
        {"minimum 0 written out", {0x80, 0x01, 0x00}, true, false, Outcome::within},
        {"minimum 1", {0x80, 0x01, 0x01}, true, true, Outcome::unsupported},
        {"a maximum", {0x81, 0x01, 0x02}, true, true, Outcome::unsupported},
        {"a maximum, not critical", {0x81, 0x01, 0x02}, false, true, Outcome::unsupported},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const x509Certificate ca = withBounds(row.bounds, row.critical);
        const x509cert::NameConstraints& read = ca.data().name_constraints;
        ASSERT_EQ(read.permitted.size(), 1u);
        EXPECT_EQ(read.critical, row.critical);
        EXPECT_EQ(read.permitted[0].bounded, row.bounded);
        EXPECT_EQ(x509cert::check_names(read, leaf).outcome, row.outcome);
    }
}
