// CMS SignedData built from what a client posts (the content, the issuer
// text and serial number of the signer's certificate, signed attributes).
// Oracle: what the builder writes is DER throughout, a ContentInfo of
// id-signedData, and its signed attributes are a DER SET OF.
// Input: fields separated by line feeds: issuer text, serial number bytes,
// attribute OID, attribute value, then the content (the rest).
#include <botan/asn1_obj.h>
#include <botan/ber_dec.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "AsnWalk.h"
#include "FuzzCheck.h"
#include "asn/CmsCreator.h"

namespace {

using Bytes = std::vector<uint8_t>;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string issuer = fuzz::field(input, '\n', 0);
    const std::string serial = fuzz::field(input, '\n', 1);
    const std::string attributeOid = fuzz::field(input, '\n', 2);
    const std::string attributeValue = fuzz::field(input, '\n', 3);
    size_t contentStart = 0;
    for (int i = 0; i < 4 && contentStart != std::string::npos; ++i) {
        contentStart = input.find('\n', contentStart);
        if (contentStart != std::string::npos)
            ++contentStart;
    }
    const std::string content = contentStart == std::string::npos ? std::string() : input.substr(contentStart);

    asnmodule::CmsCreator creator;
    Bytes signedAttributes;
    Bytes cms;
    try {
        asnmodule::CmsCreator::Attributes attributes;
        // signingCertificateV2 takes DER the service makes itself, never a client's.
        if (!attributeOid.empty() && attributeOid != "1.2.840.113549.1.9.16.2.47")
            attributes.emplace_back(attributeOid, attributeValue);
        creator.set_signed_data(1)
            .add_digest_algorithm("1.2.643.7.1.1.2.2", {})
            .set_content("1.2.840.113549.1.7.1", Bytes(content.begin(), content.end()))
            .add_signer(issuer, Bytes(serial.begin(), serial.end()), "1.2.643.7.1.1.2.2", {}, "1.2.643.7.1.1.1.1",
                        {}, attributes, {});
        signedAttributes = creator.encode_signed_attributes();
        creator.set_signature(Bytes(64, 5));
        cms = creator.encode();
    } catch (const std::exception&) {
        return 0;
    }
    try {
        fuzz::walkDer(cms);
        Botan::OID type;
        Botan::BER_Decoder(cms).start_cons(Botan::SEQUENCE).decode(type);
        FUZZ_CHECK(type == Botan::OID("1.2.840.113549.1.7.2"), "content type " + type.to_string());
        if (!attributeOid.empty() && attributeOid != "1.2.840.113549.1.9.16.2.47")
            fuzz::walkDer(signedAttributes);
    } catch (const Botan::Exception& e) {
        FUZZ_CHECK(false, "CMS of " + fuzz::quoted(input) + " does not read: " + e.what());
    }
    return 0;
}
