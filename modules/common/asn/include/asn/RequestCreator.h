// Builder of a PKCS#10 certificate request. It signs nothing: the caller
// signs encode_request_info() and hands the signature back.
#ifndef TALVEX_ASN_REQUESTCREATOR_H
#define TALVEX_ASN_REQUESTCREATOR_H

#include "asn/ASNModuleException.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace asnmodule {

class RequestCreator {
public:
    RequestCreator() = default;
    virtual ~RequestCreator() = default;

    RequestCreator& set_version(uint64_t version);
    // Appends the pairs of "name=value;..."; the value is all that follows
    // the first "=", trimmed. A part without "=" or with nothing after it
    // throws std::out_of_range, the pairs before it stay.
    RequestCreator& set_subject(const std::string& subject);
    RequestCreator& set_public_key_algorithm(const std::string& oid);
    RequestCreator& set_public_key_parameters(const std::vector<std::string>& oids);
    // The key bytes; kept as the DER OCTET STRING that holds them.
    RequestCreator& set_public_key(const std::vector<uint8_t>& key);
    // Botan Key_Constraints flags (digitalSignature 0x8000 ... decipherOnly 0x80).
    RequestCreator& set_key_usage(uint32_t flags);
    RequestCreator& set_extended_key_usage(const std::vector<std::string>& oids);
    // One more attribute of the request, written as a UTF8String.
    RequestCreator& set_attribute(const std::string& oid, const std::string& value);
    RequestCreator& set_signature(const std::string& oid, const std::vector<uint8_t>& parameters,
                                  const std::vector<uint8_t>& signature);

    // DER CertificationRequestInfo, also kept for encode_request. Botan
    // errors become ASNModuleException; the kept bytes stay as they were.
    // Subject names are the names DN texts are written with, Botan's names
    // or dotted OIDs; a value its attribute's type or bound cannot hold is
    // refused with ASNModuleException naming the attribute and the reason.
    std::vector<uint8_t> encode_request_info();
    // DER CertificationRequest of the kept request info and the signature.
    std::vector<uint8_t> encode_request() const;

private:
    uint64_t version_ = 0;
    std::vector<std::pair<std::string, std::string>> subject_;
    std::string public_key_algorithm_;
    std::vector<std::string> public_key_parameters_;
    std::vector<uint8_t> public_key_;
    uint32_t key_usage_ = 0;
    std::vector<std::string> extended_key_usage_;
    std::string signature_algorithm_;
    std::vector<uint8_t> signature_parameters_;
    std::vector<uint8_t> signature_;
    std::vector<uint8_t> request_info_;
    std::string attribute_oid_;
    std::string attribute_value_;
};

}  // namespace asnmodule

#endif
