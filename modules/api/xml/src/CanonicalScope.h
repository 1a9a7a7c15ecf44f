// The canonicaliser for callers that walk the document themselves.
#ifndef TALVEX_XML_CANONICAL_SCOPE_H
#define TALVEX_XML_CANONICAL_SCOPE_H

#include <string>

#include <pugixml.hpp>

#include "XmlNames.h"

namespace xmlsec {

// The canonical text of the element; `scope` holds the bindings in effect
// on its parent and is as before when this returns. With `comments` the
// element's comments are written too (the form "with comments").
std::string canonicalizeIn(const pugi::xml_node& element, names::Scope& scope, bool comments = false);

// canonicalizeNode, with comments when asked.
std::string canonicalizeNode(const pugi::xml_node& element, bool comments);

}  // namespace xmlsec

#endif
