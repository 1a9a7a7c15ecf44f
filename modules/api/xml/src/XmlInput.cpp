/*
 * Turns the bytes of a posted document into UTF-8 and refuses what XML or these operations do not
 * allow, including much that a lenient parser would let through. The work has three stages that
 * must run in order: decode settles the encoding, checkText scans the characters and markup of the
 * decoded text, and checkTree examines names and namespaces in the tree parsed from it. Later
 * stages rely on earlier ones, for example on well-formed UTF-8 without zero bytes. Refusals are
 * runtime errors that begin with "invalid xml: ".
 */
#include "XmlInput.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "XmlNames.h"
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

// checkTree recognises this prefix and does not add it twice. Being noreturn, it lets functions
// such as decode end in a refusal without a return value.
[[noreturn]] void refuse(const std::string& reason) { throw std::runtime_error("invalid xml: " + reason); }

std::string hexByte(unsigned char byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// The Char rule of XML 1.0: of the control characters below 0x20 only tab, line feed and carriage
// return, no surrogates, not U+FFFE or U+FFFF. It serves both written characters and character
// references.
bool isChar(uint32_t c)
{
    return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
           (c >= 0x10000 && c <= 0x10FFFF);
}

// Decoding begins at `start`, which is 2 after a byte order mark and 0 without one.
std::string fromUtf16(const std::string& bytes, size_t start, bool little)
{
    // An even count lets unit() read the second byte of a pair without a test of its own.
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
        // A high surrogate needs a complete low one behind it; i + 3 is the last byte of that
        // second unit.
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            // Each surrogate carries 10 bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // Reached by a low surrogate that comes first and by a high one without its partner.
            refuse("invalid UTF-16 at byte " + std::to_string(i));
        }
        platform::appendUtf8(out, c);
    }
    return out;
}

// The encoding name of a declaration at the start of 8-bit text; "" without.
std::string declaredEncoding(const std::string& bytes)
{
    // The blank after "<?xml" tells a declaration from an instruction such as "<?xml-stylesheet".
    if (bytes.compare(0, 5, "<?xml") != 0 || bytes.size() < 6 || !std::isspace(static_cast<unsigned char>(bytes[5])))
        return "";
    const size_t end = bytes.find("?>");
    // A declaration that does not close within the first 1024 bytes counts as absent, and the
    // caller goes on as if no encoding were named.
    if (end == std::string::npos || end > 1024)
        return "";
    const std::string declaration = bytes.substr(0, end);
    // This is a loose search, enough to choose a decoder. The strict grammar is checked by
    // declaration() once the text is decoded.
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
    // The value ends at the same kind of quote that opened it.
    const size_t close = declaration.find(declaration[at], at + 1);
    return close == std::string::npos ? "" : declaration.substr(at + 1, close - at - 1);
}

std::string lower(std::string text)
{
    // The cast to unsigned char is needed because tolower is undefined for negative values other
    // than EOF.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Expects a key that has been through lower().
bool isUtf16(const std::string& key)
{
    return key == "utf-16" || key == "utf-16le" || key == "utf-16be" || key == "utf16" || key == "ucs-2";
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
            // Without a table the byte is its own code point, as in ISO-8859-1. With koi8r, byte
            // 0xC1 reads entry 0x41, which is U+0430. Zero stands for no character, so ASCII
            // refuses the whole upper half.
            c = ascii ? 0 : high ? high[byte - 0x80] : byte;
            if (c == 0)
                refuse("byte " + hexByte(byte) + " at " + std::to_string(i) + " is no character of " + name);
        }
        platform::appendUtf8(out, c);
    }
    return out;
}

