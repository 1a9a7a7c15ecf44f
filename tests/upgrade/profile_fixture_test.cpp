// Profiles made by earlier releases (tests/data/profiles/<commit>/, one
// folder each) open in this build: `Talvex --no-gui start` on a copy, a
// log-in with the profile's PRNG password, the kept signatures verify
// (engine, utm and XML), every key signs, and afterwards the profile differs
// from the copy only where the table below allows.
#include <fnmatch.h>
#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "HttpClient.h"
#include "Program.h"
#include "SessionSupport.h"
#include "TemporaryHome.h"
#include "hoardix/Json.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using hoardix::Json;

// What a run of the service may do to a stored file, by path below the
// profile (fnmatch patterns, "*" crossing "/"). Everything else must stay
// byte for byte.
struct Allowed {
    const char* pattern;
    const char* what;
};
const Allowed allowed[] = {
    {"home/.Talvex/service.pid", "the running service's id and lock"},
    {"home/.Talvex/tokens/*", "token markers: a start removes them, a log-in makes one"},
    {"home/.Talvex/logs/*", "the log"},
    {"home/.Talvex/init_files/keyBoxPrng*", "the PRNG key box and its mirror: the generator moves on"},
    {"home/.Talvex/crypto_storage/*.key", "key files on use (opened with their PIN, written back)"},
    {"home/.Talvex/crypto_storage/*/checksum*", "the key storage's checksum and its mirror, over the key files"},
    {"home/.Talvex/storage/*/.integrity.writer.lock", "a store folder's writer lock, made where a start ends a stopped write"},
};

// Files of the test itself in the copy: the children's output.
bool ownFile(const std::string& relative) { return ::fnmatch("home/child-*.out", relative.c_str(), 0) == 0; }

// The first matching pattern settles it, and the answer is the same whether the file changed, went
// away or is new; the comparison at the end of the test asks this for all three.
bool mayChange(const std::string& relative)
{
    for (const Allowed& a : allowed)
        if (::fnmatch(a.pattern, relative.c_str(), 0) == 0)
            return true;
    return false;
}

// Reads each regular file whole into a map from its path below root to its content, so two
// snapshots can be compared in both directions after the service has ended.
std::map<std::string, std::string> tree(const fs::path& root)
{
    std::map<std::string, std::string> files;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        // Paths are taken relative to root because the root is a temporary folder, while the
        // patterns of the table start at "home/".
        const std::string relative = fs::relative(entry.path(), root).string();
        // Files only: git keeps no empty folder, so a fresh checkout lacks
        // the profile's empty ones, which the service makes again.
        if (entry.is_regular_file() && !ownFile(relative))
            files[relative] = testservice::readFile(entry.path());
    }
    return files;
}

// Goes by the effective user id and falls back to the number itself, such as "1000", where the
// system has no account entry for it, as can happen in a container.
std::string accountName()
{
    const passwd* account = ::getpwuid(::geteuid());
    return account != nullptr ? account->pw_name : std::to_string(::geteuid());
}

// A value that is not a JSON string makes any_cast throw std::bad_any_cast, so a malformed
// kept.json fails the test instead of giving an empty text.
std::string text(const Json::Dict& object, const std::string& key)
{
    return std::any_cast<Json::String>(object.at(key)).text;
}
// any_cast needs the exact stored type and does not convert between integers, so both int64_t and
// int are handled; a value of another type throws.
int64_t number(const Json::Dict& object, const std::string& key)
{
    const std::any& value = object.at(key);
    return value.type() == typeid(int64_t) ? std::any_cast<int64_t>(value) : std::any_cast<int>(value);
}
// The value as a JSON string.
std::string quoted(const std::string& value)
{
    // Relies on the encoder writing no spaces. For the value ab the object is {"v":"ab"}, 10
    // characters; 5 are skipped in front and 10 - 6 = 4 are taken, which leaves "ab" with its
    // quotes and any escapes.
    const std::string object = Json::encodeObject({{"v", Json::String{value, {}}}});  // {"v":...}
    return object.substr(5, object.size() - 6);
}

// A folder counts as a fixture only when it holds kept/kept.json. The list is sorted because
// directory_iterator promises no order, and the tests should run in the same order on each
// machine.
std::vector<fs::path> fixtures()
{
    std::vector<fs::path> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(TALVEX_TEST_DATA) / "profiles"))
        if (fs::exists(entry.path() / "kept" / "kept.json"))
            found.push_back(entry.path());
    std::sort(found.begin(), found.end());
    return found;
}

