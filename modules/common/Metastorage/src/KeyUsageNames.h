// The X.509 key-usage names and their bits in the 16-bit key-usage word.
#ifndef TALVEX_METASTORAGE_KEY_USAGE_NAMES_H
#define TALVEX_METASTORAGE_KEY_USAGE_NAMES_H

#include <cstdint>
#include <optional>
#include <string>

namespace keyusage {

std::optional<int32_t> bitOf(const std::string& name);

}  // namespace keyusage

#endif
