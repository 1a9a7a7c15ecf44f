/*
 * Builds a PKCS #10 certification request in two steps around a signature made elsewhere. The
 * setters mostly just store text and bytes; encode_request_info resolves names and OIDs, picks
 * string types, checks lengths and writes the DER of the part to be signed. That DER is kept in
 * the object, and encode_request only wraps it with the algorithm and signature given to
 * set_signature. So encode_request_info must run before encode_request, and again after a change
 * of a field it covers, with a new signature over the result.
 */
#include "asn/RequestCreator.h"

#include "AsnCommon.h"

#include "asn/DnText.h"

#include <botan/asn1_str.h>
#include <botan/der_enc.h>
#include <botan/exceptn.h>
#include <botan/pkix_types.h>
#include <botan/x509_ext.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace asnmodule {

namespace {

const char* const kExtensionRequest = "1.2.840.113549.1.9.14";

// Pieces of text as std::getline cuts them: a final separator adds no empty piece.
std::vector<std::string> cut(const std::string& text, char separator) {
    std::vector<std::string> pieces;
    std::istringstream in(text);
    // An empty piece in the middle is kept: "a;;b" gives three pieces, and set_subject refuses
    // such an empty one because it has no "=".
    for (std::string piece; std::getline(in, piece, separator);) pieces.push_back(piece);
    return pieces;
}

// The character set of PrintableString. Characters such as "@", "*", "_" and "&" are not in it, so
// a value with one of them becomes a UTF8String or is refused, depending on the attribute.
bool printable(const std::string& value) {
    return std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string(" '()+,-./:=?").find(c) != std::string::npos;
    });
}

