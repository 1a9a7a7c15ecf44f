// A test fixture whose tests speak to the one service as one client, logged
// in at the first call that needs it.
#ifndef TALVEX_TESTS_ENGINE_API_LOGGED_IN_TEST_H
#define TALVEX_TESTS_ENGINE_API_LOGGED_IN_TEST_H

#include <gtest/gtest.h>

#include <string>

#include "ServiceClient.h"

namespace enginetest {

class LoggedInTest : public ::testing::Test {
protected:
    static std::string& token()
    {
        static std::string text = service().logIn();
        return text;
    }

    static testhttp::Reply send(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return service().send(method, path, body, token());
    }
};

}  // namespace enginetest

#endif
