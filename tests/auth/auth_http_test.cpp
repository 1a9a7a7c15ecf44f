// The log-in module, the token check and the parameter resources on a server
// of 127.0.0.1, driven over real HTTP in a temporary profile folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include <easylogging++.h>

#include <thread>

#include "AuthApiModule.h"
#include "AuthRequireResource.h"
#include "FixedSeed.h"
#include "GlobalContext.h"
#include "HttpClient.h"
#include "LogCapture.h"
#include "ModuleRequests.h"
#include "ParametrizedResource.h"
#include "Responses.h"
#include "SessionSupport.h"
#include "exceptions/Exceptions.h"
#include "TestEngine.h"
#include "Users/Users.h"
#include "hoardix/Json.h"
#include "platform/Platform.h"

namespace {

using crypto::authentication::Token;
using crypto::authentication::Users;
using testhttp::identity;
using testhttp::ownIdentity;
using testhttp::Reply;

// A parameter record with one required text member "value".
struct Thing : public hoardix::Json {
    // A tree without "value" makes this constructor throw; ParameterErrors expects that text, `No
    // key "value" found`, inside error 1166.
    template <class Tree, Json::FromTree<Tree> = 0>
    explicit Thing(const Tree& tree) : value(Json::get(Json::get<Dict>(tree, "something"), "value").text)
    {
    }
    // Gives back the shape the constructor reads, so a record survives the way to JSON and back.
    std::any to_json() const override { return Dict{{"value", String{value, {}}}}; }
    std::string value;
};

// Answers its POST with the accepted user.
class Probe : public AuthRequireResource {
public:
    using AuthRequireResource::AuthRequireResource;

protected:
    // Runs once the base class has accepted the token, with `user` set to the session's user. The
    // tests compare the body with "[account, program, pid]", and the hooks left alone here are
    // expected to answer 501.
    Reply _render_POST(const httpserver::http_request&) override { return Response(user.describe(), 200, "text/plain"); }
};

// An operation over stored things: PUT answers the stored value and the body.
class ThingResource : public ParametrizedResource<Thing> {
public:
    using ParametrizedResource<Thing>::ParametrizedResource;

protected:
    // The plus sign keeps the two sources apart: a stored "first" with the body "data" gives
    // "first+data", and a stored "b" with an empty body gives "b+".
    Reply _render_PUT(const httpserver::http_request& request) override
    {
        const Thing thing = _parameters->get(hoardix::Usi(request.get_arg("usi")));
        return Response(thing.value + "+" + request.get_content(), 200, "text/plain");
    }
};

// Throws when the text is JSON but not a string, so a wrong reply shape fails the test instead of
// passing as an empty text.
std::string decodeString(const std::string& json)
{
    return std::any_cast<hoardix::Json::String>(hoardix::Json::parse(json)).text;
}

// Runs a real server per test, with the log-in module and the test resources sharing one engine
// holder. Member order matters: `home` precedes `engines`, which is built from its path, and
// `server` comes last so that it is destroyed before the resources whose raw pointers it was
// given. The temporary folder outlives the holder and its engine for the same reason.
class AuthHttp : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The fixture's members exist by now, so the HOME this call saves and puts back is the
        // temporary one.
        authtest::setUpProcess();
        globalContext()->noGui = false;
        // Users is one object for the whole program; sessions of an earlier test would otherwise
        // still be there.
        Users::instance().clear();
        // A new key box at the first log-in, opened with its password later.
        std::string script = testsupport::seedLine();
        for (int i = 0; i < 10; ++i)
            script += "pin " + prngPassword + "\n";
        engines.answers(script);
        // Called when an engine is built. Without a log-in argument value() throws, which
        // BeforeAnyLogIn sees as error 1148. The PIN is recorded before the engine is made, so
        // `pins` counts failed attempts too and shows what each attempt was given.
        holder = std::make_shared<EngineHolder>([this](const std::optional<std::any>& argument) {
            const auto& login = std::any_cast<const crypto::authentication::EngineArgument&>(argument.value());
            pins.push_back(login.first.second);
            return engines.make(login);
        });
        module = std::make_unique<AuthApiModule>(nullptr, holder, std::vector<std::shared_ptr<Metastorage>>{});
        probe = std::make_unique<Probe>(holder);
        // `things` and `others` each have a store of their own, while `shared` is built from
        // `things` and works on its store. ParametersStoredUsedAndRemoved relies on this split.
        things = std::make_shared<ThingResource>(holder, "thing");
        shared = std::make_unique<ThingResource>(things, holder, "shared thing");
        others = std::make_unique<ThingResource>(holder, "other");

