// A running service whose profile is on a small file system that fills up:
// signing goes on with the stored key, a new key is refused as the disk
// error it is and leaves nothing behind, once space is freed everything works
// again, and `stop` stops it even when the stop signal cannot be written.
#include <stdlib.h>
#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "ClaimedPort.h"
#include "HttpClient.h"
#include "Program.h"
#include "ServiceClient.h"
#include "ServiceProfile.h"
#include "SessionSupport.h"
#include "TemporaryHome.h"
#include "hoardix/Codec.h"
#include "hoardix/Json.h"

namespace {

using hoardix::Json;

const std::string prngPassword = "prng-password-1";
const std::string algorithm = "gostr34102012-gostr34112012-256";
const std::string curve = "gostr34102012-256-cryptoProAParamSet";

Json::String string(const std::string& value)
{
    return Json::String{value, {}};
}

class FullDisk : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting the small file system for the full disk needs root";
        home_ = std::make_unique<testsupport::TemporaryHome>();
        ASSERT_EQ(::mount("tmpfs", home_->home.c_str(), "tmpfs", 0, "size=4m,mode=0700"), 0) << home_->home;
        mounted_ = true;
        if (commonOnDisk()) {
            // The common folder (configuration, trusted store) on the same small file system.
            const std::filesystem::path common = home_->home / ".common";
            std::filesystem::create_directory(common);
            std::filesystem::permissions(common, std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec |
                                                     std::filesystem::perms::others_read |
                                                     std::filesystem::perms::others_exec);
            ASSERT_EQ(::mount(common.c_str(), home_->common.c_str(), nullptr, MS_BIND, nullptr), 0) << home_->common;
            commonMounted_ = true;
        }
        windows_ = home_->work / "windows";
        ASSERT_NO_FATAL_FAILURE(enginetest::prepareProfile(*home_, windows_, prngPassword));
        for (int attempt = 0; attempt < 5 && !child_; ++attempt) {
            port_ = testsupport::claimPort();
            ASSERT_EQ(testservice::run({"create-config", "--port=" + std::to_string(port_)}).status, 0);
            auto child = std::make_unique<testservice::Child>(std::vector<std::string>{"--no-gui", "start"});
            if (serving(*child))
                child_ = std::move(child);
        }
        ASSERT_TRUE(child_) << "the service does not serve";
        const testhttp::Reply reply = send("POST", "/api/authenticate/user", sessiontest::ownIdentity(prngPassword));
        ASSERT_EQ(reply.status, 200) << reply.body;
        token_ = std::any_cast<Json::String>(Json::parse(reply.body)).text;
        ASSERT_FALSE(token_.empty());
        sessiontest::markToken(profile(), token_);
    }

    void TearDown() override
    {
        std::error_code ignored;
        std::filesystem::remove(filler(), ignored);
        if (child_) {
            testservice::run({"stop"});
            child_->wait(std::chrono::seconds(10));
        }
        child_.reset();
        ::unsetenv("TALVEX_FAKE_WINDOWS");
        if (commonMounted_)
            ::umount2(home_->common.c_str(), MNT_DETACH);
        if (mounted_)
            ::umount2(home_->home.c_str(), MNT_DETACH);
        home_.reset();
    }

    virtual bool commonOnDisk() const { return false; }

    bool serving(testservice::Child& child)
    {
        for (int i = 0; i < 600 && child.running(); ++i) {
            if (child.output().find("Register resource /api/kmanager/domestic/keys/{usi}/selftest") !=
                    std::string::npos &&
                send("GET", "/api/engine/version").status == 200)
                return child.running();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    testhttp::Reply send(const std::string& method, const std::string& path, const std::string& body = "")
    {
        return enginetest::sendTo(port_, method, path, body, token_);
    }

    std::string createKey(const std::string& pin, testhttp::Reply* failed = nullptr)
    {
        const testhttp::Reply reply =
            send("POST", "/api/engine/domestic/keys",
                 Json::encodeObject({{"name", string("disk key")},
                                     {"algorithm", string(algorithm)},
                                     {"params", string(curve)},
                                     {"pin", string(pin)}}));
        if (failed)
            *failed = reply;
        if (reply.status != 200)
            return "";
        return std::any_cast<Json::String>(std::any_cast<Json::Dict>(Json::parse(reply.body)).at("usi")).text;
    }

    std::vector<std::string> usisAt(const std::string& path)
    {
        std::vector<std::string> usis;
        for (const std::any& entry : std::any_cast<Json::List>(Json::parse(send("GET", path).body)))
            usis.push_back(std::any_cast<Json::String>(std::any_cast<Json::Dict>(entry).at("usi")).text);
        return usis;
    }
    std::vector<std::string> keys() { return usisAt("/api/kmanager/domestic/keys"); }
    std::vector<std::string> requests() { return usisAt("/api/storage/current/csrs"); }

    // Takes every free block of the small file system.
    void fill()
    {
        std::ofstream out(filler(), std::ios::binary | std::ios::app);
        const std::string block(65536, '\0');
        while (out.write(block.data(), static_cast<std::streamsize>(block.size())))
            out.flush();
        const std::string byte(1, '\0');
        for (int i = 0; i < 65536 && out; ++i) {
            out.clear();
            out.write(byte.data(), 1);
            out.flush();
        }
    }

    // Every free block taken, then `free` of them given back.
    void leaveFree(size_t free)
    {
        fill();
        const uintmax_t size = std::filesystem::file_size(filler());
        std::filesystem::resize_file(filler(), size - std::min<uintmax_t>(size, free * 4096));
    }

    std::filesystem::path profile() const { return home_->home / ".Talvex"; }
    std::filesystem::path filler() const { return home_ ? home_->home / "filler" : std::filesystem::path(); }

    std::unique_ptr<testsupport::TemporaryHome> home_;
    bool mounted_ = false;
    bool commonMounted_ = false;
    std::filesystem::path windows_;
    std::unique_ptr<testservice::Child> child_;
    uint16_t port_ = 0;
    std::string token_;
};

TEST_F(FullDisk, SigningStopAndNewKeysOnAFullDisk)
{
    const std::string pin = "disk-pin-12345";
    const std::string usi = createKey(pin);
    ASSERT_FALSE(usi.empty());
    const std::string keyPath = "/api/engine/domestic/keys/" + usi;
    ASSERT_EQ(send("POST", keyPath + "/pin", Json::encodeObject({{"pin", string(pin)}})).status, 200);
    const std::string data = hoardix::codec::base64Encode(std::vector<uint8_t>{'d', 'a', 't', 'a'});
    // A key's container, for an import once the disk is full.
    const std::string exported = createKey("import-pin-12345");
    const std::string container = std::any_cast<Json::String>(
        enginetest::jsonObject(send("POST", "/api/kmanager/domestic/keys/" + exported + "/export",
                                    Json::encodeString("import-pin-12345")).body).at("value")).text;
    ASSERT_EQ(send("DELETE", "/api/kmanager/domestic/keys/" + exported, Json::encodeString("import-pin-12345")).status,
              200);
    const std::vector<std::string> before = keys();

    fill();
    // The first open of the key rewraps its file: the disk refuses the copy,
    // the key signs all the same.
    testhttp::Reply reply = send("POST", keyPath + "/signData", data);
    EXPECT_EQ(reply.status, 200) << reply.body;
    EXPECT_NE(enginetest::errorCode(reply), 0) << reply.body;

    // A new key, an imported one or a request: the disk error with no path
    // of the profile in the reply (the log has it), and nothing left behind.
    const std::vector<std::string> requestsBefore = requests();
    const std::vector<std::pair<std::string, std::function<testhttp::Reply()>>> creations = {
        {"key",
         [&] {
             testhttp::Reply failed;
             EXPECT_TRUE(createKey("other-pin-12345", &failed).empty());
             return failed;
         }},
        {"import",
         [&] {
             return send("POST", "/api/kmanager/domestic/keys/import",
                         Json::encodeObject({{"name", Json::String{"imported", {}}},
                                             {"key", Json::String{container, {}}},
                                             {"pin", Json::String{"import-pin-12345", {}}}}));
         }},
        {"request",
         [&] {
             return send("POST", "/api/storage/current/csrs",
                         "{\"subjectName\":\"CN=Disk;O=Talvex Test\",\"newPin\":\"other-pin-12345\"}");
         }},
    };
    for (const auto& [what, create] : creations) {
        SCOPED_TRACE(what);
        const size_t logged = child_->output().size();
        const testhttp::Reply failed = create();
        EXPECT_EQ(enginetest::errorCode(failed), 2048) << failed.body;
        EXPECT_EQ(failed.body.find(home_->home.string()), std::string::npos) << failed.body;
        EXPECT_EQ(failed.body.find(".Talvex"), std::string::npos) << failed.body;
        EXPECT_NE(child_->output().find(profile().string(), logged), std::string::npos)
            << "the log names the file";
        EXPECT_EQ(keys(), before);
        EXPECT_EQ(requests(), requestsBefore);
    }

    // Space again: everything works as before.
    std::filesystem::remove(filler());
    reply = send("POST", keyPath + "/signData", data);
    EXPECT_EQ(reply.status, 200) << reply.body;
    const std::string fresh = createKey("other-pin-12345");
    EXPECT_FALSE(fresh.empty());
    EXPECT_EQ(send("DELETE", "/api/kmanager/domestic/keys/" + fresh, Json::encodeString("other-pin-12345")).status,
              200);

    // The stop signal cannot be written: the service is stopped all the same,
    // by the termination signal, which it takes as its stop.
    fill();
    const std::filesystem::path errorFile = home_->work / "stop-error.txt";
    const testservice::Result stop = testservice::run({"stop", "--errorfile=" + errorFile.string()});
    EXPECT_EQ(stop.status, 0) << stop.output;
    EXPECT_NE(stop.output.find("to stop by the termination signal"), std::string::npos) << stop.output;
    EXPECT_NE(stop.output.find("process " + std::to_string(child_->pid())), std::string::npos) << stop.output;
    EXPECT_EQ(child_->wait(std::chrono::seconds(20)), 1) << child_->output();
    EXPECT_NE(child_->output().find("Received termination signal, stopping"), std::string::npos)
        << child_->output();
    EXPECT_NE(send("GET", "/api/engine/version").status, 200);
    child_.reset();
}

// A user whose disk filled up can still log in (opening the key box needs no
// free space) to delete what takes the room; the key box is left whole and
// no temporary of the rewrite stays behind.
TEST_F(FullDisk, LogInOnAFullDisk)
{
    fill();
    const testhttp::Reply reply = send("POST", "/api/authenticate/user", sessiontest::ownIdentity(prngPassword));
    EXPECT_EQ(reply.status, 200) << reply.body;
    std::filesystem::remove(filler());
    std::vector<std::string> boxes;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(profile())) {
        const std::string name = entry.path().filename().string();
        EXPECT_NE(name.rfind(".~", 0), 0u) << entry.path();
        if (name.rfind("keyBoxPrng", 0) == 0) {
            boxes.push_back(name);
            EXPECT_EQ(std::filesystem::file_size(entry.path()), 122u) << entry.path();
        }
    }
    std::sort(boxes.begin(), boxes.end());
    EXPECT_EQ(boxes, (std::vector<std::string>{"keyBoxPrng", "keyBoxPrng.old"}));
    EXPECT_EQ(send("POST", "/api/authenticate/user", sessiontest::ownIdentity(prngPassword)).status, 200);
}

