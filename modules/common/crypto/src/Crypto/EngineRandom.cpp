#include "Crypto/Engine.h"

#include "exceptions/Exceptions.h"

namespace crypto {

std::vector<uint8_t> Engine::randomBytes(uint64_t count)
{
    if (count == 0)
        throw exceptions::ZeroSize("random bytes sample");
    std::vector<uint8_t> bytes(count, 0);
    // Checked without the failure callback: a failing generator does not stop the service.
    crypto::check(GetRandomBytes(instance_.get(), bytes.data(), count),
                  "getting " + std::to_string(count) + " random bytes");
    return bytes;
}

}  // namespace crypto
