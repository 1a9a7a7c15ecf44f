// VKO, KEG and key transport.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "CryptoLibrary/Der.h"
#include "CryptoLibrary/GostR3410/GostR3410.h"
#include "CryptoLibrary/Keys.h"
#include "EngineTestSupport.h"
#include "Hex.h"
#include "KeyTestSupport.h"
#include "Vectors.h"

using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::reversed;
using testsupport::toHex;
using namespace enginetest;

namespace {

// The caller owns the key and must pass it to DeleteKey. A failure is recorded with EXPECT because
// ASSERT cannot be used in a function that returns a value; the null key is still returned.
_secretKey* ecKey(_cryptoLibraryInstance* instance, KeyTypes type, const char* curve)
{
    u32 error = 0;
    _secretKey* key = CreateKey(instance, type, curve, &error);
    EXPECT_NE(key, nullptr) << error;
    return key;
}

// Returns the derived bytes, 32 or 64 by digest size, or an empty result on failure. Tests of a
// refusal pass status to learn the exact code.
Bytes vko(_cryptoLibraryInstance* instance, _secretKey* key, const Bytes& peer, const u8* ukm, u32 ukmLength,
          bool size256, u32* status = nullptr)
{
    Bytes out(size256 ? 32 : 64);
    u32 s = GostR3410_2012_VKO(instance, key, peer.data(), ukm, ukmLength, size256 ? 1 : 0, out.data());
    if (status != nullptr) {
        *status = s;
    }
    return s == GK_SUCCESS ? out : Bytes();
}

}  // namespace

// The VKO_GOSTR3410_2012_256 and _512 examples of RFC 7836 (512-bit keys).
TEST(Vko, PublishedExamples)
{
    enginetest::ReadyInstance ready;
    for (const auto& v : testsupport::readVectors("vko.txt")) {
        std::string name = v.at("name");
        if (name == "vko-2001") {
            continue;  // GOST R 34.11-94 KEK of the 2001 scheme: not this function
        }
        SCOPED_TRACE(name);
        Bytes prvA = fromHex(v.at("prv_a_num"));
        // The key is handed over as two 64-byte shares, the private number and a big-endian 1. The
        // public key check below shows that this pair stands for the private number itself.
        Bytes one(64, 0);
        one[63] = 1;
        u32 error = 0;
        _secretKey* a = CreateKeyFromShares(ready.get(), 6, prvA.data(), one.data(), 64, TC26_512_A, &error);
        ASSERT_NE(a, nullptr);
        // The vectors store the coordinates in another byte form than the engine, so both public
        // keys are converted before they are compared or used.
        Bytes pubA = swapCoordinates(fromHex(v.at("pub_a_le")));
        EXPECT_EQ(publicKeyOf(ready.get(), a), pubA);
        Bytes pubB = swapCoordinates(fromHex(v.at("pub_b_le")));
        // The UKM is taken big-endian: the example's number, most significant byte first.
        Bytes ukm = fromHex(v.at("ukm_num"));
        bool size256 = name == "vko-2012-256";
        if (!size256) {
            // Zeros in front of a big-endian number leave its value alone, so the 8 bytes of the
            // example grow to the 16 that the 512-bit digest requires.
            ukm.insert(ukm.begin(), 8, 0);  // 16 bytes for the 512-bit digest, same number
        }
        Bytes kek = vko(ready.get(), a, pubB, ukm.data(), static_cast<u32>(ukm.size()), size256, &error);
        EXPECT_EQ(error, GK_SUCCESS);
        EXPECT_EQ(toHex(kek), v.at("kek"));
        Bytes printed = fromHex(v.at("ukm_le"));  // the example's UKM bytes as printed
        if (!size256) {
            // Padded in the same way, so that the different result comes from the byte order and
            // not from a refused length.
            printed.insert(printed.begin(), 8, 0);
        }
        EXPECT_NE(toHex(vko(ready.get(), a, pubB, printed.data(), static_cast<u32>(printed.size()), size256)),
                  v.at("kek"))
            << "the printed bytes are the UKM least significant byte first";

        Bytes prvB = fromHex(v.at("prv_b_num"));
        _secretKey* b = CreateKeyFromShares(ready.get(), 6, prvB.data(), one.data(), 64, TC26_512_A, &error);
        ASSERT_NE(b, nullptr);
        // The other side, with its own private number and the public key of A, must arrive at the
        // same published value.
        EXPECT_EQ(toHex(vko(ready.get(), b, pubA, ukm.data(), static_cast<u32>(ukm.size()), size256)), v.at("kek"));
        DeleteKey(ready.get(), a);
        DeleteKey(ready.get(), b);
    }
}