// Checks the reference whose '&' is at `at` and returns the index after its ';'. Accepted are the
// five predefined entities and numbers of allowed characters; the text itself is not changed.
size_t reference(const std::string& t, size_t at)
{
    size_t k = at + 1;
    // The scan gives up after 64 name characters or at a character that cannot belong to a
    // reference, so a stray '&' does not search the rest of the document.
    while (k < t.size() && k - at <= 64 && t[k] != ';' && !std::strchr(" \t\r\n<&\"'", t[k]))
        ++k;
    if (k >= t.size() || t[k] != ';' || k == at + 1)
        refuse("'&' that begins no reference at byte " + std::to_string(at));
    const std::string name = t.substr(at + 1, k - at - 1);
    if (name[0] == '#') {
        // Only a small x marks hexadecimal; in "&#X41;" the X is taken for a decimal digit and
        // refused.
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
            // The guard also prevents overflow: the largest value still multiplied is 0x10FFFF,
            // and 0x10FFFF * 16 + 15 fits in 32 bits.
            if (value <= 0x10FFFF)  // beyond it stays beyond, unallowed
                value = value * (hex ? 16 : 10) + digit;
        }
        // Keeps a reference from bringing in what may not be written directly, such as "&#0;".
        if (!isChar(value))
            refuse("character reference &" + name + "; to a character XML does not allow");
    } else if (name != "lt" && name != "gt" && name != "amp" && name != "apos" && name != "quot") {
        // No other name can have a meaning, since doctype refuses entity declarations.
        refuse("undefined entity &" + name + ";");
    }
    return k + 1;
}

// Decodes one character per round. The lead byte gives the length, its own bits and `least`, the
// smallest code point that needs that length.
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
            // Must precede the loop below, which reads the continuation bytes without a bounds
            // test.
            if (i + length > t.size())
                refuse("invalid UTF-8 at byte " + std::to_string(i));
            for (size_t k = 1; k < length; ++k) {
                const auto next = static_cast<unsigned char>(t[i + k]);
                if ((next & 0xC0) != 0x80)
                    refuse("invalid UTF-8 at byte " + std::to_string(i));
                c = c << 6 | (next & 0x3F);
            }
            // C0 AF decodes to 0x2F, which is below 0x80 and so had to be written as one byte.
            if (c < least)
                refuse("overlong UTF-8 at byte " + std::to_string(i));
            if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
                refuse("invalid UTF-8 at byte " + std::to_string(i));
        }
        // Applies to single bytes too: this is where control characters and zero bytes are
        // refused.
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
    // A missing end is not refused here; returning the text's size makes the callers' scans stop.
    const size_t at = t.find(end, from);
    return at == std::string::npos ? t.size() : at + std::strlen(end);
}

// The four blanks of XML; isspace would also accept vertical tab and form feed.
bool space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

size_t skipSpace(const std::string& t, size_t at)
{
    while (at < t.size() && space(t[at]))
        ++at;
    return at;
}

// Index after a comment at `at` ("<!--"); "--" inside or "-" before the
// end is refused.
size_t comment(const std::string& t, size_t at)
{
    // The search starts behind "<!--", so the dashes of the opening cannot serve as part of the
    // end, as in "<!-->".
    const size_t end = t.find("-->", at + 4);
    if (end == std::string::npos)
        refuse("a comment without its end at byte " + std::to_string(at));
    // In "<!-- a --->" the first "--" lies one byte before the "-->" and is therefore refused.
    const size_t twice = t.find("--", at + 4);
    if (twice < end || (end > at + 4 && t[end - 1] == '-'))
        refuse("'--' inside a comment at byte " + std::to_string(at));
    return end + 3;
}

// The name at `at` (ASCII letters, digits and the name punctuation, or any
// byte of a multi-byte character: the tree's check reads those); "" when
// none begins there.
std::string nameAt(const std::string& t, size_t at)
{
    // `at` may equal the text's size, which gives "", but must not exceed it, or substr throws.
    size_t end = at;
    while (end < t.size() && (std::isalnum(static_cast<unsigned char>(t[end])) || std::strchr("_:.-", t[end]) ||
                              static_cast<unsigned char>(t[end]) >= 0x80))
        ++end;
    return t.substr(at, end - at);
}

