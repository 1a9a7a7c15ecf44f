// The module "/authenticate": its version record and the log-in resource "/user".
#ifndef TALVEX_AUTH_AUTH_API_MODULE_H
#define TALVEX_AUTH_AUTH_API_MODULE_H

#include <memory>
#include <vector>

#include "ApiModule.h"
#include "EngineHolder.h"
#include "AuthResource.h"

// Owns its log-in resource by value, and the server is given that member's address, so the module
// must stay in place while the server runs.
class AuthApiModule : public ApiModule {
public:
    AuthApiModule(std::shared_ptr<Config> config, std::shared_ptr<EngineHolder> holder,
                  std::vector<std::shared_ptr<Metastorage>> storages);

protected:
    // Called by registerResources after the version path is registered.
    void _registerResources(httpserver::webserver& server, const std::string& prefix) override;

private:
    AuthResource authResource;
};

#endif