// Fresh keys on each curve show that both sides agree. The refusals that follow reuse the same
// pair, so a single argument is wrong in each call.
TEST(Vko, SymmetryDefaultUkmAndRefusals)
{
    enginetest::ReadyInstance ready;
    const char* curves[] = {TC26_256_A, TC26_256_B, TC26_512_A};
    for (const char* curve : curves) {
        SCOPED_TRACE(curve);
        KeyTypes type = std::string(curve) == TC26_512_A ? KEY_TYPE_GOSTR3410_2012_512
                                                         : KEY_TYPE_GOSTR3410_2012_256_EXCHANGE;
        _secretKey* a = ecKey(ready.get(), type, curve);
        _secretKey* b = ecKey(ready.get(), type, curve);
        Bytes pubA = publicKeyOf(ready.get(), a), pubB = publicKeyOf(ready.get(), b);
        Bytes ukm = systemRandomBytes(16);
        // The digest size is chosen apart from the curve: keys on the 256-bit curves are also
        // asked for 64 bytes.
        for (bool size256 : {true, false}) {
            Bytes ab = vko(ready.get(), a, pubB, ukm.data(), 16, size256);
            EXPECT_EQ(ab.size(), size256 ? 32u : 64u);
            EXPECT_EQ(ab, vko(ready.get(), b, pubA, ukm.data(), 16, size256));
        }
        // Leaving the UKM out means the number 1, written here as 8 big-endian bytes.
        Bytes one = fromHex("0000000000000001");
        EXPECT_EQ(vko(ready.get(), a, pubB, nullptr, 0, true), vko(ready.get(), a, pubB, one.data(), 8, true));
        u32 status = 0;
        // Seven is one byte below the shortest UKM used above for 32 bytes of output; for 64 bytes
        // of output 15 is refused where 16 worked.
        vko(ready.get(), a, pubB, ukm.data(), 7, true, &status);
        EXPECT_EQ(status, GK_ERROR_BAD_ARGS) << "UKM of 7 bytes";
        vko(ready.get(), a, pubB, ukm.data(), 15, false, &status);
        EXPECT_EQ(status, GK_ERROR_BAD_ARGS) << "UKM of 15 bytes for the 512-bit digest";
        // The length is valid here, so the refusal comes from the value and has its own code,
        // GK_FAIL instead of GK_ERROR_BAD_ARGS.
        Bytes zero(16, 0);
        vko(ready.get(), a, pubB, zero.data(), 16, true, &status);
        EXPECT_EQ(status, GK_FAIL) << "UKM 0 gives k = 0";
        Bytes off = pubB;
        off.back() ^= 1;
        vko(ready.get(), a, off, ukm.data(), 16, true, &status);
        EXPECT_EQ(status, GK_ERROR_BAD_ARGS) << "peer off the curve";
        DeleteKey(ready.get(), a);
        DeleteKey(ready.get(), b);
    }
}

