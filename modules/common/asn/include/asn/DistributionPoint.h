// Where a certificate's revocation lists are (CRLDistributionPoints) and
// what a list stands for (IssuingDistributionPoint), as path validation
// compares them (RFC 5280 6.3.3).
#ifndef TALVEX_ASN_DISTRIBUTION_POINT_H
#define TALVEX_ASN_DISTRIBUTION_POINT_H

#include "asn/NameConstraints.h"

#include <botan/asn1_obj.h>

#include <cstdint>
#include <utility>
#include <vector>

namespace x509cert {

// ReasonFlags as bits 0-8 of the value (bit 1 keyCompromise ... bit 8
// aACompromise); every reason a list can cover.
constexpr uint16_t all_reasons = 0x1FE;

// A DistributionPointName: full names, or one RDN relative to the list's
// issuer.
struct DistributionPointName {
    bool present = false;
    std::vector<GeneralName> full;
    std::vector<std::pair<Botan::OID, Botan::ASN1_String>> relative;
};

struct CrlDistributionPoint {
    DistributionPointName name;
    uint16_t reasons = all_reasons;
    std::vector<GeneralName> crl_issuers;
};

}  // namespace x509cert

#endif
