/*
 * Guards resources behind the session token and turns whatever their hooks throw into replies. A
 * public render method wraps its hook in a handler and passes it to _check, which opens the log
 * scope and calls checked; that one tests the holder, the peer's account and the token in this
 * order before it runs the handler. The catch blocks then choose between a bare 401, an error's
 * own reply and a general one that keeps file paths in the log, except where root's folder has to
 * be named.
 */
#include "AuthRequireResource.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <vector>

#include <easylogging++.h>

#include "Logging.h"
#include "Responses.h"
#include "Users/SessionUser.h"
#include "Users/Token.h"
#include "Users/Users.h"
#include "Window/Display.h"
#include "exceptions/Exceptions.h"
#include "hoardix/StorageExceptions.h"
#include "platform/Platform.h"

namespace {

// A write refused because the folder is root's: the machine's trusted store,
// which only root changes. The folder nearest the file that exists, when it
// belongs to root and this account may not write there.
std::optional<std::filesystem::path> rootsFolder(const std::filesystem::path& file)
{
    // Root is not held back by a folder's ownership, so its failed write has some other cause.
    if (::geteuid() == 0)
        return std::nullopt;
    std::error_code ignored;
    // Climbs past folders that do not exist yet: for /etc/a/b/file with neither a nor b present it
    // stops at /etc. The error_code overload keeps is_directory from throwing, which matters
    // because this runs inside a catch block, where the sibling handlers would not catch it.
    std::filesystem::path folder = file.parent_path();
    while (!folder.empty() && folder != folder.root_path() && !std::filesystem::is_directory(folder, ignored))
        folder = folder.parent_path();
    struct stat info {};
    // A bare file name has an empty parent path and gives nullopt, as does a folder that this
    // account can write to.
    if (folder.empty() || ::stat(folder.c_str(), &info) != 0 || info.st_uid != 0 || ::access(folder.c_str(), W_OK) == 0)
        return std::nullopt;
    return folder;
}

// The refusal of a change in a root's folder: one code (2048) and what root
// runs instead, to add or to remove.
std::optional<AuthRequireResource::Reply> refusedByRoot(const std::filesystem::path& file, bool removal)
{
    // nullopt tells the calling catch block that root's ownership does not explain the failure, so
    // it falls back to its general reply.
    const std::optional<std::filesystem::path> folder = rootsFolder(file);
    if (!folder)
        return std::nullopt;
    // Opens with a backtick that is not closed here; each command text below brings the closing
    // one.
    const std::string user = "`Talvex --user=" + platform::userName();
    const std::string how =
        removal ? "root removes a CA certificate with " + user + " remove-root-certificate-by-usi USI` and a CRL with " +
                      user + " remove-crl-by-usi USI`"
                : "root adds a CA certificate with " + user + " add-root-certificate FILE` and its CRL with " + user +
                      " add-crl FILE`";
    return exceptions::ErrorFilesystem("The folder `" + folder->string() + "` of the machine's trusted store is root's: " +
                                       how)
        .response();
}

}  // namespace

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
    // An unknown uid counts as a refusal, just like a foreign one.
    if (uid && *uid == geteuid())
        return true;
    LOG(ERROR) << "Token refused: the connection from " << request.get_requestor() << ":"
               << request.get_requestor_port() << " is "
               << (uid ? "of uid " + std::to_string(*uid) : std::string("of an unknown account"));
    return false;
}

bool tokenOnlyInTrailer(const httpserver::http_request& request)
{
    // A token in the header settles the matter, whatever the trailer holds. With no token in
    // either place this is false too, and the missing token is left to the authentication step.
    if (!request.get_header("authToken").empty() || request.get_footer("authToken").empty())
        return false;
    LOG(ERROR) << "Token refused: sent in a trailer of the body, not in the header";
    return true;
}

AuthRequireResource::AuthRequireResource(std::shared_ptr<EngineHolder> holder) : holder(std::move(holder)) {}

