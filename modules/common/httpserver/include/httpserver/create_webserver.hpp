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
    create_webserver& connection_timeout(unsigned seconds) { connection_timeout_ = seconds; return *this; }
    create_webserver& default_policy(policy value) { default_policy_ = value; return *this; }

    uint16_t get_port() const { return port_; }
    const sockaddr* get_bind_address() const { return bind_address_; }
    size_t get_content_size_limit() const { return content_size_limit_; }
    unsigned get_connection_timeout() const { return connection_timeout_; }
    policy get_default_policy() const { return default_policy_; }

private:
    uint16_t port_;
    const sockaddr* bind_address_ = nullptr;
    size_t content_size_limit_ = 104857600;
    unsigned connection_timeout_ = 180;
    policy default_policy_ = policy::reject;
};

}  // namespace httpserver

#endif
