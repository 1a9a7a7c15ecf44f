// Certificate requests built from what a client posts (subject text,
// extended key usages, one attribute, key usage bits). Oracle: every request
// the builder writes is DER throughout that an independent reader (Botan's
// decoder, with its reader of the requested extensions) takes field by
// field, holding the request info that was signed.
// Input: fields separated by line feeds: subject, key usage bits (two bytes),
// extended key usages joined by ",", attribute OID, attribute value.
#include <botan/ber_dec.h>
#include <botan/der_enc.h>
#include <botan/gost_3410.h>
#include <botan/pkcs10.h>
#include <botan/x509_ext.h>
#include <botan/rng.h>
#include <botan/pkix_types.h>

#include <cstdint>
#include <exception>
#include <sstream>
#include <string>
#include <vector>

#include "AsnWalk.h"
#include "FuzzCheck.h"
#include "asn/RequestCreator.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A public key on a curve whose parameters Botan has right (it checks the
// point): the CryptoPro-A curve, for a fixed private key.
Bytes publicKey;
const std::vector<std::string> publicKeyParameters = {"1.2.643.2.2.35.1", "1.2.643.7.1.1.2.2"};
const char* const publicKeyAlgorithm = "1.2.643.7.1.1.1.1";

std::vector<std::string> split(const std::string& text, char separator)
{
    std::vector<std::string> parts;
    std::stringstream in(text);
    for (std::string part; std::getline(in, part, separator);)
        if (!part.empty())
            parts.push_back(part);
    return parts;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    Botan::Null_RNG rng;
    const Botan::GOST_3410_PrivateKey key(rng, Botan::EC_Group("gost_256A"), Botan::BigInt(123456789));
    Botan::BER_Decoder(key.public_key_bits()).decode(publicKey, Botan::OCTET_STRING).verify_end();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    const std::string subject = fuzz::field(input, '\n', 0);
    const std::string usage = fuzz::field(input, '\n', 1);
    const uint32_t bits =
        usage.size() >= 2 ? (static_cast<uint8_t>(usage[0]) << 8 | static_cast<uint8_t>(usage[1])) & 0xff80 : 0x8000;
    const std::vector<std::string> extendedUsages = split(fuzz::field(input, '\n', 2), ',');
    const std::string attributeOid = fuzz::field(input, '\n', 3);
    const std::string attributeValue = fuzz::field(input, '\n', 4);

    asnmodule::RequestCreator creator;
    Bytes info;
    try {
        creator.set_version(0)
            .set_public_key_algorithm(publicKeyAlgorithm)
            .set_public_key_parameters(publicKeyParameters)
            .set_public_key(publicKey)
            .set_subject(subject)
            .set_key_usage(bits);
        if (!extendedUsages.empty())
            creator.set_extended_key_usage(extendedUsages);
        if (!attributeOid.empty())
            creator.set_attribute(attributeOid, attributeValue);
        info = creator.encode_request_info();
    } catch (const std::exception&) {
        return 0;
    }
    creator.set_signature("1.2.643.7.1.1.3.2", {}, Bytes(64, 9));
    const Bytes request = creator.encode_request();
    try {
        fuzz::walkDer(request);
        // CertificationRequest ::= SEQUENCE { info, signatureAlgorithm, signature BIT STRING }
        // CertificationRequestInfo ::= SEQUENCE { version, subject, subjectPKInfo, [0] attributes }
        Botan::BER_Object infoObject;
        Botan::AlgorithmIdentifier signatureAlgorithm;
        std::vector<uint8_t> signature;
        Botan::BER_Decoder(request)
            .start_cons(Botan::SEQUENCE)
            .get_next(infoObject)
            .decode(signatureAlgorithm)
            .decode(signature, Botan::BIT_STRING)
            .end_cons()
            .verify_end();
        FUZZ_CHECK(Bytes(infoObject.bits(), infoObject.bits() + infoObject.length()) ==
                       Bytes(info.begin() + (info.size() - infoObject.length()), info.end()),
                   "request info changed in " + fuzz::quoted(input));
        size_t version = 1;
        Botan::X509_DN dn;
        Botan::AlgorithmIdentifier keyAlgorithm;
        std::vector<uint8_t> keyBits;
        Botan::BER_Decoder infoDecoder(info);
        Botan::BER_Decoder fields = infoDecoder.start_cons(Botan::SEQUENCE);
        fields.decode(version).decode(dn);
        fields.start_cons(Botan::SEQUENCE).decode(keyAlgorithm).decode(keyBits, Botan::BIT_STRING).end_cons();
        Botan::BER_Decoder set = fields.start_cons(Botan::ASN1_Tag(0), Botan::ASN1_Tag(Botan::CONTEXT_SPECIFIC | Botan::CONSTRUCTED));
        while (set.more_items()) {
            Botan::OID type;
            Botan::BER_Decoder attribute = set.start_cons(Botan::SEQUENCE);
            attribute.decode(type);
            Botan::BER_Decoder values = attribute.start_cons(Botan::SET);
            if (type == Botan::OID("1.2.840.113549.1.9.14")) {
                Botan::Extensions extensions;
                values.decode(extensions);
            } else {
                values.get_next_object();
            }
            values.verify_end();
            attribute.end_cons();
        }
        set.end_cons();
        fields.end_cons();
        FUZZ_CHECK(version == 0, "version " + std::to_string(version) + " in " + fuzz::quoted(input));
    } catch (const Botan::Exception& e) {
        // Botan's reader refuses OIDs of two arcs ("1.2", one byte of DER),
        // which X.690 allows and the builder writes.
        if (std::string(e.what()).find("OID encoding is too short") != std::string::npos)
            return 0;
        FUZZ_CHECK(false, "request of " + fuzz::quoted(input) + " does not read: " + e.what());
    }
    return 0;
}
