// GOST R 34.10-2012 keys, signing and verification: the standard's examples,
// round trips on every built-in curve, and the edge cases of the exports.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "CryptoLibrary/Der.h"
#include "CryptoLibrary/GostR3410/GostR3410.h"
#include "CryptoLibrary/Math/BigIntPool.h"
#include "CryptoLibrary/Math/BigNums.h"
#include "EngineTestSupport.h"
#include "Hex.h"
#include "Vectors.h"

using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::reversed;
using testsupport::toHex;

namespace {

// The curves go by OID string, and the size has to match the key type: the five names for 256-bit
// curves go with 32-byte coordinates, TC26_512_A with 64-byte ones and key type 6. Some rows
// further down pair them wrongly on purpose.
const char* const TC26_256_A = "1.2.643.7.1.2.1.1.1";
const char* const TC26_256_B = "1.2.643.7.1.2.1.1.2";
const char* const TC26_256_C = "1.2.643.7.1.2.1.1.3";
const char* const TC26_256_D = "1.2.643.7.1.2.1.1.4";
const char* const CRYPTOPRO_A = "1.2.643.2.2.35.1";
const char* const TC26_512_A = "1.2.643.7.1.2.1.2.1";

// An FpCurve record from a vector block's p, a, b, q, px, py.
FpCurve curveFrom(const testsupport::VectorBlock& v)
{
    FpCurve c;
    // Zeroing comes first because put() writes just the bytes a number has; the bytes to its left
    // must read as leading zeros.
    memset(&c, 0, sizeof(c));
    Bytes p = fromHex(v.at("p"));
    // The size comes from the written length of p, so 32 bytes give 256 bits and 64 bytes give
    // 512. The vector must therefore spell p with its leading zeros, or the size, and the n
    // derived from it in StandardExamples, would come out wrong.
    c.bits = static_cast<u32>(8 * p.size());
    // Right-aligns a big-endian number in a 64-byte field: a 32-byte value lands at offset 32 and
    // ends with the field. A value longer than 64 bytes would start before the field, so the
    // vectors must not hold one.
    auto put = [](u8* field, const Bytes& value) { memcpy(field + 64 - value.size(), value.data(), value.size()); };
    put(c.p, p);
    put(c.a, fromHex(v.at("a")));
    put(c.b, fromHex(v.at("b")));
    put(c.q, fromHex(v.at("q")));
    put(c.x, fromHex(v.at("px")));
    put(c.y, fromHex(v.at("py")));
    // The h field is not read from the vector block. It is set to the number 1, which put() stores
    // in the last byte of the field.
    u8 one = 1;
    put(c.h, Bytes(&one, &one + 1));
    return c;
}

// A key of the given type whose share is d and whose mask is 1.
_secretKey* keyWithScalar(_cryptoLibraryInstance* instance, u32 type, const Bytes& d, const char* curveOid)
{
    // The mask is the big-endian number 1, as wide as d. CreatePrivateKey refuses such a mask (see
    // EdgeCases), which is why this helper goes through CreateKeyFromShares.
    Bytes one(d.size(), 0);
    one.back() = 1;
    u32 error = 0;
    _secretKey* key = CreateKeyFromShares(instance, type, d.data(), one.data(), d.size(), curveOid, &error);
    // The ASSERT macros return without a value and so cannot stand in a function that returns a
    // key. A failure is recorded here, and callers test the pointer themselves.
    EXPECT_EQ(error, GK_SUCCESS);
    return key;
}

// Draws from the system source directly and not through an instance, so test data never passes
// through a replaced random source such as disturbingRandom.
Bytes randomBytes(size_t n)
{
    Bytes b(n);
    gostkern_internal::SystemRandomBytes(nullptr, b.data(), n);
    return b;
}

// Copies the exported key into a Bytes and releases the original with free, since CreatePublicKey
// hands its buffer to the caller. The result is x || y, the order that GostR3410_VerifyHash takes.
Bytes publicKeyOf(_cryptoLibraryInstance* instance, _secretKey* key)
{
    u64 length = 0;
    u32 error = 0;
    u8* pub = CreatePublicKey(instance, key, &length, &error);
    EXPECT_EQ(error, GK_SUCCESS);
    // An empty result makes a later comparison fail instead of reading through a null pointer.
    if (pub == nullptr) {
        return Bytes();
    }
    Bytes out(pub, pub + length);
    free(pub);
    return out;
}

// x || y with each coordinate reversed (the byte order of GostR3410_Verify).
Bytes littleEndianCoordinates(const Bytes& pub)
{
    // For a 64-byte key, x is bytes 0 to 31 and y bytes 32 to 63. The result starts with byte 31
    // and ends with byte 32: the halves keep their places and only the order inside each one is
    // turned round.
    size_t n = pub.size() / 2;
    Bytes x = reversed(Bytes(pub.begin(), pub.begin() + n));
    Bytes y = reversed(Bytes(pub.begin() + n, pub.end()));
    x.insert(x.end(), y.begin(), y.end());
    return x;
}

}  // namespace

