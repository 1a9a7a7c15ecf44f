/*
 * Ties the log-in resource to the shared module machinery, which adds the version path.
 */
#include "AuthApiModule.h"

namespace {

const Version authVersion = moduleVersion("authenticate");

}  // namespace

// AuthResource takes the holder before the config, the reverse of the order here.
AuthApiModule::AuthApiModule(std::shared_ptr<Config> config, std::shared_ptr<EngineHolder> holder,
                             std::vector<std::shared_ptr<Metastorage>> storages)
    : ApiModule(authVersion), authResource(std::move(holder), std::move(config), std::move(storages))
{
}

void AuthApiModule::_registerResources(httpserver::webserver& server, const std::string& prefix)
{
    _registerResource(server, prefix + "/user", &authResource);
}
