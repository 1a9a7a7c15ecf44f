// Signing over HTTP against a running `Talvex --no-gui start`, one keep-alive
// client, beside the engine's in-process signing on the same curve in the
// same run: ServiceSignData/256 beside EngineSignPrng/256 (tc26 256-bit set
// A), ServiceSignData/256-CryptoPro-A beside EngineSignPrng/256-CryptoPro-A;
// ends with the ratio of the two rates (HTTP / in-process) of each curve, of
// the medians when repeated (--benchmark_repetitions=N, best with
// --benchmark_enable_random_interleaving=true on a busy machine). The case
// ServiceUnderWrk (--benchmark_filter=ServiceUnderWrk) gives wrk's requests
// per second of the version route and of signing with a kept PIN, 64
// connections for 10 s each; with TALVEX_BENCH_BASELINE naming another
// Talvex (an older build) its cases with "program:1" run the same against
// that one, a service of its own, so that with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true the two are measured
// interleaved in one run.
//
// The service runs in a temporary HOME and TALVEX_COMMON_DATA with the
// test-only windows. TALVEX_BENCH_PROGRAM names another Talvex to measure
// (for example an older build); LD_LIBRARY_PATH given to this program comes
// after the test-only windows' folder.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ClaimedPort.h"
#include "HttpClient.h"
#include "Program.h"
#include "ServiceBench.h"
#include "SessionSupport.h"
#include "TemporaryHome.h"
#include "hoardix/Codec.h"
#include "hoardix/Json.h"

namespace {

const std::string prngPassword = "prng-password-1";
const std::string keyPin = "bench-pin-12345";

std::string program()
{
    const char* chosen = std::getenv("TALVEX_BENCH_PROGRAM");
    return chosen != nullptr && *chosen != '\0' ? chosen : TALVEX_PROGRAM;
}

// The Talvex measured beside it, or "".
std::string baseline()
{
    const char* chosen = std::getenv("TALVEX_BENCH_BASELINE");
    return chosen != nullptr ? chosen : "";
}

using benchservice::Child;

// One HTTP/1.1 connection kept open for every request.
class KeepAliveClient {
public:
    explicit KeepAliveClient(uint16_t port) : host_("127.0.0.1:" + std::to_string(port))
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("connect failed");
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    ~KeepAliveClient() { ::close(fd_); }
    KeepAliveClient(const KeepAliveClient&) = delete;
    KeepAliveClient& operator=(const KeepAliveClient&) = delete;

    // Sends the request and reads the whole reply; the status and the body.
    int post(const std::string& path, const std::string& token, const std::string& body, std::string& reply)
    {
        const std::string request = "POST " + path + " HTTP/1.1\r\nHost: " + host_ + "\r\nauthToken: " + token +
                                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        for (size_t sent = 0; sent < request.size();) {
            const ssize_t n = ::send(fd_, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return 0;
            sent += static_cast<size_t>(n);
        }
        size_t end;
        while ((end = buffer_.find("\r\n\r\n")) == std::string::npos)
            if (!fill())
                return 0;
        const std::string head = buffer_.substr(0, end);
        size_t length = 0;
        for (size_t at = head.find("\r\n"); at != std::string::npos; at = head.find("\r\n", at + 2)) {
            const size_t next = head.find("\r\n", at + 2);
            std::string line = head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
            for (char& c : line)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (line.rfind("content-length:", 0) == 0)
                length = std::stoul(line.substr(15));
        }
        while (buffer_.size() < end + 4 + length)
            if (!fill())
                return 0;
        reply = buffer_.substr(end + 4, length);
        buffer_.erase(0, end + 4 + length);
        return head.size() > 12 ? std::stoi(head.substr(9, 3)) : 0;
    }

private:
    bool fill()
    {
        char chunk[8192];
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n <= 0)
            return false;
        buffer_.append(chunk, static_cast<size_t>(n));
        return true;
    }

