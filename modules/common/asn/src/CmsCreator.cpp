/*
 * Builds a CMS SignedData message as DER. The setters only gather data: version, digest
 * algorithms, content, certificates and signers. encode() then writes it all inside a ContentInfo.
 * The call order matters for signing: add a signer, add its signing certificate attribute if
 * wanted, sign the bytes from encode_signed_attributes(), hand the result to set_signature(), then
 * call encode(). The calls that take no signer argument work on the first signer. Attributes
 * travel as pairs of OID text and value string, and the OID decides how the value is encoded.
 */
#include "asn/CmsCreator.h"

#include "AsnCommon.h"

#include <botan/asn1_time.h>
#include <botan/bigint.h>
#include <botan/der_enc.h>
#include <botan/exceptn.h>

#include <algorithm>
#include <functional>
#include <stdexcept>

namespace asnmodule {

namespace {

const char* const kSignedData = "1.2.840.113549.1.7.2";
// attribute_value() compares the attribute's OID with these as text, so an attribute is recognised
// only in exactly this dotted form.
const char* const kContentType = "1.2.840.113549.1.9.3";
const char* const kMessageDigest = "1.2.840.113549.1.9.4";
const char* const kSigningTime = "1.2.840.113549.1.9.5";
const char* const kSigningCertificateV2 = "1.2.840.113549.1.9.16.2.47";

using Bytes = std::vector<uint8_t>;

using asndetail::der_of;

// A Botan error while writing an attribute's value, told apart from an
// attribute OID that Botan refused.
struct ValueError {
    std::string message;
};

// Writes SEQUENCE { OID, parameters }. Without parameters an explicit NULL is written rather than
// nothing; otherwise the parameters are a SEQUENCE of the given OIDs, in the order given.
void encode_algorithm(Botan::DER_Encoder& der, const CmsCreator::AlgorithmId& algorithm) {
    der.start_cons(Botan::SEQUENCE).encode(Botan::OID(algorithm.oid));
    if (algorithm.parameters.empty()) {
        der.encode_null();
    } else {
        der.start_cons(Botan::SEQUENCE);
        for (const auto& oid : algorithm.parameters) der.encode(Botan::OID(oid));
        der.end_cons();
    }
    der.end_cons();
}

// The string's meaning depends on the attribute: dotted OID text for the content type, time text
// for the signing time, and raw bytes held in a std::string for the other two.
Bytes attribute_value(const std::string& oid, const std::string& value) {
    return der_of([&](Botan::DER_Encoder& der) {
        if (oid == kContentType) {
            der.encode(Botan::OID(value));
        } else if (oid == kSigningTime) {
            // The length picks the type: YYMMDDHHMMSSZ has 13 characters and is a UTCTime,
            // YYYYMMDDHHMMSSZ has 15 because of the four-digit year and is a GeneralizedTime.
            if (value.size() == 13)
                der.encode(Botan::ASN1_Time(value, Botan::UTC_TIME));
            else if (value.size() == 15)
                der.encode(Botan::ASN1_Time(value, Botan::GENERALIZED_TIME));
            else
                throw Botan::Invalid_Argument("Signing time \"" + value + "\" is neither UTCTime nor GeneralizedTime");
        } else if (oid == kMessageDigest) {
            der.encode(reinterpret_cast<const uint8_t*>(value.data()), value.size(), Botan::OCTET_STRING);
        } else if (oid == kSigningCertificateV2) {
            // The value is already complete DER, made by add_signing_certificate_v2(), so it is
            // copied as it stands; encoding it as an OCTET STRING would wrap it a second time.
            der.raw_bytes(reinterpret_cast<const uint8_t*>(value.data()), value.size());
        }
    });
}

// SEQUENCE { OID, SET { value } }; the OID's own error passes unchanged,
// a value error comes as ValueError.
Bytes encode_attribute(const std::pair<std::string, std::string>& attribute) {
    // Built outside the try block so that a refused OID leaves as Botan's exception and is not
    // turned into a ValueError.
    const Botan::OID oid(attribute.first);
    Bytes value;
    try {
        value = attribute_value(attribute.first, attribute.second);
    } catch (const Botan::Exception& e) {
        throw ValueError{e.what()};
    }
    return der_of([&](Botan::DER_Encoder& der) {
        der.start_cons(Botan::SEQUENCE).encode(oid).start_cons(Botan::SET).raw_bytes(value).end_cons().end_cons();
    });
}

// The attributes in DER SET order: the order they are signed in and written in.
std::vector<Bytes> sorted_attributes(const CmsCreator::Attributes& attributes) {
    std::vector<Bytes> encoded;
    for (const auto& attribute : attributes) encoded.push_back(encode_attribute(attribute));
    // Compares whole encodings byte by byte. As each starts with 0x30 and its length, short
    // attributes come first: a content type of id-data (30 18), a UTCTime signing time (30 1C), a
    // 32-byte message digest (30 2F).
    std::sort(encoded.begin(), encoded.end());
    return encoded;
}

// The first attribute with an OID wins; a later one with the same OID text is dropped silently.
void add_attribute(CmsCreator::Attributes& to, const std::pair<std::string, std::string>& attribute) {
    const bool known = std::any_of(to.begin(), to.end(), [&](const auto& a) { return a.first == attribute.first; });
    if (!known) to.push_back(attribute);
}

// The signer's issuer Name: its own DER when given, else made from the pairs.
void encode_issuer(Botan::DER_Encoder& der, const CmsCreator::SignerInfo& signer) {
    // The given DER keeps the issuer byte for byte. A Name rebuilt by make_dn() chooses its string
    // types anew, such as NumericString for a value of digits only, so it may differ from the one
    // in the certificate.
    if (!signer.issuer_der.empty())
        der.raw_bytes(signer.issuer_der);
    else
        der.encode(make_dn(signer.issuer));
}

}  // namespace

// Splits text such as "CN=Ann; O=Org" with separator ";" into {CN, Ann} and {O, Org}. Only the
// first '=' of a piece divides it, so a value may contain more of them; a piece without '='
// becomes a name with an empty value. An empty separator makes the whole text one piece.
NamePairs CmsCreator::parse_name(const std::string& text, const std::string& separator) {
    NamePairs pairs;
    if (text.empty()) return pairs;

    auto addPiece = [&pairs](const std::string& piece) {
        const size_t eq = piece.find('=');
        if (eq == std::string::npos)
            pairs.emplace_back(trim(piece), std::string());
        else
            pairs.emplace_back(trim(piece.substr(0, eq)), trim(piece.substr(eq + 1)));
    };

    size_t position = 0;
    if (!separator.empty()) {
        for (size_t found = text.find(separator, position); found != std::string::npos;
             found = text.find(separator, position)) {
            addPiece(text.substr(position, found - position));
            position = found + separator.size();
        }
    }
    // The piece after the last separator. Text that ends in the separator, as dn_text() writes it,
    // has nothing left here and so gives no empty last pair.
    if (position < text.size()) addPiece(text.substr(position));
    return pairs;
}

// Besides the version, this sets the content type that encode() tests before it fills the message
// with SignedData.
CmsCreator& CmsCreator::set_signed_data(int32_t version) {
    content_type_ = kSignedData;
    version_ = version;
    return *this;
}

// add_signer() does not add its digest to this list, so the caller names the digest algorithms
// here as well.
CmsCreator& CmsCreator::add_digest_algorithm(const std::string& oid, const std::vector<std::string>& parameters) {
    digest_algorithms_.push_back({oid, parameters});
    return *this;
}

// Empty content makes a detached signature: encode_signed_data() then writes the content type
// alone and leaves out the [0] field.
CmsCreator& CmsCreator::set_content(const std::string& content_type, const std::vector<uint8_t>& content) {
    encapsulated_content_type_ = content_type;
    encapsulated_content_ = content;
    return *this;
}

// Replaces the earlier list. Each certificate may be DER or PEM; they are converted in
// encode_signed_data(), so a bad one is reported there and not here.
CmsCreator& CmsCreator::set_certificates(const std::vector<std::vector<uint8_t>>& certificates) {
    certificates_ = certificates;
    return *this;
}

CmsCreator& CmsCreator::add_signer(const std::string& issuer, const std::vector<uint8_t>& serial_number,
                                   const std::string& digest_oid, const std::vector<std::string>& digest_parameters,
                                   const std::string& signature_oid,
                                   const std::vector<std::string>& signature_parameters,
                                   const Attributes& signed_attributes, const Attributes& unsigned_attributes) {
    SignerInfo signer;
    // In CMS, version 1 goes with a signer identified by issuer and serial number, which is the
    // form written here.
    signer.version = 1;
    signer.issuer = parse_name(issuer, ";");
    signer.serial_number = serial_number;
    signer.digest_algorithm = {digest_oid, digest_parameters};
    signer.signature_algorithm = {signature_oid, signature_parameters};
    for (const auto& attribute : signed_attributes) add_attribute(signer.signed_attributes, attribute);
    for (const auto& attribute : unsigned_attributes) add_attribute(signer.unsigned_attributes, attribute);
    signers_.push_back(std::move(signer));
    return *this;
}

// For an issuer already at hand as DER. It adds the signer through the text overload with an empty
// issuer, which gives no name pairs, and then stores the DER that encode_issuer() prefers.
CmsCreator& CmsCreator::add_signer(const std::vector<uint8_t>& issuer_der, const std::vector<uint8_t>& serial_number,
                                   const std::string& digest_oid, const std::vector<std::string>& digest_parameters,
                                   const std::string& signature_oid,
                                   const std::vector<std::string>& signature_parameters,
                                   const Attributes& signed_attributes, const Attributes& unsigned_attributes) {
    // A Name is a SEQUENCE, whose tag is 0x30; nothing beyond that first byte is looked at. The
    // check comes before the signer is added, so a refused call leaves the list of signers as it
    // was.
    if (issuer_der.empty() || issuer_der.front() != 0x30)
        throw ASNModuleException("CMS signer issuer is not a DER Name");
    add_signer(std::string(), serial_number, digest_oid, digest_parameters, signature_oid, signature_parameters,
               signed_attributes, unsigned_attributes);
    signers_.back().issuer_der = issuer_der;
    return *this;
}

// Returns a reference into signers_, so it should not be kept across a later add_signer(). Throws
// when no signer has been added.
CmsCreator::SignerInfo& CmsCreator::first_signer() {
    if (signers_.empty()) throw ASNModuleException("CMS builder has no signer");
    return signers_.front();
}

const CmsCreator::SignerInfo& CmsCreator::first_signer() const {
    if (signers_.empty()) throw ASNModuleException("CMS builder has no signer");
    return signers_.front();
}

// Adds the signed attribute that ties the signature to one certificate by its hash, issuer and
// serial number. It needs a signer and must run before encode_signed_attributes(), because it
// changes the bytes to be signed.
CmsCreator& CmsCreator::add_signing_certificate_v2(const std::string& hash_oid,
                                                   const std::vector<std::string>& hash_parameters,
                                                   const std::vector<uint8_t>& certificate_hash) {
    SignerInfo& signer = first_signer();
    Bytes value;
    try {
        value = der_of([&](Botan::DER_Encoder& der) {
            // The three levels are SigningCertificateV2, its list of certificates and the single
            // ESSCertIDv2 in that list; the last three end_cons() close them.
            der.start_cons(Botan::SEQUENCE).start_cons(Botan::SEQUENCE).start_cons(Botan::SEQUENCE);
            encode_algorithm(der, {hash_oid, hash_parameters});
            // After the hash comes IssuerSerial: a SEQUENCE holding GeneralNames and the serial
            // number. The issuer is a directoryName, tag [4], which is explicit because a Name is
            // a CHOICE.
            der.encode(certificate_hash, Botan::OCTET_STRING)
                .start_cons(Botan::SEQUENCE)
                .start_cons(Botan::SEQUENCE)
                .start_cons(Botan::ASN1_Tag(4), Botan::CONTEXT_SPECIFIC);
            encode_issuer(der, signer);
            // Closes [4] and GeneralNames before the serial number, which belongs to IssuerSerial.
            // The serial's bytes are read as an unsigned big-endian number, so 9C is written as 02
            // 02 00 9C and stays positive.
            der.end_cons()
                .end_cons()
                .encode(Botan::BigInt(signer.serial_number.data(), signer.serial_number.size()))
                .end_cons();
            der.end_cons().end_cons().end_cons();
        });
    } catch (const Botan::Exception& e) {
        throw ASNModuleException(e.what());
    }
    signer.signed_attributes.emplace_back(kSigningCertificateV2, std::string(value.begin(), value.end()));
    return *this;
}

// Returns the bytes the first signer has to sign. A ValueError becomes an ASNModuleException,
// while Botan's error for a refused attribute OID passes through unchanged.
std::vector<uint8_t> CmsCreator::encode_signed_attributes() const {
    const SignerInfo& signer = first_signer();
    // Without signed attributes the signature covers the content itself; encode_signed_data()
    // makes the same emptiness test and then omits the field.
    if (signer.signed_attributes.empty()) return encapsulated_content_;
    std::vector<Bytes> attributes;
    try {
        attributes = sorted_attributes(signer.signed_attributes);
    } catch (const ValueError& e) {
        throw ASNModuleException(e.message);
    }
    return der_of([&](Botan::DER_Encoder& der) {
        // CMS signs the attributes under the SET tag 0x31, although the message carries the same
        // bytes under [0], tag 0xA0.
        der.start_cons(Botan::SET);
        for (const auto& attribute : attributes) der.raw_bytes(attribute);
        der.end_cons();
    });
}

// The signature covers the output of encode_signed_attributes(), so the first signer's signed
// attributes, or the content when there are none, must not change after signing.
CmsCreator& CmsCreator::set_signature(const std::vector<uint8_t>& signature) {
    first_signer().signature = signature;
    return *this;
}

std::vector<uint8_t> CmsCreator::encode_signed_data() const {
    const auto fail = [](const std::string& message) { return ASNModuleException(message); };
    std::vector<Bytes> certificates;
    try {
        // Converted ahead of the encoding so that a decoding error keeps its own text, while other
        // Botan errors get the prefix. Decoding_Error derives from Botan's Exception and must be
        // caught first.
        for (const auto& certificate : certificates_) certificates.push_back(asndetail::der_or_pem(certificate));
    } catch (const Botan::Decoding_Error& e) {
        throw fail(e.what());
    } catch (const Botan::Exception& e) {
        throw fail(std::string("Signed data encoding error: ") + e.what());
    }
    try {
        return der_of([&](Botan::DER_Encoder& der) {
            // The cast selects the encoder's INTEGER overload; a plain int would convert equally
            // well to bool and to size_t, and the call would be ambiguous.
            der.start_cons(Botan::SEQUENCE).encode(static_cast<size_t>(version_));
            der.start_cons(Botan::SET);
            for (const auto& algorithm : digest_algorithms_) encode_algorithm(der, algorithm);
            der.end_cons();

            der.start_cons(Botan::SEQUENCE).encode(Botan::OID(encapsulated_content_type_));
            if (!encapsulated_content_.empty())
                der.start_cons(Botan::ASN1_Tag(0), Botan::CONTEXT_SPECIFIC)
                    .encode(encapsulated_content_, Botan::OCTET_STRING)
                    .end_cons();
            der.end_cons();

            // The [0] tag is implicit and replaces that of the SET, so the certificates follow
            // directly, in the order given.
            der.start_cons(Botan::ASN1_Tag(0), Botan::CONTEXT_SPECIFIC);
            for (const auto& certificate : certificates) der.raw_bytes(certificate);
            der.end_cons();

            der.start_cons(Botan::SET);
            for (const SignerInfo& signer : signers_) {
                der.start_cons(Botan::SEQUENCE).encode(static_cast<size_t>(signer.version));
                der.start_cons(Botan::SEQUENCE);
                encode_issuer(der, signer);
                der.encode(Botan::BigInt(signer.serial_number.data(), signer.serial_number.size())).end_cons();
                encode_algorithm(der, signer.digest_algorithm);
                // The field must be absent rather than empty. Its contents come from the same
                // sorted_attributes() as the signed bytes; a different order here would make the
                // signature fail to verify.
                if (!signer.signed_attributes.empty()) {
                    der.start_cons(Botan::ASN1_Tag(0), Botan::CONTEXT_SPECIFIC);
                    for (const auto& attribute : sorted_attributes(signer.signed_attributes)) der.raw_bytes(attribute);
                    der.end_cons();
                }
                encode_algorithm(der, signer.signature_algorithm);
                der.encode(signer.signature, Botan::OCTET_STRING);
                // Unsigned attributes are outside the signature, so they may be present or absent
                // without affecting the signed bytes.
                if (!signer.unsigned_attributes.empty()) {
                    der.start_cons(Botan::ASN1_Tag(1), Botan::CONTEXT_SPECIFIC);
                    for (const auto& attribute : sorted_attributes(signer.unsigned_attributes))
                        der.raw_bytes(attribute);
                    der.end_cons();
                }
                der.end_cons();
            }
            der.end_cons();
            der.end_cons();
        });
    } catch (const ValueError& e) {
        // ValueError is not a Botan exception, so it needs a handler of its own or it would escape
        // to the caller.
        throw fail("Signed data encoding error: " + e.message);
    } catch (const Botan::Exception& e) {
        throw fail(std::string("Signed data encoding error: ") + e.what());
    }
}

std::vector<uint8_t> CmsCreator::encode() const {
    // Runs before the try block because its errors already arrive as ASNModuleException; the
    // handler below is for writing the outer ContentInfo.
    const Bytes content = content_type_ == kSignedData ? encode_signed_data() : Bytes();
    try {
        return der_of([&](Botan::DER_Encoder& der) {
            der.start_cons(Botan::SEQUENCE)
                .encode(Botan::OID(content_type_))
                .start_cons(Botan::ASN1_Tag(0), Botan::CONTEXT_SPECIFIC)
                .raw_bytes(content)
                .end_cons()
                .end_cons();
        });
    } catch (const Botan::Exception& e) {
        throw ASNModuleException(e.what());
    }
}

}  // namespace asnmodule
