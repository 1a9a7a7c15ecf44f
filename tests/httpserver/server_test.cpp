// A server on a free port of 127.0.0.1 with modules shaped like the service's,
// driven over real HTTP: routes, arguments, headers, CORS, Host check, limits,
// failing handlers, stopping, and what reaches the log.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>

#include <easylogging++.h>

#include "ApiModule.h"
#include "HttpClient.h"
#include "LogCapture.h"
#include "Responses.h"
#include "hoardix/Json.h"
#include "TimeScale.h"

namespace {

using testhttp::Reply;
using testhttp::Request;

// The JSON below shows which field each value fills: name, full version, version, API version. Its
// keys come in alphabetical order, not in the order of these values.
const Version engineVersion{"engine", "cert-1.0-18-1-g284ebbec", "1.0-18", "1.0"};
const std::string engineVersionJson =
    "{\"apiVersion\":\"1.0\",\"fullVersion\":\"cert-1.0-18-1-g284ebbec\",\"name\":\"engine\",\"version\":\"1.0-18\"}";

// Answers every served method with which resource it is, the arguments, the
// body, the header "X-Probe" and the peer's address.
class Echo : public DefaultResource {
public:
    explicit Echo(std::string name) : name_(std::move(name)) {}
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request& r) override { return echo(r); }
    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request& r) override { return echo(r); }

    static std::string expected(const std::string& name, const std::map<std::string, std::string>& args,
                                const std::string& body = "", const std::string& probe = "",
                                const std::string& peer = "127.0.0.1")
    {
        hoardix::Json::Dict object, argsObject;
        for (const auto& [key, value] : args)
            argsObject[key] = value;
        object["resource"] = name;
        object["args"] = argsObject;
        object["body"] = body;
        object["probe"] = probe;
        object["peer"] = peer;
        return hoardix::Json::encodeObject(object);
    }

private:
    // Shared by both methods, so a reply tells which resource answered but not by which method.
    std::shared_ptr<httpserver::http_response> echo(const httpserver::http_request& request)
    {
        return Response(expected(name_, request.get_args(), request.get_content(), request.get_header("X-Probe"),
                                 request.get_requestor()),
                        200, "text/json");
    }
    std::string name_;
};

// Fails in two ways: with a standard exception, whose text can be logged, and with a plain int,
// which a catch of std::exception would let through.
class Throwing : public DefaultResource {
public:
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request&) override
    {
        throw std::runtime_error("handler failed");
    }
    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request&) override { throw 7; }
};

// Logs the request's dump as the token check does and answers records with
// secrets, the decrypted text without logging it.
class Secretive : public DefaultResource {
public:
    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request& request) override
    {
        LOG(INFO) << request;
        // The path's {usi} picks the branch. The last argument, false, keeps this text out of the
        // log; the JSON branch below is logged, with its secrets blanked.
        if (request.get_arg("usi") == "decrypt")
            return Response("DECRYPTED-PLAIN-TEXT", 200, "text/xml", false);
        hoardix::Json::Dict reply;
        // Sends the query's pin back, so the test can see that the client gets the true value
        // while the log does not.
        reply["pin"] = request.get_arg("pin");
        reply["newPin"] = std::string("NEWPIN-VALUE");
        reply["usi"] = request.get_arg("usi");
        return jsonResponse(reply, 200);
    }
};

// Its resources are members registered by address, so the module must outlive the server's use of
// them. They are public so that they can be told apart by name in the replies and reached by
// tests.
class EngineModule : public ApiModule {
public:
    EngineModule() : ApiModule(engineVersion) {}
    Echo hash{"hash"}, hashUsi{"hashUsi"}, pin{"pin"}, keys{"keys"}, verify{"verify"}, verifyPk{"verifyPk"};

protected:
    // Called through registerResources() with the prefix given there. The base class registers the
    // version path by itself, so these six make seven paths for the module.
    void _registerResources(httpserver::webserver& server, const std::string& prefix) override
    {
        EXPECT_TRUE(_registerResource(server, prefix + "/hash/{algorithm}", &hash));
        EXPECT_TRUE(_registerResource(server, prefix + "/hash/{algorithm}/{usi}", &hashUsi));
        EXPECT_TRUE(_registerResource(server, prefix + "/domestic/keys/{usi}/pin", &pin));
        EXPECT_TRUE(_registerResource(server, prefix + "/domestic/keys", &keys));
        EXPECT_TRUE(_registerResource(server, prefix + "/domestic/keys/{usi}/verifyData", &verify));
        EXPECT_TRUE(_registerResource(server, prefix + "/{signAlgorithm}/verifyData", &verifyPk));
    }
};

