#include "httpserver/http_request.hpp"

#include <utility>

#include "httpserver/secrets.hpp"

namespace httpserver {

namespace {

template <class Map>
std::string valueOf(const Map& map, const std::string& key)
{
    auto found = map.find(key);
    return found == map.end() ? std::string() : found->second;
}

}  // namespace

std::string http_request::get_header(const std::string& key) const { return valueOf(headers_, key); }
std::string http_request::get_footer(const std::string& key) const { return valueOf(footers_, key); }
std::string http_request::get_cookie(const std::string& key) const { return valueOf(cookies_, key); }
std::string http_request::get_arg(const std::string& key) const { return valueOf(args_, key); }

std::ostream& operator<<(std::ostream& out, const http_request& request)
{
    out << "Request: " << request.get_method() << " " << request.get_path() << " " << request.get_version()
        << " from " << request.get_requestor() << ":" << request.get_requestor_port();
    out << " Headers [";
    for (const auto& [key, value] : request.get_headers())
        out << key << ":\"" << (is_secret_header(key) ? redacted : value) << "\" ";
    out << "] Footers [";
    for (const auto& [key, value] : request.get_footers())
        out << key << ":\"" << (is_secret_header(key) ? redacted : value) << "\" ";
    out << "] Cookies [";
    for (const auto& [key, value] : request.get_cookies())
        out << key << ":\"" << (is_secret_name(key) ? redacted : value) << "\" ";
    out << "] Query arguments [";
    for (const auto& [key, value] : request.get_query_args())
        out << key << ":\"" << (is_secret_name(key) ? redacted : value) << "\" ";
    out << "]";
    return out;
}

request_builder& request_builder::method(std::string value) { request.method_ = std::move(value); return *this; }
request_builder& request_builder::path(std::string value) { request.path_ = std::move(value); return *this; }
request_builder& request_builder::version(std::string value) { request.version_ = std::move(value); return *this; }
request_builder& request_builder::content(std::string value) { request.content_ = std::move(value); return *this; }

request_builder& request_builder::header(const std::string& key, const std::string& value)
{
    request.headers_[key] = value;
    return *this;
}

request_builder& request_builder::footer(const std::string& key, const std::string& value)
{
    request.footers_[key] = value;
    return *this;
}

request_builder& request_builder::cookie(const std::string& key, const std::string& value)
{
    request.cookies_[key] = value;
    return *this;
}

request_builder& request_builder::query_arg(const std::string& key, const std::string& value)
{
    if (request.query_args_.emplace(key, value).second)
        request.args_.emplace(key, value);
    return *this;
}

request_builder& request_builder::path_arg(const std::string& key, const std::string& value)
{
    request.args_[key] = value;
    return *this;
}

request_builder& request_builder::requestor(std::string address, uint16_t port)
{
    request.requestor_ = std::move(address);
    request.requestor_port_ = port;
    return *this;
}

request_builder& request_builder::local_port(uint16_t port)
{
    request.local_port_ = port;
    return *this;
}

request_builder& request_builder::local_address(std::string address)
{
    request.local_address_ = std::move(address);
    return *this;
}

request_builder& request_builder::peer_uid(std::optional<uint32_t> uid)
{
    request.peer_uid_ = uid;
    return *this;
}

}  // namespace httpserver