    std::string host_;
    int fd_ = -1;
    std::string buffer_;
};

hoardix::Json::String string(const std::string& text)
{
    return hoardix::Json::String{text, {}};
}

// The running service, a logged-in session and a key whose PIN it keeps.
class Service {
public:
    explicit Service(std::string program = ::program()) : program_(std::move(program))
    {
        home_.makeGenerator(program_, prngPassword);
        testservice::writeIntegrityList(home_.home().common / "Talvex",
                                        program_ + ": " + testservice::gostDigest(program_) + "\n");
        for (int attempt = 0; attempt < 5 && !child_; ++attempt) {
            port = testsupport::claimPort();
            run({"create-config", "--port=" + std::to_string(port)});
            home_.use();
            auto child = std::make_unique<Child>(program_, std::vector<std::string>{"--no-gui", "start"},
                                                 home_.home().root / "service.out");
            if (serves(*child))
                child_ = std::move(child);
        }
        if (!child_)
            throw std::runtime_error("Talvex start does not serve");

        token = benchservice::logIn(port, prngPassword, home_.profile());

        const std::string key = hoardix::Json::encodeObject(
            {{"name", string("bench")},
             {"algorithm", string("gostr34102012-gostr34112012-256")},
             // The curve of EngineSignPrng/256 (tc26 256-bit set A).
             {"params", string("gostr34102012-256-tk26ParamSetA")},
             {"pin", string(keyPin)}});
        const hoardix::Json::Dict created =
            std::any_cast<hoardix::Json::Dict>(hoardix::Json::parse(call("/api/engine/domestic/keys", key)));
        keyPath = "/api/engine/domestic/keys/" + std::any_cast<hoardix::Json::String>(created.at("usi")).text;
        call(keyPath + "/pin", hoardix::Json::encodeObject({{"pin", string(keyPin)}}));

        // The curve of EngineSignPrng/256-CryptoPro-A.
        const std::string other = hoardix::Json::encodeObject(
            {{"name", string("bench-cryptopro-a")},
             {"algorithm", string("gostr34102012-gostr34112012-256")},
             {"params", string("gostr34102012-256-cryptoProAParamSet")},
             {"pin", string(keyPin)}});
        const hoardix::Json::Dict made =
            std::any_cast<hoardix::Json::Dict>(hoardix::Json::parse(call("/api/engine/domestic/keys", other)));
        keyPathCryptoProA =
            "/api/engine/domestic/keys/" + std::any_cast<hoardix::Json::String>(made.at("usi")).text;
        call(keyPathCryptoProA + "/pin", hoardix::Json::encodeObject({{"pin", string(keyPin)}}));
    }

    ~Service()
    {
        run({"stop"}, "", false);
        if (child_)
            child_->wait();
        ::unsetenv("TALVEX_FAKE_WINDOWS");
    }

    // Seconds of processor time the service has used so far (user and system).
    double processorSeconds() const
    {
        const std::string stat = testservice::readFile("/proc/" + std::to_string(child_->pid()) + "/stat");
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string field;
        unsigned long long user = 0, system = 0;
        for (int index = 3; index <= 15 && fields >> field; ++index) {
            if (index == 14)
                user = std::stoull(field);
            else if (index == 15)
                system = std::stoull(field);
        }
        return static_cast<double>(user + system) / static_cast<double>(::sysconf(_SC_CLK_TCK));
    }

    // What the service wrote on its standard output (its log lines too).
    std::string output() const { return child_->output(); }

    uint16_t port = 0;
    std::string token;
    std::string keyPath;
    // A key on CryptoPro-A, its PIN kept too.
    std::string keyPathCryptoProA;

private:
    // Two services may run at once: a command goes to this one's home.
    int run(const std::vector<std::string>& arguments, const std::string& input = "", bool mayFail = false)
    {
        return home_.run(program_, arguments, input, mayFail);
    }

