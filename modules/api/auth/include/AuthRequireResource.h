// Base of every resource that needs a session token: its GET, POST, PUT and
// DELETE run the token check, then the resource's hook; errors leaving a hook
// become replies.
#ifndef TALVEX_AUTH_AUTH_REQUIRE_RESOURCE_H
#define TALVEX_AUTH_AUTH_REQUIRE_RESOURCE_H

#include <functional>
#include <memory>

#include <httpserver.hpp>

#include "DefaultResource.h"
#include "EngineHolder.h"
#include "Users/SessionUser.h"

// The lines of the request being handled name the user between level and
// message, "[<name>, <process>, <pid>]", and are written: the request is
// accepted (logging::acceptRequest). Lines of other requests and threads are
// not touched.
void setUserLogFormat(const crypto::authentication::User& user);
// The lines of the request being handled name nobody.
void resetLogFormat();
// Whether the peer's end of the request's TCP connection belongs to the
// account the service runs as: a token is only ever honoured for it.
bool peerIsServiceAccount(const httpserver::http_request& request);
// Whether "authToken" came only as a trailer of a chunked body, where no
// token is taken from (logged as refused).
bool tokenOnlyInTrailer(const httpserver::http_request& request);

class AuthRequireResource : public DefaultResource {
public:
    using Reply = std::shared_ptr<httpserver::http_response>;
    using Handler = std::function<Reply(const httpserver::http_request&)>;

    explicit AuthRequireResource(std::shared_ptr<EngineHolder> holder);

    Reply render_GET(const httpserver::http_request& request) override;
    Reply render_POST(const httpserver::http_request& request) override;
    Reply render_PUT(const httpserver::http_request& request) override;
    Reply render_DELETE(const httpserver::http_request& request) override;

private:
    Reply checked(const httpserver::http_request& request, const Handler& handler);

protected:
    // Each answers 501 without body unless overridden.
    virtual Reply _render_POST(const httpserver::http_request& request);
    virtual Reply _render_GET(const httpserver::http_request& request);
    virtual Reply _render_PUT(const httpserver::http_request& request);
    virtual Reply _render_DELETE(const httpserver::http_request& request);

    // 401 before any log-in or for a peer of another account; else the token
    // of "authToken" must be accepted by the session registry, and then the
    // handler answers.
    // The request is dumped once its token passed; its lines are held until
    // then (logging::RequestScope).
    Reply _check(const httpserver::http_request& request, const Handler& handler);

    std::shared_ptr<EngineHolder> holder;
    // The user of the request being handled (kept after it).
    crypto::authentication::User user;
};

#endif
