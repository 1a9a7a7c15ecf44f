// The self-tests, the integrity check, the PRNG refresh, the transport-module
// client and the CMS version of `Talvex start`, over real HTTP in a temporary
// home with the scripted windows; signatures checked with openssl.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ClaimedPort.h"
#include "HttpClient.h"
#include "Program.h"
#include "SessionSupport.h"
#include "StorageResources.h"
#include "TemporaryHome.h"
#include "User.h"
#include "hoardix/Codec.h"
#include "hoardix/Json.h"
#include "platform/Platform.h"
#include "TimeScale.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testhttp::Reply;
using testservice::readFile;
using testservice::run;
using testservice::writeFile;
using Bytes = std::vector<uint8_t>;

// The first secret opens the generator's key box at log-in and at a refresh; the second protects
// the single keys the tests create. They differ, so one cannot pass in place of the other.
const std::string prngPassword = "prng-password-1";
const std::string keyPin = "key-pin-12345";
// A fixed seed for every new generator of these tests.
const std::string seed = "seed 6b2bd0d126f6063b678b30377e74a9683f842d03ab1d3812a1fd0e8970af77b7\n";

hoardix::Json::Dict object(const std::string& json)
{
    return hoardix::Json::get<hoardix::Json::Dict>(hoardix::Json::parse(json), "reply");
}

std::string text(const std::string& json, const std::string& key)
{
    return hoardix::Json::get(object(json), key).text;
}

std::string quoted(const std::string& value) { return hoardix::Json::encodeString(value); }

