// Stand-in for the engine until the crypto layer lands: only the random bytes
// the log-in draws its tokens from. Removed when the real one is merged.
#ifndef TALVEX_PENDING_CRYPTO_ENGINE_H
#define TALVEX_PENDING_CRYPTO_ENGINE_H

#include <sys/random.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace crypto {

class Engine {
public:
    std::vector<uint8_t> randomBytes(size_t count)
    {
        std::vector<uint8_t> bytes(count);
        size_t done = 0;
        while (done < count) {
            const ssize_t got = getrandom(bytes.data() + done, count - done, 0);
            if (got <= 0)
                throw std::runtime_error("getrandom failed");
            done += static_cast<size_t>(got);
        }
        return bytes;
    }
};

}  // namespace crypto

#endif
