#include "AuthResource.h"

#include <optional>
#include <vector>

#include <easylogging++.h>

#include "AuthRequireResource.h"
#include "Logging.h"
#include "Responses.h"
#include "UnrecordedKeys.h"
#include "Users/Users.h"
#include "Window/Display.h"
#include "exceptions/Exceptions.h"

using crypto::authentication::EngineArgument;
using crypto::authentication::Token;
using crypto::authentication::User;
using crypto::authentication::Users;

namespace {

const size_t tokenBytes = 40;

// The claimed identity as log lines show it: each member shortened.
std::string shownIdentity(const User& user)
{
    User shown;
    shown.systemUserName = exceptions::excerpt(user.systemUserName);
    shown.systemUserId = exceptions::excerpt(user.systemUserId);
    shown.processName = exceptions::excerpt(user.processName);
    shown.processId = exceptions::excerpt(user.processId);
    return hoardix::Json::dump(shown);
}

// Who sent a request: the account owning its peer's socket.
std::string peerOf(const httpserver::http_request& request)
{
    const std::optional<uint32_t>& uid = request.get_peer_uid();
    return uid ? "uid " + std::to_string(*uid) : std::string("an unknown account");
}

}  // namespace

AuthResource::AuthResource(std::shared_ptr<EngineHolder> holder, std::shared_ptr<Config> config,
                           std::vector<std::shared_ptr<Metastorage>> storages)
    : holder(std::move(holder)), config(std::move(config)), storages(std::move(storages))
{
}

namespace {

// Runs a handler inside the request's log scope (logging::RequestScope).
template <class Handler>
std::shared_ptr<httpserver::http_response> scoped(const httpserver::http_request& request, Handler handler)
{
    logging::RequestScope scope(request.get_method(), request.get_path(), request.get_peer_uid());
    std::shared_ptr<httpserver::http_response> reply = handler();
    scope.answered(reply ? reply->get_response_code() : 500);
    return reply;
}

}  // namespace

std::shared_ptr<httpserver::http_response> AuthResource::render_POST(const httpserver::http_request& request)
{
    return scoped(request, [&] { return logIn(request); });
}

std::shared_ptr<httpserver::http_response> AuthResource::render_GET(const httpserver::http_request& request)
{
    return scoped(request, [&] { return whoAmI(request); });
}

std::shared_ptr<httpserver::http_response> AuthResource::render_DELETE(const httpserver::http_request& request)
{
    return scoped(request, [&] { return logOut(request); });
}

std::shared_ptr<httpserver::http_response> AuthResource::logIn(const httpserver::http_request& request)
{
    resetLogFormat();
    User user;
    try {
        user = hoardix::Json::parse<User>(request.get_content());
    } catch (const exceptions::Base& error) {
        return error.response();
    } catch (const std::exception& error) {
        return exceptions::Application(error).response();
    }
    // Until its process is found to hold the connection, the identity is
    // only what the peer claims.
    const std::string claimed = peerOf(request) + ", claiming " + shownIdentity(user);
    std::string identity = claimed;
    try {
        LOG(DEBUG) << "Authentication try from " << identity;
        if (!user.isCurrent())
            return exceptions::NotFound("user", exceptions::excerpt(user.systemUserName)).response();
        if (!user.isAlive())
            return exceptions::NotFound("alive user process", user.refusedProof()).response();
        // The claimed process must be the one that sent this request.
        if (!user.holdsConnection(request.get_requestor(), request.get_requestor_port(), request.get_local_address(),
                                  request.get_local_port()))
            return exceptions::NotFound("connection of user process", user.processId).response();
        identity = shownIdentity(user);
        // The log-in's windows show on the display of the process logging in.
        const crypto::window::AskingProcess asking([pid = *user.pid()] { return std::vector<pid_t>{pid}; });
        discardUnrecordedKeys(*holder->get(std::any(EngineArgument{{user, user.pin}, false}), true));
        auto generator = [this]() { return Token(holder->get()->randomBytes(tokenBytes)); };
        const Token token = Users::instance().token(user, generator);
        // Only a log-in that succeeded has its lines written; until then
        // they are held and counted like those of any refused request.
        logging::acceptRequest("");
        // The dump shows neither a token nor the body, where the pin is.
        LOG(DEBUG) << request;
        LOG(INFO) << "Authentication succeed for " << identity;
        return jsonResponse(hoardix::Json::String{token.text(), {}}, 200, false);
    } catch (const exceptions::Base& error) {
        LOG(ERROR) << "Authentication failed for " << identity << ", access denied: " << error.what();
        return error.response();
    } catch (const std::exception& error) {
        LOG(ERROR) << "Non-authentication-specific error occurred. Authentication failed for " << identity
                   << ", access denied: " << error.what();
        return exceptions::Application(error).response();
    }
}

std::shared_ptr<httpserver::http_response> AuthResource::whoAmI(const httpserver::http_request& request)
{
    if (!peerIsServiceAccount(request) || tokenOnlyInTrailer(request))
        return statusResponse(401);
    try {
        holder->get();
        const User user = Users::instance().authenticate(Token(request));
        setUserLogFormat(user);
        LOG(DEBUG) << request;
        const std::string object =
            hoardix::Json::encodeObject({{"userName", hoardix::Json::String{user.systemUserName, {}}}});
        return jsonResponse(hoardix::Json::String{object, {}}, 200);
    } catch (const exceptions::authentication::Base&) {
        return statusResponse(401);
    } catch (const std::exception& error) {
        return exceptions::Application(error).response();
    }
}

std::shared_ptr<httpserver::http_response> AuthResource::logOut(const httpserver::http_request& request)
{
    // Nobody to log out, before any log-in too (a client that outlived a
    // restart of the service): refused like an unknown token.
    if (!holder->filled() || !peerIsServiceAccount(request) || tokenOnlyInTrailer(request))
        return statusResponse(401);
    std::optional<Token> token;
    try {
        token.emplace(request);
    } catch (const std::exception& error) {
        LOG(ERROR) << "Deauthentication refused: " << error.what();
        return statusResponse(401);
    }
    try {
        holder->get();
        const User user = Users::instance().authenticate(*token);
        setUserLogFormat(user);
        LOG(DEBUG) << request;
        holder->get();
        Users::instance().remove(user);
        LOG(INFO) << "Deauthentication succeed for " << shownIdentity(user);
        return statusResponse(200);
    } catch (const exceptions::authentication::Base&) {
        return statusResponse(401);
    } catch (const std::exception& error) {
        return exceptions::Application(error).response();
    }
}
