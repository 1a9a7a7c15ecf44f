// Name constraints: one name against one subtree base of its form. The
// oracle is read from RFC 5280 4.2.1.10 (and RFC 8398 for mailboxes) here,
// independently of the matcher:
// - dNSName: every name made by adding labels on the left of the base; a
//   base with a leading "." only its subdomains; the empty base every name;
//   letters compared without case.
// - rfc822Name: a base with "@" that one mailbox (local part exact, host
//   without case); a host base every mailbox on that host; a ".domain" base
//   every mailbox on a host below the domain.
// - iPAddress: the address's bits under the mask equal the base's; an
//   address of the other family never.
// - directoryName: a base whose RDNs begin the name's, values compared
//   without case and with inner white space collapsed.
// - SmtpUTF8Mailbox syntax (first byte 0xF0): a mailbox without a local
//   part is not well formed; a well-formed one stays well formed with its
//   host lower-cased in ASCII, and becomes not well formed when a code
//   point that IDNA2008 disallows (RFC 5892: U+24D4 CIRCLED SMALL LATIN E,
//   U+1D41E MATHEMATICAL BOLD SMALL E, U+2170 SMALL ROMAN NUMERAL ONE,
//   U+FF0E FULLWIDTH FULL STOP, U+00A0, U+200B) is put into a label of its
//   host.
// - check_names (first byte 0xF1): a certificate whose names and a CA's
//   constraints the input gives, line by line; the certificate is within
//   when each of its names (subject, subject e-mail attributes, alternative
//   names) is: no subtree of its form (an SmtpUTF8Mailbox stands under the
//   rfc822Name ones), or one or more, all appliable, the name well formed
//   (the preferred name syntax of RFC 1034/1123 read here; a U-label with a
//   code point put in as above), inside a permitted one if any of its form
//   is permitted, inside no excluded one. A name below a subtree that cannot
//   be applied (a form other than the four, a minimum or maximum) is never
//   within; the first name that is not within gives the outcome. A reason
//   is given for each refusal, without control characters.
// Input: a first byte choosing the form, then the name, a line feed and the base.
#include <botan/asn1_str.h>
#include <botan/ber_dec.h>
#include <botan/der_enc.h>
#include <botan/pkix_types.h>

#include <algorithm>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "asn/NameConstraints.h"
#include "asn/x509Certificate.h"

