// Steps that every test of a running `Talvex start` takes the same way.
#ifndef TALVEX_TESTS_ENGINE_API_SERVICE_PROFILE_H
#define TALVEX_TESTS_ENGINE_API_SERVICE_PROFILE_H

#include <cstdint>
#include <filesystem>
#include <string>

#include "HttpClient.h"
#include "TemporaryHome.h"

namespace enginetest {

// Names `windows` (made here) as the scripted windows' folder, writes the
// config, makes the PRNG with `password` and lists the program in the integrity list. Fails the test
// fatally when a step fails: call it under ASSERT_NO_FATAL_FAILURE.
void prepareProfile(const testsupport::TemporaryHome& home, const std::filesystem::path& windows,
                    const std::string& password);

// One HTTP call to the service on `port`, with the session's token when given.
testhttp::Reply sendTo(uint16_t port, const std::string& method, const std::string& path,
                       const std::string& body, const std::string& token);

// "code" of an error reply; -1 when there is none.
int64_t errorCode(const testhttp::Reply& reply);

}  // namespace enginetest

#endif
