#include "platform/Platform.h"

namespace platform {

namespace {

// Code points of the Windows-1251 bytes 0x80 to 0xFF. The page leaves 0x98
// unassigned; it reads as U+203A.
const char32_t cp1251High[128] = {
    0x0402, 0x0403, 0x201A, 0x0453, 0x201E, 0x2026, 0x2020, 0x2021,  // 0x80
    0x20AC, 0x2030, 0x0409, 0x2039, 0x040A, 0x040C, 0x040B, 0x040F,  // 0x88
    0x0452, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 0x90
    0x203A, 0x2122, 0x0459, 0x203A, 0x045A, 0x045C, 0x045B, 0x045F,  // 0x98
    0x00A0, 0x040E, 0x045E, 0x0408, 0x00A4, 0x0490, 0x00A6, 0x00A7,  // 0xA0
    0x0401, 0x00A9, 0x0404, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x0407,  // 0xA8
    0x00B0, 0x00B1, 0x0406, 0x0456, 0x0491, 0x00B5, 0x00B6, 0x00B7,  // 0xB0
    0x0451, 0x2116, 0x0454, 0x00BB, 0x0458, 0x0405, 0x0455, 0x0457,  // 0xB8
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417,  // 0xC0
    0x0418, 0x0419, 0x041A, 0x041B, 0x041C, 0x041D, 0x041E, 0x041F,  // 0xC8
    0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427,  // 0xD0
    0x0428, 0x0429, 0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F,  // 0xD8
    0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436, 0x0437,  // 0xE0
    0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F,  // 0xE8
    0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,  // 0xF0
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F,  // 0xF8
};

const char32_t replacement = 0xFFFD;


char32_t cp1251Point(unsigned char byte)
{
    return byte < 0x80 ? byte : cp1251High[byte - 0x80];
}

// The Windows-1251 byte of a code point, or '?' when the page lacks it.
char cp1251Byte(char32_t point)
{
    if (point < 0x80)
        return static_cast<char>(point);
    for (int i = 0; i < 128; ++i) {
        if (cp1251High[i] == point && i != 0x18)  // U+203A is 0x9B; 0x98 only reads as it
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

std::string cp1251ToUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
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
