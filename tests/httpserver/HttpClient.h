// A small libcurl client and a raw socket for tests that drive a server over
// real HTTP on 127.0.0.1.
#ifndef TALVEX_TESTS_HTTPSERVER_HTTP_CLIENT_H
#define TALVEX_TESTS_HTTPSERVER_HTTP_CLIENT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace testhttp {

struct Reply {
    long status = 0;        // 0 when the transfer failed
    std::string error;      // libcurl's text when it failed
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    bool has(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
    std::string header(const std::string& lowerName) const;
};

struct Request {
    std::string method = "GET";
    std::string path = "/";
    std::string body;
    std::vector<std::string> headers;  // "Name: value"
    bool chunked = false;
};

Reply send(uint16_t port, const Request& request);

// Writes the bytes on a fresh connection (from `source` when given) and reads
// until the peer closes or `timeoutMs` (times TALVEX_TEST_TIME_SCALE) passes
// between bytes; "" when nothing came back. A request waits 20 s so scaled.
std::string raw(uint16_t port, const std::string& bytes, const std::string& source = "", int timeoutMs = 3000);

// Like raw (to 127.0.0.1, then to [::1]), except that nothing is read, and
// the result is "", unless the bytes were written whole.
std::string exchange(uint16_t port, const std::string& bytes, int timeoutMs);
std::string exchangeOverIpv6(uint16_t port, const std::string& bytes, int timeoutMs);

}  // namespace testhttp

#endif
