// A parsed X.509 certificate revocation list: structure checked once on
// construction, immutable afterwards; copies share the parsed data.
#ifndef TALVEX_ASN_CRL_H
#define TALVEX_ASN_CRL_H

#include "asn/ASNModuleException.h"
#include "asn/DistributionPoint.h"
#include "asn/X509Object.h"

#include <botan/asn1_obj.h>
#include <botan/pkix_types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace x509cert {
class x509Certificate;
}

struct RevokedCertDataStruct {
    std::vector<uint8_t> serial;  // magnitude, as the certificate keeps it
    bool serial_negative = false;
    std::string revocation_time;  // as written
    uint32_t reason = 0;
    Botan::Extensions entry_extensions;
    // The certificate issuer of the entry in an indirect list (its own
    // certificateIssuer, or the one of the entry before); empty for the
    // list's issuer.
    std::vector<x509cert::GeneralName> certificate_issuer;
};

struct CRLData;

class CRL {
public:
    // One revoked entry; copies share it.
    class RevokedCertData {
    public:
        explicit RevokedCertData(std::shared_ptr<RevokedCertDataStruct> data) : data_(std::move(data)) {}
        std::vector<uint8_t> serial_number() const { return data_->serial; }
        // As openssl shows it (x509cert::serial_text).
        std::string serial_text() const;
        // 13 characters for UTCTime, 15 for GeneralizedTime.
        std::string revocation_time() const { return data_->revocation_time; }
        uint32_t reason() const { return data_->reason; }
        std::string reason_name() const;
        const RevokedCertDataStruct& data() const { return *data_; }

    private:
        std::shared_ptr<RevokedCertDataStruct> data_;
    };

    // PEM (any label) or DER. Throws Botan's error for empty input, a
    // Botan::Decoding_Error for bad PEM framing and ASNModuleException for
    // every structure error.
    explicit CRL(std::vector<uint8_t> bytes);

    std::string issuer_name() const;
    std::string this_update() const;
    std::optional<std::string> next_update() const;
    size_t crl_number() const;
    std::vector<uint8_t> signature() const;
    // The TBSCertList as it was signed.
    std::vector<uint8_t> tbs_data() const;
    // The first entry of the certificate's serial (sign included) decides,
    // of those that are its issuer's: an entry whose certificateIssuer names
    // another issuer is that issuer's certificate.
    bool is_revoked(const x509cert::x509Certificate& certificate) const;
    // Why the list may not be used (RFC 5280 5.2, 5.3: a critical list or
    // entry extension that is not processed here); empty when it may.
    std::string unusable_reason() const;
    // Whether the list stands for the certificate's whole revocation check
    // (RFC 5280 6.3.3): its issuing distribution point names one of the
    // certificate's distribution points, or none; its scope takes in user or
    // CA certificates as the certificate is one; it covers every reason and
    // no other issuer's certificates; it is no delta list.
    bool covers(const x509cert::x509Certificate& certificate) const;

    size_t version() const;
    std::string signature_algorithm() const;
    std::vector<uint8_t> authority_key_id() const;
    std::vector<RevokedCertData> revoked_entries() const;
    // "type: value " for every name of the issuing distribution point.
    std::string issuing_distribution_point() const;

    const CRLData& data() const { return *data_; }

private:
    void parse_tbs();

    std::shared_ptr<CRLData> data_;
    std::shared_ptr<X509Object> object_;
};

struct CRLData {
    size_t version = 0;
    Botan::OID signature_algorithm;
    Botan::X509_DN issuer;
    std::string this_update;  // as written
    std::string next_update;  // empty when absent
    std::vector<std::shared_ptr<CRL::RevokedCertData>> revoked;
    // Positions in `revoked`, ordered by the serial bytes that is_revoked
    // compares (shorter first, then bytewise), equal serials in list order.
    std::vector<uint32_t> by_serial;
    Botan::Extensions extensions;
    std::vector<uint8_t> extension_bytes;
    size_t crl_number = 0;
    std::vector<uint8_t> authority_key_id;
    std::string issuing_distribution_point;
    bool only_user_certs = false;
    bool only_ca_certs = false;
    bool only_attribute_certs = false;
    bool only_some_reasons = false;
    bool indirect = false;
    bool delta = false;
    // The names of the issuing distribution point, as the certificate keeps
    // those of its CRL distribution points; empty when it names none.
    std::vector<std::string> point_keys;
    std::string unusable_reason;
    // The issuing distribution point's name and reasons as path validation
    // matches them.
    x509cert::DistributionPointName point_name;
    uint16_t reasons = x509cert::all_reasons;
    // BaseCRLNumber of a delta list.
    size_t delta_base = 0;
    // What the profile rules of path validation read (RFC 5280 5.1.1.2,
    // 5.2.3): the inner and outer AlgorithmIdentifiers byte for byte equal,
    // the CRL number marked critical.
    bool signature_algorithms_identical = true;
    bool crl_number_critical = false;
};

#endif
