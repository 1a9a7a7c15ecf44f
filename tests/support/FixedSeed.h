// Fixed seeds for the test seed window, so that a test that collects a seed
// runs the same way every time.
#ifndef TALVEX_TESTS_FIXED_SEED_H
#define TALVEX_TESTS_FIXED_SEED_H

#include <string>

namespace testsupport {

// Two different 32-byte seeds that pass the seed window's checks and the
// engine's (longest run of equal bits below 25); fixed_seed_test checks them.
inline constexpr char kFixedSeedHex[] = "6b2bd0d126f6063b678b30377e74a9683f842d03ab1d3812a1fd0e8970af77b7";
inline constexpr char kOtherFixedSeedHex[] = "c3b0835781ef848a435c17b5cdddd81079b5dcd5c9c2eae920f024d266587bb3";

// The seed window's script line that answers one collection with a fixed seed.
inline std::string seedLine(const char* hex = kFixedSeedHex)
{
    return std::string("seed ") + hex + "\n";
}

}  // namespace testsupport

#endif
