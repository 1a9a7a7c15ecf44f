/*
 * Rejects byte strings of the wrong length with an exception, and derives from a curve's OID the
 * size that callers build their expected lengths on.
 */
#include "Crypto/InvalidSize.h"

#include <gostkern.h>

namespace crypto {

InvalidSize::InvalidSize(const std::string& subject, uint64_t size, uint64_t expected)
    : exceptions::Base(errorCode, Description("Invalid size " + std::to_string(size) + " of " + subject +
                                              ", expected " + std::to_string(expected)))
{
}

void checkSize(const std::vector<uint8_t>& bytes, uint64_t expected, const std::string& subject)
{
    // Tested first, so empty input is reported as ZeroSize even where expected is 0.
    if (bytes.empty())
        throw exceptions::ZeroSize(subject);
    if (bytes.size() != expected)
        throw InvalidSize(subject, bytes.size(), expected);
}

uint64_t curveBytes(const std::string& oid)
{
    const FpCurve* curve = GetCurveByOid(oid.c_str());
    if (!curve || (curve->bits != 256 && curve->bits != 512))
        throw exceptions::NotSupported("Curve with OID '" + oid + "' is not supported");
    // 256 bits give 32 bytes, 512 give 64.
    return curve->bits / 8;
}

}  // namespace crypto