AuthRequireResource::Reply AuthRequireResource::render_GET(const httpserver::http_request& request)
{
    // The hook is called through a lambda so that it runs only when the checks have passed; being
    // virtual, it resolves to the derived resource's override.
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

// The scope opens before any check, so refusals are recorded with their status as well. checked
// turns standard exceptions into replies, so the line after it still gets to report the code.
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
    // Asked before get(), which on an unfilled holder would run the generator or throw. Until
    // someone has logged in, the answer is 401 whatever token is sent.
    if (!holder->filled())
        return statusResponse(401);
    // The account comes first: a foreign peer is refused before its headers are looked at, and
    // only that reason is logged.
    if (!peerIsServiceAccount(request) || tokenOnlyInTrailer(request))
        return statusResponse(401);
    try {
        holder->get();
        const crypto::authentication::Token token(request);
        const crypto::authentication::User accepted = crypto::authentication::Users::instance().authenticate(token);
        // Assigned only after authenticate returned, so a refused token leaves the previous user
        // in place.
        user = accepted;
        setUserLogFormat(user);
        // A window this request opens shows on the display of its client:
        // the process that sent it, else the one that logged in.
        const crypto::window::AskingProcess asking(
            [peer = request.get_requestor(), peerPort = request.get_requestor_port(),
             local = request.get_local_address(), localPort = request.get_local_port(), loggedIn = user.pid()] {
                std::vector<pid_t> clients =
                    crypto::authentication::connectionHolders(peer, peerPort, local, localPort);
                // Appended last, so the processes found on the connection come before the one that
                // logged in.
                if (loggedIn)
                    clients.push_back(*loggedIn);
                return clients;
            });
        // Dumped once the token passed; the dump shows "***" for the token.
        LOG(INFO) << request;
        return handler(request);
    } catch (const EngineHolder::Error& error) {
        LOG(ERROR) << error.what();
        // Reached when get() finds neither a value nor a generator; to the client that is the same
        // as not being logged in.
        return statusResponse(401);
    } catch (const exceptions::authentication::Base& error) {
        LOG(ERROR) << error.what();
        return statusResponse(401);
    } catch (const exceptions::Base& error) {
        // These errors bring their own reply, so nothing is added here.
        return error.response();
    } catch (const hoardix::exceptions::CanNotReadFile& error) {
        // The path goes to the log only: no reply names the service's files.
        LOG(ERROR) << error.what();
        return exceptions::ErrorFilesystem(std::string("Can not read file")).response();
    } catch (const hoardix::exceptions::CanNotWriteFile& error) {
        LOG(ERROR) << error.what();
        // A removal too writes: it takes the folder's writer lock.
        if (std::optional<Reply> refused = refusedByRoot(error.path(), request.get_method() == "DELETE"))
            return *refused;
        return exceptions::ErrorFilesystem(std::string("Can not write file")).response();
    } catch (const hoardix::exceptions::CanNotRemoveFile& error) {
        LOG(ERROR) << error.what();
        // A failed removal calls for the remove commands whatever the request's method, hence the
        // fixed true.
        if (std::optional<Reply> refused = refusedByRoot(error.path(), true))
            return *refused;
        return exceptions::Application(error).response();
    } catch (const hoardix::exceptions::IntegrityError& error) {
        return exceptions::NoIntegrity(error).response();
    } catch (const std::filesystem::filesystem_error& error) {
        LOG(ERROR) << error.what();
        // path1() may be empty; rootsFolder then finds no folder and the general reply below is
        // used.
        if (std::optional<Reply> refused = refusedByRoot(error.path1(), request.get_method() == "DELETE"))
            return *refused;
        // Built from the error code's message alone, because what() can include the paths, which
        // belong in the log.
        return exceptions::Application("filesystem error: " + error.code().message()).response();
    } catch (const std::exception& error) {
        return exceptions::Application(error).response();
    }
}
