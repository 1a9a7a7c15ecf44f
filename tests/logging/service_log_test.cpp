// The log of a running `Talvex --no-gui start` under texts chosen by its
// clients (a process name made of format specifiers and a line break, texts
// of 10 MB, a claimed identity), the lines of one storage request, the bytes
// that requests without an accepted token write per period, and an owner's
// line under a flood of requests from another account.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <thread>

#include "LogLines.h"
#include "OtherAccount.h"
#include "ServiceClient.h"
#include "SessionSupport.h"
#include "TimeScale.h"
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
    sessiontest::markToken(service().work() / "home" / ".Talvex", token);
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

// A reply body is logged up to 256 bytes, cut before a letter that byte 256
// would split: the log stays UTF-8, and grep reads it as text.
TEST(ServiceLog, LoggedReplyBodiesEndBetweenLetters)
{
    const std::string token = service().logIn();
    std::string letters;
    for (int i = 0; i < 60; ++i)
        letters += "\xD0\x96";  // Zhe
    bool splitSeen = false;
    for (const std::string padding : {"", "a"}) {
        SCOPED_TRACE("padding \"" + padding + "\"");
        const std::string subject = "CN=" + padding + letters + ";O=" + letters + ";OU=" + letters;
        const testhttp::Reply created = service().send(
            "POST", "/api/storage/current/csrs",
            Json::encodeObject({{"subjectName", Json::String{subject, {}}},
                                {"newPin", Json::String{"letters-pin-1", {}}}}),
            token);
        ASSERT_EQ(created.status, 200) << created.body;
        const std::string usi = std::any_cast<Json::String>(jsonObject(created.body).at("usi")).text;
        const size_t before = logFile().size();
        const testhttp::Reply info = service().send("GET", "/api/storage/current/csrs/" + usi + "/info", "", token);
        ASSERT_EQ(info.status, 200) << info.body;
        ASSERT_GT(info.body.size(), 256u);
        size_t kept = 256;
        while ((static_cast<unsigned char>(info.body[kept]) & 0xC0) == 0x80)
            --kept;
        splitSeen = splitSeen || kept != 256;
        const std::string added = logFile().substr(before);
        EXPECT_NE(added.find("Response 200 " + info.body.substr(0, kept) + "...\n"), std::string::npos) << added;

        const std::filesystem::path slice = service().work() / "log-slice.txt";
        testservice::writeFile(slice, added);
        const std::string command = "LC_ALL=C.UTF-8 grep 'Response 200' '" + slice.string() + "' > '" +
                                    slice.string() + ".grep' 2>&1";
        EXPECT_EQ(std::system(command.c_str()), 0);
        const std::string answer = testservice::readFile(slice.string() + ".grep");
        EXPECT_EQ(answer.find("binary"), std::string::npos) << answer;
        EXPECT_NE(answer.find("Response 200 " + info.body.substr(0, kept)), std::string::npos) << answer;
        const std::string strict = "iconv -f UTF-8 -t UTF-8 '" + slice.string() + "' > /dev/null 2>&1";
        EXPECT_EQ(std::system(strict.c_str()), 0) << "the logged lines are UTF-8";
    }
    EXPECT_TRUE(splitSeen) << "one of the bodies has a letter across byte 256";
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

// `count` headers of 64 backslashes each, which a dump shows as 256 bytes.
std::vector<std::string> backslashHeaders(size_t count)
{
    std::vector<std::string> headers;
    for (size_t i = 0; i < count; ++i)
        headers.push_back("X-Fill-" + std::to_string(i) + ": " + std::string(64, '\\'));
    return headers;
}

// The time of a log line in milliseconds ("2026-12-16 10:00:00,123 ..."), -1 without one.
long long lineTime(const std::string& line)
{
    struct tm when {};
    int milliseconds = 0;
    if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d,%d", &when.tm_year, &when.tm_mon, &when.tm_mday, &when.tm_hour,
                    &when.tm_min, &when.tm_sec, &milliseconds) != 7)
        return -1;
    when.tm_year -= 1900;
    when.tm_mon -= 1;
    return static_cast<long long>(::timegm(&when)) * 1000 + milliseconds;
}

// Where each period's summary of unaccepted requests ends in a log text: the
// offset after the last summary line of each group of them (lines within 2 s).
std::vector<size_t> summaryEnds(const std::string& text)
{
    std::vector<size_t> ends;
    long long last = -1;
    size_t at = 0;
    for (const std::string& line : lines(text)) {
        at += line.size() + 1;
        if (line.find("Requests without an accepted token in the last") == std::string::npos)
            continue;
        const long long time = lineTime(line);
        if (ends.empty() || time - last > 2000)
            ends.push_back(at);
        else
            ends.back() = at;
        last = time;
    }
    return ends;
}