TEST(Keg, LengthsAndAgreement)
{
    enginetest::ReadyInstance ready;
    for (const char* curve : {TC26_256_A, TC26_512_A}) {
        SCOPED_TRACE(curve);
        KeyTypes type = std::string(curve) == TC26_512_A ? KEY_TYPE_GOSTR3410_2012_512
                                                         : KEY_TYPE_GOSTR3410_2012_256_EXCHANGE;
        _secretKey* a = ecKey(ready.get(), type, curve);
        _secretKey* b = ecKey(ready.get(), type, curve);
        Bytes pubA = publicKeyOf(ready.get(), a), pubB = publicKeyOf(ready.get(), b);
        // Forty random bytes allow the same H to be passed with two different lengths below.
        Bytes h = systemRandomBytes(40);
        u32 error = 0;
        u8* ab = KEG(ready.get(), a, pubB.data(), h.data(), 32, &error);
        ASSERT_NE(ab, nullptr) << error;
        // This side passes 40 bytes of H where the first passed 32, so equal results show both the
        // agreement of the keys and that the longer tail is ignored.
        u8* ba = KEG(ready.get(), b, pubA.data(), h.data(), 40, &error);
        ASSERT_NE(ba, nullptr);
        EXPECT_EQ(toHex(ab, 64), toHex(ba, 64)) << "bytes of H after the 24th change nothing";
        Bytes h2 = h;
        h2[20] ^= 1;  // the KDF seed on 256-bit curves, past the UKM on the 512-bit one
        u8* other = KEG(ready.get(), a, pubB.data(), h2.data(), 32, &error);
        ASSERT_NE(other, nullptr);
        // The results must be equal exactly when the curve is the 512-bit one. On a 256-bit curve
        // byte 20 is used, so changing it has to change the output.
        EXPECT_EQ(toHex(other, 64) == toHex(ab, 64), type == KEY_TYPE_GOSTR3410_2012_512);
        // Each result is a separate 64-byte heap buffer that the caller releases with free.
        free(ab);
        free(ba);
        free(other);
        // One byte less than the 32 accepted above.
        EXPECT_EQ(KEG(ready.get(), a, pubB.data(), h.data(), 31, &error), nullptr);
        EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
        // The error pointer is required: without it the call returns null even though the other
        // arguments are good.
        EXPECT_EQ(KEG(ready.get(), a, pubB.data(), h.data(), 32, nullptr), nullptr);
        DeleteKey(ready.get(), a);
        DeleteKey(ready.get(), b);
    }
}

namespace {

// The outcome of one creation: on failure der stays empty and error says why.
struct Transport {
    Bytes der;
    u32 error = 0;
};

Transport createTransport(_cryptoLibraryInstance* instance, _secretKey* key, const Bytes& recipient,
                          const char* curve)
{
    Transport t;
    u64 length = 0;
    // The engine returns a heap buffer with its length. It is copied into the vector and freed at
    // once, so callers of this helper have nothing to release.
    u8* der = Create_GostR3410_2012_KeyTransport(instance, key, recipient.data(), curve, &length, &t.error);
    if (der != nullptr) {
        t.der.assign(der, der + length);
        free(der);
    }
    return t;
}

// der is taken by value, so the caller's transport stays intact. at() throws on an offset outside
// the data instead of writing there.
Bytes flipped(Bytes der, size_t at)
{
    der.at(at) ^= 0x01;
    return der;
}

// On success the caller owns the returned key; a refusal gives null with the reason in error.
_secretKey* decompose(_cryptoLibraryInstance* instance, const Bytes& der, _secretKey* key, u32* error)
{
    return Decompose_GostR3410_2012_KeyTransport(instance, der.data(), der.size(), key, error);
}

}  // namespace

