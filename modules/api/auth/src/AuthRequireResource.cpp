#include "AuthRequireResource.h"

#include <easylogging++.h>

#include "Logging.h"
#include "Responses.h"
#include "Users/Token.h"
#include "Users/Users.h"
#include "exceptions/Exceptions.h"
#include "hoardix/Exceptions.h"

void setUserLogFormat(const crypto::authentication::User& user)
{
    // The names come from the client: shortened and escaped, they can neither
    // name a format specifier nor break a line.
    const auto shown = [](const std::string& text) { return logging::formatText(exceptions::excerpt(text)); };
    logging::setLevelFormat("%datetime %level [" + shown(user.systemUserName) + ", " + shown(user.processName) +
                            ", " + shown(user.processId) + "] %msg");
}

void resetLogFormat()
{
    logging::setLevelFormat(logging::plainFormat);
}

AuthRequireResource::AuthRequireResource(std::shared_ptr<EngineHolder> holder) : holder(std::move(holder)) {}

AuthRequireResource::Reply AuthRequireResource::render_GET(const httpserver::http_request& request)
{
    return _check(request, [this](const httpserver::http_request& r) { return _render_GET(r); });
}

AuthRequireResource::Reply AuthRequireResource::render_POST(const httpserver::http_request& request)
{
    return _check(request, [this](const httpserver::http_request& r) { return _render_POST(r); });
}

AuthRequireResource::Reply AuthRequireResource::render_PUT(const httpserver::http_request& request)
{
    return _check(request, [this](const httpserver::http_request& r) { return _render_PUT(r); });
}

AuthRequireResource::Reply AuthRequireResource::render_DELETE(const httpserver::http_request& request)
{
    return _check(request, [this](const httpserver::http_request& r) { return _render_DELETE(r); });
}

AuthRequireResource::Reply AuthRequireResource::_render_POST(const httpserver::http_request&)
{
    return statusResponse(501);
}

AuthRequireResource::Reply AuthRequireResource::_render_GET(const httpserver::http_request&)
{
    return statusResponse(501);
}

AuthRequireResource::Reply AuthRequireResource::_render_PUT(const httpserver::http_request&)
{
    return statusResponse(501);
}

AuthRequireResource::Reply AuthRequireResource::_render_DELETE(const httpserver::http_request&)
{
    return statusResponse(501);
}

AuthRequireResource::Reply AuthRequireResource::_check(const httpserver::http_request& request,
                                                       const Handler& handler)
{
    // The dump shows "***" for the token.
    LOG(INFO) << request;
    if (!holder->filled())
        return statusResponse(401);
    try {
        holder->get();
        const crypto::authentication::Token token(request);
        const crypto::authentication::User accepted = crypto::authentication::Users::instance().authenticate(token);
        user = accepted;
        setUserLogFormat(user);
        return handler(request);
    } catch (const EngineHolder::Error& error) {
        LOG(ERROR) << error.what();
        return statusResponse(401);
    } catch (const exceptions::authentication::Base& error) {
        LOG(ERROR) << error.what();
        return statusResponse(401);
    } catch (const exceptions::Base& error) {
        return error.response();
    } catch (const hoardix::exceptions::CanNotReadFile& error) {
        return exceptions::ErrorFilesystem(error).response();
    } catch (const hoardix::exceptions::CanNotWriteFile& error) {
        return exceptions::ErrorFilesystem(error).response();
    } catch (const hoardix::exceptions::IntegrityError& error) {
        return exceptions::NoIntegrity(error).response();
    } catch (const std::exception& error) {
        return exceptions::Application(error).response();
    }
}
