/*
 * Works out which namespace a prefix stands for at a given element. A walk takes a mark, declares
 * an element's xmlns attributes into a Scope, visits the children and undoes back to the mark, so
 * that siblings do not see each other's declarations. For a single element, scopeOf builds the
 * same bindings from its ancestors. Lookups through resolve answer for whatever is bound at that
 * moment.
 */
#include "XmlNames.h"

#include <algorithm>
#include <stdexcept>
#include <string_view>

namespace xmlsec::names {

const char* const xmlNamespace = "http://www.w3.org/XML/1998/namespace";
const char* const xmlnsNamespace = "http://www.w3.org/2000/xmlns/";

QName split(const std::string& name)
{
    const size_t colon = name.find(':');
    if (colon == std::string::npos)
        return {"", name};
    QName q{name.substr(0, colon), name.substr(colon + 1)};
    // The split is at the first colon, so a second one stays in the local part: "a:b:c" gives "a"
    // and "b:c" and throws, as do ":b" and "a:".
    if (q.prefix.empty() || q.local.empty() || q.local.find(':') != std::string::npos)
        throw std::runtime_error("invalid qualified name \"" + name + "\"");
    return q;
}

bool isDeclaration(const std::string& name, std::string& prefix)
{
    if (name == "xmlns") {
        prefix.clear();
        return true;
    }
    if (name.compare(0, 6, "xmlns:") == 0) {
        prefix = split(name).local;
        return true;
    }
    return false;
}

void Bindings::bind(const std::string& key, const std::string& value)
{
    const auto it = map_.find(key);
    if (it == map_.end()) {
        undo_.emplace_back(key, std::nullopt);
        map_.emplace(key, value);
    } else {
        undo_.emplace_back(key, std::move(it->second));
        it->second = value;
    }
}

void Bindings::undo(size_t mark)
{
    // Newest change first, so a key bound twice since the mark ends at its oldest value: 1
    // replaced by 2 and then 3 logs 1, 2 and is set back to 2, then 1. The entry is popped last
    // because key and old refer into it.
    while (undo_.size() > mark) {
        auto& [key, old] = undo_.back();
        if (old)
            map_[key] = std::move(*old);
        else
            map_.erase(key);
        undo_.pop_back();
    }
}

// The pointer leads into the map: binding the key again changes the string behind it, and undoing
// its first binding destroys it.
const std::string* Bindings::find(const std::string& key) const
{
    const auto it = map_.find(key);
    return it == map_.end() ? nullptr : &it->second;
}

void declare(const pugi::xml_node& element, Scope& scope)
{
    std::vector<std::string_view> seen;
    for (const pugi::xml_attribute& a : element.attributes()) {
        std::string prefix;
        if (!isDeclaration(a.name(), prefix))
            continue;
        if (seen.size() == maxDeclarations)
            throw std::runtime_error("more than " + std::to_string(maxDeclarations) +
                                     " namespace declarations on one element");
        seen.push_back(a.name());
        const std::string uri = a.value();
        if (prefix == "xmlns" || uri == xmlnsNamespace)
            throw std::runtime_error("the xmlns prefix and namespace cannot be declared");
        // Both must hold or neither. The one valid xml declaration passes but is not bound below,
        // since resolve answers "xml" without the scope.
        if ((prefix == "xml") != (uri == xmlNamespace))
            throw std::runtime_error("the xml prefix and namespace belong to each other only");
        // An empty URI is allowed for the default namespace, where it cancels an outer one.
        if (!prefix.empty() && uri.empty())
            throw std::runtime_error("prefix \"" + prefix + "\" declared with an empty namespace");
        if (prefix != "xml")
            scope.bind(prefix, uri);
    }
    // Sorting brings equal names together, which avoids comparing every pair among up to
    // maxDeclarations names.
    std::sort(seen.begin(), seen.end());
    const auto twice = std::adjacent_find(seen.begin(), seen.end());
    if (twice != seen.end())
        throw std::runtime_error("namespace declaration \"" + std::string(*twice) + "\" repeated");
}

void scopeOf(const pugi::xml_node& element, Scope& scope)
{
    std::vector<pugi::xml_node> chain;
    for (pugi::xml_node n = element; n && n.type() == pugi::node_element; n = n.parent())
        chain.push_back(n);
    // Outermost first, so that an inner declaration of a prefix replaces the outer one.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        declare(*it, scope);
}

std::string resolve(const Scope& scope, const std::string& prefix)
{
    if (prefix == "xml")
        return xmlNamespace;
    if (const std::string* uri = scope.find(prefix))
        return *uri;
    if (!prefix.empty())
        throw std::runtime_error("undeclared namespace prefix \"" + prefix + "\"");
    return "";
}

}  // namespace xmlsec::names