class StorageModule : public ApiModule {
public:
    StorageModule() : ApiModule(Version{"certificates_storage", "f", "v", "a"}) {}
    Echo list{"list"}, certs{"certs"}, crls{"crls"}, csrs{"csrs"};
    // Starts as true, so the test that expects false also fails if the second registration never
    // ran.
    bool second = true;

protected:
    void _registerResources(httpserver::webserver& server, const std::string& prefix) override
    {
        _registerResource(server, prefix + "/", &list);
        // The base class's own version resource under a second path; both paths must give the same
        // body.
        _registerResource(server, prefix + "/current/version", &_versionResource);
        _registerResource(server, prefix + "/{storageName}/certs", &certs);
        _registerResource(server, prefix + "/current/csrs", &csrs);
        _registerResource(server, prefix + "/trustedCA/crls", &crls);
        // The template of the line before with another resource. It has to be refused, leaving
        // `crls` to answer.
        second = _registerResource(server, prefix + "/trustedCA/crls", &list);
    }
};

// Counts the requests that reach it, whatever their method.
class Counting : public DefaultResource {
public:
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request&) override { return seen(); }
    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request&) override { return seen(); }
    // Overridden because the base class answers OPTIONS by itself; without this a preflight that
    // got through would not be counted.
    std::shared_ptr<httpserver::http_response> render_OPTIONS(const httpserver::http_request&) override
    {
        return seen();
    }
    int count() const { return count_; }

private:
    std::shared_ptr<httpserver::http_response> seen()
    {
        ++count_;
        return Response("seen", 200, "text/plain");
    }
    // Atomic because the handlers run on a thread of the server while the test reads the count on
    // its own.
    std::atomic<int> count_{0};
};

// Registered under plain "/api", so its version is served at "/api/version", next to the prefixes
// of the other two modules.
class CoreModule : public ApiModule {
public:
    CoreModule() : ApiModule(Version{"core", "f", "v", "a"}) {}
    Throwing throwing;
    Secretive secretive;
    Counting counted;

protected:
    void _registerResources(httpserver::webserver& server, const std::string& prefix) override
    {
        _registerResource(server, prefix + "/throw", &throwing);
        _registerResource(server, prefix + "/secret/{usi}", &secretive);
        _registerResource(server, prefix + "/counted", &counted);
    }
};

// One server and one set of modules serve the whole suite. Tests therefore must not stop the
// server or count on totals from zero; where a count matters, they take it before and after.
class ServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Made before the modules register, since their log lines are what it has to catch. It
        // ends with this function, so the messages are copied out below.
        testsupport::LogCapture log;
        // Port 0 lets the system pick a free one, so test runs side by side do not collide. With
        // the policy set to reject, a peer is refused unless its address is allowed on the next
        // line.
        server = std::make_unique<httpserver::webserver>(
            httpserver::create_webserver(0).default_policy(httpserver::policy::reject));
        server->allow_ip("127.0.0.1");
        engine = std::make_unique<EngineModule>();
        storage = std::make_unique<StorageModule>();
        core = std::make_unique<CoreModule>();
        engine->registerResources(*server, "/api/engine");
        storage->registerResources(*server, "/api/storage");
        core->registerResources(*server, "/api");
        // Taken before start(), so the list holds registrations alone and its size can be compared
        // exactly.
        registrations = log.messages(el::Level::Info);
        server->start();
        // Read after start(): the number is not known until the socket is bound.
        port = server->bound_port();
    }
    static void TearDownTestSuite()
    {
        // The server goes first. The modules are destroyed later, with the other static objects,
        // and by then nothing serves their resources.
        server->stop();
        server.reset();
    }

    // A GET without a body. Headers are whole lines such as "X-Probe: v1", so a test controls the
    // letter case and the blanks.
    static Reply get(const std::string& path, std::vector<std::string> headers = {})
    {
        Request request;
        request.path = path;
        request.headers = std::move(headers);
        return testhttp::send(port, request);
    }
    static Reply call(const std::string& method, const std::string& path, const std::string& body = "",
                      std::vector<std::string> headers = {})
    {
        Request request;
        request.method = method;
        request.path = path;
        request.body = body;
        request.headers = std::move(headers);
        return testhttp::send(port, request);
    }
    // The origin a page served by this very port would have; even that one is refused.
    static std::string own() { return "http://127.0.0.1:" + std::to_string(port); }

    static std::unique_ptr<httpserver::webserver> server;
    static std::unique_ptr<EngineModule> engine;
    static std::unique_ptr<StorageModule> storage;
    static std::unique_ptr<CoreModule> core;
    static std::vector<std::string> registrations;
    static uint16_t port;
};

// Static members declared without `inline` need one definition outside the class. All are empty
// until SetUpTestSuite() fills them.
std::unique_ptr<httpserver::webserver> ServerTest::server;
std::unique_ptr<EngineModule> ServerTest::engine;
std::unique_ptr<StorageModule> ServerTest::storage;
std::unique_ptr<CoreModule> ServerTest::core;
std::vector<std::string> ServerTest::registrations;
uint16_t ServerTest::port = 0;

