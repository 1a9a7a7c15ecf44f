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
#include "hoardix/Exceptions.h"

namespace {

using Dict = hoardix::Json::Dict;
using List = hoardix::Json::List;
using String = hoardix::Json::String;
using Bytes = std::vector<uint8_t>;

const char* const streebog256Oid = "1.2.643.7.1.1.2.2";
const char* const idDataOid = "1.2.840.113549.1.7.1";
const char* const signatureOid256 = "1.2.643.7.1.1.3.2";
const uint32_t digitalSignature = 0x8000;
const uint32_t exchangeKeyType = 5;

Bytes streebog(const Bytes& bytes)
{
    crypto::Digest digest;
    digest.update(bytes);
    return digest.finalize();
}

// The body without the values of the two PINs, for the log.
std::string withoutPins(const std::string& body)
{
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

Signer openSigner(const Metastorage& current, EngineHolder& holder, const hoardix::Usi& usi,
                  const std::optional<std::string>& pin)
{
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
        LOG(ERROR) << "Can not open the key of certificate " << std::string(usi) << ": " << error.what();
        throw exceptions::NotFound("key", keyUsi);
    }
}

Bytes wrapRenewal(const Bytes& request, const Signer& signer, const crypto::Engine& engine)
{
    const Bytes der = certstorage::derOf(signer.certificate.data);
    const Bytes messageDigest = streebog(request);
    asnmodule::CmsCreator cms;
    cms.set_signed_data(1)
        .add_digest_algorithm(streebog256Oid, {})
        .set_content(idDataOid, request)
        .set_certificates({der})
        .add_signer(signer.certificate.issuer_name(), signer.certificate.serial_number(), streebog256Oid, {},
                    signer.certificate.public_key_algorithm(), {},
                    {{"1.2.840.113549.1.9.3", idDataOid},
                     {"1.2.840.113549.1.9.5", reformatTime(formatIsoTime(currentTime()), "%FT%TZ", "%y%m%d%H%M%SZ")},
                     {"1.2.840.113549.1.9.4", std::string(messageDigest.begin(), messageDigest.end())}},
                    {})
        .add_signing_certificate_v2(streebog256Oid, {}, streebog(der));
    cms.set_signature(engine.composeSign(cms.encode_signed_attributes(), signer.key));
    return cms.encode();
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
        parsed.emplace(hoardix::Json::parse(request.get_content()));
    } catch (const exceptions::NotFound& error) {
        throw exceptions::Application(error.what());
    }
    CsrGenMetadata& metadata = *parsed;
    LOG(DEBUG) << "csr_gen_metadata is " << hoardix::Json::dump(metadata);

    std::optional<Signer> signer;
    if (metadata.currentCert)
        signer = openSigner(*current_, *holder, *metadata.currentCert, metadata.currentCertKeyPin);

    hoardix::Usi usi;
    try {
        std::shared_ptr<crypto::Engine> engine;
        crypto::Engine::Key key;
        Bytes publicKey;
        std::string curveOid;
        do {
            engine = holder->get();
            try {
                curveOid = crypto::Curve(metadata.algorithmParamset).oid();
            } catch (const std::exception&) {
                throw std::runtime_error("OID for curve with name '" + metadata.algorithmParamset +
                                         "' is not supported");
            }
            uint32_t type = 0;
            try {
                type = metadata.algorithm.keyType();
            } catch (const std::exception&) {
                throw std::runtime_error("Key type for algorithm with name '" + metadata.algorithm.name() +
                                         "' is not supported");
            }
            key = engine->composeSecretKey(static_cast<KeyTypes>(type), curveOid, true);
            publicKey = engine->publicKey(key, true);
            usi = hoardix::Usi(streebog(publicKey));
        } while (current_->requests->has(usi));

        metadata.keyUsi = usi;
        if (!metadata.keyName)
            metadata.keyName = std::string(usi);
        engine->saveSecretKey(key, usi, metadata.newPin, metadata.keyName);
        current_->keys->set(usi, KeyMetadata(engine->listKeys(), usi, *metadata.keyName, key, publicKey));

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
        const Bytes signature = engine->composeSign(creator.encode_request_info(), key);
        creator.set_signature(metadata.algorithm.keyType() == exchangeKeyType ? signatureOid256
                                                                               : metadata.algorithm.oid(),
                              {}, signature);
        Bytes bytes = creator.encode_request();

        if (signer) {
            metadata.signerSubjectName = signer->certificate.metadata.subject_name;
            bytes = wrapRenewal(bytes, *signer, *engine);
        }
        try {
            current_->requests->set(usi, hoardix::Item<CsrGenMetadata>(bytes, metadata));
        } catch (const hoardix::exceptions::Base& error) {
            LOG(ERROR) << "Error while adding certificate with usi " << std::string(usi) << ": " << error.what();
            throw;
        }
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
    if (!storages_->has(name)) {
        const exceptions::NotFound missing("storage", static_cast<const std::string&>(hoardix::Usi(name)));
        LOG(ERROR) << context << ": " << missing.what();
        return missing.response();
    }
    auto store = storages_->get(name)->requests;
    if (!store->has(usi))
        return exceptions::NotFound("request", usi).response();
    try {
        const CsrInfo info(usi, store->get(usi).metadata);
        LOG(INFO) << "Information about certificate request with usi " << std::string(usi) << " constructed";
        return jsonReply(hoardix::Json::dump(info));
    } catch (const std::exception& error) {
        LOG(ERROR) << context << ": " << error.what();
        throw;
    }
}
