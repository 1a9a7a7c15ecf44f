#include "XmlInput.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "platform/Platform.h"
#include "platform/Windows1251.h"

namespace xmlsec::input {

namespace {

// Code points of the bytes 0x80 to 0xFF; 0 where the encoding has none.
const char32_t koi8r[128] = {
    0x2500, 0x2502, 0x250C, 0x2510, 0x2514, 0x2518, 0x251C, 0x2524,  // 0x80
    0x252C, 0x2534, 0x253C, 0x2580, 0x2584, 0x2588, 0x258C, 0x2590,  // 0x88
    0x2591, 0x2592, 0x2593, 0x2320, 0x25A0, 0x2219, 0x221A, 0x2248,  // 0x90
    0x2264, 0x2265, 0x00A0, 0x2321, 0x00B0, 0x00B2, 0x00B7, 0x00F7,  // 0x98
    0x2550, 0x2551, 0x2552, 0x0451, 0x2553, 0x2554, 0x2555, 0x2556,  // 0xA0
    0x2557, 0x2558, 0x2559, 0x255A, 0x255B, 0x255C, 0x255D, 0x255E,  // 0xA8
    0x255F, 0x2560, 0x2561, 0x0401, 0x2562, 0x2563, 0x2564, 0x2565,  // 0xB0
    0x2566, 0x2567, 0x2568, 0x2569, 0x256A, 0x256B, 0x256C, 0x00A9,  // 0xB8
    0x044E, 0x0430, 0x0431, 0x0446, 0x0434, 0x0435, 0x0444, 0x0433,  // 0xC0
    0x0445, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E,  // 0xC8
    0x043F, 0x044F, 0x0440, 0x0441, 0x0442, 0x0443, 0x0436, 0x0432,  // 0xD0
    0x044C, 0x044B, 0x0437, 0x0448, 0x044D, 0x0449, 0x0447, 0x044A,  // 0xD8
    0x042E, 0x0410, 0x0411, 0x0426, 0x0414, 0x0415, 0x0424, 0x0413,  // 0xE0
    0x0425, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E,  // 0xE8
    0x041F, 0x042F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0416, 0x0412,  // 0xF0
    0x042C, 0x042B, 0x0417, 0x0428, 0x042D, 0x0429, 0x0427, 0x042A,  // 0xF8
};

[[noreturn]] void refuse(const std::string& reason) { throw std::runtime_error("invalid xml: " + reason); }

std::string hexByte(unsigned char byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

bool isChar(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

std::string fromUtf16(const std::string& bytes, size_t start, bool little)
{
    if ((bytes.size() - start) % 2 != 0)
        refuse("invalid UTF-16: an odd number of bytes");
    const auto unit = [&](size_t at) {
        const auto a = static_cast<unsigned char>(bytes[at]), b = static_cast<unsigned char>(bytes[at + 1]);
        return static_cast<uint32_t>(little ? a | b << 8 : a << 8 | b);
    };
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = start; i < bytes.size(); i += 2) {
        uint32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            refuse("invalid UTF-16 at byte " + std::to_string(i));
        }
        platform::appendUtf8(out, c);
    }
    return out;
}

// The encoding name of a declaration at the start of 8-bit text; "" without.
std::string declaredEncoding(const std::string& bytes)
{
    if (bytes.compare(0, 5, "<?xml") != 0 || bytes.size() < 6 || !std::isspace(static_cast<unsigned char>(bytes[5])))
        return "";
    const size_t end = bytes.find("?>");
    if (end == std::string::npos || end > 1024)
        return "";
    const std::string declaration = bytes.substr(0, end);
    size_t at = declaration.find("encoding");
    if (at == std::string::npos)
        return "";
    at += 8;
    while (at < declaration.size() && std::isspace(static_cast<unsigned char>(declaration[at])))
        ++at;
    if (at >= declaration.size() || declaration[at] != '=')
        return "";
    ++at;
    while (at < declaration.size() && std::isspace(static_cast<unsigned char>(declaration[at])))
        ++at;
    if (at >= declaration.size() || (declaration[at] != '"' && declaration[at] != '\''))
        return "";
    const size_t close = declaration.find(declaration[at], at + 1);
    return close == std::string::npos ? "" : declaration.substr(at + 1, close - at - 1);
}

std::string lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// 8-bit text through a table of its upper half (null: ISO-8859-1; `ascii`:
// no upper half).
std::string fromTable(const std::string& bytes, const char32_t* high, bool ascii, const std::string& name)
{
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 2);
    for (size_t i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        uint32_t c = byte;
        if (byte >= 0x80) {
            c = ascii ? 0 : high ? high[byte - 0x80] : byte;
            if (c == 0)
                refuse("byte " + hexByte(byte) + " at " + std::to_string(i) + " is no character of " + name);
        }
        platform::appendUtf8(out, c);
    }
    return out;
}

size_t reference(const std::string& t, size_t at)
{
    size_t k = at + 1;
    while (k < t.size() && k - at <= 64 && t[k] != ';' && !std::strchr(" \t\r\n<&\"'", t[k]))
        ++k;
    if (k >= t.size() || t[k] != ';' || k == at + 1)
        refuse("'&' that begins no reference at byte " + std::to_string(at));
    const std::string name = t.substr(at + 1, k - at - 1);
    if (name[0] == '#') {
        const bool hex = name.size() > 1 && name[1] == 'x';
        const std::string digits = name.substr(hex ? 2 : 1);
        if (digits.empty())
            refuse("'&' that begins no reference at byte " + std::to_string(at));
        uint32_t value = 0;
        for (const char d : digits) {
            const auto c = static_cast<unsigned char>(d);
            if (!(hex ? std::isxdigit(c) : std::isdigit(c)))
                refuse("'&' that begins no reference at byte " + std::to_string(at));
            const uint32_t digit = std::isdigit(c) ? c - '0' : static_cast<uint32_t>(std::tolower(c) - 'a' + 10);
            if (value <= 0x10FFFF)  // beyond it stays beyond, unallowed
                value = value * (hex ? 16 : 10) + digit;
        }
        if (!isChar(value))
            refuse("character reference &" + name + "; to a character XML does not allow");
    } else if (name != "lt" && name != "gt" && name != "amp" && name != "apos" && name != "quot") {
        refuse("undefined entity &" + name + ";");
    }
    return k + 1;
}

void checkUtf8(const std::string& t)
{
    size_t i = 0;
    while (i < t.size()) {
        const auto lead = static_cast<unsigned char>(t[i]);
        size_t length = 1;
        uint32_t c = lead, least = 0;
        if (lead >= 0x80) {
            if ((lead & 0xE0) == 0xC0) {
                length = 2, c = lead & 0x1F, least = 0x80;
            } else if ((lead & 0xF0) == 0xE0) {
                length = 3, c = lead & 0x0F, least = 0x800;
            } else if ((lead & 0xF8) == 0xF0) {
                length = 4, c = lead & 0x07, least = 0x10000;
            } else {
                refuse("invalid UTF-8 at byte " + std::to_string(i));
            }
            if (i + length > t.size())
                refuse("invalid UTF-8 at byte " + std::to_string(i));
            for (size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(t[i + k]);
                if ((next & 0xC0) != 0x80)
                    refuse("invalid UTF-8 at byte " + std::to_string(i));
                c = c << 6 | (next & 0x3F);
            }
            if (c < least)
                refuse("overlong UTF-8 at byte " + std::to_string(i));
            if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
                refuse("invalid UTF-8 at byte " + std::to_string(i));
        }
        if (!isChar(c)) {
            char point[16];
            std::snprintf(point, sizeof point, "U+%04X", c);
            refuse(std::string("character ") + point + " at byte " + std::to_string(i) + " is not allowed in XML");
        }
        i += length;
    }
}

// Index after the first `end` at or after `from`; the text's end without.
size_t after(const std::string& t, size_t from, const char* end)
{
    const size_t at = t.find(end, from);
    return at == std::string::npos ? t.size() : at + std::strlen(end);
}

// Index after the '>' that ends a document type declaration.
size_t afterDoctype(const std::string& t, size_t i)
{
    int depth = 0;
    char quote = 0;
    for (size_t j = i + 2; j < t.size(); ++j) {
        const char c = t[j];
        if (quote) {
            if (c == quote)
                quote = 0;
        } else if (t.compare(j, 4, "<!--") == 0) {
            j = after(t, j + 4, "-->") - 1;
        } else if (t.compare(j, 2, "<?") == 0) {
            j = after(t, j + 2, "?>") - 1;
        } else if (c == '"' || c == '\'') {
            quote = c;
        } else if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (c == '>' && depth <= 0) {
            return j + 1;
        }
    }
    return t.size();
}

void checkMarkup(const std::string& t)
{
    const auto outside = [] { refuse("text outside the root element"); };
    size_t depth = 0;
    size_t i = 0;
    while (i < t.size()) {
        const char c = t[i];
        if (c != '<') {
            if (depth == 0 && !std::strchr(" \t\r\n", c))
                outside();
            if (c == '&') {
                i = reference(t, i);
                continue;
            }
            if (c == ']' && t.compare(i, 3, "]]>") == 0)
                refuse("']]>' in text at byte " + std::to_string(i));
            ++i;
        } else if (t.compare(i, 4, "<!--") == 0) {
            i = after(t, i + 4, "-->");
        } else if (t.compare(i, 9, "<![CDATA[") == 0) {
            if (depth == 0)
                outside();
            i = after(t, i + 9, "]]>");
        } else if (t.compare(i, 2, "<?") == 0) {
            if (i > 0 && lower(t.substr(i + 2, 3)) == "xml" &&
                (i + 5 >= t.size() || std::strchr(" \t\r\n?", t[i + 5])))
                refuse("an XML declaration after the start of the document at byte " + std::to_string(i));
            i = after(t, i + 2, "?>");
        } else if (t.compare(i, 2, "<!") == 0) {
            i = afterDoctype(t, i);
        } else if (t.compare(i, 2, "</") == 0) {
            depth -= depth > 0;
            i = after(t, i + 2, ">");
        } else {
            char quote = 0;
            size_t j = i + 1;
            while (j < t.size()) {
                const char ch = t[j];
                if (quote) {
                    if (ch == quote) {
                        quote = 0;
                    } else if (ch == '<') {
                        refuse("'<' in an attribute value at byte " + std::to_string(j));
                    } else if (ch == '&') {
                        j = reference(t, j);
                        continue;
                    }
                } else if (ch == '"' || ch == '\'') {
                    quote = ch;
                } else if (ch == '>') {
                    break;
                }
                ++j;
            }
            if (j < t.size() && t[j - 1] != '/')
                ++depth;
            i = j + 1;
        }
    }
}

}  // namespace

