/*
 * Signed objects are peeled and rebuilt here by matching steps. open() strips the outer header,
 * splits the content into three elements, then strips and splits the first of them again;
 * Signed::encode() goes the other way with join() and element(). Pieces travel as complete
 * elements, header included, so one can be swapped without touching its neighbours. The signature
 * is carried along as it stands, not recomputed after a change.
 */
#include "Der.h"

#include "Vectors.h"

#include <botan/asn1_obj.h>
#include <botan/ber_dec.h>
#include <botan/der_enc.h>

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace dertest {

Bytes readFile(const std::string& relative) {
    std::ifstream in(testsupport::dataPath(relative), std::ios::binary);
    if (!in) throw std::runtime_error("cannot open " + relative);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes element(uint8_t tag, const Bytes& value) {
    Bytes out{tag};
    const size_t n = value.size();
    if (n < 0x80) {
        out.push_back(static_cast<uint8_t>(n));
    } else {
        Bytes len;
        // Prepending the low byte each round gives big-endian octets with no leading zero: 300
        // (0x012C) becomes 01 2C, so the length field reads 82 01 2C.
        for (size_t v = n; v != 0; v >>= 8) len.insert(len.begin(), static_cast<uint8_t>(v));
        out.push_back(static_cast<uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

std::vector<Bytes> split(const Bytes& content) {
    std::vector<Bytes> parts;
    Botan::BER_Decoder decoder(content);
    while (decoder.more_items()) {
        const Botan::BER_Object object = decoder.get_next_object();
        std::vector<uint8_t> der;
        // The decoded object holds tag and content but not the original header, so a non-minimal
        // input length comes out in its shortest form.
        Botan::DER_Encoder(der).add_object(object.type(), object.get_class(), object.bits(), object.length());
        parts.push_back(der);
    }
    return parts;
}

Bytes join(const std::vector<Bytes>& parts) {
    Bytes out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

Bytes contentOf(const Bytes& der) {
    Botan::BER_Decoder decoder(der);
    // Reads the first element only; bytes after it are ignored.
    const Botan::BER_Object object = decoder.get_next_object();
    return Bytes(object.bits(), object.bits() + object.length());
}

Bytes oidDer(const std::string& dotted) {
    Bytes der;
    Botan::DER_Encoder(der).encode(Botan::OID(dotted));
    return der;
}

Bytes Signed::encode() const { return element(0x30, join({element(0x30, join(tbs)), algorithm, signature})); }

Signed open(const Bytes& der) {
    const std::vector<Bytes> outer = split(contentOf(der));
    // Only the element count is checked here, not the tags.
    if (outer.size() != 3) throw std::runtime_error("not a signed object");
    return Signed{split(contentOf(outer[0])), outer[1], outer[2]};
}

}  // namespace dertest
