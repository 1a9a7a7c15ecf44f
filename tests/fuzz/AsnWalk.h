// An independent reader of the DER that the builders write: Botan's BER
// decoder walked over every element, which must have a definite length,
// fill its parent exactly and leave nothing after the outermost one.
#ifndef TALVEX_FUZZ_ASN_WALK_H
#define TALVEX_FUZZ_ASN_WALK_H

#include <botan/ber_dec.h>

#include <cstdint>
#include <vector>

namespace fuzz {

inline void walkDer(Botan::BER_Decoder& decoder, int depth)
{
    while (decoder.more_items()) {
        const Botan::BER_Object object = decoder.get_next_object();
        if ((object.class_tag & Botan::CONSTRUCTED) && depth < 64) {
            Botan::BER_Decoder inner(object.bits(), object.length());
            walkDer(inner, depth + 1);
        }
    }
}

// Throws Botan's decoding error where the bytes are not one DER element.
inline void walkDer(const std::vector<uint8_t>& der)
{
    Botan::BER_Decoder decoder(der);
    Botan::BER_Object outer = decoder.get_next_object();
    decoder.verify_end();
    Botan::BER_Decoder inner(outer.bits(), outer.length());
    walkDer(inner, 0);
}

}  // namespace fuzz

#endif
