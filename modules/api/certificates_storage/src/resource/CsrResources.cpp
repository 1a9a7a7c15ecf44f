/*
 * Creates certificate requests together with their key pairs, and lists, reads, describes and
 * removes the stored ones. A POST is parsed into CsrGenMetadata, checked field by field, and only
 * then is a key made, the request built and signed with it, and key, key record and request saved
 * through one saveSecretKey call. For a renewal the finished request is also wrapped in a CMS
 * message signed by the current certificate's key, which is opened before the new key is made. The
 * new key's usi, a digest of its public key, names the key record and the request alike.
 */
#include <functional>
#include <optional>

#include <easylogging++.h>

#include "Certificate.h"
#include "Crypto/Digest.h"
#include "Crypto/Names.h"
#include "KeyMetadata.h"
#include "Responses.h"
#include "StorageFiles.h"
#include "StorageResources.h"
#include "Utils.h"
#include "asn/CmsCreator.h"
#include "asn/RequestCreator.h"
#include "exceptions/Exceptions.h"
#include "hoardix/StorageExceptions.h"

namespace {

using Dict = hoardix::Json::Dict;
using List = hoardix::Json::List;
using String = hoardix::Json::String;
using Bytes = std::vector<uint8_t>;

const char* const streebog256Oid = "1.2.643.7.1.1.2.2";
const char* const streebog512Oid = "1.2.643.7.1.1.2.3";
const char* const publicKey512Oid = "1.2.643.7.1.1.1.2";
const char* const idDataOid = "1.2.840.113549.1.7.1";
const char* const signatureOid256 = "1.2.643.7.1.1.3.2";
// The key usage put in a request whose own usage bits are zero; the trial encodings in refusal()
// start from it too.
const uint32_t digitalSignature = 0x8000;
// Requests for a key of this type name signatureOid256 as their signature algorithm instead of the
// algorithm's own OID.
const uint32_t exchangeKeyType = 5;

// The selector is cast to the Digest's algorithm: 0, the default, for the 256-bit digest and 1 for
// the 512-bit one, matching the OIDs that wrapRenewal picks.
Bytes streebog(const Bytes& bytes, uint32_t selector = 0)
{
    crypto::Digest digest{crypto::Digest::Algorithm(selector)};
    digest.update(bytes);
    return digest.finalize();
}

// The body without the values of the two PINs, for the log.
std::string withoutPins(const std::string& body)
{
    // A body that does not parse is replaced by a fixed text, since it could still hold a PIN that
    // can not be cut out.
    try {
        Dict object = hoardix::Json::get<Dict>(hoardix::Json::parse(body), "something");
        object.erase("newPin");
        object.erase("currentCertKeyPin");
        return hoardix::Json::encodeObject(object);
    } catch (const std::exception&) {
        return "(not a JSON object)";
    }
}

// The signing certificate of a renewal and its opened key.
struct Signer {
    Certificate certificate;
    crypto::Engine::Key key;
};

// Reads the certificate from the storage and follows its metadata's secret_key_usi to the key,
// opened with the given PIN. A certificate file that can not be read is reported as a missing
// certificate, and a key that fails to open for a reason not listed below as a missing key.
Signer openSigner(const Metastorage& current, EngineHolder& holder, const hoardix::Usi& usi,
                  const std::optional<std::string>& pin)
{
    // Optional so that it can be built inside the try block and still be used after it.
    std::optional<Certificate> certificate;
    try {
        certificate.emplace(current.certificates->get(usi));
    } catch (const hoardix::exceptions::CanNotReadFile&) {
        throw exceptions::NotFound("certificate", usi);
    }
    const hoardix::Usi keyUsi = certificate->metadata.secret_key_usi;
    try {
        return Signer{*certificate, holder.get()->getSecretKey(keyUsi, pin)};
    } catch (const exceptions::InvalidPassword&) {
        // A wrong or missing PIN is answered as such, not as a missing key.
        throw;
    } catch (const exceptions::OverPasswordAttempts&) {
        throw;
    } catch (const exceptions::NoGui&) {
        throw;
    } catch (const exceptions::Cancelled&) {
        throw;
    } catch (const std::exception& error) {
        // The cause is logged here because the NotFound thrown next carries just the key's usi.
        LOG(ERROR) << "Can not open the key of certificate " << std::string(usi) << ": " << error.what();
        throw exceptions::NotFound("key", keyUsi);
    }
}

// Builds a CMS SignedData whose content is the encoded request and whose signer is the current
// certificate. The signature covers the signed attributes, and the messageDigest attribute among
// them ties it to the request.
Bytes wrapRenewal(const Bytes& request, const Signer& signer, const crypto::Engine& engine)
{
    // The certificate is embedded and hashed in DER form, even if it was stored as PEM.
    const Bytes der = certstorage::derOf(signer.certificate.data);
    // A 512-bit key signs with the 512-bit digest, so the signer's digest
    // is that one; the certificate's hash in signingCertificateV2 names its
    // own algorithm and stays 256-bit.
    const bool wide = signer.certificate.public_key_algorithm() == publicKey512Oid;
    const char* const digestOid = wide ? streebog512Oid : streebog256Oid;
    const Bytes messageDigest = streebog(request, wide ? 1 : 0);
    asnmodule::CmsCreator cms;
    // The three attributes are content type (1.9.3), signing time (1.9.5) and message digest
    // (1.9.4). The time is rewritten with a two-digit year, so 2031-02-03T04:05:06Z becomes
    // 310203040506Z.
    cms.set_signed_data(1)
        .add_digest_algorithm(digestOid, {})
        .set_content(idDataOid, request)
        .set_certificates({der})
        // The issuer as the certificate encodes it: a Name rebuilt from its
        // text can differ in string types, and a peer would not find the signer.
        .add_signer(signer.certificate.x509Certificate::data().issuer_dn_bits, signer.certificate.serial_number(),
                    digestOid, {}, signer.certificate.public_key_algorithm(), {},
                    {{"1.2.840.113549.1.9.3", idDataOid},
                     {"1.2.840.113549.1.9.5", reformatTime(formatIsoTime(currentTime()), "%FT%TZ", "%y%m%d%H%M%SZ")},
                     {"1.2.840.113549.1.9.4", std::string(messageDigest.begin(), messageDigest.end())}},
                    {})
        .add_signing_certificate_v2(streebog256Oid, {}, streebog(der));
    // Signing has to follow the calls above: an attribute added later would not be covered by the
    // signature.
    cms.set_signature(engine.composeSign(cms.encode_signed_attributes(), signer.key));
    return cms.encode();
}

// Every field of a request, checked before any key is made: a refusal here
// leaves nothing behind. The messages name the field and what was expected.
[[noreturn]] void refuse(const std::string& text)
{
    throw exceptions::Application("Invalid certificate request: " + text);
}

std::string trimmed(const std::string& text)
{
    // For " CN " start is 1 and the last kept position is 2, so two characters are taken. Text of
    // blanks alone returns early, since substr from npos would throw.
    const size_t start = text.find_first_not_of(" \t");
    if (start == std::string::npos)
        return "";
    return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

// The subject's parts as the request creator cuts them ("name=value" joined by ";").
std::vector<std::string> subjectParts(const std::string& subject)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : subject) {
        if (c == ';') {
            parts.push_back(part);
            part.clear();
        } else {
            part.push_back(c);
        }
    }
    // An empty last part is dropped, an empty one in the middle is kept: "CN=a;" gives one part,
    // while "CN=a;;O=b" gives three, of which checkFields refuses the empty one. An empty subject
    // gives no parts.
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

// A request info of the fields with a stand-in public key: nothing when they
// encode, else the builder's reason (its own texts, which name the attribute).
std::optional<std::string> refusal(const std::function<void(asnmodule::RequestCreator&)>& fill,
                                   const std::string& name, const std::string& curveOid)
{
    asnmodule::RequestCreator creator;
    // The at() calls stand outside the try block, so the name must be in both maps; checkFields
    // makes sure of that before its first trial.
    creator.set_version(0)
        .set_public_key_algorithm(crypto::publicKeyAlgorithmOids.at(name))
        .set_public_key_parameters({curveOid, crypto::digestOids.at(name)})
        .set_public_key(Bytes(64, 1))
        .set_key_usage(digitalSignature);
    // Both steps are inside the try because a bad field may be refused by its setter or later by
    // the encoding. The encoded bytes are thrown away.
    try {
        fill(creator);
        creator.encode_request_info();
        return std::nullopt;
    } catch (const std::exception& error) {
        LOG(DEBUG) << "Request fields do not encode: " << error.what();
        return std::string(error.what());
    }
}

bool encodes(const std::function<void(asnmodule::RequestCreator&)>& fill, const std::string& name,
             const std::string& curveOid)
{
    return !refusal(fill, name, curveOid);
}

// The curve's OID once every field is known to be sound.
std::string checkFields(const CsrGenMetadata& metadata)
{
    std::string curveOid;
    try {
        curveOid = crypto::Curve(metadata.algorithmParamset).oid();
    } catch (const std::exception&) {
        throw std::runtime_error("OID for curve with name '" + metadata.algorithmParamset + "' is not supported");
    }
    try {
        // Called for its exception alone; the value is read again when the key is made.
        metadata.algorithm.keyType();
    } catch (const std::exception&) {
        throw std::runtime_error("Key type for algorithm with name '" + metadata.algorithm.name() +
                                 "' is not supported");
    }
    const std::string& name = metadata.algorithm.name();
    if (!crypto::publicKeyAlgorithmOids.count(name) || !crypto::digestOids.count(name))
        refuse("algorithm \"" + name + "\" can not make a request");

    for (const std::string& part : subjectParts(metadata.subjectName)) {
        const size_t equals = part.find('=');
        // The name must hold more than blanks: "CN" and " =x" are refused here. "CN=" passes this
        // test, and its empty value is left to the trial encoding below.
        if (equals == std::string::npos || trimmed(part.substr(0, equals)).empty())
            refuse("subject part \"" + part + "\" is not name=value");
        // Each part is tried alone so that the message can name the one that failed.
        if (const auto reason =
                refusal([&](asnmodule::RequestCreator& creator) { creator.set_subject(part); }, name, curveOid))
            refuse("subject part \"" + part + "\": " + *reason);
    }
    // The reasons are the OID reader's own (asnmodule::oid_of_text).
    for (const std::string& oid : metadata.extKeyUsage.oids) {
        if (const auto reason = refusal(
                [&](asnmodule::RequestCreator& creator) { creator.set_extended_key_usage({oid}); }, name, curveOid))
            refuse("extended key usage \"" + oid + "\": " + *reason);
    }
    // An empty attribute OID is no attribute, as the request creator has it.
    if (metadata.attribute && !metadata.attribute->oid.empty()) {
        const std::string& oid = metadata.attribute->oid;
        // The value "x" stands in for the real one, so this trial judges the OID; the real value
        // is first encoded in the trial of all fields below.
        if (const auto reason = refusal(
                [&](asnmodule::RequestCreator& creator) { creator.set_attribute(oid, "x"); }, name, curveOid))
            refuse("attribute \"" + oid + "\": " + *reason);
    }
    // Fields that pass one by one may still fail together. The setters here follow those in
    // _render_POST, so a field added there needs adding here too, or its failure would come after
    // the key is made.
    const bool whole = encodes(
        [&](asnmodule::RequestCreator& creator) {
            creator.set_subject(metadata.subjectName)
                .set_key_usage(metadata.keyUsage.bits != 0 ? metadata.keyUsage.bits : digitalSignature);
            if (metadata.attribute)
                creator.set_attribute(metadata.attribute->oid, metadata.attribute->value);
            if (!metadata.extKeyUsage.oids.empty())
                creator.set_extended_key_usage(metadata.extKeyUsage.oids);
        },
        name, curveOid);
    if (!whole)
        refuse("its fields can not be encoded together (subject \"" + metadata.subjectName + "\")");
    return curveOid;
}

}  // namespace

