// Answers GET with the module's version record, without a token.
#ifndef TALVEX_APIMODULE_VERSION_RESOURCE_H
#define TALVEX_APIMODULE_VERSION_RESOURCE_H

#include "DefaultResource.h"
#include "Version.h"

class VersionResource : public DefaultResource {
public:
    explicit VersionResource(Version version) : _version(std::move(version)) {}

    // Response(JSON text of the version, 200, "text/json").
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request& request) override;

private:
    Version _version;
};

#endif
