// The reply makers: status, content type, headers, body and their log lines.
#include <gtest/gtest.h>

#include "LogCapture.h"
#include "Responses.h"
#include "hoardix/Json.h"

namespace {

using testsupport::LogCapture;

TEST(Responses, ResponseLogsNonEmptyBodiesAndKeepsThemWhole)
{
    struct Row {
        std::string body;
        bool logBody;
        std::vector<std::string> logged;
    };
    const std::string b255(255, 'a'), b256(256, 'b'), b1000(1000, 'c');
    std::string ru, euro, clef;
    for (int i = 0; i < 200; ++i) {
        ru += "\xD0\x96";          // Cyrillic Zhe, two bytes
        euro += "\xE2\x82\xAC";   // three bytes
        clef += "\xF0\x9D\x84\x9E";  // four bytes
    }
    // A body of 255 bytes is logged whole; from 256 bytes on the text is cut and dots are added,
    // even when, as at exactly 256, nothing is lost. An empty body writes no line, and logBody
    // false leaves just the status. With the prefix a, one byte and 127 two-byte letters make 255;
    // with ab, 2 + 84 * 3 is 254; with abc, 3 + 63 * 4 is 255. One more letter would pass 256 each
    // time.
    for (const Row& row : {Row{"", true, {}}, Row{"x", true, {"Response 200 x"}}, Row{"x", false, {"Response 200"}},
                           Row{b255, true, {"Response 200 " + b255}},
                           Row{b256, true, {"Response 200 " + b256 + "..."}},
                           Row{b1000, true, {"Response 200 " + b1000.substr(0, 256) + "..."}},
                           // A letter that byte 256 would split is left out whole: the
                           // kept text is the longest run of whole characters within 256 bytes.
                           Row{ru, true, {"Response 200 " + ru.substr(0, 256) + "..."}},
                           Row{"a" + ru, true, {"Response 200 " + ("a" + ru).substr(0, 255) + "..."}},
                           Row{"ab" + euro, true, {"Response 200 " + ("ab" + euro).substr(0, 254) + "..."}},
                           Row{"abc" + clef, true, {"Response 200 " + ("abc" + clef).substr(0, 255) + "..."}},
                           Row{std::string(255, 'd') + "\xD0\x96", true,
                               {"Response 200 " + std::string(255, 'd') + "..."}}}) {
        LogCapture log;
        auto reply = Response(row.body, 200, "text/plain", row.logBody);
        EXPECT_EQ(log.messages(el::Level::Info), row.logged);
        // Counts the captured lines of all levels, so a message at a level other than Info would
        // show up here.
        EXPECT_EQ(log.lines().size(), row.logged.size());
        EXPECT_EQ(reply->get_response_code(), 200);
        EXPECT_EQ(reply->get_content(), row.body);
        EXPECT_EQ(reply->get_header("content-type"), "text/plain");
        EXPECT_FALSE(reply->has_header("Access-Control-Allow-Origin"));
    }
}

TEST(Responses, StatusResponseHasNoBodyAndAnEmptyContentType)
{
    LogCapture log;
    auto reply = statusResponse(404);
    EXPECT_TRUE(log.lines().empty());
    EXPECT_EQ(reply->get_response_code(), 404);
    EXPECT_EQ(reply->get_content(), "");
    ASSERT_TRUE(reply->has_header("Content-Type"));
    EXPECT_EQ(reply->get_header("Content-Type"), "");
    EXPECT_EQ(reply->get_headers().size(), 1u);
}

TEST(Responses, ErrorResponseBodyHeadersAndDebugLine)
{
    LogCapture log;
    auto reply = ErrorResponse(1200, "Not found", 404);
    const std::string body = "{\"code\":1200,\"message\":\"Not found\"}";
    EXPECT_EQ(reply->get_response_code(), 404);
    EXPECT_EQ(reply->get_content(), body);
    EXPECT_EQ(reply->get_header("Content-Type"), "text/json");
    EXPECT_FALSE(reply->has_header("Access-Control-Allow-Origin"));
    EXPECT_EQ(log.messages(el::Level::Debug), std::vector<std::string>{"ErrorResponse 404 " + body});

    // The code may be negative, and quotes and backslashes in the message are escaped so that the
    // body stays valid JSON.
    auto escaped = ErrorResponse(-1, "a\"b\\c", 500);
    EXPECT_EQ(escaped->get_content(), "{\"code\":-1,\"message\":\"a\\\"b\\\\c\"}");
}

TEST(Responses, JsonResponse)
{
    auto reply = jsonResponse(hoardix::Json::String{"abc", {}}, 201);
    EXPECT_EQ(reply->get_content(), "\"abc\"");
    EXPECT_EQ(reply->get_response_code(), 201);
    EXPECT_EQ(reply->get_header("Content-Type"), "content/json");
    EXPECT_FALSE(reply->has_header("Access-Control-Allow-Origin"));
    // The encoder's exception for an empty value reaches the caller instead of being turned into a
    // reply.
    EXPECT_THROW(jsonResponse(std::any(), 200), std::runtime_error);
}

TEST(Responses, HeadersReplaceRegardlessOfCase)
{
    auto reply = Response("", 200, "a/b");
    // Three calls on top of the content type set by Response leave two headers: x-one replaces
    // X-One, and CONTENT-TYPE replaces the a/b given above.
    reply->with_header("X-One", "1").with_header("x-one", "2").with_header("CONTENT-TYPE", "c/d");
    EXPECT_EQ(reply->get_header("X-ONE"), "2");
    EXPECT_EQ(reply->get_header("content-type"), "c/d");
    EXPECT_EQ(reply->get_headers().size(), 2u);
}

TEST(Responses, SecretMembersAreBlankedInTheLogOnly)
{
    struct Row {
        std::string body;
        std::string logged;
    };
    // Nine characters, 240 letters and two more make 251 bytes, so the cut at 256 falls right
    // after the five characters of "pin" with its quotes. With the value blanked the body is 263
    // bytes, still long enough to be cut.
    const std::string longPrefix = "{\"data\":\"" + std::string(240, 'd') + "\",";
    // A secret is found by its member name, at any depth and with exact case, so Pin is kept, and
    // so is pin as a value. Its whole value becomes "***", be it a string with an escaped quote, a
    // number, null or a list with a bracket inside a string; the spacing around the colon stays.
    // Text that isn't JSON is logged as it is.
    for (const Row& row : {
             Row{"{\"pin\":\"1234\",\"usi\":\"A\"}", "{\"pin\":\"***\",\"usi\":\"A\"}"},
             Row{"{\"a\":{\"newPin\" : \"x\\\"y\"},\"old\":12,\"new\":[1,{\"k\":\"}\"}]}",
                 "{\"a\":{\"newPin\" : \"***\"},\"old\":\"***\",\"new\":\"***\"}"},
             Row{"[{\"password\":null},{\"currentCertKeyPin\":\"p\"}]",
                 "[{\"password\":\"***\"},{\"currentCertKeyPin\":\"***\"}]"},
             Row{"{\"Pin\":\"kept\",\"text\":\"pin\"}", "{\"Pin\":\"kept\",\"text\":\"pin\"}"},
             Row{"not json: pin", "not json: pin"},
             // The secret straddles the cut: it is blanked before cutting.
             Row{longPrefix + "\"pin\":\"" + std::string(40, 's') + "\"}",
                 (longPrefix + "\"pin\":\"***\"}").substr(0, 256) + "..."},
         }) {
        LogCapture log;
        auto reply = Response(row.body, 200, "text/json");
        EXPECT_EQ(reply->get_content(), row.body);
        EXPECT_EQ(log.messages(el::Level::Info), std::vector<std::string>{"Response 200 " + row.logged}) << row.body;
    }
}

}  // namespace
