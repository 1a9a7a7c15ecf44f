// The log of a running `Talvex --no-gui start` under texts chosen by its
// clients (a process name made of format specifiers and a line break, texts
// of 10 MB), the lines of one storage request, and an owner's line under a
// flood of requests from another account.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "LogLines.h"
#include "OtherAccount.h"
#include "ServiceClient.h"
#include "UnixAccount.h"
#include "platform/Platform.h"

namespace {

using logtest::lines;
using namespace enginetest;
using hoardix::Json;

std::string logFile()
{
    return testservice::readFile(service().work() / "home" / ".Talvex" / "logs" / "Talvex.log");
}

// A copy of curl whose file name is made of format specifiers and a line
// break logs in as itself and then makes one request with its token.
TEST(ServiceLog, ProcessNameCannotRewriteOrForgeLines)
{
    service();
    const std::string name = "cu%msg%datetime%level\n2020-01-01 00:00:00,000 INFO forged";
    const std::filesystem::path folder = service().work() / "bin";
    std::filesystem::create_directories(folder);
    const std::filesystem::path program = folder / name;
    std::filesystem::copy_file("/usr/bin/curl", program, std::filesystem::copy_options::overwrite_existing);

    // The shell puts its own pid in the body and then becomes the copy.
    const std::string body =
        Json::encodeObject({{"systemUserId", Json::String{platform::accountSid(), {}}},
                            {"systemUserName", Json::String{platform::userName(), {}}},
                            {"processId", Json::String{"PID", {}}},
                            {"processName", Json::String{name, {}}},
                            {"pin", Json::String{"prng-password-1", {}}}});
    testservice::writeFile(folder / "body.json", body);
    const std::string url = "http://127.0.0.1:" + std::to_string(service().port) + "/api/authenticate/user";
    const std::string script = "exec \"$0\" -s -X POST --data-binary \"$(sed \"s/\\\"PID\\\"/\\\"$$\\\"/\" \"$1\")\" \"$2\" "
                               "> \"$3\"";
    const std::filesystem::path out = folder / "reply";
    const std::string command = "sh -c '" + script + "' '" + program.string() + "' '" + (folder / "body.json").string() +
                                "' '" + url + "' '" + out.string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    const std::string token = jsonString(testservice::readFile(out));
    ASSERT_FALSE(token.empty());
    std::filesystem::create_directories(service().work() / "home" / ".Talvex" / "tokens");
    testservice::writeFile(service().work() / "home" / ".Talvex" / "tokens" / (token.substr(token.size() - 10) + ".tvxt"),
                           "");
    EXPECT_EQ(service().send("GET", "/api/kmanager/domestic/keys", "", token).status, 200);
    EXPECT_EQ(service().send("GET", "/api/storage/current/certs", "", token).status, 200);
    service().logOut(token);

    const std::string shown = "cu%25msg%25datetime%25level%0A2020-01-01 00:00:00,000 INFO forged";
    int named = 0;
    for (const std::string& line : lines(logFile())) {
        EXPECT_NE(line.rfind("2020-01-01 00:00:00,000 INFO forged", 0), 0u) << "a forged line: " << line;
        EXPECT_FALSE(line.size() >= 4 && line.compare(line.size() - 4, 4, "%msg") == 0) << "a rewritten line: " << line;
        if (line.find(shown) != std::string::npos) {
            ++named;
            EXPECT_NE(line.find(", " + shown + ", "), std::string::npos) << line;
        }
    }
    EXPECT_GE(named, 2) << logFile();
}

// Unauthenticated requests carrying a 10 MB text (a self-test name, a
// claimed account name): the reply and the log show its first 64 bytes and
// its length, or only the body's length.
TEST(ServiceLog, HugeClientTextsAreCappedInRepliesAndLog)
{
    service();
    const std::string big(10 * 1024 * 1024, 'n');
    const std::string shown = big.substr(0, 64) + "... (10485760 bytes)";
    const std::string identity = Json::encodeObject({{"systemUserId", Json::String{platform::accountSid(), {}}},
                                                     {"systemUserName", Json::String{big, {}}},
                                                     {"processId", Json::String{std::to_string(getpid()), {}}},
                                                     {"processName", Json::String{"x", {}}}});
    // A self-test body that long is refused by its size, without its text.
    const std::string refusedBySize = std::to_string(big.size() + 4) + " bytes, longer than 4096 bytes";
    const struct {
        std::string path;
        std::string body;
        bool inReply;  // whether the reply names the text (a refused log-in has no body)
        std::string shown;
    } cases[] = {{"/api/selftest", "[\"" + big + "\"]", true, refusedBySize},
                 {"/api/authenticate/user", identity, false, shown}};
    for (const auto& item : cases) {
        const size_t before = logFile().size();
        const testhttp::Reply reply = service().send("POST", item.path, item.body);
        EXPECT_NE(reply.status, 200) << item.path;
        EXPECT_LT(reply.body.size(), 1024u) << item.path;
        if (item.inReply) {
            EXPECT_NE(errorMessage(reply).find(item.shown), std::string::npos) << item.path << ": " << reply.body.substr(0, 300);
        }
        const std::string added = logFile().substr(before);
        EXPECT_LT(added.size(), 4096u) << item.path;
        EXPECT_NE(added.find(item.shown), std::string::npos) << item.path << ": " << added.substr(0, 2000);
    }
    EXPECT_EQ(service().send("GET", "/api/engine/version").status, 200) << "the service still serves";
}

// Each request to a storage resource is dumped, checked and answered once.
TEST(ServiceLog, StorageRequestIsCheckedOnce)
{
    const std::string token = service().logIn();
    const struct {
        std::string method;
        std::string path;
    } rows[] = {
        {"GET", "/api/storage/"},
        {"GET", "/api/storage/current/certs"},
        {"GET", "/api/storage/trustedCA/crls"},
        {"GET", "/api/storage/current/csrs"},
        {"POST", "/api/storage/current/certs"},
    };
    int index = 0;
    for (const auto& row : rows) {
        const std::string mark = "once" + std::to_string(++index);
        const size_t before = logFile().size();
        service().send(row.method, row.path + "?mark=" + mark, row.method == "POST" ? "{}" : "", token);
        const std::string added = logFile().substr(before);
        size_t dumps = 0;
        for (const std::string& line : lines(added))
            dumps += line.find("Request: " + row.method + " " + row.path) != std::string::npos &&
                     line.find("mark:\"" + mark + "\"") != std::string::npos;
        EXPECT_EQ(dumps, 1u) << row.method << " " << row.path << "\n" << added;
    }
    service().logOut(token);
}

// Another account floods the service for 60 s with requests that carry no
// accepted token, each kind of them over and over: every connection of it
// is refused on accept, an owner's line written before stays in the log,
// the refusals are counted in a few summary lines, and no line of it names
// the owner.
TEST(ServiceLog, OwnersLineSurvivesAFloodFromAnotherAccount)
{
    if (!testsupport::UnixAccount::possible())
        GTEST_SKIP() << testsupport::UnixAccount::whyNot();
    const testsupport::UnixAccount flooder("tvxflood");
    ASSERT_TRUE(flooder.ready()) << flooder.error();
    const testsupport::ProgramCopy copy(LOG_FLOOD_PROGRAM);
    const std::string token = service().logIn();
    const std::filesystem::path log = service().work() / "home" / ".Talvex" / "logs" / "Talvex.log";
    const auto bothFiles = [&] {
        std::error_code missing;
        const std::filesystem::path rolled = log.string() + ".1";
        return (std::filesystem::exists(rolled, missing) ? testservice::readFile(rolled) : std::string()) +
               testservice::readFile(log);
    };
    const std::string mark = "owner-mark-" + std::to_string(::getpid());
    ASSERT_EQ(service().send("GET", "/api/kmanager/domestic/keys?mark=" + mark, "", token).status, 200);
    ASSERT_NE(bothFiles().find(mark), std::string::npos);
    const size_t before = std::filesystem::file_size(log);

    const int seconds = 60;
    std::string flooded;
    std::thread flood([&] {
        flooded = flooder.run({copy.program().string(), std::to_string(service().port), std::to_string(seconds)}).second;
    });
    // How long the mark stays, looked at twice a second.
    const auto start = std::chrono::steady_clock::now();
    auto lastSeen = start;
    uintmax_t grown = 0, size = before;
    while (std::chrono::steady_clock::now() - start < std::chrono::seconds(seconds)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::error_code missing;
        const uintmax_t now = std::filesystem::file_size(log, missing);
        grown += now >= size ? now - size : now;
        size = now;
        if (bothFiles().find(mark) != std::string::npos)
            lastSeen = std::chrono::steady_clock::now();
    }
    flood.join();
    const auto survived = std::chrono::duration_cast<std::chrono::milliseconds>(lastSeen - start).count();
    std::cout << "flood: " << flooded << "log grew by " << grown << " bytes in " << seconds
              << " s; the owner's line was last seen " << survived << " ms into it" << std::endl;
    ASSERT_NE(flooded.find("answered "), std::string::npos) << flooded;
    // The service serves its owner alone: every connection of the flood is
    // closed on accept, unread.
    EXPECT_EQ(std::stol(flooded.substr(flooded.find("answered ") + 9)), 0) << flooded;

    const std::string text = bothFiles();
    const size_t lineCount = std::max<size_t>(lines(text).size(), 1);
    std::cout << "about " << grown / (text.size() / lineCount + 1) / seconds << " log lines a second" << std::endl;
    ASSERT_NE(text.find(mark), std::string::npos) << "the owner's line is gone";
    const std::string owner = "[" + platform::userName() + ", ";
    size_t summaries = 0;
    for (const std::string& line : lines(text.substr(text.find(mark)))) {
        if (line.find("HTTP server, last") != std::string::npos &&
            line.find("uid " + std::to_string(flooder.uid()) + ": ") != std::string::npos)
            ++summaries;
        if (line.find("uid " + std::to_string(flooder.uid())) != std::string::npos) {
            EXPECT_EQ(line.find(owner), std::string::npos) << "a line of the flood names the owner: " << line;
        }
    }
    EXPECT_GT(summaries, 0u) << "no summary of the flood";
    // A few lines a second at most: a summary per kind and period, and the
    // first request of each kind.
    EXPECT_LT(grown, 2u * 1024 * 1024) << "the flood still fills the log";
    EXPECT_EQ(service().send("GET", "/api/kmanager/domestic/keys", "", token).status, 200);
    service().logOut(token);
}

}  // namespace
