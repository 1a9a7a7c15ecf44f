/*
 * Decides from the Host value whether a request names this service, and from a header's name
 * whether a browser or web page sent it. Texts are folded to lower case first, ASCII letters only,
 * so the locale plays no part.
 */
#include "httpserver/origin.hpp"

namespace httpserver {

namespace {

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

}  // namespace

bool is_own_host(const std::string& host, uint16_t port, bool localhost)
{
    const std::string value = lower(host);
    const std::string suffix = ":" + std::to_string(port);
    for (const char* name : {"127.0.0.1", "localhost"}) {
        if (!localhost && std::string(name) == "localhost")
            continue;
        // The whole text must match, port digits included: for port 8080, "localhost:08080" is not
        // accepted.
        if (value == std::string(name) + suffix)
            return true;
        if (port == 80 && value == name)
            return true;
    }
    return false;
}

bool marks_browser_request(const std::string& name)
{
    const std::string header = lower(name);
    const std::string fetch = "sec-fetch-";
    // A browser sends Sec-Fetch-Mode only beside Sec-Fetch-Site; alone it is
    // a program's (Node's fetch sends it on every request).
    if (header == "sec-fetch-mode")
        return false;
    // A name shorter than the prefix simply compares unequal, so no length check is needed; the
    // empty name gives false.
    return header.compare(0, fetch.size(), fetch) == 0 || header == "sec-purpose" || header == "purpose";
}

bool marks_web_page(const std::string& name)
{
    return lower(name) == "origin" || marks_browser_request(name);
}

}  // namespace httpserver
