/*
 * Decides whether the names in a certificate stand inside a set of name constraints. check_names
 * gathers the subject, its e-mail addresses and the subjectAltName entries, and hands them one by
 * one to check_name; the first name that fails ends the check. check_name runs a name through the
 * permitted subtrees and then the excluded ones, and before a comparison it first asks whether the
 * subtree can be applied and then whether the name is well-formed. The comparison functions per
 * name form rely on that order. Nothing is remembered between calls: the only shared state is
 * constant tables and OIDs.
 */
#include "asn/NameConstraints.h"

#include "ExtensionDecoders.h"
#include "asn/ASNModuleException.h"
#include "asn/DnText.h"
#include "asn/x509Certificate.h"

#include <botan/asn1_str.h>
#include <botan/ber_dec.h>
#include <botan/pkix_types.h>

#include <algorithm>
#include <iterator>
#include <optional>

namespace x509cert {

namespace {

using Bytes = std::vector<uint8_t>;

const Botan::OID kSubjectAltName("2.5.29.17");
const Botan::OID kEmailAddress("1.2.840.113549.1.9.1");
const Botan::OID kSmtpUtf8Mailbox("1.3.6.1.5.5.7.8.9");

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// The range from tab to carriage return takes in line feed, vertical tab and form feed. Like lower
// below, it ignores the locale and leaves bytes from 0x80 up alone, so UTF-8 sequences pass
// through whole.
bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_without_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

// The length test comes first because the subtraction in substr is unsigned and would wrap for a
// text shorter than the tail.
bool ends_without_case(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && same_without_case(text.substr(text.size() - tail.size()), tail);
}

// Without leading and trailing white space, every run of it one blank, ASCII
// letters in lower case.
std::string canonical_text(const std::string& text) {
    std::string out;
    // A blank is only noted here and written once a further character follows, so trailing blanks
    // vanish; before the first character nothing is noted, so leading ones do too. "  Foo \t Bar "
    // becomes "foo bar".
    bool pending = false;
    for (char c : text) {
        if (blank(c)) {
            pending = !out.empty();
            continue;
        }
        if (pending) out += ' ';
        pending = false;
        out += lower(c);
    }
    return out;
}

// The string types whose values are compared as text, so that the same words in a PrintableString
// and a UTF8String come out equal. A value of another type must match in tag and bytes.
bool canonical_string_type(const Botan::BER_Object& value) {
    if (value.get_class() != Botan::UNIVERSAL) return false;
    switch (value.type()) {
        case Botan::UTF8_STRING:
        case Botan::PRINTABLE_STRING:
        case Botan::T61_STRING:
        case Botan::IA5_STRING:
        case Botan::VISIBLE_STRING:
        case Botan::UNIVERSAL_STRING:
        case Botan::BMP_STRING:
            return true;
        default:
            return false;
    }
}

using Rdn = std::vector<std::string>;

// Each RDN of a DER Name as its sorted attributes: the OID, then the
// canonical text of a string value, or the tag and bytes of any other value.
std::vector<Rdn> canonical_rdns(const Bytes& name) {
    std::vector<Rdn> rdns;
    Botan::BER_Decoder outer(name);
    Botan::BER_Decoder sequence = outer.start_cons(Botan::SEQUENCE);
    while (sequence.more_items()) {
        Botan::BER_Decoder set = sequence.start_cons(Botan::SET);
        // An RDN is a set, so its attributes are collected and sorted below: two RDNs holding the
        // same attributes in a different order then compare equal. The order of the RDNs
        // themselves is kept, since directory_within compares from the front.
        Rdn rdn;
        while (set.more_items()) {
            Botan::OID type;
            Botan::BER_Decoder attribute = set.start_cons(Botan::SEQUENCE);
            attribute.decode(type);
            const Botan::BER_Object value = attribute.get_next_object();
            std::string entry = type.to_string() + "=";
            if (canonical_string_type(value)) {
                Botan::ASN1_String decoded;
                // get_next_object has already consumed the value in order to see its type; it is
                // put back so that the string decoder can read it and convert its character set.
                attribute.push_back(value);
                attribute.decode(decoded);
                // The "s" here and the "r" in the other branch keep the two kinds apart, so a
                // string can never equal the raw form of some other value.
                entry += "s" + canonical_text(decoded.value());
            } else {
                entry += "r" + std::to_string(value.tagging()) + ":" +
                         std::string(reinterpret_cast<const char*>(value.bits()), value.length());
            }
            // end_cons throws when data is left over, so an attribute with more than a type and
            // one value makes the whole name unreadable; directory_within catches that.
            attribute.end_cons();
            rdn.push_back(entry);
        }
        set.end_cons();
        std::sort(rdn.begin(), rdn.end());
        rdns.push_back(rdn);
    }
    sequence.end_cons();
    return rdns;
}

// Four bytes give dotted decimal; any other count gives hex with a colon after every second byte.
// Zeros are not shortened: a 16-byte address shows eight groups of four digits. The caller must
// make sure that from + count stays within the bytes.
std::string ip_text(const Bytes& bytes, size_t from, size_t count) {
    std::string text;
    if (count == 4) {
        for (size_t i = 0; i != 4; ++i) text += (i ? "." : "") + std::to_string(bytes[from + i]);
        return text;
    }
    static const char digits[] = "0123456789abcdef";
    for (size_t i = 0; i != count; ++i) {
        if (i && i % 2 == 0) text += ':';
        text += digits[bytes[from + i] >> 4];
        text += digits[bytes[from + i] & 15];
    }
    return text;
}

// Looks at the type OID alone, which the value starts with, without an outer SEQUENCE. An
// otherName with the right OID but broken contents therefore still counts as a mailbox, and
// well_formed then turns it down instead of it passing as an unrelated form.
bool is_smtp_mailbox(const GeneralName& name) {
    if (name.form != GeneralName::otherName) return false;
    try {
        Botan::OID type;
        Botan::BER_Decoder(name.value).decode(type);
        return type == kSmtpUtf8Mailbox;
    } catch (const Botan::Exception&) {
        return false;
    }
}

// The mailbox of an SmtpUTF8Mailbox otherName (RFC 8398): its UTF8String,
// when that is UTF-8 text without control characters.
std::optional<std::string> smtp_mailbox(const GeneralName& name) {
    try {
        Botan::BER_Decoder other(name.value);
        Botan::OID type;
        other.decode(type);
        const Botan::BER_Object value = other.get_next_object();
        other.verify_end();
        // The value of an otherName is wrapped in an explicit [0] tag, so the string is one level
        // further in. Both levels are checked for trailing data.
        if (!value.is_a(0, Botan::ASN1_Tag(Botan::CONTEXT_SPECIFIC | Botan::CONSTRUCTED))) return std::nullopt;
        Botan::BER_Decoder inner(value);
        const Botan::BER_Object text = inner.get_next_object();
        inner.verify_end();
        if (!text.is_a(Botan::UTF8_STRING, Botan::UNIVERSAL)) return std::nullopt;
        const std::string mailbox(reinterpret_cast<const char*>(text.bits()), text.length());
        // A mailbox that printable_text would alter is rejected, so the text compared with the
        // constraints is the same as the text shown in messages.
        if (asnmodule::printable_text(mailbox) != mailbox) return std::nullopt;
        return mailbox;
    } catch (const Botan::Exception&) {
        return std::nullopt;
    }
}

std::string describe(const GeneralName& name, bool base) {
    std::string text;
    if (is_smtp_mailbox(name))
        return "SmtpUTF8Mailbox `" + asnmodule::printable_text(smtp_mailbox(name).value_or("?")) + "`";
    switch (name.form) {
        case GeneralName::rfc822Name:
        case GeneralName::dNSName:
        case GeneralName::uniformResourceIdentifier:
            text = text_of(name.value);
            break;
        case GeneralName::directoryName:
            try {
                Botan::X509_DN dn;
                Botan::BER_Decoder(name.value).decode(dn);
                text = dn_text(dn);
            } catch (const Botan::Exception&) {
                text = "?";
            }
            break;
        case GeneralName::iPAddress: {
            const size_t half = base ? name.value.size() / 2 : name.value.size();
            if (half == 4 || half == 16) {
                text = ip_text(name.value, 0, half);
                if (base) text += "/" + ip_text(name.value, half, half);
            } else {
                text = std::to_string(name.value.size()) + " bytes";
            }
            break;
        }
        default:
            text = std::to_string(name.value.size()) + " bytes";
    }
    return form_name(name.form) + " `" + asnmodule::printable_text(text) + "`";
}

// A URI constraint is a host or (with a leading ".") a domain.
bool uri_base_well_formed(const std::string& base) {
    // Only one leading dot is taken off. An empty base, or a lone ".", leaves an empty name, which
    // dns_name_well_formed refuses; the asterisk is tested apart because that function admits a
    // wildcard as first label.
    return dns_name_well_formed(!base.empty() && base[0] == '.' ? base.substr(1) : base) &&
           base.find('*') == std::string::npos;
}

// Tells whether check_name can compare against this subtree: one of five forms, with no minimum or
// maximum. A false answer makes check_name refuse a name of that form, so a form added here also
// needs its case in within.
bool appliable(const GeneralSubtree& subtree) {
    const int form = subtree.base.form;
    if (form == GeneralName::uniformResourceIdentifier)
        return !subtree.bounded && uri_base_well_formed(text_of(subtree.base.value));
    return !subtree.bounded && (form == GeneralName::rfc822Name || form == GeneralName::dNSName ||
                                form == GeneralName::directoryName || form == GeneralName::iPAddress);
}

// A name that its form's rules cannot read.
bool well_formed(const GeneralName& name) {
    if (name.form == GeneralName::rfc822Name) return mailbox_well_formed(text_of(name.value), false);
    if (name.form == GeneralName::dNSName) return dns_name_well_formed(text_of(name.value));
    if (name.form == GeneralName::iPAddress) return name.value.size() == 4 || name.value.size() == 16;
    if (name.form == GeneralName::uniformResourceIdentifier) return uri_host(text_of(name.value)).has_value();
    if (is_smtp_mailbox(name)) {
        const std::optional<std::string> mailbox = smtp_mailbox(name);
        return mailbox && mailbox_well_formed(*mailbox, true);
    }
    return true;
}

bool ldh(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'; }

// A label of the preferred name syntax: letters, digits and inner hyphens, 1 to 63.
bool ldh_label(const std::string& label) {
    return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' &&
           std::all_of(label.begin(), label.end(), ldh);
}

struct CodePointRange {
    char32_t first, end;  // [first, end)
};

// IDNA2008's PVALID code points (RFC 5892), generated from python3-idna.
const CodePointRange kPvalid[] =
#include "IdnaPvalid.inc"
    ;

// Whether IDNA2008 lets the code point stand in a U-label by itself. Code
// points that only a context rule admits (CONTEXTJ, CONTEXTO: joiners,
// middle dots, ...) are refused: those rules are not applied here.
bool pvalid(char32_t c) {
    // The search yields the first range that starts after c, so only the range before it can hold
    // c. With ranges [5, 8) and [12, 20), 9 lands on the second, and 9 < 8 fails for the first.
    // This needs the table sorted by first and free of overlaps.
    const CodePointRange* after = std::upper_bound(std::begin(kPvalid), std::end(kPvalid), c,
                                                   [](char32_t point, const CodePointRange& r) { return point < r.first; });
    return after != std::begin(kPvalid) && c < (after - 1)->end;
}

// A label with non-ASCII characters, counted in code points, not bytes. ASCII in it must be a
// letter, digit or hyphen, the rest must be in the table. Hyphens in both third and fourth place
// are refused, which keeps out labels that start with "xn--" and go on in UTF-8.
bool u_label(const std::string& label) {
    const std::optional<std::u32string> points = asnmodule::utf8_code_points(label);
    if (!points || points->empty() || points->size() > 59) return false;
    if (points->front() == '-' || points->back() == '-') return false;
    if (points->size() >= 4 && (*points)[2] == '-' && (*points)[3] == '-') return false;
    return std::none_of(points->begin(), points->end(), [](char32_t c) {
        return c < 0x80 ? !ldh(static_cast<char>(c)) : !pvalid(c);
    });
}

bool has_non_ascii(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// An SmtpUTF8Mailbox against an rfc822Name base: compared as a mailbox
// (RFC 8398 6). A host of UTF-8 labels meets an A-label ("xn--") of the
// base only after a conversion that is not made here: no answer then.
std::optional<bool> smtp_within(const std::string& mailbox, const std::string& base) {
    const std::string host = mailbox.substr(mailbox.rfind('@') + 1);
    // The base is lowered first so that "XN--" is found as well. An ASCII host is compared even
    // with such a base, since no conversion is needed then.
    std::string lowered;
    for (char c : base) lowered += lower(c);
    if (has_non_ascii(host) && lowered.find("xn--") != std::string::npos) return std::nullopt;
    return email_within(mailbox, base);
}

// Expects both names to be of the same form. The default is not reached from check_name, because
// appliable has already turned away subtrees of other forms.
bool within(const GeneralName& name, const GeneralName& base) {
    switch (name.form) {
        case GeneralName::rfc822Name:
            return email_within(text_of(name.value), text_of(base.value));
        case GeneralName::dNSName:
            return dns_within(text_of(name.value), text_of(base.value));
        case GeneralName::directoryName:
            return directory_within(name.value, base.value);
        case GeneralName::iPAddress:
            return ip_within(name.value, base.value);
        case GeneralName::uniformResourceIdentifier:
            return uri_within(text_of(name.value), text_of(base.value));
        default:
            return false;
    }
}

NameCheck refused(NameCheck::Outcome outcome, std::string reason) { return NameCheck{outcome, std::move(reason)}; }

NameCheck check_name(const NameConstraints& constraints, const GeneralName& name) {
    // An SmtpUTF8Mailbox stands under the rfc822Name subtrees too.
    const bool mailbox = is_smtp_mailbox(name);
    // Permitted subtrees of one form are alternatives, so the verdict on them waits until both
    // lists are done. With permitted "a.test" and "b.test", the name "x.b.test" misses the first
    // and matches the second, which is enough. A form without a permitted subtree is not limited
    // by that list.
    bool permittedOfForm = false, permittedMatch = false;
    for (const auto* list : {&constraints.permitted, &constraints.excluded}) {
        for (const GeneralSubtree& subtree : *list) {
            const bool asMailbox = mailbox && subtree.base.form == GeneralName::rfc822Name;
            if (subtree.base.form != name.form && !asMailbox) continue;
            // Critical or not, a subtree that cannot be applied leaves the
            // names of its form unchecked: they are refused.
            if (!appliable(subtree))
                return refused(NameCheck::Outcome::unsupported,
                               describe(name, false) + " stands under a" +
                                   (constraints.critical ? " critical" : "") + " name constraint " +
                                   describe(subtree.base, true) +
                                   (subtree.bounded ? " with a minimum or maximum" : "") +
                                   " that can not be applied");
            // Must come before the comparison: the smtp_mailbox result is dereferenced below
            // without a test, and only this check makes sure that it holds a value.
            if (!well_formed(name))
                return refused(NameCheck::Outcome::violated,
                               describe(name, false) + (name.form == GeneralName::uniformResourceIdentifier
                                                            ? " has no host name for a URI name constraint"
                                                            : " is not a well-formed name of its form"));
            bool inside = false;
            if (asMailbox) {
                const std::optional<bool> answer = smtp_within(*smtp_mailbox(name), text_of(subtree.base.value));
                if (!answer)
                    return refused(NameCheck::Outcome::unsupported,
                                   describe(name, false) + " can not be compared with the name constraint " +
                                       describe(subtree.base, true) + " of A-labels");
                inside = *answer;
            } else {
                inside = within(name, subtree.base);
            }
            if (list == &constraints.permitted) {
                permittedOfForm = true;
                permittedMatch = permittedMatch || inside;
            } else if (inside) {
                // One match in an excluded subtree decides at once, whatever the permitted list
                // said.
                return refused(NameCheck::Outcome::violated, describe(name, false) + " is within the excluded subtree " +
                                                                 describe(subtree.base, true));
            }
        }
    }
    if (permittedOfForm && !permittedMatch)
        return refused(NameCheck::Outcome::violated, describe(name, false) + " is not within the permitted subtrees");
    return {};
}

}  // namespace

// The table is indexed by the form's number, 0 to 8, so its order must stay as it is. Another
// number is shown as it stands, such as "GeneralName [9]".
std::string form_name(int form) {
    static const char* const names[] = {"otherName",    "rfc822Name",   "dNSName",
                                        "x400Address",  "directoryName", "ediPartyName",
                                        "uniformResourceIdentifier", "iPAddress", "registeredID"};
    return form >= 0 && form <= 8 ? names[form] : "GeneralName [" + std::to_string(form) + "]";
}

bool directory_within(const std::vector<uint8_t>& name, const std::vector<uint8_t>& base) {
    try {
        const std::vector<Rdn> names = canonical_rdns(name);
        const std::vector<Rdn> bases = canonical_rdns(base);
        // The base must be a prefix of the name, RDN by RDN: a base of two RDNs covers a name of
        // three whose first two are equal. The size test has to come first, as std::equal reads as
        // many elements from names as bases has.
        return bases.size() <= names.size() && std::equal(bases.begin(), bases.end(), names.begin());
    } catch (const Botan::Exception&) {
        return false;
    }
}

// Checks label by label. "*" passes only as the first label with a dot after it, so "*.a.test" is
// accepted but "*" and "a.*.test" are not. A doubled or trailing dot leaves an empty label and
// fails, so a fully qualified "a.test." is refused.
bool dns_name_well_formed(const std::string& name) {
    if (name.empty() || name.size() > 253) return false;
    size_t start = 0;
    for (;;) {
        const size_t dot = name.find('.', start);
        const std::string label = name.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        const bool wildcard = start == 0 && label == "*" && dot != std::string::npos;
        if (!wildcard && !ldh_label(label)) return false;
        if (dot == std::string::npos) return true;
        start = dot + 1;
    }
}

// The last "@" divides the mailbox, so a quoted local part may hold one itself. With utf8 false, a
// non-ASCII byte anywhere refuses it; with utf8 true, a domain may mix plain labels and UTF-8
// ones, each held to its own rule. Wildcards are refused in either case.
bool mailbox_well_formed(const std::string& mailbox, bool utf8) {
    const size_t at = mailbox.rfind('@');
    // A mailbox has a local part (RFC 5321 4.1.2).
    if (at == std::string::npos || at == 0 || (!utf8 && has_non_ascii(mailbox))) return false;
    const std::string domain = mailbox.substr(at + 1);
    if (!has_non_ascii(domain)) return domain.find('*') == std::string::npos && dns_name_well_formed(domain);
    for (size_t start = 0;;) {
        // When no dot is left, find gives npos and min turns it into the domain's length, so the
        // last label is cut and checked like the others before the loop ends.
        const size_t dot = std::min(domain.find('.', start), domain.size());
        const std::string label = domain.substr(start, dot - start);
        if (!(has_non_ascii(label) ? u_label(label) : ldh_label(label))) return false;
        if (dot == domain.size()) return true;
        start = dot + 1;
    }
}

bool dns_within(const std::string& name, const std::string& base) {
    if (base.empty()) return true;
    if (!ends_without_case(name, base)) return false;
    return name.size() == base.size() || base[0] == '.' || name[name.size() - base.size() - 1] == '.';
}

bool email_within(const std::string& mailbox, const std::string& base) {
    const size_t at = mailbox.rfind('@');
    if (at == std::string::npos) return false;
    const std::string host = mailbox.substr(at + 1);
    const size_t baseAt = base.rfind('@');
    if (baseAt == std::string::npos) {
        if (!base.empty() && base[0] == '.') return mailbox.size() > base.size() && ends_without_case(mailbox, base);
        return same_without_case(host, base);
    }
    // A base that starts with "@" has no local part to compare and so covers every mailbox at that
    // host.
    if (baseAt != 0 && mailbox.compare(0, at, base, 0, baseAt) != 0) return false;
    return same_without_case(host, base.substr(baseAt + 1));
}

std::optional<std::string> uri_host(const std::string& uri) {
    // scheme ":" "//" [userinfo "@"] host [":" port] then "/", "?", "#" or the end.
    const size_t colon = uri.find(':');
    if (colon == std::string::npos || colon == 0 || uri.compare(colon + 1, 2, "//") != 0) return std::nullopt;
    const size_t start = colon + 3;
    const size_t end = uri.find_first_of("/?#", start);
    std::string authority = uri.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (const size_t at = authority.rfind('@'); at != std::string::npos) authority.erase(0, at + 1);
    if (!authority.empty() && authority[0] == '[') return std::nullopt;  // an IP literal
    if (const size_t port = authority.find(':'); port != std::string::npos) authority.erase(port);
    if (!dns_name_well_formed(authority) || authority.find('*') != std::string::npos) return std::nullopt;
    // A dotted IPv4 address is no host name: its last label is all digits.
    const std::string last = authority.substr(authority.rfind('.') + 1);
    if (std::all_of(last.begin(), last.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    return authority;
}

bool uri_within(const std::string& uri, const std::string& base) {
    const std::optional<std::string> host = uri_host(uri);
    if (!host) return false;
    if (!base.empty() && base[0] == '.') return host->size() > base.size() && ends_without_case(*host, base);
    return same_without_case(*host, base);
}

bool ip_within(const std::vector<uint8_t>& address, const std::vector<uint8_t>& base) {
    if (base.size() != address.size() * 2) return false;
    const size_t n = address.size();
    for (size_t i = 0; i != n; ++i)
        if ((address[i] & base[n + i]) != (base[i] & base[n + i])) return false;
    return true;
}

NameCheck check_names(const NameConstraints& constraints, const x509Certificate& certificate) {
    if (!constraints.present) return {};
    std::vector<GeneralName> names;
    const X509CertificateData& data = certificate.data();
    // An empty subject is encoded as an empty SEQUENCE of two bytes, tag and zero length; it holds
    // no name and is not checked.
    if (data.subject_dn_bits.size() > 2) names.push_back({GeneralName::directoryName, data.subject_dn_bits});
    // E-mail addresses in the subject are held to the rfc822Name subtrees, in addition to the
    // check of the subject as a directoryName and whether or not there is a subjectAltName.
    for (const auto& attribute : data.subject.dn_info()) {
        if (attribute.first != kEmailAddress) continue;
        const std::string& mailbox = attribute.second.value();
        names.push_back({GeneralName::rfc822Name, Bytes(mailbox.begin(), mailbox.end())});
    }
    const auto raw = data.extensions.extensions_raw();
    if (const auto found = raw.find(kSubjectAltName); found != raw.end()) {
        try {
            const std::vector<GeneralName> alternative = asndetail::decode_general_names(found->second.first);
            names.insert(names.end(), alternative.begin(), alternative.end());
        } catch (const ASNModuleException& error) {
            // Names that cannot be decoded cannot be compared either, so the certificate is
            // refused instead of being judged by its subject alone.
            return refused(NameCheck::Outcome::unsupported,
                           std::string("has names that can not be read: ") + error.what());
        }
    }
    for (const GeneralName& name : names) {
        NameCheck check = check_name(constraints, name);
        if (check.outcome != NameCheck::Outcome::within) return check;
    }
    return {};
}

}  // namespace x509cert
