// A reply of the HTTP layer: status, headers (names compared without regard to
// letter case) and, in the derived kinds, a body. Handlers hand replies out as
// std::shared_ptr<http_response>; the server sends them after the handler returns.
#ifndef TALVEX_HTTPSERVER_HTTP_RESPONSE_HPP
#define TALVEX_HTTPSERVER_HTTP_RESPONSE_HPP

#include <map>
#include <string>

namespace httpserver {

// Orders header names byte-wise after folding ASCII letters to lower case.
struct header_comparator {
    bool operator()(const std::string& left, const std::string& right) const;
};

using header_map = std::map<std::string, std::string, header_comparator>;

class http_response {
public:
    // The content type goes into the "Content-Type" header, also when it is empty.
    http_response(int response_code, const std::string& content_type);
    virtual ~http_response() = default;

    int get_response_code() const { return response_code_; }
    // The value of a header, or the empty text when the reply has none.
    std::string get_header(const std::string& key) const;
    bool has_header(const std::string& key) const;
    const header_map& get_headers() const { return headers_; }
    // Sets a header; an existing one of the same name (any letter case) is replaced.
    http_response& with_header(const std::string& key, const std::string& value);
    // The body as sent; empty for replies without one.
    virtual const std::string& get_content() const;

private:
    int response_code_;
    header_map headers_;
};

}  // namespace httpserver

#endif
