// The signed envelope shared by certificates and CRLs.
#ifndef TALVEX_ASN_X509OBJECT_H
#define TALVEX_ASN_X509OBJECT_H

#include <botan/asn1_obj.h>

#include <cstdint>
#include <vector>

struct X509Object {
    std::vector<uint8_t> tbs_contents;  // content octets of the TBS SEQUENCE
    std::vector<uint8_t> signature;     // signatureValue without the unused-bits octet
    Botan::AlgorithmIdentifier signature_algorithm;
};

#endif
