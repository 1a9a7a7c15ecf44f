/*
 * Reads and writes the signed envelope of certificates and CRLs, and holds the strict DER checks
 * that Botan's more lenient reader does not make. Input passes through der_of, which removes PEM,
 * to decode_envelope, which walks the encoding with der_fault before Botan splits it into signed
 * contents, algorithm and signature. That first walk lets INTEGERs without content pass, so
 * require_integer_contents has to run once the field readers are done. The other functions read or
 * check single fields, names and extensions; they share no state, and the faults they find
 * themselves are thrown as ASNModuleException.
 */
#include "AsnCommon.h"

#include "asn/ASNModuleException.h"
#include "asn/AsnTime.h"

#include <botan/ber_dec.h>
#include <botan/data_src.h>
#include <botan/der_enc.h>
#include <botan/exceptn.h>
#include <botan/hex.h>
#include <botan/pem.h>
#include <botan/x509_ext.h>

#include <algorithm>

namespace asndetail {

// The bytes go in unchanged, so they must already be whole DER elements; no bytes at all give the
// empty SEQUENCE 30 00.
std::vector<uint8_t> put_in_sequence(const std::vector<uint8_t>& bytes) {
    std::vector<uint8_t> out;
    Botan::DER_Encoder(out).start_cons(Botan::SEQUENCE).raw_bytes(bytes).end_cons();
    return out;
}

std::vector<uint8_t> der_or_pem(const std::vector<uint8_t>& bytes) {
    // The type matters: der_of lets a Stream_IO_Error through as it is, while other Botan errors
    // are reworded. The test also has to precede the look at bytes[0].
    if (bytes.empty()) throw Botan::Stream_IO_Error("ASN1::maybe_BER: Source was empty");
    Botan::DataSource_Memory source(bytes);
    // 0x30 is the SEQUENCE tag but also the character "0", so such input counts as DER only when
    // no PEM header shows up in its first 4096 bytes. Input that starts with anything else has to
    // be PEM. The match only peeks, so decode still starts at the first byte.
    if (bytes[0] == 0x30 && !Botan::PEM_Code::matches(source, "", 4096)) return bytes;
    std::string label;
    const Botan::secure_vector<uint8_t> decoded = Botan::PEM_Code::decode(source, label);
    return std::vector<uint8_t>(decoded.begin(), decoded.end());
}

std::vector<uint8_t> der_of(const std::vector<uint8_t>& bytes) {
    // Stream_IO_Error is itself a Botan::Exception, so its handler must stay first or empty input
    // would be reported as a decoding failure.
    try {
        return der_or_pem(bytes);
    } catch (const Botan::Stream_IO_Error&) {
        throw;  // empty input
    } catch (const Botan::Exception& e) {
        // Botan's PEM and base64 texts may quote a byte of the input.
        throw Botan::Decoding_Error("Decoding failed with " + asnmodule::printable_text(e.what()));
    }
}

// The first content octet of a BIT STRING counts the unused bits at its end and is not part of the
// result: 03 03 00 AB CD gives AB CD, and 03 02 04 F0 is refused. The lone octet 00 gives an empty
// vector.
std::vector<uint8_t> decode_octet_bit_string(Botan::BER_Decoder& decoder, const std::string& what) {
    const Botan::BER_Object bits = decoder.get_next_object();
    bits.assert_is_a(Botan::BIT_STRING, Botan::UNIVERSAL, what);
    if (bits.length() == 0) throw ASNModuleException("The " + what + " is an empty BIT STRING");
    const unsigned unused = bits.bits()[0];
    if (unused != 0)
        throw ASNModuleException("The " + what + " BIT STRING has " + std::to_string(unused) +
                                 " unused bits, where DER allows none for whole octets");
    return std::vector<uint8_t>(bits.bits() + 1, bits.bits() + bits.length());
}

// The octets are checked before decoding, because the decoded number no longer shows how it was
// written. A negative value is accepted and keeps its sign.
Botan::BigInt der_integer(const Botan::BER_Object& element, const std::string& what) {
    element.assert_is_a(Botan::INTEGER, Botan::UNIVERSAL, what);
    const uint8_t* octets = element.bits();
    const size_t length = element.length();
    if (length == 0) throw ASNModuleException("The " + what + " is an INTEGER without content octets");
    // A first octet is superfluous when it and the next top bit only repeat the sign. 00 7F is
    // refused since 7F says the same, 00 80 passes since 80 alone would be negative; likewise FF
    // 80 is refused and FF 7F passes.
    if (length > 1 && ((octets[0] == 0x00 && (octets[1] & 0x80) == 0) || (octets[0] == 0xff && (octets[1] & 0x80) != 0)))
        throw ASNModuleException("The " + what + " INTEGER is not in its minimal form (starts " +
                                 Botan::hex_encode(octets, 2) + "), where DER writes the shortest");
    // The element has already been taken from its decoder, so it is written out again by itself to
    // give Botan something to decode.
    std::vector<uint8_t> der;
    Botan::DER_Encoder(der).add_object(Botan::INTEGER, Botan::UNIVERSAL, octets, length);
    Botan::BigInt value;
    Botan::BER_Decoder(der).decode(value);
    return value;
}

Botan::BigInt decode_der_integer(Botan::BER_Decoder& decoder, const std::string& what) {
    return der_integer(decoder.get_next_object(), what);
}

std::string time_text(const Botan::BER_Object& element, const std::string& what) {
    const bool utc = element.is_a(Botan::UTC_TIME, Botan::UNIVERSAL);
    if (!utc && !element.is_a(Botan::GENERALIZED_TIME, Botan::UNIVERSAL))
        throw ASNModuleException("The " + what + " is neither a UTCTime nor a GeneralizedTime");
    const std::string text(reinterpret_cast<const char*>(element.bits()), element.length());
    // YYMMDDHHMMSSZ has 13 characters and YYYYMMDDHHMMSSZ 15, so a UTCTime without seconds (11)
    // fails here. Callers can tell the type of a returned text by its length alone.
    if (text.size() != (utc ? 13u : 15u))
        throw ASNModuleException("Time string could not be parsed as GeneralizedTime or UTCTime. (" + what + " \"" +
                                 text + "\")");
    // A GeneralizedTime before 2050 is read too: RFC 5280 binds the issuer
    // that writes it, and real CAs do.
    x509cert::asn1_time_seconds(text);  // digits and fields in range
    return text;
}

std::string decode_time(Botan::BER_Decoder& decoder, const std::string& what) {
    return time_text(decoder.get_next_object(), what);
}

// Works on the list of OIDs because the raw values sit in a map, which holds one entry per OID and
// would hide a repetition.
void require_unique(const Botan::Extensions& extensions, const std::string& where) {
    const std::vector<Botan::OID>& oids = extensions.get_extension_oids();
    for (size_t i = 0; i < oids.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (oids[i] == oids[j])
                throw ASNModuleException("Extension " + oids[i].to_string() + " appears more than once in the " +
                                         where + ", where an extension may appear once");
}

// The accepted OIDs are the dotted texts from `processed` up to, not including, `end`. The raw
// extensions are a map, so the one returned is first in OID order, not in encoded order.
std::string first_unprocessed_critical(const Botan::Extensions& extensions, const char* const* processed,
                                       const char* const* end) {
    for (const auto& [oid, value] : extensions.extensions_raw()) {
        const std::string dotted = oid.to_string();
        if (value.second && std::find(processed, end, dotted) == end) return dotted;
    }
    return "";
}

namespace {

// The elements of [at, end) at nesting depth `depth`; the reason of the
// first fault, empty when there is none.
std::string der_fault(const uint8_t* at, const uint8_t* end, int depth, bool integers, bool minimal = false) {
    // The walk calls itself once per nesting level, so this bound caps its stack use whatever the
    // input. `integers` asks for at least one content octet in each INTEGER and ENUMERATED,
    // `minimal` for the shortest form too. A returned fault is the rest of a sentence, to which
    // callers add "The ..." in front.
    if (depth > 64) return "nests deeper than 64 elements";
    while (at < end) {
        const uint8_t tag = *at++;
        if (tag == 0x00) return "holds an end-of-contents element, which DER does not have";
        // Universal types are constructed (SEQUENCE, SET, EXTERNAL, EMBEDDED
        // PDV, CHARACTER STRING) or, strings included in DER, primitive.
        if ((tag & 0xC0) == 0 && (tag & 0x1F) != 0x1F) {
            const uint8_t number = tag & 0x1F;
            // The form bit 0x20 must agree with the type: 30 (SEQUENCE) passes, while 10 (the same
            // type marked primitive) and 24 (an OCTET STRING in pieces) are refused.
            const bool constructed_type = number == 8 || number == 11 || number == 16 || number == 17 || number == 29;
            if (constructed_type != ((tag & 0x20) != 0))
                return std::string("has a universal ") + (constructed_type ? "constructed" : "primitive") +
                       " type (tag " + std::to_string(number) + ") in the other form";
        }
        if ((tag & 0x1F) == 0x1F) {
            // In the long form the tag number follows in groups of seven bits, the top bit set on
            // all octets but the last. A first octet of 80 would be a leading zero.
            if (at < end && *at == 0x80) return "has a tag number in a longer form than needed";
            while (at < end && (*at & 0x80)) ++at;
            if (at++ >= end) return "ends inside a tag";
        }
        if (at >= end) return "ends before a length";
        size_t length = *at++;
        if (length == 0x80) return "has an indefinite length, which DER does not have";
        if (length > 0x80) {
            const size_t count = length & 0x7F;
            // At most sizeof(size_t) octets, so the shifts below lose no high bits; and all of
            // them must be there before the first is read.
            if (count > sizeof(size_t) || static_cast<size_t>(end - at) < count) return "has a length beyond the data";
            if (*at == 0) return "has a length in a longer form than needed";
            length = 0;
            for (size_t i = 0; i < count; ++i) length = (length << 8) | *at++;
            // Lengths up to 127 fit the single-octet form: 81 80 is a proper 128, 81 7F is
            // refused, and 82 00 80 has already failed on its leading zero.
            if (length < 0x80) return "has a length in a longer form than needed";
        }
        // Comparing with what remains avoids forming a pointer past the data. From here on,
        // `length` octets at `at` can be read, which the checks below rely on.
        if (static_cast<size_t>(end - at) < length) return "has a length beyond the data";
        // OBJECT IDENTIFIER (X.690 8.19.2): each subidentifier in its shortest
        // form, the last ending its octets. Botan reads a cut one as another OID.
        if (tag == 0x06) {
            if (length == 0 || (at[length - 1] & 0x80)) return "has an OBJECT IDENTIFIER whose last arc is cut short";
            for (size_t i = 0; i < length; ++i)
                if (at[i] == 0x80 && (i == 0 || !(at[i - 1] & 0x80)))
                    return "has an OBJECT IDENTIFIER arc in a longer form than needed";
            // A first subidentifier of 120 and above (2.40 on, one octet from
            // 2.40 to 2.47, more from 2.48) is read by Botan 2.19 as
            // octet / 40 and octet % 40, another OID (2.5709.31 as 4.13.29.31).
            if (at[0] >= 0x78)
                return "has an OBJECT IDENTIFIER with a second arc above 39 under the arc 2, not read here";
            // Botan 2 keeps an arc in 32 bits: a longer one (a UUID under
            // 2.25, X.667) is beyond what this service reads.
            uint64_t arc = 0;
            // Testing after each octet keeps `arc` within 32 bits before the next shift, so 64
            // bits cannot overflow. 8F FF FF FF 7F is 4294967295 and passes; 90 80 80 80 00 is one
            // more and is refused.
            for (size_t i = 0; i < length; ++i) {
                arc = (arc << 7) | (at[i] & 0x7F);
                if (arc > 0xFFFFFFFFu)
                    return "has an OBJECT IDENTIFIER with an arc above 4294967295 (32 bits), the largest arc this "
                           "service reads";
                // An octet without the top bit ends its arc, so the next one is counted from zero.
                if (!(at[i] & 0x80)) arc = 0;
            }
        }
        // A BIT STRING begins with its count of unused bits, 0 to 7 (X.690 8.6.2).
        if (tag == 0x03 && length == 0) return "has a BIT STRING without its initial octet";
        if (tag == 0x03 && at[0] > 7) return "has a BIT STRING of " + std::to_string(at[0]) + " unused bits";
        // BOOLEAN is one octet, NULL none (X.690 8.2.1, 8.8.2).
        if (tag == 0x01 && length != 1) return "has a BOOLEAN of " + std::to_string(length) + " octets, not one";
        if (tag == 0x05 && length != 0) return "has a NULL with content octets";
        // INTEGER and ENUMERATED have one content octet or more (X.690 8.3.1, 8.4).
        if (integers && (tag == 0x02 || tag == 0x0A) && length == 0)
            return "has an INTEGER or ENUMERATED without content octets";
        // ... and no more than needed (X.690 8.3.2).
        if (minimal && (tag == 0x02 || tag == 0x0A) && length > 1 &&
            ((at[0] == 0x00 && !(at[1] & 0x80)) || (at[0] == 0xFF && (at[1] & 0x80))))
            return "has an INTEGER or ENUMERATED in more octets than needed";
        // Constructed elements of any class are entered. Primitive contents are not, so DER inside
        // an OCTET STRING, such as an extension's value, goes unseen here and needs
        // require_der_extensions.
        if (tag & 0x20) {
            const std::string fault = der_fault(at, at + length, depth + 1, integers, minimal);
            if (!fault.empty()) return fault;
        }
        at += length;
    }
    return "";
}

}  // namespace

// Takes any number of elements side by side, so empty input passes. INTEGERs need content here but
// may be padded; require_minimal_integers refuses padding too.
void require_der_structure(const std::vector<uint8_t>& der, const std::string& what) {
    const std::string fault = der_fault(der.data(), der.data() + der.size(), 0, true);
    if (!fault.empty()) throw ASNModuleException("The " + what + " " + fault);
}

void require_minimal_integers(const std::vector<uint8_t>& der, const std::string& what) {
    const std::string fault = der_fault(der.data(), der.data() + der.size(), 0, true, true);
    if (!fault.empty()) throw ASNModuleException("The " + what + " " + fault);
}

// An X509Object holds only the pieces, so the envelope is written out again for the walk. The
// signed contents go in unchanged, and their INTEGERs are seen as they were read.
void require_integer_contents(const X509Object& object) {
    const std::vector<uint8_t> der = encode_envelope(object);
    const std::string fault = der_fault(der.data(), der.data() + der.size(), 0, true);
    if (!fault.empty()) throw ASNModuleException("The encoding " + fault);
}

// The raw value is what the extension's OCTET STRING holds, which the walk over the envelope took
// as opaque.
void require_der_extensions(const Botan::Extensions& extensions, const std::string& where) {
    for (const auto& [oid, value] : extensions.extensions_raw())
        require_der_structure(value.first, "extension " + oid.to_string() + " of the " + where);
}

// The name's bits are the contents of its outer SEQUENCE, so reading starts at the SETs, each with
// SEQUENCEs of OID and value. Botan's own decoding errors leave this function unconverted.
void require_universal_values(const Botan::X509_DN& name, const std::string& what) {
    Botan::BER_Decoder sets(name.get_bits());
    while (sets.more_items()) {
        Botan::BER_Decoder set = sets.start_cons(Botan::SET);
        while (set.more_items()) {
            Botan::BER_Decoder attribute = set.start_cons(Botan::SEQUENCE);
            attribute.get_next_object();
            const Botan::BER_Object value = attribute.get_next_object();
            // The private class has both of these bits set, so the one mask catches all three
            // classes outside the universal one.
            if ((value.get_class() & (Botan::APPLICATION | Botan::CONTEXT_SPECIFIC)) != 0)
                throw ASNModuleException("The " + what + " has an attribute value tagged [" +
                                         std::to_string(value.type()) +
                                         "] outside the universal class, where a name's values are strings");
            // Not a string type of names (RFC 5280 4.1.2.4, appendix A);
            // openssl does not read such a name either.
            if (value.is_a(Botan::VISIBLE_STRING, Botan::UNIVERSAL))
                throw ASNModuleException("The " + what +
                                         " has an attribute value of VisibleString, which is no string type of names");
            // end_cons throws when data is left over, so whatever follows the value is dropped
            // first.
            attribute.discard_remaining().end_cons();
        }
        set.end_cons();
    }
}

void require_one_parameters_element(const Botan::AlgorithmIdentifier& algorithm, const std::string& what) {
    // Botan keeps everything behind the OID as parameters, so extra elements show up by counting.
    // Absent parameters count 0 and a NULL (05 00) counts 1; both pass.
    const std::vector<uint8_t>& parameters = algorithm.get_parameters();
    size_t count = 0;
    try {
        Botan::BER_Decoder elements(parameters);
        while (elements.more_items()) {
            elements.get_next_object();
            ++count;
        }
    } catch (const Botan::Exception& e) {
        throw ASNModuleException("The " + what + " identifier's parameters can not be read: " + e.what());
    }
    if (count > 1)
        throw ASNModuleException("The " + what + " identifier holds " + std::to_string(count) +
                                 " elements after its OID, where an algorithm has one parameters element at most");
}

X509Object decode_envelope(const std::vector<uint8_t>& der) {
    X509Object object;
    std::vector<uint8_t> content;
    try {
        Botan::BER_Decoder outer(der);
        const Botan::BER_Object whole = outer.get_next_object();
        whole.assert_is_a(Botan::SEQUENCE, Botan::CONSTRUCTED, "certificate or CRL");
        // The contents without the outer header: what remains should be the signed SEQUENCE, the
        // algorithm and the signature.
        content.assign(whole.bits(), whole.bits() + whole.length());
    } catch (const Botan::Exception& e) {
        throw ASNModuleException(e.what());
    }
    // Before Botan reads it: its reader would pass over an end-of-contents
    // element and what it holds.
    // INTEGERs without content are left to the readers of the fields, which
    // name them (require_integer_contents once they have read).
    const std::string fault = der_fault(content.data(), content.data() + content.size(), 0, false);
    if (!fault.empty()) throw ASNModuleException("The encoding " + fault);
    try {
        Botan::BER_Decoder envelope(content);
        // Only the contents are kept, octet for octet, since the signature covers them. The walk
        // above demanded the shortest length form, so encode_envelope can write the same header
        // again.
        envelope.start_cons(Botan::SEQUENCE).raw_bytes(object.tbs_contents).end_cons();
        envelope.decode(object.signature_algorithm);
        require_one_parameters_element(object.signature_algorithm, "signature algorithm");
        object.signature = decode_octet_bit_string(envelope, "signature");
        // Refuses a further element behind the signature.
        envelope.verify_end();
    } catch (const Botan::Exception& e) {
        throw ASNModuleException(e.what());
    }
    return object;
}

// Each step keeps its own error type: Stream_IO_Error for empty input, Decoding_Error for bad PEM,
// ASNModuleException for a faulty structure.
std::shared_ptr<X509Object> read_object(const std::vector<uint8_t>& bytes) {
    return std::make_shared<X509Object>(decode_envelope(der_of(bytes)));
}

// Unlike its namesake, which unwraps input, this one collects what `write` encodes. `write` must
// close every element it opens, as the encoder passes a constructed element on only at its
// end_cons.
std::vector<uint8_t> der_of(const std::function<void(Botan::DER_Encoder&)>& write) {
    std::vector<uint8_t> out;
    Botan::DER_Encoder encoder(out);
    write(encoder);
    return out;
}

// Reverses decode_envelope: encoding the signature as a BIT STRING puts back the unused-bits octet
// 00 that reading removed.
std::vector<uint8_t> encode_envelope(const X509Object& object) {
    std::vector<uint8_t> out;
    Botan::DER_Encoder(out)
        .start_cons(Botan::SEQUENCE)
        .start_cons(Botan::SEQUENCE)
        .raw_bytes(object.tbs_contents)
        .end_cons()
        .encode(object.signature_algorithm)
        .encode(object.signature, Botan::BIT_STRING)
        .end_cons();
    return out;
}

namespace {

// AuthorityKeyIdentifier (RFC 5280 4.2.1.1): SEQUENCE { [0] keyIdentifier,
// [1] authorityCertIssuer, [2] authorityCertSerialNumber }, each optional, in
// this order. Botan 2.19 reads a [0] alone and passes over anything else.
bool authority_key_id_fields(const std::vector<uint8_t>& value) {
    try {
        Botan::BER_Decoder outer(value);
        Botan::BER_Decoder fields = outer.start_cons(Botan::SEQUENCE);
        // Starting at -1 lets [0] come first. Demanding a higher number each time enforces both
        // order and uniqueness: [0] [2] passes, [2] [0] and [0] [0] fail, and an empty SEQUENCE
        // passes.
        int last = -1;
        while (fields.more_items()) {
            const Botan::BER_Object field = fields.get_next_object();
            const int number = static_cast<int>(field.type());
            // Only [1] holds further elements. UNIVERSAL is 0 and adds nothing to the class, so
            // [0] and [2] must be plain context-specific (80, 82) and [1] constructed (A1).
            const auto form = number == 1 ? Botan::CONSTRUCTED : Botan::UNIVERSAL;
            if (number <= last || number > 2 || field.get_class() != (Botan::CONTEXT_SPECIFIC | form)) return false;
            last = number;
        }
        fields.end_cons();
        // Bytes behind the SEQUENCE make this throw, which the handler turns into false like any
        // other decoding error; the caller words the message.
        outer.verify_end();
        return true;
    } catch (const Botan::Exception&) {
        return false;
    }
}

// GeneralNames (RFC 5280 4.2.1.6): a SEQUENCE of one name or more, each
// of a context tag [0] to [8], [0], [3], [4], [5] constructed. Botan 2.19
// passes over an element of any other tag.
bool general_names(const std::vector<uint8_t>& value) {
    try {
        Botan::BER_Decoder outer(value);
        Botan::BER_Decoder names = outer.start_cons(Botan::SEQUENCE);
        if (!names.more_items()) return false;
        while (names.more_items()) {
            const Botan::BER_Object name = names.get_next_object();
            const int number = static_cast<int>(name.type());
            const bool constructed = number == 0 || number == 3 || number == 4 || number == 5;
            const auto form = constructed ? Botan::CONSTRUCTED : Botan::UNIVERSAL;
            // With the form included in the comparison, 82 (a dNSName) and A4 (a directoryName)
            // pass, while A2 and 84 do not.
            if (number > 8 || name.get_class() != (Botan::CONTEXT_SPECIFIC | form)) return false;
        }
        names.end_cons();
        outer.verify_end();
        return true;
    } catch (const Botan::Exception&) {
        return false;
    }
}

}  // namespace

void require_decodable(const Botan::Extensions& extensions, const Botan::OID& oid) {
    const Botan::Certificate_Extension* extension = extensions.get_extension_object(oid);
    // Absence is no fault here; only the encoding of an extension that is there gets judged. It
    // also means the lookups by OID below find their entry.
    if (extension == nullptr) return;
    // Botan stores an extension it could not decode as an Unknown_Extension instead of throwing.
    // It does the same for OIDs it has no class for, so `oid` must be one it knows. The key
    // identifier (35) and the two alternative names (17, 18) are read again from their raw octets,
    // since Botan accepts them with elements it passed over.
    if (dynamic_cast<const Botan::Cert_Extension::Unknown_Extension*>(extension) != nullptr ||
        (oid == Botan::OID("2.5.29.35") && !authority_key_id_fields(extensions.extensions_raw().at(oid).first)) ||
        ((oid == Botan::OID("2.5.29.17") || oid == Botan::OID("2.5.29.18")) &&
         !general_names(extensions.extensions_raw().at(oid).first)))
        throw ASNModuleException("Extension " + oid.to_string() + " has an invalid encoding");
}

}  // namespace asndetail
