// The curve OID of a key transport in the engine's layout
//   SEQUENCE { OCTET STRING, SEQUENCE { SEQUENCE { OID, SEQUENCE { OID curve, OID digest } },
//              BIT STRING }, OCTET STRING }
// read, and written as another OID of the same curve.
#ifndef TALVEX_CRYPTO_TRANSPORT_CURVE_H
#define TALVEX_CRYPTO_TRANSPORT_CURVE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace crypto {

// The dotted curve OID the transport names; nothing for bytes that are not
// DER of that layout.
std::optional<std::string> transportCurve(const std::vector<uint8_t>& transport);
// The same transport naming `oid` instead (every other byte kept, the
// lengths around it rewritten); nothing for bytes that are not DER of that
// layout or an OID text that is not one.
std::optional<std::vector<uint8_t>> withTransportCurve(const std::vector<uint8_t>& transport, const std::string& oid);

}  // namespace crypto

#endif
