#include "hoardix/Json.h"

#include <charconv>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <locale.h>
#include <typeinfo>
#include <vector>

#include <rapidjson/reader.h>

#include "hoardix/Codec.h"
#include "platform/Platform.h"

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

// The nearest double of a JSON number text; nothing for one past the double range.
std::optional<double> readDouble(const std::string& text)
{
    double value = 0;
    const char* end = text.data() + text.size();
    const auto result = std::from_chars(text.data(), end, value);
    if (result.ec == std::errc() && result.ptr == end)
        return value;
    if (result.ec == std::errc::result_out_of_range) {
        // Below the smallest subnormal: the C library's reading rounds it.
        static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", static_cast<locale_t>(0));
        char* stop = nullptr;
        value = strtod_l(text.c_str(), &stop, cLocale);
        if (stop == text.c_str() + text.size() && std::isfinite(value))
            return value;
    }
    return std::nullopt;
}

// A number as the tree holds it: an int when the text is an integer in its
// range, a double when it has a fraction or an exponent or is an integer
// wider than 64 bits; nothing for other integers and for infinity.
std::optional<std::any> readNumber(const std::string& text)
{
    if (text.find_first_of(".eE") == std::string::npos) {
        const char* end = text.data() + text.size();
        int64_t wide = 0;
        auto result = std::from_chars(text.data(), end, wide);
        if (result.ec == std::errc() && result.ptr == end) {
            if (wide < INT32_MIN || wide > INT32_MAX)
                return std::nullopt;
            return std::any(static_cast<int>(wide));
        }
        uint64_t unsignedWide = 0;
        result = std::from_chars(text.data(), end, unsignedWide);
        if (result.ec == std::errc() && result.ptr == end)
            return std::nullopt;
    }
    const std::optional<double> value = readDouble(text);
    if (!value)
        return std::nullopt;
    return std::any(*value);
}

// Whether the text is UTF-8 (RFC 3629: no overlong form, no surrogate,
// nothing past U+10FFFF), as RFC 8259 8.1 wants every JSON text; a lone
// surrogate written as an escape comes out of the reader as a surrogate.
bool isUtf8(const char* text, size_t length)
{
    for (size_t at = 0; at < length;) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const size_t sequence = platform::utf8SequenceLength(text + at, length - at);
        if (sequence == 0)
            return false;
        at += sequence;
    }
    return true;
}

// The text with each number whose positive exponent the reader refuses (it
// stops at one past 308, whatever the digits before it: "0E309") written in
// its shortest form of the same value; nothing when there is none. A number
// past the double range stays as it is and is refused when read.
std::optional<std::string> readableNumbers(const std::string& text)
{
    std::string written;
    size_t copied = 0;
    bool inString = false;
    for (size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (inString) {
            if (c == '\\')
                ++at;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"') {
            inString = true;
            continue;
        }
        if (c != '-' && (c < '0' || c > '9'))
            continue;
        size_t end = at;
        bool scaled = false;
        for (; end < text.size() && text[end] != '\0' && std::strchr("0123456789+-.eE", text[end]) != nullptr; ++end)
            scaled = scaled || text[end] == 'e' || text[end] == 'E';
        if (!scaled) {
            at = end - 1;
            continue;
        }
        const std::string number = text.substr(at, end - at);
        const size_t exponent = number.find_first_of("eE");
        size_t digits = exponent == std::string::npos ? std::string::npos : exponent + 1;
        if (digits != std::string::npos && digits < number.size() && number[digits] == '+')
            ++digits;
        if (digits != std::string::npos && digits < number.size() && number[digits] != '-') {
            // The exponent's digits past its leading zeros: more than 300 is large.
            size_t first = digits;
            while (first < number.size() && number[first] == '0')
                ++first;
            size_t last = first;
            while (last < number.size() && number[last] >= '0' && number[last] <= '9')
                ++last;
            const bool large = last - first > 3 || (last - first == 3 && number.compare(first, 3, "300") > 0);
            const std::optional<double> value = large ? readDouble(number) : std::nullopt;
            if (value) {
                char shortest[64];
                const auto result = std::to_chars(shortest, shortest + sizeof shortest, *value);
                written.append(text, copied, at - copied);
                written.append(shortest, result.ptr);
                // A whole value keeps its kind: 0 reads back as a double.
                if (std::string_view(shortest, static_cast<size_t>(result.ptr - shortest)).find_first_of(".e") ==
                    std::string_view::npos)
                    written += ".0";
                copied = end;
            }
        }
        at = end - 1;
    }
    if (copied == 0)
        return std::nullopt;
    written.append(text, copied, std::string::npos);
    return written;
}

