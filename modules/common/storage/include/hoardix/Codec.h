// Base64 and base32 of RFC 4648 (encoders of Botan, our own strict decoder).
#ifndef TALVEX_HOARDIX_CODEC_H
#define TALVEX_HOARDIX_CODEC_H

#include <cstdint>
#include <string>
#include <vector>

namespace hoardix::codec {

// Standard alphabet with "=" padding.
std::string base64Encode(const std::vector<uint8_t>& bytes);
std::string base64Encode(const uint8_t* data, size_t length);
// Standard alphabet, padded, no blanks, checked as it is decoded in one
// pass; invalid text throws std::invalid_argument.
std::vector<uint8_t> base64Decode(const std::string& text);
// Capital letters and the digits 2 to 7, the "=" padding removed.
std::string base32EncodeUnpadded(const std::vector<uint8_t>& bytes);

}  // namespace hoardix::codec

#endif
