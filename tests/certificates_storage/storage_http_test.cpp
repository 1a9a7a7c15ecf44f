// The module "/storage" on a server of 127.0.0.1 beside the log-in module,
// driven over real HTTP in a temporary profile folder with the scripted
// windows; requests and renewals checked with openssl.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include <easylogging++.h>
#include <gostkern.h>

#include "AuthApiModule.h"
#include "CertificatesStorageApiModule.h"
#include "Config.h"
#include "FixedSeed.h"
#include "GlobalContext.h"
#include "HttpClient.h"
#include "LogCapture.h"
#include "Metastorage.h"
#include "ModuleRequests.h"
#include "NameConstraintRows.h"
#include "OpensslCommand.h"
#include "SessionSupport.h"
#include "StorageTestSupport.h"
#include "StoreTestSupport.h"
#include "TestEngine.h"
#include "Users/Users.h"
#include "asn/CRL.h"
#include "exceptions/CryptoExceptions.h"
#include "hoardix/Codec.h"
#include "hoardix/Json.h"

namespace {

namespace fs = std::filesystem;
using testhttp::Reply;
using Bytes = std::vector<uint8_t>;
using Dict = hoardix::Json::Dict;
using String = hoardix::Json::String;
using testsupport::readText;

// Names passed to addCertificate are joined to this folder, so a test reaches a sibling data
// folder with a relative name such as "../selfissued/root.pem". The macro is set by the build,
// which ties the test program to the source tree's data.
const fs::path fixtures = fs::path(TALVEX_TEST_DATA) / "certificates_storage" / "verifier";

// Creates the missing parent folders, then replaces the file's content. Binary mode matters
// because DER goes through here as well as text. The stream is a temporary, so it is flushed and
// closed at the end of the statement, and an openssl run started on the next line sees the whole
// file.
void writeText(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// Encodes the bytes of the string as they are. Given PEM, the result is base64 over the armour
// lines too, so certificates travel encoded twice; given DER, as in the hostile-bytes test, it is
// encoded once.
std::string b64(const std::string& text) { return hoardix::codec::base64Encode(Bytes(text.begin(), text.end())); }

// Parses a reply that must be a JSON object. List replies such as "/current/certs" or plain
// strings such as "ok" do not fit here; tests compare those as text or cast them to a List.
Dict object(const std::string& json) { return hoardix::Json::get<Dict>(hoardix::Json::parse(json), "reply"); }

std::string member(const std::string& json, const std::string& key)
{
    return hoardix::Json::get(object(json), key).text;
}

// Builds the body that the endpoints for adding certificates and revocation lists take. No JSON
// escaping is needed, because base64 text holds neither quotes nor backslashes. The verifyCert
// endpoints take the bare base64 instead.
std::string valueObject(const std::string& pem) { return "{\"value\":\"" + b64(pem) + "\"}"; }

// Runs both modules in one server inside the test process. GoogleTest builds a new fixture for
// each test, so each starts with its own home folder, storages, port and token. What outlives a
// fixture is process-wide: the Users singleton, globalContext and the environment, and TearDown
// puts those back.
class StorageHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        authtest::setUpProcess();
        globalContext()->noGui = false;
        // Users is one instance for the process, so log-ins of an earlier test would still be
        // there. TearDown clears it again for the tests that follow.
        crypto::authentication::Users::instance().clear();
        // The answers file holds the seed line first and then ten PIN answers. logIn may post up
        // to three times, so more than one answer has to be available.
        std::string script = testsupport::seedLine();
        for (int i = 0; i < 10; ++i)
            script += "pin prng-password\n";
        writeText(home.path() / "windows" / "answers", script);
        // Has to be set before logIn at the end of SetUp, whose request is the first that can need
        // a window's answer. It points at the folder that holds the answers file, not at the file.
        setenv("TALVEX_FAKE_WINDOWS", (home.path() / "windows").c_str(), 1);

        // Tests look at these folders directly, for example at "common/current/certificates" for
        // records and "common/TrustedCA/crls" for lists, so a changed path here must be changed
        // there too.
        current = storagetest::folderStorage(home.path() / "common" / "current");
        trusted = storagetest::folderStorage(home.path() / "common" / "TrustedCA");
        storages = storagetest::bothStorages(current, trusted);
        // The factory builds the engine from what the log-in hands over: the any must hold an
        // EngineArgument, and value() throws when no argument is given. It captures `this`, so the
        // holder must not be used after the fixture is gone. The engine gets only `current`, while
        // the storage module below works on both storages.
        holder = std::make_shared<EngineHolder>([this](const std::optional<std::any>& argument) {
            const auto& login = std::any_cast<const crypto::authentication::EngineArgument&>(argument.value());
            return std::make_shared<crypto::Engine>(
                home.path() / "crypto_storage" / "default", "default", crypto::Engine::Metastorages{current},
                [](const std::string&) {}, home.path() / "init_files", login.first.second, login.second,
                home.path() / "stop_signal.txt");
        });
        // Both modules share one holder. That is how the engine made by the log-in becomes the one
        // that the storage endpoints sign and make keys with.
        auth = std::make_unique<AuthApiModule>(nullptr, holder, std::vector<std::shared_ptr<Metastorage>>{});
        storage = std::make_unique<CertificatesStorageApiModule>(
            storages, std::make_shared<Config>("[Verifications]\nkey_usage_required=\n"), holder);
        // Port 0 lets the system choose a free port, so test programs can run side by side. The
        // real number is known only after start(), which is why bound_port() is read after it and
        // logIn comes last.
        server = std::make_unique<httpserver::webserver>(httpserver::create_webserver(0));
        server->allow_ip("127.0.0.1");
        auth->registerResources(*server, "/api/authenticate");
        storage->registerResources(*server, "/api/storage");
        server->start();
        port = server->bound_port();
        token = logIn();
    }