        // Port 0 lets the system pick a free port, so test programs running side by side don't
        // collide. The number is known after start(), hence bound_port() is read last.
        server = std::make_unique<httpserver::webserver>(httpserver::create_webserver(0));
        server->allow_ip("127.0.0.1");
        module->registerResources(*server, "/api/authenticate");
        server->register_resource("/api/probe", probe.get());
        // The path without a USI goes to the companion resource that stores parameters, and the
        // path with {usi} to the resource that uses them. The same split is made for `others`, but
        // `shared` gets no path for storing.
        server->register_resource("/api/things", things->paramsResource().get());
        server->register_resource("/api/things/{usi}", things.get());
        server->register_resource("/api/shared/{usi}", shared.get());
        server->register_resource("/api/others", others->paramsResource().get());
        server->register_resource("/api/others/{usi}", others.get());
        server->start();
        port = server->bound_port();
    }

    // The server stops first, so no request is still running while the clock, the users and the
    // window settings are reset. The clock is reset here as well, because a test that ends early
    // would leave its moved clock to the next one.
    void TearDown() override
    {
        server->stop();
        crypto::authentication::setClock(nullptr);
        Users::instance().clear();
        globalContext()->noGui.reset();
        unsetenv("TALVEX_FAKE_WINDOWS");
    }

    Reply send(const std::string& method, const std::string& path, const std::string& body = "",
               const std::vector<std::string>& headers = {})
    {
        return testhttp::send(port, method, path, body, headers);
    }

    // Logs in as this process and returns the token.
    std::string logIn(const std::string& pin = "")
    {
        // A refused log-in is recorded as a failure and gives "", and the test goes on.
        // logInMarked() then throws in home.mark, since an empty token has no last 10 characters.
        const Reply reply = send("POST", "/api/authenticate/user", ownIdentity(pin));
        EXPECT_EQ(reply.status, 200) << reply.body;
        return reply.status == 200 ? decodeString(reply.body) : "";
    }

    // A token is refused with 401 until its marker file exists, so tests that need a working
    // session start here.
    std::string logInMarked()
    {
        const std::string token = logIn();
        home.mark(token);
        return token;
    }

    static std::string tokenHeader(const std::string& token) { return "authToken: " + token; }

    // Serves twice: as the scripted answer of the password window and as the PIN of a log-in that
    // is to open the same key box.
    const std::string prngPassword = "prng-password";
    sessiontest::TemporaryHome home;
    authtest::EngineFactory engines{home.path(), home.path() / "windows"};
    testsupport::LogCapture log;
    // One entry per attempt to build an engine; nullopt stands for a log-in without a PIN.
    std::vector<std::optional<std::string>> pins;
    std::shared_ptr<EngineHolder> holder;
    std::unique_ptr<AuthApiModule> module;
    std::unique_ptr<Probe> probe;
    std::shared_ptr<ThingResource> things;
    std::unique_ptr<ThingResource> shared;
    std::unique_ptr<ThingResource> others;
    std::unique_ptr<httpserver::webserver> server;
    uint16_t port = 0;
};

