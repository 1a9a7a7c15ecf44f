// Helpers of the symmetric-cipher tests: key objects from bytes, hex blocks.
#ifndef TALVEX_SYMMETRIC_TEST_SUPPORT_H
#define TALVEX_SYMMETRIC_TEST_SUPPORT_H

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "CryptoLibrary/Keys.h"
#include "EngineTestSupport.h"
#include "Hex.h"

namespace enginetest {

using testsupport::Bytes;

// A key object of the given type and byte form under a mask drawn from seed.
inline _secretKey* makeKey(_cryptoLibraryInstance* instance, u32 type, const Bytes& value, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    Bytes mask(value.size());
    for (auto& b : mask) {
        b = static_cast<uint8_t>(rng());
    }
    u32 error = 0;
    return CreateKeyFromShares(instance, type, value.data(), mask.data(), value.size(), nullptr, &error);
}

// Owns a key object for the length of a test.
struct KeyHolder {
    _cryptoLibraryInstance* instance;
    _secretKey* key;
    KeyHolder(_cryptoLibraryInstance* i, u32 type, const Bytes& value, unsigned seed = 1)
        : instance(i), key(makeKey(i, type, value, seed)) {}
    ~KeyHolder() { DeleteKey(instance, key); }
    KeyHolder(const KeyHolder&) = delete;
    KeyHolder& operator=(const KeyHolder&) = delete;
    _secretKey* get() const { return key; }
};

}  // namespace enginetest

#endif