// Runs the real program as a child process against a fresh home. SetUp prepares everything the
// service needs on disk but does not start it: a test calls start, perhaps with options, and then
// logIn if it needs a token. Requests go through send, and TearDown stops whatever still runs.
class CoreApi : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Child processes inherit the environment, so the folder and the variable have to be in
        // place before the first run of the program below.
        windows = home.root / "windows";
        fs::create_directories(windows);
        ::setenv("TALVEX_FAKE_WINDOWS", windows.c_str(), 1);
        // The claimed port goes into the configuration, and send uses the same number, so the
        // service and the client meet without a fixed port.
        port = testsupport::claimPort();
        ASSERT_EQ(run({"create-config", "--port=" + std::to_string(port)}).status, 0);
        // A program file of the list besides the program itself.
        library = home.root / "libtalvex-part.so";
        writeFile(library, "library bytes");
        // The list holds one "path: digest" line for each file, here the program and the library.
        // The digests are taken now, so a later write to the library makes its line false.
        testservice::writeIntegrityList(home.common / "Talvex",
                                        std::string(TALVEX_PROGRAM) + ": " + testservice::gostDigest(TALVEX_PROGRAM) +
                                            "\n" + library.string() + ": " + testservice::gostDigest(library) + "\n");
        // The seed has to be scripted before init-rng runs, because making the generator's key box
        // asks for it in a window.
        answer(seed);
        const testservice::Result initialised = run({"init-rng", "--pin=-"}, prngPassword + "\n");
        ASSERT_EQ(initialised.status, 0) << initialised.output;
    }

    void TearDown() override
    {
        // The pointer is null when a test failed before start, and the child is already gone in
        // tests that expect a stop. The stop command is sent only when there is a running service
        // to receive it.
        if (service && service->running()) {
            run({"stop"});
            service->wait(10s);
        }
        ::unsetenv("TALVEX_FAKE_WINDOWS");
    }

    void answer(const std::string& script) { writeFile(windows / "answers", script); }
    // A missing log means no window has been opened yet and reads as empty text, so tests can
    // search it without checking for the file first.
    std::string calls() { return fs::exists(windows / "calls.log") ? readFile(windows / "calls.log") : ""; }

    // Launches the service and returns once it answers a version request, so later requests do not
    // race its startup.
    void start(const std::vector<std::string>& options = {})
    {
        startOptions = options;
        std::vector<std::string> arguments{"start"};
        arguments.insert(arguments.end(), options.begin(), options.end());
        service = std::make_unique<testservice::Child>(arguments);
        // The steady clock keeps the 30 seconds right even if the system time is changed. The loop
        // also ends as soon as the child exits, and its output then goes into the failure.
        const auto end = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < end && service->running()) {
            if (send("GET", "/api/version").status == 200)
                return;
            std::this_thread::sleep_for(50ms);
        }
        FAIL() << "not serving: " << service->output();
    }

    // The token is sent only when asked for. That lets the same helper show what an unknown client
    // gets, such as the 401 of a refresh without a token.
    Reply send(const std::string& method, const std::string& path, const std::string& body = "", bool token = false)
    {
        testhttp::Request request{method, path, body, {}, false};
        if (token)
            request.headers.push_back("authToken: " + this->token);
        return testhttp::send(port, request);
    }

    // Authenticates with the generator's password and keeps the token for later requests. The
    // service must already be serving.
    void logIn()
    {
        const Reply reply = send("POST", "/api/authenticate/user", sessiontest::ownIdentity(prngPassword));
        ASSERT_EQ(reply.status, 200) << reply.body << service->output();
        // The reply is a bare JSON string and not an object, so it is cast directly; any other
        // type would throw here.
        token = std::any_cast<hoardix::Json::String>(hoardix::Json::parse(reply.body)).text;
        sessiontest::markToken(home.home / ".Talvex", token);
    }

    // The service ends by itself within a few seconds (not killed at the timeout).
    // The service ends by itself (a wait that runs out kills it: -1).
    bool stops() { return service->wait(30s) != -1; }
    bool stillRunning()
    {
        // A stop follows the reply that caused it, so an immediate check could still find a dying
        // service alive. The pause gives a stop time to happen before the process and its HTTP
        // answer are both tested.
        std::this_thread::sleep_for(2500ms);
        return service->running() && send("GET", "/api/version").status == 200;
    }
    fs::path stopFile() const { return home.home / ".Talvex" / "stop_signal.txt"; }

    testsupport::TemporaryHome home;
    fs::path windows;
    fs::path library;
    uint16_t port = 0;
    // The script is written first because the windows open while the request is being served. The
    // token always goes along, as the path refuses clients without one.
    Reply refresh(const std::string& body, const std::string& script)
    {
        answer(script);
        return send("POST", "/api/selftestRngPeriodical", body, true);
    }

    // Generates a key over HTTP; the reply's status.
    int generateKey(const std::string& name)
    {
        // Making a key draws on the generator, so the tests use this after a failed or a good
        // refresh to show that the service can still open the key box.
        const std::string body = "{\"name\":" + quoted(name) +
                                 ",\"algorithm\":\"gostr34102012-gostr34112012-256\","
                                 "\"params\":\"gostr34102012-256-cryptoProAParamSet\",\"pin\":" +
                                 quoted(keyPin) + "}";
        const Reply reply = send("POST", "/api/engine/domestic/keys", body, true);
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.status;
    }

    // The lines of the service's output that hold the text.
    size_t linesWith(const std::string& text)
    {
        size_t count = 0;
        // Each search resumes one character after the last hit, so the loop moves on and ends when
        // nothing more is found. Occurrences are counted, so the text should be one that stands
        // once in its line.
        for (size_t at = service->output().find(text); at != std::string::npos;
             at = service->output().find(text, at + 1))
            ++count;
        return count;
    }

    std::unique_ptr<testservice::Child> service;
    std::vector<std::string> startOptions;
    std::string token;
};

// The order matters: a reply to "all" lists its records in this order, and the tests compare whole
// bodies as text.
const std::string allNames[] = {"certStorage", "gostr34102012-gostr34112012-256", "gost34122015-magma",
                                "core",        "keyStorage",                      "rng"};

// Builds the exact body a self-test reply should have. The comma depends on the length being over
// 1, which holds once a record follows the bracket: one passing "core" gives
// [{"mode":"core","result":true}], and no results give [].
std::string records(const std::vector<std::pair<std::string, bool>>& results)
{
    std::string body = "[";
    for (const auto& [name, result] : results)
        body += std::string(body.size() > 1 ? "," : "") + "{\"mode\":" + quoted(name) +
                ",\"result\":" + (result ? "true" : "false") + "}";
    return body + "]";
}