TEST_F(AuthHttp, LogInThenMarkerThenWhoAmIThenLogOut)
{
    const Reply login = send("POST", "/api/authenticate/user", ownIdentity());
    ASSERT_EQ(login.status, 200) << login.body;
    EXPECT_EQ(login.header("content-type"), "content/json");
    // 64 characters and the two quotes. At 5 bits a base32 character, 64 of them carry 320 bits,
    // or 40 bytes.
    ASSERT_EQ(login.body.size(), 66u);
    const std::string token = decodeString(login.body);
    EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);

    // The session exists already, but without the marker both the log-in module and a protected
    // resource refuse it.
    EXPECT_EQ(send("GET", "/api/authenticate/user", "", {tokenHeader(token)}).status, 401);
    EXPECT_EQ(send("POST", "/api/probe", "", {tokenHeader(token)}).status, 401);
    home.mark(token);

    const Reply who = send("GET", "/api/authenticate/user", "", {tokenHeader(token)});
    ASSERT_EQ(who.status, 200);
    EXPECT_EQ(who.header("content-type"), "content/json");
    // The reply is a JSON string whose text is itself a JSON object, so one decoding still leaves
    // JSON.
    EXPECT_EQ(decodeString(who.body), "{\"userName\":" + hoardix::Json::encodeString(platform::userName()) + "}");

    const Reply probed = send("POST", "/api/probe", "", {tokenHeader(token)});
    EXPECT_EQ(probed.status, 200);
    EXPECT_EQ(probed.body, "[" + platform::userName() + ", " + sessiontest::ownExecutableName() + ", " +
                               std::to_string(getpid()) + "]");
    // Hooks the resource does not override.
    for (const char* method : {"GET", "PUT", "DELETE"}) {
        const Reply reply = send(method, "/api/probe", "", {tokenHeader(token)});
        EXPECT_EQ(reply.status, 501) << method;
        EXPECT_EQ(reply.body, "") << method;
    }

    // The log-out must end the session for the log-in module and for other resources alike, which
    // the two requests after it check.
    const Reply logout = send("DELETE", "/api/authenticate/user", "", {tokenHeader(token)});
    EXPECT_EQ(logout.status, 200);
    EXPECT_EQ(logout.body, "");
    EXPECT_EQ(send("GET", "/api/authenticate/user", "", {tokenHeader(token)}).status, 401);
    EXPECT_EQ(send("POST", "/api/probe", "", {tokenHeader(token)}).status, 401);
    // The holder stays filled after a log-out.
    EXPECT_TRUE(holder->filled());
}

TEST_F(AuthHttp, BeforeAnyLogIn)
{
    // Has the length and alphabet of a real token, so it is refused as unknown and not as
    // malformed.
    const std::string lookalike(64, 'A');
    const Reply probed = send("POST", "/api/probe", "", {tokenHeader(lookalike)});
    EXPECT_EQ(probed.status, 401);
    EXPECT_EQ(probed.body, "");
    // 401 and not 404: the token is checked before the USI is looked up.
    EXPECT_EQ(send("GET", "/api/things/ABC", "", {tokenHeader(lookalike)}).status, 401);
    // The holder's generator has no log-in argument: an application error.
    const Reply reply = send("GET", "/api/authenticate/user", "", {tokenHeader(lookalike)});
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.body.find("{\"code\":1148,"), 0u) << reply.body;
    // A log-out finds no session: refused like an unknown token, with or
    // without one (a client that outlived a restart of the service).
    for (const std::vector<std::string>& headers : {std::vector<std::string>{tokenHeader(lookalike)},
                                                    std::vector<std::string>{}}) {
        const Reply logout = send("DELETE", "/api/authenticate/user", "", headers);
        EXPECT_EQ(logout.status, 401) << headers.size();
        EXPECT_EQ(logout.body, "");
    }
    // A refused request must not build an engine as a side effect.
    EXPECT_FALSE(holder->filled());
}

