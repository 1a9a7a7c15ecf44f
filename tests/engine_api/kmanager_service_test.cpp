// The module "/kmanager" of a running `Talvex --no-gui start`, over real HTTP.
#include <gtest/gtest.h>

#include <filesystem>

#include "ServiceClient.h"

namespace {

using namespace enginetest;
using hoardix::Json;

// Throws when the member is missing or is not a JSON string (`any_cast` raises `bad_any_cast`), so
// a reply of an unexpected shape fails the test instead of yielding an empty text that a later
// comparison might accept.
std::string text(const Json::Dict& object, const std::string& key)
{
    return std::any_cast<Json::String>(object.at(key)).text;
}

// Logs in before each test and sends that session's token with each request made through `send`.
// The tests leave keys behind in the service, so a test compares with what it found or created
// itself and never expects an empty store.
class KeyManager : public ::testing::Test {
protected:
    void SetUp() override { token = service().logIn(); }

    // `path` is appended to the key collection's address: "" is the list itself, "/" + usi one
    // key, "/import" the import.
    testhttp::Reply send(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return service().send(method, "/api/kmanager/domestic/keys" + path, body, token);
    }

    // The usis in the order of the reply, which callers compare as well. The checks are EXPECT
    // because ASSERT cannot be used in a function that returns a value.
    std::vector<std::string> listed()
    {
        const testhttp::Reply reply = send("GET", "");
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-type"), "text/json");
        std::vector<std::string> usis;
        for (const std::any& entry : std::any_cast<Json::List>(Json::parse(reply.body)))
            usis.push_back(text(std::any_cast<Json::Dict>(entry), "usi"));
        return usis;
    }

    std::string token;
};

// Takes one key through its whole life, and the order matters: the container exported before the
// removal is what the import brings the key back from, and the metadata read at the start is what
// the imported key is compared with.
TEST_F(KeyManager, ListShowExportRemoveImport)
{
    // Each test program's run starts a fresh service: no keys yet.
    std::vector<std::string> before = listed();
    // The exact text of an empty list can be checked only when no earlier test in the same run has
    // left a key.
    if (before.empty()) {
        EXPECT_EQ(send("GET", "").body, "[]");
    }

    const std::string pin = "manager-pin-1";
    const std::string usi = createKey(token, "managed key", pin);
    std::vector<std::string> with = before;
    // Vectors compare in order, so this also demands that a new key is listed last.
    with.push_back(usi);
    EXPECT_EQ(listed(), with);

    testhttp::Reply reply = send("GET", "/" + usi);
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("content-type"), "text/json");
    const Json::Dict metadata = jsonObject(reply.body);
    // ASSERT, since the lines below read these members and would throw on a missing one.
    for (const char* key : {"usi", "name", "algorithm", "params", "publicKey", "creationDateTime", "notAfter"})
        ASSERT_EQ(metadata.count(key), 1u) << key << " in " << reply.body;
    EXPECT_EQ(text(metadata, "usi"), usi);
    EXPECT_EQ(text(metadata, "name"), "managed key");
    EXPECT_EQ(text(metadata, "params"), keyCurve);
    EXPECT_EQ(unbase64(text(metadata, "publicKey")).size(), 64u);
    for (const char* time : {"creationDateTime", "notAfter"}) {
        const std::string value = text(metadata, time);
        // A UTC time such as 2030-01-31T23:59:59Z has 20 characters: 10 for the date, the T, 8 for
        // the time and the Z. Only the length and the last letter are checked.
        EXPECT_EQ(value.size(), 20u) << value;
        EXPECT_EQ(value.back(), 'Z') << value;
    }
    reply = send("GET", "/" + usi + "/publicKey");
    EXPECT_EQ(text(jsonObject(reply.body), "value"), text(metadata, "publicKey"));