    // The server stops first, so that no request is being handled while the users and the global
    // settings it relies on are reset.
    void TearDown() override
    {
        server->stop();
        crypto::authentication::Users::instance().clear();
        globalContext()->noGui.reset();
        unsetenv("TALVEX_FAKE_WINDOWS");
    }

    // Posts the test's own identity up to three times and takes the first 200. The reply body is a
    // JSON string, not an object, so it is parsed and its text becomes the token. Needs `port`,
    // hence a running server.
    std::string logIn()
    {
        for (int run = 0; run < 3; ++run) {
            const Reply reply = testhttp::send(port, "POST", "/api/authenticate/user", testhttp::ownIdentity());
            if (reply.status == 200) {
                const std::string text = std::any_cast<String>(hoardix::Json::parse(reply.body)).text;
                home.mark(text);
                return text;
            }
        }
        // ADD_FAILURE records the failure without leaving the function, as a fatal assertion
        // cannot be used in one that returns a value. The test goes on with an empty token, so
        // later failures in the same test may be only consequences of this one.
        ADD_FAILURE() << "no log-in";
        return "";
    }

    // Sends to the path below "/api/storage", so `path` starts with a slash. The token is read
    // from the fixture at the time of the call: a test that assigns `token` changes all its later
    // requests.
    Reply send(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return testhttp::send(port, method, "/api/storage" + path, body,
                              {"authToken: " + token, "Content-Type: text/json"});
    }

    // POSTs a fixture certificate; the reply.
    Reply addCertificate(const std::string& storageName, const std::string& name)
    {
        return send("POST", "/" + storageName + "/certs", valueObject(readText(fixtures / name)));
    }

    // Returns an empty string when the certificate was refused, so no member is looked up in an
    // error body. The failure is recorded but not fatal. Callers that check the length, such as
    // 52, also catch a refusal, since the empty string has length 0.
    std::string addedUsi(const std::string& storageName, const std::string& name)
    {
        const Reply reply = addCertificate(storageName, name);
        EXPECT_EQ(reply.status, 200) << name << " " << reply.body;
        return reply.status == 200 ? member(reply.body, "usi") : "";
    }

    // openssl with the GOST engine in `work`; true when it ends with 0.
    bool openssl(const std::string& arguments) { return testsupport::opensslIn(work, arguments); }

    // Declared first because `work` is initialised from it, and members are initialised in order
    // of declaration. Destruction runs the other way: the server goes before the modules it
    // serves, and the home folder goes after everything that uses files in it.
    sessiontest::TemporaryHome home;
    fs::path work = home.path() / "openssl";
    testsupport::LogCapture log;
    std::shared_ptr<Metastorage> current;
    std::shared_ptr<Metastorage> trusted;
    std::shared_ptr<Storages> storages;
    std::shared_ptr<EngineHolder> holder;
    std::unique_ptr<AuthApiModule> auth;
    std::unique_ptr<CertificatesStorageApiModule> storage;
    std::unique_ptr<httpserver::webserver> server;
    uint16_t port = 0;
    std::string token;
};