TEST_F(AuthHttp, RefusedIdentities)
{
    // Its pid is alive, belongs to this account and goes with the right program name, so the row
    // using it fails on nothing but the connection.
    sessiontest::Sleeper sibling;
    const std::string me = platform::userName();
    const std::string pid = std::to_string(getpid());
    const std::string program = sessiontest::ownExecutableName();
    // Rows with 404 name a process that can't be matched with the sender; rows with 500 have a
    // body that can't be read as an identity. The pid is compared as text too: for process 42,
    // "042" is the same number but is refused.
    const struct {
        std::string what;
        std::string body;
        long status;
        std::string message;  // of a JSON error body; empty for none
    } rows[] = {
        {"another account", identity(me + "x", pid, program), 404, ""},
        {"a dead process", identity(me, std::to_string(sessiontest::deadPid()), program), 404, ""},
        {"another program name", identity(me, pid, program + "x"), 404, ""},
        {"a pid with a leading zero", identity(me, "0" + pid, program), 404, ""},
        // A live process of this account that did not send the request.
        {"a process not holding the connection", identity(me, std::to_string(sibling.pid()), "sleep"), 404, ""},
        {"a body that is no JSON", "{", 500, "Application error occurred: Can not decode JSON"},
        {"an empty body", "", 500, "Application error occurred: Can not decode JSON"},
        {"a body that is no object", "[]", 500, "Application error occurred: Can not cast something to List"},
        {"a member missing",
         "{\"systemUserName\":\"" + me + "\",\"systemUserId\":\"1\",\"processId\":\"" + pid + "\"}", 500,
         "Application error occurred: No key \"processName\" found"},
        {"a number for processId",
         "{\"systemUserName\":\"" + me + "\",\"systemUserId\":\"1\",\"processId\":" + pid + ",\"processName\":\"" +
             program + "\"}",
         500, ""},
    };
    for (const auto& row : rows) {
        const Reply reply = send("POST", "/api/authenticate/user", row.body);
        EXPECT_EQ(reply.status, row.status) << row.what;
        // The body stays empty, so the client isn't told which check failed; the reason goes to
        // the log, as tested further down.
        if (row.status == 404) {
            EXPECT_EQ(reply.body, "") << row.what;
        }
        if (!row.message.empty()) {
            EXPECT_EQ(reply.body, "{\"code\":1148,\"message\":" + hoardix::Json::encodeString(row.message) + "}")
                << row.what;
        }
    }
    EXPECT_TRUE(Users::instance().tokens.empty());
    EXPECT_FALSE(holder->filled());

    // The refusal of another program's name names the one expected: the
    // file name of the process's program.
    log.clear();
    EXPECT_EQ(send("POST", "/api/authenticate/user", identity(me, pid, "python3")).status, 404);
    const std::vector<std::string> errors = log.messages(el::Level::Error);
    const std::string expected = "Not found : alive user process : process " + pid + " runs `" + program +
                                 "`, not `python3`: processName must be the file name of its program (/proc/" + pid +
                                 "/exe)";
    // The expected text is searched for within each line, since the message may have more around
    // it.
    EXPECT_NE(std::find_if(errors.begin(), errors.end(),
                           [&](const std::string& line) { return line.find(expected) != std::string::npos; }),
              errors.end())
        << testing::PrintToString(errors);

    // The account name in capitals is the same account.
    std::string upper = me;
    // The cast is needed because toupper is undefined for negative char values. This log-in
    // succeeds and adds a session, so it has to come after the checks that nothing was stored.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(send("POST", "/api/authenticate/user", identity(upper, pid, program)).status, 200);
}

// The body pairs this account's name with the pid of a sleep run by "nobody". runuser needs root,
// so the test is skipped for other users.
TEST_F(AuthHttp, ProcessOfAnotherAccountIsRefused)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to start a process of another account with runuser";
    sessiontest::Sleeper foreign("nobody");
    const Reply reply = send("POST", "/api/authenticate/user",
                             identity(platform::userName(), std::to_string(foreign.pid()), "sleep"));
    EXPECT_EQ(reply.status, 404);
    EXPECT_TRUE(Users::instance().tokens.empty());
    // Nothing of the other account's process is told.
    for (const std::string& line : log.messages(el::Level::Error))
        EXPECT_EQ(line.find("runs `"), std::string::npos) << line;
}

