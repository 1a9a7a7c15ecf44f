/*
 * Gathers randomness from a series of positions and condenses it into a Streebog-256 digest.
 * addValue() turns three successive points into two distances and an angle. addToBuffer() keeps
 * their coarse bits in entropyBuffer_, from which the entropy is estimated, while appendOutput()
 * puts their fine bits and a clock reading into pool_, the only input of the digest. Once
 * addValue() returns true, result() delivers the digest. The generator behind randomInt() is
 * separate and adds nothing to the pool. Nothing here locks the state of the shared instance.
 */
#include "BioRng.h"

#include "Streebog256.h"
#include "WindowRunner.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <ctime>

namespace talvex::clickseed {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Kept in a function so that it exists on first use, even during static initialisation; clock()
// does the same.
std::optional<uint32_t>& fixedSeed()
{
    static std::optional<uint32_t> seed;
    return seed;
}

bool monotonicNanoseconds(uint64_t& ns)
{
    timespec ts{};
    if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0)
        return false;
    ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000u + static_cast<uint64_t>(ts.tv_nsec);
    return true;
}

BioRng::Clock& clock()
{
    static BioRng::Clock c = monotonicNanoseconds;
    return c;
}

// The 8-byte little-endian IEEE 754 image of v.
void doubleBytes(double v, uint8_t out[8])
{
    uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(bits >> (8 * i));
}

double binaryEntropy(double h)
{
    // Needs 0 < h < 1, as log2(0) is not finite; estimateEntropy() returns before calling it with
    // anything lower.
    return -h * std::log2(h) - (1 - h) * std::log2(1 - h);
}

}  // namespace

BioRng& BioRng::instance()
{
    static BioRng rng;
    return rng;
}

BioRng::BioRng()
{
    entropyBuffer_.reserve(kEntropyBufferLimit);
    // At most one output element per kept entropy element: no reallocation
    // ever leaves a copy of the pool behind.
    pool_.reserve(kEntropyBufferLimit / kEntropyElementSize * kOutputElementSize);
    points_.reserve(3);
    seed();
}

// A fixed seed makes the sequence of randomInt() repeatable. It is read only here, so
// setFixedSeed() takes effect at construction or the next reset().
void BioRng::seed()
{
    if (fixedSeed()) {
        generator_.seed(*fixedSeed());
    } else {
        std::random_device device;
        generator_.seed(device());
    }
}

// Points of a triple in progress stay; clearTriple() drops those.
void BioRng::reset()
{
    seed();
    entropy_ = 0;
    clicks_ = 0;
    wipe();
}

void BioRng::wipe()
{
    // Overwritten before clear(), which would leave the bytes in memory. The reserved capacity
    // stays, so later growth still needs no reallocation.
    windows::wipe(entropyBuffer_.data(), entropyBuffer_.size());
    windows::wipe(pool_.data(), pool_.size());
    entropyBuffer_.clear();
    pool_.clear();
}

void BioRng::clearTriple()
{
    points_.clear();
    kindsXor_ = 0;
}

bool BioRng::isHit(int x, int y, int tx, int ty)
{
    // The borders count: the target is a square of 65 by 65 positions around (tx, ty).
    return std::abs(x - tx) <= 32 && std::abs(y - ty) <= 32;
}

