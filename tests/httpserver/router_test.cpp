// The route table: literal segments before {name} segments, one trailing slash,
// templates of the same shape refused, malformed templates rejected.
#include <gtest/gtest.h>

#include <httpserver.hpp>
#include <httpserver/router.hpp>

namespace {

using Args = std::map<std::string, std::string>;

// The engine and certificate storage tables under /api, plus the root and the
// core module's paths.
const std::vector<std::string> templates = {
    "/api/engine/version",
    "/api/engine/hash/{algorithm}",
    "/api/engine/hash/{algorithm}/{usi}",
    "/api/engine/domestic/keys/{usi}/pin",
    "/api/engine/domestic/keys",
    "/api/engine/domestic/keys/{usi}/signData",
    "/api/engine/domestic/keys/{usi}/verifyData",
    "/api/engine/{signAlgorithm}/verifyData",
    "/api/kmanager/domestic/keys/import",
    "/api/kmanager/domestic/keys/{usi}",
    "/api/storage/",
    "/api/storage/current/version",
    "/api/storage/trustedCA/version",
    "/api/storage/{storageName}/certs",
    "/api/storage/current/csrs",
    "/api/storage/trustedCA/crls",
    "/api/storage/{storageName}/certs/{usi}",
    "/api/storage/trustedCA/crls/{usi}",
    "/api/storage/{storageName}/certs/{usi}/info",
    "/api/storage/{storageName}/csrs/{usi}/info",
    "/api/version",
    "/",
};

// Ties each template to a resource object of the same index, so a pointer that the route table
// returns can be turned back into the template text. gtest builds a fresh fixture for each test,
// so a route added in one test is not there in the next.
class RouterTest : public ::testing::Test {
protected:
    // The vector gets its full size before an address is taken: growing it later would move the
    // elements and leave the table with dangling pointers.
    RouterTest() : resources(templates.size())
    {
        // A non-fatal check, since gtest's fatal assertions cannot be used in a constructor. A
        // refused template is printed and the loop goes on with the others.
        for (size_t i = 0; i < templates.size(); ++i)
            EXPECT_TRUE(routes.add(templates[i], &resources[i])) << templates[i];
    }

    // The template that answers, or "" when none does.
    std::string answering(const std::string& path, Args* args = nullptr) const
    {
        auto found = routes.find(path);
        if (!found)
            return "";
        // Written on a match alone; after a miss the caller's map keeps what it held.
        if (args)
            *args = found->args;
        // The distance from the first element is the index: for "/api/version" the pointer is 20
        // elements in, and templates[20] is that text. This holds only for pointers into
        // `resources`, so a path that leads to a resource a test added itself must not be looked
        // up here.
        return templates[static_cast<size_t>(found->resource - resources.data())];
    }