namespace {

using Bytes = std::vector<uint8_t>;

std::string lower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool endsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

bool dnsExpected(const std::string& name, const std::string& base)
{
    const std::string n = lower(name), b = lower(base);
    if (b.empty())
        return true;
    if (b[0] == '.')
        return n.size() > b.size() && endsWith(n, b);
    return n == b || endsWith(n, "." + b);
}

void checkDns(const std::string& name, const std::string& base)
{
    // Only well-formed names reach the matcher; the base may carry one leading dot.
    if (!x509cert::dns_name_well_formed(name))
        return;
    const std::string bare = !base.empty() && base[0] == '.' ? base.substr(1) : base;
    if (!base.empty() && !x509cert::dns_name_well_formed(bare))
        return;
    FUZZ_CHECK(x509cert::dns_within(name, base) == dnsExpected(name, base),
               "dNSName " + fuzz::quoted(name) + " base " + fuzz::quoted(base));
}

void checkEmail(const std::string& mailbox, const std::string& base)
{
    const size_t at = mailbox.rfind('@');
    if (at == std::string::npos || at == 0 || at + 1 == mailbox.size())
        return;
    const std::string local = mailbox.substr(0, at), host = mailbox.substr(at + 1);
    if (host.find('@') != std::string::npos || !x509cert::dns_name_well_formed(host))
        return;
    bool expected;
    const size_t baseAt = base.rfind('@');
    if (baseAt != std::string::npos) {
        if (baseAt == 0)
            return;  // no mailbox: RFC 5280 gives it no meaning
        expected = base.substr(0, baseAt) == local && lower(base.substr(baseAt + 1)) == lower(host);
    } else if (!base.empty() && base[0] == '.') {
        expected = host.size() > base.size() - 1 && endsWith(lower(host), lower(base));
    } else {
        expected = lower(host) == lower(base);
    }
    FUZZ_CHECK(x509cert::email_within(mailbox, base) == expected,
               "rfc822Name " + fuzz::quoted(mailbox) + " base " + fuzz::quoted(base));
}

void checkIp(const std::string& input)
{
    if (input.empty())
        return;
    const size_t length = input[0] & 1 ? 16 : 4;
    const std::string rest = input.substr(1);
    // Names are checked as well formed (4 or 16 bytes) before they are matched.
    if (rest.size() < length)
        return;
    const Bytes address(rest.begin(), rest.begin() + length);
    const Bytes base(rest.begin() + length, rest.end());
    bool expected = base.size() == 2 * length;
    for (size_t i = 0; expected && i < length; ++i)
        expected = (address[i] & base[length + i]) == (base[i] & base[length + i]);
    FUZZ_CHECK(x509cert::ip_within(address, base) == expected, "iPAddress " + fuzz::quoted(input));
}

// The DER Name of the attributes, one RDN each, as UTF8String values.
Bytes encodeName(const std::vector<std::pair<std::string, std::string>>& attributes)
{
    Botan::X509_DN dn;
    for (const auto& [oid, value] : attributes)
        dn.add_attribute(Botan::OID(oid), Botan::ASN1_String(value, Botan::ASN1_Tag::UTF8_STRING));
    std::vector<uint8_t> der;
    Botan::DER_Encoder(der).encode(dn);
    return der;
}

// Letters swapped in case and every blank doubled: the same name to the matcher.
std::string variant(const std::string& value)
{
    std::string out;
    for (char c : value) {
        if (c >= 'a' && c <= 'z')
            out += static_cast<char>(c - 'a' + 'A');
        else if (c >= 'A' && c <= 'Z')
            out += static_cast<char>(c - 'A' + 'a');
        else
            out += c;
        if (c == ' ')
            out += ' ';
    }
    return out;
}

void checkDirectory(const std::string& input)
{
    static const char* const oids[] = {"2.5.4.3", "2.5.4.10", "2.5.4.11", "2.5.4.7", "2.5.4.8"};
    // Lines "<choice><value>": values of letters, digits and single inner blanks.
    std::vector<std::pair<std::string, std::string>> attributes;
    const size_t prefix = input.empty() ? 0 : static_cast<unsigned char>(input[0]);
    size_t begin = 1;
    while (begin < input.size() && attributes.size() < 8) {
        size_t end = input.find('\n', begin);
        if (end == std::string::npos)
            end = input.size();
        const std::string line = input.substr(begin, end - begin);
        begin = end + 1;
        if (line.size() < 2)
            continue;
        std::string value;
        for (char c : line.substr(1))
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                (c == ' ' && !value.empty() && value.back() != ' '))
                value += c;
        while (!value.empty() && value.back() == ' ')
            value.pop_back();
        if (value.empty())
            continue;
        attributes.emplace_back(oids[static_cast<unsigned char>(line[0]) % 5], value);
    }
    if (attributes.empty())
        return;
    const Bytes name = encodeName(attributes);
    const size_t count = prefix % (attributes.size() + 1);
    std::vector<std::pair<std::string, std::string>> base(attributes.begin(), attributes.begin() + count);
    FUZZ_CHECK(x509cert::directory_within(name, encodeName(base)), "directoryName prefix of " + fuzz::quoted(input));
    for (auto& attribute : base)
        attribute.second = variant(attribute.second);
    FUZZ_CHECK(x509cert::directory_within(name, encodeName(base)),
               "directoryName prefix, case and blanks changed, of " + fuzz::quoted(input));
    if (count > 0) {
        base.back().second += "x";
        FUZZ_CHECK(!x509cert::directory_within(name, encodeName(base)),
                   "directoryName with another value of " + fuzz::quoted(input));
    }
    // A base of the name's RDNs and one more.
    std::vector<std::pair<std::string, std::string>> longer = attributes;
    longer.push_back(attributes.front());
    FUZZ_CHECK(!x509cert::directory_within(name, encodeName(longer)),
               "directoryName below a longer base in " + fuzz::quoted(input));
}

