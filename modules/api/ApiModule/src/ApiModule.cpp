/*
 * Connects a module's resources to the web server and supplies the replies they share: the version
 * record, the not-implemented answer and the OPTIONS headers. Each registered path gets a wrapper
 * that opens a log scope and dispatches to the real resource, so a request runs from server to
 * wrapper to resource, and the reply's status code is handed to the scope on the way back.
 * Wrappers and server hold raw pointers, so a module and its resources must outlive the serving.
 */
#include "ApiModule.h"

#include <easylogging++.h>

#include "Logging.h"
#include "Responses.h"
#include "exceptions/Exceptions.h"

// In the initialisers the bare names mean the parameters, which hide the members, so each move
// empties only the argument copy.
Version::Version(std::string name, std::string fullVersion, std::string version, std::string apiVersion)
    : name(std::move(name)),
      fullVersion(std::move(fullVersion)),
      version(std::move(version)),
      apiVersion(std::move(apiVersion))
{
}

std::any Version::to_json() const
{
    return Dict{{"name", String{name, {}}},
                {"fullVersion", String{fullVersion, {}}},
                {"version", String{version, {}}},
                {"apiVersion", String{apiVersion, {}}}};
}

namespace {

std::shared_ptr<httpserver::http_response> notImplemented(const std::string& method)
{
    // Built, not thrown: its construction writes the error line.
    return exceptions::NotFound(method + " endpoint method implementation", "").response();
}

// A registered resource as the server sees it: each request is handed on
// inside its log scope.
class ScopedResource : public httpserver::http_resource {
public:
    // Borrows the resource: whoever registers it keeps it alive as long as the wrapper.
    ScopedResource(std::string route, httpserver::http_resource* resource)
        : route_(std::move(route)), resource_(resource)
    {
    }

    // The base class's per-method hooks fall back to render, so this one override receives them
    // all.
    std::shared_ptr<httpserver::http_response> render(const httpserver::http_request& request) override
    {
        logging::RequestScope scope(request.get_method(), route_, request.get_peer_uid());
        std::shared_ptr<httpserver::http_response> reply = resource_->dispatch(request);
        // A null reply has no code to ask for and is recorded as 500.
        scope.answered(reply ? reply->get_response_code() : 500);
        return reply;
    }

private:
    std::string route_;
    httpserver::http_resource* resource_;
};

}  // namespace

std::shared_ptr<httpserver::http_response> DefaultResource::render_GET(const httpserver::http_request&)
{
    return notImplemented("GET");
}

std::shared_ptr<httpserver::http_response> DefaultResource::render_POST(const httpserver::http_request&)
{
    return notImplemented("POST");
}

std::shared_ptr<httpserver::http_response> DefaultResource::render_PUT(const httpserver::http_request&)
{
    return notImplemented("PUT");
}

std::shared_ptr<httpserver::http_response> DefaultResource::render_DELETE(const httpserver::http_request&)
{
    return notImplemented("DELETE");
}

std::shared_ptr<httpserver::http_response> DefaultResource::render_OPTIONS(const httpserver::http_request&)
{
    auto reply = std::make_shared<httpserver::string_response>("", 204, "text/plain");
    reply->with_header("Connection", "keep-alive");
    // No web page may read a reply of the service, one of its own origin
    // included (it serves no page): no origin is allowed.
    reply->with_header("Access-Control-Allow-Methods", "POST, GET, PUT, OPTIONS, DELETE");
    reply->with_header("Access-Control-Allow-Headers", "X-Requested-With");
    // In seconds: a client may reuse this preflight answer for 24 hours.
    reply->with_header("Access-Control-Max-Age", "86400");
    return reply;
}

std::shared_ptr<httpserver::http_response> VersionResource::render_GET(const httpserver::http_request&)
{
    return Response(hoardix::Json::dump(_version), 200, "text/json");
}

ApiModule::ApiModule(const Version& version) : _versionResource(version) {}

// With the prefix "/authenticate" the record lands on "/authenticate/version"; the module's own
// hook then adds its paths under the same prefix.
void ApiModule::registerResources(httpserver::webserver& server, const std::string& prefix)
{
    _registerResource(server, prefix + "/version", &_versionResource);
    _registerResources(server, prefix);
}

bool ApiModule::_registerResource(httpserver::webserver& server, const std::string& path,
                                  httpserver::http_resource* resource)
{
    auto scoped = std::make_unique<ScopedResource>(path, resource);
    // The false asks for this exact path, not the paths below it. The server keeps the raw
    // pointer, so a registered wrapper moves into _scopedResources to stay alive.
    const bool registered = server.register_resource(path, scoped.get(), false);
    if (registered)
        _scopedResources.push_back(std::move(scoped));
    LOG(INFO) << "Register resource " << path;
    return registered;
}
