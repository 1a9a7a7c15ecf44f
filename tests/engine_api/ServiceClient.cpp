/*
 * Runs the program as a child process in a temporary home and gives tests an HTTP client for it.
 * Construction prepares the config, seed answer, PRNG and integrity entry in that order; launch
 * then picks a port, starts the child and polls until it serves. Calls go to the current port, and
 * log-in yields the token that later calls pass back. The helpers at the end turn replies and
 * bytes into values a test can compare.
 */
#include "ServiceClient.h"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "ClaimedPort.h"
#include "FixedSeed.h"
#include "Listening.h"
#include "hoardix/Codec.h"
#include "ServiceProfile.h"
#include "SessionSupport.h"
#include "TimeScale.h"

namespace enginetest {

namespace {

const std::string prngPassword = "prng-password-1";

}  // namespace

const std::string keyAlgorithm = "gostr34102012-gostr34112012-256";
const std::string keyCurve = "gostr34102012-256-cryptoProAParamSet";

Service::Service(uint16_t wanted)
{
    windows_ = home_.root / "windows";
    std::filesystem::create_directories(windows_);
    ::setenv("TALVEX_FAKE_WINDOWS", windows_.c_str(), 1);
    if (testservice::run({"create-config"}).status != 0)
        throw std::runtime_error("create-config failed");
    // The answers file has to be in place before init-rng needs the seed.
    testservice::writeFile(windows_ / "answers", testsupport::seedLine());
    const testservice::Result rng = testservice::run({"init-rng", "--pin=-"}, prngPassword + "\n");
    if (rng.status != 0)
        throw std::runtime_error("init-rng failed: " + rng.output);

    // The integrity list names the program.
    const std::string program = TALVEX_PROGRAM;
    // Comes before launch because every start checks the files listed here. The digest is taken
    // from the program as it is now, so a rebuilt one still matches.
    testservice::writeIntegrityList(home_.common / "Talvex", program + ": " + testservice::gostDigest(program) + "\n");

    launch(wanted);
}

void Service::launch(uint16_t wanted)
{
    // A port found free may be taken by another test's service before this
    // one binds it: that service ends, and another port is tried.
    std::string output;
    // A wanted port gets one attempt, since a retry could only repeat the same number; 0 allows up
    // to five claimed ports.
    for (int attempt = 0; attempt < (wanted ? 1 : 5); ++attempt) {
        port = wanted ? wanted : testsupport::claimPort();
        if (testservice::run({"create-config", "--port=" + std::to_string(port)}).status != 0)
            throw std::runtime_error("create-config failed");
        child_ = std::make_unique<testservice::Child>(std::vector<std::string>{"--no-gui", "start"});
        if (started())
            return;
        // Kept for the exception below, because the next round replaces child_.
        output = child_->output();
        child_->wait(std::chrono::seconds(10));
    }
    throw std::runtime_error("Talvex start does not serve: " + output);
}

// Checks the output first and sends the request last, so no HTTP call is made before both log
// lines appear. The process id check keeps another service's 200 on this port from counting as
// ours.
bool Service::started()
{
    const std::string bound = "Bind to port " + std::to_string(port);
    // At a scale of 1 this is 600 sleeps of 50 ms, about 30 s plus the checks themselves; a child
    // that has ended stops the wait early.
    for (int i = 0; i < 600 * testsupport::timeScale() && child_->running(); ++i) {
        const std::string output = child_->output();
        // Ours once it has mounted its modules and listens on the port itself.
        if (output.find(bound) != std::string::npos &&
            output.find("Register resource /api/kmanager/domestic/keys/{usi}/selftest") != std::string::npos &&
            testsupport::listensOn(child_->pid(), port) && send("GET", "/api/engine/version").status == 200)
            return child_->running();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

// The home with its PRNG and integrity entry is kept, while port and child_ change: callers must
// read port again and log in anew.
void Service::restart()
{
    testservice::run({"stop"});
    child_->wait(std::chrono::seconds(10));
    if (child_->running())
        throw std::runtime_error("Talvex stop does not end the service");
    launch(0);
}

// Stops the service while the home still exists: members are destroyed after this body in reverse
// order, child_ first and home_ last.
Service::~Service()
{
    testservice::run({"stop"});
    child_->wait(std::chrono::seconds(10));
    ::unsetenv("TALVEX_FAKE_WINDOWS");
}

testhttp::Reply Service::send(const std::string& method, const std::string& path, const std::string& body,
                              const std::string& token) const
{
    return sendTo(port, method, path, body, token);
}

std::string Service::logIn() const
{
    const testhttp::Reply reply = send("POST", "/api/authenticate/user", sessiontest::ownIdentity(prngPassword));
    if (reply.status != 200)
        throw std::runtime_error("log-in answered " + std::to_string(reply.status) + " " + reply.body);
    const std::string token = jsonString(reply.body);
    sessiontest::markToken(home_.home / ".Talvex", token);
    return token;
}

void Service::logOut(const std::string& token) const
{
    send("DELETE", "/api/authenticate/user", "", token);
}

std::string Service::windowCalls() const
{
    return testservice::readFile(windows_ / "calls.log");
}

std::string Service::log() const
{
    return testservice::readFile(home_.home / ".Talvex" / "logs" / "Talvex.log") + child_->output();
}

Service& service()
{
    // Built on the first call and destroyed at program exit, which stops the service. If the
    // constructor throws, the next call tries again.
    static Service running;
    return running;
}

Bytes bytesOf(const std::string& text)
{
    return Bytes(text.begin(), text.end());
}

std::string base64(const Bytes& bytes)
{
    return hoardix::codec::base64Encode(bytes);
}

Bytes unbase64(const std::string& text)
{
    return hoardix::codec::base64Decode(text);
}

std::string hex(const Bytes& bytes)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t byte : bytes) {
        // High half first: 0x3C gives digits[3] and digits[12], so "3C".
        text.push_back(digits[byte >> 4]);
        text.push_back(digits[byte & 15]);
    }
    return text;
}

std::string jsonString(const std::string& body)
{
    return std::any_cast<hoardix::Json::String>(hoardix::Json::parse(body)).text;
}

hoardix::Json::Dict jsonObject(const std::string& body)
{
    return std::any_cast<hoardix::Json::Dict>(hoardix::Json::parse(body));
}

std::string errorMessage(const testhttp::Reply& reply)
{
    // A body that is no object, a missing message or one that is no string gives an empty text
    // instead of an exception.
    try {
        return std::any_cast<hoardix::Json::String>(jsonObject(reply.body).at("message")).text;
    } catch (const std::exception&) {
        return "";
    }
}

std::string createKey(const std::string& token, const std::string& name, const std::string& pin)
{
    const hoardix::Json::Dict body{{"name", hoardix::Json::String{name, {}}},
                                   {"algorithm", hoardix::Json::String{keyAlgorithm, {}}},
                                   {"params", hoardix::Json::String{keyCurve, {}}},
                                   {"pin", hoardix::Json::String{pin, {}}}};
    const testhttp::Reply reply =
        service().send("POST", "/api/engine/domestic/keys", hoardix::Json::encodeObject(body), token);
    if (reply.status != 200)
        throw std::runtime_error("key generation answered " + std::to_string(reply.status) + " " + reply.body);
    return std::any_cast<hoardix::Json::String>(jsonObject(reply.body).at("usi")).text;
}

}  // namespace enginetest
