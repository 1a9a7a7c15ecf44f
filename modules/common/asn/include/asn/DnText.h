// Distinguished-name text: "name=value;" for every attribute of an X.509
// name, in encoded order, and the way back from such a text to a name.
#ifndef TALVEX_ASN_DNTEXT_H
#define TALVEX_ASN_DNTEXT_H

#include <botan/pkix_types.h>

#include <string>
#include <utility>
#include <vector>

namespace x509cert {

// Display name of an attribute OID (dotted text); unknown OIDs come back unchanged.
std::string oid_to_name(const std::string& oid);
// The DN text of a decoded name; empty for a name without attributes.
std::string dn_text(const Botan::X509_DN& dn);

}  // namespace x509cert

namespace asnmodule {

using NamePairs = std::vector<std::pair<std::string, std::string>>;

// The OID of dotted text: two or more numbers joined by single dots, each at
// most 4294967295, whose DER reads back as the same text (so "2.5", "1.200.3"
// and "2.5.4.03" are refused). Anything else is an ASNModuleException that
// says why.
Botan::OID oid_of_text(const std::string& dotted);

// Dotted OID of a display name; any other text comes back unchanged.
std::string name_to_oid(const std::string& name);
// Drops leading and trailing blanks (space, 9 to 13).
std::string trim(const std::string& text);
// A name built attribute by attribute; pairs with an empty name are skipped.
// Throws Botan's invalid-OID error for a name that is neither known nor dotted.
Botan::X509_DN make_dn(const NamePairs& pairs);

}  // namespace asnmodule

#endif
