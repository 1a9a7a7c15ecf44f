// The service as its stores grow, against a real `Talvex`, each case with
// the size as its first argument and the program as its last (0: this
// build or TALVEX_BENCH_PROGRAM; 1: TALVEX_BENCH_BASELINE, an older build,
// when given), so that with --benchmark_repetitions=N
// --benchmark_enable_random_interleaving=true both are measured
// interleaved in one run:
//   - StartWithCertificates/N: `Talvex --no-gui start` until the port
//     answers, N certificates stored;
//   - RemoveBySubjectName/N: `remove-certificate-by-subject-name` of a
//     subject that is not there, N certificates stored;
//   - LogInWithCertificates/N: log-ins to a service started with N
//     certificates stored and no keys; its counter rss_MiB is the
//     service's resident memory after them;
//   - LogIn/K: a log-in with K keys in the key storage (each with its
//     record);
//   - DigestRoute: the digest route (POST, PUTs of 1 MiB parts as Base64,
//     GET) beside StandaloneDigest, filehash's code on the same bytes.
//
//   build/bench/service/service_stores_scale_bench --benchmark_filter=LogIn
//
// The homes are made under the temporary folder (about 1 GB for 100 000
// certificates) with the test-only windows; every certificate record is a
// copy of one record with its digest, every key a copy of one key with a
// record of its own (beside it, as the service keeps them).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "Crypto/Streebog.h"
#include "GOSTIntegrityStorage.h"
#include "ClaimedPort.h"
#include "HttpClient.h"
#include "Program.h"
#include "ServiceBench.h"
#include "SessionSupport.h"
#include "TemporaryHome.h"
#include "hoardix/Codec.h"
#include "hoardix/Json.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
using hoardix::Json;

const std::string prngPassword = "prng-password-1";
const std::string keyPin = "bench-pin-12345";

std::string programOf(int64_t which)
{
    const char* chosen = std::getenv(which == 0 ? "TALVEX_BENCH_PROGRAM" : "TALVEX_BENCH_BASELINE");
    if (chosen != nullptr && *chosen != '\0')
        return chosen;
    return which == 0 ? TALVEX_PROGRAM : "";
}

Json::String string(const std::string& text)
{
    return Json::String{text, {}};
}

using benchservice::Child;

// A home with the configuration, a generator and an integrity list of one
// small file (each start digests the files of the list), on its own port.
class Home : public benchservice::BenchHome {
public:
    Home()
    {
        makeGenerator(programOf(0), prngPassword);
        const fs::path listed = home().work / "listed.txt";
        testservice::writeFile(listed, "listed\n");
        testservice::writeIntegrityList(home().common / "Talvex",
                                        listed.string() + ": " + testservice::gostDigest(listed) + "\n");
        port = testsupport::claimPort();
        run(programOf(0), {"create-config", "--port=" + std::to_string(port)});
    }

