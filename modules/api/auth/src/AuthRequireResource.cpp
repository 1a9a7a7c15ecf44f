#include "AuthRequireResource.h"

#include <unistd.h>

#include <filesystem>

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
    // look like a format specifier nor break a line.
    const auto shown = [](const std::string& text) { return logging::formatText(exceptions::excerpt(text)); };
    logging::acceptRequest("[" + shown(user.systemUserName) + ", " + shown(user.processName) + ", " +
                           shown(user.processId) + "]");
}

void resetLogFormat()
{
    logging::clearClient();
}

bool peerIsServiceAccount(const httpserver::http_request& request)
{
    const std::optional<uint32_t>& uid = request.get_peer_uid();
    if (uid && *uid == geteuid())
        return true;
    LOG(ERROR) << "Token refused: the connection from " << request.get_requestor() << ":"
               << request.get_requestor_port() << " is "
               << (uid ? "of uid " + std::to_string(*uid) : std::string("of an unknown account"));
    return false;
}

bool tokenOnlyInTrailer(const httpserver::http_request& request)
{
    if (!request.get_header("authToken").empty() || request.get_footer("authToken").empty())
        return false;
    LOG(ERROR) << "Token refused: sent in a trailer of the body, not in the header";
    return true;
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
    logging::RequestScope scope(request.get_method(), request.get_path(), request.get_peer_uid());
    Reply reply = checked(request, handler);
    scope.answered(reply ? reply->get_response_code() : 500);
    return reply;
}

AuthRequireResource::Reply AuthRequireResource::checked(const httpserver::http_request& request,
                                                        const Handler& handler)
{
    if (!holder->filled())
        return statusResponse(401);
    if (!peerIsServiceAccount(request) || tokenOnlyInTrailer(request))
        return statusResponse(401);
    try {
        holder->get();
        const crypto::authentication::Token token(request);
        const crypto::authentication::User accepted = crypto::authentication::Users::instance().authenticate(token);
        user = accepted;
        setUserLogFormat(user);
        // Dumped once the token passed; the dump shows "***" for the token.
        LOG(INFO) << request;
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
        // The path goes to the log only: no reply names the service's files.
        LOG(ERROR) << error.what();
        return exceptions::ErrorFilesystem(std::string("Can not read file")).response();
    } catch (const hoardix::exceptions::CanNotWriteFile& error) {
        LOG(ERROR) << error.what();
        return exceptions::ErrorFilesystem(std::string("Can not write file")).response();
    } catch (const hoardix::exceptions::IntegrityError& error) {
        return exceptions::NoIntegrity(error).response();
    } catch (const std::filesystem::filesystem_error& error) {
        LOG(ERROR) << error.what();
        return exceptions::Application("filesystem error: " + error.code().message()).response();
    } catch (const std::exception& error) {
        return exceptions::Application(error).response();
    }
}
