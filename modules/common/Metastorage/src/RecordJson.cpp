/*
 * Fetches typed members from decoded JSON objects. The optional readers test for presence with
 * member() and then hand over to the required ones, so both kinds apply the same type checks.
 */
#include "RecordJson.h"

#include "hoardix/Codec.h"

namespace records {

// The pointer refers into the object and is valid only as long as that entry exists.
const std::any* member(const Dict& object, const std::string& key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &found->second;
}

std::string requiredString(const Dict& object, const std::string& key)
{
    const std::any* value = member(object, key);
    if (value == nullptr)
        throw hoardix::Json::KeyError(key);
    if (value->type() != typeid(hoardix::Json::String))
        throw hoardix::Json::CastError(key, *value);
    return std::any_cast<const hoardix::Json::String&>(*value).text;
}

// Only absence gives no value. A member that is present but not a string still throws CastError.
std::optional<std::string> optionalString(const Dict& object, const std::string& key)
{
    if (member(object, key) == nullptr)
        return std::nullopt;
    return requiredString(object, key);
}

std::string requiredPlainString(const Dict& object, const std::string& key)
{
    return hoardix::Json::plainText(key, requiredString(object, key));
}

std::optional<std::string> optionalPlainString(const Dict& object, const std::string& key)
{
    if (member(object, key) == nullptr)
        return std::nullopt;
    return requiredPlainString(object, key);
}

std::vector<uint8_t> base64(const std::string& text)
{
    return hoardix::codec::base64Decode(text);
}

}  // namespace records
