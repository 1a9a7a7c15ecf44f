// Certificates as clients import and post them (PEM or DER): the parser and
// every reader of the parsed certificate, the check of its names against
// its own name constraints, and the DN text of its names.
#include <cstdint>
#include <exception>
#include <vector>

#include "asn/DnText.h"
#include "asn/NameConstraints.h"
#include "asn/x509Certificate.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const x509cert::x509Certificate certificate(std::vector<uint8_t>(data, data + size));
        certificate.serial_number();
        certificate.issuer_name();
        certificate.subject_name();
        certificate.validity();
        certificate.public_key_bits();
        certificate.public_key_algorithm();
        certificate.public_key_parameters();
        certificate.digest_param_set();
        certificate.signature_algorithm();
        certificate.signature();
        certificate.tbs_data();
        certificate.key_usage();
        certificate.extended_key_usage();
        certificate.authority_key_id();
        certificate.subject_key_id();
        certificate.x509_version();
        certificate.public_key_parameter_bytes();
        certificate.issuer_alt_name();
        certificate.subject_alt_name();
        certificate.crl_distribution_points();
        certificate.authority_info_access();
        x509cert::dn_text(certificate.data().subject);
        x509cert::check_names(certificate.data().name_constraints, certificate);
    } catch (const std::exception&) {
    }
    return 0;
}
