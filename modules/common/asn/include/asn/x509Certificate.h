// A parsed X.509 certificate: structure checked once on construction,
// immutable afterwards; copies share the parsed data.
#ifndef TALVEX_ASN_X509CERTIFICATE_H
#define TALVEX_ASN_X509CERTIFICATE_H

#include "asn/ASNModuleException.h"
#include "asn/DistributionPoint.h"
#include "asn/NameConstraints.h"
#include "asn/X509Object.h"

#include <botan/asn1_obj.h>
#include <botan/key_constraint.h>
#include <botan/pkix_types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct X509CertificateData {
    std::vector<uint8_t> serial;
    Botan::AlgorithmIdentifier inner_signature_algorithm;
    Botan::X509_DN issuer;
    Botan::X509_DN subject;
    std::vector<uint8_t> issuer_dn_bits;
    std::vector<uint8_t> subject_dn_bits;
    // As written: 13 characters for UTCTime, 15 for GeneralizedTime.
    std::string not_before;
    std::string not_after;
    std::vector<uint8_t> public_key_info_contents;
    std::vector<uint8_t> public_key_info;
    std::vector<uint8_t> public_key_bits;
    std::vector<uint8_t> public_key_bits_sha1;
    Botan::AlgorithmIdentifier public_key_algorithm;
    std::vector<uint8_t> issuer_unique_id;
    std::vector<uint8_t> subject_unique_id;
    Botan::Extensions extensions;
    std::vector<Botan::OID> extended_key_usage;
    std::vector<uint8_t> authority_key_id;
    std::vector<uint8_t> subject_key_id;
    std::vector<Botan::OID> certificate_policies;
    std::vector<std::string> crl_distribution_points;
    std::string ocsp_responder;
    std::vector<std::string> ca_issuers;
    std::vector<uint8_t> issuer_dn_sha256;
    std::vector<uint8_t> subject_dn_sha256;
    std::string sha1_fingerprint;
    std::string sha256_fingerprint;
    Botan::AlternativeName subject_alternative_name;
    Botan::AlternativeName issuer_alternative_name;
    x509cert::NameConstraints name_constraints;
    size_t version = 0;
    size_t path_length_constraint = 0;
    Botan::Key_Constraints key_constraints = Botan::NO_CONSTRAINTS;
    bool self_signed = false;
    bool ca_certificate = false;
    bool serial_negative = false;
    // The first critical extension that the service does not process, as
    // dotted OID text; empty when there is none.
    std::string unprocessed_critical_extension;
    // cA of basicConstraints, whatever the key usage.
    bool basic_constraints_ca = false;
    // The names of the CRL distribution points that the issuer's own lists
    // serve (points without a cRLIssuer), as keys that compare equal exactly
    // when the names are.
    std::vector<std::string> distribution_point_keys;
    // Every CRL distribution point as path validation matches it.
    std::vector<x509cert::CrlDistributionPoint> distribution_points;
    // The policy extensions as path validation processes them (RFC 5280
    // 6.1): whether certificatePolicies is present and names a policy twice;
    // the mappings (issuer's, subject's policy); the skip counts, -1 where
    // absent.
    bool policies_present = false;
    bool policies_repeated = false;
    std::vector<std::pair<std::string, std::string>> policy_mappings;
    long require_explicit_policy = -1;
    long inhibit_policy_mapping = -1;
    long inhibit_any_policy = -1;
    // basicConstraints' pathLenConstraint whenever cA is set, whatever the
    // key usage; -1 when absent.
    long path_limit = -1;
    bool key_usage_present = false;
    // The inner and outer signature AlgorithmIdentifiers have the same
    // parameters, byte for byte (absent and NULL differ; RFC 5280 4.1.1.2).
    bool signature_algorithms_identical = true;
};

namespace x509cert {

// "-" when negative, then the magnitude as upper-case hexadecimal pairs; "00"
// for an empty magnitude.
std::string serial_text(const std::vector<uint8_t>& magnitude, bool negative);

class x509Certificate {
public:
    // PEM (any label) or DER. Throws Botan's error for empty input, a
    // Botan::Decoding_Error for bad PEM framing and ASNModuleException for
    // every structure error.
    explicit x509Certificate(std::vector<uint8_t> bytes);

    // The magnitude of the serial (empty for 0); its sign is in data().
    std::vector<uint8_t> serial_number() const;
    // The serial as openssl shows it: "-" when negative, then the magnitude
    // in upper-case hexadecimal pairs, "00" for 0.
    std::string serial_text() const;
    std::string issuer_name() const;
    std::string subject_name() const;
    // not before, not after: 13 characters for UTCTime, 15 for GeneralizedTime.
    std::vector<std::string> validity() const;
    std::vector<uint8_t> public_key_bits() const;
    std::string public_key_algorithm() const;
    // Parameter set OID, then digest parameter set OID when present.
    // Throws Botan's decoding error when the parameters fit neither form.
    std::vector<std::string> public_key_parameters() const;
    std::string digest_param_set() const;
    std::string signature_algorithm() const;
    std::vector<uint8_t> signature() const;
    // The TBSCertificate as it was signed.
    std::vector<uint8_t> tbs_data() const;
    std::vector<std::string> key_usage() const;
    std::vector<std::string> extended_key_usage() const;
    std::vector<uint8_t> authority_key_id() const;
    std::vector<uint8_t> subject_key_id() const;

    size_t x509_version() const;
    std::vector<uint8_t> public_key_parameter_bytes() const;
    // "TYPE=value" per entry, types in name order (DN, DNS, IP, RFC822, URI).
    std::vector<std::string> issuer_alt_name() const;
    std::vector<std::string> subject_alt_name() const;
    std::vector<std::string> crl_distribution_points() const;
    // "ocsp_responder=<url>" when present, then the CA-issuers URLs.
    std::vector<std::string> authority_info_access() const;

    // The parsed fields, for readers that need more than the accessors.
    const X509CertificateData& data() const { return *data_; }

private:
    void parse_tbs();

    std::shared_ptr<X509Object> object_;
    std::shared_ptr<X509CertificateData> data_;
};

}  // namespace x509cert

#endif