CertsRequestsResource::CertsRequestsResource(std::shared_ptr<EngineHolder> holder,
                                             std::shared_ptr<Metastorage> current)
    : AuthRequireResource(std::move(holder)), current_(std::move(current))
{
}

CertsRequestsResource::Reply CertsRequestsResource::_render_GET(const httpserver::http_request&)
{
    List list;
    for (const hoardix::Usi& usi : current_->requests->list())
        list.push_back(Dict{{"usi", String{usi, {}}}});
    return jsonReply(hoardix::Json::encodeList(list));
}

CertsRequestsResource::Reply CertsRequestsResource::_render_POST(const httpserver::http_request& request)
{
    LOG(DEBUG) << "request JSON is " << withoutPins(request.get_content());
    std::optional<CsrGenMetadata> parsed;
    try {
        // A NotFound from parsing concerns the request body and not a stored object, so it is
        // turned into an Application error with the same text.
        parsed.emplace(hoardix::Json::parse(request.get_content()));
    } catch (const exceptions::NotFound& error) {
        throw exceptions::Application(error.what());
    }
    CsrGenMetadata& metadata = *parsed;
    LOG(DEBUG) << "csr_gen_metadata is " << hoardix::Json::dump(metadata);

    const std::string curveOid = checkFields(metadata);
    std::optional<Signer> signer;
    // Opened before the new key is made, so a wrong PIN or an unknown certificate ends the call
    // with nothing created. Without currentCert the signer stays empty and the request is not
    // wrapped.
    if (metadata.currentCert)
        signer = openSigner(*current_, *holder, *metadata.currentCert, metadata.currentCertKeyPin);

    hoardix::Usi usi;
    try {
        std::shared_ptr<crypto::Engine> engine;
        crypto::Engine::Key key;
        Bytes publicKey;
        // The usi follows from the public key, so a name already taken by a request can be changed
        // only by making another key. Engine, key and public key are declared outside the loop
        // because the steps below use those of the last pass.
        do {
            engine = holder->get();
            const auto type = static_cast<KeyTypes>(metadata.algorithm.keyType());
            key = engine->composeSecretKey(type, curveOid, true);
            publicKey = engine->publicKey(key, true);
            usi = hoardix::Usi(streebog(publicKey));
        } while (current_->requests->has(usi));

        // Both fields are set before the metadata is stored; the write callback below dereferences
        // keyName and relies on this default.
        metadata.keyUsi = usi;
        if (!metadata.keyName)
            metadata.keyName = std::string(usi);

        // The whole request is made before anything is stored.
        const std::string& name = metadata.algorithm.name();
        asnmodule::RequestCreator creator;
        creator.set_version(0)
            .set_subject(metadata.subjectName)
            .set_public_key_algorithm(crypto::publicKeyAlgorithmOids.at(name))
            .set_public_key_parameters({curveOid, crypto::digestOids.at(name)})
            .set_public_key(publicKey);
        if (metadata.attribute)
            creator.set_attribute(metadata.attribute->oid, metadata.attribute->value);
        creator.set_key_usage(metadata.keyUsage.bits != 0 ? metadata.keyUsage.bits : digitalSignature);
        if (!metadata.extKeyUsage.oids.empty())
            creator.set_extended_key_usage(metadata.extKeyUsage.oids);
        // The new key signs the encoded request info, so every subject, key, usage and attribute
        // setter has to run before this line. The signature is then added and the whole request
        // encoded.
        const Bytes signature = engine->composeSign(creator.encode_request_info(), key);
        creator.set_signature(metadata.algorithm.keyType() == exchangeKeyType ? signatureOid256
                                                                               : metadata.algorithm.oid(),
                              {}, signature);
        Bytes bytes = creator.encode_request();

        // From here on bytes holds the CMS message and no longer the bare request, so that is what
        // gets stored and returned for a renewal.
        if (signer) {
            metadata.signerSubjectName = signer->certificate.metadata.subject_name;
            bytes = wrapRenewal(bytes, *signer, *engine);
        }

        // The key, its record and the request are stored together or not at all.
        crypto::Engine::Records records;
        // Handed to saveSecretKey below, not run here. It captures locals by reference, so it is
        // valid only while this call lasts. The key's record is written first, then the request.
        records.write = [&](const hoardix::Usi& stored, const crypto::Engine::Key& made) {
            current_->keys->set(stored, KeyMetadata(engine->listKeys(), stored, *metadata.keyName, made, publicKey));
            try {
                current_->requests->set(stored, hoardix::Item<CsrGenMetadata>(bytes, metadata));
            } catch (const hoardix::exceptions::Base& error) {
                LOG(ERROR) << "Error while adding certificate request with usi " << std::string(stored) << ": "
                           << error.what();
                // Rethrown so that the caller of the callback learns that the request was not
                // stored.
                throw;
            }
        };
        // Takes away what write stored, in the opposite order.
        records.undo = [&](const hoardix::Usi& stored) {
            current_->requests->remove(stored);
            current_->keys->remove(stored);
        };
        engine->saveSecretKey(key, usi, metadata.newPin, metadata.keyName, records);
        LOG(INFO) << "Certificate request with usi " << std::string(usi) << " added to storage";
        return jsonReply(hoardix::Json::encodeObject(Dict{{"usi", String{usi, {}}}, {"value", bytes}}));
    } catch (const std::exception& error) {
        LOG(ERROR) << "Error while creating certificate request: " << error.what();
        throw;
    }
}

