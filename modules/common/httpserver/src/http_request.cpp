/*
 * Builds requests piece by piece and prints them for the log. The builder's setters write straight
 * into the request it holds and return the builder, so calls can be chained. Lookups by name share
 * one helper that answers an absent key with empty text. The stream operator sends method, path,
 * version and the listed pairs through an escaping and cutting step, and a predicate chosen per
 * list decides which values are masked.
 */
#include "httpserver/http_request.hpp"

#include <utility>

#include "httpserver/secrets.hpp"

namespace httpserver {

namespace {

template <class Map>
std::string valueOf(const Map& map, const std::string& key)
{
    // Lookup inserts nothing, and the map's own ordering decides which keys are equal. An entry
    // with an empty value gives the same answer as no entry.
    auto found = map.find(key);
    return found == map.end() ? std::string() : found->second;
}

// A client's text as the dump shows it: on one line (control bytes as
// "\xNN") and cut after `limit` bytes, with its length.
std::string dumpText(const std::string& text, size_t limit = 64)
{
    static const char digits[] = "0123456789ABCDEF";
    size_t cut = text.size();
    if (cut > limit) {
        cut = limit;
        // Steps back over UTF-8 continuation bytes so that the cut never splits a character. With
        // limit 64 and a two-byte character at offsets 63 and 64, the cut moves from 64 to 63 and
        // the whole character is left out.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut;
    }
    std::string shown;
    for (size_t i = 0; i < cut; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The backslash is escaped as well: a client that sends the four characters \x0A is shown
        // as \x5Cx0A, distinct from a real line feed, shown as \x0A. Bytes from 0x80 up pass
        // unchanged.
        if (byte < 0x20 || byte == 0x7F || byte == '\\') {
            shown += "\\x";
            shown += digits[byte >> 4];
            shown += digits[byte & 0x0F];
        } else {
            shown += static_cast<char>(byte);
        }
    }
    // The limit counts bytes of the source, so escaping can make the shown text up to four times
    // as long.
    if (cut < text.size())
        shown += "... (" + std::to_string(text.size()) + " bytes)";
    return shown;
}

// Bytes a list of the dump (headers, footers, cookies, query arguments) may
// take: the pairs past it are only counted.
const size_t pairsLimit = 1024;

template <class Map>
void dumpPairs(std::ostream& out, const Map& map, bool (*secret)(const std::string&))
{
    size_t bytes = 0;
    size_t shown = 0;
    for (const auto& [key, value] : map) {
        // A masked value skips dumpText altogether, so not even its length shows; its name still
        // does.
        const std::string pair =
            dumpText(key) + ":\"" + (secret(key) ? std::string(redacted) : dumpText(value)) + "\" ";
        // Stops at the first pair that does not fit, even if a later one would, so the pairs shown
        // are the first of the map's order. With 1000 bytes used, a pair of 24 still fits and one
        // of 25 ends the list. The closing count comes on top of the limit.
        if (bytes + pair.size() > pairsLimit)
            break;
        bytes += pair.size();
        ++shown;
        out << pair;
    }
    if (shown < map.size())
        out << "and " << map.size() - shown << " more (" << map.size() << " in all)";
}

}  // namespace

std::string http_request::get_header(const std::string& key) const { return valueOf(headers_, key); }
std::string http_request::get_footer(const std::string& key) const { return valueOf(footers_, key); }
std::string http_request::get_cookie(const std::string& key) const { return valueOf(cookies_, key); }
std::string http_request::get_arg(const std::string& key) const { return valueOf(args_, key); }

// The body is not printed, and arguments taken from the path appear only as part of the path.
std::ostream& operator<<(std::ostream& out, const http_request& request)
{
    // Paths are longer than other texts (a usi is up to 255 bytes a segment).
    out << "Request: " << dumpText(request.get_method()) << " " << dumpText(request.get_path(), 512) << " "
        << dumpText(request.get_version()) << " from " << request.get_requestor() << ":"
        << request.get_requestor_port();
    out << " Headers [";
    dumpPairs(out, request.get_headers(), is_secret_header);
    out << "] Footers [";
    dumpPairs(out, request.get_footers(), is_secret_header);
    out << "] Cookies [";
    dumpPairs(out, request.get_cookies(), is_secret_name);
    out << "] Query arguments [";
    dumpPairs(out, request.get_query_args(), is_secret_name);
    out << "]";
    return out;
}

request_builder& request_builder::method(std::string value) { request.method_ = std::move(value); return *this; }
request_builder& request_builder::path(std::string value) { request.path_ = std::move(value); return *this; }
request_builder& request_builder::version(std::string value) { request.version_ = std::move(value); return *this; }
request_builder& request_builder::content(std::string value) { request.content_ = std::move(value); return *this; }

// A repeated name overwrites: the last value stays, as for footers and cookies.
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

// The first value of a repeated name stays, and it enters the merged arguments only if the name is
// free there. For a=1 then a=2 both maps keep 1.
request_builder& request_builder::query_arg(const std::string& key, const std::string& value)
{
    if (request.query_args_.emplace(key, value).second)
        request.args_.emplace(key, value);
    return *this;
}

// Assigns where query_arg only inserts, so a path argument wins over a query argument of the same
// name in whichever order they are added. The query map keeps its own value.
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

// An empty optional is stored as such, which keeps "no uid" distinct from uid 0.
request_builder& request_builder::peer_uid(std::optional<uint32_t> uid)
{
    request.peer_uid_ = uid;
    return *this;
}

}  // namespace httpserver
