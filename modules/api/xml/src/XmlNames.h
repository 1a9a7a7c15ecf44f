// Qualified names and namespace lookup shared by the canonicaliser and the
// transform.
#ifndef TALVEX_XML_NAMES_H
#define TALVEX_XML_NAMES_H

#include <map>
#include <string>

#include <pugixml.hpp>

namespace xmlsec::names {

extern const char* const xmlNamespace;
extern const char* const xmlnsNamespace;

struct QName {
    std::string prefix;  // empty without prefix
    std::string local;
};

// Splits at the colon; a name with an empty part or a second colon throws.
QName split(const std::string& name);

// True for "xmlns" and "xmlns:x"; `prefix` gets "" or x.
bool isDeclaration(const std::string& name, std::string& prefix);

// Prefix to namespace URI ("" is the default namespace).
using Scope = std::map<std::string, std::string>;

// The element's own declarations applied to `scope` (checked: xml and
// xmlns cannot be rebound, a prefix cannot be undeclared).
void declare(const pugi::xml_node& element, Scope& scope);

// The scope in effect on an element from all its ancestors and itself.
Scope scopeOf(const pugi::xml_node& element);

// The URI of a prefix in the scope; "xml" is fixed, an unbound non-empty
// prefix throws, the unbound default namespace is "".
std::string resolve(const Scope& scope, const std::string& prefix);

}  // namespace xmlsec::names

#endif
