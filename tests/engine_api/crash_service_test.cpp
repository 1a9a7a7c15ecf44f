// A running service killed at each file call that a key creation, a request
// creation or a certificate add makes in the profile's stores; then started
// again: it serves, its store self-tests pass, every listed object reads,
// every listed key has its record, is counted against the generator's budget
// and can be removed with its PIN. Then each file call of a key's creation,
// import, removal and PIN change failing in a service that goes on: the
// answer is what the service started again holds. Each operation's calls
// are shared out among parts that run as tests of their own.
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "ClaimedPort.h"
#include "CryptoLibrary/Kernel/KeyBox.h"
#include "EngineTestSupport.h"
#include "HttpClient.h"
#include "OpensslCommand.h"
#include "Program.h"
#include "ServiceProfile.h"
#include "SessionSupport.h"
#include "TemporaryHome.h"
#include "TimeScale.h"
#include "hoardix/Codec.h"
#include "hoardix/Json.h"

namespace {

using hoardix::Json;

const std::string prngPassword = "prng-password-1";
const std::string pin = "crash-pin-12345";


// The parts each operation's kill rounds are shared out among.
constexpr int keyCreationParts = 3;
constexpr int requestCreationParts = 4;
constexpr int certificateAddParts = 2;
constexpr int keyImportParts = 2;
constexpr int listAddParts = 1;
constexpr int failedCallParts = 3;
const std::string newPin = "crash-pin-67890";

// A temporary of a writer: ".~<pid>-<n>" of the stores, "<name>.tmp-<pid>" of
// the key box, "<usi>.tmp" of the key storage.
bool isTemporary(const std::string& name)
{
    return name.rfind(".~", 0) == 0 || name.find(".tmp") != std::string::npos;
}

// The generated-keys count of a key box file; nullopt when the box does not
// open with the generator's password.
std::optional<uint32_t> boxCounter(const std::filesystem::path& file)
{
    const std::string text = testservice::readFile(file);
    if (text.size() != keyBoxSize)
        return std::nullopt;
    const std::vector<uint8_t> box(text.begin(), text.end());
    enginetest::ReadyInstance ready;
    KeyBoxKeys keys{};
    KeyBoxKeyStep step{};
    const auto* password = reinterpret_cast<const uint8_t*>(prngPassword.data());
    if (DeriveKeyBoxKeys(ready.get(), password, prngPassword.size(), box.data(), &keys, &step) != GK_SUCCESS)
        return std::nullopt;
    std::vector<uint8_t> record(keyBoxRecordSize);
    const uint32_t opened = UnwrapKeyBox(ready.get(), &keys, box.data(), record.data());
    DeleteKeyBoxKeys(ready.get(), &keys);
    if (opened != GK_SUCCESS)
        return std::nullopt;
    return KeyBoxRecordCounter(record.data());
}

Json::String string(const std::string& value)
{
    return Json::String{value, {}};
}

std::vector<std::string> usisOf(const testhttp::Reply& reply)
{
    std::vector<std::string> usis;
    if (reply.status != 200)
        return usis;
    for (const std::any& entry : std::any_cast<Json::List>(Json::parse(reply.body)))
        usis.push_back(std::any_cast<Json::String>(std::any_cast<Json::Dict>(entry).at("usi")).text);
    return usis;
}

class Crash : public ::testing::Test {
protected:
    void SetUp() override
    {
        windows_ = home_.work / "windows";
        ASSERT_NO_FATAL_FAILURE(enginetest::prepareProfile(home_, windows_, prngPassword));
        // Every start checks the files of the integrity list: a small one
        // (the crash library) spares each round a digest of the whole program.
        const std::string listed = TALVEX_CRASH_PRELOAD;
        testservice::writeIntegrityList(home_.common / "Talvex",
                                        listed + ": " + testservice::gostDigest(listed) + "\n");
    }

    void TearDown() override
    {
        stop();
        ::unsetenv("TALVEX_FAKE_WINDOWS");
    }

    std::filesystem::path profile() const { return home_.home / ".Talvex"; }
    // The machine's trusted store, the account's own here, as the service writes it.
    std::filesystem::path trusted() const { return home_.common / "Talvex" / "trusted"; }
    std::filesystem::path snapshot() const { return home_.root / "snapshot"; }
    std::filesystem::path trustedSnapshot() const { return home_.root / "trusted-snapshot"; }