TEST_F(ServerTest, RegistrationLogsEveryPathAndRefusesATemplateTwice)
{
    EXPECT_FALSE(storage->second);
    // The line is logged for the refused attempt too, hence two.
    EXPECT_EQ(std::count(registrations.begin(), registrations.end(), "Register resource /api/storage/trustedCA/crls"),
              2);
    // The base class registers the version path ahead of the module's own, and the engine module
    // is the first to register.
    EXPECT_EQ(registrations.front(), "Register resource /api/engine/version");
    // Each module's version path is counted: 6 + 1 for the engine, 6 + 1 for the storage with its
    // refused duplicate, and 3 + 1 for the core.
    EXPECT_EQ(registrations.size(), 7u + 7u + 4u);
    EXPECT_NE(port, 0);
}

TEST_F(ServerTest, VersionsWithoutToken)
{
    for (const char* path : {"/api/engine/version", "/api/engine/version/"}) {
        Reply reply = get(path);
        EXPECT_EQ(reply.status, 200) << path;
        EXPECT_EQ(reply.header("content-type"), "text/json");
        EXPECT_EQ(reply.body, engineVersionJson);
        EXPECT_FALSE(reply.has("access-control-allow-origin"));
    }
    EXPECT_EQ(get("/api/version").body,
              "{\"apiVersion\":\"a\",\"fullVersion\":\"f\",\"name\":\"core\",\"version\":\"v\"}");
    EXPECT_EQ(get("/api/storage/current/version").status, 200);
    // Two routes, one registered by the base class and one by the module, lead to the same
    // version.
    EXPECT_EQ(get("/api/storage/version").body, get("/api/storage/current/version").body);
    // The path exists but its resource serves GET alone, so the base class answers 404 with an
    // empty body, just as for an unknown path.
    for (const char* method : {"POST", "PUT", "DELETE"}) {
        Reply reply = call(method, "/api/engine/version", "x");
        EXPECT_EQ(reply.status, 404) << method;
        EXPECT_EQ(reply.body, "");
    }
}

TEST_F(ServerTest, RoutesAndArgumentsOverHttp)
{
    struct Row {
        std::string method, path, resource;
        std::map<std::string, std::string> args;
    };
    // Query arguments join those of the path. "%20" is decoded to a blank, the first of two equal
    // names wins (x=1&x=2 gives "1"), and a name without "=" gets an empty value.
    for (const Row& row : std::vector<Row>{
             {"POST", "/api/engine/hash/streebog?usi=ABC", "hash", {{"algorithm", "streebog"}, {"usi", "ABC"}}},
             {"GET", "/api/engine/hash/a/U1", "hashUsi", {{"algorithm", "a"}, {"usi", "U1"}}},
             {"POST", "/api/engine/hash/verifyData", "hash", {{"algorithm", "verifyData"}}},
             {"POST", "/api/engine/gost2012/verifyData", "verifyPk", {{"signAlgorithm", "gost2012"}}},
             {"POST", "/api/engine/domestic/keys/K1/verifyData", "verify", {{"usi", "K1"}}},
             // The path's argument hides a query argument of the same name.
             {"POST", "/api/engine/domestic/keys/K2/pin?usi=Q&pin=12%2034&x=1&x=2", "pin",
              {{"usi", "K2"}, {"pin", "12 34"}, {"x", "1"}}},
             {"GET", "/api/storage/", "list", {}},
             {"GET", "/api/storage", "list", {}},
             {"GET", "/api/storage/trustedCA/crls/", "crls", {}},
             {"GET", "/api/storage/current/certs", "certs", {{"storageName", "current"}}},
             {"GET", "/api/storage/current/csrs", "csrs", {}},
             {"GET", "/api/storage/TrustedCA/certs?flag", "certs", {{"storageName", "TrustedCA"}, {"flag", ""}}},
         }) {
        // A body goes out with POST alone, so the GET rows expect an empty one.
        Reply reply = call(row.method, row.path, row.method == "POST" ? "{\"a\":1}" : "");
        EXPECT_EQ(reply.status, 200) << row.path;
        EXPECT_EQ(reply.body, Echo::expected(row.resource, row.args, row.method == "POST" ? "{\"a\":1}" : ""))
            << row.path;
    }
}

