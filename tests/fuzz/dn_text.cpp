// Distinguished-name text as clients send it: the subject of a request
// ("name=value;..." read by the request builder) and a signer's issuer (read
// by the DN text parser). Oracle: a text that is accepted encodes to a
// Name whose DN text, read again, encodes to the same bytes.
#include <botan/ber_dec.h>
#include <botan/der_enc.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "asn/CmsCreator.h"
#include "asn/DnText.h"
#include "asn/RequestCreator.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes der(const Botan::X509_DN& dn)
{
    Bytes out;
    Botan::DER_Encoder(out).encode(dn);
    return out;
}

// Botan's reader of a Name; it refuses OIDs of two arcs ("1.5", one byte
// of DER) that the builders write as X.690 allows, so such names are left
// out of the round trip.
Botan::X509_DN decoded(const Bytes& bytes)
{
    Botan::X509_DN dn;
    Botan::BER_Decoder(bytes).decode(dn).verify_end();
    return dn;
}

// The subject Name of a request info with this subject text.
Bytes requestSubject(const std::string& subject)
{
    asnmodule::RequestCreator creator;
    creator.set_version(0)
        .set_public_key_algorithm("1.2.643.7.1.1.1.1")
        .set_public_key_parameters({"1.2.643.7.1.2.1.1.1", "1.2.643.7.1.1.2.2"})
        .set_public_key(Bytes(64, 1))
        .set_subject(subject);
    const Bytes info = creator.encode_request_info();
    // CertificationRequestInfo ::= SEQUENCE { version INTEGER, subject Name, ... }
    size_t version = 0;
    Botan::X509_DN dn;
    Botan::BER_Decoder(info).start_cons(Botan::SEQUENCE).decode(version).decode(dn);
    return der(dn);
}

// A signer's issuer Name of this DN text.
Bytes issuerName(const std::string& text)
{
    return der(asnmodule::make_dn(asnmodule::CmsCreator::parse_name(text, ";")));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    Bytes subject;
    try {
        subject = requestSubject(text);
    } catch (const std::exception&) {
    }
    bool readable = true;
    Botan::X509_DN subjectDn;
    try {
        subjectDn = decoded(subject);
    } catch (const Botan::Decoding_Error&) {
        readable = false;
    }
    if (!subject.empty() && readable) {
        const std::string written = x509cert::dn_text(subjectDn);
        Bytes again;
        try {
            again = requestSubject(written);
        } catch (const std::exception& e) {
            FUZZ_CHECK(false, "subject " + fuzz::quoted(text) + " written as " + fuzz::quoted(written) +
                                  " is refused: " + e.what());
        }
        FUZZ_CHECK(again == subject, "subject " + fuzz::quoted(text) + " written as " + fuzz::quoted(written) +
                                         " reads as another name");
    }

    Bytes issuer;
    try {
        issuer = issuerName(text);
    } catch (const std::exception&) {
        return 0;
    }
    Botan::X509_DN issuerDn;
    try {
        issuerDn = decoded(issuer);
    } catch (const Botan::Decoding_Error&) {
        return 0;
    }
    const std::string written = x509cert::dn_text(issuerDn);
    Bytes again;
    try {
        again = issuerName(written);
    } catch (const std::exception& e) {
        FUZZ_CHECK(false, "issuer " + fuzz::quoted(text) + " written as " + fuzz::quoted(written) +
                              " is refused: " + e.what());
    }
    FUZZ_CHECK(again == issuer,
               "issuer " + fuzz::quoted(text) + " written as " + fuzz::quoted(written) + " reads as another name");
    return 0;
}
