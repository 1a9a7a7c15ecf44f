// Settings of a web server, set by chained calls and handed to its constructor.
#ifndef TALVEX_HTTPSERVER_CREATE_WEBSERVER_HPP
#define TALVEX_HTTPSERVER_CREATE_WEBSERVER_HPP

#include <cstddef>
#include <cstdint>

struct sockaddr;

namespace httpserver {

// What happens to a client address that allow_ip did not name.
enum class policy { accept, reject };

class create_webserver {
public:
    explicit create_webserver(uint16_t port = 8080) : port_(port) {}

    create_webserver& port(uint16_t value) { port_ = value; return *this; }
    // An IPv4 address record that must outlive the server; its port, when not
    // zero, wins over port(). Without one the server binds 127.0.0.1.
    create_webserver& bind_address(const sockaddr* address) { bind_address_ = address; return *this; }
    // Largest request body accepted; a larger one is answered 413 unread.
    create_webserver& content_size_limit(size_t bytes) { content_size_limit_ = bytes; return *this; }
    // Bodies of all requests being read together may reserve this many bytes
    // (a declared Content-Length counts whole at once); a request that would
    // pass it is answered 503 unread.
    create_webserver& body_budget(size_t bytes) { body_budget_ = bytes; return *this; }
    // Idle time of a connection between requests.
    create_webserver& connection_timeout(unsigned seconds) { connection_timeout_ = seconds; return *this; }
    // Time a new connection has to send its first full header, counted from
    // the connection (and, after a request, from the end of the idle time).
    create_webserver& header_timeout(unsigned seconds) { header_timeout_ = seconds; return *this; }
    // Open connections kept; one more closes the one that has waited longest
    // for its header, or is itself closed when all are busy.
    create_webserver& connection_limit(unsigned count) { connection_limit_ = count; return *this; }
    create_webserver& default_policy(policy value) { default_policy_ = value; return *this; }

    uint16_t get_port() const { return port_; }
    const sockaddr* get_bind_address() const { return bind_address_; }
    size_t get_content_size_limit() const { return content_size_limit_; }
    size_t get_body_budget() const { return body_budget_; }
    unsigned get_connection_timeout() const { return connection_timeout_; }
    unsigned get_header_timeout() const { return header_timeout_; }
    unsigned get_connection_limit() const { return connection_limit_; }
    policy get_default_policy() const { return default_policy_; }

private:
    uint16_t port_;
    const sockaddr* bind_address_ = nullptr;
    size_t content_size_limit_ = 104857600;
    size_t body_budget_ = 268435456;
    unsigned connection_timeout_ = 180;
    unsigned header_timeout_ = 10;
    unsigned connection_limit_ = 256;
    policy default_policy_ = policy::reject;
};

}  // namespace httpserver

#endif
