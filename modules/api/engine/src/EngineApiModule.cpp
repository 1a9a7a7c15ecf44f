/*
 * Builds the two session stores and hands each to the resources that cooperate through it. The
 * digest store links creating a digest with feeding and finishing it; the PIN store links leaving
 * a PIN with signing and verification. A record posted at one path is thus found at the other
 * under the same session and USI.
 */
#include "EngineApiModule.h"

// Members are built in the order of their declaration, so both stores exist before the resources
// that take them.
EngineApiModule::EngineApiModule(std::shared_ptr<engine::KeysStore> keys, std::shared_ptr<EngineHolder> holder)
    : ApiModule(moduleVersion("engine")),
      digests(std::make_shared<engine::DigestStore>(engine::digestsPerSession)),
      pins(std::make_shared<engine::PinStore>(engine::pinsPerSession)),
      hashParamsResource(digests, holder, "digest"),
      hashResource(digests, holder, "digest"),
      keysPostResource(holder, std::move(keys)),
      pinParamsResource(pins, holder, "data sign"),
      signDataResource(pins, holder, "data sign"),
      verifyDataResource(pins, holder, "data verification"),
      verifyDataPKResource(holder)
{
}

void EngineApiModule::_registerResources(httpserver::webserver& server, const std::string& prefix)
{
    // The path for feeding and finishing is added only if the one that creates digests was
    // accepted.
    if (_registerResource(server, prefix + "/hash/{algorithm}", &hashParamsResource))
        _registerResource(server, prefix + "/hash/{algorithm}/{usi}", &hashResource);
    _registerResource(server, prefix + "/domestic/keys/{usi}/pin", &pinParamsResource);
    _registerResource(server, prefix + "/domestic/keys", &keysPostResource);
    _registerResource(server, prefix + "/domestic/keys/{usi}/signData", &signDataResource);
    _registerResource(server, prefix + "/domestic/keys/{usi}/verifyData", &verifyDataResource);
    _registerResource(server, prefix + "/{signAlgorithm}/verifyData", &verifyDataPKResource);
}
