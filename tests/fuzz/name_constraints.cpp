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
// Input: a first byte choosing the form, then the name, a line feed and the base.
#include <botan/asn1_str.h>
#include <botan/der_enc.h>
#include <botan/pkix_types.h>

#include <cstdint>
#include <exception>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "asn/NameConstraints.h"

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
