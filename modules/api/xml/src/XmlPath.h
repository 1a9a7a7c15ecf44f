// XPath selection with the expression's prefixes read as namespaces.
#ifndef TALVEX_XML_PATH_H
#define TALVEX_XML_PATH_H

#include <string>

#include <pugixml.hpp>

namespace xmlsec::path {

// The first node that `path` selects when its name tests compare namespace
// URIs and local names, as a namespace-aware XPath reader does: `ds` is the
// XML Signature namespace, `xml` the XML namespace, any other prefix the one
// namespace the document binds it to (an unbound one matches nothing).
// Throws std::runtime_error when the document binds a prefix of the path to
// more than one namespace, and the XML library's error for an invalid
// expression.
pugi::xml_node selectByNamespace(const pugi::xml_node& document, const std::string& path);

// The node the path selects as the XML library reads it (names compared as
// written), else the one selectByNamespace finds; throws std::runtime_error
// when both find a node and they differ, since readers of either kind would
// then take different elements.
pugi::xml_node selectAgreed(const pugi::xml_node& document, const std::string& path);

}  // namespace xmlsec::path

#endif
