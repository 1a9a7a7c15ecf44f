// Settings of a web server, set by chained calls and handed to its constructor.
#ifndef TALVEX_HTTPSERVER_CREATE_WEBSERVER_HPP
#define TALVEX_HTTPSERVER_CREATE_WEBSERVER_HPP

#include <cstddef>
#include <cstdint>
#include <optional>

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
    // Body bytes buffered by all requests being read together; a declared
    // Content-Length past what is free is answered 503 unread, and a body
    // whose bytes would pass it has its connection closed.
    create_webserver& body_budget(size_t bytes) { body_budget_ = bytes; return *this; }
    // Idle time of a connection between requests.
    create_webserver& connection_timeout(unsigned seconds) { connection_timeout_ = seconds; return *this; }
    // Time a request's header has to come whole: counted from the connection
    // for its first request, from the first byte after a reply for the others
    // (the time in which its bytes waited unread not counted).
    create_webserver& header_timeout(unsigned seconds) { header_timeout_ = seconds; return *this; }
    // Time a request's body has to come whole, counted from its header, of
    // the time in which nothing the client sent waited to be read.
    create_webserver& body_timeout(unsigned seconds) { body_timeout_ = seconds; return *this; }
    // Time a reply being sent may wait while its client takes none of it.
    create_webserver& reply_timeout(unsigned seconds) { reply_timeout_ = seconds; return *this; }
    // Open connections kept (README.md says which one goes past it).
    create_webserver& connection_limit(unsigned count) { connection_limit_ = count; return *this; }
    // The account served: connections whose peer socket belongs to another
    // uid (or to none found) are refused on accept. The server's own
    // effective uid when not given.
    create_webserver& owner_uid(uint32_t uid) { owner_uid_ = uid; return *this; }
    // How often the server writes its one line about the connections and
    // bodies it closed or refused.
    create_webserver& report_interval(unsigned seconds) { report_interval_ = seconds; return *this; }
    create_webserver& default_policy(policy value) { default_policy_ = value; return *this; }
    // Listens on [::1] at the same port as well (an IPv6-only socket, the
    // same owner check), so that no other account can hold the address that
    // clients resolving "localhost" may try first. Where the machine has no
    // IPv6 loopback that is logged and "localhost" is no own host or origin
    // of the server; a [::1] port held by another program fails the start.
    create_webserver& ipv6_loopback(bool value) { ipv6_loopback_ = value; return *this; }

    uint16_t get_port() const { return port_; }
    const sockaddr* get_bind_address() const { return bind_address_; }
    size_t get_content_size_limit() const { return content_size_limit_; }
    size_t get_body_budget() const { return body_budget_; }
    unsigned get_connection_timeout() const { return connection_timeout_; }
    unsigned get_header_timeout() const { return header_timeout_; }
    unsigned get_body_timeout() const { return body_timeout_; }
    unsigned get_reply_timeout() const { return reply_timeout_; }
    unsigned get_connection_limit() const { return connection_limit_; }
    const std::optional<uint32_t>& get_owner_uid() const { return owner_uid_; }
    unsigned get_report_interval() const { return report_interval_; }
    policy get_default_policy() const { return default_policy_; }
    bool get_ipv6_loopback() const { return ipv6_loopback_; }

private:
    uint16_t port_;
    const sockaddr* bind_address_ = nullptr;
    size_t content_size_limit_ = 104857600;
    size_t body_budget_ = 268435456;
    unsigned connection_timeout_ = 180;
    unsigned header_timeout_ = 10;
    unsigned body_timeout_ = 20;
    unsigned reply_timeout_ = 20;
    unsigned connection_limit_ = 256;
    std::optional<uint32_t> owner_uid_;
    unsigned report_interval_ = 10;
    policy default_policy_ = policy::reject;
    bool ipv6_loopback_ = false;
};

}  // namespace httpserver

#endif
