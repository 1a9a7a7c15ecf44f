// Name constraints of a CA certificate (RFC 5280 4.2.1.10) and their check
// against the names of a certificate below that CA. The directoryName,
// rfc822Name, dNSName, iPAddress and uniformResourceIdentifier (its host)
// forms are applied, an SmtpUTF8Mailbox under the rfc822Name subtrees
// (RFC 8398); a constraint of another form, or
// one with a minimum or maximum, cannot be, so a name of that form below it
// is refused, whether the extension is critical or not. Matching follows
// RFC 5280 as openssl reads it (names compared in a canonical form, "."
// prefixes for subdomains); a name that is not well formed for its form (a
// dNSName outside the preferred name syntax, a mailbox whose domain is no
// domain name, a URI without a host name) is refused.
#ifndef TALVEX_ASN_NAMECONSTRAINTS_H
#define TALVEX_ASN_NAMECONSTRAINTS_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace x509cert {

class x509Certificate;

// One GeneralName: its CHOICE number and its bytes.
struct GeneralName {
    enum Form {
        otherName = 0,
        rfc822Name = 1,
        dNSName = 2,
        x400Address = 3,
        directoryName = 4,
        ediPartyName = 5,
        uniformResourceIdentifier = 6,
        iPAddress = 7,
        registeredID = 8,
    };
    int form = otherName;
    // The IA5 text of rfc822Name, dNSName and uniformResourceIdentifier; the
    // address of iPAddress (in a constraint the address, then the mask); the
    // DER of the Name of directoryName; the contents of the other forms (of
    // otherName its type-id and [0] value).
    std::vector<uint8_t> value;
};

struct GeneralSubtree {
    GeneralName base;
    // A minimum above 0 or a maximum: RFC 5280 allows neither.
    bool bounded = false;
};

struct NameConstraints {
    bool present = false;
    bool critical = false;
    std::vector<GeneralSubtree> permitted;
    std::vector<GeneralSubtree> excluded;
};

struct NameCheck {
    enum class Outcome { within, violated, unsupported };
    Outcome outcome = Outcome::within;
    // What was found, for the log; empty when within.
    std::string reason;
};

// The names of `certificate`: its subject (when not empty) as a
// directoryName, each e-mail attribute of the subject as an rfc822Name, and
// its subjectAltName entries; each name checked against the subtrees of its
// form.
NameCheck check_names(const NameConstraints& constraints, const x509Certificate& certificate);

// One name against one subtree base of the same form.
// The base's RDNs begin the name's; values compared without case and with
// white space collapsed where they are strings.
bool directory_within(const std::vector<uint8_t>& name, const std::vector<uint8_t>& base);
// The preferred name syntax (RFC 1034 3.5, RFC 1123 2.1): labels of letters,
// digits and inner hyphens, 1 to 63 characters, joined by single dots, 253
// characters at most; "*" may be the leftmost label.
bool dns_name_well_formed(const std::string& name);
// A mailbox whose domain (after the last "@") is a domain name: labels in
// the dNSName syntax above (no wildcard). Without `utf8` (an rfc822Name, an
// IA5String) the mailbox is ASCII; with it (an SmtpUTF8Mailbox) the domain
// may have U-labels, refused where they hold what RFC 8398 with
// IDNA2008 does not allow in a U-label and can be told without tables:
// other label separators (U+3002, U+FF0E, U+FF61), fullwidth and halfwidth
// forms, spaces, controls, private use, noncharacters, ASCII other than
// letters, digits and hyphens, hyphens at the ends or in positions 3 and 4,
// more than 59 code points (an A-label has 63 octets at most).
bool mailbox_well_formed(const std::string& mailbox, bool utf8);
// The name is the base, or ends with "." and the base; a base that begins with
// "." takes subdomains only; an empty base takes every name.
bool dns_within(const std::string& name, const std::string& base);
// A base "local@host" is that mailbox (local part with case), "host" every
// mailbox of that host, ".domain" every mailbox of a host below it.
bool email_within(const std::string& mailbox, const std::string& base);
// The host of a URI ("scheme://[user@]host[:port]..."), when it is a domain
// name; nothing for a URI without an authority, or with an IP address.
std::optional<std::string> uri_host(const std::string& uri);
// The URI's host is the base, or (for a base that begins with ".") a host
// below that domain (RFC 5280 4.2.1.10).
bool uri_within(const std::string& uri, const std::string& base);
// Address and mask: the address's bits under the mask equal the base's.
bool ip_within(const std::vector<uint8_t>& address, const std::vector<uint8_t>& base);

// "dNSName", "iPAddress", ...
std::string form_name(int form);

}  // namespace x509cert

#endif
