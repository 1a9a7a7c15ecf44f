// The session registry: users by their identity and by the tokens they hold,
// and the marker files that make a token usable.
#ifndef TALVEX_USERS_USERS_H
#define TALVEX_USERS_USERS_H

#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "hoardix/Storage.h"
#include "Users/Token.h"
#include "Users/SessionUser.h"

namespace crypto::authentication {

using TokenFiles = hoardix::FileStorage<std::vector<uint8_t>>;

// <profile>/.Talvex/tokens/<tail>.tvxt, no lock; making it touches no file.
TokenFiles tokenFiles();

class Users {
public:
    // The process's one registry.
    static Users& instance();

    // A new token from the generator for every log-in, registered for the
    // user; tokens issued before stay valid for their holders.
    Token token(User& user, const std::function<Token()>& generator);
    // Gives the user a copy of the token dated now and registers it.
    void assign(User& user, const Token& token);
    // Registers the user under its token, after forgetting every entry whose
    // token is no longer alive; RepeatedToken when the token's text is
    // registered already.
    void add(const User& user);
    // std::out_of_range when absent.
    User findByUser(const User& user) const;
    User findByToken(const Token& token) const;
    // The registered user of the token: NoUser, NoTokenFile or TokenExpired else.
    User authenticate(const Token& token) const;
    // Log-out: forgets the user's token.
    void remove(const User& user);
    // Forgets every user and token.
    void clear();

    std::unordered_map<std::string, User> users;
    std::unordered_map<std::string, User> tokens;
};

}  // namespace crypto::authentication

#endif