// Returns true only when enough entropy is collected and the digest passes its tests; false means
// more points are needed.
bool BioRng::addValue(int x, int y, int kind)
{
    kindsXor_ ^= kind;
    points_.push_back({x, y});
    if (points_.size() < 3)
        return false;

    const Point p1 = points_[0];
    const Point p2 = points_[1];
    const Point p3 = points_[2];
    const double dx12 = p2.x - p1.x, dy12 = p2.y - p1.y;
    const double dx23 = p3.x - p2.x, dy23 = p3.y - p2.y;
    const double d12 = std::sqrt(dx12 * dx12 + dy12 * dy12);
    const double d23 = std::sqrt(dx23 * dx23 + dy23 * dy23);

    // Both moves must be at least 64 long. This also keeps the division by their product below
    // away from zero.
    bool accepted = static_cast<int>(d12) >= 64 && static_cast<int>(d23) >= 64;
    double alpha = 0;
    if (accepted) {
        const long dot = static_cast<long>(p2.x - p1.x) * (p3.x - p2.x) +
                         static_cast<long>(p2.y - p1.y) * (p3.y - p2.y);
        // Rounding can push the quotient just past ±1, where arccos is undefined.
        const double cosine = std::clamp(static_cast<double>(dot) / (d23 * d12), -1.0, 1.0);
        // Scales the turn from 0..pi to 0..127, so a right angle gives 63.5. The next test needs 8
        // or more, about 11.3 degrees, and so refuses points nearly in a straight line.
        alpha = std::acos(cosine) * 127 / kPi;
        accepted = static_cast<int>(alpha) > 7;
    }

    const int kindsXor = kindsXor_;
    kindsXor_ = 0;
    // The third point opens the next triple, so from then on every two new points complete one.
    // This is done before the value is judged, so a refused or failing one leaves the state ready
    // for the next point.
    points_.assign(1, p3);
    if (!accepted)
        return false;
    try {
        return addToBuffer(d12, d23, alpha, kindsXor);
    } catch (const std::exception&) {
        throw BioRngException("Add value error");
    }
}

bool BioRng::addToBuffer(double d12, double d23, double alpha, int kindsXor)
{
    // Each byte holds the low six bits of a whole distance above two more bits. With d12 = 100 and
    // alpha = 63.5 that is 400 | 3 = 403, stored as 147.
    entropyBuffer_.push_back(static_cast<uint8_t>((static_cast<int>(d12) << 2) | (static_cast<int>(alpha) & 3)));
    entropyBuffer_.push_back(static_cast<uint8_t>((static_cast<int>(d23) << 2) | (kindsXor & 3)));
    if (entropyBuffer_.size() >= kEntropyBufferLimit)
        throw BioRngException("Entropy buffer size out of limit");

    const double h = estimateEntropy();
    // The first six elements are kept without comparison, as so few samples give little or no
    // estimate to compare.
    if (entropyBuffer_.size() <= 12) {
        entropy_ = h;
        appendOutput(d12, d23, alpha, kindsXor);
        return false;
    }
    // An element that lowers the estimate is taken out again and does not reach the pool.
    if (h < entropy_) {
        entropyBuffer_.resize(entropyBuffer_.size() - kEntropyElementSize);
        return false;
    }
    // A pool whose seed the tests refuse is collected further.
    if (h < kTargetEntropy || !resultPasses()) {
        entropy_ = h;
        appendOutput(d12, d23, alpha, kindsXor);
        return false;
    }
    // This last element is not added to the pool, so result() digests exactly the bytes that were
    // just tested.
    return true;
}

bool BioRng::resultPasses() const
{
    uint8_t seed[kResultSize];
    digestPool(seed);
    const bool passes = statisticalTests(seed);
    windows::wipe(seed, sizeof seed);
    return passes;
}

void BioRng::appendOutput(double d12, double d23, double alpha, int kindsXor)
{
    uint64_t counter = 0;
    if (!clock()(counter))
        throw BioRngException("Could not get Windows perfomance counter");
    uint8_t b12[8], b23[8], ba[8];
    doubleBytes(d12, b12);
    doubleBytes(d23, b23);
    doubleBytes(alpha, ba);
    uint8_t element[kOutputElementSize];
    // Six bytes and, further down, two bits of the seventh take the low 50 bits of each double.
    // Sign, exponent and the top two fraction bits, which vary least, are left out.
    std::memcpy(element, b12, 6);
    std::memcpy(element + 6, b23, 6);
    std::memcpy(element + 12, ba, 6);
    for (int i = 0; i < 4; ++i)
        element[18 + i] = static_cast<uint8_t>(counter >> (8 * i));
    // `kindsXor` goes in unmasked, so kinds have to lie in 0 to 3 to stay clear of alpha's bits.
    element[22] = static_cast<uint8_t>(((b12[6] & 3) << 6) | ((b23[6] & 3) << 4) | ((ba[6] & 3) << 2) | kindsXor);
    pool_.insert(pool_.end(), element, element + kOutputElementSize);
    windows::wipe(element, sizeof element);
    windows::wipe(b12, sizeof b12);
    windows::wipe(b23, sizeof b23);
    windows::wipe(ba, sizeof ba);
}

