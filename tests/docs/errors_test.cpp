// docs/errors.md against a running `Talvex --no-gui start`: requests wrong
// in one way each get the status, the code and the message that the
// document's row for them shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "HttpClient.h"
#include "Program.h"
#include "ServiceClient.h"
#include "SessionSupport.h"

namespace {

using namespace enginetest;

// A table row of the document: its first column (a code or an HTTP
// status), its second (the HTTP status of a code) and the whole line.
struct Row {
    std::string first;
    std::string second;
    std::string line;
};

std::vector<Row> documentRows()
{
    std::vector<Row> rows;
    std::istringstream in(testservice::readFile(TALVEX_ERRORS_DOCUMENT));
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("| ", 0) != 0)
            continue;
        std::vector<std::string> cells;
        std::istringstream cellsIn(line.substr(1));
        for (std::string cell; std::getline(cellsIn, cell, '|');) {
            const size_t begin = cell.find_first_not_of(' ');
            const size_t end = cell.find_last_not_of(' ');
            cells.push_back(begin == std::string::npos ? "" : cell.substr(begin, end - begin + 1));
        }
        if (cells.size() >= 2 && !cells[0].empty() && cells[0].find_first_not_of("0123456789") == std::string::npos)
            rows.push_back({cells[0], cells[1], line});
    }
    return rows;
}

// One request wrong in one way, and what the document says it answers:
// `code` names a row of the code tables (its HTTP column the status, 500 for
// an engine status), or 0 for a row of the HTTP layer's table keyed by
// `status`; `text` is the start of the message (or of the plain body) that
// the row quotes.
struct Case {
    std::string name;
    std::string method;
    std::string path;  // {KEY} stands for the key's USI
    std::string body;
    std::vector<std::string> headers;  // {TOKEN} stands for the session token
    int code = 0;
    int status = 0;
    std::string text;
    std::string raw = "";  // a request written as it stands instead
    bool noKeyBox = false;  // sent while the account has no PRNG key box
};

class ErrorsDocument : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        token = service().logIn();
        key = createKey(token, "errors-document-key", keyPin);
        // Kept for the session: verifying with the key opens no window.
        service().send("POST", "/api/engine/domestic/keys/" + key + "/pin", "{\"pin\":\"" + keyPin + "\"}", token);
    }

    static std::string replaced(std::string text, const std::string& mark, const std::string& value)
    {
        for (size_t at = text.find(mark); at != std::string::npos; at = text.find(mark, at + value.size()))
            text.replace(at, mark.size(), value);
        return text;
    }

    static testhttp::Reply sendCase(const Case& c)
    {
        if (!c.raw.empty()) {
            // The status line of the answer to a request written as it stands.
            const std::string answer = testhttp::raw(service().port, c.raw);
            testhttp::Reply reply;
            if (answer.rfind("HTTP/1.1 ", 0) == 0)
                reply.status = std::stol(answer.substr(9, 3));
            const size_t body = answer.find("\r\n\r\n");
            reply.body = body == std::string::npos ? "" : answer.substr(body + 4);
            return reply;
        }
        testhttp::Request request;
        request.method = c.method;
        request.path = replaced(c.path, "{KEY}", key);
        request.body = c.body;
        for (const std::string& header : c.headers)
            request.headers.push_back(replaced(header, "{TOKEN}", token));
        return testhttp::send(service().port, request);
    }

    static std::string token;
    static std::string key;
    static const std::string keyPin;
};

std::string ErrorsDocument::token;
std::string ErrorsDocument::key;
const std::string ErrorsDocument::keyPin = "key-pin-12345";

const std::string verify = "/api/engine/domestic/keys/{KEY}/verifyData";
const std::string signature64 = std::string(86, 'A') + "==";
const std::string newKey = "/api/engine/domestic/keys";
const std::string keyFields = "\"name\":\"errors-document\",\"algorithm\":\"gostr34102012-gostr34112012-256\"";
const std::string curveA = "\"params\":\"gostr34102012-256-cryptoProAParamSet\"";
const std::string unknownCurve = "Application error occurred: OID for curve with name '";

