// A C++ exception in the server's own code never leaves a libmicrohttpd
// callback: the allocations of one thread fail one at a time, at every
// allocation a request makes in turn, and the server answers 503 (or closes
// the connection), logs it and goes on.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>

#include <httpserver.hpp>

#include "HttpClient.h"
#include "LogCapture.h"

namespace {

// The thread whose allocations fail, and how many allocations of it pass
// before the one that fails (none fails while negative).
std::atomic<std::thread::id> faultyThread{};
std::atomic<long> passing{-1};

void* allocate(size_t size)
{
    if (passing.load() >= 0 && std::this_thread::get_id() == faultyThread.load() && passing.fetch_sub(1) == 0)
        throw std::bad_alloc();
    if (void* memory = std::malloc(size != 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}

}  // namespace

void* operator new(size_t size)
{
    return allocate(size);
}

void* operator new[](size_t size)
{
    return allocate(size);
}

void operator delete(void* memory) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory) noexcept
{
    std::free(memory);
}

void operator delete(void* memory, size_t) noexcept
{
    std::free(memory);
}

void operator delete[](void* memory, size_t) noexcept
{
    std::free(memory);
}

namespace {

// Answers the body's length, and tells the thread it runs on.
class Echo : public httpserver::http_resource {
public:
    std::shared_ptr<httpserver::http_response> render_POST(const httpserver::http_request& request) override
    {
        faultyThread = std::this_thread::get_id();
        return std::make_shared<httpserver::string_response>("length " + std::to_string(request.get_content().size()),
                                                             200, "text/plain");
    }
};

// The bytes sent back on a fresh connection until the server closed it.
std::string exchangeBytes(uint16_t port, const std::string& request)
{
    return testhttp::exchange(port, request, 10000);
}

TEST(CallbackFaults, AFailedAllocationIsOneRequestsEnd)
{
    testsupport::LogCapture log;
    httpserver::webserver server(httpserver::create_webserver(0).default_policy(httpserver::policy::accept));
    Echo echo;
    server.register_resource("/echo", &echo);
    server.start();
    const uint16_t port = server.bound_port();
    // A body that grows its buffer a few times, in two writes.
    const std::string body(200000, 'b');
    const std::string request = "POST /echo HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                                "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
                                "\r\n\r\n" + body;
    const std::string served = "\r\n\r\nlength " + std::to_string(body.size());
    ASSERT_NE(exchangeBytes(port, request).find(served), std::string::npos);

    // The allocations on the server's thread fail one after the other: the
    // first of a request, its second, and so on until one passes whole.
    bool passedWhole = false;
    long failed = 0, unavailable = 0, internal = 0, closed = 0;
    for (long at = 0; !passedWhole && at < 100000; ++at) {
        passing = at;
        const std::string reply = exchangeBytes(port, request);
        passedWhole = passing.exchange(-1) >= 0;
        if (passedWhole) {
            EXPECT_NE(reply.find(served), std::string::npos) << at;
            break;
        }
        ++failed;
        unavailable += reply.rfind("HTTP/1.1 503", 0) == 0;
        internal += reply.rfind("HTTP/1.1 500", 0) == 0;
        closed += reply.empty();
        // Closed, or a reply that says it failed: the handler's exceptions
        // are its own 500, the server's are 503.
        EXPECT_TRUE(reply.empty() || reply.rfind("HTTP/1.1 503", 0) == 0 || reply.rfind("HTTP/1.1 500", 0) == 0)
            << "allocation " << at << ": " << reply.substr(0, 200);
        // The server goes on.
        ASSERT_NE(exchangeBytes(port, request).find(served), std::string::npos) << "after allocation " << at;
    }
    EXPECT_TRUE(passedWhole);
    server.stop();
    std::printf("[ figures  ] %ld allocations of a request failed in turn: %ld answered 503, %ld 500, %ld closed\n",
                failed, unavailable, internal, closed);
    size_t logged = 0;
    for (const std::string& line : log.messages(el::Level::Error))
        logged += line.find("std::bad_alloc") != std::string::npos;
    EXPECT_GT(logged, 0u);
}

}  // namespace
