/*
 * Signs data with the key behind a stored certificate and verifies signatures against a
 * certificate sent in the request. Signing goes from certificate USI to key USI to the engine's
 * key; verification first has the certificate judged, then takes the curve and public key out of
 * it. Both resources share one engine holder, and the engine is fetched from it anew for each
 * request.
 */
#include "UtmApiModule.h"

#include <easylogging++.h>

#include "Crypto/Algorithm.h"
#include "Params/RequestParams.h"
#include "Responses.h"
#include "asn/x509Certificate.h"
#include "exceptions/Exceptions.h"
#include "hoardix/Codec.h"
#include "hoardix/Json.h"

UtmApiModule::UtmApiModule(std::shared_ptr<Storages> storages, std::shared_ptr<EngineHolder> holder,
                           std::shared_ptr<Config> config)
    : ApiModule(moduleVersion("utm")), sign_(holder, *storages->get("current")),
      verify_(holder, Verifier(config, storages, holder, storages->get("TrustedCA")->revokedLists))
{
}

void UtmApiModule::_registerResources(httpserver::webserver& server, const std::string& prefix)
{
    _registerResource(server, prefix + "/signData", &sign_);
    _registerResource(server, prefix + "/verifyData", &verify_);
}

UtmSignDataResource::UtmSignDataResource(std::shared_ptr<EngineHolder> holder, Metastorage current)
    : AuthRequireResource(std::move(holder)), current_(std::move(current))
{
}

AuthRequireResource::Reply UtmSignDataResource::_render_POST(const httpserver::http_request& request)
{
    const auto parameters = hoardix::Json::parse<UtmSignDataParams>(std::string(request.get_content()));
    hoardix::Usi keyUsi;
    // Only the certificate lookup is covered: its failures become an Application reply with the
    // error's text, while a wrong PIN or a failed signing leaves as an exception.
    try {
        const hoardix::Usi certificateUsi(parameters.usi);
        keyUsi = current_.certificates->get(certificateUsi).metadata.secret_key_usi;
    } catch (const std::exception& error) {
        return exceptions::Application(error.what()).response();
    }
    const std::shared_ptr<crypto::Engine> engine = holder->get();
    const crypto::Engine::Key key = engine->getSecretKey(keyUsi, parameters.pin);
    const std::vector<uint8_t> signature = engine->composeSign(parameters.data, key);
    return Response(hoardix::codec::base64Encode(signature), 200, "text/plain");
}

UtmVerifyDataResource::UtmVerifyDataResource(std::shared_ptr<EngineHolder> holder, Verifier verifier)
    : AuthRequireResource(std::move(holder)), verifier_(std::move(verifier))
{
}

AuthRequireResource::Reply UtmVerifyDataResource::_render_POST(const httpserver::http_request& request)
{
    const auto parameters = hoardix::Json::parse<UtmVerifyDataParams>(std::string(request.get_content()));
    // The result is empty for a valid certificate, so a true condition means refusal. A code such
    // as "chainInvalid:noRoot" ends up after the colon in the message.
    if (const Verifier::Result result = verifier_.verify_certificate(parameters.certificate))
        throw exceptions::InvalidCertificate("Failed certificate verification: " + *result);

    const x509cert::x509Certificate certificate(parameters.certificate);
    // Curve and key both come from the certificate just accepted, so the request cannot pair it
    // with a different key.
    const crypto::Curve curve = key_curve(certificate);
    const std::vector<uint8_t> publicKey = public_key_point(certificate);
    const std::shared_ptr<crypto::Engine> engine = holder->get();
    if (!engine->verifySign(parameters.data, parameters.signature, publicKey, crypto::Algorithm::forCurve(curve), curve,
                            "UTM data"))
        throw exceptions::NotVerifiedData(parameters.data);
    return statusResponse(200);
}