// Walks through a transport element by element, with at as the offset of the next unread byte, and
// then opens it with the recipient's key. The rows cover both key sizes and, for 256 bits, an
// exchange key and a signing key.
TEST(KeyTransport, RoundTripsAndLayout)
{
    enginetest::ReadyInstance ready;
    struct Row {
        const char* curve;
        KeyTypes recipientType;
        const char* algorithm;
        const char* digest;
    } rows[] = {
        {TC26_256_A, KEY_TYPE_GOSTR3410_2012_256_EXCHANGE, "1.2.643.7.1.1.1.1", "1.2.643.7.1.1.2.2"},
        {"1.2.643.2.2.35.1", KEY_TYPE_GOSTR3410_2012_256_SIGN, "1.2.643.7.1.1.1.1", "1.2.643.7.1.1.2.2"},
        {TC26_512_A, KEY_TYPE_GOSTR3410_2012_512, "1.2.643.7.1.1.1.2", "1.2.643.7.1.1.2.3"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.curve);
        const size_t n = r.recipientType == KEY_TYPE_GOSTR3410_2012_512 ? 64 : 32;
        _secretKey* recipient = ecKey(ready.get(), r.recipientType, r.curve);
        Bytes pub = publicKeyOf(ready.get(), recipient);
        u32 error = 0;
        _secretKey* content = CreateKey(ready.get(), KEY_TYPE_GOSTR3412_2015, nullptr, &error);
        ASSERT_NE(content, nullptr);
        Transport t = createTransport(ready.get(), content, pub, r.curve);
        ASSERT_EQ(t.error, GK_SUCCESS);

        // Layout: KW of 40 bytes, the key algorithm, curve and digest, the point, U reversed.
        const u8* p = t.der.data();
        u64 left = t.der.size(), length = 0;
        // The return value is the size of the tag and length bytes, or 0 on failure, and length
        // receives the size of the contents. The outer SEQUENCE must end exactly where the buffer
        // does.
        u64 at = Asn1ReadTagLength(ASN1_SEQUENCE, p, left, &length);
        ASSERT_NE(at, 0u);
        EXPECT_EQ(at + length, t.der.size());
        // With a null output nothing is copied. The returned step covers header and contents
        // together, so adding it moves past the whole element.
        u64 step = Asn1ReadOctetString(p + at, left - at, &length, nullptr);
        ASSERT_NE(step, 0u);
        EXPECT_EQ(length, 40u);
        at += step;
        // Only the headers are added here, so the walk enters these two nested SEQUENCEs instead
        // of skipping them.
        at += Asn1ReadTagLength(ASN1_SEQUENCE, p + at, left - at, &length);
        at += Asn1ReadTagLength(ASN1_SEQUENCE, p + at, left - at, &length);
        // The null entry marks where the SEQUENCE of parameters opens, between the algorithm OID
        // and the curve and digest OIDs.
        const char* expected[] = {r.algorithm, nullptr, r.curve, r.digest};
        for (const char* oid : expected) {
            if (oid == nullptr) {
                at += Asn1ReadTagLength(ASN1_SEQUENCE, p + at, left - at, &length);
                continue;
            }
            char* text = nullptr;
            step = Asn1ReadOid(p + at, left - at, &length, &text);
            ASSERT_NE(step, 0u);
            EXPECT_STREQ(text, oid);
            free(text);
            at += step;
        }
        u8* bits = nullptr;
        step = Asn1ReadBitString(p + at, left - at, &length, &bits);
        ASSERT_NE(step, 0u);
        u64 pointLength = 0;
        // The bit string holds another OCTET STRING that must fill it completely, and its contents
        // are two coordinates of n bytes.
        EXPECT_EQ(Asn1ReadOctetString(bits, length, &pointLength, nullptr), length);
        EXPECT_EQ(pointLength, 2 * n);
        free(bits);
        at += step;
        u8* ukm = nullptr;
        step = Asn1ReadOctetString(p + at, left - at, &length, &ukm);
        ASSERT_NE(step, 0u);
        EXPECT_EQ(length, 32u);
        // The field is stored reversed, so its last byte, ukm[31], is the first byte of U.
        EXPECT_NE(ukm[31], 0) << "U[0] is never zero";
        free(ukm);
        // The UKM is the last element, so nothing may follow it.
        EXPECT_EQ(at + step, t.der.size());

        _secretKey* back = decompose(ready.get(), t.der, recipient, &error);
        ASSERT_NE(back, nullptr) << error;
        EXPECT_EQ(back->type, 2u);
        EXPECT_EQ(valueOf(back), valueOf(content));
        // A second transport of the same key to the same recipient must differ, so callers cannot
        // expect repeatable output.
        EXPECT_NE(createTransport(ready.get(), content, pub, r.curve).der, t.der) << "fresh ephemeral key and U";
        DeleteKey(ready.get(), back);
        DeleteKey(ready.get(), content);
        DeleteKey(ready.get(), recipient);
    }
}

