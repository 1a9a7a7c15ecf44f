// The module "/engine": GOST R 34.11-2012 digests in pieces, key generation,
// PINs kept for keys, signing and verification with a stored or a given key.
#ifndef TALVEX_ENGINE_ENGINE_API_MODULE_H
#define TALVEX_ENGINE_ENGINE_API_MODULE_H

#include <memory>

#include "ApiModule.h"
#include "EngineResources.h"

class EngineApiModule : public ApiModule {
public:
    EngineApiModule(std::shared_ptr<engine::KeysStore> keys, std::shared_ptr<EngineHolder> holder);

    // Drops the PIN every session keeps for the key (its PIN has changed).
    void forgetKeptPins(const hoardix::Usi& usi) { pins->removeEverywhere(usi); }

protected:
    void _registerResources(httpserver::webserver& server, const std::string& prefix) override;

private:
    std::shared_ptr<engine::DigestStore> digests;
    std::shared_ptr<engine::PinStore> pins;
    engine::SessionParamsResource<HashParams> hashParamsResource;
    engine::HashResource hashResource;
    engine::KeysPostResource keysPostResource;
    engine::SessionParamsResource<KeyParams> pinParamsResource;
    engine::SignDataResource signDataResource;
    engine::VerifyDataResource verifyDataResource;
    engine::VerifyDataPKResource verifyDataPKResource;
};

#endif