    // A PIN inside an object is no PIN: under --no-gui the window error.
    reply = send("POST", "/" + usi + "/export", Json::encodeObject({{"pin", Json::String{pin, {}}}}));
    EXPECT_EQ(errorCode(reply), 1167) << reply.body;
    reply = send("POST", "/" + usi + "/export", Json::encodeString(pin));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("content-type"), "text/plain");
    const std::string container = text(jsonObject(reply.body), "value");
    EXPECT_FALSE(unbase64(container).empty());

    // The generic parameter lookups of export and import find nothing.
    EXPECT_EQ(send("GET", "/" + usi + "/export").status, 404);
    EXPECT_EQ(send("GET", "/import").status, 404);

    // The removal reads its PIN as the export does: an object is refused with the same code, and
    // the list afterwards shows that the refused request removed nothing.
    reply = send("DELETE", "/" + usi, Json::encodeObject({{"pin", Json::String{pin, {}}}}));
    EXPECT_EQ(errorCode(reply), 1167) << reply.body;
    EXPECT_EQ(listed(), with);
    reply = send("DELETE", "/" + usi, Json::encodeString(pin));
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(listed(), before);
    reply = send("GET", "/" + usi);
    EXPECT_EQ(reply.status, 404);
    EXPECT_TRUE(reply.body.empty());

    // The export imports as the same key again.
    const auto importBody = [&](const std::optional<std::string>& name) {
        // Without a name the member is left out altogether, which is not the same request as one
        // with an empty name.
        Json::Dict body{{"key", Json::String{container, {}}}, {"pin", Json::String{pin, {}}}};
        if (name)
            body["name"] = Json::String{*name, {}};
        return Json::encodeObject(body);
    };
    // The refused import must leave nothing behind: the same container is imported next, and the
    // list then has to match exactly.
    reply = send("POST", "/import", importBody(std::nullopt));
    EXPECT_EQ(errorCode(reply), 1148) << reply.body;
    reply = send("POST", "/import", importBody(std::string("imported key")));
    ASSERT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(reply.header("content-type"), "text/json");
    EXPECT_EQ(text(jsonObject(reply.body), "usi"), usi);
    EXPECT_EQ(listed(), with);
    reply = send("GET", "/" + usi);
    // The name comes from the import request; the key was called "managed key" when it was
    // exported.
    EXPECT_EQ(text(jsonObject(reply.body), "name"), "imported key");
    EXPECT_EQ(text(jsonObject(reply.body), "publicKey"), text(metadata, "publicKey"));

    // The imported key signs and its public key verifies it.
    ASSERT_EQ(service()
                  .send("POST", "/api/engine/domestic/keys/" + usi + "/pin",
                        Json::encodeObject({{"pin", Json::String{pin, {}}}}), token)
                  .status,
              200);
    const std::string data = base64(bytesOf("imported"));
    // The body is the base64 data alone. The PIN is not in this request but was posted to the
    // key's "/pin" just before, under the same token.
    reply = service().send("POST", "/api/engine/domestic/keys/" + usi + "/signData", data, token);
    ASSERT_EQ(reply.status, 200) << reply.body;
    // Verification names no usi, only the public key read before the removal, so a success ties
    // the imported private key to the original pair.
    const Json::Dict verify{{"curve", Json::String{keyCurve, {}}},
                            {"data", Json::String{data, {}}},
                            {"signature", Json::String{reply.body, {}}},
                            {"publicKey", Json::String{text(metadata, "publicKey"), {}}}};
    EXPECT_EQ(service().send("POST", "/api/engine/" + keyAlgorithm + "/verifyData", Json::encodeObject(verify), token)
                  .status,
              200);

    // Nothing of the service's output shows the PIN or the container.
    const std::string log = service().log();
    // Finding a line that must be there shows that the log was really captured; on an empty log
    // the two searches below would pass without proving anything.
    EXPECT_NE(log.find("Register resource /api/kmanager/domestic/keys/import"), std::string::npos);
    EXPECT_EQ(log.find(pin), std::string::npos);
    // The first 40 characters are enough to find a container that was logged cut short.
    EXPECT_EQ(log.find(container.substr(0, 40)), std::string::npos);
}

// The self-test serves as the probe of the current PIN: 200 for the right one, 1033 for a wrong
// one, 1167 for none. The old PIN goes from 200 to 1033 across the change, and the new one must
// then give 200.
TEST_F(KeyManager, PinChangeAndKeyCheck)
{
    const std::string oldPin = "old-pin-12345";
    const std::string newPin = "new-pin-67890";
    const std::string usi = createKey(token, "changing", oldPin);

    EXPECT_EQ(send("POST", "/" + usi + "/selftest", Json::encodeString(oldPin)).status, 200);
    testhttp::Reply reply = send("POST", "/" + usi + "/selftest", Json::encodeString("wrong-pin-000"));
    EXPECT_EQ(errorCode(reply), 1033) << reply.body;
    EXPECT_EQ(errorCode(send("POST", "/" + usi + "/selftest")), 1167);

    // An empty body is no JSON; an empty object asks for the old PIN first.
    EXPECT_EQ(errorCode(send("PUT", "/" + usi + "/pin")), 1148);
    reply = send("PUT", "/" + usi + "/pin", "{}");
    EXPECT_EQ(errorCode(reply), 1167) << reply.body;
    // A missing old PIN and a missing new PIN share the code 1167, so only the message tells which
    // one was asked for.
    EXPECT_NE(errorMessage(reply).find("existent password"), std::string::npos) << reply.body;
    reply = send("PUT", "/" + usi + "/pin", Json::encodeObject({{"old", Json::String{oldPin, {}}}}));
    EXPECT_EQ(errorCode(reply), 1167) << reply.body;
    EXPECT_NE(errorMessage(reply).find("new password"), std::string::npos) << reply.body;

    reply = send("PUT", "/" + usi + "/pin",
                 Json::encodeObject({{"old", Json::String{oldPin, {}}}, {"new", Json::String{newPin, {}}}}));
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_EQ(errorCode(send("POST", "/" + usi + "/selftest", Json::encodeString(oldPin))), 1033);
    EXPECT_EQ(send("POST", "/" + usi + "/selftest", Json::encodeString(newPin)).status, 200);
    const std::string log = service().log();
    EXPECT_EQ(log.find(oldPin), std::string::npos);
    EXPECT_EQ(log.find(newPin), std::string::npos);
}

