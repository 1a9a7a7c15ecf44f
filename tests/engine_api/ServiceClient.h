// One running `Talvex --no-gui start` in a temporary home with the scripted
// windows, and the HTTP calls of a logged-in client of it.
#ifndef TALVEX_TESTS_ENGINE_API_SERVICE_CLIENT_H
#define TALVEX_TESTS_ENGINE_API_SERVICE_CLIENT_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "HttpClient.h"
#include "Program.h"
#include "ServiceProfile.h"
#include "TemporaryHome.h"
#include "hoardix/Json.h"

namespace enginetest {

using Bytes = std::vector<uint8_t>;

class Service {
public:
    // The PRNG is made by `init-rng` first, so that the service under
    // --no-gui opens it with the log-in's password and shows no window.
    // On the port `wanted` when given, else on a free one.
    explicit Service(uint16_t wanted = 0);
    ~Service();

    testhttp::Reply send(const std::string& method, const std::string& path, const std::string& body = "",
                         const std::string& token = "") const;
    // `Talvex stop`, then started again in the same home (on a new port);
    // the process's counts and sessions are gone.
    void restart();
    // A new session of this test process: its token, with its marker file.
    std::string logIn() const;
    void logOut(const std::string& token) const;
    // The calls the windows were asked for since the start.
    std::string windowCalls() const;
    // The service's log file.
    std::string log() const;
    const std::filesystem::path& work() const { return home_.root; }
    // The process id of the service.
    pid_t pid() const { return child_->pid(); }

    uint16_t port = 0;

private:
    // Started in the home: on `wanted`, or on a free port.
    void launch(uint16_t wanted);
    // Whether the child serves on `port`, modules mounted.
    bool started();

    testsupport::TemporaryHome home_;
    std::filesystem::path windows_;
    std::unique_ptr<testservice::Child> child_;
};

// The one service of the test program, started at first use.
Service& service();

Bytes bytesOf(const std::string& text);
std::string base64(const Bytes& bytes);
Bytes unbase64(const std::string& text);
std::string hex(const Bytes& bytes);
// The text of a JSON string reply.
std::string jsonString(const std::string& body);
hoardix::Json::Dict jsonObject(const std::string& body);
std::string errorMessage(const testhttp::Reply& reply);

// Key generation options every test uses.
extern const std::string keyAlgorithm;
extern const std::string keyCurve;
// A new key named `name` with the PIN; its USI.
std::string createKey(const std::string& token, const std::string& name, const std::string& pin);

}  // namespace enginetest

#endif