TEST_F(CoreApi, SelftestsBeforeLogInAndMalformedRequestsLeaveTheServiceRunning)
{
    start();
    const Reply core = send("POST", "/api/selftest", "[\"core\"]");
    EXPECT_EQ(core.status, 200);
    EXPECT_EQ(core.header("content-type"), "content/json");
    EXPECT_EQ(core.body, "[{\"mode\":\"core\",\"result\":true}]");

    // Without an engine the engine's tests fail, and nothing stops.
    const Reply all = send("POST", "/api/selftest", "[\"all\"]");
    // Failed tests are still a served request: the status stays 200 and the results stand in the
    // body.
    EXPECT_EQ(all.status, 200);
    EXPECT_EQ(all.body, records({{"certStorage", true},
                                 {"gostr34102012-gostr34112012-256", false},
                                 {"gost34122015-magma", false},
                                 {"core", true},
                                 {"keyStorage", false},
                                 {"rng", false}}));

    // A list longer than the known tests, even of known names, is refused
    // before any test runs.
    std::string repeated = "[";
    // Builds 200 times the same known name, so the count alone is wrong. The message checked
    // further down gives both numbers, 200 and 6.
    for (int i = 0; i < 200; ++i)
        repeated += std::string(i == 0 ? "" : ",") + "\"keyStorage\"";
    repeated += "]";
    // One name more than the six known tests, the smallest list that is too long.
    const std::string seven = "[\"core\",\"core\",\"core\",\"core\",\"core\",\"core\",\"core\"]";
    // A single good name padded with 5000 spaces. It is refused all the same, so the size of the
    // body counts and not just the names in it.
    const std::string wide = "[\"core\"" + std::string(5000, ' ') + "]";
    for (const std::string& body : {std::string(), std::string("{}"), std::string("{\"names\":[\"core\"]}"),
                                    std::string("[\"core\",\"nope\"]"), std::string("[1]"), std::string("\"core\""),
                                    std::string("not json"), repeated, seven, wide}) {
        SCOPED_TRACE(body.substr(0, 80));
        const Reply reply = send("POST", "/api/selftest", body);
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(text(reply.body, "message").rfind("Application error occurred: ", 0), 0u) << reply.body;
        // The code is a JSON value and is encoded back to text for the comparison. All the
        // malformed bodies share this one code, whatever is wrong with them.
        EXPECT_EQ(hoardix::Json::encode(object(reply.body).at("code")), "1148");
    }
    EXPECT_NE(text(send("POST", "/api/selftest", "[\"nope\"]").body, "message").find("nope"), std::string::npos);
    EXPECT_NE(text(send("POST", "/api/selftest", repeated).body, "message").find("200 names, more than the 6 known tests"),
              std::string::npos);
    // Each test runs once; a name given twice is answered twice.
    EXPECT_EQ(send("POST", "/api/selftest", "[\"core\",\"core\"]").body, records({{"core", true}, {"core", true}}));
    // Everything sent so far came without a token. None of it may stop the service or leave a stop
    // file behind.
    EXPECT_TRUE(stillRunning()) << service->output();
    EXPECT_FALSE(fs::exists(stopFile()));

    // These two paths answer POST; a GET finds nothing there.
    EXPECT_EQ(send("GET", "/api/selftest").status, 404);
    EXPECT_EQ(send("GET", "/api/integrity").status, 404);
    EXPECT_EQ(send("POST", "/api/integrity", "anything").status, 200);
    // The password is right, but without a token the refresh is refused before it matters.
    EXPECT_EQ(send("POST", "/api/selftestRngPeriodical", quoted(prngPassword)).status, 401);
    EXPECT_EQ(text(send("GET", "/api/version").body, "name"), "core");
    const Reply cms = send("GET", "/api/cms/version");
    EXPECT_EQ(cms.status, 200);
    EXPECT_EQ(text(cms.body, "name"), "Talvex");
    EXPECT_EQ(text(cms.body, "apiVersion"), "1.0");
    EXPECT_EQ(send("GET", "/api/cms/sign").status, 404);
    EXPECT_EQ(text(send("GET", "/api/utm/version").body, "name"), "utm");
    EXPECT_TRUE(service->running());
}

TEST_F(CoreApi, EverySelftestPassesAfterLogInAndTheServiceKeepsRunning)
{
    start();
    logIn();
    std::vector<std::pair<std::string, bool>> passed;
    for (const std::string& name : allNames) {
        const Reply reply = send("POST", "/api/selftest", "[" + quoted(name) + "]");
        EXPECT_EQ(reply.body, records({{name, true}})) << service->output();
        passed.emplace_back(name, true);
    }
    // "all" expands to its six records and the extra "core" adds a seventh. The request itself
    // names just two, so it stays within the limit of six that refuses longer lists.
    passed.emplace_back("core", true);
    EXPECT_EQ(send("POST", "/api/selftest", "[\"all\",\"core\"]").body, records(passed));
    // An unknown name is a bad request and not a failed self-test, so even after a log-in it must
    // not stop the service.
    EXPECT_EQ(send("POST", "/api/selftest", "[\"nope\"]").status, 500);
    EXPECT_TRUE(stillRunning()) << service->output();
}