// Appendix A.1 (256-bit) and A.2 (512-bit): Q = d x G, (r, s) for the
// example's e and k, and verification.
TEST(GostR3410, StandardExamples)
{
    enginetest::ReadyInstance ready;
    auto blocks = testsupport::readVectors("gost3410-2012.txt");
    // Without the count, a vector file that came back empty would let the loop below pass without
    // testing anything.
    ASSERT_EQ(blocks.size(), 2u);
    for (const auto& v : blocks) {
        SCOPED_TRACE(v.at("name"));
        FpCurve curve = curveFrom(v);
        const u64 n = curve.bits / 8;
        Bytes d = fromHex(v.at("d"));
        // The OID just names a built-in curve of the right size. The calls below are given the
        // vector's own curve record, so the key's named curve is not the one the expected numbers
        // belong to.
        _secretKey* key = keyWithScalar(ready.get(), n == 64 ? 6 : 4, d, n == 64 ? TC26_512_A : TC26_256_A);
        ASSERT_NE(key, nullptr);
        Bytes pub(2 * n);
        ASSERT_EQ(PublicKeyOnCurve(ready.get(), key, &curve, pub.data()), GK_SUCCESS);
        EXPECT_EQ(toHex(pub), v.at("qx") + v.at("qy"));

        Bytes e = fromHex(v.at("e"));
        Bytes k = fromHex(v.at("k"));
        Bytes sig(2 * n);
        // The example's k is passed in explicitly. With a random k the signature would verify but
        // could not be compared with the published r and s.
        ASSERT_EQ(SignHashOnCurve(ready.get(), key, &curve, e.data(), sig.data(), k.data()), GK_SUCCESS);
        EXPECT_EQ(toHex(sig), v.at("r") + v.at("s"));
        EXPECT_EQ(VerifyHashOnCurve(ready.get(), pub.data(), e.data(), sig.data(), &curve), GK_SUCCESS);
        // Flipping the lowest bit of e leaves the input well formed, so the answer must be
        // GK_FAIL, a signature that does not match, and not one of the error codes.
        Bytes other = e;
        other.back() ^= 1;
        EXPECT_EQ(VerifyHashOnCurve(ready.get(), pub.data(), other.data(), sig.data(), &curve), GK_FAIL);
        DeleteKey(ready.get(), key);
    }

    // The same example through the exports on the built-in test curve.
    const auto& a1 = testsupport::findVector(blocks, "gost3410-2012-a1");
    Bytes d = fromHex(a1.at("d"));
    Bytes mask = randomBytes(32);
    // With the top bit cleared the mask is below 2^255, and so below the example's q, which lies
    // just above 2^255. An unrestricted random value could exceed it.
    mask[0] &= 0x7F;
    _secretKey* key = CreatePrivateKey(ready.get(), d.data(), 32, mask.data(), 32, "test", 4);
    ASSERT_NE(key, nullptr);
    Bytes pub = publicKeyOf(ready.get(), key);
    EXPECT_EQ(toHex(pub), a1.at("qx") + a1.at("qy"));
    Bytes e = fromHex(a1.at("e"));
    Bytes sig(64);
    ASSERT_EQ(GostR3410_SignHash(ready.get(), key, e.data(), sig.data()), GK_SUCCESS);
    EXPECT_EQ(toHex(sig), a1.at("r") + a1.at("s")) << "fixed k on the test curve";
    EXPECT_EQ(GostR3410_VerifyHash(ready.get(), pub.data(), e.data(), sig.data(), "test"), GK_SUCCESS);
    // Ties the helper to a published value. The later GostR3410_Verify calls get their key from
    // this helper, so an error in it would otherwise look like an error in the engine.
    EXPECT_EQ(toHex(littleEndianCoordinates(pub)), a1.at("public_key_le"));
    DeleteKey(ready.get(), key);
}

