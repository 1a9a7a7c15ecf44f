/*
 * Readies a home in which the service can start, and holds the one-call HTTP sender and the error
 * code reader that tests of a running service share.
 */
#include "ServiceProfile.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "Program.h"
#include "hoardix/Json.h"

namespace enginetest {

// A failed ASSERT leaves only this function, with the later steps undone. TALVEX_FAKE_WINDOWS
// stays set afterwards, so the caller has to unset it.
void prepareProfile(const testsupport::TemporaryHome& home, const std::filesystem::path& windows,
                    const std::string& password)
{
    std::filesystem::create_directories(windows);
    ::setenv("TALVEX_FAKE_WINDOWS", windows.c_str(), 1);
    ASSERT_EQ(testservice::run({"create-config"}).status, 0);
    // The program reruns a generator refusal itself: one that reaches here fails.
    testservice::writeFile(windows / "answers", "seed random\n");
    const testservice::Result rng = testservice::run({"init-rng", "--pin=-"}, password + "\n");
    ASSERT_EQ(rng.status, 0) << rng.output;
    const std::string program = TALVEX_PROGRAM;
    testservice::writeIntegrityList(home.common / "Talvex",
                                    program + ": " + testservice::gostDigest(program) + "\n");
}

testhttp::Reply sendTo(uint16_t port, const std::string& method, const std::string& path,
                       const std::string& body, const std::string& token)
{
    testhttp::Request request;
    request.method = method;
    request.path = path;
    request.body = body;
    // An empty token sends no authToken header at all, as in the log-in call.
    if (!token.empty())
        request.headers.push_back("authToken: " + token);
    return testhttp::send(port, request);
}


int64_t errorCode(const testhttp::Reply& reply)
{
    try {
        const hoardix::Json::Dict object = std::any_cast<hoardix::Json::Dict>(hoardix::Json::parse(reply.body));
        const std::any& code = object.at("code");
        // any_cast wants the exact stored type, so the number types are tried in turn; a double
        // such as 21.0 becomes 21.
        if (code.type() == typeid(int64_t))
            return std::any_cast<int64_t>(code);
        if (code.type() == typeid(int))
            return std::any_cast<int>(code);
        return static_cast<int64_t>(std::any_cast<double>(code));
    } catch (const std::exception&) {
        // Also reached when the code is no number, since the cast to double throws.
        return -1;
    }
}

}  // namespace enginetest
