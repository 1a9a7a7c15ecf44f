// The origins and Host values that name this service itself.
#ifndef TALVEX_HTTPSERVER_ORIGIN_HPP
#define TALVEX_HTTPSERVER_ORIGIN_HPP

#include <cstdint>
#include <string>

namespace httpserver {

// "http://127.0.0.1:<port>" or "http://localhost:<port>" (host letters in any
// case; without ":<port>" only for port 80). Without `localhost` only the
// first: a server that does not hold both loopbacks at the port.
bool is_own_origin(const std::string& origin, uint16_t port, bool localhost = true);
// "127.0.0.1:<port>" or "localhost:<port>", the same way.
bool is_own_host(const std::string& host, uint16_t port, bool localhost = true);

}  // namespace httpserver

#endif