// Follows one leaf from adding to deletion, with its issuers in the other storage. The steps build
// on each other: the USIs returned by the first additions are what the chain, status and delete
// checks compare with.
TEST_F(StorageHttp, CertificatesInBothStorages)
{
    EXPECT_EQ(send("GET", "/").body, "[{\"name\":\"current\"},{\"name\":\"TrustedCA\"}]");
    EXPECT_EQ(send("GET", "/TrustedCA/certs").body, "[]");
    // Storage names are matched by case on the certificate paths. The revocation lists have their
    // own spelling, "/trustedCA/crls" with a small t, which the requests further down use.
    EXPECT_EQ(send("GET", "/trustedCA/certs").status, 404);

    const Reply selfSigned = addCertificate("current", "root.pem");
    EXPECT_EQ(selfSigned.status, 500);
    EXPECT_EQ(selfSigned.body,
              "{\"code\":1136,\"message\":\"Self-signed certificates can only be added into `TrustedCA` storage\"}");
    // The same root that "current" refused is accepted here. Root and inter must both be in
    // TrustedCA before the chain of the leaf is asked for, because that chain is followed out of
    // "current" into this storage.
    const std::string root = addedUsi("TrustedCA", "root.pem");
    const std::string inter = addedUsi("TrustedCA", "inter.pem");
    // A duplicate is answered with 409 and the USI already in use, in place of the usual code and
    // message, so a client can go on with the stored certificate.
    const Reply again = addCertificate("TrustedCA", "inter.pem");
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, "{\"usi\":\"" + inter + "\"}");
    const std::string leaf = addedUsi("current", "leaf.pem");
    EXPECT_EQ(addedUsi("TrustedCA", "leaf-plain.pem").size(), 52u);
    EXPECT_EQ(leaf.size(), 52u);
    // Signed with the 512-bit algorithm.
    EXPECT_EQ(addedUsi("TrustedCA", "root512.pem").size(), 52u);

    // The record and its digest on disk; the bytes as added (PEM).
    const fs::path records = home.path() / "common" / "current" / "certificates";
    EXPECT_TRUE(fs::exists(records / (leaf + ".json")));
    EXPECT_TRUE(fs::exists(records / (leaf + ".json.digest")));
    const Reply got = send("GET", "/current/certs/" + leaf);
    EXPECT_EQ(got.status, 200);
    EXPECT_EQ(member(got.body, "value"), b64(readText(fixtures / "leaf.pem")));
    // The root is stored, but in TrustedCA, so a lookup does not cross storages. For a storage
    // that does not exist the answer depends on the name: "nowhere" gives 404, "bad-name" gives
    // 500.
    EXPECT_EQ(send("GET", "/current/certs/" + root).status, 404);
    EXPECT_EQ(send("GET", "/nowhere/certs/" + root).status, 404);
    EXPECT_EQ(send("GET", "/bad-name/certs/" + root).status, 500);

    const Dict info = object(send("GET", "/current/certs/" + leaf + "/info").body);
    EXPECT_EQ(hoardix::Json::get(info, "usi").text, leaf);
    EXPECT_EQ(hoardix::Json::get(info, "key").text, leaf);
    EXPECT_EQ(hoardix::Json::get(info, "subjectName").text, "CN=leaf;O=Talvex Test;");
    EXPECT_EQ(hoardix::Json::get(info, "serialNumber").text, "1000");
    EXPECT_EQ(hoardix::Json::get(info, "signAlg").text, "1.2.643.7.1.1.3.2");
    // No key name is present because this certificate was added without a request made here. The
    // requests test shows the other case, where the name comes from the stored request.
    EXPECT_EQ(info.count("keyName"), 0u);
    EXPECT_EQ(hoardix::Json::encode(info.at("keyUsage")), "[\"DIGITAL_SIGNATURE\",\"CONTENT_COMMITMENT\"]");
    EXPECT_EQ(hoardix::Json::encode(info.at("extKeyUsage")), "[\"1.3.6.1.5.5.7.3.2\",\"1.2.643.2.2.34.6\"]");
    // "491231000000Z" and GeneralizedTime alike, in local time with the "Z".
    EXPECT_EQ(hoardix::Json::get(info, "notAfter").text, toLocalTimeText("2049-12-31T00:00:00Z", "%FT%TZ"));

    // The order is from the leaf up to the self-signed root, and each entry pairs a subject with
    // its USI. The leaf comes from "current", the other two from TrustedCA.
    const Reply chain = send("GET", "/current/certs/" + leaf + "/chain");
    EXPECT_EQ(chain.body, "[{\"subject\":\"CN=leaf;O=Talvex Test;\",\"usi\":\"" + leaf +
                              "\"},{\"subject\":\"CN=inter;O=Talvex Test;\",\"usi\":\"" + inter +
                              "\"},{\"subject\":\"CN=root;O=Talvex Test;\",\"usi\":\"" + root + "\"}]");

    // Without lists the status is noRevocationList, not ok. Both lists are needed for the leaf:
    // root.crl covers inter and inter.crl covers the leaf.
    EXPECT_EQ(send("GET", "/current/certs/" + leaf + "/verificationStatus").body, "\"noRevocationList\"");
    for (const char* list : {"root.crl", "inter.crl"})
        EXPECT_EQ(send("POST", "/trustedCA/crls", valueObject(readText(fixtures / list))).status, 200);
    EXPECT_EQ(send("GET", "/current/certs/" + leaf + "/verificationStatus").body, "\"ok\"");
    EXPECT_EQ(send("GET", "/TrustedCA/certs/" + root + "/verificationStatus").body, "\"ok\"");

    // Verifies a posted certificate without storing it. A good verdict is status 200 with the JSON
    // string "ok"; a bad one is status 500 with code 108 and the verdict as the message. The
    // verificationStatus path gives the verdict itself as a JSON string instead.
    const Reply posted = send("POST", "/verifyCert", b64(readText(fixtures / "leaf.pem")));
    EXPECT_EQ(posted.status, 200);
    EXPECT_EQ(posted.body, "\"ok\"");
    const Reply expired = send("POST", "/current/verifyCert", b64(readText(fixtures / "leaf-expired.pem")));
    EXPECT_EQ(expired.status, 500);
    EXPECT_EQ(expired.body, "{\"code\":108,\"message\":\"validityPeriodInvalid\"}");
    EXPECT_EQ(send("POST", "/verifyCert", "not base64!").status, 500);

    // Deleting removes the record together with its digest file. The second DELETE also answers
    // 200, so deleting a certificate can be repeated; for revocation lists the second one answers
    // 404.
    EXPECT_EQ(send("DELETE", "/current/certs/" + leaf).status, 200);
    EXPECT_FALSE(fs::exists(records / (leaf + ".json")));
    EXPECT_FALSE(fs::exists(records / (leaf + ".json.digest")));
    EXPECT_EQ(send("DELETE", "/current/certs/" + leaf).status, 200);
    // An unknown storage is an error with code 1148 for DELETE, although GET on the same storage
    // answers 404.
    const Reply nowhere = send("DELETE", "/nowhere/certs/" + leaf);
    EXPECT_EQ(nowhere.status, 500);
    EXPECT_EQ(nowhere.body.find("{\"code\":1148,"), 0u) << nowhere.body;
    EXPECT_EQ(send("GET", "/current/certs").body, "[]");

    // With a token nobody was given.
    token = std::string(64, 'A');
    // The token assigned above replaces the one from the log-in for the rest of the test, so these
    // checks have to stay last.
    EXPECT_EQ(send("GET", "/current/certs").status, 401);
    EXPECT_EQ(send("POST", "/TrustedCA/certs", valueObject(readText(fixtures / "leaf.pem"))).status, 401);
}

