// `Talvex start` serves the XML module under "/api/message/xml": its version,
// its paths behind the token check, and the two steps of signing for a
// client that logged in.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FixedSeed.h"
#include "HttpClient.h"
#include "ModuleRequests.h"
#include "OpensslCommand.h"
#include "Program.h"
#include "TemporaryHome.h"
#include "hoardix/Codec.h"
#include "hoardix/Json.h"

namespace {

using namespace std::chrono_literals;
using testhttp::Reply;
using String = hoardix::Json::String;

class XmlService : public ::testing::Test {
protected:
    void SetUp() override
    {
        port = testservice::freePort();
        ASSERT_EQ(testservice::run({"create-config", "--port=" + std::to_string(port)}).status, 0);
        const std::filesystem::path common = home.common / "Talvex";
        testservice::writeFile(common / "integrity_list.txt",
                               std::string(TALVEX_PROGRAM) + ": " + testservice::gostDigest(TALVEX_PROGRAM) + "\n");
        testservice::writeFile(common / "integrity_list.txt.digest",
                               testservice::gostDigestBytes(common / "integrity_list.txt"));
        const std::filesystem::path windows = home.root / "windows";
        std::filesystem::create_directories(windows);
        std::string script = testsupport::seedLine();
        for (int i = 0; i < 10; ++i)
            script += "pin prng-password\n";
        testservice::writeFile(windows / "answers", script);
        setenv("TALVEX_FAKE_WINDOWS", windows.c_str(), 1);
    }

    void TearDown() override { unsetenv("TALVEX_FAKE_WINDOWS"); }