// The XML declaration at the start: version 1.x, then an optional encoding
// name and standalone yes or no, in that order.
size_t declaration(const std::string& t)
{
    const auto bad = [](const std::string& why) { refuse("the XML declaration " + why); };
    // Skips "<?xml"; checkMarkup has seen those five bytes.
    size_t at = 5;
    std::vector<std::string> seen;
    for (;;) {
        const size_t before = at;
        at = skipSpace(t, at);
        // Tested before the blank rule, so the closing "?>" may follow a value directly.
        if (t.compare(at, 2, "?>") == 0)
            break;
        // Refuses parts that touch, as in version="1.0"encoding="UTF-8".
        if (at == before)
            bad("needs a blank between its parts");
        const std::string name = nameAt(t, at);
        at = skipSpace(t, at + name.size());
        if (at >= t.size() || t[at] != '=')
            bad("is malformed at byte " + std::to_string(at));
        at = skipSpace(t, at + 1);
        if (at >= t.size() || (t[at] != '"' && t[at] != '\''))
            bad("is malformed at byte " + std::to_string(at));
        const size_t close = t.find(t[at], at + 1);
        if (close == std::string::npos)
            bad("is malformed at byte " + std::to_string(at));
        const std::string value = t.substr(at + 1, close - at - 1);
        at = close + 1;
        // The number of parts read so far, together with the last one in `seen`, enforces the
        // order: encoding directly after version, standalone after either and nothing after
        // standalone.
        const size_t order = seen.size();
        if (name == "version" && order == 0) {
            // At least one digit must follow "1.", so "1.0" and "1.1" pass while "1." and "2.0" do
            // not.
            if (value.size() < 3 || value.compare(0, 2, "1.") != 0 ||
                value.find_first_not_of("0123456789", 2) != std::string::npos)
                bad("names the version \"" + value + "\", not 1.x");
        } else if (name == "encoding" && order >= 1 && seen.back() == "version") {
            if (value.empty() || !std::isalpha(static_cast<unsigned char>(value[0])) ||
                value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-") !=
                    std::string::npos)
                bad("names the encoding \"" + value + "\", which is no encoding name");
        } else if (name == "standalone" && order >= 1 && seen.back() != "standalone") {
            if (value != "yes" && value != "no")
                bad("says standalone=\"" + value + "\": only yes or no");
        } else if (order == 0) {
            bad("has no version");
        } else {
            // Also catches a repeated version, because that name is accepted only as the first
            // part.
            bad("has \"" + name + "\" where it is not allowed");
        }
        seen.push_back(name);
    }
    // Reached with nothing read for "<?xml?>", which checkMarkup passes on for this purpose.
    if (seen.empty())
        bad("has no version");
    return at + 2;
}

// A document type declaration at `at`: its name, no external identifier,
// and of its internal subset element and notation declarations, comments,
// processing instructions and blanks only.
size_t doctype(const std::string& t, size_t at)
{
    const auto bad = [&](size_t where) {
        refuse("a malformed document type declaration at byte " + std::to_string(where));
    };
    // Skips the 9 bytes of "<!DOCTYPE".
    size_t i = at + 9;
    if (i >= t.size() || !space(t[i]))
        bad(i);
    i = skipSpace(t, i);
    const std::string name = nameAt(t, i);
    if (name.empty())
        bad(i);
    i = skipSpace(t, i + name.size());
    if (t.compare(i, 6, "SYSTEM") == 0 || t.compare(i, 6, "PUBLIC") == 0)
        refuse("a document type with an external identifier (SYSTEM or PUBLIC) is not supported: its declarations "
               "would be read by some readers and not by others");
    if (i < t.size() && t[i] == '[') {
        ++i;
        for (;;) {
            i = skipSpace(t, i);
            if (i >= t.size())
                bad(i);
            if (t[i] == ']') {
                i = skipSpace(t, i + 1);
                break;
            }
            if (t.compare(i, 4, "<!--") == 0) {
                i = comment(t, i);
            } else if (t.compare(i, 2, "<?") == 0) {
                i = after(t, i + 2, "?>");
            } else if (t.compare(i, 9, "<!ELEMENT") == 0 || t.compare(i, 10, "<!NOTATION") == 0) {
                // A '>' within quotes does not end the declaration: <!NOTATION n SYSTEM "a>b">
                // runs to its last '>'.
                char quote = 0;
                size_t j = i + 2;
                for (; j < t.size() && (quote || t[j] != '>'); ++j)
                    if (quote ? t[j] == quote : (t[j] == '"' || t[j] == '\''))
                        quote = quote ? 0 : t[j];
                if (j >= t.size())
                    bad(i);
                i = j + 1;
            } else if (t.compare(i, 8, "<!ENTITY") == 0) {
                size_t j = skipSpace(t, i + 8);
                const bool parameter = j < t.size() && t[j] == '%';
                if (parameter)
                    j = skipSpace(t, j + 1);
                // The name is read for the message alone. With no entity ever declared,
                // reference() can do with its fixed list.
                refuse("the document type declares the " + std::string(parameter ? "parameter " : "") + "entity \"" +
                       nameAt(t, j) + "\": entity declarations are not supported");
            } else if (t.compare(i, 9, "<!ATTLIST") == 0) {
                // Such a list can supply default attributes, which pugixml does not add to its
                // tree while other readers may.
                refuse("the document type declares attributes of \"" + nameAt(t, skipSpace(t, i + 9)) +
                       "\": attribute-list declarations are not supported");
            } else if (t[i] == '%') {
                refuse("a parameter entity reference in the document type at byte " + std::to_string(i));
            } else {
                bad(i);
            }
        }
    }
    // After the name, or after the ']' of the subset, nothing but blanks may precede the '>'.
    if (i >= t.size() || t[i] != '>')
        bad(i);
    return i + 1;
}

