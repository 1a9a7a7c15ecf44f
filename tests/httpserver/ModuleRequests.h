// Requests of the tests that drive the service's modules over HTTP: the
// log-in body of a process and a request given by its parts.
#ifndef TALVEX_TESTS_HTTPSERVER_MODULE_REQUESTS_H
#define TALVEX_TESTS_HTTPSERVER_MODULE_REQUESTS_H

#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "HttpClient.h"
#include "SessionSupport.h"
#include "hoardix/Json.h"
#include "platform/Platform.h"

namespace testhttp {

// The body of a log-in at "/authenticate/user" for this account under the
// user name, process id and process name; "pin" only when one is given.
inline std::string identity(const std::string& name, const std::string& pid, const std::string& process,
                            const std::string& pin = "")
{
    hoardix::Json::Dict body{{"systemUserId", hoardix::Json::String{platform::accountSid(), {}}},
                             {"systemUserName", hoardix::Json::String{name, {}}},
                             {"processId", hoardix::Json::String{pid, {}}},
                             {"processName", hoardix::Json::String{process, {}}}};
    if (!pin.empty())
        body["pin"] = hoardix::Json::String{pin, {}};
    return hoardix::Json::encodeObject(body);
}

// The log-in body of this test process under the current user's name.
inline std::string ownIdentity(const std::string& pin = "")
{
    return identity(platform::userName(), std::to_string(::getpid()), sessiontest::ownExecutableName(), pin);
}

// headers: "Name: value".
inline Reply send(uint16_t port, const std::string& method, const std::string& path, const std::string& body = "",
                  const std::vector<std::string>& headers = {})
{
    Request request;
    request.method = method;
    request.path = path;
    request.body = body;
    request.headers = headers;
    return send(port, request);
}

}  // namespace testhttp

#endif
