// A client's bytes of a length that the key or the curve does not take.
#ifndef TALVEX_CRYPTO_INVALID_SIZE_H
#define TALVEX_CRYPTO_INVALID_SIZE_H

#include <cstdint>
#include <string>
#include <vector>

#include "exceptions/Exceptions.h"

namespace crypto {

// Code 1185: "Invalid size <size> of <subject>, expected <expected>".
class InvalidSize : public exceptions::Base {
public:
    static constexpr uint64_t errorCode = 1185;

    InvalidSize(const std::string& subject, uint64_t size, uint64_t expected);
};

// Throws exceptions::ZeroSize for empty bytes and InvalidSize for another
// length than expected.
void checkSize(const std::vector<uint8_t>& bytes, uint64_t expected, const std::string& subject);

// Bytes per coordinate of the engine's curve named by the OID (32 or 64);
// a curve the engine lacks throws exceptions::NotSupported.
uint64_t curveBytes(const std::string& oid);

}  // namespace crypto

#endif
