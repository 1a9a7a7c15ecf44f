/*
 * Hashes a byte vector in one call, using a fresh crypto::Digest each time.
 */
#include "GOSTIntegrityStorage.h"

namespace gostdigest {

std::vector<uint8_t> of(const crypto::Digest::Algorithm& algorithm, const std::vector<uint8_t>& bytes)
{
    crypto::Digest digest(algorithm);
    digest.update(bytes);
    return digest.finalize();
}

}  // namespace gostdigest
