// Builder of a CMS ContentInfo holding a SignedData. It signs nothing: the
// caller signs encode_signed_attributes() and hands the signature back.
#ifndef TALVEX_ASN_CMSCREATOR_H
#define TALVEX_ASN_CMSCREATOR_H

#include "asn/ASNModuleException.h"
#include "asn/DnText.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace asnmodule {

class CmsCreator {
public:
    // (OID text, value) pairs; the value is bytes held in a string.
    using Attributes = std::vector<std::pair<std::string, std::string>>;

    struct AlgorithmId {
        std::string oid;
        std::vector<std::string> parameters;
    };

    struct SignerInfo {
        int64_t version = 1;
        NamePairs issuer;
        // The issuer's Name as the certificate encodes it; when present it is
        // written instead of a Name made from `issuer`.
        std::vector<uint8_t> issuer_der;
        std::vector<uint8_t> serial_number;
        AlgorithmId digest_algorithm;
        Attributes signed_attributes;
        Attributes unsigned_attributes;
        AlgorithmId signature_algorithm;
        std::vector<uint8_t> signature;
    };

    // Splits a DN text at every separator into (name, value) pairs, each
    // trimmed; a trailing separator adds nothing, empty pieces stay.
    static NamePairs parse_name(const std::string& text, const std::string& separator);

    CmsCreator& set_signed_data(int32_t version);
    CmsCreator& add_digest_algorithm(const std::string& oid, const std::vector<std::string>& parameters);
    CmsCreator& set_content(const std::string& content_type, const std::vector<uint8_t>& content);
    // DER or PEM certificates; PEM ones are decoded when encoding.
    CmsCreator& set_certificates(const std::vector<std::vector<uint8_t>>& certificates);
    // The issuer as DN text; one value per attribute OID, the first one given.
    CmsCreator& add_signer(const std::string& issuer, const std::vector<uint8_t>& serial_number,
                           const std::string& digest_oid, const std::vector<std::string>& digest_parameters,
                           const std::string& signature_oid, const std::vector<std::string>& signature_parameters,
                           const Attributes& signed_attributes, const Attributes& unsigned_attributes);
    // The same with the issuer's DER Name taken as it stands (the signer
    // certificate's own bytes), so that a peer finds the certificate by it.
    CmsCreator& add_signer(const std::vector<uint8_t>& issuer_der, const std::vector<uint8_t>& serial_number,
                           const std::string& digest_oid, const std::vector<std::string>& digest_parameters,
                           const std::string& signature_oid, const std::vector<std::string>& signature_parameters,
                           const Attributes& signed_attributes, const Attributes& unsigned_attributes);
    // Appends the ESS signingCertificateV2 attribute to the first signer.
    // Throws ASNModuleException when it cannot be encoded.
    CmsCreator& add_signing_certificate_v2(const std::string& hash_oid, const std::vector<std::string>& hash_parameters,
                                           const std::vector<uint8_t>& certificate_hash);
    // The bytes to sign: the DER SET OF the first signer's signed attributes,
    // or the content when that signer has none.
    std::vector<uint8_t> encode_signed_attributes() const;
    CmsCreator& set_signature(const std::vector<uint8_t>& signature);

    std::vector<uint8_t> encode() const;
    std::vector<uint8_t> encode_signed_data() const;

private:
    SignerInfo& first_signer();
    const SignerInfo& first_signer() const;

    std::string content_type_;
    int64_t version_ = 0;
    std::vector<AlgorithmId> digest_algorithms_;
    std::string encapsulated_content_type_;
    std::vector<uint8_t> encapsulated_content_;
    std::vector<std::vector<uint8_t>> certificates_;
    std::vector<SignerInfo> signers_;
};

}  // namespace asnmodule

#endif