// Self-issued is not self-signed: "current" takes a certificate whose
// subject is its issuer's name when another key signed it, alone or in a
// posted chain; the chain of a CA's new key runs through the old one.
TEST_F(StorageHttp, SelfIssuedCertificates)
{
    // Relative to `fixtures`. Joining it with a file name gives a path, which converts to the
    // std::string that addCertificate and addedUsi take.
    const fs::path folder = "../selfissued";
    const std::string refusal =
        "{\"code\":1136,\"message\":\"Self-signed certificates can only be added into `TrustedCA` storage\"}";
    EXPECT_EQ(addCertificate("current", folder / "root.pem").body, refusal);
    // Of a key that the engine does not read: the key identifiers decide.
    EXPECT_EQ(addCertificate("current", folder / "ecdsa-root.pem").body, refusal);
    const std::string selfIssued = addedUsi("current", folder / "self-issued-leaf.pem");
    EXPECT_EQ(selfIssued.size(), 52u);
    // The posted value holds the self-issued certificate first and a self-signed root second.
    // "current" can take only the first, so the request still succeeds and the USI in the reply
    // must be found in the listing.
    const Reply chain = send("POST", "/current/certs",
                             valueObject(readText(fixtures / folder / "ca-new.pem") +
                                         readText(fixtures / folder / "root.pem")));
    EXPECT_EQ(chain.status, 200) << chain.body;
    EXPECT_EQ(send("GET", "/current/certs").body.find(member(chain.body, "usi")) != std::string::npos, true);

    // Each CA needs its own list, including the two that share a name. The USIs are kept by file
    // name because the subjects alone cannot tell "ca" from "ca-new" in the chain below.
    std::map<std::string, std::string> usis;
    for (const char* ca : {"root", "ca", "ca-new"}) {
        usis[ca] = addedUsi("TrustedCA", folder / (std::string(ca) + ".pem"));
        EXPECT_EQ(send("POST", "/trustedCA/crls", valueObject(readText(fixtures / folder / (std::string(ca) + ".crl"))))
                      .status,
                  200);
    }
    const std::string leaf = addedUsi("current", folder / "leaf-of-ca-new.pem");
    // The subject "CN=si ca" stands twice, first with the USI of the new key's certificate, then
    // with that of the old one. Issuers therefore have to be found by key and signature; going by
    // name alone, ca-new could be taken for its own issuer.
    EXPECT_EQ(send("GET", "/current/certs/" + leaf + "/chain").body,
              "[{\"subject\":\"CN=si leaf of ca new;O=Talvex Test;\",\"usi\":\"" + leaf +
                  "\"},{\"subject\":\"CN=si ca;O=Talvex Test;\",\"usi\":\"" + usis["ca-new"] +
                  "\"},{\"subject\":\"CN=si ca;O=Talvex Test;\",\"usi\":\"" + usis["ca"] +
                  "\"},{\"subject\":\"CN=si root;O=Talvex Test;\",\"usi\":\"" + usis["root"] + "\"}]");
    EXPECT_EQ(send("GET", "/current/certs/" + leaf + "/verificationStatus").body, "\"ok\"");
    EXPECT_EQ(send("GET", "/current/certs/" + selfIssued + "/verificationStatus").body, "\"ok\"");
}

// The name-constraint rows over HTTP: the verification of a posted
// certificate and the status of the same certificate stored in "current"
// give the verifier's verdict, which is openssl's on every row.
TEST_F(StorageHttp, NameConstraintsInBothVerifications)
{
    const std::vector<nctest::Row> rows = nctest::rows();
    // With an empty table both loops below would run zero times and the test would pass without
    // checking anything.
    ASSERT_FALSE(rows.empty());
    // The authorities and their lists go in before any leaf is looked at. Without the lists, the
    // revocation status could hide the name-constraint verdict that the rows are about.
    for (const std::string& ca : nctest::authorities(rows)) {
        const Reply added = send("POST", "/TrustedCA/certs", valueObject(readText(nctest::folder / (ca + ".pem"))));
        EXPECT_EQ(added.status, 200) << ca << " " << added.body;
        EXPECT_EQ(send("POST", "/trustedCA/crls", valueObject(readText(nctest::folder / (ca + ".crl")))).status, 200);
    }
    for (const nctest::Row& row : rows) {
        SCOPED_TRACE(row.leaf);
        // Checks the table itself: openssl's answer must be OK exactly on the rows that expect
        // "ok". A row edited on one side only fails here, before the service is asked.
        EXPECT_EQ(row.openssl == "OK", row.expected == "ok") << row.openssl;
        const std::string pem = readText(nctest::folder / (row.leaf + ".pem"));
        // Holds a verdict for a row that must fail and is empty for one that must pass, hence
        // value_or("ok") below.
        const std::optional<std::string> code = nctest::code(row.expected);
        const Reply posted = send("POST", "/verifyCert", b64(pem));
        if (code) {
            EXPECT_EQ(posted.status, 500);
            EXPECT_EQ(posted.body, "{\"code\":108,\"message\":\"" + *code + "\"}");
        } else {
            EXPECT_EQ(posted.status, 200);
            EXPECT_EQ(posted.body, "\"ok\"");
        }
        // Adding succeeds even for rows whose verdict is bad, as names are judged at verification
        // and not on storing. The same code then appears in two forms: inside the 108 error for
        // the posted certificate, and as a bare JSON string for the stored one.
        const std::string usi = addedUsi("current", "../nameconstraints/" + row.leaf + ".pem");
        EXPECT_EQ(send("GET", "/current/certs/" + usi + "/verificationStatus").body,
                  "\"" + code.value_or("ok") + "\"");
    }
}

