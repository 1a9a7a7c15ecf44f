/*
 * Parses a certificate revocation list and answers two separate questions: whether it revokes a
 * certificate, and whether its scope takes in that certificate at all. The constructor reads the
 * outer envelope, then parse_tbs walks the signed part field by field, checks the extensions and
 * builds an index of serials. A failure on the way throws, so a constructed CRL is complete, and
 * the public methods read from that stored result. Neither is_revoked nor covers looks at the
 * signature, the dates or unusable_reason, so a caller has to combine these itself.
 */
#include "asn/CRL.h"

#include "AsnCommon.h"
#include "ExtensionDecoders.h"
#include "asn/DnText.h"
#include "asn/x509Certificate.h"

#include <botan/ber_dec.h>
#include <botan/bigint.h>
#include <botan/x509_ext.h>

#include <algorithm>

namespace {

namespace ext = Botan::Cert_Extension;

const Botan::OID kReasonCode("2.5.29.21");
const Botan::OID kAuthorityKeyId("2.5.29.35");
const Botan::OID kCrlNumber("2.5.29.20");
const Botan::OID kIssuingDistributionPoint("2.5.29.28");

// Entry extensions this system acts on: reason code, invalidity date and
// certificate issuer.
const char* const kProcessedEntryExtensions[] = {"2.5.29.21", "2.5.29.24", "2.5.29.29"};
const Botan::OID kCertificateIssuer("2.5.29.29");
// List extensions it acts on: authority key identifier, CRL number, issuing
// distribution point and delta CRL indicator (a delta list covers nothing).
const char* const kProcessedListExtensions[] = {"2.5.29.35", "2.5.29.20", "2.5.29.28", "2.5.29.27"};

// Reads one entry from the list and leaves the decoder at the next. An entry without a
// certificateIssuer extension takes over issuer_before, the issuer in force after the previous
// entry: if the first entry names X, the second nothing and the third Y, the second belongs to X.
// An empty issuer means that none has been named so far.
std::shared_ptr<CRL::RevokedCertData> decode_entry(Botan::BER_Decoder& list,
                                                   const std::vector<x509cert::GeneralName>& issuer_before) {
    auto entry = std::make_shared<RevokedCertDataStruct>();
    Botan::BER_Decoder item = list.start_cons(Botan::SEQUENCE);
    const Botan::BigInt serial = asndetail::decode_der_integer(item, "revoked certificate's serial number");
    // The encoding holds the magnitude only, so the sign is kept beside it; without it, 5 and -5
    // would be the same serial.
    entry->serial = Botan::BigInt::encode(serial);
    entry->serial_negative = serial.is_negative();
    const std::string where = "entry of serial " + x509cert::serial_text(entry->serial, entry->serial_negative);
    entry->revocation_time = asndetail::decode_time(item, "revocationDate");
    if (item.more_items()) {
        // crlEntryExtensions is a SEQUENCE OF Extension (RFC 5280 5.1).
        const Botan::BER_Object extensions = item.get_next_object();
        if (!extensions.is_a(Botan::SEQUENCE, Botan::CONSTRUCTED))
            throw ASNModuleException("The " + where + " holds a third element that is not a SEQUENCE of extensions");
        // The object holds the contents without their SEQUENCE header, which the Extensions
        // decoder expects, so the header is put back first.
        const std::vector<uint8_t> contents(extensions.bits(), extensions.bits() + extensions.length());
        Botan::BER_Decoder(asndetail::put_in_sequence(contents)).decode(entry->entry_extensions).verify_end();
    }
    // Throws when the entry holds a fourth element.
    item.end_cons();
    asndetail::require_unique(entry->entry_extensions, where);
    asndetail::require_der_extensions(entry->entry_extensions, where);
    // Must come before the typed lookup below: a reason code that Botan could not decode is kept
    // as an unknown extension, and the lookup would then treat it like an absent one.
    asndetail::require_decodable(entry->entry_extensions, kReasonCode);
    if (auto reason = entry->entry_extensions.get_extension_object_as<ext::CRL_ReasonCode>())
        entry->reason = static_cast<uint32_t>(reason->get_reason());
    const auto raw = entry->entry_extensions.extensions_raw();
    if (const auto found = raw.find(kCertificateIssuer); found != raw.end())
        entry->certificate_issuer = asndetail::decode_general_names(found->second.first, "2.5.29.29");
    else
        entry->certificate_issuer = issuer_before;
    return std::make_shared<CRL::RevokedCertData>(std::move(entry));
}

// Whether one of the directory names is the certificate's issuer.
bool names_issuer(const std::vector<x509cert::GeneralName>& names, const x509cert::x509Certificate& certificate) {
    for (const x509cert::GeneralName& name : names) {
        if (name.form != x509cert::GeneralName::directoryName) continue;
        // A directory name that Botan cannot decode counts as no match, and the names after it are
        // still tried.
        try {
            Botan::X509_DN dn;
            Botan::BER_Decoder(name.value).decode(dn).verify_end();
            if (dn == certificate.data().issuer) return true;
        } catch (const Botan::Exception&) {
        }
    }
    return false;
}

// A serial as the index orders it: its sign and its magnitude's bytes.
struct SerialKey {
    bool negative;
    // A reference, not a copy: the bytes have to outlive the key.
    const std::vector<uint8_t>& bytes;
};

// The order of the serial index: negative serials first, then shorter
// magnitudes, then bytewise. Two serials are equivalent in it exactly when
// their signs and bytes are equal.
bool serial_before(const SerialKey& a, const SerialKey& b) {
    // With differing signs, a comes first exactly when it is the negative one. The order serves
    // lookup and is not numeric: -1, -300, 5 and 256 sort in just this sequence, since -1 has one
    // byte and -300 two.
    if (a.negative != b.negative) return a.negative;
    if (a.bytes.size() != b.bytes.size()) return a.bytes.size() < b.bytes.size();
    return std::lexicographical_compare(a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end());
}

// The key points into the entry, so it is good only while the entry lives.
SerialKey key_of(const CRL::RevokedCertData& entry) {
    return SerialKey{entry.data().serial_negative, entry.data().serial};
}

// Fills by_serial with positions in revoked, sorted by serial, and leaves revoked in list order.
// The sort is stable so that entries of equal serial stay in list order, which is_revoked relies
// on: serials 9, 5, 9 give the positions 1, 0, 2. It has to run after the last entry is added.
void index_serials(CRLData& data) {
    // Positions are stored in 32 bits, so a longer list could not be indexed without wrapping.
    if (data.revoked.size() > UINT32_MAX) throw ASNModuleException("CRL has too many entries");
    data.by_serial.resize(data.revoked.size());
    for (size_t i = 0; i < data.revoked.size(); ++i) data.by_serial[i] = static_cast<uint32_t>(i);
    std::stable_sort(data.by_serial.begin(), data.by_serial.end(), [&data](uint32_t a, uint32_t b) {
        return serial_before(key_of(*data.revoked[a]), key_of(*data.revoked[b]));
    });
}

// A CRLNumber (or BaseCRLNumber) value.
size_t crl_number_value(const std::vector<uint8_t>& bytes, const std::string& oid) {
    Botan::BigInt value;
    try {
        Botan::BER_Decoder decoder(bytes);
        const Botan::BER_Object element = decoder.get_next_object();
        decoder.verify_end();
        // Caught below, so that a wrong type gives the same message as bytes that do not decode.
        if (!element.is_a(Botan::INTEGER, Botan::UNIVERSAL)) throw Botan::Decoding_Error("not an INTEGER");
        value = asndetail::der_integer(element, "CRL number");
    } catch (const ASNModuleException&) {
        // der_integer's own message is the more precise one, so it passes unchanged.
        throw;
    } catch (const Botan::Exception&) {
        throw ASNModuleException("Extension " + oid + " has an invalid encoding");
    }
    // The loop below takes eight bytes, so a wider value has to be refused here rather than cut
    // short.
    if (value.is_negative() || value.bits() > 64)
        throw ASNModuleException("Extension " + oid + " has an invalid encoding");
    size_t number = 0;
    // byte_at(0) is the lowest byte: for 300 the bytes are 0x2C and 0x01, giving 44 + 256.
    for (size_t i = 0; i != 8; ++i) number |= static_cast<size_t>(value.byte_at(i)) << (8 * i);
    return number;
}

// Botan keeps a CRL number above 32 bits as an unknown extension; read it here.
size_t crl_number_of(const Botan::Extensions& extensions) {
    const Botan::Certificate_Extension* found = extensions.get_extension_object(kCrlNumber);
    // Zero stands for an absent extension as well as for a CRL number of 0.
    if (found == nullptr) return 0;
    return crl_number_value(extensions.extensions_raw().at(kCrlNumber).first, kCrlNumber.to_string());
}

// The issuing distribution point, by our own decoder (Botan 2.19 takes no
// flags there).
void read_distribution_point(const Botan::Extensions& extensions, CRLData& data) {
    const auto raw = extensions.extensions_raw();
    // Handled before the early return below, so that a delta list is marked as one even without an
    // issuing distribution point.
    if (const auto base = raw.find(Botan::OID("2.5.29.27")); base != raw.end()) {
        data.delta = true;
        data.delta_base = crl_number_value(base->second.first, "2.5.29.27");
    }
    const auto found = raw.find(kIssuingDistributionPoint);
    if (found == raw.end()) return;
    asndetail::IssuingDistributionPoint point = asndetail::decode_issuing_distribution_point(found->second.first);
    // "type: value " by type, as Botan's name lists show them.
    std::stable_sort(point.point.begin(), point.point.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    // Each name is followed by a space, the last one too.
    for (const auto& name : point.point) data.issuing_distribution_point += name.first + ": " + name.second + " ";
    data.only_user_certs = point.only_user_certs;
    data.only_ca_certs = point.only_ca_certs;
    data.only_attribute_certs = point.only_attribute_certs;
    data.only_some_reasons = point.only_some_reasons;
    data.indirect = point.indirect_crl;
    data.point_keys = point.point_keys;
    data.point_name = point.name;
    data.reasons = point.reasons;
}

// RFC 5280 5.2, 5.3: a list with a critical list or entry extension that
// is not processed must not be used. The first one found, named.
std::string unprocessed_critical_extension(const Botan::Extensions& list,
                                           const std::vector<std::shared_ptr<CRL::RevokedCertData>>& entries) {
    // The list's own extensions come first, then the entries in list order. The finding is
    // returned as text instead of thrown: the CRL still loads, and the text becomes its
    // unusable_reason.
    const std::string unprocessed = asndetail::first_unprocessed_critical(
        list, std::begin(kProcessedListExtensions), std::end(kProcessedListExtensions));
    if (!unprocessed.empty())
        return "the list has the critical extension " + unprocessed + ", which is not processed here";
    for (const auto& entry : entries) {
        const std::string dotted = asndetail::first_unprocessed_critical(
            entry->data().entry_extensions, std::begin(kProcessedEntryExtensions), std::end(kProcessedEntryExtensions));
        if (dotted.empty()) continue;
        const std::string name = dotted == "2.5.29.29" ? "certificateIssuer " : "";
        return "the entry of serial " + entry->serial_text() + " has the critical extension " + name + dotted +
               ", which is not processed here";
    }
    return "";
}

}  // namespace

// read_object runs outside the wrapper, so PEM framing errors arrive as Botan's own exceptions,
// while Botan errors from parse_tbs become ASNModuleException.
CRL::CRL(std::vector<uint8_t> bytes) : object_(asndetail::read_object(bytes)) {
    asndetail::botan_errors_as_asn([this] { parse_tbs(); });
}

// Reads the fields in their fixed order. The optional ones are recognised by tag: an element is
// taken from the decoder, and if it is not the field looked for, it is tried as the next one.
// Everything goes into a local CRLData first.
void CRL::parse_tbs() {
    auto data = std::make_shared<CRLData>();
    Botan::BER_Decoder tbs(object_->tbs_contents);

    // The version is optional. When the first element is no INTEGER, it is the signature algorithm
    // and goes back to the decoder.
    Botan::BER_Object first = tbs.get_next_object();
    if (first.is_a(Botan::INTEGER, Botan::UNIVERSAL))
        data->version = asndetail::der_integer(first, "version").to_u32bit();
    else
        tbs.push_back(std::move(first));
    // The field holds the version less one, hence the + 1 in the message: a value of 3 is reported
    // as version 4.
    if (data->version > 2) throw ASNModuleException("Unknown X.509 CRL version " + std::to_string(data->version + 1));

    Botan::AlgorithmIdentifier inner;
    tbs.decode(inner);
    asndetail::require_one_parameters_element(inner, "signature algorithm");
    // Identical, parameters too (RFC 5280 5.1.1.2); absent and NULL
    // parameters count as equal, as for certificates.
    if (inner != object_->signature_algorithm) throw ASNModuleException("Algorithm identifier mismatch in CRL");
    data->signature_algorithm = inner.get_oid();
    // The comparison above lets absent and NULL parameters pass as equal; this records whether the
    // parameters match byte for byte.
    data->signature_algorithms_identical =
        inner.get_parameters() == object_->signature_algorithm.get_parameters();

    tbs.decode(data->issuer);
    asndetail::require_universal_values(data->issuer, "issuer");
    data->this_update = asndetail::decode_time(tbs, "thisUpdate");

    // At the end of the data this gives an unset object, which matches none of the tags tested
    // below, so a list may stop after thisUpdate.
    Botan::BER_Object next = tbs.get_next_object();
    if (next.is_a(Botan::UTC_TIME, Botan::UNIVERSAL) || next.is_a(Botan::GENERALIZED_TIME, Botan::UNIVERSAL)) {
        data->next_update = asndetail::time_text(next, "nextUpdate");
        next = tbs.get_next_object();
    }

    if (next.is_a(Botan::SEQUENCE, Botan::CONSTRUCTED)) {
        Botan::BER_Decoder entries(next);
        // Carries the certificate issuer from one entry to the next; it starts empty.
        std::vector<x509cert::GeneralName> issuer;
        while (entries.more_items()) {
            data->revoked.push_back(decode_entry(entries, issuer));
            issuer = data->revoked.back()->data().certificate_issuer;
        }
        next = tbs.get_next_object();
    }

    if (next.is_a(0, Botan::ASN1_Tag(Botan::CONSTRUCTED | Botan::CONTEXT_SPECIFIC))) {
        // The contents of [0] are the whole SEQUENCE of extensions, header included, so they are
        // decoded without wrapping, unlike those of an entry.
        data->extension_bytes.assign(next.bits(), next.bits() + next.length());
        Botan::BER_Decoder(data->extension_bytes).decode(data->extensions).verify_end();
        next = tbs.get_next_object();
    }

    // An element still held here was taken from the decoder, so verify_end would not notice it.
    if (next.is_set()) throw ASNModuleException("Unknown tag following extensions in CRL");
    tbs.verify_end();

    const Botan::Extensions& exts = data->extensions;
    // These checks come before the lookups by OID that follow, which assume one decodable
    // extension for each OID.
    asndetail::require_unique(exts, "list");
    asndetail::require_der_extensions(exts, "list");
    asndetail::require_decodable(exts, kAuthorityKeyId);
    if (auto id = exts.get_extension_object_as<ext::Authority_Key_ID>()) data->authority_key_id = id->get_key_id();
    read_distribution_point(exts, *data);
    data->crl_number = crl_number_of(exts);
    if (const auto raw = exts.extensions_raw(); raw.count(kCrlNumber) != 0)
        data->crl_number_critical = raw.at(kCrlNumber).second;
    data->unusable_reason = unprocessed_critical_extension(exts, data->revoked);
    // Needs the complete list of entries.
    index_serials(*data);
    asndetail::require_integer_contents(*object_);

    // Stored only once every check has passed; the accessors dereference data_ without testing it.
    data_ = std::move(data);
}

std::string CRL::issuer_name() const { return x509cert::dn_text(data_->issuer); }

std::string CRL::this_update() const { return data_->this_update; }

std::optional<std::string> CRL::next_update() const {
    // Empty text is how parse_tbs leaves an absent nextUpdate.
    if (data_->next_update.empty()) return std::nullopt;
    return data_->next_update;
}

size_t CRL::crl_number() const { return data_->crl_number; }

std::vector<uint8_t> CRL::signature() const { return object_->signature; }

std::vector<uint8_t> CRL::tbs_data() const {
    // object_ keeps the contents without their header, but the signature is made over the whole
    // SEQUENCE, so the header is put back.
    return asndetail::botan_errors_as_asn([this] { return asndetail::put_in_sequence(object_->tbs_contents); });
}

// Finds the serial by binary search, then walks the entries that share it until one applies to the
// certificate's issuer. False means only that no entry here revokes the certificate; whether the
// list is meant for it is for covers to say.
bool CRL::is_revoked(const x509cert::x509Certificate& certificate) const {
    const std::vector<uint8_t> key_id = certificate.authority_key_id();
    // Differing key identifiers mean another issuing key. When either side has none, the check is
    // skipped.
    if (!key_id.empty() && !data_->authority_key_id.empty() && key_id != data_->authority_key_id) return false;
    // Held in a local because the key below refers to these bytes throughout the search.
    const std::vector<uint8_t> serial = certificate.serial_number();
    // The first entry of the serial decides, as in a walk in list order.
    const SerialKey wanted{certificate.data().serial_negative, serial};
    const auto& revoked = data_->revoked;
    const auto first = std::lower_bound(data_->by_serial.begin(), data_->by_serial.end(), wanted,
                                        [&revoked](uint32_t entry, const SerialKey& sought) {
                                            return serial_before(key_of(*revoked[entry]), sought);
                                        });
    // Of the entries of the serial, the first that is the certificate's
    // issuer's (its certificateIssuer, when it has one, names that issuer).
    for (auto entry = first; entry != data_->by_serial.end(); ++entry) {
        const RevokedCertDataStruct& found = revoked[*entry]->data();
        // The index is sorted, so the first entry past the wanted serial ends the run of equal
        // ones.
        if (serial_before(wanted, key_of(*revoked[*entry]))) return false;
        // An entry for another issuer is passed over, not decisive: if serial 5 is listed for X
        // and then for Y, a certificate of Y is decided by the second. An entry with no issuer
        // applies to any certificate that reached this point.
        if (!found.certificate_issuer.empty() && !names_issuer(found.certificate_issuer, certificate)) continue;
        // An entry with reason code 8 lifts an earlier revocation, so it answers false. The test
        // is on the text, which has to stay the same in reason_name.
        return revoked[*entry]->reason_name() != "REMOVE_FROM_CRL";
    }
    return false;
}

bool CRL::covers(const x509cert::x509Certificate& certificate) const {
    const CRLData& list = *data_;
    // A list limited to attribute certificates or to some reasons, an indirect list or a delta
    // list is never taken as covering a certificate.
    if (list.only_attribute_certs || list.only_some_reasons || list.indirect || list.delta) return false;
    const bool ca = certificate.data().basic_constraints_ca;
    if ((list.only_user_certs && ca) || (list.only_ca_certs && !ca)) return false;
    // Without point keys the list is not tied to a distribution point. Otherwise one key in common
    // with the certificate is enough, and a certificate that names no point is not covered.
    if (list.point_keys.empty()) return true;
    const std::vector<std::string>& named = certificate.data().distribution_point_keys;
    return std::any_of(list.point_keys.begin(), list.point_keys.end(), [&named](const std::string& key) {
        return std::find(named.begin(), named.end(), key) != named.end();
    });
}

size_t CRL::version() const { return data_->version; }

std::string CRL::signature_algorithm() const { return object_->signature_algorithm.get_oid().to_string(); }

std::vector<uint8_t> CRL::authority_key_id() const { return data_->authority_key_id; }

std::vector<CRL::RevokedCertData> CRL::revoked_entries() const {
    // Copied in list order, not in the order of the index.
    std::vector<RevokedCertData> entries;
    for (const auto& entry : data_->revoked) entries.push_back(*entry);
    return entries;
}

std::string CRL::issuing_distribution_point() const { return data_->issuing_distribution_point; }

std::string CRL::unusable_reason() const { return data_->unusable_reason; }

std::string CRL::RevokedCertData::serial_text() const {
    return x509cert::serial_text(data_->serial, data_->serial_negative);
}

std::string CRL::RevokedCertData::reason_name() const {
    // Codes without a case, 0 and 7 among them, read as UNSPECIFIED.
    switch (data_->reason) {
        case 1: return "KEY_COMPROMISE";
        case 2: return "CA_COMPROMISE";
        case 3: return "AFFILIATION_CHANGED";
        case 4: return "SUPERSEDED";
        case 5: return "CESSATION_OF_OPERATION";
        case 6: return "CERTIFICATE_HOLD";
        case 8: return "REMOVE_FROM_CRL";
        case 9: return "PRIVLEDGE_WITHDRAWN";
        case 10: return "AA_COMPROMISE";
        case 0xFF00: return "DELETE_CRL_ENTRY";
        case 0xFF01: return "OCSP_GOOD";
        case 0xFF02: return "OCSP_UNKNOWN";
        default: return "UNSPECIFIED";
    }
}