// One pass over the text in which each branch consumes a whole construct and moves i behind it.
// Tag names are not matched here; depth only tells text inside the root from text outside it.
void checkMarkup(const std::string& t)
{
    const auto outside = [] { refuse("text outside the root element"); };
    size_t depth = 0;
    size_t i = 0;
    bool rooted = false, typed = false;
    // The '?' lets "<?xml?>" reach declaration() and be refused there, while "<?xml-stylesheet"
    // goes on as an ordinary instruction.
    if (t.compare(0, 5, "<?xml") == 0 && t.size() > 5 && (space(t[5]) || t[5] == '?'))
        i = declaration(t);
    while (i < t.size()) {
        const char c = t[i];
        if (c != '<') {
            // Outside the root even a reference to a blank is refused, since '&' itself is no
            // blank.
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
            i = comment(t, i);
        } else if (t.compare(i, 9, "<![CDATA[") == 0) {
            // A CDATA section counts as text even when it holds blanks or nothing.
            if (depth == 0)
                outside();
            i = after(t, i + 9, "]]>");
        } else if (t.compare(i, 2, "<?") == 0) {
            // The target is reserved in any mix of cases, so "<?XML ?>" is refused even at the
            // very start. A longer target such as "xml-stylesheet" has another character at i + 5
            // and passes.
            if (lower(t.substr(i + 2, 3)) == "xml" &&
                (i + 5 >= t.size() || std::strchr(" \t\r\n?", t[i + 5])))
                refuse("an XML declaration after the start of the document at byte " + std::to_string(i));
            i = after(t, i + 2, "?>");
        } else if (t.compare(i, 9, "<!DOCTYPE") == 0) {
            // A document type may appear once, ahead of the root element.
            if (rooted || typed)
                refuse(std::string("a document type declaration ") + (typed ? "repeated" : "after the root element") +
                       " at byte " + std::to_string(i));
            typed = true;
            i = doctype(t, i);
        } else if (t.compare(i, 2, "<!") == 0) {
            refuse("'<!' that begins no comment, CDATA section or document type at byte " + std::to_string(i));
        } else if (t.compare(i, 2, "</") == 0) {
            // Subtracts 1 only above zero, so that a stray end tag does not wrap the unsigned
            // depth.
            depth -= depth > 0;
            i = after(t, i + 2, ">");
        } else {
            // Looks for the tag's '>' outside quotes, so <a b="x>y"> ends at its second '>'.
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
                        // reference() has already moved j past the ';', so the increment below
                        // must be skipped.
                        continue;
                    }
                } else if (ch == '"' || ch == '\'') {
                    quote = ch;
                } else if (ch == '>') {
                    break;
                }
                ++j;
            }
            // <a/> opens nothing. In <a b="/"> the byte before '>' is the quote, so it counts as
            // open.
            if (j < t.size() && t[j - 1] != '/')
                ++depth;
            rooted = true;
            i = j + 1;
        }
    }
}

