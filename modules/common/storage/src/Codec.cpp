#include "hoardix/Codec.h"

#include <botan/base32.h>
#include <botan/base64.h>

namespace hoardix::codec {

std::string base64Encode(const uint8_t* data, size_t length)
{
    return Botan::base64_encode(data, length);
}

std::string base64Encode(const std::vector<uint8_t>& bytes)
{
    return base64Encode(bytes.data(), bytes.size());
}

std::vector<uint8_t> base64Decode(const std::string& text)
{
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
