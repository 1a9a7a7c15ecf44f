#include "asn/NameConstraints.h"

#include "ExtensionDecoders.h"
#include "asn/DnText.h"
#include "asn/x509Certificate.h"

#include <botan/asn1_str.h>
#include <botan/ber_dec.h>
#include <botan/pkix_types.h>

#include <algorithm>
#include <cctype>
#include <optional>

namespace x509cert {

namespace {

using Bytes = std::vector<uint8_t>;

const Botan::OID kSubjectAltName("2.5.29.17");
const Botan::OID kEmailAddress("1.2.840.113549.1.9.1");

std::string text_of(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

bool blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_without_case(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}

bool ends_without_case(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && same_without_case(text.substr(text.size() - tail.size()), tail);
}

// Without leading and trailing white space, every run of it one blank, ASCII
// letters in lower case.
std::string canonical_text(const std::string& text) {
    std::string out;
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
        Rdn rdn;
        while (set.more_items()) {
            Botan::OID type;
            Botan::BER_Decoder attribute = set.start_cons(Botan::SEQUENCE);
            attribute.decode(type);
            const Botan::BER_Object value = attribute.get_next_object();
            std::string entry = type.to_string() + "=";
            if (canonical_string_type(value)) {
                Botan::ASN1_String decoded;
                attribute.push_back(value);
                attribute.decode(decoded);
                entry += "s" + canonical_text(decoded.value());
            } else {
                entry += "r" + std::to_string(value.tagging()) + ":" +
                         std::string(reinterpret_cast<const char*>(value.bits()), value.length());
            }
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

std::string describe(const GeneralName& name, bool base) {
    std::string text;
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
    return form_name(name.form) + " `" + text + "`";
}

bool appliable(const GeneralSubtree& subtree) {
    const int form = subtree.base.form;
    return !subtree.bounded && (form == GeneralName::rfc822Name || form == GeneralName::dNSName ||
                                form == GeneralName::directoryName || form == GeneralName::iPAddress);
}

// A name that its form's rules cannot read.
bool well_formed(const GeneralName& name) {
    if (name.form == GeneralName::rfc822Name) return text_of(name.value).find('@') != std::string::npos;
    if (name.form == GeneralName::iPAddress) return name.value.size() == 4 || name.value.size() == 16;
    return true;
}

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
        default:
            return false;
    }
}

NameCheck refused(NameCheck::Outcome outcome, std::string reason) { return NameCheck{outcome, std::move(reason)}; }

NameCheck check_name(const NameConstraints& constraints, const GeneralName& name) {
    bool permittedOfForm = false, permittedMatch = false;
    for (const auto* list : {&constraints.permitted, &constraints.excluded}) {
        for (const GeneralSubtree& subtree : *list) {
            if (subtree.base.form != name.form) continue;
            if (!appliable(subtree)) {
                if (constraints.critical)
                    return refused(NameCheck::Outcome::unsupported,
                                   describe(name, false) + " stands under a critical name constraint " +
                                       describe(subtree.base, true) +
                                       (subtree.bounded ? " with a minimum or maximum" : "") +
                                       " that can not be applied");
                continue;
            }
            if (!well_formed(name))
                return refused(NameCheck::Outcome::violated,
                               describe(name, false) + " is not a well-formed name of its form");
            if (list == &constraints.permitted) {
                permittedOfForm = true;
                permittedMatch = permittedMatch || within(name, subtree.base);
            } else if (within(name, subtree.base)) {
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
        return bases.size() <= names.size() && std::equal(bases.begin(), bases.end(), names.begin());
    } catch (const Botan::Exception&) {
        return false;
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
    if (baseAt != 0 && mailbox.compare(0, at, base, 0, baseAt) != 0) return false;
    return same_without_case(host, base.substr(baseAt + 1));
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
    if (data.subject_dn_bits.size() > 2) names.push_back({GeneralName::directoryName, data.subject_dn_bits});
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
