// Exclusive XML Canonicalization 1.0 (without comments, no inclusive prefix
// list) over pugixml.
#ifndef TALVEX_XML_CANONICALIZER_H
#define TALVEX_XML_CANONICALIZER_H

#include <cstddef>
#include <string>

#include <pugixml.hpp>

namespace xmlsec {

// The parse options every XML operation uses: whitespace-only text, CDATA,
// comments and processing instructions kept; references resolved; line ends and
// attribute whitespace normalised as XML 1.0 says; the document type kept
// so that it can be refused when it declares entities or attribute defaults.
extern const unsigned int parseOptions;

// The canonical text of a whole document (its processing instructions
// outside the root element included). Never throws: a failure prints one
// "ERROR: " line on standard output and gives the empty text.
std::string canonicalize(const std::string& text);

// The canonical text of the element and its descendants; namespaces in
// scope come from the element's ancestors too. Throws std::runtime_error
// on a document that is not namespace-well-formed.
std::string canonicalizeNode(const pugi::xml_node& element);

// Deepest nesting the XML operations accept: they walk the tree
// recursively on the request thread's stack.
inline constexpr size_t maxDepth = 1024;

// Throws std::runtime_error when a node lies deeper than maxDepth.
void checkDepth(const pugi::xml_node& document);

// Parses a text with parseOptions; throws std::runtime_error "invalid xml: "
// with the parser's description and offset, or when the document type
// declares entities or attribute defaults, the nesting is deeper than
// maxDepth, or (with `singleRoot`) the
// document has not exactly one root element.
void parseDocument(pugi::xml_document& document, const std::string& text, bool singleRoot = true);

}  // namespace xmlsec

#endif
