// Load on a module's version resource: wrk with 64 connections for 10 s
// against a server on a free port of 127.0.0.1. Reports requests per second
// and fails the run on any socket error or non-2xx reply.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include <easylogging++.h>

#include "ApiModule.h"

namespace {

// Adds no route of its own, so the version route under load has to come from the base class's
// registration.
class LoadModule : public ApiModule {
public:
    LoadModule() : ApiModule(Version{"engine", "cert-1.0-18-1-g284ebbec", "1.0-18", "1.0"}) {}

protected:
    void _registerResources(httpserver::webserver&, const std::string&) override {}
};

// Runs the program (no shell) and returns what it wrote on standard output.
std::string run(const std::vector<std::string>& arguments, int& status)
{
    // When no pipe can be made, status stays as the caller set it; the caller notices from the
    // empty text, which holds no rate line.
    int out[2];
    if (pipe(out) != 0)
        return "";
    const pid_t child = fork();
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        close(out[1]);
        std::vector<char*> argv;
        // The pointers borrow from arguments, which stays alive until execvp replaces the process
        // image.
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached only when execvp failed. _exit skips the exit handlers and stdio buffers copied
        // from the parent, and 127 fails the caller's status check.
        _exit(127);
    }
    // While the parent held a write end, read would never see the end of the output.
    close(out[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(out[0]);
    // Waiting comes after reading to the end: a child blocked on a full pipe could not exit.
    waitpid(child, &status, 0);
    return text;
}

void VersionResourceUnderWrk(benchmark::State& state)
{
    el::Loggers::reconfigureAllLoggers(el::ConfigurationType::ToStandardOutput, "false");
    httpserver::webserver server(httpserver::create_webserver(0));
    server.allow_ip("127.0.0.1");
    LoadModule module;
    module.registerResources(server, "/api/engine");
    server.start();
    const std::string url = "http://127.0.0.1:" + std::to_string(server.bound_port()) + "/api/engine/version";
    for (auto _ : state) {
        int status = 0;
        const std::string report =
            run({"timeout", "60", "wrk", "-t4", "-c64", "-d10s", "--latency", url}, status);
        std::printf("%s\n", report.c_str());
        std::smatch found;
        const bool clean = WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
                           report.find("Socket errors") == std::string::npos &&
                           report.find("Non-2xx") == std::string::npos;
        if (!clean || !std::regex_search(report, found, std::regex("Requests/sec:\\s+([0-9.]+)"))) {
            state.SkipWithError("wrk reported errors or did not run");
            break;
        }
        // Manual timing takes the length from here, so 10.0 must follow the -d10s above.
        state.SetIterationTime(10.0);
        // Read before the next search, which overwrites found.
        state.counters["requests_per_second"] = std::stod(found[1]);
        std::regex total("([0-9]+) requests in");
        if (std::regex_search(report, found, total))
            state.counters["requests"] = std::stod(found[1]);
    }
    // Stops the server while module still exists; as the later local, module is destroyed first.
    server.stop();
}

BENCHMARK(VersionResourceUnderWrk)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