TEST(KeyTransport, Refusals)
{
    enginetest::ReadyInstance ready;
    _secretKey* recipient = ecKey(ready.get(), KEY_TYPE_GOSTR3410_2012_256_EXCHANGE, TC26_256_A);
    // The stranger shares the curve, so its key fits the structure and fails only at the integrity
    // check. The key on another curve is refused earlier, as a bad argument.
    _secretKey* stranger = ecKey(ready.get(), KEY_TYPE_GOSTR3410_2012_256_EXCHANGE, TC26_256_A);
    _secretKey* otherCurve = ecKey(ready.get(), KEY_TYPE_GOSTR3410_2012_256_EXCHANGE, TC26_256_B);
    Bytes pub = publicKeyOf(ready.get(), recipient);
    u32 error = 0;
    _secretKey* content = CreateKey(ready.get(), KEY_TYPE_GOSTR3412_2015, nullptr, &error);
    Transport t = createTransport(ready.get(), content, pub, TC26_256_A);
    ASSERT_EQ(t.error, GK_SUCCESS);
    // The offsets in the table below rest on this: 04 stands at index 3, the length 0x28 at 4, and
    // KW itself starts at 5.
    ASSERT_EQ(toHex(t.der.data() + 3, 2), "0428") << "KW follows a three-byte outer header";

    // Creation: the test curve, a key that is not type 2, a recipient off the curve.
    EXPECT_EQ(createTransport(ready.get(), content, pub, "test").error, GK_ERROR_BAD_ARGS);
    EXPECT_EQ(createTransport(ready.get(), recipient, pub, TC26_256_A).error, GK_ERROR_BAD_ARGS);
    Bytes off = pub;
    // Byte 40 belongs to the second coordinate, as each coordinate takes 32 bytes.
    off[40] ^= 1;
    EXPECT_EQ(createTransport(ready.get(), content, off, TC26_256_A).error, GK_ERROR_BAD_ARGS);

    // The codes separate the stages: GK_ERROR_ASN1 for broken structure, GK_ERROR_PIN when the key
    // or contents do not match. The UKM element takes the last 34 bytes, so size - 5 falls inside
    // it and size - 40 in the end of the point. 0x27 is 39, and 0x88 announces eight length bytes.
    struct Case {
        const char* what;
        Bytes der;
        _secretKey* key;
        u32 status;
    } cases[] = {
        {"a byte after the UKM", [&] { Bytes d = t.der; d.push_back(0); return d; }(), recipient, GK_ERROR_BAD_ARGS},
        {"a changed byte in KW", flipped(t.der, 6), recipient, GK_ERROR_PIN},
        {"another recipient", t.der, stranger, GK_ERROR_PIN},
        {"a key on another curve", t.der, otherCurve, GK_ERROR_BAD_ARGS},
        {"a type-2 key", t.der, content, GK_ERROR_BAD_ARGS},
        {"a changed UKM", flipped(t.der, t.der.size() - 5), recipient, GK_ERROR_PIN},
        {"the point off the curve", flipped(t.der, t.der.size() - 40), recipient, GK_ERROR_POINT_NOT_ON_CURVE},
        {"KW of 39 bytes", [&] { Bytes d = t.der; d.at(4) = 0x27; return d; }(), recipient, GK_ERROR_ASN1},
        {"a hostile outer length", [&] { Bytes d = t.der; d.at(1) = 0x88; return d; }(), recipient, GK_ERROR_ASN1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(decompose(ready.get(), c.der, c.key, &error), nullptr) << c.what;
        EXPECT_EQ(error, c.status) << c.what;
    }
    // Every truncation is refused without reading past the end.
    for (size_t cut = 1; cut < t.der.size(); ++cut) {
        // The copy holds exactly cut bytes, so a read past the end leaves the allocation, where a
        // memory checker can see it.
        Bytes part(t.der.begin(), t.der.begin() + cut);
        _secretKey* got = decompose(ready.get(), part, recipient, &error);
        EXPECT_EQ(got, nullptr) << "cut at " << cut;
        EXPECT_NE(error, GK_SUCCESS);
    }
    // The loop starts at 1, so the zero length is tried here. It counts as a bad argument and not
    // as broken ASN.1.
    EXPECT_EQ(Decompose_GostR3410_2012_KeyTransport(ready.get(), t.der.data(), 0, recipient, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    _secretKey* back = decompose(ready.get(), t.der, recipient, &error);
    ASSERT_NE(back, nullptr) << "the original still opens";
    DeleteKey(ready.get(), back);
    DeleteKey(ready.get(), content);
    DeleteKey(ready.get(), otherCurve);
    DeleteKey(ready.get(), stranger);
    DeleteKey(ready.get(), recipient);
}

// Random damage (fixed seed) never crashes the reader; a transport whose
// significant bytes changed never opens.
TEST(KeyTransport, RandomDamage)
{
    // The seed fixes the sequence of damage, but keys and transport are new on each run. That is
    // why the messages print the damaged bytes along with seed and round.
    const unsigned seed = 0x7A5D;
    std::mt19937 random(seed);
    enginetest::ReadyInstance ready;
    _secretKey* recipient = ecKey(ready.get(), KEY_TYPE_GOSTR3410_2012_256_EXCHANGE, TC26_256_A);
    Bytes pub = publicKeyOf(ready.get(), recipient);
    u32 error = 0;
    _secretKey* content = CreateKey(ready.get(), KEY_TYPE_GOSTR3412_2015, nullptr, &error);
    Transport t = createTransport(ready.get(), content, pub, TC26_256_A);
    ASSERT_EQ(t.error, GK_SUCCESS);
    for (int round = 0; round < 600; ++round) {
        Bytes d = t.der;
        int changes = 1 + static_cast<int>(random() % 3);
        for (int i = 0; i < changes; ++i) {
            // The random value may equal the old byte, so a round can leave the transport
            // unchanged. Opening is therefore no failure in itself.
            d[random() % d.size()] = static_cast<u8>(random());
        }
        if (random() % 4 == 0) {
            // One round in four cuts the data to between 1 byte and its full size, never to
            // nothing.
            d.resize(random() % d.size() + 1);
        }
        _secretKey* got = decompose(ready.get(), d, recipient, &error);
        if (got != nullptr) {
            // Only the enclosing SEQUENCE lengths are not compared with their contents.
            EXPECT_EQ(d.size(), t.der.size()) << "seed " << seed << " round " << round << " " << toHex(d);
            // Whatever opens must give back the original key: damage may cause a refusal but never
            // a different key.
            EXPECT_EQ(valueOf(got), valueOf(content)) << "seed " << seed << " round " << round << " " << toHex(d);
            DeleteKey(ready.get(), got);
        }
    }
    DeleteKey(ready.get(), content);
    DeleteKey(ready.get(), recipient);
}

namespace {

// The transport with the 32 bytes of its UKM field (its last element) in
// the other order: U as it stands, as peers write it.
Bytes ukmAsItStands(Bytes der)
{
    // The reader expects the field reversed, so reversing these 32 bytes again gives U in its own
    // order. The tag and length in front of them are left alone.
    std::reverse(der.end() - 32, der.end());
    return der;
}

// A 256-bit transport of this engine's layout without the digest OID in the
// key parameters, the four lengths around it made shorter.
Bytes withoutDigest(Bytes der)
{
    // The offsets add up from the front: 3 bytes of outer header and 42 of KW give 45, the header
    // of that SEQUENCE leads to 47, and another header with the 10-byte algorithm OID leads to 59.
    const size_t info = 45, algorithm = 47, parameters = 59;
    // The layout is checked before the edit, because the fixed offsets hold only for a one-byte
    // length after 0x81 and for SEQUENCEs at these places.
    EXPECT_EQ(toHex(der.data(), 2), "3081");
    EXPECT_EQ(der.at(info), 0x30);
    EXPECT_EQ(der.at(algorithm), 0x30);
    EXPECT_EQ(der.at(parameters), 0x30);
    // Skips the header of the parameters and then the curve OID, whose length byte is at
    // parameters + 3. A curve OID of 9 bytes gives 59 + 4 + 9 = 72, one of 7 bytes gives 70, so
    // both curve families work.
    const size_t digest = parameters + 2 + 2 + der.at(parameters + 3);
    EXPECT_EQ(toHex(der.data() + digest, 10), "06082a85030701010202");
    der.erase(der.begin() + static_cast<std::ptrdiff_t>(digest), der.begin() + static_cast<std::ptrdiff_t>(digest) + 10);
    // The removed element is 10 bytes, two of header and eight of OID, and each enclosing length
    // drops by that much. With a 9-byte curve OID the outer length goes from 182 to 172, still
    // above 127, so its 0x81 form stays right.
    for (size_t length : {size_t{2}, info + 1, algorithm + 1, parameters + 1})
        der.at(length) = static_cast<u8>(der.at(length) - 10);
    return der;
}

}  // namespace

// Peers write the UKM field as it stands: after the reversed order fails its
// MAC the reader tries the field once as it is. On the 256-bit tc26 curves a
// peer may leave the digest OID out of the key parameters; elsewhere it is
// required.
TEST(KeyTransport, PeerByteOrderAndLeftOutDigest)
{
    enginetest::ReadyInstance ready;
    struct Row {
        OIDname curve;
        bool digestMayBeLeftOut;
    } rows[] = {
        {OID_CURVE_TC26_256_A, true},  {OID_CURVE_TC26_256_B, true},  {OID_CURVE_TC26_256_C, true},
        {OID_CURVE_TC26_256_D, true},  {OID_CURVE_CRYPTOPRO_A, false}, {OID_CURVE_CRYPTOPRO_XCHA, false},
    };
    for (const Row& r : rows) {
        // The table holds identifiers; GetOID turns one into the dotted text that key creation and
        // transport take.
        const char* curve = GetOID(r.curve);
        SCOPED_TRACE(curve);
        _secretKey* recipient = ecKey(ready.get(), KEY_TYPE_GOSTR3410_2012_256_EXCHANGE, curve);
        _secretKey* stranger = ecKey(ready.get(), KEY_TYPE_GOSTR3410_2012_256_EXCHANGE, curve);
        Bytes pub = publicKeyOf(ready.get(), recipient);
        u32 error = 0;
        _secretKey* content = CreateKey(ready.get(), KEY_TYPE_GOSTR3412_2015, nullptr, &error);
        Transport t = createTransport(ready.get(), content, pub, curve);
        ASSERT_EQ(t.error, GK_SUCCESS);
        // The rows with another recipient or a changed KW show that the second try with the UKM as
        // it stands relaxes nothing: when both orders fail, the answer is still GK_ERROR_PIN. The
        // last row combines both peer variants in one transport.
        struct Case {
            const char* what;
            Bytes der;
            _secretKey* key;
            u32 status;
        } cases[] = {
            {"as written", t.der, recipient, GK_SUCCESS},
            {"the UKM as it stands", ukmAsItStands(t.der), recipient, GK_SUCCESS},
            {"the UKM as it stands, another recipient", ukmAsItStands(t.der), stranger, GK_ERROR_PIN},
            {"the UKM as it stands, a changed byte in KW", flipped(ukmAsItStands(t.der), 6), recipient,
             GK_ERROR_PIN},
            {"no digest OID", withoutDigest(t.der), recipient, r.digestMayBeLeftOut ? GK_SUCCESS : GK_ERROR_ASN1},
            {"no digest OID, the UKM as it stands", withoutDigest(ukmAsItStands(t.der)), recipient,
             r.digestMayBeLeftOut ? GK_SUCCESS : GK_ERROR_ASN1},
        };
        for (const Case& c : cases) {
            _secretKey* got = decompose(ready.get(), c.der, c.key, &error);
            EXPECT_EQ(error, c.status) << c.what;
            if (c.status == GK_SUCCESS) {
                // Stops the test here, since valueOf below needs a real key.
                ASSERT_NE(got, nullptr) << c.what;
                EXPECT_EQ(valueOf(got), valueOf(content)) << c.what;
            } else {
                EXPECT_EQ(got, nullptr) << c.what;
            }
            // Refused rows pass null here, so this loop relies on DeleteKey accepting it.
            DeleteKey(ready.get(), got);
        }
        DeleteKey(ready.get(), content);
        DeleteKey(ready.get(), stranger);
        DeleteKey(ready.get(), recipient);
    }
}
