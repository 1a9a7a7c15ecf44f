// The request edge's judgement of Host values and of the headers that mark
// a web page's request. Oracles, from the standards rather than the code:
// - Host (RFC 7230 5.4, RFC 3986 3.2.2-3.2.3): uri-host [":" port], the
//   host compared without regard to letter case, an empty or absent port
//   being http's 80. A value taken as the service's own names the host
//   127.0.0.1 (or "localhost", while that is the server's) at its port;
//   the forms a URL serialiser writes (any letter case, the port in plain
//   decimal, left out for 80) are taken.
// - Web pages (RFC 6454 7, Fetch's Origin header and Sec-Fetch-Site): a
//   browser sends Origin, its value an origin's serialisation or "null",
//   and Sec-Fetch-Site "cross-site", "same-site", "same-origin" or "none",
//   the last only for a request the user made. The service serves no page,
//   so an Origin of any value, its own included, and every Sec-Fetch-Site
//   but "none" mark a page's request; field names compare without regard
//   to letter case (RFC 7230 3.2). Sec-Fetch-Mode comes from a browser
//   only beside Sec-Fetch-Site, so by itself it marks nothing.
// Input: two bytes of port, a byte of flags, then the text: a Host value,
// and split at its first ':' a header's name and value.
#include <cstdint>
#include <string>

#include "FuzzCheck.h"
#include "httpserver/origin.hpp"

namespace {

bool sameLetters(const std::string& left, const std::string& right)
{
    if (left.size() != right.size())
        return false;
    for (size_t i = 0; i < left.size(); ++i) {
        const unsigned char a = static_cast<unsigned char>(left[i]), b = static_cast<unsigned char>(right[i]);
        const unsigned char la = (a >= 'A' && a <= 'Z') ? a + 32 : a, lb = (b >= 'A' && b <= 'Z') ? b + 32 : b;
        if (la != lb)
            return false;
    }
    return true;
}

// The port of a Host value as RFC 3986 reads it: none when the text after
// the host is not ":" *DIGIT; 80 when it is empty.
bool portOf(const std::string& text, uint32_t& port)
{
    if (text.empty()) {
        port = 80;
        return true;
    }
    if (text[0] != ':')
        return false;
    uint64_t value = 0;
    for (size_t i = 1; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        value = value * 10 + static_cast<uint64_t>(text[i] - '0');
        if (value > 0xffffffffu)
            value = 0xffffffffu;
    }
    port = text.size() == 1 ? 80 : static_cast<uint32_t>(value);
    return true;
}

// Whether the Host value names this service by RFC 7230 and RFC 3986.
bool namesService(const std::string& host, uint16_t port, bool localhost)
{
    for (const std::string name : {"127.0.0.1", "localhost"}) {
        if (name == "localhost" && !localhost)
            continue;
        uint32_t given = 0;
        if (host.size() >= name.size() && sameLetters(host.substr(0, name.size()), name) &&
            portOf(host.substr(name.size()), given) && given == port)
            return true;
    }
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint16_t port = static_cast<uint16_t>(data[0] << 8 | data[1]);
    const bool localhost = !(data[2] & 1);
    const std::string text(reinterpret_cast<const char*>(data) + 3, size - 3);
    const std::string where = fuzz::quoted(text) + " at port " + std::to_string(port);

    if (httpserver::is_own_host(text, port, localhost))
        FUZZ_CHECK(namesService(text, port, localhost), "Host " + where + " taken for the service's own");
    for (const std::string name : {"127.0.0.1", "localhost", "LocalHost"}) {
        if (name != "127.0.0.1" && !localhost)
            continue;
        const std::string serialised = name + (port == 80 ? "" : ":" + std::to_string(port));
        FUZZ_CHECK(httpserver::is_own_host(serialised, port, localhost), "own Host " + serialised + " refused");
        FUZZ_CHECK(httpserver::is_own_host(name + ":" + std::to_string(port), port, localhost),
                   "own Host " + name + ":" + std::to_string(port) + " refused");
    }

    // Any header name: the browser's by its name alone.
    const bool fetch =
        text.size() >= 10 && sameLetters(text.substr(0, 10), "Sec-Fetch-") && !sameLetters(text, "Sec-Fetch-Mode");
    const bool browser = fetch || sameLetters(text, "Sec-Purpose") || sameLetters(text, "Purpose");
    FUZZ_CHECK(httpserver::marks_browser_request(text) == browser,
               "header " + fuzz::quoted(text) + (browser ? " not taken for a browser's" : " taken for a browser's"));
    FUZZ_CHECK(httpserver::marks_web_page(text) == (browser || sameLetters(text, "Origin")),
               "header " + fuzz::quoted(text) + " judged wrongly for a web page's");
    for (const char* name : {"Origin", "Sec-Fetch-Site", "Sec-Fetch-Dest", "Sec-Purpose", "Purpose"})
        FUZZ_CHECK(httpserver::marks_web_page(name), std::string(name) + " not taken for a page's");
    return 0;
}
