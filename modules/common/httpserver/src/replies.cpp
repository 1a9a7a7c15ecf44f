#include "server.hpp"

#include <arpa/inet.h>

#include <map>
#include <memory>

#include <easylogging++.h>


namespace httpserver::detail {

namespace {

const char* const allowOrigin = "Access-Control-Allow-Origin";

// A response not yet queued goes with the routine, also when a header's
// allocation throws.
struct ResponseRelease {
    void operator()(MHD_Response* response) const { MHD_destroy_response(response); }
};

bool sameName(const std::string& left, const std::string& right)
{
    return !header_comparator()(left, right) && !header_comparator()(right, left);
}

MHD_Result queue(MHD_Connection* connection, int status, const std::string& body, const header_map& headers)
{
    if (status < 100 || status > 999)
        status = 500;
    const std::unique_ptr<MHD_Response, ResponseRelease> response(
        MHD_create_response_from_buffer(body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY));
    if (!response)
        return MHD_NO;
    for (const auto& [key, value] : headers) {
        // No web page may read a reply: no origin is allowed, whatever a
        // handler set.
        if (sameName(key, allowOrigin))
            continue;
        // libmicrohttpd refuses empty values; such a header is left out.
        if (!value.empty())
            MHD_add_response_header(response.get(), key.c_str(), value.c_str());
    }
    return MHD_queue_response(connection, static_cast<unsigned>(status), response.get());
}

MHD_Result collectHeader(void* target, MHD_ValueKind, const char* key, const char* value)
{
    auto& map = *static_cast<header_map*>(target);
    map.emplace(key, fieldValue(value));
    return MHD_YES;
}

MHD_Result collectPlain(void* target, MHD_ValueKind, const char* key, const char* value)
{
    auto& map = *static_cast<std::map<std::string, std::string>*>(target);
    map.emplace(key, value ? value : "");
    return MHD_YES;
}

http_request readRequest(MHD_Connection* connection, const char* url, const char* method, const char* version,
                         exchange& state, uint16_t port)
{
    request_builder build;
    build.method(method).path(url).version(version).content(std::move(state.body)).local_port(port);
    build.local_address(state.localAddress).peer_uid(state.peerUid);
    header_map headers, footers;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, collectHeader, &headers);
    MHD_get_connection_values(connection, MHD_FOOTER_KIND, collectHeader, &footers);
    for (const auto& [key, value] : headers)
        build.header(key, value);
    for (const auto& [key, value] : footers)
        build.footer(key, value);
    std::map<std::string, std::string> cookies;
    MHD_get_connection_values(connection, MHD_COOKIE_KIND, collectPlain, &cookies);
    for (const auto& [key, value] : cookies)
        build.cookie(key, value);
    // The iterator gives the query's arguments in order; the first of a name stays.
    struct Query {
        request_builder* build;
    } query{&build};
    MHD_get_connection_values(
        connection, MHD_GET_ARGUMENT_KIND,
        [](void* target, MHD_ValueKind, const char* key, const char* value) -> MHD_Result {
            static_cast<Query*>(target)->build->query_arg(key, value ? value : "");
            return MHD_YES;
        },
        &query);
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (info && info->client_addr && info->client_addr->sa_family == AF_INET) {
        const auto* peer = reinterpret_cast<const sockaddr_in*>(info->client_addr);
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer->sin_addr, text, sizeof text);
        build.requestor(text, ntohs(peer->sin_port));
    } else if (info && info->client_addr && info->client_addr->sa_family == AF_INET6) {
        const auto* peer = reinterpret_cast<const sockaddr_in6*>(info->client_addr);
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(AF_INET6, &peer->sin6_addr, text, sizeof text);
        build.requestor(text, ntohs(peer->sin6_port));
    }
    return std::move(build.request);
}

}  // namespace

std::string fieldValue(const char* value)
{
    if (!value)
        return "";
    std::string text(value);
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

MHD_Result queuePlain(MHD_Connection* connection, int status, const std::string& body)
{
    header_map headers;
    headers["Content-Type"] = "text/plain";
    // Refused before its body was read: the connection cannot be reused.
    if (status == 413 || status == 403 || status == 400 || status == 503)
        headers["Connection"] = "close";
    return queue(connection, status, body, headers);
}

MHD_Result answer(webserver::impl& server, MHD_Connection* connection, const char* url, const char* method,
                  const char* version, exchange& state, uint16_t port)
{
    http_request request = readRequest(connection, url, method, version, state, port);
    const std::optional<router::match> route = server.routes.find(request.get_path());
    if (!route)
        return queuePlain(connection, 404, "Not Found");
    request_builder withArgs{std::move(request)};
    for (const auto& [key, value] : route->args)
        withArgs.path_arg(key, value);
    const http_request& ready = withArgs.request;
    std::shared_ptr<http_response> reply;
    try {
        reply = route->resource->dispatch(ready);
    } catch (const std::exception& error) {
        LOG(ERROR) << "Request handler of " << ready.get_method() << " " << ready.get_path()
                   << " failed: " << error.what();
    } catch (...) {
        LOG(ERROR) << "Request handler of " << ready.get_method() << " " << ready.get_path()
                   << " failed with an unknown exception";
    }
    if (!reply)
        return queuePlain(connection, 500, "Internal Error");
    return queue(connection, reply->get_response_code(), reply->get_content(), reply->get_headers());
}

}  // namespace httpserver::detail
