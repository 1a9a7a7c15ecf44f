/*
 * Turns bytes into Base64 and Base32 text through Botan, and reads Base64 back with its own
 * decoder. That decoder looks each character up in a table built at compile time, packs four 6-bit
 * values into 24 bits and writes them out as three bytes. Text it refuses ends in
 * std::invalid_argument, never in a partial result.
 */
#include "hoardix/Codec.h"

#include <botan/base32.h>
#include <botan/base64.h>

#include <array>
#include <stdexcept>

namespace hoardix::codec {

std::string base64Encode(const uint8_t* data, size_t length)
{
    return Botan::base64_encode(data, length);
}

std::string base64Encode(const std::vector<uint8_t>& bytes)
{
    return base64Encode(bytes.data(), bytes.size());
}

namespace {

constexpr int8_t notInAlphabet = -1;

// The value of each character of the alphabet; every other byte is refused.
constexpr std::array<int8_t, 256> base64Values()
{
    std::array<int8_t, 256> values{};
    for (auto& value : values)
        value = notInAlphabet;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i)
        values[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
    return values;
}

constexpr std::array<int8_t, 256> values = base64Values();

[[noreturn]] void refuse()
{
    throw std::invalid_argument("Invalid base64 text");
}

// The 6-bit value of one character of a group.
uint32_t sextet(char c)
{
    // The cast keeps a char above 127 from becoming a negative index. "=" has no value in the
    // table, so padding in a wrong place, as in "AB=C", is refused here.
    const int8_t value = values[static_cast<uint8_t>(c)];
    if (value == notInAlphabet)
        refuse();
    return static_cast<uint32_t>(value);
}

}  // namespace

// One pass in the strict padded form: whole groups of four, "=" only as the
// last one or two characters.
std::vector<uint8_t> base64Decode(const std::string& text)
{
    const size_t length = text.size();
    if (length % 4 != 0)
        refuse();
    if (length == 0)
        return {};
    // Needs the empty case gone, as it reads the last two characters. "TWE=" has one "=", so 4 / 4
    // * 3 - 1 gives 2 bytes: T, W and E are 19, 22 and 4, which pack to 0x4D and 0x61.
    const size_t padding = text[length - 1] != '=' ? 0 : text[length - 2] != '=' ? 1 : 2;
    std::vector<uint8_t> bytes(length / 4 * 3 - padding);
    const char* in = text.data();
    uint8_t* out = bytes.data();
    const size_t fullGroups = length / 4 - 1;
    for (size_t group = 0; group < fullGroups; ++group, in += 4, out += 3) {
        const uint32_t bits = sextet(in[0]) << 18 | sextet(in[1]) << 12 | sextet(in[2]) << 6 | sextet(in[3]);
        out[0] = static_cast<uint8_t>(bits >> 16);
        out[1] = static_cast<uint8_t>(bits >> 8);
        out[2] = static_cast<uint8_t>(bits);
    }
    // The last group, with its padding.
    uint32_t bits = sextet(in[0]) << 18 | sextet(in[1]) << 12;
    out[0] = static_cast<uint8_t>(bits >> 16);
    if (padding < 2) {
        bits |= sextet(in[2]) << 6;
        out[1] = static_cast<uint8_t>(bits >> 8);
    }
    if (padding == 0) {
        bits |= sextet(in[3]);
        out[2] = static_cast<uint8_t>(bits);
    }
    return bytes;
}

std::string base32EncodeUnpadded(const std::vector<uint8_t>& bytes)
{
    std::string text = Botan::base32_encode(bytes.data(), bytes.size());
    // Padding stands only at the end, so cutting at the first "=" drops it all: one byte encodes
    // to two characters and six "=".
    const size_t end = text.find('=');
    if (end != std::string::npos)
        text.erase(end);
    return text;
}

}  // namespace hoardix::codec