// The key box folder read-only (a bind mount of it, remounted so): the
// log-in, which rewrites the box, says that, and the log-in after it is
// made writable again succeeds.
TEST_F(FullDisk, LogInWithTheKeyBoxOnAReadOnlyFileSystem)
{
    const std::string folder = (profile() / "init_files").string();
    ASSERT_EQ(::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr), 0) << folder;
    const bool readOnly = ::mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
    const testhttp::Reply reply = send("POST", "/api/authenticate/user", sessiontest::ownIdentity(prngPassword));
    ::umount2(folder.c_str(), MNT_DETACH);
    ASSERT_TRUE(readOnly) << folder;
    EXPECT_EQ(enginetest::errorCode(reply), 2048) << reply.body;
    EXPECT_NE(reply.body.find("read-only file system"), std::string::npos) << reply.body;
    EXPECT_EQ(send("POST", "/api/authenticate/user", sessiontest::ownIdentity(prngPassword)).status, 200);
}

// The routes that write, on a disk with 0 to 8 free blocks: each answers a
// failure with nothing of it readable, or success with all of it. One route
// a test, so that its key creations stay within one seed's budget.
class NearlyFullDisk : public FullDisk, public ::testing::WithParamInterface<std::string> {
protected:
    bool commonOnDisk() const override { return true; }
};

