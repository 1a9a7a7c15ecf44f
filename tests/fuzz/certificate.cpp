// Certificates as clients import and post them (PEM or DER): the parser and
// every reader of the parsed certificate, the check of its names against
// its own name constraints, and the DN text of its names.
//
// Oracle, a differential against openssl's parser (libcrypto): a DER
// certificate that this parser takes must be one openssl takes too (its
// d2i, both times, and its extension cache without EXFLAG_INVALID but for
// non-critical extensions this parser passes over), and
// then both give the same issuer and subject DER, serial (with its sign),
// validity texts and extension OIDs in order. One that only openssl takes
// is no finding (this parser is stricter where DER and RFC 5280 are: GOST
// signature and key BIT STRINGs). Names with a
// value that openssl does not canonicalise (VisibleString, bytes that are
// no text of their type) are left out of the "only ours" rule.
#include <botan/asn1_str.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdint>
#include <algorithm>
#include <exception>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "OpensslDiff.h"
#include "asn/DnText.h"
#include "asn/NameConstraints.h"
#include "asn/x509Certificate.h"

namespace {

struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

// Whether openssl's name reader canonicalises every value of the name.
bool opensslNameTypes(const Botan::X509_DN& dn)
{
    if (x509cert::dn_text(dn).find("\\x") != std::string::npos)
        return false;
    for (const auto& attribute : dn.dn_info())
        if (attribute.second.tagging() == Botan::VISIBLE_STRING)
            return false;
    return true;
}

// The extensions the parser reads; any other is passed over when it is not
// critical (RFC 5280 4.2).
const char* const kReadExtensions[] = {
    "2.5.29.15", "2.5.29.14", "2.5.29.35", "2.5.29.19", "2.5.29.18", "2.5.29.17",
    "2.5.29.37", "2.5.29.32", "2.5.29.30", "2.5.29.31", "1.3.6.1.5.5.7.1.1",
};

bool readHere(const ASN1_OBJECT* oid)
{
    const std::string text = fuzz::opensslOid(oid);
    return std::find(std::begin(kReadExtensions), std::end(kReadExtensions), text) != std::end(kReadExtensions);
}

// Whether openssl's extension cache finds the certificate valid once the
// extensions that it decodes and this parser passes over are left out
// (RFC 3779's address and AS blocks, say: openssl marks the whole
// certificate invalid when their values do not decode).
bool opensslExtensionsValid(X509* x)
{
    if ((X509_get_extension_flags(x) & EXFLAG_INVALID) == 0)
        return true;
    std::unique_ptr<X509, X509Free> copy(X509_dup(x));
    if (!copy)
        return false;
    bool left = false;
    for (int i = X509_get_ext_count(copy.get()) - 1; i >= 0; --i) {
        X509_EXTENSION* extension = X509_get_ext(copy.get(), i);
        if (X509_EXTENSION_get_critical(extension) || readHere(X509_EXTENSION_get_object(extension)))
            continue;
        void* decoded = X509V3_EXT_d2i(extension);
        if (decoded != nullptr) {
            const X509V3_EXT_METHOD* method = X509V3_EXT_get(extension);
            if (method && method->it)
                ASN1_item_free(static_cast<ASN1_VALUE*>(decoded), ASN1_ITEM_ptr(method->it));
            else if (method && method->ext_free)
                method->ext_free(decoded);
            continue;
        }
        if (X509V3_EXT_get(extension) == nullptr)
            continue;
        X509_EXTENSION_free(X509_delete_ext(copy.get(), i));
        left = true;
    }
    if (!left)
        return false;
    // A fresh parse of the re-encoded copy, for a fresh extension cache
    // (i2d_re_X509_tbs drops the kept encoding of the signed part).
    unsigned char* der = nullptr;
    if (i2d_re_X509_tbs(copy.get(), nullptr) <= 0)
        return false;
    const int length = i2d_X509(copy.get(), &der);
    if (length <= 0)
        return false;
    const unsigned char* at = der;
    std::unique_ptr<X509, X509Free> again(d2i_X509(nullptr, &at, length));
    OPENSSL_free(der);
    return again && (X509_get_extension_flags(again.get()) & EXFLAG_INVALID) == 0;
}

bool looksDer(const uint8_t* data, size_t size)
{
    if (size == 0 || data[0] != 0x30)
        return false;
    const std::string head(reinterpret_cast<const char*>(data), std::min<size_t>(size, 4096 + 11));
    return head.find("-----BEGIN ") == std::string::npos;
}

void differential(const uint8_t* data, size_t size, const std::optional<x509cert::x509Certificate>& ours)
{
    if (!looksDer(data, size))
        return;
    const unsigned char* at = data;
    std::unique_ptr<X509, X509Free> theirs(d2i_X509(nullptr, &at, static_cast<long>(size)));
    bool taken = theirs != nullptr;
    if (taken) {
        taken = !fuzz::opensslTime(X509_get0_notBefore(theirs.get())).empty() &&
                !fuzz::opensslTime(X509_get0_notAfter(theirs.get())).empty() &&
                opensslExtensionsValid(theirs.get());
    }
    if (!ours)
        return;
    const X509CertificateData& d = ours->data();
    if (!taken) {
        // openssl's time check refuses a leap second, which DER times can hold.
        if (fuzz::leapSecond(d.not_before) || fuzz::leapSecond(d.not_after))
            return;
        FUZZ_CHECK(!(opensslNameTypes(d.subject) && opensslNameTypes(d.issuer)),
                   "taken here, refused by openssl: subject " + fuzz::quoted(ours->subject_name()));
        return;
    }
    FUZZ_CHECK(fuzz::opensslName(X509_get_subject_name(theirs.get())) == d.subject_dn_bits, "subject DER differs");
    FUZZ_CHECK(fuzz::opensslName(X509_get_issuer_name(theirs.get())) == d.issuer_dn_bits, "issuer DER differs");
    FUZZ_CHECK(fuzz::opensslSerial(X509_get0_serialNumber(theirs.get())) == ours->serial_text(),
               "serial: openssl " + fuzz::opensslSerial(X509_get0_serialNumber(theirs.get())) + ", ours " +
                   ours->serial_text());
    const std::vector<std::string> validity = ours->validity();
    FUZZ_CHECK(fuzz::opensslTime(X509_get0_notBefore(theirs.get())) == validity.at(0), "notBefore differs");
    FUZZ_CHECK(fuzz::opensslTime(X509_get0_notAfter(theirs.get())) == validity.at(1), "notAfter differs");
    std::vector<std::string> oids;
    for (const auto& oid : d.extensions.get_extension_oids())
        oids.push_back(oid.to_string());
    X509* x = theirs.get();
    FUZZ_CHECK(fuzz::opensslExtensionOids(X509_get_ext_count(x), [x](int i) { return X509_get_ext(x, i); }) == oids,
               "extension OIDs differ");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::optional<x509cert::x509Certificate> parsed;
    try {
        parsed.emplace(std::vector<uint8_t>(data, data + size));
    } catch (const std::exception&) {
    }
    differential(data, size, parsed);
    if (!parsed)
        return 0;
    try {
        const x509cert::x509Certificate& certificate = *parsed;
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
