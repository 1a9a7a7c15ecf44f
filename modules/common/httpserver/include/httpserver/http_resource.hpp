// A resource: one render operation per HTTP method, each falling back to the
// general one, which answers 501 with an empty body.
#ifndef TALVEX_HTTPSERVER_HTTP_RESOURCE_HPP
#define TALVEX_HTTPSERVER_HTTP_RESOURCE_HPP

#include <memory>

#include "httpserver/http_request.hpp"
#include "httpserver/http_response.hpp"

namespace httpserver {

class http_resource {
public:
    virtual ~http_resource() = default;

    virtual std::shared_ptr<http_response> render(const http_request& request);
    virtual std::shared_ptr<http_response> render_GET(const http_request& request);
    virtual std::shared_ptr<http_response> render_POST(const http_request& request);
    virtual std::shared_ptr<http_response> render_PUT(const http_request& request);
    virtual std::shared_ptr<http_response> render_DELETE(const http_request& request);
    virtual std::shared_ptr<http_response> render_OPTIONS(const http_request& request);
    virtual std::shared_ptr<http_response> render_HEAD(const http_request& request);
    virtual std::shared_ptr<http_response> render_TRACE(const http_request& request);
    virtual std::shared_ptr<http_response> render_PATCH(const http_request& request);
    virtual std::shared_ptr<http_response> render_CONNECT(const http_request& request);

    // The render operation of the request's method; any other method goes to render.
    std::shared_ptr<http_response> dispatch(const http_request& request);
};

}  // namespace httpserver

#endif
