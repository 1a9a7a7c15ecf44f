/*
 * Converts between JSON objects and the parameter records of the API. The read methods pull their
 * fields out of a parsed object through the params helpers, which either yield a typed value or
 * throw; the to_json methods build the tree for the way back. Fields are assigned one after
 * another, so a read that throws leaves the earlier ones already set.
 */
#include "Params/RequestParams.h"

#include "hoardix/Codec.h"

namespace params {

// Checks the type first, so a body that is an array or a bare string ends in the JSON layer's
// CastError. The result refers into tree, which must outlive it.
const hoardix::Json::Dict& object(const std::any& tree)
{
    if (tree.type() != typeid(hoardix::Json::Dict))
        throw hoardix::Json::CastError("something", tree);
    return std::any_cast<const hoardix::Json::Dict&>(tree);
}

std::string text(const hoardix::Json::Dict& object, const std::string& key)
{
    return hoardix::Json::plainText(key, hoardix::Json::get(object, key).text);
}

// Takes the field's raw text, without the plainText step of text(), and decodes it: "AQI=" gives
// the two bytes 1 and 2.
Bytes bytes(const hoardix::Json::Dict& object, const std::string& key)
{
    return hoardix::codec::base64Decode(hoardix::Json::get(object, key).text);
}

// Only a missing key gives nullopt. A key that is present goes through text(), so a bad value
// still throws instead of passing as absent.
std::optional<std::string> optionalText(const hoardix::Json::Dict& object, const std::string& key)
{
    if (object.count(key) == 0)
        return std::nullopt;
    return text(object, key);
}

}  // namespace params

namespace {

hoardix::Json::String string(const std::string& text)
{
    return hoardix::Json::String{text, {}};
}

}  // namespace

void KeyImportParameters::read(const Dict& object)
{
    name = params::text(object, "name");
    key = params::bytes(object, "key");
    pin = params::optionalText(object, "pin");
}

std::any KeyImportParameters::to_json() const
{
    Dict tree{{"name", string(name)}, {"key", key}};
    // An absent PIN leaves the key out altogether, which is what optionalText reads back as
    // nullopt.
    if (pin)
        tree["pin"] = string(*pin);
    return tree;
}

void VerifyDataParams::read(const Dict& object)
{
    data = params::bytes(object, "data");
    signature = params::bytes(object, "signature");
}

std::any VerifyDataParams::to_json() const
{
    return Dict{{"data", data}, {"signature", signature}};
}

void VerifyDataPKResourceParams::read(const Dict& object)
{
    curve = crypto::Curve(params::text(object, "curve"));
    data = params::bytes(object, "data");
    signature = params::bytes(object, "signature");
    publicKey = params::bytes(object, "publicKey");
}

void UtmSignDataParams::read(const Dict& object)
{
    pin = params::optionalText(object, "pin");
    usi = params::text(object, "usi");
    data = params::bytes(object, "data");
}

void UtmVerifyDataParams::read(const Dict& object)
{
    data = params::bytes(object, "data");
    signature = params::bytes(object, "signature");
    // The JSON key is "cert", shorter than the field's name.
    certificate = params::bytes(object, "cert");
}

std::any DerObject::to_json() const
{
    return Dict{{"usi", string(usi)}, {"value", value}};
}

std::any DerObjectValue::to_json() const
{
    return Dict{{"value", value}};
}

// Without a PIN the result is an empty object, not null.
std::any KeyParams::to_json() const
{
    Dict tree;
    if (pin)
        tree["pin"] = string(*pin);
    return tree;
}
