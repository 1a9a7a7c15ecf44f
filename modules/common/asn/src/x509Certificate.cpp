/*
 * Turns the bytes of one X.509 certificate into a filled data record and answers queries from it.
 * The constructor first splits the outer envelope into object_, then parse_tbs reads the signed
 * part in its fixed field order, checks it, decodes the extensions and derives key identifiers,
 * hashes and flags. The record is built in a local and stored in data_ as the last step, so a
 * check that throws leaves no half-filled certificate. The accessors read data_ and object_,
 * mostly turning values into text or copies.
 */
#include "asn/x509Certificate.h"

#include "AsnCommon.h"
#include "ExtensionDecoders.h"
#include "asn/DnText.h"

#include <botan/ber_dec.h>
#include <botan/bigint.h>
#include <botan/der_enc.h>
#include <botan/hash.h>
#include <botan/oids.h>
#include <botan/parsing.h>
#include <botan/pk_keys.h>
#include <botan/x509_ext.h>

#include <algorithm>
#include <optional>
#include <tuple>
#include <utility>

namespace x509cert {

namespace {

namespace ext = Botan::Cert_Extension;

// Every extension read below through Botan; a present one that Botan could not
// decode is an error. Name constraints and CRL distribution points have
// decoders of our own.
const char* const kReadExtensions[] = {
    "2.5.29.15", "2.5.29.14", "2.5.29.35", "2.5.29.19", "2.5.29.18",
    "2.5.29.17", "2.5.29.37", "2.5.29.32", "1.3.6.1.5.5.7.1.1",
};
// The extensions the service acts on (RFC 5280 4.2: a certificate with any
// other critical extension must be refused). Certificate policies count as
// processed with the policy mappings, policy constraints and inhibitAnyPolicy
// (path validation, RFC 5280 6.1).
const char* const kProcessedExtensions[] = {
    "2.5.29.15", "2.5.29.14", "2.5.29.35", "2.5.29.19", "2.5.29.30", "2.5.29.17", "2.5.29.18",
    "2.5.29.37", "2.5.29.32", "2.5.29.31", "1.3.6.1.5.5.7.1.1", "2.5.29.33", "2.5.29.36", "2.5.29.54",
};
// Keys into the raw extension map, for extensions whose bytes go to the decoders in asndetail.
// Certificate policies are looked up there just for their presence.
const Botan::OID kCertificatePolicies("2.5.29.32");
const Botan::OID kPolicyMappings("2.5.29.33");
const Botan::OID kPolicyConstraints("2.5.29.36");
const Botan::OID kInhibitAnyPolicy("2.5.29.54");
const Botan::OID kNameConstraints("2.5.29.30");
const Botan::OID kCrlDistributionPoints("2.5.29.31");

struct KeyUsageName {
    Botan::Key_Constraints bit;
    const char* name;
};

// The order of this table is the order of the names key_usage() returns.
const KeyUsageName kKeyUsageNames[] = {
    {Botan::DIGITAL_SIGNATURE, "DIGITAL_SIGNATURE"}, {Botan::NON_REPUDIATION, "CONTENT_COMMITMENT"},
    {Botan::KEY_ENCIPHERMENT, "KEY_ENCIPHERMENT"},   {Botan::DATA_ENCIPHERMENT, "DATA_ENCIPHERMENT"},
    {Botan::KEY_AGREEMENT, "KEY_AGREEMENT"},         {Botan::KEY_CERT_SIGN, "KEY_CERT_SIGN"},
    {Botan::CRL_SIGN, "CRL_SIGN"},                   {Botan::ENCIPHER_ONLY, "ENCIPHER_ONLY"},
    {Botan::DECIPHER_ONLY, "DECIPHER_ONLY"},
};

// Gives texts such as "DNS=host", in the order of Botan's map. Botan keeps otherName values apart
// from these attributes, so they do not appear.
std::vector<std::string> alt_name_texts(const Botan::AlternativeName& name) {
    std::vector<std::string> texts;
    for (const auto& entry : name.get_attributes()) texts.push_back(entry.first + "=" + entry.second);
    return texts;
}

// process() also resets the hash, which lets parse_tbs use one object for several digests. The
// pointer must not be null.
std::vector<uint8_t> digest(const std::unique_ptr<Botan::HashFunction>& hash, const std::vector<uint8_t>& bytes) {
    const Botan::secure_vector<uint8_t> out = hash->process(bytes);
    return std::vector<uint8_t>(out.begin(), out.end());
}

// The parameter set and digest parameter set OIDs, when the key parameters
// are SEQUENCE { OID, OID } and nothing more.
std::optional<std::pair<Botan::OID, Botan::OID>> both_parameter_sets(const std::vector<uint8_t>& parameters) {
    // Parameters of another shape, such as a single OID or NULL, are an expected case here and
    // give no value, so that callers can fall back.
    try {
        Botan::OID key_set, digest_set;
        Botan::BER_Decoder(parameters)
            .start_cons(Botan::SEQUENCE)
            .decode(key_set)
            .decode(digest_set)
            .end_cons()
            .verify_end();
        return std::make_pair(key_set, digest_set);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

// Two upper-case digits per byte: the magnitude 01 AB gives "01AB", or "-01AB" when negative.
// Botan encodes zero as no bytes at all, which is why an empty magnitude reads "00".
std::string serial_text(const std::vector<uint8_t>& magnitude, bool negative) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text = negative ? "-" : "";
    for (uint8_t byte : magnitude) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0x0f];
    }
    return magnitude.empty() ? "00" : text;
}

// object_ has to be set before parse_tbs, which takes the signed part and the outer signature
// algorithm from it.
x509Certificate::x509Certificate(std::vector<uint8_t> bytes) : object_(asndetail::read_object(bytes)) {
    asndetail::botan_errors_as_asn([this] { parse_tbs(); });
}

void x509Certificate::parse_tbs() {
    auto data = std::make_shared<X509CertificateData>();

    Botan::BigInt serial;
    Botan::BER_Object public_key;
    Botan::BER_Object extensions;
    {
        Botan::BER_Decoder tbs(object_->tbs_contents);
        Botan::BER_Object first = tbs.get_next_object();
        // The version is optional. Without its [0] tag the object just read is already the serial
        // number and is put back for the next step.
        if (first.is_a(0, Botan::ASN1_Tag(Botan::CONSTRUCTED | Botan::CONTEXT_SPECIFIC))) {
            Botan::BER_Decoder version(first);
            // The encoded number is one less than the version's name: 2 stands for version 3. A
            // negative number or one over 32 bits throws in the conversion.
            data->version = asndetail::decode_der_integer(version, "version").to_u32bit();
            version.verify_end();
        } else {
            tbs.push_back(std::move(first));
        }
        serial = asndetail::decode_der_integer(tbs, "serial number");
        tbs.decode(data->inner_signature_algorithm).decode(data->issuer);
        asndetail::require_one_parameters_element(data->inner_signature_algorithm, "signature algorithm");
        Botan::BER_Decoder validity = tbs.start_cons(Botan::SEQUENCE);
        data->not_before = asndetail::decode_time(validity, "notBefore");
        data->not_after = asndetail::decode_time(validity, "notAfter");
        validity.end_cons();
        // extensions takes whatever object follows the optional unique identifiers, or stays unset
        // at the end of the data; its tag is judged further down.
        tbs.decode(data->subject)
            .get_next(public_key)
            .decode_optional_string(data->issuer_unique_id, Botan::BIT_STRING, 1)
            .decode_optional_string(data->subject_unique_id, Botan::BIT_STRING, 2)
            .get_next(extensions)
            .verify_end("TBSCertificate has extra data after extensions block");
    }

    if (data->version > 2) throw ASNModuleException("Unknown X.509 cert version " + std::to_string(data->version));
    // Botan's comparison treats absent and NULL parameters as equal, so a certificate that differs
    // only in this passes.
    if (object_->signature_algorithm != data->inner_signature_algorithm)
        throw ASNModuleException("X.509 Certificate had differing algorithm identifers in inner and outer ID fields");
    // Compares the parameter bytes exactly and records the difference the check above lets
    // through, instead of refusing the certificate.
    data->signature_algorithms_identical =
        object_->signature_algorithm.get_parameters() == data->inner_signature_algorithm.get_parameters();

    public_key.assert_is_a(Botan::SEQUENCE, Botan::CONSTRUCTED, "X.509 certificate public key");

    data->serial_negative = serial.is_negative();
    // encode() gives the magnitude alone, so the sign is kept beside it: -5 becomes the byte 05
    // with serial_negative set.
    data->serial = Botan::BigInt::encode(serial);
    asndetail::require_universal_values(data->issuer, "issuer");
    asndetail::require_universal_values(data->subject, "subject");
    // get_bits() lacks the outer SEQUENCE header; it is put back so that the name digests below
    // cover a complete DER name.
    data->issuer_dn_bits = asndetail::put_in_sequence(data->issuer.get_bits());
    data->subject_dn_bits = asndetail::put_in_sequence(data->subject.get_bits());

    Botan::AlgorithmIdentifier key_algorithm;
    Botan::BER_Decoder(public_key).decode(key_algorithm).discard_remaining();
    asndetail::require_one_parameters_element(key_algorithm, "public key algorithm");
    // Botan's name for the algorithm is split at the slash: "RSA" gives one part, "RSA/EMSA4" two.
    // An OID Botan has no name for gives no parts and skips the checks below.
    const std::vector<std::string> key_info = Botan::split_on(Botan::OIDS::oid2str_or_empty(key_algorithm.get_oid()), '/');
    if (!key_info.empty() && key_info[0] == "RSA") {
        if (key_info.size() == 1) {
            // Absent parameters pass as well as NULL; anything else on a plain RSA key is refused.
            if (!key_algorithm.parameters_are_null_or_empty())
                throw ASNModuleException("RSA algorithm parameters field MUST contain NULL");
        } else if (key_info[1] == "EMSA4") {
            if (key_algorithm != object_->signature_algorithm) throw ASNModuleException("Algorithm identifier mismatch");
        }
    }

    // Kept in both shapes: the contents without the outer header, and the complete structure with
    // it.
    data->public_key_info_contents.assign(public_key.bits(), public_key.bits() + public_key.length());
    data->public_key_info = asndetail::put_in_sequence(data->public_key_info_contents);
    Botan::BER_Decoder key_decoder(data->public_key_info_contents);
    key_decoder.decode(data->public_key_algorithm);
    data->public_key_bits = asndetail::decode_octet_bit_string(key_decoder, "public key");

    if (extensions.is_a(3, Botan::ASN1_Tag(Botan::CONSTRUCTED | Botan::CONTEXT_SPECIFIC))) {
        // RFC 5280 4.1.2.1: extensions need version 3.
        if (data->version < 2)
            throw ASNModuleException("X.509 certificate of version " + std::to_string(data->version + 1) +
                                     " has extensions, which need version 3");
        Botan::BER_Decoder(extensions).decode(data->extensions).verify_end();
    }
    else if (extensions.is_set())
        throw Botan::BER_Bad_Tag("Unknown tag in X.509 cert", extensions.tagging());

    const Botan::Extensions& exts = data->extensions;
    // These checks on the whole set come before any single value is used, so the code below can
    // rely on each OID occurring once.
    asndetail::require_unique(exts, "certificate");
    asndetail::require_der_extensions(exts, "certificate");
    // Botan keeps an extension it can not decode as an unknown one, and the typed lookups below
    // would then see it as absent. This turns that case into an error.
    for (const char* oid : kReadExtensions) asndetail::require_decodable(exts, Botan::OID(oid));
    data->unprocessed_critical_extension =
        asndetail::first_unprocessed_critical(exts, std::begin(kProcessedExtensions), std::end(kProcessedExtensions));
    // Each raw entry pairs the value bytes with the critical flag. The integer check covers just
    // the extensions in the processed list.
    for (const auto& [oid, value] : exts.extensions_raw()) {
        const std::string dotted = oid.to_string();
        if (std::find(std::begin(kProcessedExtensions), std::end(kProcessedExtensions), dotted) !=
            std::end(kProcessedExtensions))
            asndetail::require_minimal_integers(value.first, "extension " + dotted + " of the certificate");
    }

    if (auto usage = exts.get_extension_object_as<ext::Key_Usage>()) {
        data->key_usage_present = true;
        data->key_constraints = usage->get_constraints();
        // A key usage with no bit set would look the same as a missing one, which means no
        // restriction, so it is refused.
        if (data->key_constraints == Botan::NO_CONSTRAINTS)
            throw ASNModuleException("Certificate has invalid encoding for KeyUsage");
    }
    // Both key identifiers stay empty when absent; the self-signed test below and key_fit in
    // Revocation.cpp read empty as "can not be told".
    if (auto id = exts.get_extension_object_as<ext::Subject_Key_ID>()) data->subject_key_id = id->get_key_id();
    if (auto id = exts.get_extension_object_as<ext::Authority_Key_ID>()) data->authority_key_id = id->get_key_id();
    const auto raw = exts.extensions_raw();
    // Applied by the verifier to the names below this CA.
    if (const auto found = raw.find(kNameConstraints); found != raw.end()) {
        data->name_constraints = asndetail::decode_name_constraints(found->second.first);
        data->name_constraints.critical = found->second.second;
    }
    if (auto basic = exts.get_extension_object_as<ext::Basic_Constraints>()) {
        data->basic_constraints_ca = basic->get_is_ca();
        // The cap keeps the value within a 32-bit long. Without a limit in the certificate,
        // path_limit is not touched.
        if (basic->get_is_ca() && basic->get_path_limit() != ext::NO_CERT_PATH_LIMIT)
            data->path_limit = static_cast<long>(std::min<size_t>(basic->get_path_limit(), 0x7FFFFFFF));
        // Stricter than the plain cA flag: a CA whose key usage is present but lacks keyCertSign
        // has basic_constraints_ca set and ca_certificate not set. A missing key usage does not
        // restrict it.
        if (basic->get_is_ca() &&
            (data->key_constraints == Botan::NO_CONSTRAINTS || (data->key_constraints & Botan::KEY_CERT_SIGN))) {
            data->ca_certificate = true;
            data->path_length_constraint = basic->get_path_limit();
        }
    }
    if (auto name = exts.get_extension_object_as<ext::Issuer_Alternative_Name>())
        data->issuer_alternative_name = name->get_alt_name();
    if (auto name = exts.get_extension_object_as<ext::Subject_Alternative_Name>())
        data->subject_alternative_name = name->get_alt_name();
    if (auto usage = exts.get_extension_object_as<ext::Extended_Key_Usage>()) data->extended_key_usage = usage->get_oids();
    if (auto policies = exts.get_extension_object_as<ext::Certificate_Policies>())
        data->certificate_policies = policies->get_policy_oids();
    data->policies_present = raw.count(kCertificatePolicies) != 0;
    // Each policy is compared with those before it: in A, B, A the third matches the first. A
    // repeat is recorded here, not refused.
    for (size_t i = 0; i < data->certificate_policies.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (data->certificate_policies[i] == data->certificate_policies[j]) data->policies_repeated = true;
    if (const auto found = raw.find(kPolicyMappings); found != raw.end())
        data->policy_mappings = asndetail::decode_policy_mappings(found->second.first);
    if (const auto found = raw.find(kPolicyConstraints); found != raw.end())
        std::tie(data->require_explicit_policy, data->inhibit_policy_mapping) =
            asndetail::decode_policy_constraints(found->second.first);
    if (const auto found = raw.find(kInhibitAnyPolicy); found != raw.end())
        data->inhibit_any_policy = asndetail::decode_inhibit_any_policy(found->second.first);
    if (auto access = exts.get_extension_object_as<ext::Authority_Information_Access>()) {
        data->ocsp_responder = access->ocsp_responder();
        data->ca_issuers = access->ca_issuers();
    }
    // The URIs point by point, whatever reasons or CRL issuer a point has.
    if (const auto found = raw.find(kCrlDistributionPoints); found != raw.end()) {
        for (const auto& point : asndetail::decode_crl_distribution_points(found->second.first)) {
            // Only URI names go into the flat list that crl_distribution_points() returns; the
            // complete points are kept separately for the revocation check.
            for (const auto& name : point.names)
                if (name.first == "URI") data->crl_distribution_points.push_back(name.second);
            data->distribution_points.push_back(point.point);
            // Keys are collected just from points without a CRL issuer of their own, that is,
            // those served by the certificate's issuer.
            if (!point.crl_issuer)
                data->distribution_point_keys.insert(data->distribution_point_keys.end(), point.keys.begin(),
                                                     point.keys.end());
        }
    }

    // Judged by names and key identifiers; no signature is verified here. With equal names, two
    // present but different identifiers mean another key of the same name signed it, so the flag
    // is not set.
    if (data->subject == data->issuer) {
        data->self_signed = data->subject_key_id.empty() || data->authority_key_id.empty() ||
                            data->subject_key_id == data->authority_key_id;
    }

    asndetail::require_integer_contents(*object_);
    // The fingerprints are taken over this re-encoded envelope, not over the bytes handed to the
    // constructor.
    const std::vector<uint8_t> whole = asndetail::encode_envelope(*object_);
    // create() gives null when the Botan build lacks the hash; the digests and fingerprint that
    // need it then stay unset and parsing still succeeds.
    if (auto sha1 = Botan::HashFunction::create("SHA-1")) {
        data->public_key_bits_sha1 = digest(sha1, data->public_key_bits);
        data->sha1_fingerprint = Botan::create_hex_fingerprint(whole.data(), whole.size(), "SHA-1");
    }
    if (auto sha256 = Botan::HashFunction::create("SHA-256")) {
        data->issuer_dn_sha256 = digest(sha256, data->issuer_dn_bits);
        data->subject_dn_sha256 = digest(sha256, data->subject_dn_bits);
        data->sha256_fingerprint = Botan::create_hex_fingerprint(whole.data(), whole.size(), "SHA-256");
    }

    data_ = std::move(data);
}

std::vector<uint8_t> x509Certificate::serial_number() const { return data_->serial; }

// The qualification is needed: inside the class the plain name finds this member and hides the
// free function.
std::string x509Certificate::serial_text() const { return x509cert::serial_text(data_->serial, data_->serial_negative); }

std::string x509Certificate::issuer_name() const { return dn_text(data_->issuer); }

std::string x509Certificate::subject_name() const { return dn_text(data_->subject); }

// The start comes first and the end second; callers have to rely on the position.
std::vector<std::string> x509Certificate::validity() const {
    return {data_->not_before, data_->not_after};
}

std::vector<uint8_t> x509Certificate::public_key_bits() const { return data_->public_key_bits; }

// The dotted OID, not Botan's name for it.
std::string x509Certificate::public_key_algorithm() const { return data_->public_key_algorithm.get_oid().to_string(); }

std::vector<std::string> x509Certificate::public_key_parameters() const {
    const std::vector<uint8_t>& parameters = data_->public_key_algorithm.get_parameters();
    // Gives the key parameter set followed by the digest parameter set when both are there.
    if (const auto both = both_parameter_sets(parameters)) return {both->first.to_string(), both->second.to_string()};
    Botan::OID key_set;
    // Otherwise the parameters must be a SEQUENCE holding exactly one OID; other forms, such as
    // the NULL of an RSA key, make the decoder throw.
    Botan::BER_Decoder(parameters).start_cons(Botan::SEQUENCE).decode(key_set).end_cons().verify_end();
    return {key_set.to_string()};
}

// An empty text means the parameters do not consist of exactly two OIDs; unlike
// public_key_parameters(), this does not throw for them.
std::string x509Certificate::digest_param_set() const {
    const auto both = both_parameter_sets(data_->public_key_algorithm.get_parameters());
    return both ? both->second.to_string() : "";
}

std::string x509Certificate::signature_algorithm() const { return object_->signature_algorithm.get_oid().to_string(); }

std::vector<uint8_t> x509Certificate::signature() const { return object_->signature; }

std::vector<uint8_t> x509Certificate::tbs_data() const {
    // The signature covers the SEQUENCE header too, and object_ holds the contents without it, so
    // the header is added again.
    return asndetail::botan_errors_as_asn([this] { return asndetail::put_in_sequence(object_->tbs_contents); });
}

std::vector<std::string> x509Certificate::key_usage() const {
    std::vector<std::string> names;
    for (const auto& entry : kKeyUsageNames)
        if (data_->key_constraints & entry.bit) names.push_back(entry.name);
    // Since parsing refuses a key usage without bits, this text means that the certificate has no
    // such extension.
    if (names.empty()) names.push_back("NO_CONSTRAINTS");
    return names;
}

std::vector<std::string> x509Certificate::extended_key_usage() const {
    std::vector<std::string> oids;
    for (const auto& oid : data_->extended_key_usage) oids.push_back(oid.to_string());
    return oids;
}

std::vector<uint8_t> x509Certificate::authority_key_id() const { return data_->authority_key_id; }

std::vector<uint8_t> x509Certificate::subject_key_id() const { return data_->subject_key_id; }

// The encoded number, so a version 3 certificate returns 2.
size_t x509Certificate::x509_version() const { return data_->version; }

// The raw bytes of the parameters, which work for any algorithm, while public_key_parameters()
// expects OIDs.
std::vector<uint8_t> x509Certificate::public_key_parameter_bytes() const {
    return data_->public_key_algorithm.get_parameters();
}

std::vector<std::string> x509Certificate::issuer_alt_name() const {
    return alt_name_texts(data_->issuer_alternative_name);
}

std::vector<std::string> x509Certificate::subject_alt_name() const {
    return alt_name_texts(data_->subject_alternative_name);
}

std::vector<std::string> x509Certificate::crl_distribution_points() const { return data_->crl_distribution_points; }

std::vector<std::string> x509Certificate::authority_info_access() const {
    std::vector<std::string> texts;
    // The OCSP address carries a prefix, while the CA issuer addresses follow as they are; the
    // prefix is how a caller tells them apart.
    if (!data_->ocsp_responder.empty()) texts.push_back("ocsp_responder=" + data_->ocsp_responder);
    texts.insert(texts.end(), data_->ca_issuers.begin(), data_->ca_issuers.end());
    return texts;
}

}  // namespace x509cert
