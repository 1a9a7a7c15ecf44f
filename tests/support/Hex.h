// Hex text to bytes and back for tests.
#ifndef TALVEX_TEST_HEX_H
#define TALVEX_TEST_HEX_H

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

using Bytes = std::vector<uint8_t>;

// Lowercase or uppercase hex, blanks ignored; throws on odd length or bad digits.
Bytes fromHex(const std::string& hex);
std::string toHex(const uint8_t* data, size_t length);
inline std::string toHex(const Bytes& b) { return toHex(b.data(), b.size()); }
Bytes reversed(Bytes b);

}  // namespace testsupport

#endif
