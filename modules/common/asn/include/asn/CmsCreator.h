// Builder of CMS SignedData; for now the reader of DN texts it works from.
#ifndef TALVEX_ASN_CMSCREATOR_H
#define TALVEX_ASN_CMSCREATOR_H

#include "asn/DnText.h"

#include <string>

namespace asnmodule {

class CmsCreator {
public:
    // Splits a DN text at every separator into (name, value) pairs, each
    // trimmed; a trailing separator adds nothing, empty pieces stay.
    static NamePairs parse_name(const std::string& text, const std::string& separator);
};

}  // namespace asnmodule

#endif
