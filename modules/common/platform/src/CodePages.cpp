/*
 * Converts text between UTF-8, Windows-1251 and wide strings, with code points as the common
 * middle form. Bad input does not stop a conversion: decoding UTF-8 puts U+FFFD for a malformed
 * sequence, and encoding to Windows-1251 puts '?' for a point the page lacks. widenText and
 * narrowText choose the path by the code page and give empty text for one they do not handle.
 */
#include "platform/Platform.h"
#include "platform/Windows1251.h"

namespace platform {

namespace {

const char32_t replacement = 0xFFFD;

// The unassigned 0x98 reads as U+203A.
char32_t cp1251Point(unsigned char byte)
{
    if (byte < 0x80)
        return byte;
    const char32_t point = windows1251High[byte - 0x80];
    return point != 0 ? point : 0x203A;
}

// The Windows-1251 byte of a code point, or '?' when the page lacks it.
char cp1251Byte(char32_t point)
{
    if (point < 0x80)
        return static_cast<char>(point);
    for (int i = 0; i < 128; ++i) {
        // A table entry of 0 can not match, as points below 0x80 have already returned.
        if (windows1251High[i] == point)
            return static_cast<char>(0x80 + i);
    }
    return '?';
}

// UTF-8 to code points; a malformed, overlong or surrogate sequence gives U+FFFD.
std::u32string decodeUtf8(const std::string& text)
{
    std::u32string points;
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        char32_t point = 0;
        // The smallest point that needs this many bytes; a lower result is overlong, as C0 80,
        // which gives 0.
        char32_t minimum = 0;
        if (lead < 0x80) {
            points += lead;
            ++i;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2, point = lead & 0x1F, minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3, point = lead & 0x0F, minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4, point = lead & 0x07, minimum = 0x10000;
        } else {
            points += replacement;
            ++i;
            continue;
        }
        size_t taken = 1;
        // Each continuation byte adds six bits: D0 9F starts with 0x10 and ends as 0x41F. The loop
        // stops before a byte that is no continuation, and that byte is then read afresh: E2 82 41
        // gives U+FFFD and 'A'.
        while (taken < length && i + taken < text.size() &&
               (static_cast<unsigned char>(text[i + taken]) & 0xC0) == 0x80) {
            point = (point << 6) | (static_cast<unsigned char>(text[i + taken]) & 0x3F);
            ++taken;
        }
        if (taken != length || point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            points += replacement;
        else
            points += point;
        i += taken;
    }
    return points;
}

bool isUtf8Page(uint32_t codePage)
{
    return codePage == codePageUtf8 || codePage == codePageAnsi;
}

}  // namespace

// The caller must pass a valid point, since nothing is checked here; narrowText replaces
// surrogates and values above 0x10FFFF first. 0x41F becomes D0 9F.
void appendUtf8(std::string& out, char32_t point)
{
    if (point < 0x80) {
        out += static_cast<char>(point);
    } else if (point < 0x800) {
        out += static_cast<char>(0xC0 | (point >> 6));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else if (point < 0x10000) {
        out += static_cast<char>(0xE0 | (point >> 12));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (point >> 18));
        out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (point & 0x3F));
    }
}

size_t utf8SequenceLength(const char* text, size_t size)
{
    const auto* at = reinterpret_cast<const unsigned char*>(text);
    if (size == 0)
        return 0;
    size_t length = 0;
    // Bounds of the second byte alone. E0 and F0 raise the lower one to shut out overlong forms,
    // ED lowers the upper one to shut out surrogates, and F4 does so to stay within 0x10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    const unsigned char lead = at[0];
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        // ASCII bytes end here too, so a length is given for multi-byte sequences only.
        return 0;
    }
    if (size < length || at[1] < low || at[1] > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if (at[i] < 0x80 || at[i] > 0xBF)
            return 0;
    return length;
}

std::string cp1251ToUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The text ends at its first NUL, as a C string does; widenText converts a NUL like other
        // bytes.
        if (c == '\0')
            break;
        appendUtf8(out, cp1251Point(static_cast<unsigned char>(c)));
    }
    return out;
}

std::string utf8ToCp1251(const std::string& text)
{
    std::string out;
    for (char32_t point : decodeUtf8(text))
        out += cp1251Byte(point);
    return out;
}

std::wstring widenText(const std::string& text, uint32_t codePage)
{
    std::wstring wide;
    if (isUtf8Page(codePage)) {
        for (char32_t point : decodeUtf8(text))
            wide += static_cast<wchar_t>(point);
    } else if (codePage == codePage1251) {
        for (char c : text)
            wide += static_cast<wchar_t>(cp1251Point(static_cast<unsigned char>(c)));
    }
    return wide;
}

std::string narrowText(const std::wstring& text, uint32_t codePage)
{
    std::string out;
    if (isUtf8Page(codePage)) {
        for (wchar_t c : text) {
            char32_t point = static_cast<char32_t>(c);
            // A negative wchar_t turns into a huge char32_t, so the upper bound catches it as
            // well.
            if (point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
                point = replacement;
            appendUtf8(out, point);
        }
    } else if (codePage == codePage1251) {
        for (wchar_t c : text)
            out += cp1251Byte(static_cast<char32_t>(c));
    }
    return out;
}

}  // namespace platform