CertsRequestsByUsiResource::CertsRequestsByUsiResource(std::shared_ptr<EngineHolder> holder,
                                                       std::shared_ptr<Metastorage> current)
    : AuthRequireResource(std::move(holder)), current_(std::move(current))
{
}

CertsRequestsByUsiResource::Reply CertsRequestsByUsiResource::_render_GET(const httpserver::http_request& request)
{
    const hoardix::Usi usi(request.get_arg("usi"));
    if (!current_->requests->has(usi))
        return exceptions::NotFound("request", usi).response();
    const auto item = current_->requests->get(usi);
    return jsonReply(hoardix::Json::encodeObject(Dict{{"usi", String{usi, {}}}, {"value", item.data}}));
}

CertsRequestsByUsiResource::Reply CertsRequestsByUsiResource::_render_DELETE(
    const httpserver::http_request& request)
{
    const hoardix::Usi usi(request.get_arg("usi"));
    // Just the request is removed: this handler leaves the key and its record alone. There is no
    // has() test, so an unknown usi is left to the store's remove().
    current_->requests->remove(usi);
    LOG(INFO) << "Certificate request with usi " << std::string(usi) << " removed from storage";
    return statusResponse(200);
}

RequestsInfoByUsiResource::RequestsInfoByUsiResource(std::shared_ptr<EngineHolder> holder,
                                                     std::shared_ptr<Storages> storages)
    : AuthRequireResource(std::move(holder)), storages_(std::move(storages))
{
}

RequestsInfoByUsiResource::Reply RequestsInfoByUsiResource::_render_GET(const httpserver::http_request& request)
{
    const hoardix::Usi usi(request.get_arg("usi"));
    const std::string name = request.get_arg("storageName");
    const std::string context = "Error while getting information about certificate request with usi " +
                                std::string(usi) + " from storage " + name;
    // The storage is chosen by the caller's storageName, unlike in the handlers above, which work
    // on the current storage. It is tested before get(), and the request is then looked up inside
    // it.
    if (!storages_->has(name)) {
        const exceptions::NotFound missing("storage", static_cast<const std::string&>(hoardix::Usi(name)));
        LOG(ERROR) << context << ": " << missing.what();
        return missing.response();
    }
    auto store = storages_->get(name)->requests;
    if (!store->has(usi))
        return exceptions::NotFound("request", usi).response();
    try {
        // Built from the usi and the stored metadata; the request's bytes are not passed on.
        const CsrInfo info(usi, store->get(usi).metadata);
        LOG(INFO) << "Information about certificate request with usi " << std::string(usi) << " constructed";
        return jsonReply(hoardix::Json::dump(info));
    } catch (const std::exception& error) {
        LOG(ERROR) << context << ": " << error.what();
        throw;
    }
}
