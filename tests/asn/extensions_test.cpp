// The issuing distribution point, CRL distribution point and name constraint
// forms that RFC 5280 allows, over openssl-made fixtures
// (tests/data/asn/make_extension_fixtures.sh): what is read, what is refused.
#include "Der.h"

#include "asn/CRL.h"
#include "asn/x509Certificate.h"

#include <gtest/gtest.h>

#include <functional>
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
        {"idp-reasons.crl", "Extension 2.5.29.28 is critical and makes the list partitioned by reasons, not supported",
         "", false, false, false},
        {"idp-indirect.crl", "Extension 2.5.29.28 is critical and makes the list indirect, not supported", "", false,
         false, false},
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
    const Row rows[] = {
        {"idp-user.crl", true, false},
        {"idp-ca.crl", false, true},
        {"idp-attr.crl", false, false},
        {"idp-false.crl", true, true},
        {"idp-indirect-noncritical.crl", true, true},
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