void checkSmtpMailbox(const std::string& input)
{
    const std::string mailbox = fuzz::field(input, '\n', 0);
    const size_t at = mailbox.rfind('@');
    if (at == std::string::npos)
        return;
    const bool well = x509cert::mailbox_well_formed(mailbox, true);
    if (at == 0)
        FUZZ_CHECK(!well, "SmtpUTF8Mailbox without a local part " + fuzz::quoted(mailbox));
    if (!well)
        return;
    std::string lowered = mailbox;
    for (size_t i = at + 1; i < lowered.size(); ++i)
        if (lowered[i] >= 'A' && lowered[i] <= 'Z')
            lowered[i] = static_cast<char>(lowered[i] - 'A' + 'a');
    FUZZ_CHECK(x509cert::mailbox_well_formed(lowered, true), "lower-cased host of " + fuzz::quoted(mailbox));
    static const char* const disallowed[] = {"\xE2\x93\x94", "\xF0\x9D\x90\x9E", "\xE2\x85\xB0",
                                             "\xEF\xBC\x8E", "\xC2\xA0", "\xE2\x80\x8B"};
    // Just after the "@" or after a dot of the host: inside a label, at a code point's start.
    const size_t choice = input.size() > mailbox.size() + 1 ? static_cast<unsigned char>(input[mailbox.size() + 1]) : 0;
    std::vector<size_t> starts = {at + 1};
    for (size_t i = at + 1; i < mailbox.size(); ++i)
        if (mailbox[i] == '.')
            starts.push_back(i + 1);
    const size_t where = starts[choice % starts.size()];
    const std::string point = disallowed[(choice / starts.size()) % 6];
    const std::string changed = mailbox.substr(0, where) + point + mailbox.substr(where);
    FUZZ_CHECK(!x509cert::mailbox_well_formed(changed, true), "disallowed code point in " + fuzz::quoted(changed));
}