// The NameStartChar rule of XML 1.0, colon included. The gaps at 0xD7 and 0xF7 leave out the
// multiplication and division signs.
bool nameStartChar(uint32_t c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || (c >= 0xC0 && c <= 0xD6) ||
           (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) || (c >= 0x370 && c <= 0x37D) ||
           (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) || (c >= 0x2070 && c <= 0x218F) ||
           (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) || (c >= 0xF900 && c <= 0xFDCF) ||
           (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

// Characters allowed after the first: "a1" is a name, "1a" is not.
bool nameChar(uint32_t c)
{
    return nameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
           (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

// An XML Name (the text is well-formed UTF-8: checkText ran before).
void checkName(const char* name, const char* what)
{
    const auto* p = reinterpret_cast<const unsigned char*>(name);
    bool first = true;
    while (*p) {
        uint32_t c = *p;
        // The lead byte tells how many bytes follow, and 0x3F >> more keeps its payload bits. For
        // D0 96, more is 1, the mask is 0x1F, and the result is 0x10 << 6 | 0x16 = U+0416.
        int more = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (more)
            c &= 0x3F >> more;
        ++p;
        for (; more > 0 && *p; --more, ++p)
            c = c << 6 | (*p & 0x3F);
        if (!(first ? nameStartChar(c) : nameChar(c))) {
            char point[16];
            std::snprintf(point, sizeof point, "U+%04X", c);
            refuse(std::string("the ") + what + " name \"" + name + "\" holds " + point + ", which XML names do not");
        }
        first = false;
    }
    // `first` is still set only when the loop never ran, so the name was empty.
    if (first)
        refuse(std::string("an empty ") + what + " name");
}

// A namespace name: an absolute URI of RFC 3986's characters.
void checkNamespace(const std::string& uri)
{
    const auto bad = [&](const std::string& why) { refuse("the namespace \"" + uri + "\" is " + why); };
    size_t scheme = 0;
    // Measures the scheme: "urn:x" stops at the colon and passes, while the relative "a/b" stops
    // at the slash and is refused.
    while (scheme < uri.size() && (std::isalnum(static_cast<unsigned char>(uri[scheme])) ||
                                   std::strchr("+-.", uri[scheme])))
        ++scheme;
    if (scheme == 0 || scheme >= uri.size() || uri[scheme] != ':' || !std::isalpha(static_cast<unsigned char>(uri[0])))
        bad("not an absolute URI (it names no scheme)");
    for (size_t i = 0; i < uri.size(); ++i) {
        const auto c = static_cast<unsigned char>(uri[i]);
        if (c == '%') {
            if (i + 2 >= uri.size() || !std::isxdigit(static_cast<unsigned char>(uri[i + 1])) ||
                !std::isxdigit(static_cast<unsigned char>(uri[i + 2])))
                bad("not a URI: '%' not followed by two hex digits");
            // Steps over the two hex digits just checked; the loop's own increment passes the '%'.
            i += 2;
        } else if (c >= 0x80 || !(std::isalnum(c) || std::strchr("-._~:/?#[]@!$&'()*+,;=", c))) {
            char shown[16];
            // Printable ASCII is shown as itself, other bytes as numbers, so the message stays
            // readable.
            std::snprintf(shown, sizeof shown, c >= 0x20 && c < 0x7F ? "'%c'" : "byte 0x%02X", c);
            bad(std::string("not a URI: it holds ") + shown);
        }
    }
}

// A prefixed attribute's name with its prefix replaced by the namespace. The order serves to bring
// equal names together when sorted.
struct Expanded {
    std::string uri;
    std::string local;
    bool operator<(const Expanded& o) const { return uri != o.uri ? uri < o.uri : local < o.local; }
    bool operator==(const Expanded& o) const { return uri == o.uri && local == o.local; }
};

// Checks the element's own names first, then its children. One scope is handed down the whole
// recursion.
void checkElement(const pugi::xml_node& e, names::Scope& scope)
{
    checkName(e.name(), "element");
    // Must come before the first resolve, because an element may declare the very prefix it uses.
    // The object lives until the children below are done.
    const names::Entered entered(e, scope);
    // The result is dropped; the call matters for the error it can raise, which checkTree gives
    // the common prefix.
    names::resolve(scope, names::split(e.name()).prefix);
    // The views point into the tree's own strings, which stay put because the tree is not changed
    // here.
    std::vector<std::string_view> written;
    std::vector<Expanded> expanded;
    for (const pugi::xml_attribute& a : e.attributes()) {
        checkName(a.name(), "attribute");
        written.push_back(a.name());
        std::string declared;
        if (names::isDeclaration(a.name(), declared)) {
            // xmlns="" takes the default namespace away and holds no URI to check.
            if (*a.value() && declared != "xml")
                checkNamespace(a.value());
            continue;
        }
        const names::QName q = names::split(a.name());
        // The default namespace does not apply to attributes, so unprefixed ones can clash only by
        // their written names, tested below.
        if (!q.prefix.empty())
            expanded.push_back({names::resolve(scope, q.prefix), q.local});
    }
    // Sorting puts equal names side by side, so comparing neighbours finds repeats without testing
    // every pair.
    std::sort(written.begin(), written.end());
    if (const auto twice = std::adjacent_find(written.begin(), written.end()); twice != written.end())
        refuse("attribute \"" + std::string(*twice) + "\" repeated on element \"" + e.name() + "\"");
    // Finds repeats that the written names hide: a:x and b:x are the same attribute when both
    // prefixes stand for one namespace.
    std::sort(expanded.begin(), expanded.end());
    if (const auto twice = std::adjacent_find(expanded.begin(), expanded.end()); twice != expanded.end())
        refuse("attribute \"" + twice->local + "\" of namespace \"" + twice->uri + "\" repeated on element \"" +
               e.name() + "\"");
    for (const pugi::xml_node& child : e.children()) {
        if (child.type() == pugi::node_element)
            checkElement(child, scope);
        else if (child.type() == pugi::node_pi)
            checkName(child.name(), "processing instruction");
    }
}

}  // namespace

// Needs the tree of a text that passed checkText, since checkName decodes UTF-8 without validating
// it.
void checkTree(const pugi::xml_node& document)
{
    try {
        names::Scope scope;
        for (const pugi::xml_node& child : document.children()) {
            if (child.type() == pugi::node_element)
                checkElement(child, scope);
            else if (child.type() == pugi::node_pi)
                checkName(child.name(), "processing instruction");
        }
    } catch (const std::runtime_error& e) {
        const std::string what = e.what();
        // Refusals made here go on unchanged; errors raised by the name helpers lack the prefix
        // and get it below.
        if (what.rfind("invalid xml: ", 0) == 0)
            throw;
        refuse(what);
    }
}

// Evidence is tried from strongest to weakest: a byte order mark, the byte pattern of "<?" in
// UTF-16, then the declared name. Without any of these the text is taken as UTF-8.
std::string decode(const std::string& bytes)
{
    // Measures the bytes as posted; the UTF-8 made from them can be longer.
    if (bytes.size() > maxDocumentBytes)
        refuse("the document is larger than " + std::to_string(maxDocumentBytes) +
               " bytes, the most that the XML operations take");
    // The length is passed along because some of the patterns contain zero bytes, at which a plain
    // C string would end.
    const auto starts = [&](const char* prefix, size_t length) { return bytes.compare(0, length, prefix, length) == 0; };
    // What the bytes themselves show wins only where the declaration agrees:
    // a reader that goes by the declaration would read other characters.
    const auto agreeing = [](std::string text, const char* shown, bool utf16) {
        // The text is already UTF-8 at this point, so its declaration can be read as 8-bit text
        // whatever the source was. A missing declaration contradicts nothing.
        const std::string name = declaredEncoding(text);
        const std::string key = lower(name);
        if (!key.empty() && (utf16 ? !isUtf16(key) : key != "utf-8" && key != "utf8"))
            refuse(std::string("the document is in ") + shown + " but is declared \"" + name + "\"");
        return text;
    };
    // The mark is cut off, since declaredEncoding and checkMarkup expect "<?xml" at index 0.
    if (starts("\xEF\xBB\xBF", 3))
        return agreeing(bytes.substr(3), "UTF-8 (by its byte order mark)", false);
    if (starts("\xFF\xFE", 2))
        return agreeing(fromUtf16(bytes, 2, true), "UTF-16 (by its byte order mark)", true);
    if (starts("\xFE\xFF", 2))
        return agreeing(fromUtf16(bytes, 2, false), "UTF-16 (by its byte order mark)", true);
    // UTF-16 without a mark shows itself by its first two characters: "<?" is 3C 00 3F 00 in
    // little-endian order and 00 3C 00 3F in big-endian.
    if (starts("<\0?\0", 4))
        return agreeing(fromUtf16(bytes, 0, true), "UTF-16", true);
    if (starts("\0<\0?", 4))
        return agreeing(fromUtf16(bytes, 0, false), "UTF-16", true);

    const std::string name = declaredEncoding(bytes);
    const std::string key = lower(name);
    // The bytes are handed on unchecked; checkText finds malformed UTF-8.
    if (key.empty() || key == "utf-8" || key == "utf8")
        return bytes;
    // The name could be read one byte per character, which real UTF-16 would not have allowed.
    if (isUtf16(key))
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

// The order matters: the markup scan uses strchr, which would match a zero byte as the end of its
// list, and checkUtf8 has refused those by then.
void checkText(const std::string& utf8)
{
    checkUtf8(utf8);
    checkMarkup(utf8);
}

}  // namespace xmlsec::input
