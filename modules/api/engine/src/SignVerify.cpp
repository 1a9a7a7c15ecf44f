/*
 * Signs and verifies data for the REST API with the engine taken from the holder. Signing and the
 * first verification name a stored key by the "usi" argument and open it with the PIN that
 * storedPin finds for the request; the other verification takes the public key and curve from the
 * body. Failures are logged and rethrown, so the reply to an error is made by the caller.
 */
#include <easylogging++.h>

#include "Crypto/Algorithm.h"
#include "EngineResources.h"
#include "Responses.h"
#include "exceptions/Exceptions.h"
#include "hoardix/Codec.h"

namespace engine {

namespace {

// The reply of a verification: 200, or the not-verified error with the data.
AuthRequireResource::Reply verified(bool valid, const params::Bytes& data)
{
    // Called inside the handlers' try blocks, so a signature that does not match is logged as an
    // error too before it reaches the caller.
    if (!valid)
        throw exceptions::NotVerifiedData(data);
    return statusResponse(200);
}

}  // namespace

AuthRequireResource::Reply SignDataResource::_render_POST(const httpserver::http_request& request)
{
    try {
        const hoardix::Usi usi(request.get_arg("usi"));
        const std::optional<std::string> pin = storedPin(*_store, request, usi);
        const std::shared_ptr<crypto::Engine> engine = holder->get();
        // The key is opened before the body is decoded, so a wrong PIN is reported ahead of
        // malformed base64.
        const crypto::Engine::Key key = engine->getSecretKey(usi, pin);
        const params::Bytes data = hoardix::codec::base64Decode(request.get_content());
        const params::Bytes signature = engine->composeSign(data, key);
        return Response(hoardix::codec::base64Encode(signature), 200, "text/plain");
    } catch (const std::exception& error) {
        LOG(ERROR) << "Error while signing data: " << error.what();
        throw;
    }
}

AuthRequireResource::Reply VerifyDataResource::_render_POST(const httpserver::http_request& request)
{
    try {
        const hoardix::Usi usi(request.get_arg("usi"));
        const std::optional<std::string> pin = storedPin(*_store, request, usi);
        const std::shared_ptr<crypto::Engine> engine = holder->get();
        const crypto::Engine::Key key = engine->getSecretKey(usi, pin);
        const auto parameters = hoardix::Json::parse<VerifyDataParams>(request.get_content());
        // The public key is derived from the opened secret key, so this check needs the key and
        // its PIN just as signing does.
        const params::Bytes publicKey = engine->publicKey(key, true);
        const char* curveOid = GetKeyCurve(key.get());
        // The curve comes as an OID and may be null; stopping here keeps a null pointer out of
        // curveNameByOid.
        if (curveOid == nullptr)
            throw exceptions::NotSupported("Verification with key " + usi + ": the key has no curve");
        const crypto::Curve curve(crypto::curveNameByOid(curveOid));
        return verified(engine->verifySign(parameters.data, parameters.signature, publicKey,
                                           crypto::Algorithm::forCurve(curve), curve, "Data"),
                        parameters.data);
    } catch (const std::exception& error) {
        LOG(ERROR) << "Error while verifying data: " << error.what();
        throw;
    }
}

AuthRequireResource::Reply VerifyDataPKResource::_render_POST(const httpserver::http_request& request)
{
    try {
        const auto parameters = hoardix::Json::parse<VerifyDataPKResourceParams>(request.get_content());
        const std::shared_ptr<crypto::Engine> engine = holder->get();
        // The named algorithm must be known; the key's curve decides its size.
        const crypto::Algorithm named(request.get_arg("signAlgorithm"));
        const crypto::Algorithm algorithm = crypto::Algorithm::forCurve(parameters.curve);
        // A mismatch of key types only adds a warning: the check goes on with the algorithm of the
        // curve, and the name in the request has no effect on the result.
        if (named.keyType() != algorithm.keyType())
            LOG(WARNING) << "Verification with " << named.name() << " of a key on " << parameters.curve.name()
                         << ": verified with " << algorithm.name();
        return verified(engine->verifySign(parameters.data, parameters.signature, parameters.publicKey, algorithm,
                                           parameters.curve, "Data"),
                        parameters.data);
    } catch (const std::exception& error) {
        LOG(ERROR) << "Error while verifying data: " << error.what();
        throw;
    }
}

}  // namespace engine
