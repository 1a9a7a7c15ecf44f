/*
 * Generates a key from the posted parameters and stores the secret key together with its metadata.
 * The USI is the digest of the public key, so it follows from the key and is not chosen by the
 * client. The engine's save step receives two callbacks, one that writes the metadata and one that
 * removes it again.
 */
#include <easylogging++.h>

#include "Crypto/Algorithm.h"
#include "Crypto/Digest.h"
#include "EngineResources.h"
#include "Responses.h"

namespace engine {

// A key for which GetKeyCurve() gives null keeps the params that the KeyMetadata constructor left.
KeyMetadata keyMetadata(const crypto::Engine& engine, const hoardix::Usi& usi, const std::string& name,
                        const crypto::Engine::Key& key, const params::Bytes& publicKey)
{
    KeyMetadata record(engine.listKeys(), usi, name, key, publicKey);
    if (const char* curveOid = GetKeyCurve(key.get()))
        record.params = crypto::curveNameByOid(curveOid);
    return record;
}

AuthRequireResource::Reply KeysPostResource::_render_POST(const httpserver::http_request& request)
{
    const crypto::Key request_ = hoardix::Json::parse<crypto::Key>(request.get_content());
    const std::shared_ptr<crypto::Engine> engine = holder->get();
    const std::string curveOid = crypto::Curve(request_.params).oid();
    const auto type = static_cast<KeyTypes>(crypto::Algorithm(request_.algorithm).keyType());
    const crypto::Engine::Key key = engine->composeSecretKey(type, curveOid, true);

    // The same bytes serve twice: they are digested into the USI and kept in the metadata record.
    const crypto::Engine::Bytes publicKey = engine->publicKey(key, true);
    crypto::Digest digest(crypto::Digest::Algorithm(0));
    digest.update(publicKey);
    const hoardix::Usi usi(digest.finalize());

    // The record is written with the key or the key is not kept.
    crypto::Engine::Records records;
    // The callbacks capture local variables by reference, so they may run only while this request
    // is being handled.
    records.write = [&](const hoardix::Usi& stored, const crypto::Engine::Key& made) {
        keys->set(stored, keyMetadata(*engine, stored, request_.name, made, publicKey));
    };
    records.undo = [&](const hoardix::Usi& stored) { keys->remove(stored); };
    // The first step that stores anything; an exception from the parsing, generation or digest
    // above leaves no record behind.
    engine->saveSecretKey(key, usi, request_.pin, request_.name, records);
    LOG(INFO) << "Created key with usi " << usi;
    return Response(hoardix::Json::encodeObject({{"usi", hoardix::Json::String{usi, {}}}}), 200, "text/json");
}

}  // namespace engine
