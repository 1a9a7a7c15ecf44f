// GOST R 34.11-2012 digest of the service, over the stand-alone implementation,
// in the service's error model. Copies share one context.
#ifndef TALVEX_CRYPTO_DIGEST_H
#define TALVEX_CRYPTO_DIGEST_H

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "Crypto/Streebog.h"

namespace crypto {

class Digest {
public:
    // 0: GOST R 34.11-2012 with a 256-bit digest (the default); 1: 512-bit.
    class Algorithm {
    public:
        explicit Algorithm(uint32_t selector = 0) : selector_(selector) {}
        uint32_t selector() const { return selector_; }

    private:
        uint32_t selector_;
    };

    Digest();
    // Another selector than 0 or 1 throws exceptions::NotSupported.
    explicit Digest(const Algorithm& algorithm);

    // An empty input throws exceptions::ZeroSize; drops a finished value.
    void update(const std::vector<uint8_t>& bytes);
    // 32 or 64 bytes; repeated calls return the kept value.
    std::vector<uint8_t> finalize();

private:
    uint32_t algorithm_;
    std::shared_ptr<GostR3411Context_> context_;
    std::optional<std::vector<uint8_t>> result_;
};

}  // namespace crypto

#endif