    // Starts the service and waits until the port answers (or it ends).
    std::unique_ptr<Child> start(const std::string& program) const
    {
        use();
        fs::remove(profile() / "stop_signal.txt");
        auto child = std::make_unique<Child>(program, std::vector<std::string>{"--no-gui", "start"},
                                             home().root / "service.out");
        testhttp::Request version;
        version.path = "/api/engine/version";
        for (int i = 0; i < 200000 && child->running(); ++i) {
            if (testhttp::send(port, version).status == 200)
                return child;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        throw std::runtime_error("the service does not serve: " + testservice::readFile(home().root / "service.out"));
    }

    void stop(std::unique_ptr<Child>& child, const std::string& program) const
    {
        run(program, {"stop"}, "", true);
        child->wait();
        child.reset();
    }

    std::string logIn() const { return benchservice::logIn(port, prngPassword, profile()); }

    testhttp::Reply call(const std::string& method, const std::string& path, const std::string& token,
                         const std::string& body = "") const
    {
        testhttp::Request request;
        request.method = method;
        request.path = path;
        request.body = body;
        request.headers.push_back("authToken: " + token);
        return testhttp::send(port, request);
    }

    uint16_t port = 0;
};

Bytes digestOf(const std::string& text)
{
    return gostdigest::of(crypto::Digest::Algorithm(0), Bytes(text.begin(), text.end()));
}

std::string usiOf(const char* prefix, size_t number)
{
    const std::string digits = std::to_string(number);
    return prefix + std::string(12 - digits.size(), '0') + digits;
}

// Homes with `count` certificates, made once per size.
Home& certificatesHome(size_t count)
{
    static std::map<size_t, std::unique_ptr<Home>> homes;
    std::unique_ptr<Home>& home = homes[count];
    if (!home) {
        home = std::make_unique<Home>();
        const std::string der = testservice::readFile(fs::path(TALVEX_TEST_DATA) / "asn" / "ee256.der");
        const std::string record = "{\"data\":\"" + hoardix::codec::base64Encode(Bytes(der.begin(), der.end())) +
                                   "\",\"metadata\":{\"created\":\"2024-05-01T10:20:30Z\",\"issuer_name\":\"CN=Ca;\","
                                   "\"public_key\":\"BAUG\",\"secret_key_usi\":\"NONE\",\"subject_name\":\"CN=Leaf;\","
                                   "\"usi\":\"NONE\"}}";
        const Bytes digest = digestOf(record);
        const fs::path folder = home->profile() / "storage" / "base" / "certificates";
        fs::create_directories(folder);
        for (size_t i = 0; i < count; ++i) {
            const std::string usi = usiOf("C", i);
            testservice::writeFile(folder / (usi + ".json"), record);
            testservice::writeFile(folder / (usi + ".json.digest"), std::string(digest.begin(), digest.end()));
        }
    }
    return *home;
}

// Runs a case against the program `which` names (its last argument); the
// case is skipped when that program is not given or when `measure` throws.
void againstProgram(benchmark::State& state, int64_t which, const std::function<void(const std::string&)>& measure)
{
    const std::string program = programOf(which);
    if (program.empty()) {
        state.SkipWithError("no TALVEX_BENCH_BASELINE");
        return;
    }
    try {
        measure(program);
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
    }
}

void StartWithCertificates(benchmark::State& state)
{
    againstProgram(state, state.range(1), [&](const std::string& program) {
        Home& home = certificatesHome(static_cast<size_t>(state.range(0)));
        for (auto _ : state) {
            const Clock::time_point begin = Clock::now();
            std::unique_ptr<Child> child = home.start(program);
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
            home.stop(child, program);
        }
    });
}
BENCHMARK(StartWithCertificates)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void RemoveBySubjectName(benchmark::State& state)
{
    againstProgram(state, state.range(1), [&](const std::string& program) {
        Home& home = certificatesHome(static_cast<size_t>(state.range(0)));
        for (auto _ : state) {
            const Clock::time_point begin = Clock::now();
            home.run(program, {"remove-certificate-by-subject-name", "CN=Nobody;O=Talvex Bench;"});
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        }
    });
}
BENCHMARK(RemoveBySubjectName)
    ->ArgsProduct({{1000, 10000, 100000}, {0, 1}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// The resident memory of a process in MiB, from /proc; 0 when unread.
double residentMiB(pid_t pid)
{
    const std::string status = testservice::readFile("/proc/" + std::to_string(pid) + "/status");
    const size_t at = status.find("VmRSS:");
    if (at == std::string::npos)
        return 0;
    return std::strtod(status.c_str() + at + 6, nullptr) / 1024;
}

void LogInWithCertificates(benchmark::State& state)
{
    againstProgram(state, state.range(1), [&](const std::string& program) {
        Home& home = certificatesHome(static_cast<size_t>(state.range(0)));
        std::unique_ptr<Child> child = home.start(program);
        for (auto _ : state) {
            const Clock::time_point begin = Clock::now();
            home.logIn();
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        }
        state.counters["rss_MiB"] = residentMiB(child->pid());
        home.stop(child, program);
    });
}
BENCHMARK(LogInWithCertificates)
    ->ArgsProduct({{1000, 100000}, {0, 1}})
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// Homes with `count` keys: one key made by the service, copied under new
// names with records of their own, list, checksum and mirrors written.
Home& keysHome(size_t count)
{
    static std::map<size_t, std::unique_ptr<Home>> homes;
    std::unique_ptr<Home>& home = homes[count];
    if (home)
        return *home;
    home = std::make_unique<Home>();
    std::unique_ptr<Child> child = home->start(programOf(0));
    const std::string token = home->logIn();
    const testhttp::Reply made =
        home->call("POST", "/api/engine/domestic/keys", token,
                   Json::encodeObject({{"name", string("bench")},
                                       {"algorithm", string("gostr34102012-gostr34112012-256")},
                                       {"params", string("gostr34102012-256-cryptoProAParamSet")},
                                       {"pin", string(keyPin)}}));
    if (made.status != 200)
        throw std::runtime_error("key creation answered " + made.body);
    const std::string usi =
        std::any_cast<Json::String>(std::any_cast<Json::Dict>(Json::parse(made.body)).at("usi")).text;
    home->stop(child, programOf(0));

    const fs::path keys = home->profile() / "crypto_storage" / "default";
    const fs::path records = keys;
    const std::string keyFile = testservice::readFile(keys / (usi + ".key"));
    const std::string record = testservice::readFile(records / (usi + ".json"));
    std::string list;
    std::string all;
    for (size_t i = 0; i < count; ++i) {
        const std::string name = i == 0 ? usi : usiOf("K", i) + usi.substr(13);
        if (i > 0) {
            testservice::writeFile(keys / (name + ".key"), keyFile);
            std::string copy = record;
            for (size_t at = copy.find(usi); at != std::string::npos; at = copy.find(usi, at + name.size()))
                copy.replace(at, usi.size(), name);
            testservice::writeFile(records / (name + ".json"), copy);
            const Bytes digest = digestOf(copy);
            testservice::writeFile(records / (name + ".json.digest"), std::string(digest.begin(), digest.end()));
        }
        list += name + "\r\n";
        all += keyFile;
    }
    const Bytes checksum = digestOf(all);
    for (const char* name : {"default", "default.old"})
        testservice::writeFile(keys / name, list);
    for (const char* name : {"checksum", "checksum.old"})
        testservice::writeFile(keys / name, std::string(checksum.begin(), checksum.end()));
    return *home;
}

void LogIn(benchmark::State& state)
{
    againstProgram(state, state.range(1), [&](const std::string& program) {
        Home& home = keysHome(static_cast<size_t>(state.range(0)));
        std::unique_ptr<Child> child = home.start(program);
        home.logIn();
        for (auto _ : state) {
            const Clock::time_point begin = Clock::now();
            home.logIn();
            state.SetIterationTime(std::chrono::duration<double>(Clock::now() - begin).count());
        }
        const std::string token = home.logIn();
        const testhttp::Reply listed = home.call("GET", "/api/kmanager/domestic/keys", token);
        state.counters["keys"] = static_cast<double>(std::any_cast<Json::List>(Json::parse(listed.body)).size());
        home.stop(child, program);
    });
}
BENCHMARK(LogIn)
    ->ArgsProduct({{10, 1000, 5000}, {0, 1}})
    ->Iterations(10)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

const size_t partSize = 1 << 20;
const size_t parts = 16;

Bytes message()
{
    Bytes bytes(partSize * parts);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    return bytes;
}

void DigestRoute(benchmark::State& state)
{
    againstProgram(state, state.range(0), [&](const std::string& program) {
        static std::unique_ptr<Home> home;
        if (!home)
            home = std::make_unique<Home>();
        std::unique_ptr<Child> child = home->start(program);
        const std::string token = home->logIn();
        const Bytes bytes = message();
        std::vector<std::string> texts;
        for (size_t i = 0; i < parts; ++i)
            texts.push_back(hoardix::codec::base64Encode(bytes.data() + i * partSize, partSize));
        for (auto _ : state) {
            const testhttp::Reply made = home->call("POST", "/api/engine/hash/gost", token);
            const std::string usi = std::any_cast<Json::String>(Json::parse(made.body)).text;
            for (const std::string& text : texts) {
                if (home->call("PUT", "/api/engine/hash/gost/" + usi, token, text).status != 200) {
                    state.SkipWithError("PUT failed");
                    break;
                }
            }
            benchmark::DoNotOptimize(home->call("GET", "/api/engine/hash/gost/" + usi, token).body);
        }
        state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
        home->stop(child, program);
    });
}
BENCHMARK(DigestRoute)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMillisecond);

void StandaloneDigest(benchmark::State& state)
{
    const Bytes bytes = message();
    uint8_t out[64];
    for (auto _ : state) {
        uint32_t status = 0;
        GostR3411Context_* context = streebogInit(1, &status);
        streebogUpdate(context, bytes.data(), bytes.size());
        streebogFinal(context, out);
        std::free(context);
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(StandaloneDigest)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