// Every kind of request a client can make without an accepted token (a
// log-in that proves its process but gives a wrong PIN among them), each
// with the largest header block the server takes, sent over and over by the
// owner's own connections: a period's summary and the lines it let through
// stay within 16 KiB, so two periods write less than 32 KiB.
TEST(ServiceLog, UnacceptedRequestsWriteWithinAByteBudget)
{
    const std::string token = service().logIn();
    // A log-in that claims the owner but a process that does not hold the connection.
    const std::string claim = Json::encodeObject({{"systemUserId", Json::String{platform::accountSid(), {}}},
                                                  {"systemUserName", Json::String{platform::userName(), {}}},
                                                  {"processId", Json::String{"1", {}}},
                                                  {"processName", Json::String{"systemd", {}}}});
    struct Kind {
        std::string method, path, body, token;
        long status = 0;     // the answer with one header
        size_t headers = 0;  // the most the server takes with this request
    };
    std::vector<Kind> kinds = {
        {"GET", "/api/version", "", ""},
        {"GET", "/api/engine/version", "", ""},
        {"POST", "/api/selftest", "[\"core\"]", ""},
        {"POST", "/api/selftest", "[", ""},
        {"POST", "/api/integrity", "", ""},
        {"POST", "/api/authenticate/user", claim, ""},
        // A log-in whose process holds the connection, with a wrong PIN.
        {"POST", "/api/authenticate/user", sessiontest::ownIdentity("wrong-pin-1"), ""},
        {"GET", "/api/authenticate/user", "", ""},
        {"DELETE", "/api/authenticate/user", "", ""},
        {"GET", "/api/kmanager/domestic/keys", "", ""},
        {"GET", "/api/kmanager/domestic/keys", "", std::string(64, 'A')},
        // The last character changed, never to itself.
        {"POST", "/api/engine/hash/streebog256", "{}", token.substr(0, 63) + (token.back() == 'B' ? "C" : "B")},
        {"PUT", "/api/version", "", ""},
        {"OPTIONS", "/api/selftest", "", ""},
        {"GET", "/api/nothing/here", "", ""},
    };
    const auto request = [&](const Kind& kind, size_t headers) {
        testhttp::Request made{kind.method, kind.path, kind.body, backslashHeaders(headers), false};
        if (!kind.token.empty())
            made.headers.push_back("authToken: " + kind.token);
        if (kind.method == "OPTIONS")
            made.headers.push_back("Origin: http://127.0.0.1:" + std::to_string(service().port));
        return testhttp::send(service().port, made).status;
    };
    for (Kind& kind : kinds) {
        kind.status = request(kind, 1);
        EXPECT_NE(kind.status, 0) << kind.method << " " << kind.path;
        size_t refused = 4096;
        while (refused - kind.headers > 1) {
            const size_t middle = (kind.headers + refused) / 2;
            (request(kind, middle) == kind.status ? kind.headers : refused) = middle;
        }
        EXPECT_GT(kind.headers, 50u) << kind.method << " " << kind.path;
    }

    const size_t start = service().log().size();
    std::atomic<bool> done{false};
    std::atomic<long> answered{0};
    std::vector<std::thread> senders;
    for (int sender = 0; sender < 4; ++sender)
        senders.emplace_back([&, sender] {
            for (size_t next = sender; !done; next = (next + 1) % kinds.size())
                answered += request(kinds[next], kinds[next].headers) == kinds[next].status;
        });
    // Three summaries: the two periods between them are wholly inside the flood.
    const auto end = std::chrono::steady_clock::now() + testsupport::scaled(std::chrono::seconds(60));
    std::vector<size_t> ends;
    while (std::chrono::steady_clock::now() < end &&
           (ends = summaryEnds(service().log().substr(start))).size() < 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    done = true;
    for (std::thread& sender : senders)
        sender.join();
    ASSERT_GE(ends.size(), 3u) << service().log().substr(start, 4000);
    const size_t written = ends[2] - ends[0];
    size_t fewest = kinds.front().headers, most = fewest;
    for (const Kind& kind : kinds) {
        fewest = std::min(fewest, kind.headers);
        most = std::max(most, kind.headers);
    }
    std::cout << kinds.size() << " kinds with " << fewest << " to " << most << " headers of 64 backslashes, "
              << answered
              << " requests answered as expected; two periods wrote " << written << " bytes of log, "
              << (ends[1] - ends[0]) << " and " << (ends[2] - ends[1]) << std::endl;
    EXPECT_GT(answered.load(), 100) << "the flood hardly ran";
    EXPECT_LT(written, 2u * 16384) << service().log().substr(start + ends[0], 6000);
    EXPECT_EQ(service().send("GET", "/api/kmanager/domestic/keys", "", token).status, 200);
    service().logOut(token);
}

// A log-in from a connection that claims the owner's account and the
// service's own process: its lines give the identity as claimed and name
// the peer's uid; none names the claimed process as the client.
TEST(ServiceLog, AClaimedIdentityIsLoggedAsClaimedBesideThePeer)
{
    const std::string pid = std::to_string(service().pid());
    const std::string claim = Json::encodeObject({{"systemUserId", Json::String{platform::accountSid(), {}}},
                                                  {"systemUserName", Json::String{platform::userName(), {}}},
                                                  {"processId", Json::String{pid, {}}},
                                                  {"processName", Json::String{"Talvex", {}}}});
    const size_t before = service().log().size();
    EXPECT_EQ(service().send("POST", "/api/authenticate/user", claim).status, 404);
    const std::string peer = "[uid " + platform::accountSid() + "] ";
    size_t naming = 0, claimed = 0;
    for (const std::string& line : lines(service().log().substr(before))) {
        if (line.find(pid) == std::string::npos)
            continue;
        ++naming;
        EXPECT_NE(line.find(peer), std::string::npos) << "the peer is not named: " << line;
        EXPECT_EQ(line.find("[" + platform::userName() + ", "), std::string::npos) << "the claim as the client: " << line;
        claimed += line.find("claiming {") != std::string::npos;
    }
    EXPECT_GE(naming, 2u) << service().log().substr(before);
    EXPECT_EQ(claimed, 1u) << service().log().substr(before);
    EXPECT_EQ(service().log().find("Authentication try from {", before), std::string::npos);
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