// Names in any letter case; a value without the blanks around it, which
// are no part of it (RFC 9110 5.5) and which some clients leave.
TEST_F(ServerTest, HeadersInAnyLetterCaseTheirValuesTrimmed)
{
    for (const char* header : {"X-Probe: v1", "x-probe: v1", "X-PROBE: v1", "X-Probe: v1 ", "X-Probe:\tv1\t \t",
                               "X-Probe:   v1"})
        EXPECT_EQ(get("/api/engine/domestic/keys", {header}).body, Echo::expected("keys", {}, "", "v1")) << header;
    // Trimming stops at the ends: the blank inside the value stays.
    EXPECT_EQ(get("/api/engine/domestic/keys", {"X-Probe: v 1 "}).body, Echo::expected("keys", {}, "", "v 1"));
}

// A preflight gets its usual 204, but without Access-Control-Allow-Origin, and without that header
// a browser does not grant the page access. Other methods with an Origin are refused with 403.
TEST_F(ServerTest, NoWebPageIsServedNorAllowed)
{
    const std::string localhost = "http://localhost:" + std::to_string(port);
    // The service's own origins stand beside foreign ones, the "null" of an opaque origin, another
    // port and another scheme. All must be treated alike.
    for (const std::string& origin : {own(), localhost, "http://[::1]:" + std::to_string(port),
                                      std::string("http://evil.example"), std::string("null"),
                                      std::string("http://127.0.0.1:1"), "https://127.0.0.1:" + std::to_string(port)}) {
        for (const char* path : {"/api/engine/domestic/keys/K/pin", "/api/version", "/api/storage/"}) {
            Reply reply = call("OPTIONS", path, "", {"origin: " + origin});
            EXPECT_EQ(reply.status, 204) << origin << " " << path;
            EXPECT_EQ(reply.body, "");
            EXPECT_FALSE(reply.has("access-control-allow-origin")) << origin;
            EXPECT_EQ(reply.header("access-control-allow-methods"), "POST, GET, PUT, OPTIONS, DELETE");
            EXPECT_EQ(reply.header("access-control-allow-headers"), "X-Requested-With");
            EXPECT_EQ(reply.header("access-control-max-age"), "86400");
            EXPECT_EQ(reply.header("content-type"), "text/plain");
        }
        // Any other method of a page reaches no handler.
        for (const char* method : {"GET", "POST", "PUT", "DELETE"}) {
            // Written "Origin" here and "origin" in the preflight above, so both spellings are
            // covered.
            Reply refused = call(method, "/api/version", "", {"Origin: " + origin});
            EXPECT_EQ(refused.status, 403) << method << " " << origin;
            EXPECT_NE(refused.body.find("web pages"), std::string::npos) << refused.body;
            EXPECT_FALSE(refused.has("access-control-allow-origin")) << origin;
        }
    }
    for (const char* site : {"same-origin", "same-site", "cross-site"})
        EXPECT_EQ(get("/api/version", {std::string("Sec-Fetch-Site: ") + site}).status, 403) << site;
    // Not even a request the user made (an address typed): the owner's
    // programs send no such header.
    EXPECT_EQ(get("/api/version", {"Sec-Fetch-Site: none"}).status, 403);
    // The same path without a browser's header is served, which shows that the 403s come from the
    // header and not from the path.
    Reply version = get("/api/version");
    EXPECT_EQ(version.status, 200);
    EXPECT_FALSE(version.has("access-control-allow-origin"));
    // Without an Origin: the preflight reply, allowing no origin.
    Reply none = call("OPTIONS", "/api/version");
    EXPECT_EQ(none.status, 204);
    EXPECT_FALSE(none.has("access-control-allow-origin"));
    EXPECT_EQ(none.header("access-control-allow-methods"), "POST, GET, PUT, OPTIONS, DELETE");
}

