// The log-in resource: POST logs a local client in with its identity and
// answers a new session token; GET names the token's account; DELETE logs out.
#ifndef TALVEX_AUTH_AUTH_RESOURCE_H
#define TALVEX_AUTH_AUTH_RESOURCE_H

#include <memory>
#include <vector>

#include "DefaultResource.h"
#include "EngineHolder.h"

class Config;
class Metastorage;

class AuthResource : public DefaultResource {
public:
    AuthResource(std::shared_ptr<EngineHolder> holder, std::shared_ptr<Config> config,
                 std::vector<std::shared_ptr<Metastorage>> storages);

    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request& request) override;
    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request& request) override;
    std::shared_ptr<httpserver::http_response> render_DELETE(const httpserver::http_request& request) override;

private:
    // The three handlers, each inside the request's log scope.
    std::shared_ptr<httpserver::http_response> logIn(const httpserver::http_request& request);
    std::shared_ptr<httpserver::http_response> whoAmI(const httpserver::http_request& request);
    std::shared_ptr<httpserver::http_response> logOut(const httpserver::http_request& request);

private:
    std::shared_ptr<EngineHolder> holder;
    std::shared_ptr<Config> config;
    std::vector<std::shared_ptr<Metastorage>> storages;
};

#endif
