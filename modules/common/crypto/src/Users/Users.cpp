#include "Users/Users.h"

#include <iterator>
#include <stdexcept>

#include <easylogging++.h>

#include "Templates.h"
#include "exceptions/Exceptions.h"

namespace crypto::authentication {

namespace {

// Draws for a token text that no entry holds; 40 random bytes never clash in
// practice, so a second clash in a row means a broken generator.
const int tokenDraws = 3;

std::string keyOf(const User& user)
{
    return hoardix::Json::dump(user);
}

}  // namespace

TokenFiles tokenFiles()
{
    const std::filesystem::path folder =
        std::filesystem::path(templates::variables::CurrentUserDirectory("home").value()) / ".Talvex" / "tokens";
    // Markers are empty: only whether one exists counts.
    return TokenFiles(folder, ".tvxt", false, hoardix::files::limits::text);
}

Users& Users::instance()
{
    static Users registry;
    return registry;
}

Token Users::token(User& user, const std::function<Token()>& generator)
{
    // Never the token of an earlier log-in: whoever claims the same identity
    // would be handed that client's live session.
    auto earlier = users.find(keyOf(user));
    if (earlier != users.end() && !earlier->second.token().isAlive())
        LOG(INFO) << "token not alive, creating new";
    Token fresh = generator();
    for (int draw = 1; draw < tokenDraws && tokens.count(fresh.text()) != 0; ++draw)
        fresh = generator();
    assign(user, fresh);
    return users.at(keyOf(user)).token();
}

void Users::assign(User& user, const Token& token)
{
    user.setToken(Token(token.bytes));
    add(user);
}

void Users::add(const User& user)
{
    // Sessions whose token has expired are forgotten, so that the registry
    // does not grow with every log-in.
    for (auto entry = tokens.begin(); entry != tokens.end();)
        entry = entry->second.token().isAlive() ? std::next(entry) : tokens.erase(entry);
    for (auto entry = users.begin(); entry != users.end();)
        entry = entry->second.token().isAlive() ? std::next(entry) : users.erase(entry);
    const std::string text = user.token().text();
    if (tokens.count(text) != 0)
        throw exceptions::authentication::RepeatedToken(text);
    tokens[text] = user;
    users[keyOf(user)] = user;
}

User Users::findByUser(const User& user) const
{
    auto found = users.find(keyOf(user));
    if (found == users.end())
        throw std::out_of_range("invalid unordered_map<K, T> key");
    return found->second;
}

User Users::findByToken(const Token& token) const
{
    auto found = tokens.find(token.text());
    if (found == tokens.end())
        throw std::out_of_range("invalid unordered_map<K, T> key");
    return found->second;
}

User Users::authenticate(const Token& token) const
{
    const std::string text = token.text();
    if (tokens.count(text) == 0)
        throw exceptions::authentication::NoUser(text);
    const User user = findByToken(token);
    const Token registered = user.token();
    if (!tokenFiles().has(hoardix::Usi(registered.tail)))
        throw exceptions::authentication::NoTokenFile(registered.tail);
    if (!registered.isAlive())
        throw exceptions::authentication::TokenExpired(registered.tail);
    return user;
}

void Users::remove(const User& user)
{
    const std::string text = user.token().text();
    auto entry = users.find(keyOf(user));
    // A later log-in of the same identity keeps its own session.
    if (entry != users.end() && entry->second.token().text() == text)
        users.erase(entry);
    tokens.erase(text);
}

void Users::clear()
{
    users.clear();
    tokens.clear();
}

}  // namespace crypto::authentication
