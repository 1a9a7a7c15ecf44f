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
        const size_t length = byte < 0x80 ? 0 : platform::utf8SequenceLength(text.data() + at, text.size() - at);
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
