/*
 * Holds a reply's status and headers, plus the body for text replies. Every header lookup goes
 * through the map's case-folding comparator, so no caller has to normalise names.
 */
#include "httpserver/http_response.hpp"
#include "httpserver/string_response.hpp"

#include <algorithm>
#include <utility>

namespace httpserver {

namespace {

char lowerAscii(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lives as long as the program, so get_content can return a reference to it.
const std::string emptyContent;

}  // namespace

bool header_comparator::operator()(const std::string& left, const std::string& right) const
{
    return std::lexicographical_compare(
        left.begin(), left.end(), right.begin(), right.end(), [](char a, char b) {
            // Both sides are folded, which keeps the ordering consistent, and compared as unsigned
            // so that bytes from 0x80 up sort after ASCII even where char is signed.
            return static_cast<unsigned char>(lowerAscii(a)) < static_cast<unsigned char>(lowerAscii(b));
        });
}

http_response::http_response(int response_code, const std::string& content_type)
    : response_code_(response_code)
{
    headers_["Content-Type"] = content_type;
}

std::string http_response::get_header(const std::string& key) const
{
    auto found = headers_.find(key);
    return found == headers_.end() ? std::string() : found->second;
}

bool http_response::has_header(const std::string& key) const
{
    return headers_.count(key) != 0;
}

http_response& http_response::with_header(const std::string& key, const std::string& value)
{
    // Replacing keeps the spelling stored first: setting "content-type" changes the value under
    // "Content-Type".
    auto found = headers_.find(key);
    if (found == headers_.end())
        headers_.emplace(key, value);
    else
        found->second = value;
    return *this;
}

const std::string& http_response::get_content() const
{
    return emptyContent;
}

string_response::string_response(std::string content, int response_code, const std::string& content_type)
    : http_response(response_code, content_type), content_(std::move(content))
{
}

}  // namespace httpserver