// Every built-in curve: message and digest signatures verify, changed inputs do not.
TEST(GostR3410, RoundTripsOnBuiltInCurves)
{
    enginetest::ReadyInstance ready;
    struct Row {
        const char* curve;
        KeyTypes type;
    } rows[] = {
        {TC26_256_A, KEY_TYPE_GOSTR3410_2012_256_SIGN}, {TC26_256_B, KEY_TYPE_GOSTR3410_2012_256_EXCHANGE},
        {TC26_256_C, KEY_TYPE_GOSTR3410_2012_256_SIGN}, {TC26_256_D, KEY_TYPE_GOSTR3410_2012_256_SIGN},
        {CRYPTOPRO_A, KEY_TYPE_GOSTR3410_2001},         {"1.2.643.2.2.36.0", KEY_TYPE_GOSTR3410_2012_256_SIGN},
        {TC26_512_A, KEY_TYPE_GOSTR3410_2012_512},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.curve);
        u32 error = 0;
        _secretKey* key = CreateKey(ready.get(), r.type, r.curve, &error);
        ASSERT_NE(key, nullptr) << error;
        Bytes pub = publicKeyOf(ready.get(), key);
        const size_t n = pub.size() / 2;
        // The expected width follows from the type alone: type 6 has 64-byte coordinates, the
        // other types in the table 32-byte ones. The digest and signature sizes below are built on
        // n.
        ASSERT_EQ(n, r.type == 6 ? 64u : 32u);
        EXPECT_EQ(PointOnCurve(ready.get(), pub.data(), pub.size(), r.curve), GK_SUCCESS);

        Bytes message = randomBytes(100);
        u64 sigLength = 0;
        u8* sig = GostR3410_Sign(ready.get(), key, message.data(), message.size(), &sigLength, &error);
        ASSERT_NE(sig, nullptr) << error;
        ASSERT_EQ(sigLength, 2 * n);
        Bytes signature(sig, sig + sigLength);
        free(sig);
        // The two verification exports want different byte orders. GostR3410_Verify takes each
        // coordinate little-endian, while GostR3410_VerifyHash below takes pub as CreatePublicKey
        // returned it. Swapping them would give a different point.
        Bytes le = littleEndianCoordinates(pub);
        EXPECT_EQ(GostR3410_Verify(ready.get(), r.type, le.data(), message.data(), message.size(), signature.data(),
                                   r.curve),
                  GK_SUCCESS);
        Bytes changed = message;
        changed[17] ^= 0x01;
        EXPECT_EQ(GostR3410_Verify(ready.get(), r.type, le.data(), changed.data(), changed.size(), signature.data(),
                                   r.curve),
                  GK_FAIL);

        Bytes digest = randomBytes(n);
        Bytes first(2 * n), second(2 * n);
        ASSERT_EQ(GostR3410_SignHash(ready.get(), key, digest.data(), first.data()), GK_SUCCESS);
        ASSERT_EQ(GostR3410_SignHash(ready.get(), key, digest.data(), second.data()), GK_SUCCESS);
        // Signing one digest twice gives equal results exactly when k repeats. That must not
        // happen outside the test curve: two signatures over different digests with the same k are
        // enough to solve for the private key.
        EXPECT_NE(first, second) << "random k";
        EXPECT_EQ(GostR3410_VerifyHash(ready.get(), pub.data(), digest.data(), first.data(), r.curve), GK_SUCCESS);
        EXPECT_EQ(GostR3410_VerifyHash(ready.get(), pub.data(), digest.data(), second.data(), r.curve), GK_SUCCESS);
        Bytes badSig = first;
        // Offset n + 3 lies in the second half, so s is damaged while r stays intact. For n = 32
        // this is byte 35 of 64.
        badSig[n + 3] ^= 0x40;
        EXPECT_EQ(GostR3410_VerifyHash(ready.get(), pub.data(), digest.data(), badSig.data(), r.curve), GK_FAIL);
        DeleteKey(ready.get(), key);
    }
}

// GostR3410_Verify takes its key in the opposite byte order to GostR3410_VerifyHash, so a
// conversion is needed somewhere. Done in the caller's buffer it would pass the first time and
// fail the second, which is why the call is repeated with the buffers compared after each round.
TEST(GostR3410, VerifyLeavesTheCallersBuffers)
{
    enginetest::ReadyInstance ready;
    u32 error = 0;
    _secretKey* key = CreateKey(ready.get(), KEY_TYPE_GOSTR3410_2012_256_SIGN, TC26_256_A, &error);
    ASSERT_NE(key, nullptr);
    Bytes le = littleEndianCoordinates(publicKeyOf(ready.get(), key));
    Bytes message = randomBytes(33);
    u64 sigLength = 0;
    u8* sig = GostR3410_Sign(ready.get(), key, message.data(), message.size(), &sigLength, &error);
    ASSERT_NE(sig, nullptr);
    Bytes signature(sig, sig + sigLength);
    free(sig);
    const Bytes keyBefore = le, sigBefore = signature;
    for (int i = 0; i < 2; ++i) {  // a second call sees the same inputs
        EXPECT_EQ(GostR3410_Verify(ready.get(), KEY_TYPE_GOSTR3410_2012_256_SIGN, le.data(), message.data(),
                                   message.size(), signature.data(), TC26_256_A),
                  GK_SUCCESS);
        EXPECT_EQ(le, keyBefore);
        EXPECT_EQ(signature, sigBefore);
    }
    DeleteKey(ready.get(), key);
}

