// Base of every resource of the service: GET, POST, PUT and DELETE that a
// resource does not serve answer 404 without body; OPTIONS on every path
// answers the CORS preflight without any token check.
#ifndef TALVEX_APIMODULE_DEFAULT_RESOURCE_H
#define TALVEX_APIMODULE_DEFAULT_RESOURCE_H

#include <memory>

#include <httpserver.hpp>

class DefaultResource : public httpserver::http_resource {
public:
    DefaultResource() = default;

    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request& request) override;
    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request& request) override;
    std::shared_ptr<httpserver::http_response> render_PUT(const httpserver::http_request& request) override;
    std::shared_ptr<httpserver::http_response> render_DELETE(const httpserver::http_request& request) override;
    // 204, empty "text/plain" body, "Connection: keep-alive" and the allowed
    // methods, headers and age, with or without an Origin.
    // "Access-Control-Allow-Origin" is never sent: no web page may read a
    // reply of the service, one of its own origin included.
    std::shared_ptr<httpserver::http_response> render_OPTIONS(const httpserver::http_request& request) override;
};

#endif
