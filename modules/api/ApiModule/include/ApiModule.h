// Base of the REST modules: owns the module's resources and registers them on
// the web server under the prefix the service hands it.
#ifndef TALVEX_APIMODULE_API_MODULE_H
#define TALVEX_APIMODULE_API_MODULE_H

#include <memory>
#include <string>
#include <vector>

#include <httpserver.hpp>

#include "DefaultResource.h"
#include "Version.h"
#include "VersionResource.h"

class ApiModule {
public:
    explicit ApiModule(const Version& version);
    virtual ~ApiModule() = default;
    ApiModule(const ApiModule&) = delete;
    ApiModule& operator=(const ApiModule&) = delete;

    // The version resource at prefix + "/version" (a refusal is ignored), then
    // the module's own resources.
    virtual void registerResources(httpserver::webserver& server, const std::string& prefix);

protected:
    // The module's own registrations, each through _registerResource with a
    // path that starts with the prefix.
    virtual void _registerResources(httpserver::webserver& server, const std::string& prefix) = 0;
    // Registers the resource at the exact path template and logs
    // "Register resource <path>" at INFO either way; false when the server
    // already has that template. Each request reaches the resource inside a
    // log scope named by its method, the template and the peer's account
    // (logging::RequestScope).
    bool _registerResource(httpserver::webserver& server, const std::string& path,
                           httpserver::http_resource* resource);

    VersionResource _versionResource;

private:
    // What the server holds for each registered resource.
    std::vector<std::unique_ptr<httpserver::http_resource>> _scopedResources;
};

#endif