// Each log-in passes over the stored keys: a key whose record's digest file
// is gone is an integrity error and stays; one that no record file names is
// taken out and its key file kept aside in a 0700 folder.
TEST_F(KeyManager, ALogInDiscardsOnlyKeysThatNoRecordFileNames)
{
    const std::filesystem::path storage = service().work() / "home" / ".Talvex" / "crypto_storage" / "default";
    // `what` is also the name of the key created for the row, `removed` lists the extensions of
    // the files deleted from the storage, and `kept` says whether the key must survive the next
    // log-in.
    struct Row {
        const char* what;
        std::vector<const char*> removed;
        bool kept;
    };
    const std::vector<Row> rows = {
        {"record without digest", {".json.digest"}, true},
        {"digest without record", {".json"}, true},
        {"no record file", {".json", ".json.digest"}, false},
    };
    std::vector<std::string> usis;
    for (const Row& row : rows) {
        usis.push_back(createKey(token, row.what, "discard-pin-1"));
        for (const char* extension : row.removed) {
            // `remove` returns false when there was no such file, so a changed file layout stops
            // the test here rather than leaving a row that damaged nothing.
            ASSERT_TRUE(std::filesystem::remove(storage / (usis.back() + extension))) << extension;
        }
    }
    // The fixture's log-in came before the files were deleted, so a second one is needed to make
    // the pass over the keys; it handles all three rows at once.
    const std::string again = service().logIn();
    const testhttp::Reply reply = service().send("GET", "/api/kmanager/domestic/keys", "", again);
    ASSERT_EQ(reply.status, 200) << reply.body;
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        EXPECT_EQ(reply.body.find(usis[i]) != std::string::npos, rows[i].kept) << reply.body;
        bool aside = false;
        std::error_code none;
        // With the error code, a missing folder gives an empty loop instead of an exception, and
        // `aside` stays false. The dot after the usi keeps a longer usi with the same beginning
        // from matching.
        for (const auto& entry : std::filesystem::directory_iterator(storage / "discarded", none))
            aside = aside || entry.path().filename().string().rfind(usis[i] + ".", 0) == 0;
        EXPECT_EQ(aside, !rows[i].kept);
        // A key set aside is no key any more: its removal is not found.
        if (!rows[i].kept) {
            const testhttp::Reply removed = service().send("DELETE", "/api/kmanager/domestic/keys/" + usis[i],
                                                           Json::encodeString("discard-pin-1"), again);
            EXPECT_EQ(removed.status, 404) << removed.body;
        }
    }
    // An exact comparison: any further permission bit fails it, and so does a missing folder.
    EXPECT_EQ(std::filesystem::status(storage / "discarded").permissions(), std::filesystem::perms::owner_all);
    service().logOut(again);
}

TEST_F(KeyManager, UnknownKeys)
{
    struct Case {
        std::string method, path, body;
        long status;
        int64_t code;  // -1: no body
    };
    // Looking up an unknown key is a plain 404 without a body, while operations on one give 500
    // with code 2048. "/bad-usi" gets a code of its own, so it is not treated as merely unknown.
    // The import row supplies a name, because a missing one is refused with 1148 and the empty key
    // would not be what is tested.
    const std::vector<Case> cases = {
        {"GET", "/NOSUCHKEY", "", 404, -1},
        {"GET", "/NOSUCHKEY/publicKey", "", 500, 2048},
        {"DELETE", "/NOSUCHKEY", "\"some-pin-123\"", 500, 2048},
        {"POST", "/NOSUCHKEY/export", "\"some-pin-123\"", 500, 2048},
        {"POST", "/NOSUCHKEY/selftest", "\"some-pin-123\"", 500, 2048},
        {"GET", "/bad-usi", "", 500, 1148},
        {"POST", "/import", R"({"name":"n","key":""})", 500, 1184},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.method + " " + c.path);
        const testhttp::Reply reply = send(c.method, c.path, c.body);
        EXPECT_EQ(reply.status, c.status) << reply.body;
        // These replies must be empty, so there is no error code to parse from them.
        if (c.code == -1) {
            EXPECT_TRUE(reply.body.empty()) << reply.body;
        } else {
            EXPECT_EQ(errorCode(reply), c.code) << reply.body;
        }
    }
}

}  // namespace
