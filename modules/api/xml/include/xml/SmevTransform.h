// The SMEV transform ("urn://smev-gov-ru/xmldsig/transform"): applied to the
// exclusive canonical text of a referenced element before its digest.
#ifndef TALVEX_XML_SMEV_TRANSFORM_H
#define TALVEX_XML_SMEV_TRANSFORM_H

#include <cstdint>
#include <string>

namespace xmlsec {

// Namespace prefixes are replaced by base + counter (ns1, ns2, ...) in order
// of first use, each declared on the element where it is first used in its
// scope; attributes are ordered by namespace URI and local name; text that
// is only whitespace, comments and processing instructions are dropped;
// empty elements are written as a start and an end tag; text is escaped
// (&, <, >), attribute values too (&, <, >, ").
class SmevTransform {
public:
    SmevTransform(std::string base = "ns", uint64_t counter = 1) : base_(std::move(base)), first_(counter) {}

    // Throws std::runtime_error "invalid input: " + description + " at " +
    // offset when the text does not parse, and on a text that is not
    // namespace-well-formed.
    std::string apply(const std::string& text) const;

private:
    std::string base_;
    uint64_t first_;
};

}  // namespace xmlsec

#endif
