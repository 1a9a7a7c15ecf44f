// Random bytes from the Engine's PRNG.
#include "Crypto/Engine.h"
#include "exceptions/Exceptions.h"

namespace crypto {

Engine::Bytes Engine::randomBytes(uint64_t count) const
{
    if (count == 0)
        throw exceptions::ZeroSize("random bytes sample");
    Bytes bytes(count, 0);
    // A failing generator does not stop the service here.
    crypto::check(GetRandomBytes(instance_.get(), bytes.data(), count),
                  "getting " + std::to_string(count) + " random bytes");
    return bytes;
}

}  // namespace crypto