TEST_F(CoreApi, AChangedProgramFileFailsTheIntegrityCheckAndStopsTheService)
{
    start();
    EXPECT_EQ(send("POST", "/api/integrity").status, 200);
    // The list still holds the digest of the old bytes, and the service is already running, so the
    // next check has to notice the change by itself.
    writeFile(library, "library bytes, changed");
    const Reply reply = send("POST", "/api/integrity");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(hoardix::Json::encode(object(reply.body).at("code")), "1154");
    const std::string message = text(reply.body, "message");
    EXPECT_EQ(message.rfind("checking integrity : ", 0), 0u) << message;
    ASSERT_TRUE(stops()) << service->output();
    // The line that explains the stop repeats the message the client got. It is read after the
    // child has ended, when its output is complete.
    EXPECT_NE(service->output().find("Stopping because failed integrity check: " + message), std::string::npos)
        << service->output();
}

TEST_F(CoreApi, PrngRefreshTakesThePasswordOrAsksAndThenASeed)
{
    start();
    logIn();
    // The password comes in the body, so the seed window is the only one expected. The log must
    // show that window and no password window.
    Reply reply = refresh(quoted(prngPassword), seed);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_TRUE(reply.body.empty());
    EXPECT_NE(calls().find("BIORNG_InitWindow"), std::string::npos) << calls();
    EXPECT_EQ(calls().find("InitWindow_Password"), std::string::npos) << calls();

    // No password in the body: the password window, then the seed window.
    reply = refresh("", "pin " + prngPassword + "\n" + seed);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_NE(calls().find("InitWindow_Password"), std::string::npos) << calls();

    // A wrong password costs one of this process's attempts.
    reply = send("POST", "/api/selftestRngPeriodical", quoted("wrong-password"), true);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(hoardix::Json::encode(object(reply.body).at("code")), "1033") << reply.body;
    // The first wrong password leaves 9 of 10 attempts. The loop below therefore starts at 2 and
    // sends nine more, which uses up the last one.
    EXPECT_NE(text(reply.body, "message").find("attempts left: 9"), std::string::npos) << reply.body;

    // Ten wrong passwords in all: no attempt left, not even for the right one.
    for (int wrong = 2; wrong <= 10; ++wrong)
        reply = send("POST", "/api/selftestRngPeriodical", quoted("wrong-password"), true);
    // The right password now gets 1024 and not a success, so the count is checked before the
    // password. Running out of attempts does not stop the service.
    reply = send("POST", "/api/selftestRngPeriodical", quoted(prngPassword), true);
    EXPECT_EQ(hoardix::Json::encode(object(reply.body).at("code")), "1024") << reply.body;
    EXPECT_TRUE(stillRunning());
}

TEST_F(CoreApi, ACancelledSeedWindowIsTheWindowError)
{
    start();
    logIn();
    Reply reply;
    // A cancelled seed window is the window error; the generator stays.
    answer("seed-cancel\n");
    reply = send("POST", "/api/selftestRngPeriodical", quoted(prngPassword), true);
    EXPECT_EQ(hoardix::Json::encode(object(reply.body).at("code")), "1174") << reply.body;
    // The rng self-test passes after the cancelled refresh, which shows that the old generator is
    // still in use.
    EXPECT_EQ(send("POST", "/api/selftest", "[\"rng\"]").body, records({{"rng", true}}));
    EXPECT_TRUE(stillRunning());
}

TEST_F(CoreApi, PrngRefreshWithoutGuiAnswersTheWindowThatWasNeeded)
{
    start({"--no-gui"});
    logIn();
    Reply reply = send("POST", "/api/selftestRngPeriodical", "", true);
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(hoardix::Json::encode(object(reply.body).at("code")), "1167") << reply.body;
    // The message is itself a JSON object in a string. The inner call takes it out of the reply
    // and the outer one parses it again to read the window's type.
    EXPECT_EQ(text(text(reply.body, "message"), "type"), "existent password") << reply.body;

    // With the password given, the first window is no longer needed, so the error names the next
    // one, the seed window.
    reply = send("POST", "/api/selftestRngPeriodical", quoted(prngPassword), true);
    EXPECT_EQ(hoardix::Json::encode(object(reply.body).at("code")), "1167") << reply.body;
    EXPECT_EQ(text(text(reply.body, "message"), "type"), "biorng") << reply.body;
    EXPECT_TRUE(stillRunning());
}

