/*
 * Takes the session text from a request's token, tells whether such a session still holds, and
 * words the error for a session that has reached its record bound.
 */
#include "SessionStore.h"

#include "Users/Token.h"
#include "Users/Users.h"

namespace engine {

std::string sessionOf(const httpserver::http_request& request)
{
    return crypto::authentication::Token(request).text();
}

bool sessionAlive(const std::string& session)
{
    const auto& tokens = crypto::authentication::Users::instance().tokens;
    auto found = tokens.find(session);
    if (found == tokens.end())
        return false;
    // An entry in the map is not enough: an expired token or one without its file also counts as
    // dead.
    const crypto::authentication::Token token = found->second.token();
    return token.isAlive() && crypto::authentication::tokenFiles().has(hoardix::Usi(token.tail));
}

BoundReached::BoundReached(size_t bound)
    : std::runtime_error("this session keeps " + std::to_string(bound) + " records already, the most it may")
{
}

}  // namespace engine