TEST_F(ErrorsDocument, EachWrongRequestAnswersItsRow)
{
    const std::vector<std::string> token = {"authToken: {TOKEN}"};
    const std::vector<Case> cases = {
        {"no token", "GET", "/api/kmanager/domestic/keys", "", {}, 1148, 0,
         "Application error occurred: Invalid token: length less than 10 ("},
        {"a short token", "GET", "/api/kmanager/domestic/keys", "", {"authToken: ABCDEFG"}, 1148, 0,
         "Application error occurred: Invalid token: length less than 10 ("},
        {"a token with a character no token has", "GET", "/api/kmanager/domestic/keys", "",
         {"authToken: ABCDEFGHIJ-KLMNOP"}, 1148, 0, "Application error occurred: Invalid usi"},
        {"a token that is not base32", "GET", "/api/kmanager/domestic/keys", "", {"authToken: abcdefghijklmnop"},
         1148, 0, "Application error occurred: base32_decode: invalid base32 character "},
        {"a body that is not JSON", "POST", verify, "{\"data\":", token, 1148, 0,
         "Application error occurred: Can not decode JSON"},
        {"a member missing", "POST", verify, "{\"data\":\"SGVsbG8=\"}", token, 1148, 0,
         "Application error occurred: No key \""},
        {"a member of the wrong kind", "POST", verify, "{\"data\":5,\"signature\":\"" + signature64 + "\"}", token,
         1148, 0, "Application error occurred: bad any_cast"},
        {"a number where the PIN store takes a string", "POST", "/api/engine/domestic/keys/{KEY}/pin",
         "{\"pin\":5}", token, 1166, 0, "Error while saving parameters for "},
        {"base64 that is none", "POST", verify, "{\"data\":\"S*G8\",\"signature\":\"" + signature64 + "\"}", token,
         1148, 0, "Application error occurred: Invalid base64 text"},
        {"an unknown curve of a new key", "POST", newKey,
         "{" + keyFields + ",\"params\":\"no-such-curve\",\"pin\":\"key-pin-12345\"}", token, 1148, 0, unknownCurve},
        {"an unknown curve of a public key", "POST", "/api/engine/gostr34102012-gostr34112012-256/verifyData",
         "{\"curve\":\"no-such-curve\",\"data\":\"SGVsbG8=\",\"signature\":\"" + signature64 + "\",\"publicKey\":\"" +
             signature64 + "\"}",
         token, 1148, 0, unknownCurve},
        {"a certificate that is neither PEM nor DER", "POST", "/api/storage/current/certs",
         "{\"value\":\"SGVsbG8sIFRhbHZleAo=\"}", token, 1148, 0, "Application error occurred: Decoding failed with PEM"},
        {"a new key's PIN too short", "POST", newKey, "{" + keyFields + "," + curveA + ",\"pin\":\"short12\"}", token,
         26, 0, "ERROR_PIN"},
        {"a new key's PIN too long", "POST", newKey,
         "{" + keyFields + "," + curveA + ",\"pin\":\"" + std::string(65, 'p') + "\"}", token, 26, 0, "ERROR_PIN"},
        {"a changed PIN too short", "PUT", "/api/kmanager/domestic/keys/{KEY}/pin",
         "{\"old\":\"" + keyPin + "\",\"new\":\"short12\"}", token, 26, 0, "ERROR_PIN"},
        {"a short signature", "POST", verify, "{\"data\":\"SGVsbG8=\",\"signature\":\"AAAA\"}", token, 1185, 0,
         "Invalid size "},
        {"a wrong signature", "POST", verify, "{\"data\":\"SGVsbG8=\",\"signature\":\"" + signature64 + "\"}", token,
         1126, 0, "Data not verified"},
        {"a log-in without windows before the first key box", "POST", "/api/authenticate/user",
         sessiontest::ownIdentity("prng-password-1"), {}, 1167, 0, "{\"arguments\":[],\"type\":\"biorng\"}", "", true},
        {"an unknown key", "GET", "/api/kmanager/domestic/keys/AAAA", "", token, 1200, 0, ""},
        {"a method the route does not take", "PUT", verify, "", token, 0, 501, ""},
        {"an unknown route", "GET", "/api/nothing/here", "", {}, 0, 404, "Not Found"},
        {"a web page's request", "GET", "/api/engine/version", "", {"Origin: http://example.org"}, 0, 403,
         "Forbidden"},
        {"a foreign Host", "GET", "/api/engine/version", "", {"Host: example.org"}, 0, 403, "Forbidden"},
        {"a body over the limit", "", "", "", {}, 0, 413, "Payload Too Large",
         "POST /api/engine/hash/x HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nContent-Length: 104857601\r\n\r\n"},
        {"two lengths", "", "", "", {}, 0, 400, "Bad Request",
         "POST /api/engine/hash/x HTTP/1.1\r\nHost: 127.0.0.1:{PORT}\r\nContent-Length: 1\r\nContent-Length: 1\r\n\r\nx"},
    };
    const std::vector<Row> rows = documentRows();
    ASSERT_FALSE(rows.empty()) << "no table rows in " << TALVEX_ERRORS_DOCUMENT;
    for (Case c : cases) {
        SCOPED_TRACE(c.name);
        c.raw = replaced(c.raw, "{PORT}", std::to_string(service().port));
        // The document's row: the code's (the one quoting the text when
        // the code has several), or the status's in the HTTP layer's table.
        const Row* row = nullptr;
        for (const Row& candidate : rows) {
            const bool keyed = c.code != 0 ? candidate.first == std::to_string(c.code)
                                           : candidate.first == std::to_string(c.status);
            if (keyed && (row == nullptr || candidate.line.find(c.text) != std::string::npos))
                row = &candidate;
        }
        ASSERT_NE(row, nullptr) << "docs/errors.md has no row for " << (c.code != 0 ? c.code : c.status);
        if (!c.text.empty()) {
            EXPECT_NE(row->line.find(c.text), std::string::npos) << "the row does not quote `" << c.text << "`";
        }

        // The account's key box set aside, as before its first log-in.
        const std::filesystem::path box = std::filesystem::path(std::getenv("HOME")) / ".Talvex" / "init_files";
        const std::filesystem::path aside = box.string() + "-aside";
        if (c.noKeyBox)
            std::filesystem::rename(box, aside);
        const testhttp::Reply reply = sendCase(c);
        if (c.noKeyBox)
            std::filesystem::rename(aside, box);
        if (c.code == 0) {
            EXPECT_EQ(reply.status, c.status) << reply.body;
            EXPECT_EQ(reply.body.rfind(c.text, 0), 0u) << reply.body;
            continue;
        }
        const bool engineStatus = row->second.find_first_not_of("0123456789") != std::string::npos;
        EXPECT_EQ(std::to_string(reply.status), engineStatus ? "500" : row->second) << reply.body;
        if (reply.status == 404 || reply.status == 401) {
            EXPECT_EQ(reply.body, "");
            continue;
        }
        const hoardix::Json::Dict answer = jsonObject(reply.body);
        EXPECT_EQ(std::any_cast<int>(answer.at("code")), c.code) << reply.body;
        const std::string message = errorMessage(reply);
        EXPECT_EQ(message.rfind(c.text, 0), 0u) << message;
    }
}

}  // namespace