// A PEM chain posted as one value: each certificate that the storage can take
// is added and the reply names the first; the others are named in the log.
// With none added, the first block's own refusal is the reply.
TEST_F(StorageHttp, ChainsPostedAsOneValue)
{
    // The root goes in on its own first, so that in the chain of inter and root posted next only
    // block 1 is new and block 2 is a duplicate.
    const std::string root = addedUsi("TrustedCA", "root.pem");
    const std::string chain = readText(fixtures / "inter.pem") + readText(fixtures / "root.pem");
    const Reply added = send("POST", "/TrustedCA/certs", valueObject(chain));
    ASSERT_EQ(added.status, 200) << added.body;
    const std::string inter = member(added.body, "usi");
    EXPECT_NE(inter, root);
    EXPECT_EQ(send("GET", "/TrustedCA/certs/" + inter + "/verificationStatus").status, 200);
    // Searches the messages captured so far for a piece of text. Block numbers in the messages
    // count from 1 in the order of the posted value.
    const auto logged = [this](const std::string& piece) {
        for (const auto& line : log.lines())
            if (line.message.find(piece) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(logged("Certificates of the request body into storage TrustedCA: block 2 of 2 skipped (already "
                       "present): [1140] " + root));

    // leaf, inter and root into current: the root is for TrustedCA only.
    const std::string full = readText(fixtures / "leaf.pem") + chain;
    const Reply personal = send("POST", "/current/certs", valueObject(full));
    ASSERT_EQ(personal.status, 200) << personal.body;
    const std::string listed = send("GET", "/current/certs").body;
    EXPECT_EQ(listed.find(root), std::string::npos);
    EXPECT_NE(listed.find(member(personal.body, "usi")), std::string::npos);
    // inter has been in TrustedCA since the first chain, yet "current" takes it too and under the
    // same USI. Duplicates are thus judged within one storage.
    EXPECT_NE(listed.find(inter), std::string::npos) << listed;
    EXPECT_TRUE(logged("Certificates of the request body into storage current: block 3 of 3 skipped (wrong "
                       "storage): [1136] Self-signed certificates can only be added into `TrustedCA` storage"));

    // Everything there already: the first block's 409.
    const Reply again = send("POST", "/TrustedCA/certs", valueObject(chain));
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.body, "{\"usi\":\"" + inter + "\"}");
    // Two copies of a self-signed root: neither block can go into "current", so the refusal of the
    // first is the whole reply, with status 500 and not the 409 of a duplicate.
    const std::string twoRoots = readText(fixtures / "root.pem") + readText(fixtures / "root.pem");
    const Reply roots = send("POST", "/current/certs", valueObject(twoRoots));
    EXPECT_EQ(roots.status, 500);
    EXPECT_EQ(roots.body.find("{\"code\":1136,"), 0u) << roots.body;
}

// A posted certificate whose validity time holds the bytes 0xF2 0xB1: the
// error reply and the log name them as text, never as the bytes.
TEST_F(StorageHttp, HostileBytesStayOutOfRepliesAndLog)
{
    std::string der = readText(fs::path(TALVEX_TEST_DATA) / "asn" / "ee256.der");
    // 0x17 is the DER tag of UTCTime and 0x0d its length, 13 bytes. This finds the first such time
    // in the certificate.
    const size_t time = der.find("\x17\x0d");
    ASSERT_NE(time, std::string::npos);
    // Skips tag and length and overwrites exactly 13 bytes: 2 hostile ones plus the 11 of
    // "0101000000Z". Equal length keeps the enclosing DER lengths right, so the parser gets as far
    // as the time. The literal is in two parts because a hex escape would otherwise swallow the
    // digits after \xB1.
    der.replace(time + 2, 13, "\xF2\xB1" "0101000000Z");
    const Reply posted = send("POST", "/verifyCert", b64(der));
    EXPECT_EQ(posted.status, 500);
    EXPECT_EQ(posted.body.find('\xF2'), std::string::npos) << posted.body;
    // Read through two layers of escaping: the C++ literal stands for \"\\xF2\\xB10101000000Z\" in
    // the body, and decoding that JSON gives the quoted text with a single backslash before each
    // xF2 and xB1.
    EXPECT_NE(posted.body.find("Time text \\\"\\\\xF2\\\\xB10101000000Z\\\" holds a non-digit"), std::string::npos) << posted.body;
    const Reply added = send("POST", "/current/certs", valueObject(der));
    EXPECT_EQ(added.status, 500);
    EXPECT_EQ(added.body.find('\xF2'), std::string::npos) << added.body;
    // Runs after both requests, so it covers what verifying and what adding wrote to the log.
    for (const auto& line : log.lines())
        EXPECT_EQ(line.message.find('\xF2'), std::string::npos) << line.message;
}

TEST_F(StorageHttp, RevocationLists)
{
    EXPECT_EQ(send("GET", "/trustedCA/crls").body, "[]");
    const std::string pem = readText(fixtures / "inter.crl");
    // Posting the same list twice stores it twice under different USIs. Certificates behave
    // otherwise: there the second post is a 409.
    const std::string first = member(send("POST", "/trustedCA/crls", valueObject(pem)).body, "usi");
    const std::string second = member(send("POST", "/trustedCA/crls", valueObject(pem)).body, "usi");
    EXPECT_NE(first, second);
    for (const std::string& usi : {first, second}) {
        // The USI of a list is 32 capital letters, against 52 characters for a certificate. Since
        // equal content gets unequal USIs, it cannot be derived from the list alone.
        EXPECT_EQ(usi.size(), 32u);
        EXPECT_EQ(usi.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
        EXPECT_TRUE(fs::exists(home.path() / "common" / "TrustedCA" / "crls" / (usi + ".json.digest")));
    }
    const std::string list = send("GET", "/trustedCA/crls").body;
    EXPECT_NE(list.find(first), std::string::npos);
    EXPECT_NE(list.find(second), std::string::npos);
    EXPECT_EQ(member(send("GET", "/trustedCA/crls/" + first).body, "value"), b64(pem));

    const Dict info = object(send("GET", "/trustedCA/crls/" + first + "/info").body);
    EXPECT_EQ(hoardix::Json::get(info, "usi").text, first);
    EXPECT_EQ(hoardix::Json::get(info, "issuerName").text, "CN=inter;O=Talvex Test;");
    // The expected text goes through the same local-time conversion as the reply, so the
    // comparison holds in whatever time zone the tests run.
    EXPECT_EQ(hoardix::Json::get(info, "notBefore").text, toLocalTimeText("2020-01-01T00:00:00Z", "%FT%TZ"));
    // nextUpdate in 2060: GeneralizedTime.
    const std::string late = member(send("POST", "/trustedCA/crls", valueObject(readText(fixtures / "inter-2060.crl"))).body, "usi");
    EXPECT_EQ(hoardix::Json::get(object(send("GET", "/trustedCA/crls/" + late + "/info").body), "nextUpdate").text,
              toLocalTimeText("2060-01-01T00:00:00Z", "%FT%TZ"));

    const Reply broken = send("POST", "/trustedCA/crls", valueObject("-----BEGIN X509 CRL-----\nAAAA\n-----END X509 CRL-----\n"));
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.body.find("{\"code\":1148,"), 0u) << broken.body;

    // Unlike for certificates, a repeated DELETE of a list answers 404. The second copy posted
    // above has its own USI and does not keep the first one reachable.
    EXPECT_EQ(send("DELETE", "/trustedCA/crls/" + first).status, 200);
    EXPECT_EQ(send("DELETE", "/trustedCA/crls/" + first).status, 404);
    EXPECT_EQ(send("GET", "/trustedCA/crls/" + first).status, 404);
    EXPECT_EQ(send("GET", "/trustedCA/crls/" + first + "/info").status, 404);
}

// A body of several CRL blocks, as `Talvex add-crl` reads a file: each list
// is stored on its own and counts, and the reply names the first one. The
// leaf's status is what openssl verify -crl_check_all answers with the same
// file. A block that is no list refuses the body, nothing stored.
TEST_F(StorageHttp, RevocationListFilesAsOpensslAnswers)
{
    // Only the issuers are stored. The leaf is posted to verifyCert for each row, so nothing but
    // the lists changes between rows.
    addedUsi("TrustedCA", "root.pem");
    addedUsi("TrustedCA", "inter.pem");
    // Returns "OK" when openssl ends with 0, otherwise the reason it printed: from "error 23 at 0
    // depth lookup: certificate revoked" it cuts "certificate revoked", up to the end of that
    // line. If the marker is missing, the whole output comes back, so the failed comparison shows
    // what openssl said.
    const auto opensslAnswer = [this](const fs::path& lists) {
        // Opens a quote that each use closes after the file name, so a data folder with spaces in
        // its path stays one argument.
        const std::string in = "'" + fixtures.string() + "/";
        if (openssl("verify -engine gost -crl_check_all -CAfile " + in + "root.pem' -untrusted " + in +
                    "inter.pem' -CRLfile '" + lists.string() + "' " + in + "leaf.pem'"))
            return std::string("OK");
        const std::string out = readText(work / "openssl.out");
        const std::string marker = " depth lookup: ";
        const size_t at = out.find(marker);
        return at == std::string::npos ? out : out.substr(at + marker.size(), out.find('\n', at) - at - marker.size());
    };
    // Each row names the lists of the file, openssl's reason and the service's verdict for it. Two
    // pairs appear in both orders to show that the order of blocks does not matter. The last row
    // leaves out root.crl, so inter has no list and the check of the whole chain fails.
    const struct {
        std::vector<std::string> lists;
        std::string openssl;
        std::string status;
    } rows[] = {
        {{"root.crl", "inter.crl"}, "OK", "ok"},
        {{"inter.crl", "root.crl"}, "OK", "ok"},
        {{"root.crl", "inter-revoked.crl"}, "certificate revoked", "revoked"},
        {{"inter-revoked.crl", "root.crl"}, "certificate revoked", "revoked"},
        {{"root.crl", "inter-stale.crl"}, "CRL has expired", "noNewRevocationList"},
        {{"inter.crl"}, "unable to get certificate CRL", "noRevocationList"},
    };
    for (const auto& row : rows) {
        std::string text, name;
        // A multiset compares the issuers without regard to order but still counts repeats, so a
        // list stored twice or lost would show.
        std::multiset<std::string> issuers;
        for (const std::string& list : row.lists) {
            const std::string pem = readText(fixtures / list);
            text += pem;
            name += list + " ";
            issuers.insert(CRL(Bytes(pem.begin(), pem.end())).issuer_name());
        }
        SCOPED_TRACE(name);
        writeText(work / "lists.pem", text);
        EXPECT_EQ(opensslAnswer(work / "lists.pem"), row.openssl);

        const Reply added = send("POST", "/trustedCA/crls", valueObject(text));
        ASSERT_EQ(added.status, 200) << added.body;
        const std::string usi = member(added.body, "usi");
        std::vector<std::string> stored;
        const std::any listed = hoardix::Json::parse(send("GET", "/trustedCA/crls").body);
        for (const std::any& entry : std::any_cast<hoardix::Json::List>(listed))
            stored.push_back(hoardix::Json::get(std::any_cast<Dict>(entry), "usi").text);
        EXPECT_EQ(stored.size(), row.lists.size());
        EXPECT_NE(std::find(stored.begin(), stored.end(), usi), stored.end());
        std::multiset<std::string> storedIssuers;
        for (const std::string& each : stored)
            storedIssuers.insert(
                hoardix::Json::get(object(send("GET", "/trustedCA/crls/" + each + "/info").body), "issuerName").text);
        EXPECT_EQ(storedIssuers, issuers);

        const Reply posted = send("POST", "/verifyCert", b64(readText(fixtures / "leaf.pem")));
        EXPECT_EQ(posted.body, row.status == "ok" ? "\"ok\"" : "{\"code\":108,\"message\":\"" + row.status + "\"}");
        // Empties the storage for the next row. The count of stored lists there, and the empty
        // listing at the end of the test, rely on it.
        for (const std::string& each : stored)
            EXPECT_EQ(send("DELETE", "/trustedCA/crls/" + each).status, 200);
    }

    const std::string broken = "-----BEGIN X509 CRL-----\nMAMCAQE=\n-----END X509 CRL-----\n";
    // The first block is a good list, yet it must not stay behind when the second is refused. This
    // is stricter than for certificate chains, where blocks that do not fit are skipped and the
    // rest are added.
    const Reply refused = send("POST", "/trustedCA/crls", valueObject(readText(fixtures / "root.crl") + broken));
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body.find("{\"code\":1138,"), 0u) << refused.body;
    EXPECT_NE(refused.body.find("block 2 of 2"), std::string::npos) << refused.body;
    EXPECT_EQ(send("GET", "/trustedCA/crls").body, "[]");
}