// Whatever a browser sends carries some fetch metadata or a speculation's
// purpose: such a request reaches no handler, whatever its method, and its
// body is not read (the declared bytes never come).
TEST_F(ServerTest, BrowsersRequestsReachNoHandler)
{
    // `named`: the header the reply names, the first refused as sent (a
    // preflight's Origin is none).
    const struct {
        // `lines` are sent as they stand and in this order. The order matters, because the reply
        // names the first header that gets the request refused.
        std::string what;
        std::vector<std::string> lines;
        std::string named, namedInPreflight;
    } browsers[] = {
        {"a speculation's prefetch",
         {"Sec-Purpose: prefetch", "Sec-Fetch-Site: none", "Sec-Fetch-Mode: navigate", "Sec-Fetch-Dest: document"},
         "Sec-Purpose", "Sec-Purpose"},
        {"a speculation's prerender",
         {"Sec-Purpose: prefetch;prerender", "Sec-Fetch-Site: none", "Sec-Fetch-Mode: navigate",
          "Sec-Fetch-Dest: document"},
         "Sec-Purpose", "Sec-Purpose"},
        {"an address typed", {"Sec-Fetch-Site: none", "Sec-Fetch-Mode: navigate", "Sec-Fetch-User: ?1"},
         "Sec-Fetch-Site", "Sec-Fetch-Site"},
        {"an older prefetch", {"Purpose: prefetch"}, "Purpose", "Purpose"},
        {"a purpose alone", {"Sec-Purpose: prefetch"}, "Sec-Purpose", "Sec-Purpose"},
        {"a destination alone", {"SEC-FETCH-DEST: empty"}, "SEC-FETCH-DEST", "SEC-FETCH-DEST"},
        {"a mode beside a site", {"sec-fetch-mode: cors", "Sec-Fetch-Site: cross-site"}, "Sec-Fetch-Site",
         "Sec-Fetch-Site"},
        {"an empty value", {"Sec-Fetch-Site: "}, "Sec-Fetch-Site", "Sec-Fetch-Site"},
        {"a preflight",
         {"Origin: http://pages.example", "Sec-Fetch-Mode: cors", "Sec-Fetch-Site: cross-site",
          "Access-Control-Request-Method: PUT"},
         "Origin", "Sec-Fetch-Site"},
    };
    // The counter is shared by the suite, so the checks below compare with its value at this
    // point.
    const int before = core->counted.count();
    for (const auto& browser : browsers) {
        for (const char* method : {"GET", "POST", "OPTIONS"}) {
            // Declares 1000 bytes of body and sends none. A server that waited for them would not
            // give the reply expected here, so the 403 shows that it decides on the headers.
            std::string text = std::string(method) + " /api/counted HTTP/1.1\r\nHost: 127.0.0.1:" +
                               std::to_string(port) + "\r\nContent-Length: 1000\r\n";
            for (const std::string& line : browser.lines)
                text += line + "\r\n";
            const std::string reply = testhttp::raw(port, text + "\r\n");
            EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 403") << browser.what << ", " << method << ": " << reply;
            EXPECT_NE(reply.find("web pages"), std::string::npos) << browser.what << ", " << method;
            // An Origin is no ground to refuse a preflight. In the last row GET and POST are
            // refused for "Origin", while OPTIONS passes over it and Sec-Fetch-Mode and names
            // "Sec-Fetch-Site".
            const std::string& named = std::string(method) == "OPTIONS" ? browser.namedInPreflight : browser.named;
            // The name is repeated in the client's spelling: "SEC-FETCH-DEST" comes back in
            // capitals.
            EXPECT_NE(reply.find("(header " + named + ")"), std::string::npos)
                << browser.what << ", " << method << ": " << reply;
        }
    }
    // None of the 9 x 3 = 27 requests got as far as the handler.
    EXPECT_EQ(core->counted.count(), before);
    // The owner's programs, a preflight that names an origin alone, and a
    // request whose only mark is Sec-Fetch-Mode (Node's fetch sends it on
    // every request, a browser never alone) are served.
    EXPECT_EQ(get("/api/counted").status, 200);
    // 200 and not the usual 204, because this resource answers OPTIONS itself; the status proves
    // that the handler ran.
    EXPECT_EQ(call("OPTIONS", "/api/counted", "", {"Origin: null"}).status, 200);
    for (const char* method : {"GET", "POST", "OPTIONS"})
        EXPECT_EQ(call(method, "/api/counted", "", {"sec-fetch-mode: cors"}).status, 200) << method;
    // One GET, one OPTIONS with an origin, and three methods with the mode header: five requests
    // served.
    EXPECT_EQ(core->counted.count(), before + 5);
}

// A foreign name in Host means that the client reached this address through that name, as after
// DNS rebinding, so the request is refused even though it came to the right port.
TEST_F(ServerTest, HostMustNameThisService)
{
    const std::string p = std::to_string(port);
    struct Row {
        std::string host;
        long status;
    };
    for (const Row& row : std::vector<Row>{{"127.0.0.1:" + p, 200},
                                           {"127.0.0.1:" + p + " ", 200},
                                           {"localhost:" + p, 200},
                                           {"LOCALHOST:" + p, 200},
                                           {"evil.example:" + p, 403},
                                           {"evil.example", 403},
                                           {"127.0.0.1", 403},
                                           {"127.0.0.1:1", 403},
                                           {"127.0.0.2:" + p, 403}}) {
        Reply reply = get("/api/version", {"Host: " + row.host});
        EXPECT_EQ(reply.status, row.status) << row.host;
        if (row.status == 403) {
            // The refusal must not carry the version record, whose name is "core".
            EXPECT_EQ(reply.body.find("core"), std::string::npos);
        }
    }
    // HTTP/1.0 may leave Host out: refused as well.
    const std::string reply = testhttp::raw(port, "GET /api/version HTTP/1.0\r\n\r\n");
    // Either version may stand in the status line of a reply to an HTTP/1.0 request; what counts
    // is the 403.
    EXPECT_EQ(reply.rfind("HTTP/1.0 403", 0) == 0 || reply.rfind("HTTP/1.1 403", 0) == 0, true) << reply;
}

