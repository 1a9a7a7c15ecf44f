// The module "/kmanager": the keys of the engine's key storage: list,
// metadata, public key, removal, export, import, PIN change and key check.
#ifndef TALVEX_KMANAGER_KEYS_API_MODULE_H
#define TALVEX_KMANAGER_KEYS_API_MODULE_H

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ApiModule.h"
#include "AuthRequireResource.h"
#include "GOSTIntegrityStorage.h"
#include "KeyMetadata.h"
#include "ParametrizedResource.h"
#include "Params/RequestParams.h"

namespace kmanager {

using KeysStore = GOSTIntegrityStorage<KeyMetadata>;

// The PIN a body carries as a JSON string; none for an empty body, a body
// that is no JSON or any other JSON value.
std::optional<std::string> bodyPin(const httpserver::http_request& request);

// GET: [{"usi"}, ...] of the key storage.
class KeysResource : public AuthRequireResource {
public:
    using AuthRequireResource::AuthRequireResource;

protected:
    Reply _render_GET(const httpserver::http_request& request) override;
};

// GET: the key's metadata; DELETE: removes the key (PIN as the body).
class KeysByUsiResource : public ParametrizedResource<KeyParams> {
public:
    KeysByUsiResource(std::shared_ptr<EngineHolder> holder, std::shared_ptr<KeysStore> keys)
        : ParametrizedResource<KeyParams>(std::move(holder), "key"), keys(std::move(keys))
    {
    }

protected:
    Reply _render_GET(const httpserver::http_request& request) override;
    Reply _render_DELETE(const httpserver::http_request& request) override;

private:
    std::shared_ptr<KeysStore> keys;
};

// POST: {"value": the key's container}, typed "text/plain", never logged.
class KeysExportResource : public ParametrizedResource<KeyParams> {
public:
    using ParametrizedResource<KeyParams>::ParametrizedResource;

protected:
    Reply _render_POST(const httpserver::http_request& request) override;
};

// POST: a KeyImportParameters body becomes a stored key with its metadata.
class KeysImportResource : public ParametrizedResource<KeyParams> {
public:
    KeysImportResource(const std::shared_ptr<ParametrizedResource<KeyParams>>& source,
                       std::shared_ptr<EngineHolder> holder, std::shared_ptr<KeysStore> keys)
        : ParametrizedResource<KeyParams>(source, std::move(holder), "key"), keys(std::move(keys))
    {
    }

protected:
    Reply _render_POST(const httpserver::http_request& request) override;

private:
    std::shared_ptr<KeysStore> keys;
};

// GET: {"value": the public key of the key's record}.
class KeyPublicKeyResource : public AuthRequireResource {
public:
    KeyPublicKeyResource(std::shared_ptr<EngineHolder> holder, std::shared_ptr<KeysStore> keys)
        : AuthRequireResource(std::move(holder)), keys(std::move(keys))
    {
    }

protected:
    Reply _render_GET(const httpserver::http_request& request) override;

private:
    std::shared_ptr<KeysStore> keys;
};

// Told of every key whose PIN has changed.
using PinChanged = std::function<void(const hoardix::Usi&)>;

// PUT {"old", "new"}: changes the key's PIN.
class KeysByUsiPinResource : public AuthRequireResource {
public:
    KeysByUsiPinResource(std::shared_ptr<EngineHolder> holder, PinChanged pinChanged)
        : AuthRequireResource(std::move(holder)), pinChanged(std::move(pinChanged))
    {
    }

protected:
    Reply _render_PUT(const httpserver::http_request& request) override;

private:
    PinChanged pinChanged;
};

// POST: opens the key (PIN as the body).
class KeysByUsiSelftestResource : public AuthRequireResource {
public:
    using AuthRequireResource::AuthRequireResource;

protected:
    Reply _render_POST(const httpserver::http_request& request) override;
};

}  // namespace kmanager

class KeysApiModule : public ApiModule {
public:
    // pinChanged: told of each key whose PIN the module changed.
    KeysApiModule(std::shared_ptr<kmanager::KeysStore> keys, std::shared_ptr<EngineHolder> holder,
                  kmanager::PinChanged pinChanged = {});

protected:
    void _registerResources(httpserver::webserver& server, const std::string& prefix) override;

private:
    kmanager::KeysResource keysResource;
    std::shared_ptr<kmanager::KeysByUsiResource> keysByUsiResource;
    kmanager::KeysExportResource keysExportResource;
    kmanager::KeysImportResource keysImportResource;
    kmanager::KeyPublicKeyResource keyPublicKeyResource;
    kmanager::KeysByUsiPinResource keysByUsiPinResource;
    kmanager::KeysByUsiSelftestResource keysByUsiSelftestResource;
};

#endif
