#include "Logging.h"

#include "platform/Platform.h"

namespace logging {

namespace {

void escapeByte(std::string& shown, unsigned char byte)
{
    static const char digits[] = "0123456789abcdef";
    shown += "\\x";
    shown += digits[byte >> 4];
    shown += digits[byte & 15];
}

// A character that turns text around or breaks it on a terminal that follows
// Unicode: the bidirectional embeddings, overrides and pops (U+202A to
// U+202E), isolates (U+2066 to U+2069) and marks (U+200E, U+200F, U+061C),
// and the line and paragraph separators (U+2028, U+2029). `at` starts a
// UTF-8 sequence of `length` bytes.
bool bidiOrSeparator(const std::string& text, size_t at, size_t length)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    if (length == 2)
        return byte(0) == 0xD8 && byte(1) == 0x9C;
    if (length != 3 || byte(0) != 0xE2)
        return false;
    if (byte(1) == 0x80)
        return byte(2) == 0x8E || byte(2) == 0x8F || (byte(2) >= 0xA8 && byte(2) <= 0xAE);
    return byte(1) == 0x81 && byte(2) >= 0xA6 && byte(2) <= 0xA9;
}

}  // namespace

std::string escapedText(const std::string& text)
{
    size_t plain = 0;
    while (plain < text.size() && static_cast<unsigned char>(text[plain]) >= 0x20 &&
           static_cast<unsigned char>(text[plain]) < 0x7F && text[plain] != '\\')
        ++plain;
    if (plain == text.size())
        return text;
    std::string shown(text, 0, plain);
    shown.reserve(text.size() + 16);
    for (size_t at = plain; at < text.size();) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if (byte >= 0x20 && byte < 0x7F && byte != '\\') {
            shown += text[at++];
            continue;
        }
        const size_t length = byte < 0x80 ? 0 : platform::utf8SequenceLength(text.data() + at, text.size() - at);
        // C0, DEL, the backslash (so that no text reads as an escape), bytes
        // that are no UTF-8, the C1 controls (U+0080 to U+009F), which
        // terminals take as CSI, OSC and the like, and the bidirectional
        // controls and separators.
        if (length == 0 || (byte == 0xC2 && static_cast<unsigned char>(text[at + 1]) < 0xA0) ||
            bidiOrSeparator(text, at, length)) {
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
