// The process-wide source of random USIs (not a cryptographic source).
#ifndef TALVEX_HOARDIX_RANDOM_GENERATOR_H
#define TALVEX_HOARDIX_RANDOM_GENERATOR_H

#include <cstdint>
#include <memory>
#include <random>

namespace hoardix {

class RandomGenerator {
public:
    // Created and seeded from the monotonic clock on the first call.
    static std::shared_ptr<RandomGenerator> instance();
    uint64_t next() { return engine_(); }
    // Restarts the sequence from a seed (tests).
    void seed(uint64_t value) { engine_.seed(value); }

    explicit RandomGenerator(uint64_t seed) : engine_(seed) {}

private:
    std::mt19937_64 engine_;
};

}  // namespace hoardix

#endif