    // Declared before `routes`, so it is built first and destroyed last, and the pointers in the
    // table stay valid as long as the table does.
    std::vector<httpserver::http_resource> resources;
    httpserver::router routes;
};

// Checks which template wins and also the exact argument map, so a name left over from an
// abandoned branch of the search would fail the row as surely as a wrong value.
TEST_F(RouterTest, AnswersTheTemplateAndItsArguments)
{
    struct Row {
        std::string path;
        std::string answering;
        Args args;
    };
    for (const Row& row : std::vector<Row>{
             {"/api/engine/version", "/api/engine/version", {}},
             {"/api/engine/hash/streebog", "/api/engine/hash/{algorithm}", {{"algorithm", "streebog"}}},
             {"/api/engine/hash/a/U1", "/api/engine/hash/{algorithm}/{usi}", {{"algorithm", "a"}, {"usi", "U1"}}},
             // Overlap: the literal "hash" stands left of the literal "verifyData".
             {"/api/engine/hash/verifyData", "/api/engine/hash/{algorithm}", {{"algorithm", "verifyData"}}},
             {"/api/engine/gost2012/verifyData", "/api/engine/{signAlgorithm}/verifyData",
              {{"signAlgorithm", "gost2012"}}},
             {"/api/engine/domestic/verifyData", "/api/engine/{signAlgorithm}/verifyData",
              {{"signAlgorithm", "domestic"}}},
             {"/api/engine/domestic/keys", "/api/engine/domestic/keys", {}},
             {"/api/engine/domestic/keys/K/pin", "/api/engine/domestic/keys/{usi}/pin", {{"usi", "K"}}},
             {"/api/kmanager/domestic/keys/import", "/api/kmanager/domestic/keys/import", {}},
             {"/api/kmanager/domestic/keys/imported", "/api/kmanager/domestic/keys/{usi}", {{"usi", "imported"}}},
             {"/api/storage", "/api/storage/", {}},
             {"/api/storage/", "/api/storage/", {}},
             {"/api/storage/trustedCA/crls/", "/api/storage/trustedCA/crls", {}},
             {"/api/storage/trustedCA/crls/C", "/api/storage/trustedCA/crls/{usi}", {{"usi", "C"}}},
             {"/api/storage/current/version/", "/api/storage/current/version", {}},
             // The literal "current" leads nowhere for "certs": back to {storageName}.
             {"/api/storage/current/certs", "/api/storage/{storageName}/certs", {{"storageName", "current"}}},
             {"/api/storage/TrustedCA/certs/X/info", "/api/storage/{storageName}/certs/{usi}/info",
              {{"storageName", "TrustedCA"}, {"usi", "X"}}},
             {"/api/storage/current/csrs/R/info", "/api/storage/{storageName}/csrs/{usi}/info",
              {{"storageName", "current"}, {"usi", "R"}}},
             {"/api/version", "/api/version", {}},
             {"/", "/", {}},
             {"", "/", {}},
         }) {
        // Fresh for each row, because answering() leaves the map alone on a miss and old arguments
        // could otherwise pass for new ones.
        Args args;
        EXPECT_EQ(answering(row.path, &args), row.answering) << row.path;
        EXPECT_EQ(args, row.args) << row.path;
    }
}

TEST_F(RouterTest, PathsThatMatchNothing)
{
    // A path that is a mere prefix of templates, such as "/api/engine", has no resource. One
    // trailing slash is forgiven, but a second leaves an empty segment, and an empty segment
    // neither disappears nor fills a {name}: "/api/engine/hash//" does not reach {algorithm}.
    // Literals compare with letter case, so "/API/version" fails too.
    for (const char* path : {"/api", "/api/engine", "/api/engine/hash", "/api/engine/hash/a/b/c",
                             "/api/storage//", "/api/storage/current//certs", "/api/engine/hash//",
                             "/api//version", "/api/version//", "/API/version", "/api/storage/x/y/z/w/v"})
        EXPECT_EQ(answering(path), "") << path;
}

TEST_F(RouterTest, ArgumentsLongerThanAFileNameMatchNothing)
{
    // The limit is inclusive: 255 bytes still fill {algorithm}, 256 do not. The path then matches
    // nothing at all, rather than matching with a shortened argument.
    EXPECT_EQ(answering("/api/engine/hash/" + std::string(255, 'A')), "/api/engine/hash/{algorithm}");
    EXPECT_EQ(answering("/api/engine/hash/" + std::string(256, 'A')), "");
    EXPECT_EQ(answering("/api/engine/hash/" + std::string(30000, 'A')), "");
}

// A template's shape is its literals and the places of its parameters. The parameter's name does
// not count ({digest} equals {algorithm}), nor does a trailing slash ("/api/storage" equals
// "/api/storage/"), nor a missing leading one ("api/version" equals "/api/version").
TEST_F(RouterTest, TemplatesOfOneShapeAreRefused)
{
    httpserver::http_resource other;
    for (const char* path : {"/api/engine/hash/{algorithm}", "/api/engine/hash/{digest}", "/api/storage",
                             "/api/storage/trustedCA/crls/", "api/version", "/"})
        EXPECT_FALSE(routes.add(path, &other)) << path;
    // The refused add must leave the first resource in place. Had `other` replaced it, the pointer
    // would no longer lie in `resources`.
    EXPECT_EQ(answering("/api/engine/hash/x"), "/api/engine/hash/{algorithm}");
    // One more literal segment makes a new shape, even though the template begins with one that is
    // already taken.
    EXPECT_TRUE(routes.add("/api/engine/hash/{algorithm}/extra", &other));
}

// A malformed template throws, while a duplicate one makes add() return false, so callers can tell
// the two apart.
TEST(Router, MalformedTemplatesThrow)
{
    httpserver::router routes;
    httpserver::http_resource resource;
    // Arguments are kept in a map by name, so an empty name would say nothing and a name used
    // twice would leave one of the two values without a place.
    for (const char* path : {"/a/{}", "/{x}/b/{x}"})
        EXPECT_THROW(routes.add(path, &resource), std::invalid_argument) << path;
    // Braces inside a segment are a literal.
    EXPECT_TRUE(routes.add("/a{b}", &resource));
    // Found under its exact text, braces included. If "{b}" were taken as a parameter here, the
    // "/ab" of the next check might match as well.
    EXPECT_TRUE(routes.find("/a{b}"));
    EXPECT_FALSE(routes.find("/ab"));
}

// The dump blanks the values of secret headers and arguments but keeps the header names, so a log
// still shows that a token was sent. The body's secret must not appear either.
TEST(Secrets, RequestDumpHidesTokensAndSecretArguments)
{
    httpserver::request_builder build;
    build.method("POST").path("/api/x").version("HTTP/1.1").content("{\"pin\":\"BODYPIN\"}")
        .header("AUTHTOKEN", "TOKENVALUE").header("Authorization", "Basic dXNlcjpwYXNz")
        .header("X-Other", "shown").query_arg("pin", "QPIN").query_arg("newPin", "QNEW")
        .query_arg("usi", "U").requestor("127.0.0.1", 40000);
    std::ostringstream dump;
    dump << build.request;
    const std::string text = dump.str();
    for (const char* hidden : {"TOKENVALUE", "dXNlcjpwYXNz", "QPIN", "QNEW", "BODYPIN"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden << " in " << text;
    // Guards against hiding too much: a dump that left out everything would pass the loop above.
    for (const char* shown : {"POST", "/api/x", "HTTP/1.1", "X-Other", "shown", "usi", "127.0.0.1:40000", "AUTHTOKEN"})
        EXPECT_NE(text.find(shown), std::string::npos) << shown << " not in " << text;
}

// Client texts in the dump stay on one line and are cut, so a request can
// neither forge log lines nor write a line as large as itself.
TEST(Secrets, RequestDumpKeepsClientTextsShortAndOnOneLine)
{
    const std::string huge(10000, 'h');
    const std::string longPath = "/api/" + std::string(1000, 'p');
    httpserver::request_builder build;
    // Three places where a client's text enters the dump, each with control bytes: a line feed in
    // the path, CR and LF in a header value, and an escape character in an argument, which could
    // drive the terminal of whoever reads the log.
    build.method("GET").path("/api/x\n2026-12-16 INFO forged").version("HTTP/1.1")
        .header("X-Long", huge).header("X-Break", "a\r\nb").query_arg("q", "v\x1b[2J")
        .requestor("127.0.0.1", 40000);
    std::ostringstream dump;
    dump << build.request;
    const std::string text = dump.str();
    EXPECT_EQ(text.find_first_of("\r\n\x1b"), std::string::npos) << text;
    // Control bytes come out as a backslash, "x" and two upper-case hex digits. The doubled
    // backslash in this literal stands for one in the dump.
    EXPECT_NE(text.find("/api/x\\x0A2026-12-16 INFO forged"), std::string::npos) << text;
    EXPECT_NE(text.find("a\\x0D\\x0Ab"), std::string::npos) << text;
    // 64 bytes of the value are kept, followed by its full length, so the reader sees that it was
    // cut and how long it was.
    EXPECT_NE(text.find(std::string(64, 'h') + "... (10000 bytes)"), std::string::npos) << text;
    EXPECT_LT(text.size(), 1000u) << text;

    httpserver::request_builder longOne;
    // The path is cut in the same manner: "/api/" is 5 bytes and the filling 1000, hence the 1005
    // looked for below.
    longOne.method("GET").path(longPath).version("HTTP/1.1").requestor("127.0.0.1", 40000);
    std::ostringstream second;
    second << longOne.request;
    EXPECT_NE(second.str().find("... (1005 bytes)"), std::string::npos) << second.str();
}

// However many headers, cookies and arguments a request carries, its dump
// is bounded in bytes: each list shows its first pairs and how many more
// there were; a small request is shown whole.
TEST(Secrets, RequestDumpIsBoundedInBytes)
{
    // 64 bytes is the length a value may have without being cut, and each backslash takes four
    // bytes when escaped, so this is about the longest a single value can get in the dump.
    const std::string backslashes(64, '\\');  // shown as 256 bytes
    const struct {
        const char* what;
        size_t pairs;  // of each list
        bool whole;
    } rows[] = {
        {"a few pairs", 3, true},
        {"the largest header block the server takes", 700, false},
        {"many thousand pairs", 5000, false},
    };
    // With 3 pairs the values take 3 x 4 lists x 256 = 3072 bytes, which leaves room for the names
    // under the bound of 8192. With 700 pairs they would take 716800, so the lists have to be
    // shortened.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        httpserver::request_builder build;
        build.method("GET").path("/api/x").version("HTTP/1.1").requestor("127.0.0.1", 40000);
        for (size_t i = 0; i < row.pairs; ++i) {
            const std::string name = "X-Fill-" + std::to_string(i);
            build.header(name, backslashes).footer(name, backslashes).cookie(name, backslashes)
                .query_arg(name, backslashes);
        }
        std::ostringstream dump;
        dump << build.request;
        const std::string text = dump.str();
        EXPECT_LT(text.size(), 8192u);
        const std::string last = "X-Fill-" + std::to_string(row.pairs - 1) + ":";
        // The last pair is present exactly when the list is shown whole: "X-Fill-2:" for 3 pairs,
        // while "X-Fill-699:" must be missing for 700.
        EXPECT_EQ(text.find(last) != std::string::npos, row.whole) << text.substr(0, 600);
        // Each of the four lists has to show its first pair, so one long list cannot use up the
        // room of those after it.
        for (const char* list : {"Headers [X-Fill-0:", "Footers [X-Fill-0:", "Cookies [X-Fill-0:",
                                 "Query arguments [X-Fill-0:"})
            EXPECT_NE(text.find(list), std::string::npos) << list;
        if (!row.whole) {
            EXPECT_NE(text.find(" more (" + std::to_string(row.pairs) + " in all)]"), std::string::npos)
                << text.substr(text.size() - 300);
        }
    }
}

TEST(Secrets, JsonMembersAsAReaderNamesThem)
{
    // Names are compared after their JSON escapes are read, and with letter case. The value is
    // replaced in place by the string "***", even when it is a number or an object, while the rest
    // of the text, including spacing and the escaped spelling of the name, stays as it was. An
    // escaped quote does not end a value.
    const struct {
        std::string text;
        std::string redacted;
    } rows[] = {
        {R"({"pin":"1234","x":"y"})", R"({"pin":"***","x":"y"})"},
        {R"({"p\u0069n":"1234"})", R"({"p\u0069n":"***"})"},
        {R"({"\u0070\u0069\u006E" : "1234"})", R"({"\u0070\u0069\u006E" : "***"})"},
        {R"({"new\u0050in":{"a":[1,2]},"old":7})", R"({"new\u0050in":"***","old":"***"})"},
        {R"({"pass\u0077ord":"se\"cret"})", R"({"pass\u0077ord":"***"})"},
        {R"([{"inner":{"currentCertKeyPin":"1"}}])", R"([{"inner":{"currentCertKeyPin":"***"}}])"},
        // Other names stay, escaped or not, and so do values that look like names.
        {R"({"pinned":"1","p\u0069":"2","x":"pin"})", R"({"pinned":"1","p\u0069":"2","x":"pin"})"},
        {R"({"Pin":"1"})", R"({"Pin":"1"})"},
        // A broken body: the member is still blanked.
        {R"({"p\u0069n":"1234")", R"({"p\u0069n":"***")"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(httpserver::redact_json_secrets(row.text), row.redacted) << row.text;
}

TEST(Origins, OwnHostsAndWebPages)
{
    struct Row {
        std::string host;
        uint16_t port;
        bool own;
    };
    for (const Row& row : std::vector<Row>{{"127.0.0.1:8080", 8080, true}, {"localhost:8080", 8080, true},
                                           {"LocalHost:8080", 8080, true}, {"127.0.0.1:8081", 8080, false},
                                           {"127.0.0.1", 8080, false}, {"127.0.0.1", 80, true},
                                           {"localhost", 80, true}, {"evil.example:8080", 8080, false},
                                           {"127.0.0.2:8080", 8080, false}, {"127.0.0.1:8080.evil", 8080, false},
                                           {"", 8080, false}, {"[::1]:8080", 8080, false}}) {
        EXPECT_EQ(httpserver::is_own_host(row.host, row.port), row.own) << row.host;
    }
    // Every Origin, the service's own too, and every header only a browser
    // sends (fetch metadata, speculation), whatever its value; a preflight
    // is refused for the browser's headers alone. Sec-Fetch-Mode alone is
    // no browser's (every browser sends Sec-Fetch-Site beside it; Node's
    // fetch sends it by itself).
    struct Mark {
        std::string name;
        bool page, preflight;
    };
    // The two columns differ for Origin alone, since a preflight carries one by design.
    // "Sec-Fetch-" counts as a prefix, even with nothing after it, apart from Sec-Fetch-Mode; the
    // other names must match whole, so "Sec-Purposes" and "X-Purpose" are no marks.
    for (const Mark& row : std::vector<Mark>{{"Origin", true, false},
                                             {"origin", true, false},
                                             {"ORIGIN", true, false},
                                             {"Sec-Fetch-Site", true, true},
                                             {"sec-fetch-site", true, true},
                                             {"Sec-Fetch-Mode", false, false},
                                             {"sec-fetch-mode", false, false},
                                             {"Sec-Fetch-Dest", true, true},
                                             {"Sec-Fetch-User", true, true},
                                             {"SEC-FETCH-STORAGE-ACCESS", true, true},
                                             {"Sec-Fetch-", true, true},
                                             {"Sec-Purpose", true, true},
                                             {"sec-purpose", true, true},
                                             {"Purpose", true, true},
                                             {"PURPOSE", true, true},
                                             {"Sec-Fetch", false, false},
                                             {"Sec-Purposes", false, false},
                                             {"X-Purpose", false, false},
                                             {"Sec-Speculation-Tags", false, false},
                                             {"Referer", false, false},
                                             {"X-Origin", false, false},
                                             {"Origin-Agent-Cluster", false, false}}) {
        EXPECT_EQ(httpserver::marks_web_page(row.name), row.page) << row.name;
        EXPECT_EQ(httpserver::marks_browser_request(row.name), row.preflight) << row.name;
    }
}

}  // namespace
