#include "asn/DnText.h"

#include "asn/ASNModuleException.h"

#include <botan/asn1_str.h>
#include <botan/ber_dec.h>
#include <botan/der_enc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

struct OidName {
    const char* oid;
    const char* name;
};

// OID to the name written into DN texts.
const OidName kWriteNames[] = {
    {"2.5.4.3", "CN"},
    {"2.5.4.5", "SN"},
    {"2.5.4.6", "C"},
    {"2.5.4.7", "L"},
    {"2.5.4.8", "stateOrProvinceName"},
    {"2.5.4.9", "streetAdress"},
    {"2.5.4.10", "O"},
    {"2.5.4.11", "OU"},
    {"2.5.4.12", "tite"},
    {"1.2.840.113549.1.9.1", "Email"},
    {"1.2.643.100.1", "ОГРН"},
    {"1.2.643.100.3", "СНИЛС"},
    {"1.2.643.3.131.1.1", "ИНН"},
    {"1.2.643.100.5", "ОГРНИП"},
};

// The other names accepted when a DN text is read back (the names above are
// accepted too).
const OidName kReadAliases[] = {
    {"2.5.4.3", "Name"},
    {"2.5.4.3", "CommonName"},
    {"2.5.4.5", "SerialNumber"},
    {"2.5.4.6", "Country"},
    {"2.5.4.7", "Locality"},
    {"2.5.4.8", "State"},
    {"2.5.4.8", "Province"},
    {"2.5.4.8", "ST"},
    {"2.5.4.10", "Organization"},
    {"2.5.4.11", "Organizational Unit"},
    {"2.5.4.11", "OrgUnit"},
};

bool isBlank(char c) { return c == ' ' || (c >= 9 && c <= 13); }

bool allDigits(const std::string& s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Latin-1 bytes as UTF-8.
std::string latin1_as_utf8(const std::string& bytes) {
    std::string out;
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (byte >> 6));
            out += static_cast<char>(0x80 | (byte & 0x3F));
        }
    }
    return out;
}

// The value as UTF-8 text: Botan gives BMPString and UniversalString as
// UTF-8 and the other types as their bytes; a TeletexString is read as
// Latin-1, as openssl shows it.
std::string value_text(const Botan::ASN1_String& value) {
    if (value.tagging() == Botan::T61_STRING) return latin1_as_utf8(value.value());
    return asnmodule::utf8_text(value.value());
}

}  // namespace

namespace x509cert {

std::string oid_to_name(const std::string& oid) {
    for (const auto& entry : kWriteNames)
        if (oid == entry.oid) return entry.name;
    return oid;
}

std::string dn_text(const Botan::X509_DN& dn) {
    std::string text;
    for (const auto& attribute : dn.dn_info()) {
        text += oid_to_name(attribute.first.to_string());
        text += '=';
        text += value_text(attribute.second);
        text += ';';
    }
    return text;
}

}  // namespace x509cert

namespace asnmodule {

Botan::OID oid_of_text(const std::string& dotted) {
    const std::string quoted = "OID \"" + dotted + "\"";
    std::vector<uint32_t> arcs;
    for (size_t at = 0;;) {
        const size_t dot = std::min(dotted.find('.', at), dotted.size());
        const std::string arc = dotted.substr(at, dot - at);
        if (arc.empty() || !allDigits(arc))
            throw ASNModuleException(quoted + " is not numbers joined by single dots (such as 1.2.643.100.1)");
        uint64_t value = 0;
        for (char digit : arc) {
            value = value * 10 + static_cast<uint64_t>(digit - '0');
            if (value > UINT32_MAX)
                throw ASNModuleException(quoted + ": the arc " + arc +
                                         " is larger than 4294967295, the largest arc that can be read back here");
        }
        arcs.push_back(static_cast<uint32_t>(value));
        if (dot == dotted.size()) break;
        at = dot + 1;
    }
    if (arcs.size() < 2) throw ASNModuleException(quoted + " has a single arc, where an OID has two or more");
    if (arcs[0] > 2) throw ASNModuleException(quoted + ": the first arc is " + std::to_string(arcs[0]) +
                                              ", where an OID starts with 0, 1 or 2");
    if (arcs[0] < 2 && arcs[1] > 39)
        throw ASNModuleException(quoted + ": under the arc " + std::to_string(arcs[0]) +
                                 " the second arc is at most 39 (X.690 8.19.4)");
    // Botan 2.19, which reads every certificate and request here, keeps the
    // first two arcs in one octet.
    if (arcs[1] > 39)
        throw ASNModuleException(quoted + ": a second arc above 39 under the arc 2 can not be read back here");
    // What is written must be read back as the same OID by Botan, and so by
    // this system's own parsers.
    const Botan::OID oid(std::move(arcs));
    std::string back;
    try {
        std::vector<uint8_t> der;
        Botan::DER_Encoder(der).encode(oid);
        Botan::OID read;
        Botan::BER_Decoder(der).decode(read).verify_end();
        back = read.to_string();
    } catch (const Botan::Exception& error) {
        throw ASNModuleException(quoted + " can not be written and read back in DER: " + error.what());
    }
    if (back != dotted) throw ASNModuleException(quoted + " is read back from its DER as " + back);
    return oid;
}

std::string name_to_oid(const std::string& name) {
    for (const auto& entry : kWriteNames)
        if (name == entry.name) return entry.oid;
    for (const auto& entry : kReadAliases)
        if (name == entry.name) return entry.oid;
    return name;
}

std::string trim(const std::string& text) {
    size_t begin = 0;
    while (begin < text.size() && isBlank(text[begin])) ++begin;
    size_t end = text.size();
    while (end > begin && isBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

Botan::X509_DN make_dn(const NamePairs& pairs) {
    Botan::X509_DN dn;
    for (const auto& pair : pairs) {
        if (pair.first.empty()) continue;
        const Botan::OID oid(name_to_oid(pair.first));
        // A UTF8String holds UTF-8 text, as dn_text writes any other byte "\xNN".
        if (!utf8_code_points(pair.second))
            throw ASNModuleException("The value of " + printable_text(pair.first) + " is not UTF-8 text");
        if (allDigits(pair.second))
            dn.add_attribute(oid, Botan::ASN1_String(pair.second, Botan::NUMERIC_STRING));
        else
            dn.add_attribute(oid, Botan::ASN1_String(pair.second));
    }
    return dn;
}

}  // namespace asnmodule
