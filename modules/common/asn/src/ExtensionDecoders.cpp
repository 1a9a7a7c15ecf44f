/*
 * Decodes the DER values of certificate and CRL extensions into plain structures and refuses those
 * that break the syntax. Each public decoder passes its work to decoded() as a lambda. Inside it,
 * require() throws Invalid and Botan throws its own exceptions, and decoded() turns both into one
 * ASNModuleException that names the extension's OID. The helpers split constructed objects into
 * items, check tags by number and class, and share one reader for GeneralName. No state is kept
 * between calls.
 */
#include "ExtensionDecoders.h"

#include "asn/ASNModuleException.h"

#include <botan/asn1_obj.h>
#include <botan/ber_dec.h>
#include <botan/exceptn.h>
#include <botan/pkix_types.h>

#include <sstream>

namespace asndetail {

namespace {

using Bytes = std::vector<uint8_t>;

// Under implicit tagging the constructed bit is part of the class, so [0] around a primitive value
// is byte 0x80 and around a constructed one 0xA0. The two never match each other.
const Botan::ASN1_Tag kContext = Botan::CONTEXT_SPECIFIC;
const Botan::ASN1_Tag kConstructedContext = Botan::ASN1_Tag(Botan::CONSTRUCTED | Botan::CONTEXT_SPECIFIC);

// The extension's own error; Botan's decoding errors become it too.
struct Invalid {};

// Call it only from code that runs under decoded(), which catches Invalid and supplies the
// message.
void require(bool condition) {
    if (!condition) throw Invalid{};
}

// is_a() compares number and class exactly, so a field with the right number but the wrong
// constructed bit matches neither its expected form nor the branch for it.
bool context(const Botan::BER_Object& object, int number) { return object.is_a(number, kContext); }
bool constructed(const Botan::BER_Object& object, int number) { return object.is_a(number, kConstructedContext); }

// The contents are taken byte for byte with their length, so embedded zero bytes are kept and no
// character set is converted.
std::string text_of(const Botan::BER_Object& object) {
    return std::string(reinterpret_cast<const char*>(object.bits()), object.length());
}

// BOOLEAN contents under an implicit tag: one byte, any non-zero is TRUE.
bool boolean_of(const Botan::BER_Object& object) {
    require(object.length() == 1);
    return object.bits()[0] != 0;
}

// BIT STRING contents under an implicit tag (ReasonFlags): its bits 0-8 as
// bits 0-8 of the value.
uint16_t reason_flags(const Botan::BER_Object& object) {
    // The first byte counts the unused bits at the end, which can be 0 to 7.
    require(object.length() >= 1 && object.bits()[0] <= 7);
    // With no data bytes after it, that count has to be 0.
    require(object.length() > 1 || object.bits()[0] == 0);
    uint16_t flags = 0;
    // Bit 0 is the highest bit of the first data byte. Contents 01 06 have bits 5 and 6 set, which
    // gives 0x20 | 0x40 = 0x60. Bit 8 lies in a second data byte and is read only if that byte is
    // there.
    for (size_t bit = 0; bit != 9 && 1 + bit / 8 < object.length(); ++bit)
        if (object.bits()[1 + bit / 8] & (0x80 >> (bit % 8))) flags |= uint16_t(1u << bit);
    return flags;
}

// All the objects inside a constructed one.
std::vector<Botan::BER_Object> items_of(const Botan::BER_Object& object) {
    std::vector<Botan::BER_Object> items;
    // Reads the contents without the outer tag and length. An empty object gives an empty list, so
    // callers that need at least one item check for it; broken nested data makes Botan throw.
    Botan::BER_Decoder decoder(object);
    while (decoder.more_items()) items.push_back(decoder.get_next_object());
    return items;
}

Bytes bytes_of(const Botan::BER_Object& object) { return Bytes(object.bits(), object.bits() + object.length()); }

// One GeneralName; the shown forms go into `texts`, the name itself into `out`.
void general_name(const Botan::BER_Object& name, NameTexts* texts, bool in_constraints,
                  x509cert::GeneralName* out = nullptr) {
    // Stored before the checks below: the form is the context tag number, such as 2 for a DNS
    // name, and the value is the contents without tag and length. A name that then fails leaves
    // through an exception, so the stored copy must not be used.
    if (out) {
        out->form = static_cast<int>(name.type());
        out->value = bytes_of(name);
    }
    if (constructed(name, 0)) {  // otherName: type-id OID, [0] EXPLICIT value
        Botan::BER_Decoder decoder(name);
        Botan::OID type;
        decoder.decode(type);
        // Only the wrapper of the value is checked, as its type depends on the type-id. At the end
        // of the data the returned object does not match [0], so a missing value fails too.
        require(constructed(decoder.get_next_object(), 0));
        decoder.verify_end();
    } else if (context(name, 1) || context(name, 2) || context(name, 6)) {
        // These three forms are plain strings under implicit tags, so the contents are the text
        // itself.
        const char* type = context(name, 1) ? "RFC822" : context(name, 2) ? "DNS" : "URI";
        if (texts) texts->emplace_back(type, text_of(name));
    } else if (constructed(name, 3) || constructed(name, 5)) {
        // x400Address, ediPartyName: implicitly tagged SEQUENCEs, not shown.
        items_of(name);
    } else if (constructed(name, 4)) {  // directoryName: [4] EXPLICIT Name
        // The Name is decoded even when no texts are wanted, so that a malformed one is refused in
        // either case.
        Botan::X509_DN dn;
        Botan::BER_Decoder(name).decode(dn).verify_end();
        std::ostringstream text;
        text << dn;
        if (texts) texts->emplace_back("DN", text.str());
    } else if (context(name, 7)) {
        // An address, or in constraints an address and its mask.
        const size_t length = name.length();
        // In constraints the mask doubles the length: 4 + 4 = 8 bytes for IPv4 and 16 + 16 = 32
        // for IPv6.
        if (in_constraints)
            require(length == 8 || length == 32);
        else
            require(length == 4 || length == 16);
        // Only a plain IPv4 address gets a text, its four bytes in decimal joined by dots. IPv6
        // addresses and constraint ranges are accepted without one.
        if (texts && length == 4) {
            std::string text;
            for (size_t i = 0; i != 4; ++i) text += (i ? "." : "") + std::to_string(name.bits()[i]);
            texts->emplace_back("IP", text);
        }
    } else if (context(name, 8)) {  // registeredID: OBJECT IDENTIFIER contents
        // OID arcs are stored in groups of seven bits, with the high bit set on each byte but the
        // last of an arc. Contents 2A 03 end properly, while 2A 83 stop in the middle of an arc.
        require(name.length() >= 1 && (name.bits()[name.length() - 1] & 0x80) == 0);
    } else {
        // Reached by unknown tag numbers and also by known ones in the wrong form, such as a DNS
        // name marked as constructed (0xA2).
        throw Invalid{};
    }
}

// GeneralNames whose SEQUENCE tag is implicit: the items of `names`.
void general_names(const Botan::BER_Object& names, NameTexts* texts,
                   std::vector<x509cert::GeneralName>* out = nullptr) {
    const std::vector<Botan::BER_Object> items = items_of(names);
    // GeneralNames must hold at least one name, so an empty list is an error and not "no names".
    require(!items.empty());
    for (const Botan::BER_Object& item : items) {
        x509cert::GeneralName name;
        general_name(item, texts, false, &name);
        if (out) out->push_back(name);
    }
}

// Builds a comparison key from the form, the whole tag and the raw contents. A URI has tag 0x80 +
// 6 = 134, so its key starts "full 134:". The tag keeps apart names of different types with equal
// bytes, and names without a shown text get a key too.
std::string key_of(const char* form, const Botan::BER_Object& object) {
    return form + std::to_string(static_cast<int>(object.tagging())) + ":" + text_of(object);
}

// distributionPoint [0] DistributionPointName (a CHOICE, so explicitly tagged).
NameTexts distribution_point_name(const Botan::BER_Object& field, NameKeys* keys,
                                  x509cert::DistributionPointName* out) {
    const std::vector<Botan::BER_Object> choice = items_of(field);
    // The [0] wrapper holds exactly one alternative: the full name or the relative one.
    require(choice.size() == 1);
    NameTexts texts;
    out->present = true;
    if (constructed(choice[0], 0)) {
        general_names(choice[0], &texts, &out->full);
        if (keys)
            for (const Botan::BER_Object& name : items_of(choice[0])) keys->push_back(key_of("full ", name));
    } else {
        // nameRelativeToCRLIssuer [1] RelativeDistinguishedName: a SET of
        // AttributeTypeAndValue.
        require(constructed(choice[0], 1));
        // Each attribute is a SEQUENCE of one OID and one string with nothing after it. They go
        // into `out` only; the returned texts stay empty for a relative name.
        const std::vector<Botan::BER_Object> attributes = items_of(choice[0]);
        require(!attributes.empty());
        for (const Botan::BER_Object& attribute : attributes) {
            require(attribute.is_a(Botan::SEQUENCE, Botan::CONSTRUCTED));
            Botan::OID type;
            Botan::BER_Decoder decoder(attribute);
            decoder.decode(type);
            Botan::ASN1_String value;
            decoder.decode(value);
            decoder.verify_end();
            out->relative.emplace_back(type, value);
        }
        // A relative name is one unit, so it gets a single key over all its attributes, unlike the
        // full form with one key for each name.
        if (keys) keys->push_back(key_of("relative ", choice[0]));
    }
    return texts;
}

// The fields of SEQUENCE `value` in order of their context tags, each at most
// once.
std::vector<Botan::BER_Object> sequence_fields(const std::vector<uint8_t>& value) {
    Botan::BER_Decoder outer(value);
    const Botan::BER_Object sequence = outer.get_next_object();
    // Refuses bytes after the SEQUENCE, which would otherwise be ignored unnoticed.
    outer.verify_end();
    require(sequence.is_a(Botan::SEQUENCE, Botan::CONSTRUCTED));
    const std::vector<Botan::BER_Object> fields = items_of(sequence);
    // Starts below 0 so that a first field [0] passes.
    int last = -1;
    for (const Botan::BER_Object& field : fields) {
        // Checks only that the context bit is set; the callers compare the exact class and form of
        // each field.
        require((field.get_class() & Botan::CONTEXT_SPECIFIC) != 0);
        const int number = static_cast<int>(field.type());
        // Strictly rising numbers enforce both order and uniqueness: 0, 3, 4 pass, while 3, 3 and
        // 4, 1 fail.
        require(number > last);
        last = number;
    }
    return fields;
}

// decode(), with a syntax error of the value as the extension's error.
template <class Decode>
auto decoded(const char* oid, Decode&& decode) -> decltype(decode()) {
    // Both kinds of failure give this one message, so the caller learns which extension is bad but
    // not which check or Botan error was behind it.
    const std::string invalid = std::string("Extension ") + oid + " has an invalid encoding";
    try {
        return decode();
    } catch (const Invalid&) {
        throw ASNModuleException(invalid);
    } catch (const Botan::Exception&) {
        throw ASNModuleException(invalid);
    }
}

}  // namespace

// The fields are all optional, so an empty SEQUENCE is accepted and leaves the structure at its
// defaults. The scope flags are counted by value: one marked TRUE beside one written as FALSE adds
// up to 1 and passes, two marked TRUE add up to 2 and fail.
IssuingDistributionPoint decode_issuing_distribution_point(const std::vector<uint8_t>& value) {
    return decoded("2.5.29.28", [&] {
        IssuingDistributionPoint point;
        for (const Botan::BER_Object& field : sequence_fields(value)) {
            if (constructed(field, 0))
                point.point = distribution_point_name(field, &point.point_keys, &point.name);
            else if (context(field, 1))
                point.only_user_certs = boolean_of(field);
            else if (context(field, 2))
                point.only_ca_certs = boolean_of(field);
            else if (context(field, 3)) {
                // The mask drops bits outside all_reasons. The flag below records that the field
                // was present, even if no bit remains, so it can't be derived from the reasons
                // alone.
                point.reasons = reason_flags(field) & x509cert::all_reasons;
                point.only_some_reasons = true;
            } else if (context(field, 4))
                point.indirect_crl = boolean_of(field);
            else if (context(field, 5))
                point.only_attribute_certs = boolean_of(field);
            else
                throw Invalid{};
        }
        // At most one of the three scopes.
        require(int(point.only_user_certs) + int(point.only_ca_certs) + int(point.only_attribute_certs) <= 1);
        return point;
    });
}

// Returns the points in the order of the extension. One malformed point fails the whole value; no
// partial list is returned.
std::vector<DistributionPoint> decode_crl_distribution_points(const std::vector<uint8_t>& value) {
    return decoded("2.5.29.31", [&] {
        Botan::BER_Decoder outer(value);
        const Botan::BER_Object sequence = outer.get_next_object();
        outer.verify_end();
        require(sequence.is_a(Botan::SEQUENCE, Botan::CONSTRUCTED));
        std::vector<DistributionPoint> points;
        for (const Botan::BER_Object& item : items_of(sequence)) {
            require(item.is_a(Botan::SEQUENCE, Botan::CONSTRUCTED));
            DistributionPoint names;
            bool point = false, issuer = false;
            // The same order rule as in sequence_fields(), started anew for each point. That
            // function isn't used here because it expects the encoded bytes and the point is
            // already a parsed object.
            int last = -1;
            for (const Botan::BER_Object& field : items_of(item)) {
                const int number = static_cast<int>(field.type());
                require((field.get_class() & Botan::CONTEXT_SPECIFIC) != 0 && number > last);
                last = number;
                if (constructed(field, 0)) {
                    names.names = distribution_point_name(field, &names.keys, &names.point.name);
                    point = true;
                } else if (context(field, 1)) {
                    // Without this field the reasons keep the default of the structure.
                    names.point.reasons = reason_flags(field) & x509cert::all_reasons;
                } else if (constructed(field, 2)) {
                    // The issuer names are stored but give no texts, hence the null pointer.
                    general_names(field, nullptr, &names.point.crl_issuers);
                    issuer = true;
                    names.crl_issuer = true;
                } else {
                    throw Invalid{};
                }
            }
            // A point names where its CRL is, or who issues it.
            require(point || issuer);
            points.push_back(names);
        }
        // The extension must name at least one point.
        require(!points.empty());
        return points;
    });
}

x509cert::NameConstraints decode_name_constraints(const std::vector<uint8_t>& value) {
    return decoded("2.5.29.30", [&] {
        x509cert::NameConstraints constraints;
        // Tells a decoded extension from a default-constructed structure.
        constraints.present = true;
        const std::vector<Botan::BER_Object> fields = sequence_fields(value);
        // At least one of the permitted and excluded lists must be there.
        require(!fields.empty());
        for (const Botan::BER_Object& subtrees : fields) {
            require(constructed(subtrees, 0) || constructed(subtrees, 1));
            // Chooses the list this field fills. sequence_fields() has made sure that each field
            // occurs at most once, so neither list is filled twice.
            std::vector<x509cert::GeneralSubtree>& into =
                constructed(subtrees, 0) ? constraints.permitted : constraints.excluded;
            const std::vector<Botan::BER_Object> items = items_of(subtrees);
            require(!items.empty());
            for (const Botan::BER_Object& subtree : items) {
                require(subtree.is_a(Botan::SEQUENCE, Botan::CONSTRUCTED));
                const std::vector<Botan::BER_Object> parts = items_of(subtree);
                require(!parts.empty());
                // Within this loop the variable hides the function template decoded().
                x509cert::GeneralSubtree decoded;
                // The third argument makes an IP base an address with its mask, of 8 or 32 bytes.
                general_name(parts[0], nullptr, true, &decoded.base);
                // minimum [0] and maximum [1] BaseDistance, in that order.
                int last = -1;
                // Starts at 1 because part 0 is the base name; a subtree with nothing else skips
                // the loop and stays unbounded.
                for (size_t i = 1; i != parts.size(); ++i) {
                    require((context(parts[i], 0) || context(parts[i], 1)) &&
                            static_cast<int>(parts[i].type()) > last);
                    last = static_cast<int>(parts[i].type());
                    // A non-negative INTEGER.
                    require(parts[i].length() >= 1 && (parts[i].bits()[0] & 0x80) == 0);
                    const bool zero = parts[i].length() == 1 && parts[i].bits()[0] == 0;
                    // A minimum of 0 is the default and limits nothing, so it alone leaves the
                    // subtree unbounded. A minimum of 1 marks it as bounded, and so does a maximum
                    // of any value, even 0.
                    if (last == 1 || !zero) decoded.bounded = true;
                }
                into.push_back(decoded);
            }
        }
        return constraints;
    });
}

// The OID is used only for the error message; the same GeneralNames syntax serves more than one
// extension.
std::vector<x509cert::GeneralName> decode_general_names(const std::vector<uint8_t>& value, const char* oid) {
    return decoded(oid, [&] {
        Botan::BER_Decoder outer(value);
        const Botan::BER_Object sequence = outer.get_next_object();
        outer.verify_end();
        require(sequence.is_a(Botan::SEQUENCE, Botan::CONSTRUCTED));
        std::vector<x509cert::GeneralName> names;
        for (const Botan::BER_Object& item : items_of(sequence)) {
            // The entry is added first and filled in place. The pointer stays valid because the
            // vector does not grow during the call.
            names.emplace_back();
            general_name(item, nullptr, false, &names.back());
        }
        require(!names.empty());
        return names;
    });
}

namespace {

// A non-negative INTEGER's contents that fits a long (SkipCerts).
long skip_certs(const Botan::BER_Object& object) {
    // Four bytes with the top bit clear reach at most 0x7FFFFFFF, which fits even a 32-bit long. A
    // larger number would need a fifth byte and is refused.
    require(object.length() >= 1 && object.length() <= 4 && (object.bits()[0] & 0x80) == 0);
    // Demands the shortest encoding: a leading zero byte is allowed only where the next byte has
    // its top bit set. So 00 80 is 128, but 00 05 is refused.
    require(object.length() == 1 || object.bits()[0] != 0 || (object.bits()[1] & 0x80) != 0);
    long value = 0;
    // Big-endian: 01 00 becomes (1 << 8) | 0 = 256.
    for (size_t i = 0; i != object.length(); ++i) value = (value << 8) | object.bits()[i];
    return value;
}

}  // namespace

// Gives pairs of dotted OIDs, the issuer's policy first and the subject's second, in the order of
// the extension. Repeated pairs are kept.
std::vector<std::pair<std::string, std::string>> decode_policy_mappings(const std::vector<uint8_t>& value) {
    return decoded("2.5.29.33", [&] {
        Botan::BER_Decoder outer(value);
        const Botan::BER_Object sequence = outer.get_next_object();
        outer.verify_end();
        require(sequence.is_a(Botan::SEQUENCE, Botan::CONSTRUCTED));
        std::vector<std::pair<std::string, std::string>> mappings;
        for (const Botan::BER_Object& item : items_of(sequence)) {
            require(item.is_a(Botan::SEQUENCE, Botan::CONSTRUCTED));
            Botan::OID issuer, subject;
            // Exactly two OIDs are allowed in a mapping; a third element fails in verify_end().
            Botan::BER_Decoder(item).decode(issuer).decode(subject).verify_end();
            mappings.emplace_back(issuer.to_string(), subject.to_string());
        }
        require(!mappings.empty());
        return mappings;
    });
}

std::pair<long, long> decode_policy_constraints(const std::vector<uint8_t>& value) {
    return decoded("2.5.29.36", [&] {
        // -1 stands for an absent field. skip_certs() never returns a negative number, so the two
        // can't be confused: a value with only [1] set to 0 gives (-1, 0).
        std::pair<long, long> constraints(-1, -1);
        const std::vector<Botan::BER_Object> fields = sequence_fields(value);
        // An empty SEQUENCE is refused, so at least one of the two numbers is set on return.
        require(!fields.empty());
        for (const Botan::BER_Object& field : fields) {
            require(context(field, 0) || context(field, 1));
            (context(field, 0) ? constraints.first : constraints.second) = skip_certs(field);
        }
        return constraints;
    });
}

long decode_inhibit_any_policy(const std::vector<uint8_t>& value) {
    return decoded("2.5.29.54", [&] {
        Botan::BER_Decoder outer(value);
        const Botan::BER_Object integer = outer.get_next_object();
        outer.verify_end();
        // The value is a bare INTEGER and not a SEQUENCE, so sequence_fields() does not fit. Its
        // universal tag is checked here, as skip_certs() sees only the contents: 02 01 00 gives 0.
        require(integer.is_a(Botan::INTEGER, Botan::UNIVERSAL));
        return skip_certs(integer);
    });
}

}  // namespace asndetail