    bool serving(testservice::Child& child)
    {
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end && child.running()) {
            if (send("GET", "/message/xml/version").status == 200)
                return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    Reply send(const std::string& method, const std::string& path, const std::string& body = "")
    {
        const std::vector<std::string> headers =
            token.empty() ? std::vector<std::string>{} : std::vector<std::string>{"authToken: " + token, "Content-Type: text/json"};
        return testhttp::send(port, method, "/api" + path, body, headers);
    }

    // Logs in as this process and writes the token's marker file.
    void logIn()
    {
        const Reply reply = send("POST", "/authenticate/user", testhttp::ownIdentity());
        ASSERT_EQ(reply.status, 200) << reply.body;
        token = std::any_cast<String>(hoardix::Json::parse(reply.body)).text;
        const std::filesystem::path tokens = home.home / ".Talvex" / "tokens";
        std::filesystem::create_directories(tokens);
        testservice::writeFile(tokens / (token.substr(token.size() - 10) + ".tvxt"), "");
    }

    bool openssl(const std::string& arguments) const { return testsupport::opensslIn(home.work, arguments); }

    std::string value(const std::string& name) const
    {
        const std::string text = testservice::readFile(home.work / name);
        return "{\"value\":\"" + hoardix::codec::base64Encode(std::vector<uint8_t>(text.begin(), text.end())) + "\"}";
    }

    static std::string member(const std::string& json, const std::string& key)
    {
        return hoardix::Json::get(hoardix::Json::get<hoardix::Json::Dict>(hoardix::Json::parse(json), "reply"), key).text;
    }

    testsupport::TemporaryHome home;
    uint16_t port = 0;
    std::string token;
};

TEST_F(XmlService, MountedBehindTheTokenCheck)
{
    testservice::Child service({"start"});
    ASSERT_TRUE(serving(service)) << service.output();
    // Every module of the service reports the build's one version text.
    const std::string core = member(send("GET", "/version").body, "fullVersion");
    EXPECT_EQ(core.rfind("cert-1.0-18-", 0), 0u) << core;
    const std::vector<std::pair<std::string, std::string>> modules = {
        {"/message/xml/version", "xml"},          {"/storage/current/version", "certificates_storage"},
        {"/storage/trustedCA/version", "certificates_storage"}, {"/engine/version", "engine"},
        {"/kmanager/version", "keys"},            {"/authenticate/version", "authenticate"},
        {"/utm/version", "utm"},                  {"/cms/version", "Talvex"},
        {"/version", "core"}};
    for (const auto& [path, name] : modules) {
        const Reply version = send("GET", path);
        EXPECT_EQ(version.body, "{\"apiVersion\":\"1.0\",\"fullVersion\":\"" + core + "\",\"name\":\"" + name +
                                    "\",\"version\":\"1.0-18\"}")
            << path;
    }
    for (const char* path : {"/message/xml/sign/{type}", "/message/xml/sign/{type}/{usi}", "/message/xml/encrypt",
                             "/message/xml/encrypt/{usi}", "/message/xml/decrypt", "/message/xml/decrypt/{usi}",
                             "/message/xml/verify/{type}", "/message/xml/verify/{type}/{usi}"})
        EXPECT_NE(service.output().find(std::string("Register resource /api") + path), std::string::npos) << path;
    EXPECT_EQ(send("POST", "/message/xml/verify/x", "{\"signatureUri\":\"//ds:Signature\"}").status, 401);

    logIn();
    if (HasFatalFailure()) {
        ADD_FAILURE() << service.output();
        return;
    }
    const Reply stored = send("POST", "/message/xml/sign/x",
                              "{\"namespace\":\"ds\",\"showPreview\":false,\"signers\":[\"NOSUCHCERTIFICATE\"],"
                              "\"references\":[{\"location\":\"d\"}]}");
    ASSERT_EQ(stored.status, 200) << stored.body;
    const std::string usi = std::any_cast<String>(hoardix::Json::parse(stored.body)).text;
    EXPECT_EQ(send("GET", "/message/xml/sign/x/" + usi).status, 200);
    // The signer is no certificate of "current".
    const Reply signing = send("POST", "/message/xml/sign/x/" + usi, "<root><data id=\"d\">private</data></root>");
    EXPECT_EQ(signing.status, 404);
    EXPECT_EQ(signing.body, "");

    // A key of the service's engine, certified by an openssl CA of
    // "TrustedCA": signed and validated in the running service.
    ASSERT_TRUE(openssl("req -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout ca.key "
                        "-out ca.pem -subj '/CN=XML CA' -days 30 -addext basicConstraints=critical,CA:TRUE "
                        "-addext keyUsage=critical,keyCertSign,cRLSign"));
    testservice::writeFile(home.work / "ca.cnf", "[ca]\ndefault_ca = CA\n[CA]\ndatabase = index.txt\n"
                                                 "crlnumber = crlnumber\ndefault_md = md_gost12_256\n"
                                                 "default_crl_days = 10\n");
    testservice::writeFile(home.work / "index.txt", "");
    testservice::writeFile(home.work / "crlnumber", "01\n");
    ASSERT_TRUE(openssl("ca -engine gost -config ca.cnf -gencrl -cert ca.pem -keyfile ca.key -out ca.crl"));
    ASSERT_EQ(send("POST", "/storage/TrustedCA/certs", value("ca.pem")).status, 200);
    ASSERT_EQ(send("POST", "/storage/trustedCA/crls", value("ca.crl")).status, 200);
    const Reply request = send("POST", "/storage/current/csrs",
                               "{\"subjectName\":\"CN=Service signer\",\"newPin\":\"service-pin-1\"}");
    ASSERT_EQ(request.status, 200) << request.body;
    const std::string keyUsi = member(request.body, "usi");
    const std::vector<uint8_t> der = hoardix::codec::base64Decode(member(request.body, "value"));
    testservice::writeFile(home.work / "req.der", std::string(der.begin(), der.end()));
    ASSERT_TRUE(openssl("x509 -engine gost -req -inform DER -in req.der -CA ca.pem -CAkey ca.key -CAcreateserial "
                        "-days 10 -out leaf.pem"));
    ASSERT_EQ(send("POST", "/storage/current/certs", value("leaf.pem")).status, 200);

    const std::string document = "<root><data id=\"d\">private</data></root>";
    const std::string signSet = std::any_cast<String>(hoardix::Json::parse(
        send("POST", "/message/xml/sign/x", "{\"namespace\":\"ds\",\"pin\":\"service-pin-1\",\"showPreview\":false,"
                                            "\"signers\":[\"" + keyUsi + "\"],\"references\":[{\"location\":\"d\"}]}")
            .body)).text;
    const Reply signature = send("POST", "/message/xml/sign/x/" + signSet, document);
    ASSERT_EQ(signature.status, 200) << signature.body;
    const std::string validating = std::any_cast<String>(hoardix::Json::parse(
        send("POST", "/message/xml/verify/x", "{\"signatureUri\":\"//ds:Signature\"}").body)).text;
    const Reply valid = send("POST", "/message/xml/verify/x/" + validating,
                             "<root><data id=\"d\">private</data>" + signature.body + "</root>");
    EXPECT_EQ(valid.status, 200) << valid.body;
    EXPECT_EQ(service.output().find("private"), std::string::npos);

    ASSERT_EQ(testservice::run({"stop"}).status, 0);
    service.wait(60s);
}

}  // namespace