// The routine generator test refuses a sound generator now and then; a
// client without a token running it again and again stops nothing.
TEST_F(CoreApi, RepeatedRngSelftestsWithoutATokenLeaveTheServiceRunning)
{
    start();
    logIn();
    // Each passing reply adds one. If the service ends early the loop ends too, and the count
    // below 640 is reported together with the service's output.
    int passed = 0;
    for (int i = 0; i < 640 && service->running(); ++i)
        passed += send("POST", "/api/selftest", "[\"rng\"]").body == records({{"rng", true}});
    EXPECT_EQ(passed, 640) << service->output();
    EXPECT_TRUE(stillRunning()) << service->output();
    EXPECT_FALSE(fs::exists(stopFile()));
}

TEST_F(CoreApi, RepeatedIntegrityChecksDigestOnlyWhatChanged)
{
    start();
    // The service writes this line when it really digests the files, so counting it tells fresh
    // checks from reused results. The 2 are the program and the library of the list.
    const std::string checked = "Integrity of 2 listed files checked";
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(send("POST", "/api/integrity").status, 200) << service->output();
    EXPECT_EQ(linesWith(checked), 1u) << service->output();

    // A new modification time: digested again, and still sound.
    const auto modified = fs::last_write_time(library);
    // Only the time moves, the bytes stay. The first of the two checks digests again and the
    // second reuses that result, so the count goes from 1 to 2 and not to 3.
    fs::last_write_time(library, modified + std::chrono::seconds(5));
    EXPECT_EQ(send("POST", "/api/integrity").status, 200);
    EXPECT_EQ(send("POST", "/api/integrity").status, 200);
    EXPECT_EQ(linesWith(checked), 2u) << service->output();

    // Other bytes of the same size under the old modification time: the
    // change time still tells, and the change is found at once.
    writeFile(library, "library bytez");
    // "library bytez" has the same 13 bytes as before, and this puts back the modification time of
    // the last good check. Neither size nor that time differs, but setting it moves the file's
    // change time, which cannot be set to a chosen value.
    fs::last_write_time(library, modified + std::chrono::seconds(5));
    const Reply reply = send("POST", "/api/integrity");
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(hoardix::Json::encode(object(reply.body).at("code")), "1154");
    ASSERT_TRUE(stops()) << service->output();
}

TEST_F(CoreApi, AFailedPrngRefreshKeepsThePasswordThatOpensTheKeyBox)
{
    start();
    logIn();
    Reply reply = send("POST", "/api/selftestRngPeriodical", quoted("wrong-password"), true);
    EXPECT_EQ(hoardix::Json::encode(object(reply.body).at("code")), "1033") << reply.body;
    // The key box opens with the password from the log-in. Had the wrong one replaced it, making a
    // key would fail here.
    EXPECT_EQ(generateKey("after a wrong password"), 200);
    // A refresh with the right one still re-seeds, and keys follow.
    reply = refresh(quoted(prngPassword), seed);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(generateKey("after a refresh"), 200);
    EXPECT_TRUE(stillRunning());
}

TEST_F(CoreApi, AFailedPrngRefreshWithoutGuiKeepsThePassword)
{
    start({"--no-gui"});
    logIn();
    // The body is empty and windows are forbidden, so there is no way to get a password. The
    // refresh fails, and the one kept from the log-in must survive that as well.
    Reply reply = send("POST", "/api/selftestRngPeriodical", "", true);
    EXPECT_EQ(hoardix::Json::encode(object(reply.body).at("code")), "1167") << reply.body;
    EXPECT_EQ(generateKey("after no password"), 200);
    reply = send("POST", "/api/selftestRngPeriodical", quoted("wrong-password"), true);
    EXPECT_EQ(hoardix::Json::encode(object(reply.body).at("code")), "1033") << reply.body;
    EXPECT_EQ(generateKey("after a wrong password"), 200);
    EXPECT_TRUE(stillRunning());
}