TEST_F(AuthHttp, RefusedTokens)
{
    // A working session is needed first, so that each refusal comes from the header sent and not
    // from a missing log-in. The last row uses the token unchanged and shows that the refused
    // requests did it no harm.
    const std::string token = logInMarked();
    const std::string other(64, 'A');
    // Error texts quote at most the last 10 characters of a token. With the 64th character
    // replaced by a minus sign these are characters 54 to 62 and the sign, which is why the
    // expected text uses substr(54, 9). The extra "A" makes 65 characters, a length that base32
    // can't have.
    const struct {
        std::string what;
        std::vector<std::string> headers;
        long status;
        std::string message;
    } rows[] = {
        {"no header", {}, 500, "Application error occurred: Invalid token: length less than 10 (0)"},
        {"9 characters", {tokenHeader(token.substr(0, 9))}, 500,
         "Application error occurred: Invalid token: length less than 10 (9)"},
        {"a minus sign", {tokenHeader(token.substr(0, 63) + "-")}, 500,
         "Application error occurred: Invalid usi \"" + token.substr(54, 9) + "-\" from header `authToken`"},
        {"no base32", {tokenHeader(token + "A")}, 500, ""},
        {"an unknown token", {tokenHeader(other)}, 401, ""},
        {"the token", {tokenHeader(token)}, 200, ""},
    };
    for (const auto& row : rows) {
        // The two paths reach separate token checks, one in the log-in module and one in the base
        // class of protected resources, and they must agree.
        for (const char* path : {"/api/probe", "/api/authenticate/user"}) {
            const Reply reply = send(std::string(path) == "/api/probe" ? "POST" : "GET", path, "", row.headers);
            EXPECT_EQ(reply.status, row.status) << row.what << " " << path;
            if (row.status == 500) {
                EXPECT_EQ(reply.body.find("{\"code\":1148,"), 0u) << row.what << " " << path;
            }
            if (!row.message.empty()) {
                EXPECT_EQ(reply.body, "{\"code\":1148,\"message\":" + hoardix::Json::encodeString(row.message) + "}")
                    << row.what << " " << path;
            }
        }
    }

    // The token sent as a chunked trailer instead of a header is not taken:
    // refused like an unknown one.
    for (const std::string& target : {std::string("POST /api/probe"), std::string("GET /api/authenticate/user")}) {
        // Written by hand to place the header after the body: a chunk of 2 bytes holds "{}", the
        // chunk of size 0 ends the body, and authToken follows as a trailer field.
        const std::string reply = testhttp::raw(port, target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                                          "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                                          "2\r\n{}\r\n0\r\nauthToken: " + token + "\r\n\r\n");
        EXPECT_EQ(reply.substr(0, reply.find("\r\n")), "HTTP/1.1 401 Unauthorized") << target << ": " << reply;
    }

    // A missing marker, then the marker back.
    home.unmark(token);
    // The marker is looked for at each request, so deleting it blocks the token at once and
    // putting it back restores the same session.
    EXPECT_EQ(send("POST", "/api/probe", "", {tokenHeader(token)}).status, 401);
    home.mark(token);
    EXPECT_EQ(send("POST", "/api/probe", "", {tokenHeader(token)}).status, 200);

    // Expired on a clock moved by the lifetime; the clock set back before the
    // token's creation expires it too.
    const int64_t current = crypto::authentication::now();
    // The factor turns Token::longevity into the unit of now(), so the two can be added.
    const int64_t lifetime = static_cast<int64_t>(Token::longevity * 10000000.0);
    for (int64_t moved : {lifetime, -lifetime}) {
        // A fixed clock that doesn't advance. The token was created no later than `current`, so
        // moving on by the full lifetime makes it at least that old; moving back by as much puts
        // the time before its creation.
        crypto::authentication::setClock([=] { return current + moved; });
        EXPECT_EQ(send("POST", "/api/probe", "", {tokenHeader(token)}).status, 401) << moved;
        EXPECT_EQ(send("GET", "/api/authenticate/user", "", {tokenHeader(token)}).status, 401) << moved;
    }
    crypto::authentication::setClock(nullptr);
    // The token works again under the real clock, so being refused as expired didn't remove the
    // session.
    EXPECT_EQ(send("POST", "/api/probe", "", {tokenHeader(token)}).status, 200);
}

TEST_F(AuthHttp, EveryLogInGetsANewToken)
{
    // Sessions of one process stand side by side: the second log-in leaves the first token valid,
    // and logging out the first leaves the second.
    const std::string first = logInMarked();
    const std::string second = logInMarked();
    EXPECT_NE(first, second);
    // Each log-in builds a new engine.
    EXPECT_EQ(pins.size(), 2u);
    EXPECT_EQ(send("POST", "/api/probe", "", {tokenHeader(first)}).status, 200);
    EXPECT_EQ(send("POST", "/api/probe", "", {tokenHeader(second)}).status, 200);
    EXPECT_EQ(send("DELETE", "/api/authenticate/user", "", {tokenHeader(first)}).status, 200);
    EXPECT_EQ(send("POST", "/api/probe", "", {tokenHeader(first)}).status, 401);
    EXPECT_EQ(send("POST", "/api/probe", "", {tokenHeader(second)}).status, 200);
}

TEST_F(AuthHttp, NeitherTokenNorPinReachTheLog)
{
    // This log-in creates the key box with the scripted password, so that the next one can open it
    // with the same text as its PIN.
    logIn();
    const std::string pin = prngPassword;
    const std::string token = logIn(pin);
    ASSERT_EQ(pins.size(), 2u);
    EXPECT_EQ(pins[0], std::nullopt);
    EXPECT_EQ(pins[1], std::optional<std::string>(pin));
    home.mark(token);
    send("POST", "/api/probe", "", {tokenHeader(token)});
    send("GET", "/api/authenticate/user", "", {tokenHeader(token)});
    // The closing brace is left out on purpose: the parse error has to be reported without quoting
    // the body, which holds the PIN.
    send("POST", "/api/things", "{\"value\":\"v\",\"pin\":\"" + pin + "\"", {tokenHeader(token)});
    home.unmark(token);
    send("POST", "/api/probe", "", {tokenHeader(token)});
    // A malformed token takes the path whose error text quotes the end of the token.
    send("POST", "/api/probe", "", {tokenHeader(token + "-")});
    home.mark(token);
    send("DELETE", "/api/authenticate/user", "", {tokenHeader(token)});
    send("POST", "/api/probe", "", {tokenHeader(token)});
    ASSERT_FALSE(log.lines().empty());
    bool succeeded = false;
    for (const auto& line : log.lines()) {
        // The last 10 characters are allowed in the log, since they name the marker file and
        // appear in error texts. The search is therefore for the first 54 of the 64.
        EXPECT_EQ(line.message.find(token.substr(0, 54)), std::string::npos) << line.message;
        EXPECT_EQ(line.message.find(pin), std::string::npos) << line.message;
        succeeded = succeeded || line.message.find("Authentication succeed for {\"processId\"") == 0;
    }
    // Proves that the capture saw the log-in lines; with an empty or partial log the searches
    // above would pass without testing anything.
    EXPECT_TRUE(succeeded);
}

TEST_F(AuthHttp, WithoutWindowsALogInNamesTheWindowItNeeds)
{
    globalContext()->noGui = true;
    // No key box yet: the seed window.
    const Reply seed = send("POST", "/api/authenticate/user", ownIdentity());
    EXPECT_EQ(seed.status, 500);
    // The message is a JSON object written as text, so encodeString escapes its quotes inside the
    // outer object.
    EXPECT_EQ(seed.body, "{\"code\":1167,\"message\":" +
                             hoardix::Json::encodeString("{\"arguments\":[],\"type\":\"biorng\"}") + "}");
    EXPECT_FALSE(holder->filled());
    EXPECT_TRUE(Users::instance().tokens.empty());

    // With the windows back, one log-in creates the key box, which moves the next refusal from the
    // seed window to the password window.
    globalContext()->noGui = false;
    logIn();
    globalContext()->noGui = true;
    // A key box without its password: the password window.
    const Reply password = send("POST", "/api/authenticate/user", ownIdentity());
    EXPECT_EQ(password.status, 500);
    EXPECT_EQ(password.body.find("{\"code\":1167,"), 0u) << password.body;
    EXPECT_NE(password.body.find("existent password"), std::string::npos) << password.body;
    // With the password in the log-in no window is needed.
    EXPECT_EQ(send("POST", "/api/authenticate/user", ownIdentity(prngPassword)).status, 200);
}

TEST_F(AuthHttp, TokensComeFromTheEnginesRandomBytes)
{
    logIn();
    // Holding this pointer keeps the first engine alive, so the second can't be given the same
    // address and the comparison at the end is meaningful.
    const std::shared_ptr<crypto::Engine> engine = holder->get();
    // 40 bytes is what a 64-character base32 token encodes. Two draws of 320 random bits are equal
    // with a negligible chance, so a match means the generator repeats itself.
    const std::vector<uint8_t> first = engine->randomBytes(40);
    EXPECT_EQ(first.size(), 40u);
    EXPECT_NE(engine->randomBytes(40), first);
    // The failure is recorded when nothing is thrown; an exception of another type leaves the test
    // and fails it as well.
    try {
        engine->randomBytes(0);
        ADD_FAILURE() << "no error for 0 bytes";
    } catch (const exceptions::ZeroSize& error) {
        EXPECT_STREQ(error.what(), "Invalid size 0 of random bytes sample");
    }
    // Each log-in puts a new engine in the holder.
    logIn();
    EXPECT_NE(holder->get(), engine);
}

// The lines of an accepted request name its user; lines of this thread
// after it, of another thread meanwhile and of a log-in name nobody.
TEST_F(AuthHttp, LogLinesNameTheClientOfTheirOwnRequest)
{
    const std::string token = logInMarked();
    // The same text Probe answers with, here expected inside the formatted log line.
    const std::string described =
        "[" + platform::userName() + ", " + sessiontest::ownExecutableName() + ", " + std::to_string(getpid()) + "]";
    // Drops the lines of the first log-in, so the loop judges what is logged from here on.
    log.clear();
    ASSERT_EQ(send("POST", "/api/probe", "", {tokenHeader(token)}).status, 200);
    LOG(INFO) << "after the request";
    std::thread([] { LOG(WARNING) << "another thread"; }).join();
    // Comes after an accepted request, so a client name left behind by that request would show up
    // in its lines.
    logIn();
    bool dumped = false;
    for (const auto& line : log.lines()) {
        // `line` is the formatted line, where the client's name stands, while `message` is the
        // logged text used to recognise the line. Lines of other kinds are not judged.
        const bool named = line.line.find(described) != std::string::npos;
        if (line.message.rfind("Request: POST /api/probe", 0) == 0) {
            dumped = true;
            EXPECT_TRUE(named) << line.line;
        } else if (line.message == "after the request" || line.message == "another thread" ||
                   line.message.rfind("Authentication succeed for ", 0) == 0) {
            EXPECT_FALSE(named) << line.line;
        }
    }
    EXPECT_TRUE(dumped);
}

TEST_F(AuthHttp, VersionAndOtherMethods)
{
    const Reply version = send("GET", "/api/authenticate/version");
    EXPECT_EQ(version.status, 200);
    EXPECT_EQ(version.body, "{\"apiVersion\":\"1.0\",\"fullVersion\":" +
                                hoardix::Json::encodeString(module ? std::string(TALVEX_TEST_FULL_VERSION) : "") +
                                ",\"name\":\"authenticate\",\"version\":\"1.0-18\"}");
    // The log-in module answers an unsupported method with 404, unlike the protected resources,
    // whose missing hooks give 501.
    const Reply put = send("PUT", "/api/authenticate/user", ownIdentity());
    EXPECT_EQ(put.status, 404);
    EXPECT_EQ(put.body, "");
    // No token is sent: a browser's preflight request carries none, so OPTIONS has to be answered
    // without one.
    const Reply options = send("OPTIONS", "/api/probe", "", {"Origin: http://127.0.0.1:" + std::to_string(port)});
    EXPECT_EQ(options.status, 204);
}

TEST_F(AuthHttp, ParametersStoredUsedAndRemoved)
{
    const std::string token = logInMarked();
    const std::string auth = tokenHeader(token);

    const Reply posted = send("POST", "/api/things", "{\"value\":\"first\"}", {auth});
    ASSERT_EQ(posted.status, 200) << posted.body;
    EXPECT_EQ(posted.header("content-type"), "text/json");
    // 32 letters and the two quotes.
    ASSERT_EQ(posted.body.size(), 34u);
    const std::string usi = decodeString(posted.body);
    EXPECT_EQ(usi.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ"), std::string::npos);
    EXPECT_EQ(log.messages(el::Level::Info).back().find("Response 200"), 0u);

    const Reply put = send("PUT", "/api/things/" + usi, "data", {auth});
    EXPECT_EQ(put.status, 200);
    EXPECT_EQ(put.body, "first+data");
    EXPECT_EQ(send("GET", "/api/things/" + usi, "", {auth}).status, 200);
    // The store shared by another resource, and a store of its own.
    EXPECT_EQ(send("GET", "/api/shared/" + usi, "", {auth}).status, 200);
    const Reply foreign = send("GET", "/api/others/" + usi, "", {auth});
    EXPECT_EQ(foreign.status, 404);
    EXPECT_EQ(foreign.body, "");
    // A well-formed USI that was not stored gives 404; a malformed one gives 500, as
    // ParameterErrors shows.
    EXPECT_EQ(send("GET", "/api/things/NOSUCHUSI", "", {auth}).status, 404);
    // A copy shares the store and its companion.
    const ThingResource copy(*things);
    // Compares pointers: the copy must refer to the same companion and not to an equal second one.
    EXPECT_EQ(copy.paramsResource(), things->paramsResource());

    // A given USI is replaced; an argument wins over a body member.
    EXPECT_EQ(send("POST", "/api/things?usi=KEY1", "{\"value\":\"a\"}", {auth}).body, "\"KEY1\"");
    // The reply repeats the given USI. The PUT after it answers "b+", which shows both rules at
    // once: "a" was replaced, and b from the address won over c from the body.
    EXPECT_EQ(send("POST", "/api/things?usi=KEY1&value=b", "{\"value\":\"c\"}", {auth}).body, "\"KEY1\"");
    EXPECT_EQ(send("PUT", "/api/things/KEY1", "", {auth}).body, "b+");

    // Removal from either resource of the pair; then nothing is there.
    EXPECT_EQ(send("DELETE", "/api/things?usi=KEY1", "", {auth}).status, 200);
    EXPECT_EQ(send("GET", "/api/things/KEY1", "", {auth}).status, 404);
    // The other way of removal, with the USI in the path of the resource that uses it. Repeating
    // it gives 404, and so does a removal that names no USI.
    const Reply removed = send("DELETE", "/api/things/" + usi, "", {auth});
    EXPECT_EQ(removed.status, 200);
    EXPECT_EQ(removed.body, "");
    EXPECT_EQ(send("GET", "/api/things/" + usi, "", {auth}).status, 404);
    EXPECT_EQ(send("DELETE", "/api/things/" + usi, "", {auth}).status, 404);
    EXPECT_EQ(send("DELETE", "/api/things", "", {auth}).status, 404);
}

TEST_F(AuthHttp, ParameterErrors)
{
    const std::string token = logInMarked();
    const std::string auth = tokenHeader(token);
    // Builds the exact error body, so that the table can compare whole replies and would catch
    // extra text such as an echoed body.
    auto error = [](int code, const std::string& message) {
        return "{\"code\":" + std::to_string(code) + ",\"message\":" + hoardix::Json::encodeString(message) + "}";
    };
    // Error 1165 means the body is not a JSON object and tells its length alone:
    // `{"value":"v","pin":"1234"` is 25 characters. Error 1166 means the object was read but the
    // record or its USI could not be made; "a%20b" arrives as "a b". A bad USI in the path gives
    // 1148 instead, and methods without a hook give 501 with an empty body.
    const struct {
        std::string method;
        std::string path;
        std::string body;
        long status;
        std::string reply;
    } rows[] = {
        {"POST", "/api/things", "[]", 500,
         error(1165, "Invalid JSON `body of length 2, a JSON object expected`: Bad any_cast")},
        {"POST", "/api/things", "{", 500,
         error(1165, "Invalid JSON `body of length 1, a JSON object expected`: Can not decode JSON")},
        // A body that may hold a PIN is never echoed, in whatever shape it comes.
        {"POST", "/api/things", "{\"value\":\"v\",\"pin\":\"1234\"", 500,
         error(1165, "Invalid JSON `body of length 25, a JSON object expected`: Can not decode JSON")},
        {"POST", "/api/things", "\"1234\"", 500,
         error(1165, "Invalid JSON `body of length 6, a JSON object expected`: Bad any_cast")},
        {"POST", "/api/things", "{}", 500,
         error(1166, "Error while saving parameters for thing: No key \"value\" found")},
        {"POST", "/api/things?usi=GIVEN", "{\"other\":\"v\"}", 500,
         error(1166, "Error while saving parameters for thing: No key \"value\" found")},
        {"POST", "/api/things?usi=a%20b", "{\"value\":\"v\"}", 500,
         error(1166, "Error while saving parameters for thing: Invalid usi \"a b\"")},
        {"GET", "/api/things", "", 501, ""},
        {"PUT", "/api/things", "", 501, ""},
        {"POST", "/api/things/ABC", "", 501, ""},
        {"GET", "/api/things/a-b", "", 500, error(1148, "Application error occurred: Invalid usi \"a-b\"")},
    };
    for (const auto& row : rows) {
        const Reply reply = send(row.method, row.path, row.body, {auth});
        EXPECT_EQ(reply.status, row.status) << row.method << " " << row.path << " " << row.body;
        EXPECT_EQ(reply.body, row.reply) << row.method << " " << row.path << " " << row.body;
    }
    // Nothing was stored by the failed post.
    EXPECT_EQ(send("GET", "/api/things/GIVEN", "", {auth}).status, 404);
}

}  // namespace
