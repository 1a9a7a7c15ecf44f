#include "Logging.h"

namespace logging {

namespace {

// The length of the UTF-8 sequence at `at` (RFC 3629: no overlong form, no
// surrogate, nothing past U+10FFFF), 0 when the bytes are none.
size_t sequenceLength(const std::string& text, size_t at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        else if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        else if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() - at < length)
        return 0;
    for (size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF))
            return 0;
    }
    return length;
}

void escapeByte(std::string& shown, unsigned char byte)
{
    static const char digits[] = "0123456789abcdef";
    shown += "\\x";
    shown += digits[byte >> 4];
    shown += digits[byte & 15];
}

}  // namespace

std::string escapedText(const std::string& text)
{
    size_t plain = 0;
    while (plain < text.size() && static_cast<unsigned char>(text[plain]) >= 0x20 &&
           static_cast<unsigned char>(text[plain]) < 0x7F)
        ++plain;
    if (plain == text.size())
        return text;
    std::string shown(text, 0, plain);
    shown.reserve(text.size() + 16);
    for (size_t at = plain; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x7F) {
            shown += text[at++];
            continue;
        }
        const size_t length = byte < 0x80 ? 0 : sequenceLength(text, at);
        // C0, DEL, bytes that are no UTF-8, and the C1 controls (U+0080 to
        // U+009F), which terminals take as CSI, OSC and the like.
        if (length == 0 || (byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0)) {
            const size_t count = length == 0 ? 1 : length;
            for (size_t i = 0; i < count; ++i)
                escapeByte(shown, static_cast<unsigned char>(text[at + i]));
            at += count;
            continue;
        }
        shown.append(text, at, length);
        at += length;
    }
    return shown;
}

std::string escapedLine(const std::string& line)
{
    const bool ended = !line.empty() && line.back() == '\n';
    std::string shown = escapedText(ended ? line.substr(0, line.size() - 1) : line);
    if (ended)
        shown += '\n';
    return shown;
}

}  // namespace logging
