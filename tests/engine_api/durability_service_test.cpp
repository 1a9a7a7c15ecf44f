// What a running service stores and refuses: a key is kept with its record or
// not at all, a request is checked whole before its key is made, an import
// of a stored key changes nothing, and what the service creates is private.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "ServiceClient.h"

namespace {

using namespace enginetest;
using hoardix::Json;

// The cast is by value and throws std::bad_any_cast when the field is not a Json::String, so a
// reply of the wrong shape ends the test there instead of comparing as an empty text.
std::string text(const Json::Dict& object, const std::string& key)
{
    return std::any_cast<Json::String>(object.at(key)).text;
}

Json::String string(const std::string& value)
{
    return Json::String{value, {}};
}

// Permission bits of the path itself: lstat does not follow a symbolic link. A path that cannot be
// read gives 0, which equals neither 0700 nor 0600, so a missing file fails the comparison. The
// mask 07777 also keeps the setuid, setgid and sticky bits, so a folder with mode 02700 would not
// pass as 0700.
unsigned mode(const std::filesystem::path& path)
{
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// Logs in before each test and sends every request with that token. The tests do not assume an
// empty store: they compare with a listing taken at their start or look for the usi they made
// themselves.
class Durability : public ::testing::Test {
protected:
    void SetUp() override { token = service().logIn(); }

    testhttp::Reply send(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return service().send(method, path, body, token);
    }

    // The usis in the order the service lists them. The refusal test compares whole vectors, so it
    // relies on that order staying the same between two calls with no change in between.
    std::vector<std::string> keys()
    {
        std::vector<std::string> usis;
        const testhttp::Reply reply = send("GET", "/api/kmanager/domestic/keys");
        EXPECT_EQ(reply.status, 200);
        for (const std::any& entry : std::any_cast<Json::List>(Json::parse(reply.body)))
            usis.push_back(text(std::any_cast<Json::Dict>(entry), "usi"));
        return usis;
    }

    // The raw body, so comparing two calls shows a changed request as well as an added or removed
    // one.
    std::string requests() { return send("GET", "/api/storage/current/csrs").body; }

    std::filesystem::path profile() const { return service().work() / "home" / ".Talvex"; }
    std::filesystem::path keysFolder() const { return profile() / "crypto_storage" / "default"; }

    std::string token;
};

TEST_F(Durability, ARequestIsCheckedWholeBeforeItsKeyIsMade)
{
    const std::vector<std::string> before = keys();
    const std::string storedRequests = requests();
    struct Case {
        std::string fields;
        std::string said;
    };
    // Each case has one fault and the exact words expected for it. Most put a valid part first,
    // such as CN=Requester before O, so a check that stopped after the first part would let them
    // through. In "1.3.6.1.5.5.7.3.2." the last dot leaves an empty number at the end; in "7.1"
    // the first arc is outside the 0 to 2 that OIDs allow.
    const std::vector<Case> cases = {
        {"\"subjectName\":\"CN=Requester;O\"", "subject part \"O\" is not name=value"},
        {"\"subjectName\":\"CN=Requester;=x\"", "subject part \"=x\" is not name=value"},
        {"\"subjectName\":\"CN=Requester;NoSuchName=x\"", "subject part \"NoSuchName=x\": \"NoSuchName\" is no known attribute name or OID"},
        {"\"subjectName\":\"CN=Requester\",\"extKeyUsage\":[\"1.3.6.1.5.5.7.3.2\",\"\"]",
         "extended key usage \"\": OID \"\" is not numbers joined by single dots"},
        {"\"subjectName\":\"CN=Requester\",\"extKeyUsage\":[\"1.3.6.1.5.5.7.3.2.\"]",
         "extended key usage \"1.3.6.1.5.5.7.3.2.\": OID \"1.3.6.1.5.5.7.3.2.\" is not numbers joined by single dots"},
        {"\"subjectName\":\"CN=Requester\",\"extKeyUsage\":[\"clientAuth\"]",
         "extended key usage \"clientAuth\": OID \"clientAuth\" is not numbers joined by single dots"},
        {"\"subjectName\":\"CN=Requester\",\"attribute\":{\"oid\":\"7.1\",\"value\":\"v\"}",
         "attribute \"7.1\": OID \"7.1\": the first arc is 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fields);
        const testhttp::Reply reply =
            send("POST", "/api/storage/current/csrs", "{" + c.fields + ",\"newPin\":\"request-pin-1\"}");
        EXPECT_EQ(reply.status, 500);
        EXPECT_EQ(errorCode(reply), 1148) << reply.body;
        const std::string message = errorMessage(reply);
        EXPECT_NE(message.find("Invalid certificate request: " + c.said), std::string::npos) << message;
        // The message must give the reason without the text "OID::" in it.
        EXPECT_EQ(message.find("OID::"), std::string::npos) << message;
        // Nothing was stored: no key, no record, no request.
        EXPECT_EQ(keys(), before);
        EXPECT_EQ(requests(), storedRequests);
    }
    // Counts the records on disk, apart from what the service reports. The extension of
    // "x.json.digest" is ".digest", so digests are not counted. The sizes match only while every
    // listed key has its record, so a key left behind without one would fail this too.
    const std::vector<std::filesystem::path> records = [&] {
        std::vector<std::filesystem::path> found;
        for (const auto& entry : std::filesystem::directory_iterator(keysFolder()))
            if (entry.path().extension() == ".json")
                found.push_back(entry.path());
        return found;
    }();
    EXPECT_EQ(records.size(), before.size());

    // The same fields without the faults make a request and its key.
    const testhttp::Reply made = send("POST", "/api/storage/current/csrs",
                                      "{\"subjectName\":\"CN=Requester;O=Talvex Test\","
                                      "\"extKeyUsage\":[\"1.3.6.1.5.5.7.3.2\"],\"newPin\":\"request-pin-1\","
                                      "\"attribute\":{\"oid\":\"\",\"value\":\"\"}}");
    // An attribute with both oid and value empty is accepted here, unlike the empty extended key
    // usage above.
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string usi = text(jsonObject(made.body), "usi");
    const std::vector<std::string> after = keys();
    EXPECT_NE(std::find(after.begin(), after.end(), usi), after.end());
    EXPECT_EQ(send("GET", "/api/kmanager/domestic/keys/" + usi).status, 200);
}

TEST_F(Durability, ImportOfAStoredKeyIsRefusedAndChangesNothing)
{
    const std::string pin = "stored-pin-123";
    const std::string usi = createKey(token, "stored key", pin);
    testhttp::Reply reply = send("POST", "/api/kmanager/domestic/keys/" + usi + "/export", Json::encodeString(pin));
    ASSERT_EQ(reply.status, 200) << reply.body;
    const std::string container = text(jsonObject(reply.body), "value");
    // Taken before the import, which asks for the name "renamed": had the import overwritten the
    // record, the later comparison would show it.
    const std::string record = send("GET", "/api/kmanager/domestic/keys/" + usi).body;

    reply = send("POST", "/api/kmanager/domestic/keys/import",
                 Json::encodeObject({{"key", string(container)}, {"pin", string(pin)}, {"name", string("renamed")}}));
    EXPECT_EQ(reply.status, 409) << reply.body;
    // The refusal names the key already stored, and its body holds nothing but that usi.
    EXPECT_EQ(reply.body, Json::encodeObject({{"usi", string(usi)}}));
    EXPECT_NE(service().log().find("1140 " + usi), std::string::npos);

    // The stored key keeps its record (name) and its PIN.
    EXPECT_EQ(send("GET", "/api/kmanager/domestic/keys/" + usi).body, record);
    // The self-test is given the original PIN, so it shows that the key still opens with it after
    // the refused import.
    EXPECT_EQ(send("POST", "/api/kmanager/domestic/keys/" + usi + "/selftest", Json::encodeString(pin)).status, 200);
    const std::vector<std::string> listed = keys();
    EXPECT_EQ(std::count(listed.begin(), listed.end(), usi), 1);
}

TEST_F(Durability, AKeyWithoutItsRecordIsRemovedWithItsPin)
{
    const std::string pin = "orphan-pin-123";
    const std::string usi = createKey(token, "orphan", pin);
    // As a save stopped between the key and its record leaves it.
    std::filesystem::remove(keysFolder() / (usi + ".json"));
    // The digest goes with its record, so that only the key is left.
    std::filesystem::remove(keysFolder() / (usi + ".json.digest"));
    std::vector<std::string> listed = keys();
    // The key is still listed although reading it gives 404: the listing does not need the record,
    // and this is how such a key can be found and deleted.
    ASSERT_NE(std::find(listed.begin(), listed.end(), usi), listed.end());
    EXPECT_EQ(send("GET", "/api/kmanager/domestic/keys/" + usi).status, 404);

    // The wrong PIN has to be tried first, while the key still exists. It shows that a missing
    // record does not lift the PIN check on deletion.
    testhttp::Reply reply = send("DELETE", "/api/kmanager/domestic/keys/" + usi, Json::encodeString("wrong-pin-123"));
    EXPECT_EQ(errorCode(reply), 1033) << reply.body;
    reply = send("DELETE", "/api/kmanager/domestic/keys/" + usi, Json::encodeString(pin));
    EXPECT_EQ(reply.status, 200) << reply.body;
    listed = keys();
    EXPECT_EQ(std::find(listed.begin(), listed.end(), usi), listed.end());
}

TEST_F(Durability, FoldersAndFilesMadeLaterArePrivate)
{
    // The store's folders removed under the running service come back private.
    std::filesystem::remove_all(profile() / "storage");
    const testhttp::Reply made =
        send("POST", "/api/storage/current/csrs", "{\"subjectName\":\"CN=Private\",\"newPin\":\"private-pin-1\"}");
    ASSERT_EQ(made.status, 200) << made.body;
    const std::string usi = text(jsonObject(made.body), "usi");
    // This local path hides the fixture's requests() for the rest of the test.
    const std::filesystem::path requests = profile() / "storage" / "base" / "requests";
    // All three levels are checked, since one request has to make the whole chain again and a
    // parent could get wider rights than the folder inside it.
    for (const std::filesystem::path& folder : {profile() / "storage", profile() / "storage" / "base", requests})
        EXPECT_EQ(mode(folder), 0700u) << folder;
    for (const std::filesystem::path& file :
         {requests / (usi + ".json"), requests / (usi + ".json.digest"), requests / ".integrity.writer.lock",
          keysFolder() / (usi + ".json"), keysFolder() / ".integrity.writer.lock", profile() / "init_files" / "keyBoxPrng"})
        EXPECT_EQ(mode(file), 0600u) << file;
}

}  // namespace