bool ia5(const std::string& value) {
    // The cast is needed where char is signed: the byte 0xC3 would be negative there and pass as
    // less than 0x80.
    return std::all_of(value.begin(), value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

struct Bound {
    const char* oid;
    size_t most;
    const char* name;
};

// The upper bounds of RFC 5280 Appendix A, in characters.
const Bound kBounds[] = {
    {"2.5.4.3", 64, "ub-common-name"},
    {"2.5.4.7", 128, "ub-locality-name"},
    {"2.5.4.8", 128, "ub-state-name"},
    {"2.5.4.10", 64, "ub-organization-name"},
    {"2.5.4.11", 64, "ub-organizational-unit-name"},
    {"2.5.4.12", 64, "ub-title"},
    {"2.5.4.5", 64, "ub-serial-number"},
    {"2.5.4.65", 128, "ub-pseudonym"},
    {"1.2.840.113549.1.9.1", 255, "ub-emailaddress-length"},
    {"2.5.4.41", 32768, "ub-name"},
    {"2.5.4.4", 32768, "ub-name"},
    {"2.5.4.42", 32768, "ub-name"},
    {"2.5.4.43", 32768, "ub-name"},
    {"2.5.4.44", 32768, "ub-name"},
};

// The OID of a subject attribute name: the names this system writes into DN
// texts and their aliases, then the names of Botan's table, then dotted text.
Botan::OID attribute_oid(const std::string& name) {
    const std::string known = name_to_oid(name);
    if (known != name) return Botan::OID(known);
    if (!name.empty() && name.find_first_not_of("0123456789.") == std::string::npos) return oid_of_text(name);
    try {
        // deref_info_field turns short names such as "CN" into the key of Botan's OID table;
        // from_string throws for a name not found there, which becomes this module's exception.
        return Botan::OID::from_string(Botan::X509_DN::deref_info_field(name));
    } catch (const std::exception&) {
        throw ASNModuleException("\"" + name + "\" is no known attribute name or OID");
    }
}

// A value written as a UTF8String must be UTF-8 text; its length in characters.
size_t characters(const std::string& what, const std::string& value) {
    // Bounds count characters, not bytes: a two-byte letter such as U+00E9 counts as 1.
    const std::optional<std::u32string> points = utf8_code_points(value);
    if (!points) throw ASNModuleException(what + ": the value \"" + value + "\" is not UTF-8 text");
    return points->size();
}

// The string type of a subject attribute: emailAddress IA5String; countryName,
// serialNumber and dnQualifier PrintableString only; any other attribute
// PrintableString when the value fits, else UTF8String. A value longer than
// its attribute's bound, and a country that is not two letters, are refused.
Botan::ASN1_String subject_value(const std::string& name, const Botan::OID& oid, const std::string& value) {
    const std::string dotted = oid.to_string();
    const std::string attribute = "attribute \"" + name + "\" (" + dotted + ")";
    const auto refuse = [&](const char* type) {
        return ASNModuleException(attribute + ": the value \"" + value + "\" does not fit " + type);
    };
    const size_t length = characters(attribute, value);
    if (dotted == "2.5.4.6" && length != 2)
        throw ASNModuleException(attribute + ": " + std::to_string(length) +
                                 (length == 1 ? " character" : " characters") + ", where countryName has exactly 2");
    // The bound itself is still allowed: a common name of 64 characters passes, one of 65 does
    // not. An attribute that is not in the table has no upper bound here.
    for (const Bound& bound : kBounds)
        if (dotted == bound.oid && length > bound.most)
            throw ASNModuleException(attribute + ": " + std::to_string(length) + " characters, more than its bound of " +
                                     std::to_string(bound.most) + " (" + bound.name + ")");
    if (dotted == "1.2.840.113549.1.9.1") {
        if (!ia5(value)) throw refuse("IA5String");
        return Botan::ASN1_String(value, Botan::IA5_STRING);
    }
    if (dotted == "2.5.4.6" || dotted == "2.5.4.5" || dotted == "2.5.4.46") {
        if (!printable(value)) throw refuse("PrintableString");
        return Botan::ASN1_String(value, Botan::PRINTABLE_STRING);
    }
    return Botan::ASN1_String(value, printable(value) ? Botan::PRINTABLE_STRING : Botan::UTF8_STRING);
}

using asndetail::der_of;

}  // namespace

RequestCreator& RequestCreator::set_version(uint64_t version) {
    version_ = version;
    return *this;
}

// Adds to the subject, so a second call extends it, and parts before a bad one are already stored
// when that one throws.
RequestCreator& RequestCreator::set_subject(const std::string& subject) {
    for (const std::string& part : cut(subject, ';')) {
        // The name ends at the first "="; the value is all that follows it.
        const size_t equals = part.find('=');
        if (equals == std::string::npos) throw std::out_of_range("Subject part \"" + part + "\" is not name=value");
        const std::string name = trim(part.substr(0, equals));
        // "CN=" is refused here, but a value that only becomes empty by trimming is stored and
        // later left out of the name by encode_request_info.
        if (equals + 1 == part.size())
            throw std::out_of_range("attribute \"" + name + "\" has an empty value");
        subject_.emplace_back(name, trim(part.substr(equals + 1)));
    }
    return *this;
}

RequestCreator& RequestCreator::set_public_key_algorithm(const std::string& oid) {
    public_key_algorithm_ = oid;
    return *this;
}

RequestCreator& RequestCreator::set_public_key_parameters(const std::vector<std::string>& oids) {
    public_key_parameters_ = oids;
    return *this;
}

RequestCreator& RequestCreator::set_public_key(const std::vector<uint8_t>& key) {
    // The key is wrapped in an OCTET STRING here, and that goes into the BIT STRING of the key
    // info, so the caller passes the bare key bytes.
    public_key_ = der_of([&key](Botan::DER_Encoder& der) { der.encode(key, Botan::OCTET_STRING); });
    return *this;
}

RequestCreator& RequestCreator::set_key_usage(uint32_t flags) {
    key_usage_ = flags;
    return *this;
}

RequestCreator& RequestCreator::set_extended_key_usage(const std::vector<std::string>& oids) {
    extended_key_usage_ = oids;
    return *this;
}

// There is room for one such attribute: a second call replaces the first, and an empty OID leaves
// it out.
RequestCreator& RequestCreator::set_attribute(const std::string& oid, const std::string& value) {
    attribute_oid_ = oid;
    attribute_value_ = value;
    return *this;
}

RequestCreator& RequestCreator::set_signature(const std::string& oid, const std::vector<uint8_t>& parameters,
                                              const std::vector<uint8_t>& signature) {
    signature_algorithm_ = oid;
    // Copied unchanged into the output after the algorithm OID, so this must be finished DER;
    // empty means that no parameters are written.
    signature_parameters_ = parameters;
    signature_ = signature;
    return *this;
}

std::vector<uint8_t> RequestCreator::encode_request_info() {
    return asndetail::botan_errors_as_asn([&] {
        Botan::X509_DN name;
        for (const auto& pair : subject_) {
            const Botan::OID oid = attribute_oid(pair.first);
            // Tested after the name is resolved, so an unknown attribute name is refused even with
            // an empty value.
            if (pair.second.empty()) continue;
            name.add_attribute(oid, subject_value(pair.first, oid, pair.second));
        }

        Botan::Extensions extensions;
        // Extensions takes ownership of the objects created here. The key usage is marked
        // critical, the extended key usage is not.
        extensions.add(new Botan::Cert_Extension::Key_Usage(static_cast<Botan::Key_Constraints>(key_usage_)), true);
        if (!extended_key_usage_.empty()) {
            std::vector<Botan::OID> oids;
            for (const auto& oid : extended_key_usage_) oids.push_back(oid_of_text(oid));
            extensions.add(new Botan::Cert_Extension::Extended_Key_Usage(oids), false);
        }

        // Attributes is a SET OF: each Attribute encoded alone, then DER-sorted.
        std::vector<std::vector<uint8_t>> attributes;
        attributes.push_back(der_of([&extensions](Botan::DER_Encoder& der) {
            der.start_cons(Botan::SEQUENCE)
                .encode(Botan::OID(kExtensionRequest))
                .start_cons(Botan::SET)
                .start_cons(Botan::SEQUENCE)
                .encode(extensions)
                .end_cons()
                .end_cons()
                .end_cons();
        }));
        if (!attribute_oid_.empty()) {
            const Botan::OID oid = oid_of_text(attribute_oid_);
            // Called only for its check: the length is not used, but text that is not UTF-8 must
            // not be written as a UTF8String.
            characters("attribute " + attribute_oid_, attribute_value_);
            attributes.push_back(der_of([&](Botan::DER_Encoder& der) {
                der.start_cons(Botan::SEQUENCE)
                    .encode(oid)
                    .start_cons(Botan::SET)
                    .encode(Botan::ASN1_String(attribute_value_, Botan::UTF8_STRING))
                    .end_cons()
                    .end_cons();
            }));
        }
        // Comparing the encodings byte by byte gives the DER order. Each begins with 30, so of two
        // short ones the one with the smaller length byte comes first.
        std::sort(attributes.begin(), attributes.end());

        std::vector<uint8_t> info = der_of([&](Botan::DER_Encoder& der) {
            der.start_cons(Botan::SEQUENCE).encode(static_cast<size_t>(version_)).encode(name);
            der.start_cons(Botan::SEQUENCE).start_cons(Botan::SEQUENCE).encode(oid_of_text(public_key_algorithm_));
            // Written even when there are no parameter OIDs, and then as the empty SEQUENCE 30 00.
            der.start_cons(Botan::SEQUENCE);
            for (const auto& oid : public_key_parameters_) der.encode(oid_of_text(oid));
            der.end_cons().end_cons();
            der.encode(public_key_, Botan::BIT_STRING).end_cons();
            // The tag [0] takes the place of the SET tag (implicit tagging), so the attributes
            // follow directly inside A0.
            der.start_cons(Botan::ASN1_Tag(0), Botan::CONTEXT_SPECIFIC);
            for (const auto& attribute : attributes) der.raw_bytes(attribute);
            der.end_cons().end_cons();
        });
        request_info_ = info;
        return info;
    });
}

std::vector<uint8_t> RequestCreator::encode_request() const {
    return asndetail::botan_errors_as_asn([&] {
        return der_of([this](Botan::DER_Encoder& der) {
            der.start_cons(Botan::SEQUENCE)
                .raw_bytes(request_info_)
                .start_cons(Botan::SEQUENCE)
                .encode(oid_of_text(signature_algorithm_))
                .raw_bytes(signature_parameters_)
                .end_cons()
                .encode(signature_, Botan::BIT_STRING)
                .end_cons();
        });
    });
}

}  // namespace asnmodule
