#include "httpserver/secrets.hpp"

#include <set>

#include "httpserver/http_response.hpp"

namespace httpserver {

const char* const redacted = "***";

namespace {

bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Index just past the string whose opening quote stands at `from`, or the size.
size_t skipString(const std::string& text, size_t from)
{
    for (size_t i = from + 1; i < text.size(); ++i) {
        if (text[i] == '\\')
            ++i;
        else if (text[i] == '"')
            return i + 1;
    }
    return text.size();
}

// Index just past the JSON value starting at `from`: a string, a nested
// object or array (brackets counted outside strings), or a bare word.
size_t skipValue(const std::string& text, size_t from)
{
    if (from >= text.size())
        return from;
    if (text[from] == '"')
        return skipString(text, from);
    if (text[from] == '{' || text[from] == '[') {
        size_t depth = 0;
        for (size_t i = from; i < text.size();) {
            const char c = text[i];
            if (c == '"') {
                i = skipString(text, i);
                continue;
            }
            if (c == '{' || c == '[')
                ++depth;
            else if ((c == '}' || c == ']') && --depth == 0)
                return i + 1;
            ++i;
        }
        return text.size();
    }
    size_t i = from;
    while (i < text.size() && text[i] != ',' && text[i] != '}' && text[i] != ']' && !isBlank(text[i]))
        ++i;
    return i;
}

}  // namespace

bool is_secret_name(const std::string& name)
{
    static const char* const names[] = {"pin", "password", "old", "new", "currentCertKeyPin", "newPin"};
    for (const char* secret : names)
        if (name == secret)
            return true;
    return false;
}

bool is_secret_header(const std::string& name)
{
    static const std::set<std::string, header_comparator> names = {"authToken", "Authorization"};
    return names.count(name) != 0;
}

std::string redact_json_secrets(const std::string& text)
{
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < text.size();) {
        if (text[i] != '"') {
            ++i;
            continue;
        }
        const size_t end = skipString(text, i);
        size_t colon = end;
        while (colon < text.size() && isBlank(text[colon]))
            ++colon;
        // A key is a string followed by a colon; its raw text is compared, so an
        // escaped spelling of a secret name is not taken for one.
        if (colon < text.size() && text[colon] == ':' && end - i >= 2 &&
            is_secret_name(text.substr(i + 1, end - i - 2))) {
            size_t value = colon + 1;
            while (value < text.size() && isBlank(text[value]))
                ++value;
            const size_t valueEnd = skipValue(text, value);
            out.append(text, copied, value - copied);
            out += '"';
            out += redacted;
            out += '"';
            copied = valueEnd;
            i = valueEnd;
            continue;
        }
        i = end;
    }
    if (copied == 0)
        return text;
    out.append(text, copied, std::string::npos);
    return out;
}

}  // namespace httpserver
