// Helpers of the key tests: curve identifiers, system random bytes, public
// keys and key values as bytes.
#ifndef TALVEX_KEY_TEST_SUPPORT_H
#define TALVEX_KEY_TEST_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>

#include "CryptoLibrary/GostR3410/GostR3410.h"
#include "CryptoLibrary/Keys.h"
#include "EngineTestSupport.h"
#include "Hex.h"

namespace enginetest {

using testsupport::Bytes;

const char* const TC26_256_A = "1.2.643.7.1.2.1.1.1";
const char* const TC26_256_B = "1.2.643.7.1.2.1.1.2";
const char* const TC26_256_C = "1.2.643.7.1.2.1.1.3";
const char* const TC26_256_D = "1.2.643.7.1.2.1.1.4";
const char* const CRYPTOPRO_A = "1.2.643.2.2.35.1";
const char* const TC26_512_A = "1.2.643.7.1.2.1.2.1";

// n bytes from the system random source.
inline Bytes systemRandomBytes(size_t n)
{
    Bytes b(n);
    gostkern_internal::SystemRandomBytes(nullptr, b.data(), n);
    return b;
}

// The public key of key through CreatePublicKey; empty (and a failure) when there is none.
inline Bytes publicKeyOf(_cryptoLibraryInstance* instance, _secretKey* key)
{
    u64 length = 0;
    u32 error = 0;
    u8* pub = CreatePublicKey(instance, key, &length, &error);
    EXPECT_EQ(error, GK_SUCCESS);
    EXPECT_NE(pub, nullptr) << error;
    if (pub == nullptr) {
        return Bytes();
    }
    Bytes out(pub, pub + length);
    free(pub);
    return out;
}

// x || y with each coordinate reversed (big-endian <-> the byte order of GostR3410_Verify).
inline Bytes swapCoordinates(const Bytes& point)
{
    size_t n = point.size() / 2;
    Bytes x = testsupport::reversed(Bytes(point.begin(), point.begin() + n));
    Bytes y = testsupport::reversed(Bytes(point.begin() + n, point.end()));
    x.insert(x.end(), y.begin(), y.end());
    return x;
}

// The key value of a symmetric key: share + mask per word, in the type's byte order.
inline Bytes valueOf(const _secretKey* key)
{
    Bytes out(4 * key->words);
    for (u64 i = 0; i < key->words; ++i) {
        u32 w = key->share[i] + key->mask[i];
        for (int b = 0; b < 4; ++b) {
            out[4 * i + (key->type == 1 ? b : 3 - b)] = static_cast<u8>(w >> (8 * b));
        }
    }
    return out;
}

}  // namespace enginetest

#endif
