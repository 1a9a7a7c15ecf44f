// The own-origin and own-host checks of the request edge. Oracle: what they
// accept is, with the host's letters in lower case, one of the forms that
// name this service ("http://127.0.0.1:<port>", "http://localhost:<port>",
// without ":<port>" only for port 80; Host values the same without the
// scheme), and those forms are accepted.
// Input: two bytes of port, then the text.
#include <cstdint>
#include <set>
#include <string>

#include "FuzzCheck.h"
#include "httpserver/origin.hpp"

namespace {

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

std::set<std::string> ownHosts(uint16_t port)
{
    std::set<std::string> hosts;
    for (const char* host : {"127.0.0.1", "localhost"}) {
        hosts.insert(std::string(host) + ":" + std::to_string(port));
        if (port == 80)
            hosts.insert(host);
    }
    return hosts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint16_t port = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const std::string text(reinterpret_cast<const char*>(data) + 2, size - 2);
    const std::set<std::string> hosts = ownHosts(port);

    if (httpserver::is_own_host(text, port))
        FUZZ_CHECK(hosts.count(lower(text)) != 0, "host " + fuzz::quoted(text) + " taken for port " + std::to_string(port));
    if (httpserver::is_own_origin(text, port)) {
        const std::string origin = lower(text);
        FUZZ_CHECK(origin.compare(0, 7, "http://") == 0 && hosts.count(origin.substr(7)) != 0,
                   "origin " + fuzz::quoted(text) + " taken for port " + std::to_string(port));
    }
    for (const std::string& host : hosts) {
        FUZZ_CHECK(httpserver::is_own_host(host, port), "own host " + host + " refused");
        FUZZ_CHECK(httpserver::is_own_origin("http://" + host, port), "own origin of " + host + " refused");
    }
    return 0;
}
