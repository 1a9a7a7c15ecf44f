// One request as the server hands it to a resource: method, path, arguments
// (path segments of the template merged with the query), headers looked up
// without regard to letter case, the body and the peer's address.
#ifndef TALVEX_HTTPSERVER_HTTP_REQUEST_HPP
#define TALVEX_HTTPSERVER_HTTP_REQUEST_HPP

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>

#include "httpserver/http_response.hpp"

namespace httpserver {

class http_request {
public:
    http_request() = default;

    const std::string& get_method() const { return method_; }
    const std::string& get_path() const { return path_; }
    const std::string& get_version() const { return version_; }
    const std::string& get_content() const { return content_; }

    // A header, footer, cookie or argument by name, or the empty text.
    std::string get_header(const std::string& key) const;
    std::string get_footer(const std::string& key) const;
    std::string get_cookie(const std::string& key) const;
    std::string get_arg(const std::string& key) const;
    // The maps themselves; at() of a missing name throws std::out_of_range.
    const header_map& get_headers() const { return headers_; }
    const header_map& get_footers() const { return footers_; }
    const std::map<std::string, std::string>& get_cookies() const { return cookies_; }
    // Arguments of the path template; a query argument of the same name is
    // hidden by the path's one.
    const std::map<std::string, std::string>& get_args() const { return args_; }
    const std::map<std::string, std::string>& get_query_args() const { return query_args_; }

    // The peer's IPv4 address as dotted text and its port.
    const std::string& get_requestor() const { return requestor_; }
    uint16_t get_requestor_port() const { return requestor_port_; }
    // The port of this server that took the request, and its address.
    uint16_t get_local_port() const { return local_port_; }
    const std::string& get_local_address() const { return local_address_; }
    // The uid owning the peer's end of the TCP connection; none when the
    // socket table does not show it (or for a request not read from a socket).
    const std::optional<uint32_t>& get_peer_uid() const { return peer_uid_; }

private:
    friend struct request_builder;

    std::string method_;
    std::string path_;
    std::string version_;
    std::string content_;
    header_map headers_;
    header_map footers_;
    std::map<std::string, std::string> cookies_;
    std::map<std::string, std::string> args_;
    std::map<std::string, std::string> query_args_;
    std::string requestor_;
    uint16_t requestor_port_ = 0;
    uint16_t local_port_ = 0;
    std::string local_address_;
    std::optional<uint32_t> peer_uid_;
};

// The request's dump for the log: method, path, version, headers, footers,
// cookies, query arguments and the peer. The value of "authToken" and of
// "Authorization", and every argument with a secret's name, read "***"; the
// body is not written. Client texts are cut at 64 bytes (the path at 512),
// and each list shows the pairs that fit in 1 KiB and counts the others, so
// that a dump stays below 8 KiB whatever the request.
std::ostream& operator<<(std::ostream& out, const http_request& request);

// Fills the private fields; used by the server and by tests of resources.
struct request_builder {
    http_request request;

    request_builder& method(std::string value);
    request_builder& path(std::string value);
    request_builder& version(std::string value);
    request_builder& content(std::string value);
    request_builder& header(const std::string& key, const std::string& value);
    request_builder& footer(const std::string& key, const std::string& value);
    request_builder& cookie(const std::string& key, const std::string& value);
    // The first of several query arguments with one name is kept.
    request_builder& query_arg(const std::string& key, const std::string& value);
    // Path arguments replace query arguments of the same name.
    request_builder& path_arg(const std::string& key, const std::string& value);
    request_builder& requestor(std::string address, uint16_t port);
    request_builder& local_port(uint16_t port);
    request_builder& local_address(std::string address);
    request_builder& peer_uid(std::optional<uint32_t> uid);
};

}  // namespace httpserver

#endif
