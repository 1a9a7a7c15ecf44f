// Click entropy collector: hits become entropy and output elements; the seed
// is the GOST R 34.11-2012 256-bit digest of the output pool.
#ifndef TALVEX_BIORNG_H
#define TALVEX_BIORNG_H

#include "BioRngException.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <vector>

namespace talvex::clickseed {

constexpr double kTargetEntropy = 259.0;
constexpr size_t kEntropyElementSize = 2;
constexpr size_t kOutputElementSize = 23;
constexpr size_t kEntropyBufferLimit = 64;
constexpr size_t kResultSize = 32;

class BioRng {
public:
    // Monotonic clock in nanoseconds; false when it cannot be read.
    using Clock = std::function<bool(uint64_t& nanoseconds)>;

    static BioRng& instance();

    void reset();
    void restart() { reset(); }
    void countClick() { ++clicks_; }
    static bool isHit(int x, int y, int tx, int ty);
    // Takes one hit; true once the target entropy is reached and the seed
    // passes the statistical tests.
    bool addValue(int x, int y, int kind);
    double currentEntropy() const { return entropy_; }
    // Writes the 32-byte seed to out or throws BioRngException.
    void result(uint8_t* out) const;
    int randomInt(int a, int b);
    void randomStep(int a, int b, int c, int d, int& x, int& y);

    double estimateEntropy() const;
    static double estimateEntropy(const std::vector<uint8_t>& entropyBuffer);
    static bool pokerTest(const uint8_t* bytes32);
    static bool statisticalTests(const uint8_t* bytes32);

    // Overwrites and empties the entropy buffer and the output pool.
    void wipe();

    const std::vector<uint8_t>& entropyBuffer() const { return entropyBuffer_; }
    const std::vector<uint8_t>& outputPool() const { return pool_; }
    long clickCount() const { return clicks_; }

    // Test seams: a fixed board seed (none: the random device) and the clock.
    static void setFixedSeed(std::optional<uint32_t> seed);
    static void setClock(Clock clock);
    // Test seam: forget the pending points of the triple collector.
    void clearTriple();

private:
    BioRng();
    bool addToBuffer(double d12, double d23, double alpha, int kindsXor);
    // The digest of the output pool, and whether it passes the tests.
    void digestPool(uint8_t* out) const;
    bool resultPasses() const;
    void appendOutput(double d12, double d23, double alpha, int kindsXor);
    void seed();

    struct Point {
        int x;
        int y;
    };

    std::mt19937 generator_;
    std::vector<uint8_t> entropyBuffer_;
    std::vector<uint8_t> pool_;
    long clicks_ = 0;
    double entropy_ = 0;
    // Triple collector: kept across resets.
    std::vector<Point> points_;
    int kindsXor_ = 0;
};

}  // namespace talvex::clickseed

#endif
