// The start of the service and its log-in over stores of two sizes, counted
// in system calls (strace -f -c), which hold on a loaded machine as times do
// not: the calls per stored certificate, from the start until the port
// answers, and per stored key of a log-in stay below small fixed numbers.
// The start still finds a damaged record.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ClaimedPort.h"
#include "Program.h"
#include "SessionSupport.h"
#include "hoardix/Codec.h"
#include "hoardix/Json.h"
#include "ServiceProfile.h"
#include "TemporaryHome.h"
#include "TimeScale.h"

namespace {

namespace fs = std::filesystem;

const std::string prngPassword = "prng-password-1";
// The most system calls the start may make for one stored certificate.
constexpr double callsPerCertificate = 12;
// The most a log-in may make for one stored key (its key file read by the
// load, its record and digest by the records' self-test; the key storage's
// self-test and the check for keys without a record look at their states).
constexpr double callsPerKey = 16;
const std::string keyPin = "calls-pin-12345";

bool haveStrace()
{
    return std::system("strace -V > /dev/null 2>&1") == 0;
}

// A child running `strace -f` over `Talvex --no-gui start`: its summary of
// calls (-c), or with `opens` a trace of the files the service opens.
class TracedStart {
public:
    TracedStart(const fs::path& summary, const fs::path& output, bool opens = false)
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            ::dup2(out, 1);
            ::dup2(out, 2);
            if (opens)
                ::execlp("strace", "strace", "-f", "-e", "trace=open,openat", "-o", summary.c_str(), TALVEX_PROGRAM,
                         "--no-gui", "start", static_cast<char*>(nullptr));
            else
                ::execlp("strace", "strace", "-f", "-c", "-o", summary.c_str(), TALVEX_PROGRAM, "--no-gui", "start",
                         static_cast<char*>(nullptr));
            ::_exit(127);
        }
    }
    ~TracedStart()
    {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool running()
    {
        if (done_)
            return false;
        done_ = ::waitpid(pid_, nullptr, WNOHANG) == pid_;
        return !done_;
    }
    void wait()
    {
        if (!done_)
            ::waitpid(pid_, nullptr, 0);
        done_ = true;
    }

private:
    pid_t pid_ = -1;
    bool done_ = false;
};

// The "total" calls of an strace -c summary, or 0.
unsigned long totalCalls(const fs::path& summary)
{
    std::istringstream lines(testservice::readFile(summary));
    std::string line;
    while (std::getline(lines, line)) {
        if (line.find(" total") == std::string::npos)
            continue;
        std::istringstream fields(line);
        std::vector<std::string> words;
        for (std::string word; fields >> word;)
            words.push_back(word);
        // percent, seconds, usecs/call, calls, [errors,] "total"
        if (words.size() >= 5)
            return std::stoul(words[3]);
    }
    return 0;
}

class StartCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!haveStrace())
            GTEST_SKIP() << "strace is not installed";
        windows_ = home_.work / "windows";
        ASSERT_NO_FATAL_FAILURE(enginetest::prepareProfile(home_, windows_, prngPassword));
        // A small file in the integrity list: every start digests its files.
        const fs::path listed = home_.work / "listed.txt";
        testservice::writeFile(listed, "listed\n");
        testservice::writeIntegrityList(home_.common / "Talvex",
                                        listed.string() + ": " + testservice::gostDigest(listed) + "\n");
        port_ = testsupport::claimPort();
        ASSERT_EQ(testservice::run({"create-config", "--port=" + std::to_string(port_)}).status, 0);
        // One certificate record and its digest, as a store writes them.
        const std::string der = testservice::readFile(fs::path(TALVEX_TEST_DATA) / "asn" / "ee256.der");
        record_ = "{\"data\":\"" + hoardix::codec::base64Encode(reinterpret_cast<const uint8_t*>(der.data()), der.size()) +
                  "\",\"metadata\":{\"created\":\"2024-05-01T10:20:30Z\",\"issuer_name\":\"CN=Ca;\","
                  "\"public_key\":\"BAUG\",\"secret_key_usi\":\"NONE\",\"subject_name\":\"CN=Leaf;\","
                  "\"usi\":\"NONE\"}}";
        const fs::path scratch = home_.work / "scratch.json";
        testservice::writeFile(scratch, record_);
        digest_ = testservice::gostDigestBytes(scratch);
    }

    fs::path certificates() const { return home_.home / ".Talvex" / "storage" / "base" / "certificates"; }

    // Fills the store up to `count` certificates.
    void fill(size_t count)
    {
        fs::create_directories(certificates());
        for (size_t i = filled_; i < count; ++i) {
            const std::string usi = "C" + std::to_string(100000 + i);
            testservice::writeFile(certificates() / (usi + ".json"), record_);
            testservice::writeFile(certificates() / (usi + ".json.digest"), digest_);
        }
        filled_ = count;
    }

    // Whether the service that `process` runs answers on the port before
    // the process ends (or half a minute, scaled, passes).
    template <class Process>
    bool serves(Process& process) const
    {
        for (int i = 0; i < 3000 * testsupport::timeScale() && process.running(); ++i) {
            if (enginetest::sendTo(port_, "GET", "/api/engine/version", "", "").status == 200)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // The calls of a start until the port answers, of `whileServing` once
    // it does, and of the stop; with `opens`, 0 and the trace of its opens
    // in lastSummary_.
    unsigned long tracedCalls(const std::function<void()>& whileServing, bool opens = false)
    {
        const fs::path summary = home_.work / "strace.txt";
        const fs::path out = home_.work / "start.out";
        TracedStart start(summary, out, opens);
        const bool served = serves(start);
        EXPECT_TRUE(served) << testservice::readFile(out);
        if (served)
            whileServing();
        if (start.running())
            testservice::run({"stop"});
        start.wait();
        lastSummary_ = testservice::readFile(summary);
        return totalCalls(summary);
    }

    // The calls of a start until the port answers, and of the stop.
    unsigned long startCalls()
    {
        return tracedCalls([] {});
    }

    // The output of a start that must stop by itself.
    std::string startThatStops()
    {
        const fs::path out = home_.work / "start.out";
        TracedStart start(home_.work / "strace.txt", out);
        for (int i = 0; i < 3000 * testsupport::timeScale() && start.running(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const bool stopped = !start.running();
        if (!stopped)
            testservice::run({"stop"});
        start.wait();
        EXPECT_TRUE(stopped) << "the start did not stop itself";
        return testservice::readFile(out);
    }

    testsupport::TemporaryHome home_;
    fs::path windows_;
    uint16_t port_ = 0;
    std::string record_;
    std::string digest_;
    size_t filled_ = 0;
    // strace's table of the last start.
    std::string lastSummary_;
};

// Log-ins with `count` keys: one key made by the service, copied under new
// names, each with a record of its own.
class LogInCalls : public StartCalls {
protected:
    fs::path keys() const { return home_.home / ".Talvex" / "crypto_storage" / "default"; }

    void makeKey()
    {
        std::unique_ptr<testservice::Child> service =
            std::make_unique<testservice::Child>(std::vector<std::string>{"--no-gui", "start"});
        ASSERT_TRUE(serves(*service)) << service->output();
        const std::string token = logIn();
        const testhttp::Reply made = enginetest::sendTo(
            port_, "POST", "/api/engine/domestic/keys",
            "{\"algorithm\":\"gostr34102012-gostr34112012-256\",\"name\":\"calls\","
            "\"params\":\"gostr34102012-256-cryptoProAParamSet\",\"pin\":\"" + keyPin + "\"}",
            token);
        ASSERT_EQ(made.status, 200) << made.body;
        const auto object = std::any_cast<hoardix::Json::Dict>(hoardix::Json::parse(made.body));
        usi_ = std::any_cast<hoardix::Json::String>(object.at("usi")).text;
        testservice::run({"stop"});
        service->wait(std::chrono::seconds(30));
        keyFile_ = testservice::readFile(keys() / (usi_ + ".key"));
        record_ = testservice::readFile(keys() / (usi_ + ".json"));
        ASSERT_FALSE(keyFile_.empty());
        ASSERT_FALSE(record_.empty());
    }

    // The storage holds `count` keys: the made one and copies.
    void fillKeys(size_t count)
    {
        std::string list = usi_ + "\r\n";
        std::string all = keyFile_;
        for (size_t i = 1; i < count; ++i) {
            const std::string name = "K" + std::to_string(100000 + i) + usi_.substr(7);
            if (i >= keysFilled_) {
                // Private, as the service writes its key files.
                testservice::writeFile(keys() / (name + ".key"), keyFile_);
                fs::permissions(keys() / (name + ".key"), fs::perms::owner_read | fs::perms::owner_write);
                std::string copy = record_;
                for (size_t at = copy.find(usi_); at != std::string::npos; at = copy.find(usi_, at + name.size()))
                    copy.replace(at, usi_.size(), name);
                testservice::writeFile(keys() / (name + ".json"), copy);
                testservice::writeFile(keys() / (name + ".json.digest"),
                                       testservice::gostDigestBytes(keys() / (name + ".json")));
            }
            list += name + "\r\n";
            all += keyFile_;
        }
        keysFilled_ = std::max(keysFilled_, count);
        testservice::writeFile(home_.work / "all.bin", all);
        const std::string checksum = testservice::gostDigestBytes(home_.work / "all.bin");
        for (const char* name : {"default", "default.old"})
            testservice::writeFile(keys() / name, list);
        for (const char* name : {"checksum", "checksum.old"})
            testservice::writeFile(keys() / name, checksum);
    }

    std::string logIn()
    {
        const testhttp::Reply reply =
            enginetest::sendTo(port_, "POST", "/api/authenticate/user", sessiontest::ownIdentity(prngPassword), "");
        EXPECT_EQ(reply.status, 200) << reply.body;
        if (reply.status != 200)
            return "";
        const std::string token = std::any_cast<hoardix::Json::String>(hoardix::Json::parse(reply.body)).text;
        sessiontest::markToken(home_.home / ".Talvex", token);
        return token;
    }

    // The calls of a start, `logIns` log-ins and a stop.
    unsigned long callsWith(int logIns)
    {
        return tracedCalls([&] {
            for (int i = 0; i < logIns; ++i)
                logIn();
        });
    }

    std::string usi_;
    std::string keyFile_;
    std::string record_;
    size_t keysFilled_ = 1;
};

TEST_F(LogInCalls, FewCallsPerStoredKey)
{
    ASSERT_NO_FATAL_FAILURE(makeKey());
    const int logIns = 3;
    fillKeys(20);
    const double small = static_cast<double>(callsWith(logIns)) - static_cast<double>(callsWith(0));
    fillKeys(220);
    const double large = static_cast<double>(callsWith(logIns)) - static_cast<double>(callsWith(0));
    const double perKey = (large - small) / 200.0 / logIns;
    RecordProperty("calls_per_key", std::to_string(perKey));
    EXPECT_LE(perKey, callsPerKey) << "calls of " << logIns << " log-ins at 20 keys: " << small
                                   << ", at 220 keys: " << large << "\n" << lastSummary_;
}

// The times each file of `folder` whose name ends in `suffix` was opened
// in a trace of opens, by file name.
std::map<std::string, int> opensIn(const std::string& trace, const fs::path& folder, const std::string& suffix)
{
    std::map<std::string, int> opens;
    std::istringstream lines(trace);
    for (std::string line; std::getline(lines, line);) {
        // Opens relative to a held folder name only the file.
        const size_t quote = line.find('"');
        const size_t end = quote == std::string::npos ? quote : line.find('"', quote + 1);
        if (end == std::string::npos || line.find(" = -1 ") != std::string::npos)
            continue;
        const fs::path opened(line.substr(quote + 1, end - quote - 1));
        if (opened.has_parent_path() && opened.parent_path() != folder)
            continue;
        const std::string name = opened.filename().string();
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0 &&
            name.front() != '.' && fs::exists(folder / name))
            ++opens[name];
    }
    return opens;
}

// A start and two log-ins read each stored certificate and its digest once
// (the start's check: the log-ins' checks find them as it left them), and
// each key file, key record and record digest once a log-in (its load of
// the key storage and its self-tests of that storage and of the records,
// and the search for keys without a record, share one reading).
TEST_F(LogInCalls, EachStoredFileIsReadOnceALogIn)
{
    // Certificates first: the key's record takes the place of record_.
    fill(3);
    ASSERT_NO_FATAL_FAILURE(makeKey());
    fillKeys(4);
    const int logIns = 2;
    tracedCalls(
        [&] {
            for (int i = 0; i < logIns; ++i)
                logIn();
        },
        true);
    struct Case {
        fs::path folder;
        std::string suffix;
        int opens;
    };
    const Case cases[] = {
        {certificates(), ".json", 1},
        {certificates(), ".json.digest", 1},
        {keys(), ".key", logIns},
        {keys(), ".json", 1},
        {keys(), ".json.digest", 1},
    };
    for (const Case& c : cases) {
        const std::map<std::string, int> opens = opensIn(lastSummary_, c.folder, c.suffix);
        EXPECT_EQ(opens.size(), c.suffix == ".key" || c.folder == keys() ? 4u : 3u) << c.suffix;
        for (const auto& [name, times] : opens)
            EXPECT_EQ(times, c.opens) << (c.folder / name).string();
    }
}

// A record changed after the start, to bytes of the same size under its
// old modification time, fails the next log-in's check.
TEST_F(StartCalls, ARecordChangedAfterTheStartFailsTheLogIn)
{
    fill(3);
    const fs::path changed = certificates() / "C100001.json";
    testservice::Child service({"--no-gui", "start"});
    ASSERT_TRUE(serves(service)) << service.output();
    const testhttp::Reply first =
        enginetest::sendTo(port_, "POST", "/api/authenticate/user", sessiontest::ownIdentity(prngPassword), "");
    ASSERT_EQ(first.status, 200) << first.body;
    const auto modified = fs::last_write_time(changed);
    std::string text = record_;
    text[text.find("CN=Leaf")] = 'X';
    testservice::writeFile(changed, text);
    fs::last_write_time(changed, modified);
    const testhttp::Reply second =
        enginetest::sendTo(port_, "POST", "/api/authenticate/user", sessiontest::ownIdentity(prngPassword), "");
    EXPECT_NE(second.status, 200);
    EXPECT_NE(second.body.find("C100001"), std::string::npos) << second.body;
    testservice::run({"stop"});
    service.wait(std::chrono::seconds(30));
}

TEST_F(StartCalls, FewCallsPerStoredCertificate)
{
    fill(100);
    const unsigned long small = startCalls();
    fill(1100);
    const unsigned long large = startCalls();
    ASSERT_GT(small, 0u);
    const double perCertificate = (static_cast<double>(large) - static_cast<double>(small)) / 1000.0;
    RecordProperty("calls_per_certificate", std::to_string(perCertificate));
    EXPECT_LE(perCertificate, callsPerCertificate)
        << "calls at 100 certificates: " << small << ", at 1100: " << large << "\n" << lastSummary_;
}

TEST_F(StartCalls, DamagedRecordStillStopsTheStart)
{
    fill(300);
    testservice::writeFile(certificates() / "C100150.json", record_ + " ");
    const std::string output = startThatStops();
    EXPECT_NE(output.find("failed integrity test for item with USI `C100150`"), std::string::npos) << output;
}

}  // namespace
