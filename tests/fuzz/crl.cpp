// Revocation lists as clients import them (PEM or DER): the parser, every
// reader of the parsed list, and its look-up of a certificate.
#include <cstdint>
#include <exception>
#include <memory>
#include <vector>

#include "FuzzCheck.h"
#include "asn/CRL.h"
#include "asn/x509Certificate.h"

namespace {

// A certificate the lists are asked about (its issuer and serial number).
std::unique_ptr<x509cert::x509Certificate> certificate;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    certificate = std::make_unique<x509cert::x509Certificate>(fuzz::fixture("asn/ee256.der"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    try {
        const CRL list(std::vector<uint8_t>(data, data + size));
        list.issuer_name();
        list.this_update();
        list.next_update();
        list.crl_number();
        list.signature();
        list.tbs_data();
        list.version();
        list.signature_algorithm();
        list.authority_key_id();
        for (const auto& entry : list.revoked_entries()) {
            entry.serial_number();
            entry.revocation_time();
            entry.reason_name();
        }
        list.issuing_distribution_point();
        list.is_revoked(*certificate);
        list.covers(*certificate);
    } catch (const std::exception&) {
    }
    return 0;
}
