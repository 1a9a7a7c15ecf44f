#include <easylogging++.h>

#include "Crypto/Algorithm.h"
#include "Crypto/Digest.h"
#include "EngineResources.h"
#include "Responses.h"

namespace engine {

AuthRequireResource::Reply KeysPostResource::_render_POST(const httpserver::http_request& request)
{
    const crypto::Key request_ = hoardix::Json::parse<crypto::Key>(request.get_content());
    const std::shared_ptr<crypto::Engine> engine = holder->get();
    const std::string curveOid = crypto::Curve(request_.params).oid();
    const auto type = static_cast<KeyTypes>(crypto::Algorithm(request_.algorithm).keyType());
    const crypto::Engine::Key key = engine->composeSecretKey(type, curveOid, true);

    const crypto::Engine::Bytes publicKey = engine->publicKey(key, true);
    crypto::Digest digest(crypto::Digest::Algorithm(0));
    digest.update(publicKey);
    const hoardix::Usi usi(digest.finalize());

    engine->saveSecretKey(key, usi, request_.pin, request_.name);
    keys->set(usi, KeyMetadata(engine->listKeys(), usi, request_.name, key, publicKey));
    LOG(INFO) << "Created key with usi " << usi;
    return Response(hoardix::Json::encodeObject({{"usi", hoardix::Json::String{usi, {}}}}), 200, "text/json");
}

}  // namespace engine
