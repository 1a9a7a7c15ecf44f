// Qualified names and namespace lookup shared by the canonicaliser and the
// transform.
#ifndef TALVEX_XML_NAMES_H
#define TALVEX_XML_NAMES_H

#include <cstddef>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <pugixml.hpp>

namespace xmlsec::names {

extern const char* const xmlNamespace;
extern const char* const xmlnsNamespace;

// Most namespace declarations one element may carry.
inline constexpr size_t maxDeclarations = 10000;

struct QName {
    std::string prefix;  // empty without prefix
    std::string local;
};

// Splits at the colon; a name with an empty part or a second colon throws.
QName split(const std::string& name);

// True for "xmlns" and "xmlns:x"; `prefix` gets "" or x.
bool isDeclaration(const std::string& name, std::string& prefix);

// Keys bound to values by a walk down a tree, each change undone on the way
// back up, so that the walk costs what the tree holds, not its depth times
// its bindings.
class Bindings {
public:
    // The point that undo returns to.
    size_t mark() const { return undo_.size(); }
    void bind(const std::string& key, const std::string& value);
    void undo(size_t mark);
    // The bound value, or null.
    const std::string* find(const std::string& key) const;

private:
    std::unordered_map<std::string, std::string> map_;
    std::vector<std::pair<std::string, std::optional<std::string>>> undo_;
};

// Prefix to namespace URI ("" is the default namespace).
using Scope = Bindings;

// The element's own declarations applied to `scope` (checked: xml and
// xmlns cannot be rebound, a prefix cannot be undeclared, none repeated, at
// most maxDeclarations).
void declare(const pugi::xml_node& element, Scope& scope);

// Applies the declarations of the element's ancestors and the element itself
// to `scope`, outermost first.
void scopeOf(const pugi::xml_node& element, Scope& scope);

// The URI of a prefix in the scope; "xml" is fixed, an unbound non-empty
// prefix throws, the unbound default namespace is "".
std::string resolve(const Scope& scope, const std::string& prefix);

// Declares an element's namespaces on construction, undoes them at the end.
class Entered {
public:
    Entered(const pugi::xml_node& element, Scope& scope) : scope_(scope), mark_(scope.mark()) { declare(element, scope); }
    ~Entered() { scope_.undo(mark_); }
    Entered(const Entered&) = delete;
    Entered& operator=(const Entered&) = delete;

private:
    Scope& scope_;
    size_t mark_;
};

}  // namespace xmlsec::names

#endif
