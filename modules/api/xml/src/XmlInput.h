// What every XML document that enters the service passes before it is
// parsed: its encoding decoded to UTF-8, and the text that no conforming
// XML parser reads refused.
#ifndef TALVEX_XML_INPUT_H
#define TALVEX_XML_INPUT_H

#include <cstddef>
#include <string>

#include <pugixml.hpp>

namespace xmlsec::input {

// The largest document the XML operations take, in bytes as posted: the
// parsed tree and the canonical texts need up to some 45 times as much.
inline constexpr size_t maxDocumentBytes = 10 * 1024 * 1024;

// The document as UTF-8, decoded from what its byte order mark or, without
// one, its declaration names: UTF-8, UTF-16 (also without a mark when the
// declaration begins the text), ISO-8859-1, US-ASCII, windows-1251, KOI8-R.
// Throws std::runtime_error "invalid xml: ..." for a larger document, another
// encoding, and bytes that are no text of the encoding.
std::string decode(const std::string& bytes);

// Throws std::runtime_error "invalid xml: ..." for UTF-8 text that is not
// well-formed UTF-8, characters and character references XML does not
// allow, references to undefined entities, '&' that begins no reference,
// '<' in an attribute value, "]]>" in text, and text outside the root
// element.
void checkText(const std::string& utf8);

// Throws std::runtime_error "invalid xml: ..." for a parsed tree that is not
// namespace-well-formed: a name that is no XML name or no qualified name, a
// prefix not declared, an attribute repeated (by name, or by namespace and
// local name), a namespace that is no absolute URI, and the declarations
// names::declare refuses.
void checkTree(const pugi::xml_node& document);

}  // namespace xmlsec::input

#endif