class ProfileFixture : public ::testing::TestWithParam<fs::path> {
protected:
    // Until the log-in has stored a token, requests go out without the authToken header, as the
    // version poll and the log-in itself must. Afterwards the header is added here, so callers
    // don't pass it.
    testhttp::Reply send(const std::string& method, const std::string& path, const std::string& body = "")
    {
        testhttp::Request request;
        request.method = method;
        request.path = "/api" + path;
        request.body = body;
        if (!token.empty())
            request.headers.push_back("authToken: " + token);
        return testhttp::send(port, request);
    }

    testsupport::TemporaryHome home;
    uint16_t port = 0;
    std::string token;
};

// The order matters: lay out the copy, take the first snapshot, run and stop the service, take the
// second snapshot, compare.
TEST_P(ProfileFixture, OpensSignsAndKeepsEveryStoredFile)
{
    const fs::path fixture = GetParam();
    const Json::Dict kept = std::any_cast<Json::Dict>(Json::parse(testservice::readFile(fixture / "kept/kept.json")));
    port = static_cast<uint16_t>(number(kept, "port"));

    // The profile as it was left, under this account's name; the integrity
    // list of this build, as its installation writes it.
    fs::remove_all(home.home);
    // Both folders are removed first because fs::copy is called without an overwrite option and
    // would report an error on a file that already exists.
    fs::remove_all(home.common);
    fs::copy(fixture / "home", home.home, fs::copy_options::recursive);
    fs::copy(fixture / "common", home.common, fs::copy_options::recursive);
    const std::string account = text(kept, "account");
    // A folder below common/Talvex bears the name of the account that made the profile, so it is
    // renamed to the one this test runs under.
    if (account != accountName())
        fs::rename(home.common / "Talvex" / account, home.common / "Talvex" / accountName());
    // Taken after the rename, so that its paths already carry this account's name, and before the
    // integrity list is written and the service starts.
    const std::map<std::string, std::string> before = tree(home.root);
    testservice::writeIntegrityList(home.common / "Talvex",
                                    std::string(TALVEX_PROGRAM) + ": " + testservice::gostDigest(TALVEX_PROGRAM) + "\n");

    const fs::path profile = home.home / ".Talvex";
    // The working directory belongs to the whole process and is inherited by the programs it
    // starts.
    fs::current_path(profile);
    const fs::path windows = home.root / "windows";
    // This folder lies below the root and so shows up in the second snapshot; the last loop lets
    // new files under "windows/" pass for that reason.
    fs::create_directories(windows);
    testservice::writeFile(windows / "answers", "");  // no window may open
    ::setenv("TALVEX_FAKE_WINDOWS", windows.c_str(), 1);
    // Keys live 15 months from their making: the service's wall clock reads
    // the day after the profile was made, whenever the test runs.
    ::setenv("LD_PRELOAD", TALVEX_CLOCK_SHIFT, 1);
    ::setenv("TALVEX_CLOCK_AT", std::to_string(number(kept, "made") + 86400).c_str(), 1);
    {
        // The environment has to be complete before this line, since a child gets it at its start.
        // LD_PRELOAD has no effect on the test process, which is already loaded, so its own clocks
        // stay as they are.
        testservice::Child service({"--no-gui", "start"});
        const auto end = std::chrono::steady_clock::now() + 60s;
        // Polls every 50 ms for at most 60 s, and also stops when the service has ended, so a
        // failed start is reported at once rather than after the full minute.
        while (std::chrono::steady_clock::now() < end && service.running() &&
               send("GET", "/engine/version").status != 200)
            std::this_thread::sleep_for(50ms);
        // Asked once more, because the loop also ends on a timeout or a dead service.
        ASSERT_EQ(send("GET", "/engine/version").status, 200) << "serves on the profile's port " << port << "\n"
                                                              << service.output();

        const testhttp::Reply logIn = send("POST", "/authenticate/user", sessiontest::ownIdentity(text(kept, "prngPassword")));
        ASSERT_EQ(logIn.status, 200) << logIn.body;
        // From here on send() adds the token to each request.
        token = std::any_cast<Json::String>(Json::parse(logIn.body)).text;
        sessiontest::markToken(profile, token);

        const std::string data = text(kept, "data");
        // Each key is taken through the same round: give its PIN, verify the kept signature, sign
        // anew, verify the new signature, take the PIN back.
        for (const std::any& item : std::any_cast<Json::List>(kept.at("keys"))) {
            const Json::Dict key = std::any_cast<Json::Dict>(item);
            const std::string usi = text(key, "usi");
            SCOPED_TRACE(text(key, "name"));
            const testhttp::Reply pin =
                send("POST", "/engine/domestic/keys/" + usi + "/pin", "{\"pin\":" + quoted(text(key, "pin")) + "}");
            EXPECT_EQ(pin.status, 200) << pin.body;
            const auto verifies = [&](const std::string& signature) {
                return send("POST", "/engine/domestic/keys/" + usi + "/verifyData",
                            "{\"data\":" + quoted(data) + ",\"signature\":" + quoted(signature) + "}");
            };
            const testhttp::Reply old = verifies(text(key, "signature"));
            EXPECT_EQ(old.status, 200) << "the kept signature verifies: " << old.body;
            // The data goes as the raw request body here, while verifyData takes it as a quoted
            // JSON string.
            const testhttp::Reply signed_ = send("POST", "/engine/domestic/keys/" + usi + "/signData", data);
            ASSERT_EQ(signed_.status, 200) << "the key signs: " << signed_.body;
            std::string signature = signed_.body;
            // Accepts the signature either as a JSON string or as bare text; quotes left on would
            // be escaped into the next request.
            if (!signature.empty() && signature.front() == '"')
                signature = std::any_cast<Json::String>(Json::parse(signature)).text;
            EXPECT_EQ(verifies(signature).status, 200);
            EXPECT_EQ(send("DELETE", "/engine/domestic/keys/" + usi + "/pin").status, 200);
        }

        const Json::Dict utm = std::any_cast<Json::Dict>(kept.at("utm"));
        // This request names no key: the certificate travels with the signature.
        const testhttp::Reply utmVerified =
            send("POST", "/utm/verifyData",
                 "{\"data\":" + quoted(data) + ",\"signature\":" + quoted(text(utm, "signature")) +
                     ",\"cert\":" + quoted(text(utm, "cert")) + "}");
        EXPECT_EQ(utmVerified.status, 200) << "the kept utm signature and its chain verify: " << utmVerified.body;

        // Verification takes two requests: the first posts the parameters and returns a name for
        // them, the second posts the document under that name. The parameters are deleted at the
        // end.
        const testhttp::Reply parameters = send("POST", "/message/xml/verify/enveloped", "{\"signatureUri\":\"//ds:Signature\"}");
        ASSERT_EQ(parameters.status, 200) << parameters.body;
        const std::string set = std::any_cast<Json::String>(Json::parse(parameters.body)).text;
        const testhttp::Reply xml =
            send("POST", "/message/xml/verify/enveloped/" + set, testservice::readFile(fixture / "kept/signed.xml"));
        EXPECT_EQ(xml.status, 200) << "the kept XML signature verifies: " << xml.body;
        EXPECT_EQ(send("DELETE", "/message/xml/verify/enveloped/" + set).status, 200);

        EXPECT_EQ(send("DELETE", "/authenticate/user").status, 200);
        ::unsetenv("LD_PRELOAD");
        // LD_PRELOAD is removed just before, so the stop command runs on the real clock.
        EXPECT_EQ(testservice::run({"stop"}).status, 0);
        // The service itself must have ended, not just the stop command, or it could still be
        // writing while the second snapshot is read.
        EXPECT_NE(service.wait(30s), -1) << "the service ends on its stop signal\n" << service.output();
    }
    ::unsetenv("TALVEX_FAKE_WINDOWS");
    ::unsetenv("LD_PRELOAD");
    ::unsetenv("TALVEX_CLOCK_AT");

    // Every stored file is kept, or changed where the table allows.
    std::map<std::string, std::string> after = tree(home.root);
    // The list was written after the first snapshot, so its files would otherwise be reported as
    // new.
    after.erase("common/Talvex/integrity_list.txt");
    after.erase("common/Talvex/integrity_list.txt.digest");
    // This pass finds files that are gone or changed; new files can only be found by the second
    // pass, over the later snapshot.
    for (const auto& [path, content] : before) {
        const auto now = after.find(path);
        if (now == after.end()) {
            EXPECT_TRUE(mayChange(path)) << path << " is gone";
        } else if (now->second != content) {
            EXPECT_TRUE(mayChange(path)) << path << " changed";
        }
    }
    for (const auto& [path, content] : after) {
        if (before.count(path) == 0) {
            EXPECT_TRUE(mayChange(path) || path.rfind("windows/", 0) == 0) << path << " is new";
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Releases, ProfileFixture, ::testing::ValuesIn(fixtures()),
                         [](const ::testing::TestParamInfo<fs::path>& info) {
                             // Test names may hold only letters, digits and underscores, so the
                             // fixture's folder name must too: 1a2b3c becomes release_1a2b3c.
                             return "release_" + info.param.filename().string();
                         });

}  // namespace
