// Fixed name tables between the texts of requests and records and the OIDs
// and key kinds of the engine. Built before main and only read afterwards.
#ifndef TALVEX_CRYPTO_NAMES_H
#define TALVEX_CRYPTO_NAMES_H

#include <cstdint>
#include <string>
#include <unordered_map>

namespace crypto {

using NameTable = std::unordered_map<std::string, std::string>;

// Curve parameter-set name to OID, and back.
extern const NameTable curveOids;
extern const NameTable curveNames;
// Signature-algorithm name to OID, and back.
extern const NameTable algorithmOids;
extern const NameTable algorithmNames;
// Algorithm name to its public-key algorithm OID, and back.
extern const NameTable publicKeyAlgorithmOids;
extern const NameTable publicKeyAlgorithmNames;
// Algorithm name to the OID of the digest it signs with.
extern const NameTable digestOids;
// Algorithm name to the engine's KeyTypes value.
extern const std::unordered_map<std::string, uint32_t> algorithmKeyTypes;
// X.509 key-usage name to its bit in the 16-bit key-usage word.
extern const std::unordered_map<std::string, uint16_t> keyUsageBits;

// CMS content types.
extern const std::string signedDataOid;
extern const std::string envelopedDataOid;

}  // namespace crypto

#endif