namespace {

using namespace enginetest;

// The row of the code that quotes the text; null when there is none.
std::optional<std::string> rowQuoting(int code, const std::string& text)
{
    for (const Row& row : documentRows())
        if (row.first == std::to_string(code) && row.line.find(text) != std::string::npos)
            return row.line;
    return std::nullopt;
}

// A given PIN shorter than 8 or longer than 64 bytes is a wrong PIN: it
// costs an attempt, as the row of 1033 says.
TEST_F(ErrorsDocument, APinOfTheWrongLengthCostsAnAttempt)
{
    const std::string usi = createKey(token, "errors-document-lengths", keyPin);
    const std::string keyPath = "/api/engine/domestic/keys/" + usi;
    const std::optional<std::string> row = rowQuoting(1033, "password is incorrect, attempts left: N");
    ASSERT_TRUE(row) << "no row of 1033 quotes the attempts left";
    EXPECT_NE(row->find("shorter than 8 or longer than 64 characters"), std::string::npos) << *row;
    EXPECT_NE(row->find("costs an attempt"), std::string::npos) << *row;
    const std::pair<std::string, int> cases[] = {{"seven77", 9}, {std::string(65, 'p'), 8}};
    for (const auto& [pin, left] : cases) {
        SCOPED_TRACE(pin.size());
        service().send("POST", keyPath + "/pin", "{\"pin\":\"" + pin + "\"}", token);
        const testhttp::Reply reply = service().send("POST", keyPath + "/signData", "SGVsbG8=", token);
        EXPECT_EQ(errorCode(reply), 1033) << reply.body;
        EXPECT_EQ(errorMessage(reply), "entering given password : password is incorrect, attempts left: " +
                                           std::to_string(left));
    }
}

// Ten wrong key box passwords at the log-in refuse every later log-in, the
// right password included, until the service restarts, as the row says.
TEST_F(ErrorsDocument, TenWrongKeyBoxPasswordsLockTheLogInUntilARestart)
{
    const std::string message = "getting password from user : ran out of password attempts";
    const std::optional<std::string> row = rowQuoting(1024, message);
    ASSERT_TRUE(row) << "no row of 1024 quotes the log-in's message";
    EXPECT_NE(row->find("`Talvex stop`"), std::string::npos) << *row;
    EXPECT_NE(row->find("`systemctl --user restart talvex.service`"), std::string::npos) << *row;
    for (int left = 9; left >= 1; --left) {
        const testhttp::Reply reply =
            service().send("POST", "/api/authenticate/user", sessiontest::ownIdentity("wrong-password-1"));
        ASSERT_EQ(errorCode(reply), 1033) << reply.body;
        EXPECT_NE(errorMessage(reply).find("attempts left: " + std::to_string(left)), std::string::npos)
            << reply.body;
    }
    for (const std::string password : {"wrong-password-1", "prng-password-1"}) {
        SCOPED_TRACE(password);
        const testhttp::Reply reply =
            service().send("POST", "/api/authenticate/user", sessiontest::ownIdentity(password));
        EXPECT_EQ(errorCode(reply), 1024) << reply.body;
        EXPECT_EQ(errorMessage(reply), message);
    }
    service().restart();
    EXPECT_NO_THROW(service().logIn());
}

}  // namespace
