// The Host values that name this service itself, and what marks a request
// as one of a web page.
#ifndef TALVEX_HTTPSERVER_ORIGIN_HPP
#define TALVEX_HTTPSERVER_ORIGIN_HPP

#include <cstdint>
#include <string>

namespace httpserver {

// "127.0.0.1:<port>" or "localhost:<port>" (host letters in any case;
// without ":<port>" only for port 80). Without `localhost` only the first:
// a server that does not hold both loopbacks at the port.
bool is_own_host(const std::string& host, uint16_t port, bool localhost = true);
// Whether a request header of this name, whatever its value, is one that
// only a browser sends: fetch metadata ("Sec-Fetch-*", "Sec-Fetch-Site: none"
// of an address typed included) or a speculation's purpose ("Sec-Purpose",
// "Purpose"). The owner's programs send none; Sec-Fetch-Mode is no mark by
// itself (a browser sends Sec-Fetch-Site beside it, Node's fetch sends it
// alone).
bool marks_browser_request(const std::string& name);
// Whether the header marks its request as one of a web page: an Origin of
// any value, or a browser's header. No page is the service's own: it serves
// none, so a page of its origin was served by whoever held the port before
// it, and a browser may keep that page.
bool marks_web_page(const std::string& name);

}  // namespace httpserver

#endif
