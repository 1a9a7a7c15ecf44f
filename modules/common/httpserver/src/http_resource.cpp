/*
 * Routes a request to the virtual operation of its method and supplies the default operations.
 * Each default passes the request on to render, whose own default is the 501 reply. A derived
 * class can therefore override single methods, or render alone to catch every method it leaves
 * out.
 */
#include "httpserver/http_resource.hpp"

#include "httpserver/string_response.hpp"

namespace httpserver {

std::shared_ptr<http_response> http_resource::render(const http_request&)
{
    // Each call makes a new reply, so headers added to one never show up in another. Its
    // Content-Type header is present but empty.
    return std::make_shared<string_response>("", 501, "");
}

std::shared_ptr<http_response> http_resource::render_GET(const http_request& r) { return render(r); }
std::shared_ptr<http_response> http_resource::render_POST(const http_request& r) { return render(r); }
std::shared_ptr<http_response> http_resource::render_PUT(const http_request& r) { return render(r); }
std::shared_ptr<http_response> http_resource::render_DELETE(const http_request& r) { return render(r); }
std::shared_ptr<http_response> http_resource::render_OPTIONS(const http_request& r) { return render(r); }
// HEAD does not fall back to render_GET: a resource that overrides only GET still answers HEAD
// with 501.
std::shared_ptr<http_response> http_resource::render_HEAD(const http_request& r) { return render(r); }
std::shared_ptr<http_response> http_resource::render_TRACE(const http_request& r) { return render(r); }
std::shared_ptr<http_response> http_resource::render_PATCH(const http_request& r) { return render(r); }
std::shared_ptr<http_response> http_resource::render_CONNECT(const http_request& r) { return render(r); }

std::shared_ptr<http_response> http_resource::dispatch(const http_request& request)
{
    // Methods are compared exactly, so "get" matches none of them and ends in render.
    const std::string& method = request.get_method();
    if (method == "GET")
        return render_GET(request);
    if (method == "POST")
        return render_POST(request);
    if (method == "PUT")
        return render_PUT(request);
    if (method == "DELETE")
        return render_DELETE(request);
    if (method == "OPTIONS")
        return render_OPTIONS(request);
    if (method == "HEAD")
        return render_HEAD(request);
    if (method == "TRACE")
        return render_TRACE(request);
    if (method == "PATCH")
        return render_PATCH(request);
    if (method == "CONNECT")
        return render_CONNECT(request);
    return render(request);
}

}  // namespace httpserver
