#include "hoardix/Codec.h"

#include <botan/base32.h>
#include <botan/base64.h>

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

bool base64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Botan's decoder also takes unpadded text, a lone character and padding in
// the middle; the stored format is the strict padded form.
bool paddedBase64(const std::string& text)
{
    if (text.size() % 4 != 0)
        return false;
    size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    for (size_t i = 0; i + padding < text.size(); ++i)
        if (!base64Character(text[i]))
            return false;
    return true;
}

}  // namespace

std::vector<uint8_t> base64Decode(const std::string& text)
{
    if (!paddedBase64(text))
        throw std::invalid_argument("Invalid base64 text");
    Botan::secure_vector<uint8_t> decoded = Botan::base64_decode(text, false);
    return std::vector<uint8_t>(decoded.begin(), decoded.end());
}

std::string base32EncodeUnpadded(const std::vector<uint8_t>& bytes)
{
    std::string text = Botan::base32_encode(bytes.data(), bytes.size());
    const size_t end = text.find('=');
    if (end != std::string::npos)
        text.erase(end);
    return text;
}

}  // namespace hoardix::codec
