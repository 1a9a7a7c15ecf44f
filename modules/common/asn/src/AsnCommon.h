// Helpers shared by the certificate and CRL parsers. Debian's Botan 2.19
// declares ASN1::maybe_BER and ASN1::put_in_sequence without exporting them.
#ifndef TALVEX_ASN_ASNCOMMON_H
#define TALVEX_ASN_ASNCOMMON_H

#include "asn/ASNModuleException.h"
#include "asn/X509Object.h"

#include <botan/asn1_obj.h>
#include <botan/bigint.h>
#include <botan/exceptn.h>
#include <botan/pkix_types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Botan {
class BER_Decoder;
class DER_Encoder;
}

namespace asndetail {

// bytes wrapped in a DER SEQUENCE.
std::vector<uint8_t> put_in_sequence(const std::vector<uint8_t>& bytes);

// The DER of a certificate or CRL given as DER or as PEM with any label.
// Empty input: Botan's Stream_IO_Error; PEM framing: Botan's PEM errors as
// they are ("PEM: No PEM header found", ...).
std::vector<uint8_t> der_or_pem(const std::vector<uint8_t>& bytes);
// der_or_pem, with the PEM framing errors as Decoding_Error "Decoding failed with ...".
std::vector<uint8_t> der_of(const std::vector<uint8_t>& bytes);

// The octets of the next element, a BIT STRING that holds a signature or a
// key: these are whole octets, so a non-zero count of unused bits (another
// encoding of the same octets) is an ASNModuleException naming `what`.
std::vector<uint8_t> decode_octet_bit_string(Botan::BER_Decoder& decoder, const std::string& what);

// An INTEGER element in DER: content octets present and minimal (X.690
// 8.3.2: no leading 00 before a clear high bit, no FF before a set one),
// else an ASNModuleException naming `what`. A BigInt holds its sign.
Botan::BigInt der_integer(const Botan::BER_Object& element, const std::string& what);
Botan::BigInt decode_der_integer(Botan::BER_Decoder& decoder, const std::string& what);
// The text of a time element of a certificate or CRL: UTCTime
// "YYMMDDhhmmssZ" (years 1950-2049) or GeneralizedTime "YYYYMMDDhhmmssZ" (any
// year, 99991231235959Z included, though RFC 5280 4.1.2.5 has issuers write
// years before 2050 as UTCTime), each field in range; anything else is an
// ASNModuleException naming `what`.
std::string time_text(const Botan::BER_Object& element, const std::string& what);
std::string decode_time(Botan::BER_Decoder& decoder, const std::string& what);

// An extension may appear once in one list of extensions (RFC 5280 4.2,
// 5.2, 5.3): a repeated OID is an ASNModuleException naming it and `where`.
void require_unique(const Botan::Extensions& extensions, const std::string& where);
// The dotted OID of the first critical extension of the list that is none of
// the OIDs [processed, end) (RFC 5280 4.2, 5.2, 5.3: such a certificate or
// list must not be used); empty when there is none.
std::string first_unprocessed_critical(const Botan::Extensions& extensions, const char* const* processed,
                                       const char* const* end);

// The bytes are DER's tag-length-value structure all the way down: no
// end-of-contents element (Botan's reader skips one, and what it holds, in
// any SEQUENCE), definite lengths in their shortest form, OBJECT IDENTIFIERs
// whose arcs are whole and shortest and that Botan reads as they are (no
// second arc above 39 under the arc 2), BOOLEANs of one octet, NULLs of none,
// BIT STRINGs with their initial octet of 0 to 7 unused bits, INTEGERs and
// ENUMERATEDs of one or more, nothing after the last element. Else an
// ASNModuleException naming `what`.
void require_der_structure(const std::vector<uint8_t>& der, const std::string& what);
// The bytes' INTEGERs and ENUMERATEDs are minimal too (X.690 8.3.2), as in
// the extensions this service reads; else an ASNModuleException naming `what`.
void require_minimal_integers(const std::vector<uint8_t>& der, const std::string& what);
// The same for the value of every extension of the list.
void require_der_extensions(const Botan::Extensions& extensions, const std::string& where);

// Every attribute value of the name is of a universal type: Botan reads a
// value by its tag number whatever its class ([APPLICATION 19] as a
// PrintableString); and none is a VisibleString, no string type of names.
// Else an ASNModuleException naming `what`.
void require_universal_values(const Botan::X509_DN& name, const std::string& what);

// An AlgorithmIdentifier is its OID and one parameters element at most (RFC
// 5280 4.1.1.2); Botan keeps whatever follows the OID as the parameters.
void require_one_parameters_element(const Botan::AlgorithmIdentifier& algorithm, const std::string& what);

// The envelope has no INTEGER or ENUMERATED without content octets (those
// of the fields read as INTEGERs are named by their readers first).
void require_integer_contents(const X509Object& object);

// SEQUENCE { SEQUENCE tbs, AlgorithmIdentifier, BIT STRING }; Botan errors
// become ASNModuleException.
X509Object decode_envelope(const std::vector<uint8_t>& der);

// The envelope of a certificate or CRL given as DER or PEM: der_of's errors
// pass as they are, decode_envelope's become ASNModuleException.
std::shared_ptr<X509Object> read_object(const std::vector<uint8_t>& bytes);

// What write puts into a fresh DER encoder.
std::vector<uint8_t> der_of(const std::function<void(Botan::DER_Encoder&)>& write);

// run(), with Botan's errors turned into ASNModuleException of the same text.
template <class Run>
auto botan_errors_as_asn(Run&& run) -> decltype(run()) {
    try {
        return run();
    } catch (const ASNModuleException&) {
        throw;
    } catch (const Botan::Exception& e) {
        throw ASNModuleException(e.what());
    }
}

// The envelope encoded again.
std::vector<uint8_t> encode_envelope(const X509Object& object);

// Throws ASNModuleException when the extension is present but Botan could not
// decode it (it then keeps it as an unknown extension), or when an
// authority key identifier holds fields other than [0], [1], [2] in order,
// or alternative names hold an element that is no GeneralName.
void require_decodable(const Botan::Extensions& extensions, const Botan::OID& oid);

}  // namespace asndetail

#endif
