// The identity a local client claims at log-in, with the token it was given.
#ifndef TALVEX_USERS_USER_H
#define TALVEX_USERS_USER_H

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "hoardix/Json.h"
#include "Users/Token.h"

namespace crypto::authentication {

class User : public hoardix::Json {
public:
    User() = default;
    User(const User&) = default;
    User& operator=(const User&) = default;
    // The log-in body: an object with the string members "systemUserName",
    // "systemUserId", "processId" and "processName" and an optional string "pin".
    template <class Tree, Json::FromTree<Tree> = 0>
    explicit User(const Tree& tree) : User(fromObject(Json::get<Dict>(tree, "something")))
    {
    }

    // {"processId", "processName", "systemUserId", "systemUserName"}; never the
    // pin or the token.
    std::any to_json() const override;

    Token token() const { return _token; }
    void setToken(const Token& token) { _token = token; }
    // The claimed account is the one the service runs as (letter case ignored);
    // a warning line when not.
    bool isCurrent() const;
    // processId is a process of the service's own uid whose executable's file
    // name equals processName's last "/"-separated part.
    bool isAlive() const;
    // Why isAlive() is false, for the refusal's message: the file name that
    // processName must give where processId is a process of the service's
    // uid; nothing of another account's process.
    std::string refusedProof() const;
    // The peer's socket of the TCP connection from peerAddress:peerPort to the
    // service's serverAddress:serverPort (found by the whole four-tuple)
    // belongs to the service's uid and is held open by the claimed process.
    bool holdsConnection(const std::string& peerAddress, uint16_t peerPort, const std::string& serverAddress,
                         uint16_t serverPort) const;
    // processId as a process id; none when it is not a canonical decimal one.
    std::optional<pid_t> pid() const;
    // "[<systemUserName>, <processName>, <processId>]".
    std::string describe() const;

    std::string systemUserName;
    std::string systemUserId;
    std::optional<std::string> pin;
    std::string processName;
    std::string processId;

private:
    static User fromObject(const Dict& object);

    Token _token;
};

// The processes of the service's uid that hold the peer's socket of the TCP
// connection from peerAddress:peerPort to serverAddress:serverPort: the
// client that sent a request on it. None when no such socket is found.
std::vector<pid_t> connectionHolders(const std::string& peerAddress, uint16_t peerPort,
                                     const std::string& serverAddress, uint16_t serverPort);

// What the log-in hands the engine holder's generator: (user, PRNG password)
// and whether a new PRNG is wanted.
using EngineArgument = std::pair<std::pair<User, std::optional<std::string>>, bool>;

}  // namespace crypto::authentication

#endif
