// Secret redaction of the log lines about requests and replies. Oracle: a
// JSON text stays JSON after redaction, every member with a secret's name
// (at any depth, its name read as a JSON reader reads it) holds "***", and
// everything else is as it was.
#include <any>
#include <cstdint>
#include <exception>
#include <string>

#include "FuzzCheck.h"
#include "hoardix/Json.h"
#include "httpserver/secrets.hpp"

namespace {

using hoardix::Json;

// The tree with every secret member's value replaced by the redacted text.
std::any redacted(const std::any& tree)
{
    if (tree.type() == typeid(Json::Dict)) {
        Json::Dict object = std::any_cast<const Json::Dict&>(tree);
        for (auto& [name, value] : object)
            value = httpserver::is_secret_name(name) ? std::any(std::string(httpserver::redacted)) : redacted(value);
        return object;
    }
    if (tree.type() == typeid(Json::List)) {
        Json::List list = std::any_cast<const Json::List&>(tree);
        for (auto& value : list)
            value = redacted(value);
        return list;
    }
    return tree;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string out = httpserver::redact_json_secrets(text);
    std::any tree;
    try {
        tree = Json::parse(text);
    } catch (const std::exception&) {
        return 0;
    }
    std::any after;
    try {
        after = Json::parse(out);
    } catch (const std::exception&) {
        FUZZ_CHECK(false, "JSON " + fuzz::quoted(text) + " redacted to " + fuzz::quoted(out) + ", not JSON");
    }
    FUZZ_CHECK(Json::encode(after) == Json::encode(redacted(tree)),
               "JSON " + fuzz::quoted(text) + " redacted to " + fuzz::quoted(out));
    return 0;
}