// A request the service makes, with an e-mail and a Cyrillic common name,
// signed by openssl ca with the usual policy (country, state and organisation
// as the CA's, which has them as PrintableStrings; an optional e-mail, which
// must be an IA5String).
TEST_F(StorageHttp, RequestsThatOpensslCaSigns)
{
    // "dir=." works because the fixture runs openssl in `work`, where the database, the serial
    // file and the keys lie.
    writeText(work / "ca.cnf", "[req]\ndistinguished_name=dn\nstring_mask=default\n[dn]\n"
                               "[ca]\ndefault_ca=CA_default\n[CA_default]\ndir=.\ndatabase=$dir/index.txt\n"
                               "new_certs_dir=$dir\nserial=$dir/serial\ndefault_md=md_gost12_256\ndefault_days=10\n"
                               "policy=policy_match\n[policy_match]\ncountryName=match\nstateOrProvinceName=match\n"
                               "organizationName=match\norganizationalUnitName=optional\ncommonName=supplied\n"
                               "emailAddress=optional\n");
    // openssl ca expects its database and serial file to exist already. An empty index is a CA
    // that has issued nothing, and the serial file gives the number of the first certificate.
    writeText(work / "index.txt", "");
    writeText(work / "serial", "1000\n");
    ASSERT_TRUE(openssl("req -engine gost -config ca.cnf -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes "
                        "-keyout ca.key -out ca.pem -subj '/C=RU/ST=Moscow/O=Talvex Test/CN=Policy CA' -days 30"))
        << readText(work / "openssl.out");

    const std::string body = "{\"subjectName\":\"C=RU;ST=Moscow;O=Talvex Test;CN=Иван Петров;"
                             "PKCS9.EmailAddress=ivan.petrov@example.ru\",\"newPin\":\"new-pin-12345\"}";
    const Reply created = send("POST", "/current/csrs", body);
    ASSERT_EQ(created.status, 200) << created.body;
    const Bytes der = hoardix::Json::get(object(created.body), "value").asBytes();
    writeText(work / "req.der", std::string(der.begin(), der.end()));
    // The service returns the request as DER; it is turned into PEM for the ca command that
    // follows.
    ASSERT_TRUE(openssl("req -engine gost -inform DER -in req.der -out req.pem"));
    ASSERT_TRUE(openssl("ca -engine gost -batch -config ca.cnf -cert ca.pem -keyfile ca.key -in req.pem -out "
                        "issued.pem"))
        << readText(work / "openssl.out");
    // Without -notext, openssl ca writes a readable dump ahead of the PEM block, so the storage
    // has to find the block behind other text. The issuing CA is not in TrustedCA, which shows
    // that adding does not need a complete chain.
    const Reply added = send("POST", "/current/certs", valueObject(readText(work / "issued.pem")));
    ASSERT_EQ(added.status, 200) << added.body;
    EXPECT_EQ(member(added.body, "usi"), member(created.body, "usi"));
    // The subject comes back in the service's own attribute names: ST is shown as
    // stateOrProvinceName and PKCS9.EmailAddress as Email. The Cyrillic name must survive the way
    // through request, CA and storage unchanged.
    EXPECT_EQ(hoardix::Json::get(object(send("GET", "/current/certs/" + member(added.body, "usi") + "/info").body),
                                 "subjectName")
                  .text,
              "C=RU;stateOrProvinceName=Moscow;O=Talvex Test;CN=Иван Петров;Email=ivan.petrov@example.ru;");
}

