// The module "/utm": signing with the key of a certificate of "current" and
// verification of a signature whose certificate "TrustedCA" vouches for.
#ifndef TALVEX_UTM_UTM_API_MODULE_H
#define TALVEX_UTM_UTM_API_MODULE_H

#include <memory>
#include <string>

#include "ApiModule.h"
#include "AuthRequireResource.h"
#include "Config.h"
#include "EngineHolder.h"
#include "Metastorage.h"
#include "Verifier.h"

// Holds its own Metastorage because the body names a certificate, not a key: the key's USI is
// looked up in that certificate's metadata.
class UtmSignDataResource : public AuthRequireResource {
public:
    UtmSignDataResource(std::shared_ptr<EngineHolder> holder, Metastorage current);

protected:
    Reply _render_POST(const httpserver::http_request& request) override;

private:
    Metastorage current_;
};

// Uses no stored key: the certificate arrives in the body, must pass the verifier, and then
// supplies the public key for the signature.
class UtmVerifyDataResource : public AuthRequireResource {
public:
    UtmVerifyDataResource(std::shared_ptr<EngineHolder> holder, Verifier verifier);

protected:
    Reply _render_POST(const httpserver::http_request& request) override;

private:
    Verifier verifier_;
};

class UtmApiModule : public ApiModule {
public:
    // Both "current" and "TrustedCA" are looked up during construction, so they must be in
    // `storages` beforehand.
    UtmApiModule(std::shared_ptr<Storages> storages, std::shared_ptr<EngineHolder> holder,
                 std::shared_ptr<Config> config);

protected:
    void _registerResources(httpserver::webserver& server, const std::string& prefix) override;

private:
    UtmSignDataResource sign_;
    UtmVerifyDataResource verify_;
};

#endif