// DER of one element: tag, definite length, content.
Bytes tlv(uint8_t tag, const Bytes& content)
{
    Bytes out{tag};
    const size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes length;
        for (size_t v = n; v; v >>= 8)
            length.insert(length.begin(), static_cast<uint8_t>(v & 0xff));
        out.push_back(static_cast<uint8_t>(0x80 | length.size()));
        out.insert(out.end(), length.begin(), length.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

Bytes concat(const std::vector<Bytes>& parts)
{
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

// The preferred name syntax, read here: labels of letters, digits and inner
// hyphens, 1 to 63 octets, 253 octets in all; with `wildcard` a leftmost "*"
// before a dot.
bool ldhText(const std::string& text)
{
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

bool ldhLabel(const std::string& label)
{
    return !label.empty() && label.size() <= 63 && label.front() != '-' && label.back() != '-' && ldhText(label);
}

std::vector<std::string> labelsOf(const std::string& host)
{
    std::vector<std::string> labels;
    size_t begin = 0;
    for (;;) {
        const size_t dot = host.find('.', begin);
        labels.push_back(host.substr(begin, dot == std::string::npos ? std::string::npos : dot - begin));
        if (dot == std::string::npos)
            return labels;
        begin = dot + 1;
    }
}

bool hostName(const std::string& host, bool wildcard)
{
    if (host.empty() || host.size() > 253)
        return false;
    const std::vector<std::string> labels = labelsOf(host);
    for (size_t i = 0; i < labels.size(); ++i)
        if (!ldhLabel(labels[i]) && !(wildcard && i == 0 && labels.size() > 1 && labels[i] == "*"))
            return false;
    return true;
}

bool emailExpected(const std::string& mailbox, const std::string& base)
{
    const size_t at = mailbox.rfind('@');
    const std::string local = mailbox.substr(0, at), host = mailbox.substr(at + 1);
    const size_t baseAt = base.rfind('@');
    if (baseAt != std::string::npos)
        return base.substr(0, baseAt) == local && lower(base.substr(baseAt + 1)) == lower(host);
    if (!base.empty() && base[0] == '.')
        return host.size() > base.size() - 1 && endsWith(lower(host), lower(base));
    return lower(host) == lower(base);
}

enum Form { kDns, kEmail, kIp, kDirectory, kSmtp, kUri };

struct Entry {
    Entry(Form f, std::string t) : form(f), text(std::move(t)) {}
    Form form;
    std::string text;  // the text; the address bytes of kIp; the CN of kDirectory
    bool bounded = false;
    // kSmtp: whether the mailbox is well formed, when the oracle can tell.
    std::optional<bool> mailboxWell;
    bool nonAsciiHost = false;
};

// Letters, digits and single inner blanks: a CN that compares as its lower case.
std::string plainValue(const std::string& text)
{
    std::string value;
    for (char c : text)
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
            (c == ' ' && !value.empty() && value.back() != ' '))
            value += c;
    while (!value.empty() && value.back() == ' ')
        value.pop_back();
    return value;
}

std::string printableAscii(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c >= 0x20 && c < 0x7f)
            out += c;
    return out;
}

// An SmtpUTF8Mailbox from a selector byte and ASCII text: with bit 0 set a
// code point goes to the start of a host label, one that IDNA2008 disallows
// (bit 1) or one it takes (PVALID: U+00E9, U+0434, U+00FC, U+4E2D).
Entry smtpEntry(const std::string& text)
{
    Entry entry{kSmtp, printableAscii(text.size() > 1 ? text.substr(1) : std::string())};
    const unsigned selector = text.empty() ? 0 : static_cast<unsigned char>(text[0]);
    const size_t at = entry.text.rfind('@');
    if (at == std::string::npos || at == 0) {
        entry.mailboxWell = false;
        return entry;
    }
    const std::string host = entry.text.substr(at + 1);
    if (!(selector & 1)) {
        entry.mailboxWell = hostName(host, false);
        return entry;
    }
    static const char* const disallowed[] = {"\xE2\x93\x94", "\xF0\x9D\x90\x9E", "\xE2\x85\xB0",
                                             "\xEF\xBC\x8E", "\xC2\xA0", "\xE2\x80\x8B"};
    static const char* const taken[] = {"\xC3\xA9", "\xD0\xB4", "\xC3\xBC", "\xE4\xB8\xAD"};
    const std::vector<std::string> labels = labelsOf(host);
    const size_t label = (selector >> 4) % labels.size();
    size_t where = at + 1;
    for (size_t i = 0; i < label; ++i)
        where += labels[i].size() + 1;
    const bool bad = selector & 2;
    entry.text.insert(where, bad ? disallowed[(selector >> 2) % 6] : taken[(selector >> 2) % 4]);
    entry.nonAsciiHost = true;
    bool others = true;
    for (size_t i = 0; i < labels.size(); ++i)
        others = others && (i == label || ldhLabel(labels[i]));
    // The changed label is a U-label: its ASCII letters, digits and inner
    // hyphens, no "--" in its third and fourth places (RFC 5891 4.2.3.1).
    const std::string& changed = labels[label];
    const bool uLabel = ldhText(changed) && (changed.empty() || changed.back() != '-') &&
                        !(changed.size() >= 3 && changed[1] == '-' && changed[2] == '-');
    if (bad || !others || !uLabel)
        entry.mailboxWell = false;
    else if (changed.size() <= 40 && host.size() <= 200)
        entry.mailboxWell = true;  // longer ones are left to the length rules
    return entry;
}

// Each line "<choice><text>": the choice's lowest two bits make it a
// permitted subtree, an excluded one, an alternative name or an e-mail
// attribute of the subject; the next ones its form. A subtree of a choice
// from 0xE0 has a maximum.
void checkCertificateNames(const std::string& input)
{
    static const std::vector<Bytes> fixture = [] {
        // The TBS fields of an openssl-made certificate, the signature after them.
        const Bytes der = fuzz::fixture("asn/ee256.der");
        Botan::BER_Decoder outer(der);
        Botan::BER_Decoder certificate = outer.start_cons(Botan::SEQUENCE);
        const Botan::BER_Object tbs = certificate.get_next_object();
        std::vector<Bytes> parts;
        const auto take = [&parts](Botan::BER_Decoder& from) {
            while (from.more_items()) {
                const Botan::BER_Object field = from.get_next_object();
                std::vector<uint8_t> encoded;
                Botan::DER_Encoder(encoded).add_object(field.type(), field.get_class(), field.bits(), field.length());
                parts.push_back(encoded);
            }
        };
        Botan::BER_Decoder fields(tbs);
        take(fields);
        take(certificate);
        return parts;  // version, serial, algorithm, issuer, validity, subject, key, extensions, algorithm, signature
    }();

    x509cert::NameConstraints constraints;
    constraints.present = true;
    std::vector<Entry> permitted, excluded, alternative, emails;
    size_t begin = 0;
    while (begin < input.size() && permitted.size() + excluded.size() + alternative.size() + emails.size() < 12) {
        size_t end = input.find('\n', begin);
        if (end == std::string::npos)
            end = input.size();
        const std::string line = input.substr(begin, end - begin);
        begin = end + 1;
        if (line.empty())
            continue;
        const unsigned choice = static_cast<unsigned char>(line[0]);
        const std::string text = line.substr(1);
        const unsigned role = choice % 4;
        if (role == 3) {
            // An empty attribute value is not written.
            if (!printableAscii(text).empty())
                emails.push_back({kEmail, printableAscii(text)});
            continue;
        }
        Entry entry{static_cast<Form>((choice / 4) % 6), text};
        switch (entry.form) {
        case kDns:
        case kEmail:
        case kUri:
            entry.text = printableAscii(text);
            break;
        case kDirectory:
            entry.text = plainValue(text);
            if (entry.text.empty())
                continue;
            break;
        case kSmtp:
            if (role == 2)
                entry = smtpEntry(text);
            break;
        case kIp:
            break;
        }
        entry.bounded = role != 2 && choice >= 0xE0;
        (role == 0 ? permitted : role == 1 ? excluded : alternative).push_back(entry);
    }
    constraints.critical = !input.empty() && (input[0] & 0x40);

    // GeneralName of an entry: its CHOICE and bytes as NameConstraints keeps
    // them, and its DER in the certificate.
    static const int choices[] = {x509cert::GeneralName::dNSName, x509cert::GeneralName::rfc822Name,
                                  x509cert::GeneralName::iPAddress, x509cert::GeneralName::directoryName,
                                  x509cert::GeneralName::otherName, x509cert::GeneralName::uniformResourceIdentifier};
    const auto value = [](const Entry& entry) {
        if (entry.form == kDirectory)
            return encodeName({{"2.5.4.3", entry.text}});
        if (entry.form == kSmtp) {
            std::vector<uint8_t> oid;
            Botan::DER_Encoder(oid).encode(Botan::OID("1.3.6.1.5.5.7.8.9"));
            return concat({oid, tlv(0xa0, tlv(0x0c, bytesOf(entry.text)))});
        }
        return bytesOf(entry.text);
    };
    for (const auto* list : {&permitted, &excluded})
        for (const Entry& entry : *list) {
            x509cert::GeneralSubtree subtree;
            subtree.base.form = choices[entry.form];
            subtree.base.value = value(entry);
            subtree.bounded = entry.bounded;
            (list == &permitted ? constraints.permitted : constraints.excluded).push_back(subtree);
        }

    Botan::X509_DN subject;
    subject.add_attribute(Botan::OID("2.5.4.3"), Botan::ASN1_String("Leaf", Botan::ASN1_Tag::UTF8_STRING));
    for (const Entry& email : emails)
        subject.add_attribute(Botan::OID("1.2.840.113549.1.9.1"),
                              Botan::ASN1_String(email.text, Botan::ASN1_Tag::IA5_STRING));
    std::vector<uint8_t> subjectDer;
    Botan::DER_Encoder(subjectDer).encode(subject);
    std::vector<Bytes> tbs(fixture.begin(), fixture.begin() + 5);
    tbs.push_back(subjectDer);
    tbs.push_back(fixture.at(6));
    if (!alternative.empty()) {
        static const uint8_t tags[] = {0x82, 0x81, 0x87, 0xa4, 0xa0, 0x86};
        std::vector<Bytes> names;
        for (const Entry& entry : alternative)
            names.push_back(tlv(tags[entry.form], value(entry)));
        std::vector<uint8_t> oid;
        Botan::DER_Encoder(oid).encode(Botan::OID("2.5.29.17"));
        const Bytes extension = tlv(0x30, concat({oid, tlv(0x04, tlv(0x30, concat(names)))}));
        tbs.push_back(tlv(0xa3, tlv(0x30, extension)));
    }
    const Bytes der = tlv(0x30, concat({tlv(0x30, concat(tbs)), fixture.at(8), fixture.at(9)}));
    std::optional<x509cert::x509Certificate> certificate;
    try {
        certificate.emplace(der);
    } catch (const std::exception&) {
        return;  // a name its reader refuses
    }
    const x509cert::NameCheck check = x509cert::check_names(constraints, *certificate);

    // Each name: within, not within with one outcome, or not within either way.
    enum class Answer { within, violated, unsupported, either, unknown };
    const auto answer = [&](const Entry& name) {
        bool unappliable = false, violated = false, ofForm = false, permittedOfForm = false, inside = false;
        const bool mailbox = name.form == kSmtp;
        for (const auto* list : {&permitted, &excluded})
            for (const Entry& base : *list) {
                if (base.form != name.form && !(mailbox && base.form == kEmail))
                    continue;
                ofForm = true;
                const bool appliable = !base.bounded && base.form != kSmtp && base.form != kUri;
                if (!appliable || (mailbox && name.nonAsciiHost && lower(base.text).find("xn--") != std::string::npos)) {
                    unappliable = true;
                    continue;
                }
                bool match = false;
                switch (name.form) {
                case kDns: {
                    const std::string bare = !base.text.empty() && base.text[0] == '.' ? base.text.substr(1) : base.text;
                    if (!base.text.empty() && !hostName(bare, true))
                        return Answer::unknown;
                    match = dnsExpected(name.text, base.text);
                    break;
                }
                case kEmail:
                case kSmtp:
                    if (!base.text.empty() && base.text[0] == '@')
                        return Answer::unknown;
                    match = name.text.rfind('@') != std::string::npos && emailExpected(name.text, base.text);
                    break;
                case kIp: {
                    const size_t n = name.text.size();
                    match = base.text.size() == 2 * n;
                    for (size_t i = 0; match && i < n; ++i)
                        match = (name.text[i] & base.text[n + i]) == (base.text[i] & base.text[n + i]);
                    break;
                }
                case kDirectory:
                    match = lower(base.text) == lower(name.text);
                    break;
                case kUri:
                    break;
                }
                if (list == &permitted) {
                    permittedOfForm = true;
                    inside = inside || match;
                } else if (match) {
                    violated = true;
                }
            }
        if (!ofForm)
            return Answer::within;
        std::optional<bool> well;
        switch (name.form) {
        case kDns:
            well = hostName(name.text, true);
            break;
        case kEmail: {
            const size_t at = name.text.rfind('@');
            well = at != std::string::npos && at > 0 && hostName(name.text.substr(at + 1), false);
            break;
        }
        case kSmtp:
            well = name.mailboxWell;
            break;
        case kIp:
            well = name.text.size() == 4 || name.text.size() == 16;
            break;
        default:
            well = true;
        }
        if (!well)
            return Answer::unknown;
        violated = violated || !*well;
        if (unappliable)
            return violated ? Answer::either : Answer::unsupported;
        return violated || (permittedOfForm && !inside) ? Answer::violated : Answer::within;
    };
    std::vector<Entry> names = {{kDirectory, "Leaf"}};
    names.insert(names.end(), emails.begin(), emails.end());
    names.insert(names.end(), alternative.begin(), alternative.end());
    std::vector<Answer> answers;
    for (const Entry& name : names) {
        answers.push_back(answer(name));
        if (answers.back() == Answer::unknown)
            return;
    }
    const auto first = std::find_if(answers.begin(), answers.end(), [](Answer a) { return a != Answer::within; });
    using Outcome = x509cert::NameCheck::Outcome;
    const std::string detail = "names of " + fuzz::quoted(input) + ", reason " + fuzz::quoted(check.reason);
    if (first == answers.end()) {
        FUZZ_CHECK(check.outcome == Outcome::within, "within: " + detail);
        return;
    }
    FUZZ_CHECK(check.outcome != Outcome::within, "not within: " + detail);
    if (*first == Answer::violated)
        FUZZ_CHECK(check.outcome == Outcome::violated, "violated: " + detail);
    if (*first == Answer::unsupported)
        FUZZ_CHECK(check.outcome == Outcome::unsupported, "unsupported: " + detail);
    FUZZ_CHECK(!check.reason.empty() && std::none_of(check.reason.begin(), check.reason.end(),
                                                     [](char c) { return (c >= 0 && c < 0x20) || c == 0x7f; }),
               "reason of " + detail);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string name = fuzz::field(input, '\n', 0);
    const size_t cut = input.find('\n');
    const std::string base = cut == std::string::npos ? std::string() : input.substr(cut + 1);
    if (data[0] == 0xF0) {
        checkSmtpMailbox(input);
        return 0;
    }
    if (data[0] == 0xF1) {
        checkCertificateNames(input);
        return 0;
    }
    switch (data[0] % 5) {
    case 0:
        checkDns(name, base);
        break;
    case 1:
        checkEmail(name, base);
        break;
    case 2:
        checkIp(input);
        break;
    case 3:
        checkDirectory(input);
        break;
    default: {
        // Raw bytes as both Names: the matcher must only refuse what it cannot read.
        const Bytes nameBytes(name.begin(), name.end()), baseBytes(base.begin(), base.end());
        x509cert::directory_within(nameBytes, baseBytes);
        break;
    }
    }
    return 0;
}
