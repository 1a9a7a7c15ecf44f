// Helpers the XML operations share.
#ifndef TALVEX_XML_COMMON_H
#define TALVEX_XML_COMMON_H

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <pugixml.hpp>

#include "XmlNames.h"
#include "xml/XmlCrypto.h"

namespace xmlsec::common {

// Where a same-document reference "#id" leads.
struct IdTarget {
    // The first element whose attribute "id" has the value; empty when none.
    pugi::xml_node element;
    // Elements that hold the value in any attribute a reader may take for an
    // id: "id", "Id", "ID", "xml:id", a prefixed id of any case.
    size_t holders = 0;
    // The element lies inside an XML Signature element (any prefix).
    bool inSignature = false;
    // The element's reference digest once computed (digestTargets).
    std::optional<Bytes> digest;
};
// The targets of the ids (each once), from one walk of the document.
using IdTargets = std::unordered_map<std::string, IdTarget>;
IdTargets findByIds(const pugi::xml_node& document, const std::vector<std::string>& ids);
IdTarget findById(const pugi::xml_node& document, const std::string& id);

// True when the element is the XML Signature element of that local name,
// its prefix resolved in `scope` (the bindings in effect on the element).
bool isDsig(const pugi::xml_node& element, const char* local, const names::Scope& scope);

// For each target with an element: GOST R 34.11-2012-256 over the SMEV
// transform of the exclusive canonical text of the element, from one walk
// of the document that carries the namespace scope down (so the cost is
// the document's, whatever the number of targets and declarations).
void digestTargets(const pugi::xml_node& document, IdTargets& targets);

// Padded base64 of XML text: the blanks and line breaks that XML Schema's
// base64Binary allows are skipped, anything else must be the alphabet.
Bytes decodeBase64(const std::string& text);
std::string encodeBase64(const Bytes& bytes);

// The 64 bytes of the certificate's 256-bit GOST public key; no value for a
// key of another size, which the XML signature algorithms do not name.
std::optional<Bytes> signingKey(const Bytes& certificateDer);

// A certificate as DER: PEM text is decoded, other bytes are kept.
Bytes certificateDer(const Bytes& certificate);

// The element's own text (its text and CDATA children joined).
std::string text(const pugi::xml_node& element);

// Prints a node raw: no indentation, no declaration, UTF-8.
std::string printRaw(const pugi::xml_node& node);

// A printed excerpt of a text for messages: at most `limit` bytes of it.
std::string excerpt(const std::string& text, size_t limit = 64);

}  // namespace xmlsec::common

#endif