std::string decode(const std::string& bytes)
{
    if (bytes.size() > maxDocumentBytes)
        refuse("the document is larger than " + std::to_string(maxDocumentBytes) +
               " bytes, the most that the XML operations take");
    const auto starts = [&](const char* prefix, size_t length) { return bytes.compare(0, length, prefix, length) == 0; };
    if (starts("\xEF\xBB\xBF", 3))
        return bytes.substr(3);
    if (starts("\xFF\xFE", 2))
        return fromUtf16(bytes, 2, true);
    if (starts("\xFE\xFF", 2))
        return fromUtf16(bytes, 2, false);
    if (starts("<\0?\0", 4))
        return fromUtf16(bytes, 0, true);
    if (starts("\0<\0?", 4))
        return fromUtf16(bytes, 0, false);

    const std::string name = declaredEncoding(bytes);
    const std::string key = lower(name);
    if (key.empty() || key == "utf-8" || key == "utf8")
        return bytes;
    if (key == "utf-16" || key == "utf-16le" || key == "utf-16be" || key == "utf16" || key == "ucs-2")
        refuse("the document is declared \"" + name + "\" but is not in UTF-16");
    if (key == "iso-8859-1" || key == "iso8859-1" || key == "iso_8859-1" || key == "latin1" || key == "latin-1" ||
        key == "l1")
        return fromTable(bytes, nullptr, false, name);
    if (key == "us-ascii" || key == "ascii")
        return fromTable(bytes, nullptr, true, name);
    if (key == "windows-1251" || key == "cp1251")
        return fromTable(bytes, platform::windows1251High, false, name);
    if (key == "koi8-r" || key == "koi8r")
        return fromTable(bytes, koi8r, false, name);
    refuse("the encoding \"" + name +
           "\" is not supported: documents are read in UTF-8, UTF-16, ISO-8859-1, US-ASCII, windows-1251 and KOI8-R");
}

void checkText(const std::string& utf8)
{
    checkUtf8(utf8);
    checkMarkup(utf8);
}

}  // namespace xmlsec::input