// openssl with the GOST engine in a work folder.
class Utm : public CoreApi {
protected:
    // Adds a certificate authority made with openssl to the prepared home. The base SetUp runs
    // first, since the work folder and the storages lie in the home it fills.
    void SetUp() override
    {
        CoreApi::SetUp();
        work = home.root / "openssl";
        fs::create_directories(work);
        // These are the same folders on disk that the service will use, so certificates stored
        // here by the test process are found by the child.
        storages = commands::storages(commands::User(platform::userName()));
        ASSERT_TRUE(openssl("req -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout ca.key "
                            "-out ca.pem -subj '/CN=Utm Root' -days 30 -addext basicConstraints=critical,CA:TRUE "
                            "-addext keyUsage=critical,keyCertSign,cRLSign"))
            << output();
        // A second self-signed certificate that is deliberately left out of "TrustedCA", for the
        // case of a chain without a trusted root.
        ASSERT_TRUE(openssl("req -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout "
                            "other.key -out other.pem -subj '/CN=Elsewhere' -days 30"))
            << output();
        rootUsi = add("TrustedCA", "ca.pem");
        // The root's revocation list, which the verifier wants.
        writeFile(work / "ca.cnf", "[ca]\ndefault_ca=own\n[own]\ndatabase=index.txt\ncrlnumber=crlnumber\n"
                                   "default_crl_days=7\ndefault_md=md_gost12_256\n");
        // openssl's ca command wants its database and number file to exist. The empty index means
        // no certificate is revoked, so the list made from it has no entries.
        writeFile(work / "index.txt", "");
        writeFile(work / "crlnumber", "01\n");
        // The certificates the root issues name its key.
        writeFile(work / "leaf.ext", "authorityKeyIdentifier=keyid\n");
        ASSERT_TRUE(openssl("ca -engine gost -config ca.cnf -gencrl -keyfile ca.key -cert ca.pem -out ca.crl"))
            << output();
        const std::string list = file("ca.crl");
        RevokedCertsListsResource(storages->get("TrustedCA"), std::make_shared<EngineHolder>())
            .add(Bytes(list.begin(), list.end()));
    }

    // Runs one openssl command in the work folder and tells whether it ended with status 0. The
    // shell reads the arguments as they are, so callers quote subjects themselves. Both output
    // streams replace openssl.out, so output() shows the last command alone, and the time limit
    // keeps a hanging one from blocking the tests.
    bool openssl(const std::string& arguments)
    {
        const std::string command = "cd '" + work.string() + "' && " + testsupport::timeoutCommand(60) + "openssl " + arguments +
                                    " > openssl.out 2>&1";
        return std::system(command.c_str()) == 0;
    }
    std::string output() { return readFile(work / "openssl.out"); }
    std::string file(const std::string& name) { return readFile(work / name); }
    std::string base64(const std::string& content)
    {
        return hoardix::codec::base64Encode(Bytes(content.begin(), content.end()));
    }

    hoardix::Usi add(const std::string& storage, const std::string& name)
    {
        const std::string pem = file(name);
        return CertsResource(storages, std::make_shared<EngineHolder>()).add(storage, Bytes(pem.begin(), pem.end()));
    }

    // Sends data, signature and certificate, each as base64 in a JSON field. The token is always
    // included; before logIn it is empty, which the service answers with 401.
    Reply verify(const std::string& data, const std::string& signature, const std::string& certificate)
    {
        return send("POST", "/api/utm/verifyData",
                    hoardix::Json::encodeObject({{"data", hoardix::Json::String{base64(data), {}}},
                                                 {"signature", hoardix::Json::String{base64(signature), {}}},
                                                 {"cert", hoardix::Json::String{base64(certificate), {}}}}),
                    true);
    }

    // Changes the stored file of a record without its digest.
    void tamper(const hoardix::Usi& usi)
    {
        // Looks through the common folder, so it reaches records of "TrustedCA" and not those of
        // "current". The first file whose name starts with the USI and is no digest gets one more
        // line end: still the same JSON, but no longer the bytes that were digested.
        for (const auto& entry : fs::recursive_directory_iterator(home.common)) {
            const std::string name = entry.path().filename().string();
            if (entry.is_regular_file() && name.rfind(std::string(usi), 0) == 0 &&
                name.find("digest") == std::string::npos) {
                std::ofstream(entry.path(), std::ios::app) << "\n";
                return;
            }
        }
        FAIL() << "no stored file of " << std::string(usi);
    }

    fs::path work;
    std::shared_ptr<Storages> storages;
    hoardix::Usi rootUsi;
};

