// openssl's libcrypto as the second reader of certificates and CRLs: what it
// gives for the fields that the differential of the certificate and crl
// targets compares. Only its DER parser is used (no key is decoded, so no
// GOST engine is needed).
#ifndef TALVEX_FUZZ_OPENSSL_DIFF_H
#define TALVEX_FUZZ_OPENSSL_DIFF_H

#include <openssl/asn1.h>
#include <openssl/bn.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace fuzz {

// The serial as openssl shows it: "-" when negative, hexadecimal pairs, "00" for 0.
inline std::string opensslSerial(const ASN1_INTEGER* serial)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text = ASN1_STRING_type(serial) == V_ASN1_NEG_INTEGER ? "-" : "";
    const unsigned char* bytes = ASN1_STRING_get0_data(serial);
    const int length = ASN1_STRING_length(serial);
    if (length == 0)
        return "00";
    for (int i = 0; i < length; ++i) {
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 15];
    }
    return text;
}

// The time's text as written, when openssl takes it as a time.
// A UTCTime or GeneralizedTime text at a leap second (seconds "60"), which
// the DER time types can write and openssl's time check refuses.
inline bool leapSecond(const std::string& time)
{
    const size_t at = time.size() == 13 ? 10 : time.size() == 15 ? 12 : std::string::npos;
    return at != std::string::npos && time.compare(at, 2, "60") == 0;
}

inline std::string opensslTime(const ASN1_TIME* time)
{
    if (time == nullptr || ASN1_TIME_check(time) != 1)
        return "";
    return std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(time)),
                       static_cast<size_t>(ASN1_STRING_length(time)));
}

inline std::vector<uint8_t> opensslName(const X509_NAME* name)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509_NAME(name, &der);
    std::vector<uint8_t> out;
    if (length > 0)
        out.assign(der, der + length);
    OPENSSL_free(der);
    return out;
}

inline std::string opensslOid(const ASN1_OBJECT* object)
{
    char text[256];
    const int length = OBJ_obj2txt(text, sizeof text, object, 1);
    return length > 0 && static_cast<size_t>(length) < sizeof text ? text : "(long OID)";
}

// Every OID of the extensions, in order.
template <class Get>
std::vector<std::string> opensslExtensionOids(int count, Get get)
{
    std::vector<std::string> oids;
    for (int i = 0; i < count; ++i)
        oids.push_back(opensslOid(X509_EXTENSION_get_object(get(i))));
    return oids;
}

}  // namespace fuzz

#endif
