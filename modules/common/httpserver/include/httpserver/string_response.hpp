// A reply whose body is a text held in memory and sent unchanged.
#ifndef TALVEX_HTTPSERVER_STRING_RESPONSE_HPP
#define TALVEX_HTTPSERVER_STRING_RESPONSE_HPP

#include <string>

#include "httpserver/http_response.hpp"

namespace httpserver {

class string_response : public http_response {
public:
    explicit string_response(std::string content = "", int response_code = 200,
                             const std::string& content_type = "text/plain");
    const std::string& get_content() const override { return content_; }

private:
    std::string content_;
};

}  // namespace httpserver

#endif