// A real self-test failure stops the service once a client is logged in
// (before that, the engine's tests fail without a stop: see above).
TEST_F(Utm, AFailingSelftestAfterLogInStopsTheService)
{
    start();
    logIn();
    // The record is damaged after the log-in, so the service starts and authenticates with sound
    // storages and the self-test is what finds the change.
    tamper(rootUsi);
    const std::string failed = records({{"certStorage", false}});
    EXPECT_EQ(send("POST", "/api/selftest", "[\"certStorage\"]").body, failed);
    ASSERT_TRUE(stops()) << service->output();
    EXPECT_NE(service->output().find("with message \"Stopping because failed some selftests: " + failed),
              std::string::npos)
        << service->output();
}

// The lines that explain a stop are written whoever asked it and however
// many requests of the same kind the period saw before, naming the peer.
TEST_F(Utm, TheTestThatStopsTheServiceIsLoggedWithThePeerThatAsked)
{
    start();
    logIn();
    // Three passing requests of the same kind go first, so the failing one is a repeat and its log
    // line must appear even so.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(send("POST", "/api/selftest", "[\"certStorage\"]").body, records({{"certStorage", true}}));
    tamper(rootUsi);
    EXPECT_EQ(send("POST", "/api/selftest", "[\"certStorage\"]").body, records({{"certStorage", false}}));
    ASSERT_TRUE(stops()) << service->output();
    // The client is this test process, so the peer in the line is the account running the tests.
    // Exactly one such line is expected, as one request failed.
    EXPECT_EQ(linesWith("[uid " + platform::accountSid() + "] Selftest certStorage failed: failed integrity test for item"),
              1u)
        << service->output();
}

TEST_F(Utm, SignsWithTheKeyOfAStoredCertificateAndOpensslVerifies)
{
    start();
    logIn();
    const Reply created = send("POST", "/api/engine/domestic/keys",
                               "{\"name\":\"utm key\",\"algorithm\":\"gostr34102012-gostr34112012-256\","
                               "\"params\":\"gostr34102012-256-cryptoProAParamSet\",\"pin\":" + quoted(keyPin) + "}",
                               true);
    ASSERT_EQ(created.status, 200) << created.body;
    const std::string usi = text(created.body, "usi");
    // The service gives out the public half of the key; the private half never reaches openssl in
    // this test.
    const Reply point = send("GET", "/api/kmanager/domestic/keys/" + usi + "/publicKey", "", true);
    ASSERT_EQ(point.status, 200) << point.body;
    // These fixed bytes go in front of the raw key value so that openssl can read the two together
    // as a DER public key. The key's bytes follow unchanged.
    Bytes info = {0x30, 0x66, 0x30, 0x1f, 0x06, 0x08, 0x2a, 0x85, 0x03, 0x07, 0x01, 0x01, 0x01, 0x01, 0x30,
                  0x13, 0x06, 0x07, 0x2a, 0x85, 0x03, 0x02, 0x02, 0x23, 0x01, 0x06, 0x08, 0x2a, 0x85, 0x03,
                  0x07, 0x01, 0x01, 0x02, 0x02, 0x03, 0x43, 0x00, 0x04, 0x40};
    const Bytes key = hoardix::Json::get(object(point.body), "value").asBytes();
    info.insert(info.end(), key.begin(), key.end());
    writeFile(work / "key.der", std::string(info.begin(), info.end()));
    ASSERT_TRUE(openssl("pkey -engine gost -pubin -inform DER -in key.der -out key.pem")) << output();
    // The certificate is made for a given public key, so the root can sign it without the private
    // key that stays in the service.
    ASSERT_TRUE(openssl("x509 -engine gost -new -force_pubkey key.pem -subj '/CN=Utm Signer' -CA ca.pem -CAkey "
                        "ca.key -days 10 -extfile leaf.ext -out signer.pem"))
        << output();
    // Storing the certificate gives the same USI the key has. That is what lets a signing request
    // name one USI and reach both the certificate and its key.
    ASSERT_EQ(add("current", "signer.pem"), hoardix::Usi(usi));

    const std::string data = "transport-module document\n";
    // The PIN field is left out altogether when none is given, because a missing PIN is what makes
    // the service ask in a window.
    const auto sign = [&](const std::string& usi, const std::optional<std::string>& pin) {
        hoardix::Json::Dict body{{"usi", hoardix::Json::String{usi, {}}},
                                 {"data", hoardix::Json::String{base64(data), {}}}};
        if (pin)
            body["pin"] = hoardix::Json::String{*pin, {}};
        return send("POST", "/api/utm/signData", hoardix::Json::encodeObject(body), true);
    };
    const Reply signed_ = sign(usi, keyPin);
    ASSERT_EQ(signed_.status, 200) << signed_.body;
    EXPECT_EQ(signed_.header("content-type"), "text/plain");
    const Bytes signature = hoardix::codec::base64Decode(signed_.body);
    writeFile(work / "data", data);
    writeFile(work / "data.sig", std::string(signature.begin(), signature.end()));
    // openssl checks the signature against the exported public key, so the result does not rest on
    // the service's own verification.
    EXPECT_TRUE(openssl("dgst -engine gost -md_gost12_256 -verify key.pem -signature data.sig data")) << output();
    // Our own signature with the stored certificate verifies too.
    EXPECT_EQ(verify(data, file("data.sig"), file("signer.pem")).status, 200);

    // A certificate that "current" does not hold, a USI that is no USI.
    for (const std::string& missing : {std::string(52, 'A'), std::string("no/usi")}) {
        const Reply reply = sign(missing, keyPin);
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(hoardix::Json::encode(object(reply.body).at("code")), "1148") << reply.body;
    }
    // Without a PIN the key's password window asks.
    answer("pin " + keyPin + "\n");
    const Reply asked = sign(usi, std::nullopt);
    EXPECT_EQ(asked.status, 200) << asked.body;
    // The window log escapes the quotes in its text, so the pattern looks for a backslash before
    // each quote around the key's name.
    EXPECT_NE(calls().find("Введите пароль для ключа \\\"utm key\\\""), std::string::npos) << calls();
    // Key and PIN are both right here, so the empty data alone causes the refusal and its separate
    // code.
    const Reply empty = send("POST", "/api/utm/signData",
                             "{\"usi\":" + quoted(usi) + ",\"pin\":" + quoted(keyPin) + ",\"data\":\"\"}", true);
    EXPECT_EQ(hoardix::Json::encode(object(empty.body).at("code")), "1184") << empty.body;
}

