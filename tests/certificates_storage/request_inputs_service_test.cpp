// What a running `Talvex --no-gui start` makes of the texts it is sent, over
// real HTTP: a name, path, subject or PIN holding a NUL is refused by name on
// every route that reads one, and a request subject keeps every character of
// its values or is refused with its real reason; what it makes passes
// `openssl req -verify` and is signed by `openssl ca`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "LoggedInTest.h"
#include "OpensslCommand.h"
#include "Program.h"
#include "ServiceClient.h"

namespace {

namespace fs = std::filesystem;
using namespace enginetest;
using hoardix::Json;

const std::string nul = "\\u0000";

class RequestInputs : public LoggedInTest {
protected:
    static std::string keys() { return send("GET", "/api/kmanager/domestic/keys", "").body; }
    static std::string requests() { return send("GET", "/api/storage/current/csrs", "").body; }

    // openssl with the GOST engine in the test's folder; true when it ends with 0.
    bool openssl(const std::string& arguments) { return testsupport::opensslIn(work, arguments); }
    std::string opensslOutput() const { return testservice::readFile(work / "openssl.out"); }

    fs::path work = service().work() / ("openssl-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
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

// Request subjects sent to "/api/storage/current/csrs": made with every
// character of their values, or refused with the reason that the builder
// found, and nothing made.
TEST_F(RequestInputs, RequestSubjectsKeepTheirValuesOrSayWhyNot)
{
    struct Row {
        std::string subject;
        std::string answer;  // a piece of the refusal; "" when the request is made
        std::string printed;  // the subject of the request as openssl prints it
    };
    const std::string invalid = "Invalid certificate request: subject part ";
    const std::vector<Row> rows = {
        {"CN=a=b;C=RU", "", "subject=CN = a=b, C = RU"},
        {"CN=x;O=y=z", "", "subject=CN = x, O = y=z"},
        {"C=R'", "", "subject=C = R'"},
        {"Email=ivan@example.ru;CN=Иван", "", "subject=emailAddress = ivan@example.ru, CN = Иван"},
        {"C=RUS", invalid + "\"C=RUS\": attribute \"C\" (2.5.4.6): 3 characters, where countryName has exactly 2",
         ""},
        {"CN=" + std::string(65, 'a'),
         invalid + "\"CN=" + std::string(65, 'a') +
             "\": attribute \"CN\" (2.5.4.3): 65 characters, more than its bound of 64 (ub-common-name)",
         ""},
        {"O=" + std::string(300, 'o'), "300 characters, more than its bound of 64 (ub-organization-name)", ""},
        {"C=РФ", invalid + "\"C=РФ\": attribute \"C\" (2.5.4.6): the value \"РФ\" does not fit PrintableString", ""},
        {"SN=№12", invalid + "\"SN=№12\": attribute \"SN\" (2.5.4.5): the value \"№12\" does not fit PrintableString",
         ""},
        {"Email=иван@пример.рф", "attribute \"Email\" (1.2.840.113549.1.9.1): the value \"иван@пример.рф\" does not "
                                 "fit IA5String",
         ""},
        {"CN=x;CN=", invalid + "\"CN=\": attribute \"CN\" has an empty value", ""},
        {"CN=x;NoSuchName=y", invalid + "\"NoSuchName=y\": \"NoSuchName\" is no known attribute name or OID", ""},
        // Values are UTF-8 text, as every JSON text is: a body that is not
        // is refused as it is read. Attribute OIDs read back as themselves.
        {"CN=" + std::string(300, '\x80'), "Can not decode JSON", ""},
        {"2.5=x", invalid + "\"2.5=x\": OID \"2.5\" can not be written and read back in DER", ""},
        {"1.2.99999999999999999999=x",
         invalid + "\"1.2.99999999999999999999=x\": OID \"1.2.99999999999999999999\": the arc "
                   "99999999999999999999 is larger than 4294967295",
         ""},
    };
    ASSERT_TRUE(openssl("req -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout ca.key "
                        "-out ca.pem -subj '/CN=Inputs CA' -days 30"))
        << opensslOutput();
    std::ofstream(work / "ca.cnf") << "[ca]\ndefault_ca=CA_default\n[CA_default]\ndir=.\ndatabase=$dir/index.txt\n"
                                      "new_certs_dir=$dir\nserial=$dir/serial\ndefault_md=md_gost12_256\n"
                                      "default_days=10\nunique_subject=no\npolicy=policy_any\n"
                                      "[policy_any]\ncommonName=optional\n";
    std::ofstream(work / "index.txt");
    std::ofstream(work / "serial") << "1000\n";

    for (const Row& row : rows) {
        SCOPED_TRACE(row.subject);
        const std::string keysBefore = keys();
        const testhttp::Reply reply =
            send("POST", "/api/storage/current/csrs",
                 Json::encodeObject({{"subjectName", Json::String{row.subject, {}}},
                                     {"newPin", Json::String{"request-pin-1", {}}}}));
        if (!row.answer.empty()) {
            EXPECT_EQ(reply.status, 500) << reply.body;
            EXPECT_EQ(errorCode(reply), 1148) << reply.body;
            EXPECT_NE(errorMessage(reply).find(row.answer), std::string::npos) << errorMessage(reply);
            EXPECT_EQ(keys(), keysBefore);
            continue;
        }
        ASSERT_EQ(reply.status, 200) << reply.body;
        const Bytes der = unbase64(std::any_cast<Json::String>(jsonObject(reply.body).at("value")).text);
        std::ofstream(work / "req.der", std::ios::binary).write(reinterpret_cast<const char*>(der.data()),
                                                                static_cast<std::streamsize>(der.size()));
        EXPECT_TRUE(openssl("req -engine gost -inform DER -in req.der -verify -noout")) << opensslOutput();
        ASSERT_TRUE(openssl("req -engine gost -inform DER -in req.der -out req.pem"));
        ASSERT_TRUE(openssl("ca -engine gost -batch -preserveDN -config ca.cnf -cert ca.pem -keyfile ca.key "
                            "-in req.pem -out issued.pem"))
            << opensslOutput();
        ASSERT_TRUE(openssl("x509 -in issued.pem -noout -subject -nameopt oneline,-esc_msb,sep_comma_plus_space"));
        EXPECT_EQ(opensslOutput(), row.printed + "\n");
    }
}

// OIDs of extended key usages and of the extra attribute: each refusal says
// the OID reader's own reason; beside each, whether openssl writes it (the
// limits are what this system reads back).
TEST_F(RequestInputs, OidRefusalsKeepTheReadersReason)
{
    const std::string uuid = "2.25.329800735698586629295641978511506172918";
    struct Row {
        std::string oid;
        std::string answer;  // a piece of the refusal; "" when the request is made
        bool openssl;        // openssl writes it as an extended key usage
    };
    const std::vector<Row> rows = {
        {"1.3.6.1.5.5.7.3.2", "", true},
        {"2.39.1", "", true},
        {"2.999.1", "OID \"2.999.1\": a second arc above 39 under the arc 2 can not be read back here", true},
        {uuid, "the arc 329800735698586629295641978511506172918 is larger than 4294967295, the largest arc", true},
        {"1.200.3", "under the arc 1 the second arc is at most 39", false},
        {"3.1", "the first arc is 3, where an OID starts with 0, 1 or 2", false},
        {"1.2.03", "is read back from its DER as 1.2.3", true},
        {"clientAuth", "is not numbers joined by single dots", true},
    };
    ASSERT_TRUE(openssl("genpkey -engine gost -algorithm gost2012_256 -pkeyopt paramset:A -out oid.key"))
        << opensslOutput();
    for (const Row& row : rows) {
        // What openssl writes of the same extended key usage.
        const bool written = openssl("req -engine gost -new -key oid.key -subj /CN=x -addext extendedKeyUsage=" +
                                     row.oid + " -out oid.csr") &&
                             openssl("req -engine gost -in oid.csr -noout -text");
        std::printf("| %s | openssl: %s |\n", row.oid.c_str(),
                    written ? "writes it" : "refuses it");
        EXPECT_EQ(written, row.openssl) << opensslOutput();
        for (const bool attribute : {false, true}) {
            SCOPED_TRACE(row.oid + (attribute ? " as attribute" : " as extended key usage"));
            Json::Dict body{{"subjectName", Json::String{"CN=OID rows", {}}},
                            {"newPin", Json::String{"request-pin-1", {}}}};
            if (attribute)
                body["attribute"] = Json::Dict{{"oid", Json::String{row.oid, {}}}, {"value", Json::String{"x", {}}}};
            else
                body["extKeyUsage"] = Json::List{Json::String{row.oid, {}}};
            const testhttp::Reply reply = send("POST", "/api/storage/current/csrs", Json::encodeObject(body));
            if (row.answer.empty()) {
                EXPECT_EQ(reply.status, 200) << reply.body;
                continue;
            }
            EXPECT_EQ(reply.status, 500) << reply.body;
            EXPECT_EQ(errorCode(reply), 1148) << reply.body;
            const std::string prefix = attribute ? "attribute \"" : "extended key usage \"";
            EXPECT_NE(errorMessage(reply).find(prefix + row.oid + "\": "), std::string::npos) << errorMessage(reply);
            EXPECT_NE(errorMessage(reply).find(row.answer), std::string::npos) << errorMessage(reply);
        }
    }
}

}  // namespace
