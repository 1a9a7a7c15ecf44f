// What a running `Talvex --no-gui start` makes of the texts it is sent, over
// real HTTP: a name, path, subject or PIN holding a NUL is refused by name on
// every route that reads one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ServiceClient.h"

namespace {

using namespace enginetest;
using hoardix::Json;

const std::string nul = "\\u0000";

class RequestInputs : public ::testing::Test {
protected:
    static std::string& token()
    {
        static std::string text = service().logIn();
        return text;
    }

    static testhttp::Reply send(const std::string& method, const std::string& path, const std::string& body)
    {
        return service().send(method, path, body, token());
    }

    static std::string keys() { return send("GET", "/api/kmanager/domestic/keys", "").body; }
    static std::string requests() { return send("GET", "/api/storage/current/csrs", "").body; }
};

TEST_F(RequestInputs, ANulIsRefusedInNamesPathsSubjectsAndPins)
{
    struct Row {
        std::string method;
        std::string path;
        std::string body;  // JSON text, "\u0000" escapes as sent
        std::string member;
    };
    const std::string key = "\"algorithm\":\"" + keyAlgorithm + "\",\"params\":\"" + keyCurve + "\"";
    const std::vector<Row> rows = {
        {"POST", "/api/storage/current/csrs", "{\"subjectName\":\"CN=a" + nul + "b;C=RU\",\"newPin\":\"request-pin-1\"}",
         "subjectName"},
        {"POST", "/api/storage/current/csrs",
         "{\"subjectName\":\"CN=a\",\"keyName\":\"k" + nul + "\",\"newPin\":\"request-pin-1\"}", "keyName"},
        {"POST", "/api/storage/current/csrs", "{\"subjectName\":\"CN=a\",\"newPin\":\"request-pin-1" + nul + "x\"}",
         "newPin"},
        {"POST", "/api/engine/domestic/keys", "{\"name\":\"a" + nul + "b\"," + key + ",\"pin\":\"key-pin-1234\"}",
         "name"},
        {"POST", "/api/engine/domestic/keys", "{\"name\":\"ab\"," + key + ",\"pin\":\"key-pin" + nul + "1234\"}",
         "pin"},
        {"POST", "/api/kmanager/domestic/keys/import", "{\"name\":\"a" + nul + "b\",\"key\":\"AAAA\"}", "name"},
        {"PUT", "/api/kmanager/domestic/keys/AAAA/pin", "{\"old\":\"old-pin" + nul + "\",\"new\":\"new-pin-1234\"}",
         "old"},
        {"POST", "/api/kmanager/domestic/keys/AAAA/selftest", "\"key-pin" + nul + "1234\"", "pin"},
        {"POST", "/api/message/xml/sign/x",
         "{\"namespace\":\"ds\",\"signers\":[\"AAAA\"],\"references\":[{\"location\":\"#a" + nul + "b\"}]}",
         "location"},
        {"POST", "/api/message/xml/sign/x",
         "{\"pin\":\"p" + nul + "\",\"namespace\":\"ds\",\"signers\":[\"AAAA\"],\"references\":[]}", "pin"},
        {"POST", "/api/selftestRngPeriodical", "\"prng" + nul + "password\"", "password"},
    };
    const std::string keysBefore = keys();
    const std::string requestsBefore = requests();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method + " " + row.path + " " + row.body);
        const testhttp::Reply reply = send(row.method, row.path, row.body);
        EXPECT_EQ(reply.status, 500) << reply.body;
        EXPECT_NE(errorMessage(reply).find("\"" + row.member + "\" holds a NUL character"), std::string::npos)
            << reply.body;
    }
    EXPECT_EQ(keys(), keysBefore);
    EXPECT_EQ(requests(), requestsBefore);

    // The log-in reads its identity the same way, before any check of it.
    const testhttp::Reply login =
        service().send("POST", "/api/authenticate/user",
                       "{\"systemUserName\":\"a" + nul + "\",\"systemUserId\":\"0\",\"processId\":\"1\","
                       "\"processName\":\"p\"}");
    EXPECT_EQ(login.status, 500) << login.body;
    EXPECT_NE(errorMessage(login).find("\"systemUserName\" holds a NUL character"), std::string::npos) << login.body;
}

}  // namespace
