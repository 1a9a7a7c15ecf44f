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
// Whether the request header `name: value` marks its request as one of a
// web page: an Origin of any value, or a Sec-Fetch-Site of any value but
// "none" (a request the user made, such as an address typed). No page is
// the service's own: it serves none, so a page of its origin was served by
// whoever held the port before it, and a browser may keep that page.
bool marks_web_page(const std::string& name, const std::string& value);

}  // namespace httpserver

#endif