TEST_F(ServerTest, NotFoundAndNotImplemented)
{
    // No module registers "/", so the root is unknown here. The last two paths hold an empty
    // segment, which matches no route.
    for (const char* path : {"/", "/api", "/api/nothing", "/api/engine/hash", "/api//version", "/api/version//"})
        EXPECT_EQ(get(path).status, 404) << path;
    // These methods get 501 even on a path that exists, unlike PUT or DELETE, which reach the
    // resource and get its 404.
    for (const char* method : {"PATCH", "TRACE", "FOO"}) {
        Reply reply = call(method, "/api/version");
        EXPECT_EQ(reply.status, 501) << method;
        EXPECT_EQ(reply.body, "");
    }
    // HEAD is not derived from GET: the path serves GET, yet HEAD gets 501.
    EXPECT_EQ(call("HEAD", "/api/version").status, 501);
    // A resource without PUT answers the not-found reply of the base resource.
    Reply put = call("PUT", "/api/engine/domestic/keys", "x");
    EXPECT_EQ(put.status, 404);
    EXPECT_EQ(put.body, "");
}

TEST_F(ServerTest, ThrowingHandlerIsAnInternalError)
{
    // Starts here, so only errors logged during this test are counted.
    testsupport::LogCapture log;
    for (const char* method : {"GET", "POST"}) {
        Reply reply = call(method, "/api/throw");
        EXPECT_EQ(reply.status, 500) << method;
        EXPECT_FALSE(reply.has("access-control-allow-origin"));
    }
    // Neither exception may take the server down: it still answers afterwards.
    EXPECT_EQ(get("/api/version").status, 200);
    const auto errors = log.messages(el::Level::Error);
    // Fatal, because errors[0] below would be out of range on an empty list. One error is due for
    // each of the two methods.
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Request handler of GET /api/throw failed: handler failed");
}

TEST_F(ServerTest, BodyOverTheLimitIs413Unread)
{
    const std::string head = "POST /api/engine/domestic/keys HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                             "\r\nContent-Length: ";
    // One byte over 100 MiB (100 x 1024 x 1024 = 104857600). The body is not sent, so the reply
    // has to come from the declared length.
    const std::string over = testhttp::raw(port, head + "104857601\r\n\r\n");
    EXPECT_EQ(over.rfind("HTTP/1.1 413", 0), 0u) << over;
    // The connection is closed after the reply: nothing sent later is answered.
    const std::string huge = testhttp::raw(port, head + "99999999999999999999999\r\n\r\n");
    // The number does not fit in 64 bits. If it wrapped round while being read, it could pass for
    // a small length; it must count as too large.
    EXPECT_EQ(huge.rfind("HTTP/1.1 413", 0), 0u) << huge;
    // The control case: the same head with a small length is served.
    const std::string small = testhttp::raw(port, head + "3\r\nConnection: close\r\n\r\nabc");
    EXPECT_EQ(small.rfind("HTTP/1.1 200", 0), 0u) << small;
}

// A body's length must be told once and plainly, or the request is refused
// before its body is read.
TEST_F(ServerTest, BodyLengthToldOnce)
{
    // The body sent is "abc", so 3 is the right length. Even two equal lengths are refused: with
    // more than one, two readers of a connection could disagree on where the next request begins.
    const struct {
        std::string what;
        std::vector<std::string> lengths;
        std::string status;
    } rows[] = {
        {"one length", {"Content-Length: 3"}, "200"},
        {"two lengths, the first right", {"Content-Length: 3", "Content-Length: 7"}, "400"},
        {"two lengths, the second right", {"Content-Length: 1", "Content-Length: 3"}, "400"},
        {"the same length twice", {"Content-Length: 3", "Content-Length: 3"}, "400"},
        {"names in other letter cases", {"content-length: 3", "CONTENT-LENGTH: 3"}, "400"},
        {"a list in one header", {"Content-Length: 3, 3"}, "400"},
        {"a sign", {"Content-Length: +3"}, "400"},
    };
    for (const auto& row : rows) {
        std::string text = "POST /api/engine/domestic/keys HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nConnection: close\r\n";
        for (const std::string& line : row.lengths)
            text += line + "\r\n";
        const std::string reply = testhttp::raw(port, text + "\r\nabc");
        // The first 12 characters are the protocol and the status code, as in "HTTP/1.1 400".
        EXPECT_EQ(reply.substr(0, 12), "HTTP/1.1 " + row.status) << row.what << ": " << reply.substr(0, 200);
    }
}

