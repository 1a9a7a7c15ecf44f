// Revocation lists as clients import them (PEM or DER): the parser, every
// reader of the parsed list, and its look-up of a certificate.
//
// Oracle, a differential against openssl's parser (libcrypto): a DER list
// that this parser takes must be one openssl takes too (its d2i and every
// time), and then both give the same issuer DER, this and next update texts,
// entries (serial with its sign, revocation date) and extension OIDs in
// order. One that only openssl takes is no finding (this parser is
// stricter: DER INTEGERs, repeated extensions). An issuer with a value that openssl does not canonicalise
// (VisibleString, bytes that are no text of their type) or a time at a leap
// second (which openssl's time check refuses) is left out of the "only ours"
// rule.
#include <botan/asn1_str.h>
#include <botan/der_enc.h>
#include <openssl/x509.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "OpensslDiff.h"
#include "asn/CRL.h"
#include "asn/DnText.h"
#include "asn/x509Certificate.h"

namespace {

struct CrlFree {
    void operator()(X509_CRL* crl) const { X509_CRL_free(crl); }
};

bool opensslNameTypes(const Botan::X509_DN& dn)
{
    if (x509cert::dn_text(dn).find("\\x") != std::string::npos)
        return false;
    for (const auto& attribute : dn.dn_info())
        if (attribute.second.tagging() == Botan::VISIBLE_STRING)
            return false;
    return true;
}

std::vector<uint8_t> sequenceOf(const std::vector<uint8_t>& content)
{
    std::vector<uint8_t> out;
    Botan::DER_Encoder(out).start_cons(Botan::SEQUENCE).raw_bytes(content).end_cons();
    return out;
}

void differential(const uint8_t* data, size_t size, const std::optional<CRL>& ours)
{
    if (size == 0 || data[0] != 0x30)
        return;
    const std::string head(reinterpret_cast<const char*>(data), std::min<size_t>(size, 4096 + 11));
    if (head.find("-----BEGIN ") != std::string::npos)
        return;
    const unsigned char* at = data;
    std::unique_ptr<X509_CRL, CrlFree> theirs(d2i_X509_CRL(nullptr, &at, static_cast<long>(size)));
    X509_CRL* crl = theirs.get();
    bool taken = crl != nullptr && !fuzz::opensslTime(X509_CRL_get0_lastUpdate(crl)).empty() &&
                 (X509_CRL_get0_nextUpdate(crl) == nullptr || !fuzz::opensslTime(X509_CRL_get0_nextUpdate(crl)).empty());
    STACK_OF(X509_REVOKED)* revoked = taken ? X509_CRL_get_REVOKED(crl) : nullptr;
    for (int i = 0; taken && i < sk_X509_REVOKED_num(revoked); ++i)
        taken = !fuzz::opensslTime(X509_REVOKED_get0_revocationDate(sk_X509_REVOKED_value(revoked, i))).empty();
    if (!ours)
        return;
    const CRLData& d = ours->data();
    if (!taken) {
        bool leap = fuzz::leapSecond(ours->this_update()) || fuzz::leapSecond(ours->next_update().value_or(""));
        for (const auto& entry : d.revoked)
            leap = leap || fuzz::leapSecond(entry->revocation_time());
        if (leap)
            return;
        FUZZ_CHECK(!opensslNameTypes(d.issuer), "taken here, refused by openssl: issuer " +
                                                    fuzz::quoted(ours->issuer_name()));
        return;
    }
    FUZZ_CHECK(fuzz::opensslName(X509_CRL_get_issuer(crl)) == sequenceOf(d.issuer.get_bits()),
               "issuer DER differs");
    FUZZ_CHECK(fuzz::opensslTime(X509_CRL_get0_lastUpdate(crl)) == ours->this_update(), "thisUpdate differs");
    FUZZ_CHECK((X509_CRL_get0_nextUpdate(crl) == nullptr ? std::string() : fuzz::opensslTime(X509_CRL_get0_nextUpdate(crl))) ==
                   ours->next_update().value_or(""),
               "nextUpdate differs");
    const std::vector<CRL::RevokedCertData> entries = ours->revoked_entries();
    // A list without entries has no stack (whose count is then -1).
    const size_t theirCount = revoked == nullptr ? 0 : static_cast<size_t>(sk_X509_REVOKED_num(revoked));
    FUZZ_CHECK(theirCount == entries.size(), "entry count differs");
    // openssl keeps its entries sorted by serial; compare as sets of (serial, date).
    std::vector<std::string> mine, its;
    for (const auto& entry : entries)
        mine.push_back(entry.serial_text() + "/" + entry.revocation_time());
    for (int i = 0; i < sk_X509_REVOKED_num(revoked); ++i) {
        const X509_REVOKED* r = sk_X509_REVOKED_value(revoked, i);
        its.push_back(fuzz::opensslSerial(X509_REVOKED_get0_serialNumber(r)) + "/" +
                      fuzz::opensslTime(X509_REVOKED_get0_revocationDate(r)));
    }
    std::sort(mine.begin(), mine.end());
    std::sort(its.begin(), its.end());
    FUZZ_CHECK(mine == its, "entries differ");
    std::vector<std::string> oids;
    for (const auto& oid : d.extensions.get_extension_oids())
        oids.push_back(oid.to_string());
    FUZZ_CHECK(fuzz::opensslExtensionOids(X509_CRL_get_ext_count(crl), [crl](int i) { return X509_CRL_get_ext(crl, i); }) ==
                   oids,
               "extension OIDs differ");
}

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
    std::optional<CRL> parsed;
    try {
        parsed.emplace(std::vector<uint8_t>(data, data + size));
    } catch (const std::exception&) {
    }
    differential(data, size, parsed);
    if (!parsed)
        return 0;
    try {
        const CRL& list = *parsed;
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
            entry.serial_text();
            entry.revocation_time();
            entry.reason_name();
        }
        list.issuing_distribution_point();
        list.is_revoked(*certificate);
        list.covers(*certificate);
        list.unusable_reason();
    } catch (const std::exception&) {
    }
    return 0;
}