TEST_F(Utm, VerifiesOpensslSignaturesOfTrustedCertificatesOnly)
{
    ASSERT_TRUE(openssl("req -engine gost -new -newkey gost2012_256 -pkeyopt paramset:A -nodes -keyout leaf.key "
                        "-subj '/CN=Utm Peer' -out leaf.csr"))
        << output();
    // The root of "TrustedCA" issues this certificate, which gives the peer a chain the service
    // can complete.
    ASSERT_TRUE(openssl("x509 -engine gost -req -in leaf.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 10 "
                        "-extfile leaf.ext -out leaf.pem"))
        << output();
    const std::string data = "signed by the peer\n";
    writeFile(work / "data", data);
    ASSERT_TRUE(openssl("dgst -engine gost -md_gost12_256 -sign leaf.key -out leaf.sig data")) << output();
    // A genuine signature over the same data, made with the key of the untrusted certificate. When
    // it is refused later, the certificate is the reason and not the signature.
    ASSERT_TRUE(openssl("dgst -engine gost -md_gost12_256 -sign other.key -out other.sig data")) << output();
    start();
    // The same request is sent again after the log-in and succeeds, so the missing token is the
    // one cause of this 401.
    EXPECT_EQ(verify(data, file("leaf.sig"), file("leaf.pem")).status, 401);
    logIn();

    EXPECT_EQ(verify(data, file("leaf.sig"), file("leaf.pem")).status, 200);

    // The certificate and signature are those that just passed; changed data alone must turn the
    // answer into the signature error 1126.
    Reply reply = verify("other data\n", file("leaf.sig"), file("leaf.pem"));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(hoardix::Json::encode(object(reply.body).at("code")), "1126") << reply.body;

    // Its chain ends outside "TrustedCA": no signature check at all.
    reply = verify(data, file("other.sig"), file("other.pem"));
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(hoardix::Json::encode(object(reply.body).at("code")), "1131") << reply.body;
    EXPECT_EQ(text(reply.body, "message"), "Invalid certificate : Failed certificate verification: chainInvalid:noRoot");

    // Signature and certificate are missing from the body, so this is answered as a malformed
    // request with 1148 and not as a failed verification.
    reply = send("POST", "/api/utm/verifyData", "{\"data\":\"\"}", true);
    EXPECT_EQ(hoardix::Json::encode(object(reply.body).at("code")), "1148") << reply.body;
}

}  // namespace
