#include "hoardix/Json.h"

#include <charconv>
#include <typeinfo>

#include "hoardix/Codec.h"

namespace hoardix {

namespace {

const char* const decodeError = "Can not decode JSON";

[[noreturn]] void failDecode()
{
    throw std::runtime_error(decodeError);
}

// Deepest bracket nesting outside strings, stopping as soon as `limit` is passed,
// so that hostile input is refused before a tree is built for it.
bool nestingWithin(const std::string& text, size_t limit)
{
    size_t depth = 0;
    bool inString = false;
    bool escaped = false;
    for (char c : text) {
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

std::any decodeAt(const rapidjson::Value& value, size_t depth)
{
    if (value.IsNumber()) {
        if (value.IsInt())
            return value.GetInt();
        if (value.IsDouble())
            return value.GetDouble();
        failDecode();
    }
    if (value.IsString())
        return Json::String{std::string(value.GetString()), {}};
    if (value.IsArray() || value.IsObject()) {
        if (depth >= Json::maxDepth)
            failDecode();
        if (value.IsArray()) {
            Json::List list;
            list.reserve(value.Size());
            for (const auto& element : value.GetArray())
                list.push_back(decodeAt(element, depth + 1));
            return list;
        }
        Json::Dict object;
        for (const auto& member : value.GetObject())
            object[std::string(member.name.GetString())] = decodeAt(member.value, depth + 1);
        return object;
    }
    if (value.IsBool())
        return value.GetBool();
    failDecode();
}

// printf's "%f" (fixed, six decimals) with a decimal point whatever the
// process locale: the text is stored and digested.
std::string encodeDouble(double value)
{
    char text[400];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    return std::string(text, result.ptr);
}

// "[" + each element + "," with the last "," replaced by "]".
template <class Container, class Writer>
std::string encodeSequence(const Container& values, Writer write)
{
    if (values.empty())
        return "[]";
    std::string text = "[";
    for (const auto& value : values) {
        text += write(value);
        text += ',';
    }
    text.back() = ']';
    return text;
}

}  // namespace

Json::Bytes Json::String::asBytes() const
{
    if (!bytes.empty())
        return bytes;
    return codec::base64Decode(text);
}

Json::CastError::CastError(const std::string& name, const std::any& tree)
    : std::runtime_error("Can not cast " + name + " to " + Json::typeName(tree))
{
}

Json::KeyError::KeyError(const std::string& key)
    : std::runtime_error("No key \"" + key + "\" found")
{
}

std::any Json::parse(const std::string& text)
{
    if (!nestingWithin(text, maxDepth))
        failDecode();
    rapidjson::MemoryPoolAllocator<> valueAllocator(65536);
    rapidjson::Document document(&valueAllocator, 1024);
    document.Parse<rapidjson::kParseIterativeFlag>(text.c_str(), text.size());
    if (document.HasParseError())
        failDecode();
    return decode(document);
}

std::any Json::decode(const rapidjson::Value& value)
{
    return decodeAt(value, 0);
}

std::string Json::encode(const std::any& tree)
{
    const std::type_info& type = tree.type();
    if (type == typeid(const char*))
        return encodeCString(std::any_cast<const char*>(tree));
    if (type == typeid(char*))
        return encodeCString(std::any_cast<char*>(tree));
    if (type == typeid(std::string))
        return encodeString(std::any_cast<const std::string&>(tree));
    if (type == typeid(String))
        return encodeString(std::any_cast<const String&>(tree).text);
    if (type == typeid(Bytes))
        return encodeBytes(std::any_cast<const Bytes&>(tree));
    if (type == typeid(int))
        return std::to_string(std::any_cast<int>(tree));
    if (type == typeid(float))
        return encodeDouble(static_cast<double>(std::any_cast<float>(tree)));
    if (type == typeid(double))
        return encodeDouble(std::any_cast<double>(tree));
    if (type == typeid(bool))
        return std::any_cast<bool>(tree) ? "true" : "false";
    if (type == typeid(Dict))
        return encodeObject(std::any_cast<const Dict&>(tree));
    if (type == typeid(List))
        return encodeList(std::any_cast<const List&>(tree));
    if (type == typeid(std::vector<int>))
        return encodeArray(std::any_cast<const std::vector<int>&>(tree));
    if (type == typeid(std::vector<float>))
        return encodeArray(std::any_cast<const std::vector<float>&>(tree));
    if (type == typeid(std::vector<double>))
        return encodeArray(std::any_cast<const std::vector<double>&>(tree));
    if (type == typeid(std::vector<std::string>))
        return encodeArray(std::any_cast<const std::vector<std::string>&>(tree));
    if (type == typeid(std::vector<Bytes>))
        return encodeArray(std::any_cast<const std::vector<Bytes>&>(tree));
    throw std::runtime_error(std::string("Can not encode type ") + type.name() + " to JSON");
}

std::string Json::encodeObject(const Dict& object)
{
    if (object.empty())
        return "{}";
    std::string text = "{";
    for (const auto& [key, value] : object) {
        text += '"';
        text += escape(key);
        text += "\":";
        text += encode(value);
        text += ',';
    }
    text.back() = '}';
    return text;
}

std::string Json::encodeList(const List& list)
{
    return encodeSequence(list, [](const std::any& value) { return encode(value); });
}

std::string Json::encodeArray(const std::vector<int>& values)
{
    return encodeSequence(values, [](int value) { return std::to_string(value); });
}

std::string Json::encodeArray(const std::vector<float>& values)
{
    return encodeSequence(values, [](float value) { return encodeDouble(static_cast<double>(value)); });
}

std::string Json::encodeArray(const std::vector<double>& values)
{
    return encodeSequence(values, [](double value) { return encodeDouble(value); });
}

std::string Json::encodeArray(const std::vector<std::string>& values)
{
    return encodeSequence(values, [](const std::string& value) { return encodeString(value); });
}

std::string Json::encodeArray(const std::vector<Bytes>& values)
{
    return encodeSequence(values, [](const Bytes& value) { return encodeBytes(value); });
}

std::string Json::encodeArray(const std::vector<Dict>& values)
{
    return encodeSequence(values, [](const Dict& value) { return encodeObject(value); });
}

std::string Json::encodeString(const std::string& text)
{
    return '"' + escape(text) + '"';
}

std::string Json::encodeCString(const char* text)
{
    return encodeString(text == nullptr ? std::string() : std::string(text));
}

std::string Json::encodeBytes(const Bytes& bytes)
{
    return '"' + codec::base64Encode(bytes) + '"';
}

// Backslash and double quote get a backslash; every character below 0x20 is
// written as its short escape or \u00XX, so that any stored text reads back.
// Bytes of 0x80 and above pass unchanged.
std::string Json::escape(const std::string& text)
{
    static const char hexDigits[] = "0123456789abcdef";
    std::string escaped;
    escaped.reserve(text.size() + 2);
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c) {
        case '\\': escaped += "\\\\"; break;
        case '"': escaped += "\\\""; break;
        case '\b': escaped += "\\b"; break;
        case '\f': escaped += "\\f"; break;
        case '\n': escaped += "\\n"; break;
        case '\r': escaped += "\\r"; break;
        case '\t': escaped += "\\t"; break;
        default:
            if (byte < 0x20) {
                escaped += "\\u00";
                escaped += hexDigits[byte >> 4];
                escaped += hexDigits[byte & 0x0f];
            } else {
                escaped += c;
            }
        }
    }
    return escaped;
}

template <>
Json::Dict Json::get<Json::Dict>(const std::any& tree, const std::string& name)
{
    if (tree.type() != typeid(Dict))
        throw CastError(name, tree);
    return std::any_cast<const Dict&>(tree);
}

template <>
bool Json::get<bool>(const std::any& tree, const std::string& name)
{
    if (tree.type() != typeid(bool))
        throw CastError(name, tree);
    return std::any_cast<bool>(tree);
}

Json::String Json::get(const Dict& object, const std::string& key, const std::optional<String>& fallback)
{
    auto found = object.find(key);
    if (found == object.end()) {
        if (fallback)
            return *fallback;
        throw KeyError(key);
    }
    return std::any_cast<String>(found->second);
}

std::string Json::typeName(const std::any& tree)
{
    const std::type_info& type = tree.type();
    if (type == typeid(Dict))
        return "Dict";
    if (type == typeid(List))
        return "List";
    if (type == typeid(String))
        return "String";
    if (type == typeid(int))
        return "int";
    if (type == typeid(double))
        return "double";
    if (type == typeid(bool))
        return "bool";
    if (type == typeid(std::string))
        return "std::string";
    if (type == typeid(Bytes))
        return "Bytes";
    return "unknown";
}

// Looks for: '"' key '"', blanks, ':', blanks, the encoded value, blanks or
// newlines, then ',' or '}'; every character of key and value stands for itself.
bool Json::hasPair(const std::any& tree, const std::string& key, const std::any& value)
{
    const std::string encodedValue = encode(value);
    const std::string text = encode(tree);
    const std::string quotedKey = '"' + key + '"';
    for (size_t at = text.find(quotedKey); at != std::string::npos; at = text.find(quotedKey, at + 1)) {
        size_t i = at + quotedKey.size();
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (i >= text.size() || text[i] != ':')
            continue;
        ++i;
        while (i < text.size() && text[i] == ' ')
            ++i;
        if (text.compare(i, encodedValue.size(), encodedValue) != 0)
            continue;
        i += encodedValue.size();
        while (i < text.size() && (text[i] == ' ' || text[i] == '\n'))
            ++i;
        if (i < text.size() && (text[i] == ',' || text[i] == '}'))
            return true;
    }
    return false;
}

}  // namespace hoardix
