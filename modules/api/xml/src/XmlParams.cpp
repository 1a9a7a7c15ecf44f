/*
 * Converts the parameters of the XML operations between JSON and typed structures. The
 * constructors read through a few helpers that look a key up in the object and cast its value, so
 * that a missing or mistyped value is reported under its key. A constructor that throws leaves no
 * half-read object behind. In the other direction, to_json builds a dictionary from the fields.
 */
#include "xml/XmlParams.h"

#include <stdexcept>

namespace xmlsec {

namespace {

using Json = hoardix::Json;

// Null means that the key is absent; otherwise the pointer leads into `object` and must not
// outlive it.
const std::any* member(const Json::Dict& object, const std::string& key)
{
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &it->second;
}

const std::any& required(const Json::Dict& object, const std::string& key)
{
    const std::any* value = member(object, key);
    if (!value)
        throw Json::KeyError(key);
    return *value;
}

std::string text(const std::any& value, const std::string& key)
{
    // The pointer form of any_cast gives null on a type mismatch instead of throwing bad_any_cast,
    // so the error can name the key.
    if (const auto* s = std::any_cast<Json::String>(&value))
        return Json::plainText(key, s->text);
    throw Json::CastError(key, value);
}

// Only an absent key gives nullopt; a value that is present but no string still throws in text.
std::optional<std::string> optionalText(const Json::Dict& object, const std::string& key)
{
    const std::any* value = member(object, key);
    if (!value)
        return std::nullopt;
    return text(*value, key);
}

const Json::List& list(const std::any& value, const std::string& key)
{
    if (const auto* l = std::any_cast<Json::List>(&value))
        return *l;
    throw Json::CastError(key, value);
}

std::vector<std::string> texts(const std::any& value, const std::string& key)
{
    std::vector<std::string> out;
    // Items are reported under the key of the list, without their position.
    for (const std::any& item : list(value, key))
        out.push_back(text(item, key));
    return out;
}

Json::List textList(const std::vector<std::string>& values)
{
    Json::List out;
    for (const std::string& v : values)
        out.emplace_back(v);
    return out;
}

}  // namespace

Reference::Reference(const Json::Dict& object, int)
    : location(text(required(object, "location"), "location"))
{
    // Without the key the list keeps its initial value; a key that is present must hold a list of
    // strings.
    if (const std::any* value = member(object, "transformations"))
        transformations = texts(*value, "transformations");
}

std::any Reference::to_json() const
{
    return Json::Dict{{"location", location}, {"transformations", textList(transformations)}};
}

SignParams::SignParams(const Json::Dict& object, int)
{
    pin = optionalText(object, "pin");
    namespace_ = text(required(object, "namespace"), "namespace");
    if (const std::any* value = member(object, "showPreview"))
        showPreview = Json::get<bool>(*value, "showPreview");
    signers = texts(required(object, "signers"), "signers");
    // XmlOperations::sign takes the first signer as the one whose certificate it uses, so an empty
    // list is refused here, before the parameters can be stored. An empty "references" list
    // passes.
    if (signers.empty())
        throw std::runtime_error("the list \"signers\" is empty");
    // The loop runs over the list inside `object` itself, not over a copy; the temporary key
    // strings may go because the returned reference does not depend on them.
    for (const std::any& item : list(required(object, "references"), "references"))
        references.emplace_back(item);
}

std::any SignParams::to_json() const
{
    Json::List refs;
    for (const Reference& r : references)
        refs.push_back(r.to_json());
    Json::Dict out{{"namespace", namespace_},
                   {"signers", textList(signers)},
                   {"references", refs},
                   {"showPreview", showPreview}};
    // An unset pin leaves the key out altogether, which optionalText reads back as unset.
    if (pin)
        out["pin"] = *pin;
    return out;
}

EncryptParams::EncryptParams(const Json::Dict& object, int)
{
    namespace_ = optionalText(object, "namespace");
    pin = optionalText(object, "pin");
    // The text is parsed into a Usi at once, so a receiver that Usi rejects fails here and not at
    // the first encryption.
    receiver = hoardix::Usi(text(required(object, "receiver"), "receiver"), std::string("receiver"));
    reference = Reference(required(object, "reference"));
}

std::any EncryptParams::to_json() const
{
    Json::Dict out{{"receiver", std::string(receiver)}, {"reference", reference.to_json()}};
    if (pin)
        out["pin"] = *pin;
    if (namespace_)
        out["namespace"] = *namespace_;
    return out;
}

DecryptParameters::DecryptParameters(const Json::Dict& object, int)
{
    pin = optionalText(object, "pin");
    encryptedDataUri = text(required(object, "encryptedDataUri"), "encryptedDataUri");
}

std::any DecryptParameters::to_json() const
{
    return Json::Dict{{"encryptedDataUri", encryptedDataUri}};
}

ValidateSignParams::ValidateSignParams(const Json::Dict& object, int)
    : signatureUri(text(required(object, "signatureUri"), "signatureUri"))
{
}

std::any ValidateSignParams::to_json() const
{
    return Json::Dict{{"signatureUri", signatureUri}};
}

}  // namespace xmlsec
