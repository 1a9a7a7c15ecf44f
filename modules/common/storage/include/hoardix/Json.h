// Records as trees of type-erased values, and the JSON codec: decoding through
// RapidJSON's reader (numbers read by our own code, to the nearest double),
// encoding by our own writer (compact, keys in byte order). The
// encoder's text is what stored records hold and what their digests cover, so
// equal trees always give equal bytes.
#ifndef TALVEX_HOARDIX_JSON_H
#define TALVEX_HOARDIX_JSON_H

#include <any>
#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <rapidjson/document.h>

namespace hoardix {

class Json {
public:
    using Dict = std::map<std::string, std::any>;
    using List = std::vector<std::any>;
    using Bytes = std::vector<uint8_t>;

    // A JSON string; `bytes` is filled only by code that builds one from binary data.
    struct String {
        std::string text;
        Bytes bytes;
        // `bytes` when set, else `text` read as padded standard Base64.
        Bytes asBytes() const;
    };

    class CastError : public std::runtime_error {
    public:
        CastError(const std::string& name, const std::any& tree);
    };

    class KeyError : public std::runtime_error {
    public:
        explicit KeyError(const std::string& key);
    };

    // Constrains a record's constructor from a decoded tree to std::any itself:
    //     template <class Tree, Json::FromTree<Tree> = 0> explicit Record(const Tree& tree);
    // With a plain Record(const std::any&), asking whether a record is copyable
    // (as every container does) asks whether it converts to std::any, which
    // asks whether it is copyable: a cycle that stops the compiler.
    template <class Tree>
    using FromTree = std::enable_if_t<std::is_same_v<Tree, std::any>, int>;

    // Deepest nesting of arrays and objects that the decoder accepts.
    static constexpr size_t maxDepth = 512;

    virtual ~Json() = default;
    // The record as a tree holding a Dict.
    virtual std::any to_json() const = 0;

    // Text to tree; anything but one complete JSON value of the accepted kinds
    // throws std::runtime_error "Can not decode JSON": also a raw NUL byte
    // anywhere and a number past the double range. Strings and member names
    // keep every character, an escaped NUL (\u0000) too.
    static std::any parse(const std::string& text);
    template <class T>
    static T parse(const std::string& text)
    {
        return T(parse(text));
    }
    static std::any decode(const rapidjson::Value& value);

    // Tree to compact text; an unsupported held type or a non-finite number
    // throws std::runtime_error.
    static std::string encode(const std::any& tree);
    static std::string dump(const Json& record) { return encode(record.to_json()); }

    static std::string encodeObject(const Dict& object);
    static std::string encodeList(const List& list);
    static std::string encodeArray(const std::vector<int>& values);
    static std::string encodeArray(const std::vector<float>& values);
    static std::string encodeArray(const std::vector<double>& values);
    static std::string encodeArray(const std::vector<std::string>& values);
    static std::string encodeArray(const std::vector<Bytes>& values);
    static std::string encodeArray(const std::vector<Dict>& values);
    static std::string encodeString(const std::string& text);
    static std::string encodeCString(const char* text);
    static std::string encodeBytes(const Bytes& bytes);
    static std::string escape(const std::string& text);

    // Object get (T = Dict) and boolean get (T = bool): the held value, or
    // CastError(name, tree) for another kind.
    template <class T>
    static T get(const std::any& tree, const std::string& name);
    // Keyed get of a string member: `fallback` when absent, else KeyError(key);
    // a member of another kind throws std::bad_any_cast.
    static String get(const Dict& object, const std::string& key,
                      const std::optional<String>& fallback = std::nullopt);

    // The text of `member` where it is a name, a path, a subject or a PIN,
    // none of which can hold a NUL character: such a text is refused with
    // std::invalid_argument naming the member. Every other text passes.
    static const std::string& plainText(const std::string& member, const std::string& text);

    // Node-kind name of the held value ("Dict", "List", "String", ...).
    static std::string typeName(const std::any& tree);
    // Whether the encoded tree holds the member `key` with the encoded `value`.
    static bool hasPair(const std::any& tree, const std::string& key, const std::any& value);
};

template <>
Json::Dict Json::get<Json::Dict>(const std::any& tree, const std::string& name);
template <>
bool Json::get<bool>(const std::any& tree, const std::string& name);

}  // namespace hoardix

#endif