    bool serves(Child& child)
    {
        const std::string bound = "Bind to port " + std::to_string(port);
        for (int i = 0; i < 600 && child.running(); ++i) {
            if (child.output().find(bound) != std::string::npos) {
                testhttp::Request version;
                version.path = "/api/engine/version";
                if (testhttp::send(port, version).status == 200)
                    return child.running();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

    std::string call(const std::string& path, const std::string& body)
    {
        testhttp::Request request;
        request.method = "POST";
        request.path = path;
        request.body = body;
        request.headers.push_back("authToken: " + token);
        const testhttp::Reply reply = testhttp::send(port, request);
        if (reply.status != 200)
            throw std::runtime_error(path + " answered " + std::to_string(reply.status) + " " + reply.body);
        return reply.body;
    }

    std::string program_;
    benchservice::BenchHome home_;
    std::unique_ptr<Child> child_;
};

std::unique_ptr<Service> running;
// The baseline's service, for the cases that measure it.
std::unique_ptr<Service> baselineRunning;

// POST {usi}/signData with a kept PIN: one request an iteration, one
// connection; the key on tc26 256-bit set A, or on CryptoPro-A.
void ServiceSignData(benchmark::State& state, bool cryptoProA)
{
    try {
        if (!running)
            running = std::make_unique<Service>();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    const std::string path = (cryptoProA ? running->keyPathCryptoProA : running->keyPath) + "/signData";
    const std::string body = hoardix::codec::base64Encode(std::vector<uint8_t>(64, 0x5A));
    KeepAliveClient client(running->port);
    std::string reply;
    const double startProcessor = running->processorSeconds();
    for (auto _ : state) {
        const int status = client.post(path, running->token, body, reply);
        if (status != 200) {
            state.SkipWithError(("signData answered " + std::to_string(status) + " " + reply).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
    // The service's own processor time a request: unlike the wall time, it
    // hardly depends on how busy the machine is.
    state.counters["service_cpu_us"] =
        (running->processorSeconds() - startProcessor) * 1e6 / static_cast<double>(state.iterations());
}

BENCHMARK_CAPTURE(ServiceSignData, 256, false)->UseRealTime();
BENCHMARK_CAPTURE(ServiceSignData, 256-CryptoPro-A, true)->UseRealTime();

// Runs wrk (4 threads, 64 connections, 10 s) with the script against the
// service's path; its requests per second, or an error text.
std::string underWrk(uint16_t port, const std::string& path, const std::string& script, double& perSecond)
{
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("talvex-wrk-" + std::to_string(::getpid()) + ".lua");
    testservice::writeFile(file, script);
    const std::string command = "wrk -t4 -c64 -d10s -s " + file.string() + " http://127.0.0.1:" +
                                std::to_string(port) + path + " 2>&1";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
            output.append(buffer, n);
        ::pclose(pipe);
    }
    std::filesystem::remove(file);
    const size_t rate = output.find("Requests/sec:");
    if (rate == std::string::npos)
        return "wrk gave no rate: " + output;
    if (output.find("Non-2xx") != std::string::npos || output.find("Socket errors") != std::string::npos)
        return "wrk saw failures: " + output;
    perSecond = std::stod(output.substr(rate + 13));
    return "";
}

// The version route and signing with a kept PIN under wrk -t4 -c64 -d10s.
void ServiceUnderWrk(benchmark::State& state)
{
    const bool measuresBaseline = state.range(1) != 0;
    if (measuresBaseline && baseline().empty()) {
        state.SkipWithError("TALVEX_BENCH_BASELINE names no other Talvex");
        return;
    }
    std::unique_ptr<Service>& chosen = measuresBaseline ? baselineRunning : running;
    try {
        if (!chosen)
            chosen = std::make_unique<Service>(measuresBaseline ? baseline() : program());
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    Service* const service = chosen.get();
    const bool signing = state.range(0) != 0;
    const std::string body = hoardix::codec::base64Encode(std::vector<uint8_t>(64, 0x5A));
    const std::string path = signing ? service->keyPath + "/signData" : "/api/authenticate/version";
    const std::string script = signing ? "wrk.method = \"POST\"\nwrk.body = \"" + body +
                                             "\"\nwrk.headers[\"authToken\"] = \"" + service->token + "\"\n"
                                       : "";
    double perSecond = 0;
    const double startProcessor = service->processorSeconds();
    for (auto _ : state) {
        const std::string failure = underWrk(service->port, path, script, perSecond);
        if (!failure.empty()) {
            state.SkipWithError(failure.c_str());
            break;
        }
    }
    state.counters["requests_per_s"] = perSecond;
    // The service's processor time a request (10 s of wrk's requests).
    if (perSecond > 0)
        state.counters["service_cpu_us"] = (service->processorSeconds() - startProcessor) * 1e6 / (perSecond * 10);
}

// Connection churn past the limit: 256 connections wait for their headers
// while new ones come and go for 10 s, each pushing one of the waiting ones
// out. Counts the lines the server writes about connections it closed.
void ServiceUnderChurn(benchmark::State& state)
{
    try {
        if (!running)
            running = std::make_unique<Service>();
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    const auto connectTo = [](uint16_t port) {
        const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            ::close(fd);
            return -1;
        }
        return fd;
    };
    const std::string partial = "GET /api/engine/version HTTP/1.1\r\nHost: 127.0.0.1:" +
                                std::to_string(running->port) + "\r\n";
    const auto linesNow = [] {
        const std::string text = running->output();
        size_t count = 0;
        for (size_t at = text.find("HTTP server"); at != std::string::npos; at = text.find("HTTP server", at + 1))
            ++count;
        return count;
    };
    std::vector<int> held;
    size_t churned = 0, lines = 0;
    for (auto _ : state) {
        for (int i = 0; i < 256; ++i) {
            const int fd = connectTo(running->port);
            if (fd >= 0 && ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL) > 0)
                held.push_back(fd);
        }
        const size_t before = linesNow();
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < end) {
            const int fd = connectTo(running->port);
            if (fd < 0)
                continue;
            ::send(fd, partial.data(), partial.size(), MSG_NOSIGNAL);
            held.push_back(fd);
            ++churned;
            // Keeps as many open as the server would.
            if (held.size() > 300) {
                ::close(held.front());
                held.erase(held.begin());
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // The last report interval's line is in too.
        std::this_thread::sleep_for(std::chrono::seconds(11));
        lines = linesNow() - before;
    }
    for (int fd : held)
        ::close(fd);
    state.counters["connections_per_s"] = static_cast<double>(churned) / 10;
    state.counters["log_lines_per_s"] = static_cast<double>(lines) / 10;
}

BENCHMARK(ServiceUnderChurn)->Iterations(1)->UseRealTime();

BENCHMARK(ServiceUnderWrk)
    ->ArgNames({"signing", "program"})
    ->ArgsProduct({{0, 1}, {0, 1}})
    ->Iterations(1)
    ->UseRealTime();

// Keeps each run's time per iteration, by name, besides printing it.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred || run.iterations == 0)
                continue;
            // With repetitions the median stands for the case.
            if (run.run_type == Run::RT_Iteration && seconds.count(run.run_name.function_name) == 0)
                seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
            else if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                seconds[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
    }
    std::map<std::string, double> seconds;
};

}  // namespace

int main(int argc, char** argv)
{
    std::vector<char*> arguments(argv, argv + argc);
    // Unless given: the cases compared, at least 2 s each.
    std::string filter = "--benchmark_filter=^(EngineSignPrng/256(-CryptoPro-A)?|"
                         "ServiceSignData/256(-CryptoPro-A)?/real_time)$";
    std::string minimum = "--benchmark_min_time=2";
    bool filtered = false;
    bool timed = false;
    for (int i = 1; i < argc; ++i) {
        filtered = filtered || std::strncmp(argv[i], "--benchmark_filter", 18) == 0;
        timed = timed || std::strncmp(argv[i], "--benchmark_min_time", 20) == 0;
    }
    if (!filtered)
        arguments.push_back(filter.data());
    if (!timed)
        arguments.push_back(minimum.data());
    int count = static_cast<int>(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    if (benchmark::ReportUnrecognizedArguments(count, arguments.data()))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    running.reset();
    baselineRunning.reset();

    // One ratio per curve, each over the two rows of that curve.
    for (const char* curve : {"256", "256-CryptoPro-A"}) {
        const auto engine = reporter.seconds.find(std::string("EngineSignPrng/") + curve);
        const auto http = reporter.seconds.find(std::string("ServiceSignData/") + curve);
        if (engine != reporter.seconds.end() && http != reporter.seconds.end()) {
            std::printf("%s: in-process %.0f/s, over HTTP %.0f/s, ratio HTTP/in-process %.3f\n",
                        std::strcmp(curve, "256") == 0 ? "tc26-256-A" : "CryptoPro-A", 1e9 / engine->second,
                        1e9 / http->second, engine->second / http->second);
        }
    }
    benchmark::Shutdown();
    return 0;
}
