/*
 * Converts bytes to hex text and back, high digit first; malformed text throws instead of yielding
 * the bytes read so far.
 */
#include "Hex.h"

#include <algorithm>
#include <stdexcept>

namespace testsupport {

static int digit(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

Bytes fromHex(const std::string& hex)
{
    Bytes out;
    // The high digit awaiting its partner, or -1 between bytes. Blanks leave it untouched, so "4
    // f" still makes one byte.
    int high = -1;
    for (char c : hex) {
        if (c == ' ' || c == ':' || c == '\n' || c == '\r' || c == '\t') {
            continue;
        }
        int d = digit(c);
        if (d < 0) {
            throw std::runtime_error("bad hex digit in " + hex);
        }
        if (high < 0) {
            high = d;
        } else {
            // For "4f", high is 4 and d is 15, giving 64 | 15 = 79.
            out.push_back(static_cast<uint8_t>(high << 4 | d));
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::runtime_error("odd hex length: " + hex);
    }
    return out;
}

std::string toHex(const uint8_t* data, size_t length)
{
    static const char* digits = "0123456789abcdef";
    std::string s;
    s.reserve(length * 2);
    for (size_t i = 0; i < length; ++i) {
        s.push_back(digits[data[i] >> 4]);
        s.push_back(digits[data[i] & 15]);
    }
    return s;
}

// Works on its own copy, so the caller's bytes keep their order.
Bytes reversed(Bytes b)
{
    std::reverse(b.begin(), b.end());
    return b;
}

}  // namespace testsupport