TEST_F(ServerTest, OtherLoopbackPeersAreRefused)
{
    // The last argument is the address the client connects from. That peer is not on the allowed
    // list and gets no HTTP reply at all, not even a 403.
    EXPECT_EQ(testhttp::raw(port, "GET /api/version HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                      "\r\nConnection: close\r\n\r\n",
                            "127.0.0.2"),
              "");
    EXPECT_EQ(get("/api/version").status, 200);
}

TEST_F(ServerTest, ListensOnlyOn127001)
{
    // Asks the system for the listening TCP sockets, with numeric ports and no heading. Error
    // output is joined in, so a missing `ss` shows up in the message of the last check.
    FILE* pipe = popen("ss -ltnH 2>&1", "r");
    ASSERT_NE(pipe, nullptr);
    std::string lines;
    char buffer[512];
    while (fgets(buffer, sizeof buffer, pipe))
        lines += buffer;
    pclose(pipe);
    // The colon and the blank enclose the number, so port 4000 is not found in ":40001 ".
    const std::string suffix = ":" + std::to_string(port) + " ";
    size_t listening = 0;
    std::istringstream in(lines);
    for (std::string line; std::getline(in, line);) {
        if (line.find(suffix) == std::string::npos)
            continue;
        ++listening;
        EXPECT_NE(line.find("127.0.0.1" + suffix), std::string::npos) << line;
    }
    // Exactly one: a second socket, say on the IPv6 loopback, would fail this, and none at all
    // would mean that the loop checked nothing.
    EXPECT_EQ(listening, 1u) << lines;
}

// Sends secrets by each way in: token header, query, body, and the query of a failing request.
// Then it searches the joined log for them.
TEST_F(ServerTest, SecretsNeverReachTheLog)
{
    testsupport::LogCapture log;
    const std::vector<std::string> headers = {"authToken: TOKEN-1234567890abcdef", "Content-Type: application/json"};
    Reply reply = call("POST", "/api/secret/U1?pin=QUERYPIN&password=QUERYPASS", "{\"pin\":\"BODYPIN\"}", headers);
    EXPECT_EQ(reply.status, 200);
    // The reply itself is not blanked; the client needs the true value.
    EXPECT_NE(reply.body.find("QUERYPIN"), std::string::npos);
    Reply decrypted = call("POST", "/api/secret/decrypt", "<enc/>", headers);
    EXPECT_EQ(decrypted.body, "DECRYPTED-PLAIN-TEXT");
    // The error line names the method and the path, as in ThrowingHandlerIsAnInternalError, and
    // must leave out the query.
    EXPECT_EQ(call("GET", "/api/throw?pin=THROWPIN", "", headers).status, 500);
    std::string all;
    for (const auto& line : log.lines())
        all += line.message + "\n";
    for (const char* secret : {"TOKEN-1234567890abcdef", "QUERYPIN", "QUERYPASS", "BODYPIN", "NEWPIN-VALUE",
                               "DECRYPTED-PLAIN-TEXT", "THROWPIN"})
        EXPECT_EQ(all.find(secret), std::string::npos) << secret << " in\n" << all;
    // Shows that the request and its reply were logged. Without this, an empty log would pass the
    // search for secrets.
    EXPECT_NE(all.find("/api/secret/U1"), std::string::npos) << all;
    EXPECT_NE(all.find("Response 200"), std::string::npos) << all;
}

// The preflight reply as the resource makes it; libmicrohttpd writes no
// "Connection: keep-alive" on HTTP/1.1, where it is the default.
TEST(DefaultResource, PreflightReplyObject)
{
    // Called directly, without a server, so headers that the HTTP library would drop on the wire
    // can still be seen.
    DefaultResource resource;
    httpserver::request_builder build;
    // An origin with the served port, and below one with another port: neither is allowed.
    build.method("OPTIONS").path("/x").header("origin", "http://localhost:8080").local_port(8080);
    auto reply = resource.render_OPTIONS(build.request);
    EXPECT_EQ(reply->get_response_code(), 204);
    EXPECT_EQ(reply->get_header("Connection"), "keep-alive");
    EXPECT_FALSE(reply->has_header("Access-Control-Allow-Origin"));
    httpserver::request_builder foreign;
    foreign.method("OPTIONS").header("Origin", "http://localhost:8081").local_port(8080);
    EXPECT_FALSE(resource.render_OPTIONS(foreign.request)->has_header("Access-Control-Allow-Origin"));
    // A request with nothing set, not even a method or headers, must still give the preflight
    // reply.
    const auto bare = resource.render_OPTIONS(httpserver::http_request());
    EXPECT_EQ(bare->get_response_code(), 204);
    EXPECT_FALSE(bare->has_header("Access-Control-Allow-Origin"));
}