const std::filesystem::path verifier = std::filesystem::path(TALVEX_TEST_DATA) / "certificates_storage" / "verifier";

std::string base64Of(const std::filesystem::path& file)
{
    const std::string bytes = testservice::readFile(file);
    return hoardix::codec::base64Encode(std::vector<uint8_t>(bytes.begin(), bytes.end()));
}

std::string usiOf(const testhttp::Reply& reply)
{
    if (reply.status != 200)
        return "";
    const std::any value = Json::parse(reply.body);
    if (value.type() == typeid(Json::Dict))
        return std::any_cast<Json::String>(std::any_cast<Json::Dict>(value).at("usi")).text;
    return std::any_cast<Json::String>(std::any_cast<Json::Dict>(std::any_cast<Json::List>(value).at(0)).at("usi"))
        .text;
}

struct Route {
    std::function<testhttp::Reply()> write;
    // Whether all of a successful write reads, and nothing of a failed one;
    // then puts the store back as it was.
    std::function<void(const testhttp::Reply&)> check;
};

TEST_P(NearlyFullDisk, WritesAnswerTruly)
{
    // The chain of the leaf and the intermediate's list, stored by root's words.
    const std::filesystem::path chain = home_->work / "chain.pem";
    testservice::writeFile(chain, testservice::readFile(verifier / "root.pem") +
                                      testservice::readFile(verifier / "inter.pem"));
    ASSERT_EQ(testservice::run({"add-root-certificate", chain.string()}).status, 0);
    ASSERT_EQ(testservice::run({"add-crl", (verifier / "inter.crl").string()}).status, 0);
    const std::string pin = "disk-pin-12345";
    const std::string other = "disk-pin-67890";
    const std::string keysPath = "/api/kmanager/domestic/keys/";
    const auto opens = [&](const std::string& usi, const std::string& with) {
        return send("POST", keysPath + usi + "/selftest", Json::encodeString(with)).status == 200;
    };
    const std::vector<std::string> keysBefore = keys();

    Route route;
    if (GetParam() == "Key") {
        route.write = [&] {
            return send("POST", "/api/engine/domestic/keys",
                        Json::encodeObject({{"name", string("disk key")},
                                            {"algorithm", string(algorithm)},
                                            {"params", string(curve)},
                                            {"pin", string(other)}}));
        };
        route.check = [&](const testhttp::Reply& reply) {
            const std::string usi = usiOf(reply);
            if (usi.empty()) {
                EXPECT_EQ(keys(), keysBefore);
                return;
            }
            EXPECT_EQ(send("GET", keysPath + usi).status, 200);
            EXPECT_TRUE(opens(usi, other));
            EXPECT_EQ(send("DELETE", keysPath + usi, Json::encodeString(other)).status, 200);
        };
    } else if (GetParam() == "Import") {
        const std::string spare = createKey(pin);
        ASSERT_FALSE(spare.empty());
        const testhttp::Reply exported = send("POST", keysPath + spare + "/export", Json::encodeString(pin));
        ASSERT_EQ(exported.status, 200) << exported.body;
        const std::string container =
            std::any_cast<Json::String>(enginetest::jsonObject(exported.body).at("value")).text;
        ASSERT_EQ(send("DELETE", keysPath + spare, Json::encodeString(pin)).status, 200);
        route.write = [&, container] {
            return send("POST", keysPath + "import",
                        Json::encodeObject(
                            {{"name", string("imported")}, {"key", string(container)}, {"pin", string(pin)}}));
        };
        route.check = [&, spare](const testhttp::Reply& reply) {
            if (reply.status != 200) {
                EXPECT_EQ(keys(), keysBefore);
                return;
            }
            EXPECT_EQ(send("GET", keysPath + spare).status, 200);
            EXPECT_TRUE(opens(spare, pin));
            EXPECT_EQ(send("DELETE", keysPath + spare, Json::encodeString(pin)).status, 200);
        };
    } else if (GetParam() == "Request") {
        route.write = [&] {
            return send("POST", "/api/storage/current/csrs",
                        "{\"subjectName\":\"CN=Disk;O=Talvex Test\",\"newPin\":\"" + other + "\"}");
        };
        route.check = [&](const testhttp::Reply& reply) {
            const std::string usi = usiOf(reply);
            if (usi.empty()) {
                EXPECT_TRUE(requests().empty());
                EXPECT_EQ(keys(), keysBefore);
                return;
            }
            EXPECT_EQ(send("GET", "/api/storage/current/csrs/" + usi).status, 200);
            EXPECT_EQ(send("GET", keysPath + usi).status, 200);
            EXPECT_EQ(send("DELETE", "/api/storage/current/csrs/" + usi).status, 200);
            EXPECT_EQ(send("DELETE", keysPath + usi, Json::encodeString(other)).status, 200);
        };
    } else if (GetParam() == "Certificate") {
        route.write = [&] {
            return send("POST", "/api/storage/current/certs",
                        Json::encodeObject({{"value", string(base64Of(verifier / "leaf.pem"))}}));
        };
        route.check = [&](const testhttp::Reply& reply) {
            const std::vector<std::string> certificates = usisAt("/api/storage/current/certs");
            if (reply.status != 200) {
                EXPECT_TRUE(certificates.empty()) << certificates.front();
                return;
            }
            ASSERT_EQ(certificates.size(), 1u);
            EXPECT_EQ(send("GET", "/api/storage/current/certs/" + certificates[0]).status, 200);
            EXPECT_EQ(send("DELETE", "/api/storage/current/certs/" + certificates[0]).status, 200);
        };
    } else if (GetParam() == "RevocationList") {
        route.write = [&] {
            return send("POST", "/api/storage/trustedCA/crls",
                        Json::encodeObject({{"value", string(base64Of(verifier / "root.crl"))}}));
        };
        route.check = [&](const testhttp::Reply& reply) {
            const std::vector<std::string> lists = usisAt("/api/storage/trustedCA/crls");
            if (reply.status != 200) {
                EXPECT_EQ(lists.size(), 1u);
                return;
            }
            ASSERT_EQ(lists.size(), 2u) << reply.body;
            const std::string usi = usiOf(reply);
            EXPECT_NE(std::find(lists.begin(), lists.end(), usi), lists.end()) << reply.body;
            EXPECT_EQ(send("GET", "/api/storage/trustedCA/crls/" + usi).status, 200);
            EXPECT_EQ(send("DELETE", "/api/storage/trustedCA/crls/" + usi).status, 200);
        };
    } else if (GetParam() == "PinChange") {
        const std::string key = createKey(pin);
        ASSERT_FALSE(key.empty());
        route.write = [&, key] {
            return send("PUT", keysPath + key + "/pin", Json::encodeObject({{"old", string(pin)}, {"new", string(other)}}));
        };
        route.check = [&, key](const testhttp::Reply& reply) {
            const bool changed = reply.status == 200;
            EXPECT_EQ(opens(key, other), changed);
            EXPECT_EQ(opens(key, pin), !changed);
            if (changed) {
                EXPECT_EQ(
                    send("PUT", keysPath + key + "/pin", Json::encodeObject({{"old", string(other)}, {"new", string(pin)}}))
                        .status,
                    200);
            }
        };
    }
    ASSERT_TRUE(route.write) << GetParam();
    std::string told;
    for (size_t free = 0; free <= 8; ++free) {
        SCOPED_TRACE(std::to_string(free) + " free blocks");
        leaveFree(free);
        const size_t logged = child_->output().size();
        const testhttp::Reply reply = route.write();
        std::filesystem::remove(filler());
        if (reply.status != 200) {
            EXPECT_EQ(enginetest::errorCode(reply), 2048) << reply.body << "\n" << child_->output().substr(logged);
            told += std::to_string(free) + " ";
        }
        route.check(reply);
        if (HasFatalFailure())
            return;
    }
    RecordProperty("failures at free blocks", told);
}

INSTANTIATE_TEST_SUITE_P(Routes, NearlyFullDisk,
                         ::testing::Values("Key", "Import", "Request", "Certificate", "RevocationList", "PinChange"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

}  // namespace
