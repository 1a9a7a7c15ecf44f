/*
 * Maps X.509 key usage names to their bits through a fixed table.
 */
#include "KeyUsageNames.h"

#include <unordered_map>

namespace keyusage {

// An unknown name gives no value, distinct from the 0 of noConstraints. Combine bits with OR:
// digitalSignature and keyEncipherment give 0xA000.
std::optional<int32_t> bitOf(const std::string& name)
{
    static const std::unordered_map<std::string, int32_t> bits{
        {"noConstraints", 0},         {"digitalSignature", 0x8000}, {"nonRepudiation", 0x4000},
        {"contentCommitment", 0x4000}, {"keyEncipherment", 0x2000}, {"dataEncipherment", 0x1000},
        {"keyAgreement", 0x0800},     {"keyCertSign", 0x0400},      {"crlSign", 0x0200},
        {"encipherOnly", 0x0100},     {"decipherOnly", 0x0080}};
    const auto found = bits.find(name);
    if (found == bits.end())
        return std::nullopt;
    return found->second;
}

}  // namespace keyusage