TEST(VersionRecord, JsonAndLog)
{
    testsupport::LogCapture log;
    VersionResource resource(engineVersion);
    auto reply = resource.render_GET(httpserver::http_request());
    EXPECT_EQ(reply->get_content(), engineVersionJson);
    EXPECT_EQ(hoardix::Json::dump(engineVersion), engineVersionJson);
    // The whole list is compared, so the reply is logged once and building the resource logs
    // nothing. The DELETE comes after this check because its reply might add a line.
    EXPECT_EQ(log.messages(el::Level::Info), std::vector<std::string>{"Response 200 " + engineVersionJson});
    EXPECT_EQ(resource.render_DELETE(httpserver::http_request())->get_response_code(), 404);
}

// Servers of their own: limits, timeouts, stopping.
TEST(Server, ExactLimitAcceptedOverflowIs413ChunkedToo)
{
    // A limit of 16 bytes makes both sides of the boundary cheap to reach.
    httpserver::webserver server(httpserver::create_webserver(0).content_size_limit(16));
    server.allow_ip("127.0.0.1");
    Echo echo("echo");
    ASSERT_TRUE(server.register_resource("/e", &echo));
    server.start();
    const uint16_t port = server.bound_port();
    Request request;
    request.method = "POST";
    request.path = "/e";
    // 16 bytes is the limit itself and is accepted; the byte added below makes 17, which is
    // refused.
    request.body = std::string(16, 'b');
    EXPECT_EQ(testhttp::send(port, request).body, Echo::expected("echo", {}, request.body));
    request.body += "b";
    EXPECT_EQ(testhttp::send(port, request).status, 413);
    // A chunked body tells its length only as it comes: the reply comes
    // once it outgrows the limit, and the connection closes.
    request.chunked = true;
    Reply chunked = testhttp::send(port, request);
    EXPECT_EQ(chunked.status, 413) << chunked.body;
    // Back to 16 bytes and still chunked: the limit counts the content, not the chunk framing
    // around it.
    request.body.pop_back();
    EXPECT_EQ(testhttp::send(port, request).status, 200);
    request.body = std::string(4096, 'c');
    EXPECT_EQ(testhttp::send(port, request).status, 413);
    server.stop();
}

TEST(Server, IdleConnectionsTimeOut)
{
    httpserver::webserver server(httpserver::create_webserver(0).connection_timeout(1));
    server.allow_ip("127.0.0.1");
    server.start();
    const auto start = std::chrono::steady_clock::now();
    // Connects, sends nothing and waits for the server to close.
    EXPECT_EQ(testhttp::raw(server.bound_port(), "", "", 20000), "");
    // An empty reply could also mean that the client gave up, so the time is checked too. The
    // bound is far above the server's one second and is stretched by scaled() for slow machines.
    EXPECT_LT(std::chrono::steady_clock::now() - start, testsupport::scaled(std::chrono::milliseconds(15000)));
}

TEST(Server, StopsTwiceAndRefusesAfterwards)
{
    httpserver::webserver server(httpserver::create_webserver(0));
    Echo echo("echo");
    server.register_resource("/e", &echo);
    server.allow_ip("127.0.0.1");
    // A third argument of true is refused with an exception, not with the false that a duplicate
    // gets.
    EXPECT_THROW(server.register_resource("/f", &echo, true), std::invalid_argument);
    // An address has to be given in numbers; a host name is not looked up.
    EXPECT_THROW(server.allow_ip("localhost"), std::invalid_argument);
    // Stopping a server that is not running does nothing, and it can still be started afterwards.
    server.stop();  // never started
    server.start();
    EXPECT_TRUE(server.is_running());
    // Kept in a variable, because it is needed once more after the server has stopped.
    const uint16_t port = server.bound_port();
    EXPECT_EQ(testhttp::send(port, Request{"GET", "/e", "", {}, false}).status, 200);
    server.stop();
    server.stop();
    EXPECT_FALSE(server.is_running());
    // Status 0 means that no HTTP reply came.
    EXPECT_EQ(testhttp::send(port, Request{"GET", "/e", "", {}, false}).status, 0);
}

TEST(Server, DefaultRejectWithoutAllowedAddress)
{
    httpserver::webserver server(httpserver::create_webserver(0));
    Echo echo("echo");
    server.register_resource("/e", &echo);
    server.start();
    EXPECT_EQ(testhttp::send(server.bound_port(), Request{"GET", "/e", "", {}, false}).status, 0);
}

TEST(Server, PortInUseFailsToStart)
{
    // Gets a free port from the system and holds it, so the second server is sure to find it
    // taken.
    httpserver::webserver first(httpserver::create_webserver(0));
    first.start();
    httpserver::webserver second(httpserver::create_webserver(first.bound_port()));
    // The port is claimed by start() and not by the constructor, so that is where the failure
    // shows.
    EXPECT_THROW(second.start(), std::runtime_error);
}

}  // namespace