// Builds the tree from the reader's events. Numbers arrive as their text and
// are read here: the reader's own conversion is off by an ulp now and then,
// and turns some numbers past the double range into small or non-finite ones.
class TreeBuilder : public rapidjson::BaseReaderHandler<rapidjson::UTF8<>, TreeBuilder> {
public:
    bool Null() { return false; }
    bool Bool(bool value) { return put(value); }
    bool RawNumber(const char* text, rapidjson::SizeType length, bool)
    {
        std::optional<std::any> number = readNumber(std::string(text, length));
        return number && put(std::move(*number));
    }
    // Texts keep their whole length: an escaped NUL is a character like any other.
    bool String(const char* text, rapidjson::SizeType length, bool)
    {
        return isUtf8(text, length) && put(Json::String{std::string(text, length), {}});
    }
    bool Key(const char* text, rapidjson::SizeType length, bool)
    {
        if (!isUtf8(text, length))
            return false;
        open_.back().key = std::string(text, length);
        return true;
    }
    bool StartObject() { return enter(true); }
    bool EndObject(rapidjson::SizeType) { return leave(); }
    bool StartArray() { return enter(false); }
    bool EndArray(rapidjson::SizeType) { return leave(); }

    std::any take() { return std::move(root_); }

private:
    struct Container {
        bool isObject;
        Json::Dict object;
        Json::List list;
        std::string key;
    };

    bool put(std::any value)
    {
        if (open_.empty()) {
            root_ = std::move(value);
        } else if (open_.back().isObject) {
            open_.back().object[open_.back().key] = std::move(value);  // a repeated key: the last one holds
        } else {
            open_.back().list.push_back(std::move(value));
        }
        return true;
    }
    bool enter(bool isObject)
    {
        if (open_.size() >= Json::maxDepth)
            return false;
        open_.push_back(Container{isObject, {}, {}, {}});
        return true;
    }
    bool leave()
    {
        Container done = std::move(open_.back());
        open_.pop_back();
        if (done.isObject)
            return put(std::move(done.object));
        return put(std::move(done.list));
    }

    std::vector<Container> open_;
    std::any root_;
};

std::any decodeAt(const rapidjson::Value& value, size_t depth)
{
    if (value.IsNumber()) {
        if (value.IsInt())
            return value.GetInt();
        // A number past the double range reads as infinity, which no text holds.
        if (value.IsDouble() && std::isfinite(value.GetDouble()))
            return value.GetDouble();
        failDecode();
    }
    if (value.IsString())
        return Json::String{std::string(value.GetString(), value.GetStringLength()), {}};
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
            object[std::string(member.name.GetString(), member.name.GetStringLength())] =
                decodeAt(member.value, depth + 1);
        return object;
    }
    if (value.IsBool())
        return value.GetBool();
    failDecode();
}

// printf's "%f" (fixed, six decimals) with a decimal point whatever the
// process locale: the text is stored and digested. Infinity and NaN have no
// JSON text and are refused.
std::string encodeDouble(double value)
{
    if (!std::isfinite(value))
        throw std::runtime_error("Can not encode a non-finite number to JSON");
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
    // The reader stops at a NUL byte and would ignore what follows it.
    if (text.find('\0') != std::string::npos || !nestingWithin(text, maxDepth))
        failDecode();
    TreeBuilder builder;
    rapidjson::Reader reader;
    const std::optional<std::string> readable = readableNumbers(text);
    rapidjson::StringStream stream(readable ? readable->c_str() : text.c_str());
    if (reader.Parse<rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag>(stream, builder).IsError())
        failDecode();
    return builder.take();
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

const std::string& Json::plainText(const std::string& member, const std::string& text)
{
    if (text.find('\0') != std::string::npos)
        throw std::invalid_argument("\"" + escape(member) +
                                    "\" holds a NUL character, which no name, path, subject or PIN can hold");
    return text;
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