TEST_F(StorageHttp, RequestsAndRenewals)
{
    // A CA of openssl's that issues for the requests.
    ASSERT_TRUE(openssl("req -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout ca.key "
                        "-out ca.pem -subj '/CN=Request CA' -days 30 -addext basicConstraints=critical,CA:TRUE "
                        "-addext keyUsage=critical,keyCertSign,cRLSign"))
        << readText(work / "openssl.out");

    // The key usages and the key name are checked again further down: the usages in the
    // certificate that openssl issues, the name in the stored certificate's info.
    const std::string body = "{\"subjectName\":\"CN=Requester;O=Talvex Test\",\"newPin\":\"new-pin-12345\","
                             "\"keyUsage\":[\"digitalSignature\",\"keyEncipherment\"],"
                             "\"extKeyUsage\":[\"1.3.6.1.5.5.7.3.2\"],\"keyName\":\"my key\"}";
    const Reply created = send("POST", "/current/csrs", body);
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string usi = member(created.body, "usi");
    EXPECT_EQ(send("GET", "/current/csrs/" + usi).body, created.body);
    EXPECT_EQ(send("GET", "/current/csrs").body, "[{\"usi\":\"" + usi + "\"}]");
    const Bytes der = hoardix::Json::get(object(created.body), "value").asBytes();
    writeText(work / "req.der", std::string(der.begin(), der.end()));
    // Here -verify checks the request's signature with the public key inside it, which proves that
    // the service signed with the key it made.
    EXPECT_TRUE(openssl("req -engine gost -inform DER -in req.der -verify -noout")) << readText(work / "openssl.out");
    // -copy_extensions copy carries the requested usages into the certificate. Without it, openssl
    // x509 would leave them out and the two extension checks below would fail.
    ASSERT_TRUE(openssl("x509 -engine gost -req -inform DER -in req.der -CA ca.pem -CAkey ca.key -CAcreateserial "
                        "-copy_extensions copy -days 10 -out issued.pem"))
        << readText(work / "openssl.out");
    ASSERT_TRUE(openssl("x509 -engine gost -in issued.pem -noout -ext keyUsage,extendedKeyUsage"));
    const std::string extensions = readText(work / "openssl.out");
    EXPECT_NE(extensions.find("Digital Signature, Key Encipherment"), std::string::npos) << extensions;
    EXPECT_NE(extensions.find("TLS Web Client Authentication"), std::string::npos) << extensions;

    // The issued certificate takes the request's USI and key name.
    const Reply added = send("POST", "/current/certs", valueObject(readText(work / "issued.pem")));
    ASSERT_EQ(added.status, 200) << added.body;
    EXPECT_EQ(member(added.body, "usi"), usi);
    EXPECT_EQ(hoardix::Json::get(object(send("GET", "/current/certs/" + usi + "/info").body), "keyName").text, "my key");

    // signerSubjectName is absent for a first request, because no earlier certificate signed it.
    // The renewal below has it.
    const Dict summary = object(send("GET", "/current/csrs/" + usi + "/info").body);
    EXPECT_EQ(hoardix::Json::get(summary, "key").text, usi);
    EXPECT_EQ(summary.count("signerSubjectName"), 0u);
    EXPECT_EQ(send("GET", "/TrustedCA/csrs/" + usi + "/info").status, 404);

    // A renewal signed by the issued certificate's key.
    const std::string renewal = "{\"subjectName\":\"CN=Requester;O=Talvex Test\",\"newPin\":\"second-pin-123\","
                                "\"currentCert\":\"" + usi + "\",\"currentCertKeyPin\":\"new-pin-12345\"}";
    const Reply renewed = send("POST", "/current/csrs", renewal);
    ASSERT_EQ(renewed.status, 200) << renewed.body;
    const std::string renewedUsi = member(renewed.body, "usi");
    // A renewal makes a new key under the new PIN, so it gets a USI of its own and the old
    // certificate keeps its own.
    EXPECT_NE(renewedUsi, usi);
    // For a renewal the value is no bare request but a CMS message, signed by the current
    // certificate, with the new request inside.
    const Bytes cms = hoardix::Json::get(object(renewed.body), "value").asBytes();
    writeText(work / "renewal.der", std::string(cms.begin(), cms.end()));
    // Checks the outer signature against the CA and unpacks the request. -purpose any is needed
    // because the signer's extended usage is client authentication, not the e-mail signing that
    // cms checks for by default; -binary keeps the DER from being treated as text.
    EXPECT_TRUE(openssl("cms -engine gost -verify -inform DER -in renewal.der -CAfile ca.pem -purpose any "
                        "-binary -out inner.der"))
        << readText(work / "openssl.out");
    // The unpacked request carries its own signature, made with the new key, so the renewal is
    // proved by both keys.
    EXPECT_TRUE(openssl("req -engine gost -inform DER -in inner.der -verify -noout")) << readText(work / "openssl.out");
    EXPECT_EQ(hoardix::Json::get(object(send("GET", "/current/csrs/" + renewedUsi + "/info").body),
                                 "signerSubjectName").text,
              "CN=Requester;O=Talvex Test;");

    // A wrong PIN for the signing key is the PIN error, not a missing key.
    const std::string wrong = "{\"subjectName\":\"CN=Requester\",\"newPin\":\"third-pin-1234\","
                              "\"currentCert\":\"" + usi + "\",\"currentCertKeyPin\":\"wrong-pin-999\"}";
    const Reply refused = send("POST", "/current/csrs", wrong);
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(refused.body.find("{\"code\":1033,"), 0u) << refused.body;
    // The next body leaves out currentCertKeyPin. With noGui set, the expected answer is code
    // 1167. The flag belongs to the whole process, so it goes back to false for the remaining
    // requests.
    globalContext()->noGui = true;
    const std::string missing = "{\"subjectName\":\"CN=Requester\",\"newPin\":\"third-pin-1234\","
                                "\"currentCert\":\"" + usi + "\"}";
    const Reply noPin = send("POST", "/current/csrs", missing);
    EXPECT_EQ(noPin.body.find("{\"code\":1167,"), 0u) << noPin.body;
    globalContext()->noGui = false;
    // The certificate to renew is looked up by USI; an unknown one answers 404, not the 500 of the
    // PIN errors.
    EXPECT_EQ(send("POST", "/current/csrs", "{\"subjectName\":\"CN=x\",\"currentCert\":\"NOSUCHCERT\"}").status, 404);
    const Reply badUsage = send("POST", "/current/csrs", "{\"subjectName\":\"CN=x\",\"keyUsage\":[\"flying\"]}");
    EXPECT_EQ(badUsage.body, "{\"code\":1148,\"message\":\"Application error occurred: Not found : Key constraint : "
                             "flying\"}");

    // No PIN in the stored records or the log.
    for (const auto& entry : fs::recursive_directory_iterator(home.path() / "common")) {
        if (!entry.is_regular_file())
            continue;
        for (const char* pin : {"new-pin-12345", "second-pin-123", "wrong-pin-999"})
            EXPECT_EQ(readText(entry.path()).find(pin), std::string::npos) << entry.path();
    }
    // The captured log covers the whole test, so the PIN of the refused renewal is looked for as
    // well as the two that worked.
    for (const auto& line : log.lines())
        for (const char* pin : {"new-pin-12345", "second-pin-123", "wrong-pin-999"})
            EXPECT_EQ(line.message.find(pin), std::string::npos) << line.message;

    // As with certificates, deleting a request twice answers 200 both times, and only the GET
    // afterwards shows that it is gone.
    EXPECT_EQ(send("DELETE", "/current/csrs/" + renewedUsi).status, 200);
    EXPECT_EQ(send("DELETE", "/current/csrs/" + renewedUsi).status, 200);
    EXPECT_EQ(send("GET", "/current/csrs/" + renewedUsi).status, 404);
}

}  // namespace
