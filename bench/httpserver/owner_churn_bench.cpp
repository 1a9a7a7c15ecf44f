// The owner-only check under connection churn: 1 000 000 connections of
// this account, each a request answered and closed, against a server on a
// free port of 127.0.0.1, from 8 client threads each bound to a loopback
// address of its own (the four-tuples of the churn stay apart). Counts the
// connections that got no reply (refused as of an unknown account, or lost
// otherwise) and those the server's report lines say it refused; both must
// be 0. --benchmark_filter=OwnerChurn; the count is the argument.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <easylogging++.h>

#include <httpserver.hpp>

namespace {

class Empty : public httpserver::http_resource {
public:
    std::shared_ptr<httpserver::http_response> render_GET(const httpserver::http_request&) override
    {
        return std::make_shared<httpserver::string_response>("ok", 200, "text/plain");
    }
};

// Refusals the server's report lines count, from the log's own sink.
std::atomic<long long> reportedRefusals{0};

class Counting : public el::LogDispatchCallback {
protected:
    void handle(const el::LogDispatchData* data) override
    {
        const std::string& text = data->logMessage()->message();
        const std::string marker = "HTTP server, last";
        const size_t at = text.find(" s: refused ");
        if (text.rfind(marker, 0) == 0 && at != std::string::npos)
            reportedRefusals += std::atoll(text.c_str() + at + 12);
    }
};

// One request on a new connection from the address; true when it was answered.
bool answered(const sockaddr_in& from, const sockaddr_in& to, const std::string& request)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = ::bind(fd, reinterpret_cast<const sockaddr*>(&from), sizeof from) == 0 &&
              ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0 &&
              ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
    std::string reply;
    char buffer[512];
    while (ok) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 10000) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok && reply.rfind("HTTP/1.1 200 OK", 0) == 0;
}

void OwnerChurn(benchmark::State& state)
{
    el::Loggers::reconfigureAllLoggers(el::ConfigurationType::ToStandardOutput, "false");
    el::Helpers::installLogDispatchCallback<Counting>("OwnerChurnCounting");
    const long long total = state.range(0);
    long long missed = 0;
    for (auto _ : state) {
        reportedRefusals = 0;
        httpserver::webserver server(
            httpserver::create_webserver(0).report_interval(1).default_policy(httpserver::policy::accept));
        Empty empty;
        server.register_resource("/", &empty);
        server.start();
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(server.bound_port());
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const std::string request = "GET / HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.bound_port()) +
                                    "\r\nConnection: close\r\n\r\n";
        const int threads = 8;
        std::atomic<long long> next{0}, lost{0};
        std::vector<std::thread> clients;
        for (int t = 0; t < threads; ++t)
            clients.emplace_back([&, t] {
                sockaddr_in from{};
                from.sin_family = AF_INET;
                from.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(t));
                while (next++ < total)
                    if (!answered(from, to, request))
                        ++lost;
            });
        for (std::thread& client : clients)
            client.join();
        server.stop();
        missed = lost.load();
    }
    state.counters["connections"] = static_cast<double>(total);
    state.counters["unanswered"] = static_cast<double>(missed);
    state.counters["refused_reported"] = static_cast<double>(reportedRefusals.load());
    state.counters["connections_per_s"] = benchmark::Counter(static_cast<double>(total), benchmark::Counter::kIsRate);
    if (missed != 0 || reportedRefusals.load() != 0)
        state.SkipWithError("an owner's connection was not served");
}

BENCHMARK(OwnerChurn)->Arg(1000000)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
