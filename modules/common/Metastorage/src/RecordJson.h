// Reading members of decoded JSON objects for the stored records.
#ifndef TALVEX_METASTORAGE_RECORD_JSON_H
#define TALVEX_METASTORAGE_RECORD_JSON_H

#include <any>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "hoardix/Json.h"

namespace records {

using Dict = hoardix::Json::Dict;

// The member, or null when absent.
const std::any* member(const Dict& object, const std::string& key);
// A string member: KeyError when absent, CastError when of another kind.
std::string requiredString(const Dict& object, const std::string& key);
std::optional<std::string> optionalString(const Dict& object, const std::string& key);
// A string member that is a name, subject or PIN: also refused when it holds a NUL.
std::string requiredPlainString(const Dict& object, const std::string& key);
std::optional<std::string> optionalPlainString(const Dict& object, const std::string& key);
// A string of padded standard Base64.
std::vector<uint8_t> base64(const std::string& text);

}  // namespace records

#endif
