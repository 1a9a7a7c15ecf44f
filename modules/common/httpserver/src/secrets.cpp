#include "httpserver/secrets.hpp"

#include <cstdint>
#include <set>

#include "httpserver/http_response.hpp"
#include "platform/Platform.h"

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

// The four hex digits at `at` as a number; false when they are not.
bool hex4(const std::string& text, size_t at, uint32_t& value)
{
    if (at + 4 > text.size())
        return false;
    value = 0;
    for (size_t i = at; i < at + 4; ++i) {
        const char c = text[i];
        value <<= 4;
        if (c >= '0' && c <= '9')
            value |= static_cast<uint32_t>(c - '0');
        else if (c >= 'a' && c <= 'f')
            value |= static_cast<uint32_t>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            value |= static_cast<uint32_t>(c - 'A' + 10);
        else
            return false;
    }
    return true;
}

// The content of the JSON string between the quotes at `from` and `end - 1`,
// escapes decoded as a JSON reader decodes them ("\u0070in" is "pin").
std::string decodedString(const std::string& text, size_t from, size_t end)
{
    std::string out;
    for (size_t i = from + 1; i + 1 < end; ++i) {
        if (text[i] != '\\' || i + 2 >= end) {
            out += text[i];
            continue;
        }
        const char kind = text[++i];
        switch (kind) {
        case 'b': out += '\b'; break;
        case 'f': out += '\f'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 't': out += '\t'; break;
        case 'u': {
            uint32_t point = 0;
            if (!hex4(text, i + 1, point)) {
                out += kind;
                break;
            }
            i += 4;
            uint32_t low = 0;
            if (point >= 0xD800 && point <= 0xDBFF && i + 6 < end && text[i + 1] == '\\' && text[i + 2] == 'u' &&
                hex4(text, i + 3, low) && low >= 0xDC00 && low <= 0xDFFF) {
                point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                i += 6;
            }
            platform::appendUtf8(out, point);
            break;
        }
        default: out += kind;  // '"', '\\', '/' and anything else stand for themselves
        }
    }
    return out;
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
        // A key is a string followed by a colon, compared as a JSON reader
        // reads it, so an escaped spelling of a secret name is one too.
        if (colon < text.size() && text[colon] == ':' && end - i >= 2 && is_secret_name(decodedString(text, i, end))) {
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