double BioRng::estimateEntropy() const
{
    return estimateEntropy(entropyBuffer_);
}

// For each of the 16 bit positions it takes the share of ones, and the most one-sided position
// decides for all. With 16 elements and shares from 0.25 to 0.75, h = 0.25 - 1.96 / 32 = 0.18875,
// which gives about 179 bits.
double BioRng::estimateEntropy(const std::vector<uint8_t>& buffer)
{
    const size_t n = buffer.size() / kEntropyElementSize;
    if (n == 0)
        return 0;
    double minP = 1, maxP = 0;
    for (int k = 0; k < 16; ++k) {
        size_t ones = 0;
        for (size_t i = 0; i < n; ++i) {
            const unsigned element = buffer[2 * i] * 256u + buffer[2 * i + 1];
            ones += (element >> k) & 1;
        }
        const double p = static_cast<double>(ones) / static_cast<double>(n);
        minP = std::min(minP, p);
        maxP = std::max(maxP, p);
    }
    const double h = std::min(minP, 1 - maxP) - 1.96 / (8 * std::sqrt(static_cast<double>(n)));
    // Reached when a bit position hardly varies or samples are few; a single element always ends
    // here.
    if (h <= 0)
        return 0;
    return 16 * static_cast<double>(n) * binaryEntropy(h);
}

void BioRng::digestPool(uint8_t* out) const
{
    if (pool_.empty())
        throw BioRngException("BioRNG not entropy got");
    // The hash proves itself before each use, and a failure stops the digest before any pool byte
    // is read.
    if (streebog256_selftest() == 0)
        throw BioRngException("BioRNG GOSTR3411_2012 selftest failed");
    alignas(8) uint8_t context[kStreebog256ContextSize];
    int size = 0;
    if (streebog256_init(context, &size) == 0)
        throw BioRngException("BioRNG GOSTR3411_2012 init failed");
    if (streebog256_update(context, pool_.data(), static_cast<uint32_t>(pool_.size())) == 0) {
        windows::wipe(context, sizeof context);
        throw BioRngException("BioRNG GOSTR3411_2012 update failed");
    }
    if (streebog256_final(context, out) == 0) {
        windows::wipe(context, sizeof context);
        throw BioRngException("BioRNG GOSTR3411_2012 final failed");
    }
}

// `out` needs room for kResultSize bytes. The entropy target is not checked here, so wait for
// addValue() to return true.
void BioRng::result(uint8_t* out) const
{
    digestPool(out);
    if (!statisticalTests(out)) {
        // Refused bytes are cleared so that a caller who catches the exception does not hold them.
        windows::wipe(out, kResultSize);
        throw BioRngException("BioRNG result statistical test failed!");
    }
}

int BioRng::randomInt(int a, int b)
{
    // Both ends are included, and a must not be greater than b.
    return std::uniform_int_distribution<int>(a, b)(generator_);
}

void BioRng::randomStep(int a, int b, int c, int d, int& x, int& y)
{
    x += randomInt(a, b);
    y += randomInt(c, d);
    // Keeps the position within 0 to 480: a step of 20 from 470 ends at 480.
    x = std::clamp(x, 0, 480);
    y = std::clamp(y, 0, 480);
}

void BioRng::setFixedSeed(std::optional<uint32_t> seed)
{
    fixedSeed() = seed;
}

void BioRng::setClock(Clock c)
{
    // An empty function brings back the monotonic clock, so the stored one can always be called.
    clock() = c ? std::move(c) : Clock(monotonicNanoseconds);
}

}  // namespace talvex::clickseed