    void keep()
    {
        ASSERT_EQ(std::system(("cp -a '" + profile().string() + "' '" + snapshot().string() + "'").c_str()), 0);
        std::filesystem::create_directories(trusted());
        ASSERT_EQ(std::system(("cp -a '" + trusted().string() + "' '" + trustedSnapshot().string() + "'").c_str()), 0);
    }
    void restore()
    {
        std::filesystem::remove_all(profile());
        ASSERT_EQ(std::system(("cp -a '" + snapshot().string() + "' '" + profile().string() + "'").c_str()), 0);
        std::filesystem::remove_all(trusted());
        ASSERT_EQ(std::system(("cp -a '" + trustedSnapshot().string() + "' '" + trusted().string() + "'").c_str()), 0);
    }

    // Starts the service, with the crash library when `killAt` is given.
    bool start(std::optional<unsigned long> killAt)
    {
        for (int attempt = 0; attempt < 5; ++attempt) {
            // The port of the last round while no one else took it.
            if (port_ == 0 || attempt > 0) {
                port_ = testsupport::claimPort();
                const testservice::Result configured = testservice::run({"create-config", "--port=" + std::to_string(port_)});
                if (configured.status != 0) {
                    lastOutput_ = configured.output;
                    return false;
                }
            }
            if (killAt) {
                ::setenv("LD_PRELOAD", TALVEX_CRASH_PRELOAD, 1);
                ::setenv("TALVEX_CRASH_AT", std::to_string(*killAt).c_str(), 1);
                const std::string folders = (profile() / "storage").string() + ":" +
                                            (profile() / "crypto_storage").string() + ":" +
                                            (profile() / "init_files").string() + ":" + trusted().string();
                ::setenv("TALVEX_CRASH_FOLDERS", folders.c_str(), 1);
                ::setenv("TALVEX_CRASH_COUNT", count().c_str(), 1);
                if (failWith_ != 0)
                    ::setenv("TALVEX_CRASH_FAIL", std::to_string(failWith_).c_str(), 1);
            }
            child_ = std::make_unique<testservice::Child>(std::vector<std::string>{"--no-gui", "start"});
            for (const char* name :
                 {"LD_PRELOAD", "TALVEX_CRASH_AT", "TALVEX_CRASH_FOLDERS", "TALVEX_CRASH_COUNT", "TALVEX_CRASH_FAIL"})
                ::unsetenv(name);
            if (serving())
                return logIn();
            lastOutput_ = child_->output();
            child_->wait(std::chrono::seconds(10));
            child_.reset();
        }
        return false;
    }