TEST(GostR3410, EdgeCases)
{
    enginetest::ReadyInstance ready;
    auto a1 = testsupport::findVector(testsupport::readVectors("gost3410-2012.txt"), "gost3410-2012-a1");
    Bytes d = fromHex(a1.at("d"));
    Bytes mask(32, 0);
    // 7 is a small mask that is accepted; 0 and 1 are refused further down.
    mask[31] = 7;
    _secretKey* key = CreatePrivateKey(ready.get(), d.data(), 32, mask.data(), 32, "test", 4);
    ASSERT_NE(key, nullptr);
    Bytes pub = publicKeyOf(ready.get(), key);
    Bytes q = fromHex(a1.at("q"));

    // A digest of 0 or of q signs as e = 1; a digest of 1 verifies it.
    Bytes zero(32, 0), one(32, 0);
    one[31] = 1;
    Bytes sig(64);
    ASSERT_EQ(GostR3410_SignHash(ready.get(), key, zero.data(), sig.data()), GK_SUCCESS);
    EXPECT_EQ(GostR3410_VerifyHash(ready.get(), pub.data(), one.data(), sig.data(), "test"), GK_SUCCESS);
    // q is 0 modulo q, so as a digest it falls under the same rule as zero and is replaced by 1.
    // The signature made for the zero digest therefore verifies for it too.
    EXPECT_EQ(GostR3410_VerifyHash(ready.get(), pub.data(), q.data(), sig.data(), "test"), GK_SUCCESS);
    Bytes again(64);
    // Because k is fixed on the test curve, equal signatures mean that equal values of e were
    // signed. This shows the replacement by 1 on the signing side, without relying on
    // verification.
    ASSERT_EQ(GostR3410_SignHash(ready.get(), key, q.data(), again.data()), GK_SUCCESS);
    EXPECT_EQ(again, sig) << "the test curve's fixed k";

    // r or s zero, or replaced by r + q and s + q (both still fit in 32 bytes here).
    Bytes e = fromHex(a1.at("e"));
    Bytes good = fromHex(a1.at("r") + a1.at("s"));
    // The untouched pair has to verify first; otherwise the refusals below would prove nothing
    // about the changes made to r and s.
    ASSERT_EQ(GostR3410_VerifyHash(ready.get(), pub.data(), e.data(), good.data(), "test"), GK_SUCCESS);
    // Adds q to a 32-byte big-endian number from the last byte to the first. For example, 0xFF +
    // 0x01 stores 0x00 and carries 1. The final carry must be 0, as a lost carry would leave a
    // number that is no longer congruent to the original modulo q.
    auto plusQ = [&](Bytes value) {
        unsigned carry = 0;
        for (int i = 31; i >= 0; --i) {
            unsigned sum = value[i] + q[i] + carry;
            value[i] = static_cast<u8>(sum);
            carry = sum >> 8;
        }
        EXPECT_EQ(carry, 0u);
        return value;
    };
    Bytes r(good.begin(), good.begin() + 32), s(good.begin() + 32, good.end());
    // The zero cases break the lower bound on r and s, the + q cases the upper one. r + q equals r
    // modulo q, so a verifier that reduced before checking the range would accept a second form of
    // the same signature.
    struct Case {
        const char* what;
        Bytes sig;
    } cases[] = {
        {"r = 0", [&] { Bytes b = zero; b.insert(b.end(), s.begin(), s.end()); return b; }()},
        {"s = 0", [&] { Bytes b = r; b.insert(b.end(), zero.begin(), zero.end()); return b; }()},
        {"r + q", [&] { Bytes b = plusQ(r); b.insert(b.end(), s.begin(), s.end()); return b; }()},
        {"s + q", [&] { Bytes b = r; Bytes t = plusQ(s); b.insert(b.end(), t.begin(), t.end()); return b; }()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GostR3410_VerifyHash(ready.get(), pub.data(), e.data(), c.sig.data(), "test"), GK_FAIL) << c.what;
    }

    // A public key off the curve is a failure, not a false signature.
    Bytes offCurve = pub;
    // Byte 63 is the last byte of y, so x stays as it was and y moves by one.
    offCurve[63] ^= 1;
    EXPECT_EQ(GostR3410_VerifyHash(ready.get(), offCurve.data(), e.data(), good.data(), "test"),
              GK_ERROR_POINT_NOT_ON_CURVE);
    // The same bad point in the other byte order. The digest serves as a 32-byte message here; its
    // content does not matter, because the point is refused whatever was signed.
    Bytes le = littleEndianCoordinates(offCurve);
    EXPECT_EQ(GostR3410_Verify(ready.get(), KEY_TYPE_GOSTR3410_2012_256_SIGN, le.data(), e.data(), 32, good.data(),
                               "test"),
              GK_ERROR_POINT_NOT_ON_CURVE);

    // Type and curve that do not fit.
    u32 error = 0;
    _secretKey* k512 = CreateKey(ready.get(), KEY_TYPE_GOSTR3410_2012_512, TC26_512_A, &error);
    ASSERT_NE(k512, nullptr);
    Bytes pub512 = publicKeyOf(ready.get(), k512);
    _secretKey* wrong = keyWithScalar(ready.get(), 6, randomBytes(64), TC26_512_A);
    ASSERT_NE(wrong, nullptr);
    // CreateKey refuses a 512-bit type with a 256-bit curve, so the mismatch is made by hand on a
    // finished key. The old name is released with free, and the new one comes from strdup because
    // the key must own heap memory and not a literal.
    free(wrong->curve);
    wrong->curve = strdup(TC26_256_A);
    EXPECT_EQ(GostR3410_SignHash(ready.get(), wrong, e.data(), sig.data()), GK_ERROR_BAD_ARGS);
    // The mismatch must be noticed from type and curve alone. sig holds 64 bytes while a 512-bit
    // signature has 128, so reading it by the type's size would run past its end.
    EXPECT_EQ(GostR3410_Verify(ready.get(), KEY_TYPE_GOSTR3410_2012_512, pub512.data(), e.data(), 32, sig.data(),
                               TC26_256_A),
              GK_ERROR_BAD_ARGS);
    EXPECT_EQ(GostR3410_Verify(ready.get(), KEY_TYPE_GOSTR3410_2012_256_SIGN, pub512.data(), e.data(), 32,
                               sig.data(), TC26_512_A),
              GK_ERROR_BAD_ARGS);
    EXPECT_EQ(GostR3410_Verify(ready.get(), static_cast<KeyTypes>(2), pub.data(), e.data(), 32, sig.data(), "test"),
              GK_ERROR_BAD_ARGS);
    // An unknown curve answers GK_ERROR_LIBRARY here, whereas CreateKey answers GK_ERROR_BAD_ARGS
    // for one (see CreateKeyRefusals). Callers that tell the codes apart depend on this
    // difference.
    EXPECT_EQ(GostR3410_VerifyHash(ready.get(), pub.data(), e.data(), sig.data(), "1.2.3"), GK_ERROR_LIBRARY)
        << "unknown curve";
    DeleteKey(ready.get(), wrong);
    DeleteKey(ready.get(), k512);

    // Pairs that are refused: mask 0, mask 1, scalar 0, wrong lengths, symmetric type.
    Bytes maskOne = one;
    EXPECT_EQ(CreatePrivateKey(ready.get(), d.data(), 32, zero.data(), 32, TC26_256_A, 4), nullptr);
    // With mask 1 the share would be the scalar itself, as in keyWithScalar, so the key would be
    // stored without any masking.
    EXPECT_EQ(CreatePrivateKey(ready.get(), d.data(), 32, maskOne.data(), 32, TC26_256_A, 4), nullptr);
    EXPECT_EQ(CreatePrivateKey(ready.get(), zero.data(), 32, mask.data(), 32, TC26_256_A, 4), nullptr);
    EXPECT_EQ(CreatePrivateKey(ready.get(), d.data(), 31, mask.data(), 32, TC26_256_A, 4), nullptr);
    EXPECT_EQ(CreatePrivateKey(ready.get(), d.data(), 32, mask.data(), 32, TC26_256_A, 2), nullptr);
    EXPECT_EQ(CreatePrivateKey(ready.get(), d.data(), 32, mask.data(), 32, "1.2.3", 4), nullptr);

    // Null arguments.
    EXPECT_EQ(GostR3410_SignHash(ready.get(), nullptr, e.data(), sig.data()), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(GostR3410_VerifyHash(ready.get(), nullptr, e.data(), sig.data(), "test"), GK_ERROR_BAD_ARGS);
    u64 length = 0;
    // Without an error pointer the reason cannot be reported, so the call is refused even though
    // its other arguments are valid.
    EXPECT_EQ(GostR3410_Sign(ready.get(), key, e.data(), 32, &length, nullptr), nullptr);
    EXPECT_EQ(GostR3410_Sign(ready.get(), key, nullptr, 32, &length, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    EXPECT_EQ(CreatePublicKey(ready.get(), nullptr, &length, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    DeleteKey(ready.get(), key);
}

// Random source that disturbs the pool's path counter on request, as a
// fault during the scalar multiplication would.
namespace {
// Shared by the random source and the test. It must be false while a key is created and during the
// first signature, since a disturbed counter would spoil those too.
bool disturbPath = false;
u32 disturbingRandom(_cryptoLibraryInstance* instance, void* buffer, u64 length)
{
    if (disturbPath && instance != nullptr) {
        // Each draw of random bytes while the flag is set moves the counter by one, so it no
        // longer has the value the signing code expects. The instance is tested first because the
        // pool is reached through it.
        GetBigIntPool(instance)->pathCounter += 1;
    }
    return gostkern_internal::SystemRandomBytes(instance, buffer, length);
}
}  // namespace

TEST(GostR3410, PathCounterMismatchBlocksAndWipes)
{
    const char* curves[] = {TC26_256_A, TC26_512_A};
    for (const char* oid : curves) {
        // A fresh instance for each curve is needed, because the provoked fault blocks the
        // instance for good.
        enginetest::ReadyInstance ready(disturbingRandom);
        u32 error = 0;
        KeyTypes type = std::string(oid) == TC26_512_A ? KEY_TYPE_GOSTR3410_2012_512 : KEY_TYPE_GOSTR3410_2012_256_SIGN;
        _secretKey* key = CreateKey(ready.get(), type, oid, &error);
        ASSERT_NE(key, nullptr);
        const size_t n = type == 6 ? 64 : 32;
        Bytes digest = randomBytes(n);
        Bytes sig(2 * n, 0xEE);
        // This success leaves a real signature in sig. The zeros found after the next call must
        // therefore have been written by that failing call.
        ASSERT_EQ(GostR3410_SignHash(ready.get(), key, digest.data(), sig.data()), GK_SUCCESS);
        disturbPath = true;
        EXPECT_EQ(GostR3410_SignHash(ready.get(), key, digest.data(), sig.data()), GK_ERROR_CALCULATION) << oid;
        disturbPath = false;
        EXPECT_EQ(sig, Bytes(2 * n, 0)) << "the written signature is wiped";
        EXPECT_NE(IsLibraryInitialized(ready.get()), GK_SUCCESS) << "the instance is blocked";
        // The random source behaves again by now, yet signing is still refused. The code changes
        // from GK_ERROR_CALCULATION for the fault itself to GK_ERROR_LIBRARY for the blocked
        // instance.
        EXPECT_EQ(GostR3410_SignHash(ready.get(), key, digest.data(), sig.data()), GK_ERROR_LIBRARY);
        DeleteKey(ready.get(), key);
    }
}

namespace {
Bytes readFixture(const std::string& name)
{
    FILE* f = fopen(testsupport::dataPath("pkcs8/" + name).c_str(), "rb");
    Bytes data;
    if (f == nullptr) {
        ADD_FAILURE() << "missing fixture " << name;
        return data;
    }
    // fgetc returns an int so that the byte 0xFF can be told from EOF. With a char the read could
    // stop early inside a DER file.
    int c;
    while ((c = fgetc(f)) != EOF) {
        data.push_back(static_cast<u8>(c));
    }
    fclose(f);
    return data;
}
}  // namespace

// Fresh EC keys: type and curve must fit; the test curve is for the self-test only.
TEST(EcKeys, CreateKeyRefusals)
{
    enginetest::ReadyInstance ready;
    // The first two rows cross type and size, the third asks for the test curve, and the last two
    // give no curve and an OID that is not known. CreatePrivateKey does accept "test", as the
    // signing tests show; fresh random keys on it are refused.
    struct Row {
        KeyTypes type;
        const char* curve;
    } rows[] = {
        {KEY_TYPE_GOSTR3410_2012_512, TC26_256_A},
        {KEY_TYPE_GOSTR3410_2012_256_SIGN, TC26_512_A},
        {KEY_TYPE_GOSTR3410_2012_256_SIGN, "test"},
        {KEY_TYPE_GOSTR3410_2012_256_SIGN, nullptr},
        {KEY_TYPE_GOSTR3410_2012_256_SIGN, "1.2.643.7.1.2.1.1.9"},
    };
    for (const Row& r : rows) {
        u32 error = 0;
        EXPECT_EQ(CreateKey(ready.get(), r.type, r.curve, &error), nullptr) << (r.curve ? r.curve : "null");
        EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    }
    u32 error = 0;
    _secretKey* a = CreateKey(ready.get(), KEY_TYPE_GOSTR3410_2012_256_SIGN, TC26_256_A, &error);
    _secretKey* b = CreateKey(ready.get(), KEY_TYPE_GOSTR3410_2012_256_SIGN, TC26_256_A, &error);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    // Eight 32-bit words make up the 256-bit scalar.
    EXPECT_EQ(a->words, 8u);
    EXPECT_STREQ(GetKeyCurve(a), TC26_256_A);
    EXPECT_NE(publicKeyOf(ready.get(), a), publicKeyOf(ready.get(), b));
    DeleteKey(ready.get(), a);
    DeleteKey(ready.get(), b);
}

TEST(EcKeys, FromPkcs8)
{
    enginetest::ReadyInstance ready;
    FILE* pairs = fopen(testsupport::dataPath("pkcs8/tc26-256-a.key").c_str(), "r");
    ASSERT_NE(pairs, nullptr);
    // The three values are hex strings, 64 digits for a 256-bit number. The limit of 70 characters
    // leaves room for the terminator in the 80-byte buffers.
    char d[80], x[80], y[80];
    ASSERT_EQ(fscanf(pairs, "%70s %70s %70s", d, x, y), 3);
    fclose(pairs);
    struct Row {
        const char* file;
        KeyTypes type;
        u32 status;
    } rows[] = {
        {"named-256.der", KEY_TYPE_GOSTR3410_2012_256_SIGN, GK_SUCCESS},
        {"explicit-256.der", KEY_TYPE_GOSTR3410_2012_256_EXCHANGE, GK_SUCCESS},
        {"v1-outer-public.der", KEY_TYPE_GOSTR3410_2012_256_SIGN, GK_SUCCESS},
        {"named-512.der", KEY_TYPE_GOSTR3410_2012_512, GK_SUCCESS},
        {"null-params.der", KEY_TYPE_GOSTR3410_2012_256_SIGN, GK_ERROR_BAD_ARGS},
        {"explicit-no-cofactor.der", KEY_TYPE_GOSTR3410_2012_256_SIGN, GK_ERROR_BAD_ARGS},
        {"wrong-public.der", KEY_TYPE_GOSTR3410_2012_256_SIGN, GK_ERROR_BAD_ARGS},
        {"named-256.der", KEY_TYPE_GOSTR3410_2012_512, GK_ERROR_BAD_ARGS},
        {"named-512.der", KEY_TYPE_GOSTR3410_2012_256_SIGN, GK_ERROR_BAD_ARGS},
        {"named-256.der", static_cast<KeyTypes>(2), GK_ERROR_BAD_ARGS},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.file) + " type " + std::to_string(r.type));
        Bytes der = readFixture(r.file);
        // Parsing succeeds for the refused rows as well. The refusal comes from
        // CreateKeyFromPKCS8, which compares the contents with the requested type, so the same
        // named-256.der passes with one type and fails with another.
        _asymmetricKey* parsed = ReadPKCS8Key(der.data(), der.size());
        ASSERT_NE(parsed, nullptr);
        u32 error = 0;
        _secretKey* key = CreateKeyFromPKCS8(ready.get(), r.type, parsed, &error);
        EXPECT_EQ(error, r.status);
        if (r.status == GK_SUCCESS) {
            ASSERT_NE(key, nullptr);
            EXPECT_EQ(key->type, static_cast<u32>(r.type));
            Bytes pub = publicKeyOf(ready.get(), key);
            // The text file belongs to the 256-bit fixtures. A 512-bit key gives 128 bytes and has
            // nothing to be compared with here.
            if (pub.size() == 64) {
                EXPECT_EQ(toHex(pub), std::string(x) + y) << "the fixture's public key";
            }
        } else {
            EXPECT_EQ(key, nullptr);
        }
        // In the refused rows key is null here, so DeleteKey is relied on to accept null. The
        // parsed structure is released separately in both cases.
        DeleteKey(ready.get(), key);
        FreeAsymmetricKey(parsed);
    }
    u32 error = 0;
    EXPECT_EQ(CreateKeyFromPKCS8(ready.get(), KEY_TYPE_GOSTR3410_2012_256_SIGN, nullptr, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
}

namespace {
// True when the pool's blocks hold the two words at the top of value (big-endian bytes).
bool poolHolds(_cryptoLibraryInstance* instance, const Bytes& value)
{
    _bigIntPool* pool = GetBigIntPool(instance);
    // The first eight bytes become two 32-bit words: 01 02 03 04 gives 0x01020304. Two adjacent
    // words make a chance match unlikely, and they find a value even when the rest of it has been
    // overwritten. The value must have at least eight bytes.
    u32 a = (u32(value[0]) << 24) | (u32(value[1]) << 16) | (u32(value[2]) << 8) | value[3];
    u32 b = (u32(value[4]) << 24) | (u32(value[5]) << 16) | (u32(value[6]) << 8) | value[7];
    struct Block {
        const u32* words;
        // The factors 35 and 28 give the length of the two blocks in units of maxWords. They have
        // to follow the pool's layout: too small and part of it goes unscanned, too large and the
        // scan reads past the end.
        u64 count;
    } blocks[] = {{pool->blockA, u64(pool->maxWords) * 35}, {pool->blockB, u64(pool->maxWords) * 28}};
    for (const Block& block : blocks) {
        for (u64 i = 0; i + 1 < block.count; ++i) {
            if (block.words[i] == a && block.words[i + 1] == b) {
                return true;
            }
        }
    }
    return false;
}
// Writes each word with its top byte first and keeps the word order, so poolHolds turns the first
// eight bytes back into words[0] and words[1].
Bytes wordsAsBytes(const u32* words, u64 count)
{
    Bytes out;
    for (u64 i = 0; i < count; ++i) {
        for (int s = 24; s >= 0; s -= 8) {
            out.push_back(static_cast<u8>(words[i] >> s));
        }
    }
    return out;
}
}  // namespace

// After every operation on a secret the pool holds neither the scalar nor a share.
TEST(GostR3410, PoolHoldsNoSecretAfterwards)
{
    enginetest::ReadyInstance ready;
    auto a1 = testsupport::findVector(testsupport::readVectors("gost3410-2012.txt"), "gost3410-2012-a1");
    Bytes d = fromHex(a1.at("d"));
    Bytes mask = fromHex(a1.at("k"));  // any valid mask
    _secretKey* key = CreatePrivateKey(ready.get(), d.data(), 32, mask.data(), 32, TC26_256_A, 4);
    ASSERT_NE(key, nullptr);
    // Copies are taken before the first check, so the scan looks for the values the key started
    // with: the scalar, the stored share and mask, and the mask as it was passed in.
    const Bytes secrets[] = {d, wordsAsBytes(key->share, 8), wordsAsBytes(key->mask, 8), mask};
    auto clean = [&](const char* after) {
        for (const Bytes& s : secrets) {
            EXPECT_FALSE(poolHolds(ready.get(), s)) << after;
        }
    };
    clean("CreatePrivateKey");
    Bytes pub = publicKeyOf(ready.get(), key);
    clean("CreatePublicKey");
    Bytes digest = randomBytes(32), sig(64);
    ASSERT_EQ(GostR3410_SignHash(ready.get(), key, digest.data(), sig.data()), GK_SUCCESS);
    clean("GostR3410_SignHash");
    Bytes out(32);
    // The key agrees with its own public key. The result is not compared with anything; the call
    // just has to run the scalar through the pool.
    ASSERT_EQ(GostR3410_2012_VKO(ready.get(), key, pub.data(), nullptr, 0, 1, out.data()), GK_SUCCESS);
    clean("GostR3410_2012_VKO");
    Bytes stored = randomBytes(32);
    // A leading byte of 0x01 makes the value nonzero and keeps it below 2^249, well under the
    // order of this curve.
    stored[0] = 0x01;
    ASSERT_EQ(RemoveOldMask(ready.get(), key, stored.data()), GK_SUCCESS);
    clean("RemoveOldMask");
    // The scan itself finds a value that is there.
    _bigIntPool* pool = GetBigIntPool(ready.get());
    // Loads d into a work slot the way the engine does and expects the scan to see it. If
    // poolHolds assumed the wrong word order or range, the checks above would pass whatever the
    // pool held, and this line would expose it.
    BytesToBigInt(d.data(), 32, pool->width, BigIntSlot(pool, SLOT_WORK));
    EXPECT_TRUE(poolHolds(ready.get(), d));
    DeleteKey(ready.get(), key);
}
