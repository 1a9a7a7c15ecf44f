/*
 * Turns arbitrary bytes into text fit for logs and exception messages, and decodes UTF-8 into code
 * points. The three public text functions walk their input once and share one strict sequence
 * check, so they agree on what valid UTF-8 is. They differ in what they do with the rest:
 * printable_text also escapes control characters, utf8_text keeps them, and utf8_code_points gives
 * up. The exception's constructor runs its message through printable_text, so a message may quote
 * raw input bytes.
 */
#include "asn/ASNModuleException.h"

#include <cstddef>

namespace {

using Byte = unsigned char;

// The length of the valid UTF-8 sequence at `at` (no overlong forms, no
// surrogates, nothing above U+10FFFF), 0 when there is none.
size_t utf8_length(const std::string& text, size_t at) {
    const Byte first = static_cast<Byte>(text[at]);
    size_t length = 0;
    // These bounds narrow the second byte only; later bytes take 80 to BF. That is what refuses
    // overlong forms and surrogates: E0 80 80 fails as 80 is below A0, ED A0 80 as A0 is above 9F.
    Byte low = 0x80, high = 0xBF;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        if (first == 0xE0) low = 0xA0;
        if (first == 0xED) high = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size()) return 0;
    for (size_t i = 1; i != length; ++i) {
        const Byte next = static_cast<Byte>(text[at + i]);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return 0;
    }
    return length;
}

}  // namespace

std::string asnmodule::printable_text(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const Byte byte = static_cast<Byte>(text[at]);
        if (byte >= 0x20 && byte < 0x7F) {
            out += text[at++];
            continue;
        }
        // The C1 controls U+0080 to U+009F are C2 80 to C2 9F.
        const size_t length = byte >= 0x80 ? utf8_length(text, at) : 0;
        const bool control = length == 2 && byte == 0xC2 && static_cast<Byte>(text[at + 1]) <= 0x9F;
        if (length != 0 && !control) {
            out.append(text, at, length);
            at += length;
            continue;
        }
        // Only one byte is escaped and passed, so reading resumes right behind it: C3 28 becomes
        // \xC3 and "(", and the control C2 85 becomes \xC2\x85, since 85 starts no sequence.
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 15];
        ++at;
    }
    return out;
}

std::string asnmodule::utf8_text(const std::string& text) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const Byte byte = static_cast<Byte>(text[at]);
        const size_t length = byte < 0x80 ? 1 : utf8_length(text, at);
        if (length != 0) {
            out.append(text, at, length);
            at += length;
            continue;
        }
        out += "\\x";
        out += digits[byte >> 4];
        out += digits[byte & 15];
        ++at;
    }
    return out;
}

std::optional<std::u32string> asnmodule::utf8_code_points(const std::string& text) {
    std::u32string points;
    for (size_t at = 0; at < text.size();) {
        const Byte first = static_cast<Byte>(text[at]);
        if (first < 0x80) {
            points += static_cast<char32_t>(first);
            ++at;
            continue;
        }
        const size_t length = utf8_length(text, at);
        if (length == 0) return std::nullopt;
        // The shift leaves the lead byte's payload bits, 1F for two bytes, 0F for three, 07 for
        // four. C3 A9 gives 3, then 3 << 6 | 29, which is E9.
        char32_t point = first & (0x7F >> length);
        for (size_t i = 1; i != length; ++i) point = (point << 6) | (static_cast<Byte>(text[at + i]) & 0x3F);
        points += point;
        at += length;
    }
    return points;
}

ASNModuleException::ASNModuleException(const std::string& message) : message_(asnmodule::printable_text(message)) {}