    bool serving()
    {
        // Up to 30 s (scaled): a loaded machine starts the service slowly.
        for (int i = 0; i < 1500 * testsupport::timeScale() && child_->running(); ++i) {
            if (child_->output().find("Register resource /api/kmanager/domestic/keys/{usi}/selftest") !=
                    std::string::npos &&
                send("GET", "/api/engine/version").status == 200)
                return child_->running();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return false;
    }

    bool logIn()
    {
        token_.clear();
        const testhttp::Reply reply = send("POST", "/api/authenticate/user", sessiontest::ownIdentity(prngPassword));
        if (reply.status != 200) {
            lastOutput_ = "log-in answered " + std::to_string(reply.status) + " " + reply.body;
            return false;
        }
        token_ = std::any_cast<Json::String>(Json::parse(reply.body)).text;
        sessiontest::markToken(profile(), token_);
        return true;
    }

    void stop()
    {
        if (!child_)
            return;
        if (child_->running()) {
            testservice::run({"stop"});
            child_->wait(std::chrono::seconds(10));
        }
        child_.reset();
    }

    testhttp::Reply send(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return enginetest::sendTo(port_, method, path, body, token_);
    }

    std::filesystem::path count() const { return home_.work / "crash-count"; }

    // Arms the crash library and waits until it counts.
    void arm()
    {
        std::filesystem::remove(count());
        ::kill(child_->pid(), SIGUSR2);
        for (int i = 0; i < 500 * testsupport::timeScale() && !std::filesystem::exists(count()); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ASSERT_TRUE(std::filesystem::exists(count()));
    }

    unsigned long counted() { return std::stoul("0" + testservice::readFile(count())); }

    // The staged digests (".<usi>.json.digest.staged") in the profile's
    // stores and the trusted store whose data file is gone.
    std::vector<std::filesystem::path> loneStagedDigests() const
    {
        std::vector<std::filesystem::path> lone;
        for (const std::filesystem::path& stores : {profile() / "storage", trusted()}) {
        std::error_code absent;
        for (std::filesystem::recursive_directory_iterator entry(stores, absent), end;
             !absent && entry != end; ++entry) {
            const std::string name = entry->path().filename().string();
            const std::string suffix = ".digest.staged";
            if (name.size() <= 1 + suffix.size() || name.front() != '.' ||
                name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
                continue;
            const std::string data = name.substr(1, name.size() - 1 - suffix.size());
            if (!std::filesystem::exists(entry->path().parent_path() / data))
                lone.push_back(entry->path());
        }
        }
        return lone;
    }

    // What a started service must show after any kill.
    void expectSound(const std::string& where)
    {
        SCOPED_TRACE(where);
        ASSERT_TRUE(start(std::nullopt)) << "the service does not serve again: " << lastOutput_;
        // The start ends what a write cut short left staged.
        for (const std::filesystem::path& staged : loneStagedDigests())
            ADD_FAILURE() << "a staged digest without its record stays after the start: " << staged;
        const testhttp::Reply tests = send("POST", "/api/selftest", "[\"certStorage\",\"keyStorage\"]");
        EXPECT_EQ(tests.body, "[{\"mode\":\"certStorage\",\"result\":true},{\"mode\":\"keyStorage\",\"result\":true}]");
        EXPECT_TRUE(child_->running()) << "the service stopped itself";
        for (const std::string& usi : usisOf(send("GET", "/api/storage/current/csrs")))
            EXPECT_EQ(send("GET", "/api/storage/current/csrs/" + usi).status, 200) << usi;
        for (const std::string& usi : usisOf(send("GET", "/api/storage/current/certs")))
            EXPECT_EQ(send("GET", "/api/storage/current/certs/" + usi).status, 200) << usi;
        const std::vector<std::string> keys = usisOf(send("GET", "/api/kmanager/domestic/keys"));
        for (const std::string& usi : keys) {
            const testhttp::Reply record = send("GET", "/api/kmanager/domestic/keys/" + usi);
            EXPECT_EQ(record.status, 200) << "a listed key without its record: " << usi << " " << record.body;
            const testhttp::Reply publicKey = send("GET", "/api/kmanager/domestic/keys/" + usi + "/publicKey");
            EXPECT_EQ(publicKey.status, 200) << usi << " " << publicKey.body;
        }
        // Every key of these profiles was made since the one seed.
        std::optional<uint32_t> counter = boxCounter(profile() / "init_files" / "keyBoxPrng");
        if (!counter)
            counter = boxCounter(profile() / "init_files" / "keyBoxPrng.old");
        EXPECT_TRUE(counter) << "the key box does not open";
        if (counter) {
            EXPECT_GE(*counter, keys.size()) << "a stored key not counted";
        }
        // Every key file is a listed key's, or was set aside into "discarded"
        // (a save cut short before its list).
        {
            std::error_code absent;
            for (std::filesystem::recursive_directory_iterator entry(profile() / "crypto_storage", absent), end;
                 !absent && entry != end; ++entry) {
                if (entry->path().filename() == "discarded") {
                    entry.disable_recursion_pending();
                    continue;
                }
                if (entry->path().extension() == ".key") {
                    EXPECT_NE(std::find(keys.begin(), keys.end(), entry->path().stem().string()), keys.end())
                        << "a key file no list names: " << entry->path();
                }
            }
        }
        for (const std::filesystem::path& folder :
             {profile() / "storage", profile() / "crypto_storage", profile() / "init_files", trusted()}) {
            std::error_code absent;
            for (std::filesystem::recursive_directory_iterator entry(folder, absent), end;
                 !absent && entry != end; ++entry)
                EXPECT_FALSE(isTemporary(entry->path().filename().string())) << "left: " << entry->path();
        }
        for (const std::string& usi : keys) {
            const testhttp::Reply removed =
                send("DELETE", "/api/kmanager/domestic/keys/" + usi, Json::encodeString(pin));
            EXPECT_EQ(removed.status, 200) << usi << " " << removed.body;
        }
        EXPECT_TRUE(usisOf(send("GET", "/api/kmanager/domestic/keys")).empty());
        const std::vector<std::string> requests = usisOf(send("GET", "/api/storage/current/csrs"));
        for (const std::string& usi : keptRequests_)
            EXPECT_NE(std::find(requests.begin(), requests.end(), usi), requests.end()) << "request lost: " << usi;
        child_.reset();  // killed: the next round starts from the kept profile
    }

    // Kills the service at the counted file calls of `operation` that fall to
    // `part` of `parts`: the calls part + 1, part + 1 + parts, ...
    void killAtEveryCall(int part, int parts, const std::function<testhttp::Reply()>& operation)
    {
        keep();
        // Every round, the counting one too, starts from a copy of the profile.
        restore();
        ASSERT_TRUE(start(0u));
        arm();
        const testhttp::Reply done = operation();
        ASSERT_EQ(done.status, 200) << done.body;
        const unsigned long calls = counted();
        child_.reset();  // killed: the rounds start from the kept profile
        ASSERT_GT(calls, 5u);
        RecordProperty("calls", static_cast<int>(calls));
        int killed = 0;
        for (unsigned long killAt = static_cast<unsigned long>(part) + 1; killAt <= calls;
             killAt += static_cast<unsigned long>(parts)) {
            const std::string where = "killed at call " + std::to_string(killAt) + " of " + std::to_string(calls);
            restore();
            ASSERT_TRUE(start(killAt)) << where << ": " << lastOutput_;
            arm();
            const testhttp::Reply reply = operation();
            for (int i = 0; i < 500 * testsupport::timeScale() && child_->running(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            // A round whose calls differ by a few may end before the chosen
            // one: then the operation has succeeded.
            if (child_->running()) {
                EXPECT_EQ(reply.status, 200) << where << ": not killed, and " << reply.body;
            } else {
                ++killed;
            }
            child_.reset();
            expectSound(where);
            if (HasFatalFailure())
                return;
        }
        RecordProperty("killed", killed);
    }

    // Fails each file call of `operation` that falls to `part` of `parts` in
    // turn, once, with `error`; the service goes on. `check` is then given
    // the answer and what the running service lists, with the service
    // started again on what the failure left.
    void failEveryCall(int part, int parts, int error, const std::function<testhttp::Reply()>& operation,
                       const std::function<void(const testhttp::Reply&, const std::vector<std::string>&)>& check)
    {
        failWith_ = error;
        keep();
        restore();
        ASSERT_TRUE(start(0u));
        arm();
        const testhttp::Reply done = operation();
        ASSERT_EQ(done.status, 200) << done.body;
        const unsigned long calls = counted();
        stop();
        ASSERT_GT(calls, 3u);
        RecordProperty("calls", static_cast<int>(calls));
        for (unsigned long failAt = static_cast<unsigned long>(part) + 1; failAt <= calls;
             failAt += static_cast<unsigned long>(parts)) {
            const std::string where = "call " + std::to_string(failAt) + " of " + std::to_string(calls) + " failed";
            SCOPED_TRACE(where);
            restore();
            ASSERT_TRUE(start(failAt)) << lastOutput_;
            arm();
            const testhttp::Reply reply = operation();
            ASSERT_NE(reply.status, 0) << "no answer: " << reply.error;
            const std::vector<std::string> listed = usisOf(send("GET", "/api/kmanager/domestic/keys"));
            ASSERT_TRUE(child_->running()) << "the service ended";
            child_.reset();  // killed: what the disk holds is what the next start reads
            ASSERT_TRUE(start(std::nullopt)) << "the service does not serve again: " << lastOutput_;
            check(reply, listed);
            child_.reset();
            if (HasFatalFailure())
                return;
        }
    }

    // Whether the key opens with the PIN (without spending attempts of
    // another round: each round starts a new service).
    bool opens(const std::string& usi, const std::string& keyPin)
    {
        return send("POST", "/api/kmanager/domestic/keys/" + usi + "/selftest", Json::encodeString(keyPin)).status ==
               200;
    }

    // Whether the reply of a failure says what happened: a code and a message.
    static void expectTold(const testhttp::Reply& reply)
    {
        EXPECT_EQ(reply.status, 500) << reply.body;
        const Json::Dict answer = std::any_cast<Json::Dict>(Json::parse(reply.body));
        EXPECT_NE(std::any_cast<int>(answer.at("code")), 0) << reply.body;
        EXPECT_NE(std::any_cast<Json::String>(answer.at("message")).text, "FAIL") << reply.body;
    }

    testhttp::Reply createKey()
    {
        return send("POST", "/api/engine/domestic/keys",
                    Json::encodeObject({{"name", string("crash key")},
                                        {"algorithm", string("gostr34102012-gostr34112012-256")},
                                        {"params", string("gostr34102012-256-cryptoProAParamSet")},
                                        {"pin", string(pin)}}));
    }

    testhttp::Reply createRequest()
    {
        return send("POST", "/api/storage/current/csrs",
                    "{\"subjectName\":\"CN=Crash;O=Talvex Test\",\"newPin\":\"" + pin + "\"}");
    }

    testsupport::TemporaryHome home_;
    std::filesystem::path windows_;
    std::unique_ptr<testservice::Child> child_;
    uint16_t port_ = 0;
    std::string token_;
    std::string lastOutput_;
    // The error number of the failing call; 0: the call kills.
    int failWith_ = 0;
    // Requests every round must find listed.
    std::vector<std::string> keptRequests_;
};

// One part of an operation's kill rounds: the test's parameter.
class KeyCreation : public Crash, public ::testing::WithParamInterface<int> {};
class RequestCreation : public Crash, public ::testing::WithParamInterface<int> {};
class CertificateAdd : public Crash, public ::testing::WithParamInterface<int> {};
class KeyImport : public Crash, public ::testing::WithParamInterface<int> {};
class ListAdd : public Crash, public ::testing::WithParamInterface<int> {};

TEST_P(KeyCreation, KilledAtEachCall)
{
    killAtEveryCall(GetParam(), keyCreationParts, [&] { return createKey(); });
}

TEST_P(RequestCreation, KilledAtEachCall)
{
    killAtEveryCall(GetParam(), requestCreationParts, [&] { return createRequest(); });
}

TEST_P(CertificateAdd, KilledAtEachCall)
{
    // A request of the service issued by a CA of openssl's.
    ASSERT_TRUE(start(std::nullopt));
    const testhttp::Reply request = createRequest();
    ASSERT_EQ(request.status, 200) << request.body;
    stop();
    const std::vector<uint8_t> der =
        std::any_cast<Json::String>(std::any_cast<Json::Dict>(Json::parse(request.body)).at("value")).asBytes();
    const std::filesystem::path work = home_.work / "ca";
    std::filesystem::create_directories(work);
    testservice::writeFile(work / "req.der", std::string(der.begin(), der.end()));
    ASSERT_TRUE(testsupport::opensslIn(work,
                                       "req -engine gost -x509 -newkey gost2012_256 -pkeyopt paramset:A -nodes "
                                       "-keyout ca.key -out ca.pem -subj '/CN=Crash CA' -days 30 "
                                       "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"))
        << testservice::readFile(work / "openssl.out");
    ASSERT_TRUE(testsupport::opensslIn(work, "x509 -engine gost -req -inform DER -in req.der -CA ca.pem -CAkey ca.key "
                                             "-CAcreateserial -days 10 -out issued.pem"))
        << testservice::readFile(work / "openssl.out");
    const std::string pem = testservice::readFile(work / "issued.pem");
    const std::string body = Json::encodeObject(
        {{"value", string(hoardix::codec::base64Encode(std::vector<uint8_t>(pem.begin(), pem.end())))}});
    killAtEveryCall(GetParam(), certificateAddParts,
                    [&] { return send("POST", "/api/storage/current/certs", body); });
}

// The import of a key whose request is still stored (the key was exported and
// removed): after a kill the key is back with its record, or not back at all.
TEST_P(KeyImport, KilledAtEachCall)
{
    ASSERT_TRUE(start(std::nullopt));
    const testhttp::Reply request = createRequest();
    ASSERT_EQ(request.status, 200) << request.body;
    const std::string usi =
        std::any_cast<Json::String>(std::any_cast<Json::Dict>(Json::parse(request.body)).at("usi")).text;
    const testhttp::Reply exported =
        send("POST", "/api/kmanager/domestic/keys/" + usi + "/export", Json::encodeString(pin));
    ASSERT_EQ(exported.status, 200) << exported.body;
    const std::string container =
        std::any_cast<Json::String>(std::any_cast<Json::Dict>(Json::parse(exported.body)).at("value")).text;
    const testhttp::Reply removed = send("DELETE", "/api/kmanager/domestic/keys/" + usi, Json::encodeString(pin));
    ASSERT_EQ(removed.status, 200) << removed.body;
    ASSERT_EQ(usisOf(send("GET", "/api/storage/current/csrs")), std::vector<std::string>{usi});
    stop();
    keptRequests_ = {usi};
    const std::string body = Json::encodeObject({{"name", string("imported key")},
                                                 {"key", string(container)},
                                                 {"pin", string(pin)}});
    killAtEveryCall(GetParam(), keyImportParts,
                    [&] { return send("POST", "/api/kmanager/domestic/keys/import", body); });
}

// A revocation list the service adds to the trusted store: after a kill the
// list is stored whole or not at all, and the next start ends what the
// write left staged there, as in the account's own stores.
TEST_P(ListAdd, KilledAtEachCall)
{
    const std::string pem =
        testservice::readFile(std::filesystem::path(TALVEX_TEST_DATA) / "certificates_storage" / "verifier" / "root.crl");
    const std::string body = Json::encodeObject(
        {{"value", string(hoardix::codec::base64Encode(std::vector<uint8_t>(pem.begin(), pem.end())))}});
    killAtEveryCall(GetParam(), listAddParts, [&] { return send("POST", "/api/storage/trustedCA/crls", body); });
}

class FailedCall : public Crash, public ::testing::WithParamInterface<int> {
protected:
    // A stored key, made by a service without the library; its USI.
    std::string storedKey()
    {
        EXPECT_TRUE(start(std::nullopt)) << lastOutput_;
        const testhttp::Reply made = createKey();
        EXPECT_EQ(made.status, 200) << made.body;
        stop();
        return std::any_cast<Json::String>(std::any_cast<Json::Dict>(Json::parse(made.body)).at("usi")).text;
    }
};

TEST_P(FailedCall, KeyCreationAnswersWhatIsStored)
{
    failEveryCall(GetParam(), failedCallParts, EIO, [&] { return createKey(); },
                  [&](const testhttp::Reply& reply, const std::vector<std::string>& listed) {
                      const std::vector<std::string> keys = usisOf(send("GET", "/api/kmanager/domestic/keys"));
                      EXPECT_EQ(listed, keys) << "the running service listed other keys than the store holds";
                      if (reply.status == 200) {
                          const std::string usi =
                              std::any_cast<Json::String>(std::any_cast<Json::Dict>(Json::parse(reply.body)).at("usi"))
                                  .text;
                          EXPECT_EQ(keys, std::vector<std::string>{usi}) << "answered made, but not stored";
                          EXPECT_TRUE(opens(usi, pin));
                      } else {
                          expectTold(reply);
                          EXPECT_TRUE(keys.empty()) << "answered " << reply.body << ", but stored";
                      }
                  });
}

TEST_P(FailedCall, KeyImportAnswersWhatIsStored)
{
    const std::string usi = storedKey();
    ASSERT_TRUE(start(std::nullopt));
    const testhttp::Reply exported =
        send("POST", "/api/kmanager/domestic/keys/" + usi + "/export", Json::encodeString(pin));
    ASSERT_EQ(exported.status, 200) << exported.body;
    ASSERT_EQ(send("DELETE", "/api/kmanager/domestic/keys/" + usi, Json::encodeString(pin)).status, 200);
    stop();
    const std::string container =
        std::any_cast<Json::String>(std::any_cast<Json::Dict>(Json::parse(exported.body)).at("value")).text;
    const std::string body = Json::encodeObject({{"name", string("imported key")},
                                                 {"key", string(container)},
                                                 {"pin", string(pin)}});
    failEveryCall(GetParam(), failedCallParts, EIO,
                  [&] { return send("POST", "/api/kmanager/domestic/keys/import", body); },
                  [&](const testhttp::Reply& reply, const std::vector<std::string>& listed) {
                      const std::vector<std::string> keys = usisOf(send("GET", "/api/kmanager/domestic/keys"));
                      EXPECT_EQ(listed, keys) << "the running service listed other keys than the store holds";
                      if (reply.status == 200) {
                          EXPECT_EQ(keys, std::vector<std::string>{usi}) << "answered imported, but not stored";
                          EXPECT_TRUE(opens(usi, pin));
                      } else {
                          expectTold(reply);
                          EXPECT_TRUE(keys.empty()) << "answered " << reply.body << ", but stored";
                      }
                  });
}

TEST_P(FailedCall, KeyRemovalAnswersWhatIsStored)
{
    const std::string usi = storedKey();
    failEveryCall(GetParam(), failedCallParts, EIO,
                  [&] { return send("DELETE", "/api/kmanager/domestic/keys/" + usi, Json::encodeString(pin)); },
                  [&](const testhttp::Reply& reply, const std::vector<std::string>& listed) {
                      const std::vector<std::string> keys = usisOf(send("GET", "/api/kmanager/domestic/keys"));
                      EXPECT_EQ(listed, keys) << "the running service listed other keys than the store holds";
                      if (reply.status == 200) {
                          EXPECT_TRUE(keys.empty()) << "answered removed, but stored";
                      } else {
                          expectTold(reply);
                          EXPECT_EQ(keys, std::vector<std::string>{usi}) << "answered " << reply.body << ", but gone";
                          EXPECT_TRUE(opens(usi, pin));
                      }
                  });
}

TEST_P(FailedCall, PinChangeAnswersWhatIsStored)
{
    const std::string usi = storedKey();
    const std::string body = Json::encodeObject({{"old", string(pin)}, {"new", string(newPin)}});
    failEveryCall(GetParam(), failedCallParts, EIO,
                  [&] { return send("PUT", "/api/kmanager/domestic/keys/" + usi + "/pin", body); },
                  [&](const testhttp::Reply& reply, const std::vector<std::string>& listed) {
                      const std::vector<std::string> keys = usisOf(send("GET", "/api/kmanager/domestic/keys"));
                      EXPECT_EQ(listed, keys) << "the running service listed other keys than the store holds";
                      ASSERT_EQ(keys, std::vector<std::string>{usi});
                      if (reply.status == 200) {
                          EXPECT_TRUE(opens(usi, newPin)) << "answered changed, but the new PIN does not open";
                      } else {
                          expectTold(reply);
                          EXPECT_TRUE(opens(usi, pin)) << "answered " << reply.body << ", but the old PIN does not open";
                      }
                  });
}

// Both copies of the key list damaged: the log-in names the list and what
// to do, as its row in docs/errors.md does.
TEST_F(Crash, BothKeyListsDamagedNameTheList)
{
    ASSERT_TRUE(start(std::nullopt)) << lastOutput_;
    ASSERT_EQ(createKey().status, 200);
    stop();
    const std::filesystem::path folder = profile() / "crypto_storage" / "default";
    for (const char* name : {"default", "default.old"}) {
        ASSERT_TRUE(std::filesystem::exists(folder / name)) << name;
        testservice::writeFile(folder / name, "damaged\n");
    }
    EXPECT_FALSE(start(std::nullopt));
    const std::string shown = lastOutput_;
    EXPECT_NE(shown.find("\"code\":1154"), std::string::npos) << shown;
    EXPECT_NE(shown.find((folder / "default").string()), std::string::npos) << shown;
    EXPECT_NE(shown.find("default.old"), std::string::npos) << shown;
    EXPECT_NE(shown.find("move the folder aside"), std::string::npos) << shown;
}

// The key storage self-test rewrites a mirror list damaged while the service
// runs; a file call of that rewrite failing fails the test, and the keys stay
// listed.
TEST_F(Crash, AFailedRewriteOfTheSelftestKeepsTheKeysListed)
{
    ASSERT_TRUE(start(std::nullopt)) << lastOutput_;
    const testhttp::Reply made = createKey();
    ASSERT_EQ(made.status, 200) << made.body;
    const std::vector<std::string> key = {
        std::any_cast<Json::String>(std::any_cast<Json::Dict>(Json::parse(made.body)).at("usi")).text};
    stop();
    keep();
    const std::filesystem::path mirror = profile() / "crypto_storage" / "default" / "default.old";
    const auto selftest = [&] { return send("POST", "/api/selftest", "[\"keyStorage\"]"); };
    failWith_ = EIO;
    restore();
    ASSERT_TRUE(start(0u)) << lastOutput_;
    testservice::writeFile(mirror, "damaged\n");
    arm();
    EXPECT_EQ(selftest().body, "[{\"mode\":\"keyStorage\",\"result\":true}]");
    const unsigned long calls = counted();
    child_.reset();
    ASSERT_GT(calls, 0u);
    for (unsigned long failAt = 1; failAt <= calls; ++failAt) {
        SCOPED_TRACE("call " + std::to_string(failAt) + " of " + std::to_string(calls) + " failed");
        restore();
        ASSERT_TRUE(start(failAt)) << lastOutput_;
        testservice::writeFile(mirror, "damaged\n");
        arm();
        const testhttp::Reply tested = selftest();
        EXPECT_EQ(tested.status, 200) << tested.body;
        EXPECT_EQ(usisOf(send("GET", "/api/kmanager/domestic/keys")), key);
        child_.reset();
    }
}

// The system's random source failing under a running service: once the
// bytes drawn before are spent, key generation is refused with the
// generator's error, and so is everything after it; no key is made of
// anything else.
TEST_F(Crash, NoRandomBytesNoKeys)
{
    ::setenv("TALVEX_CRASH_NO_RANDOM", "1", 1);
    const bool started = start(0u);
    ::unsetenv("TALVEX_CRASH_NO_RANDOM");
    ASSERT_TRUE(started) << lastOutput_;
    const testhttp::Reply first = createKey();
    ASSERT_EQ(first.status, 200) << first.body;
    const std::string usi = std::any_cast<Json::String>(std::any_cast<Json::Dict>(Json::parse(first.body)).at("usi")).text;
    arm();
    // A thread's buffer of system bytes lasts some requests at most.
    testhttp::Reply refused;
    int made = 0;
    for (; made < 200; ++made) {
        refused = createKey();
        if (refused.status != 200)
            break;
    }
    ASSERT_LT(made, 200) << "keys are still made without system random bytes";
    RecordProperty("made", made);
    EXPECT_EQ(refused.body, "{\"code\":21,\"message\":\"ERROR_PRNG\"}");
    // The engine is blocked: a new key wants a new seed first, a signature
    // is refused.
    const testhttp::Reply again = createKey();
    EXPECT_NE(again.status, 200) << again.body;
    send("POST", "/api/engine/domestic/keys/" + usi + "/pin", Json::encodeObject({{"pin", string(pin)}}));
    const testhttp::Reply signature = send("POST", "/api/engine/domestic/keys/" + usi + "/signData", "SGVsbG8=");
    EXPECT_EQ(signature.body, "{\"code\":16,\"message\":\"ERROR_LIBRARY\"}");
}

INSTANTIATE_TEST_SUITE_P(Crash, FailedCall, ::testing::Range(0, failedCallParts));
INSTANTIATE_TEST_SUITE_P(Crash, KeyImport, ::testing::Range(0, keyImportParts));
INSTANTIATE_TEST_SUITE_P(Crash, ListAdd, ::testing::Range(0, listAddParts));
INSTANTIATE_TEST_SUITE_P(Crash, KeyCreation, ::testing::Range(0, keyCreationParts));
INSTANTIATE_TEST_SUITE_P(Crash, RequestCreation, ::testing::Range(0, requestCreationParts));
INSTANTIATE_TEST_SUITE_P(Crash, CertificateAdd, ::testing::Range(0, certificateAddParts));

}  // namespace
