// Decoders of our own for the distribution-point and name-constraint
// extensions, over Botan's BER primitives: they take every form RFC 5280
// allows, where Botan 2.19 refuses flags, reasons, CRL issuers and name forms
// it does not know. A value that is not of the extension's syntax throws
// ASNModuleException "Extension <oid> has an invalid encoding".
#ifndef TALVEX_ASN_EXTENSION_DECODERS_H
#define TALVEX_ASN_EXTENSION_DECODERS_H

#include "asn/DistributionPoint.h"
#include "asn/NameConstraints.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace asndetail {

// The names of a DistributionPointName that the service shows, as (type,
// text) with Botan's type words: "RFC822", "DNS", "URI", "IP" (IPv4), "DN".
// Other name forms and a name relative to the CRL issuer are checked and
// left out.
using NameTexts = std::vector<std::pair<std::string, std::string>>;

// The names of a DistributionPointName as keys that compare equal exactly
// when the names are: a full name's GeneralName by its tag and value, a name
// relative to the CRL issuer by its RelativeDistinguishedName's DER.
using NameKeys = std::vector<std::string>;

struct IssuingDistributionPoint {
    NameTexts point;
    NameKeys point_keys;
    bool only_user_certs = false;
    bool only_ca_certs = false;
    bool only_some_reasons = false;
    bool indirect_crl = false;
    bool only_attribute_certs = false;
    x509cert::DistributionPointName name;
    uint16_t reasons = x509cert::all_reasons;
};

// IssuingDistributionPoint (2.5.29.28), the extension's value.
IssuingDistributionPoint decode_issuing_distribution_point(const std::vector<uint8_t>& value);

struct DistributionPoint {
    NameTexts names;
    NameKeys keys;
    bool crl_issuer = false;
    x509cert::CrlDistributionPoint point;
};

// CRLDistributionPoints (2.5.29.31): the names of every point, whatever
// reasons or CRL issuer it has.
std::vector<DistributionPoint> decode_crl_distribution_points(const std::vector<uint8_t>& value);

// NameConstraints (2.5.29.30), every GeneralName form taken; criticality is
// the caller's to set.
x509cert::NameConstraints decode_name_constraints(const std::vector<uint8_t>& value);

// GeneralNames (the value of subjectAltName, 2.5.29.17), every form taken.
std::vector<x509cert::GeneralName> decode_general_names(const std::vector<uint8_t>& value,
                                                        const char* oid = "2.5.29.17");

// The policy extensions of a certificate (RFC 5280 4.2.1.5, 4.2.1.11,
// 4.2.1.14), their values.
std::vector<std::pair<std::string, std::string>> decode_policy_mappings(const std::vector<uint8_t>& value);
// requireExplicitPolicy and inhibitPolicyMapping, -1 where absent.
std::pair<long, long> decode_policy_constraints(const std::vector<uint8_t>& value);
long decode_inhibit_any_policy(const std::vector<uint8_t>& value);

}  // namespace asndetail

#endif
