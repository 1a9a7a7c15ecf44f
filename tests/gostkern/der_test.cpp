// DER codec, OID table and PKCS#8 reader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "CryptoLibrary/Der.h"
#include "Hex.h"
#include "Vectors.h"

using testsupport::Bytes;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// A file that cannot be opened is recorded as a failure, but the function still returns empty
// bytes and the test goes on. The fatal ASSERT form cannot be used in a function that returns a
// value.
Bytes readFixture(const std::string& name)
{
    std::ifstream in(testsupport::dataPath("pkcs8/" + name), std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// "d x y" of a fixture key pair.
struct KeyPair {
    // Hex text separated by white space in the file. The tests compare it as text with toHex
    // output, so it has to be in lower case and keep its leading zeros.
    std::string d, x, y;
};
KeyPair readPair(const std::string& name)
{
    std::ifstream in(testsupport::dataPath("pkcs8/" + name));
    KeyPair pair;
    in >> pair.d >> pair.x >> pair.y;
    return pair;
}

// Runs one of the builders for its DER output alone, passing null for the node. A size of 0 means
// refusal and becomes "fail"; otherwise the buffer belongs to the caller and is released here with
// free.
std::string derOf(u64 (*build)(const u8*, u64, u8**, _asn1Node**), const Bytes& in)
{
    u8* der = nullptr;
    u64 size = build(in.data(), in.size(), &der, nullptr);
    if (size == 0) {
        return "fail";
    }
    std::string hex = toHex(der, size);
    free(der);
    return hex;
}

}  // namespace

TEST(Der, EncodeLength)
{
    // Up to 127 the length is a single octet. Above that the first octet is 0x80 plus the number
    // of octets that follow: 70000 is 0x011170, so it takes three and starts with 83. A length of
    // 2^32 is refused, which shows as a count of 0 and an empty string.
    struct Row {
        u64 length;
        const char* octets;
    } rows[] = {
        {0, "00"}, {127, "7f"}, {128, "8180"}, {255, "81ff"}, {256, "820100"}, {70000, "83011170"},
        {0xFFFFFFFFull, "84ffffffff"}, {0x100000000ull, ""},
    };
    for (const Row& r : rows) {
        u8 out[8] = {0};
        u64 count = Asn1EncodeLength(r.length, out);
        // A null buffer only measures, and must give the same count as the writing call.
        EXPECT_EQ(Asn1EncodeLength(r.length, nullptr), count);
        EXPECT_EQ(toHex(out, count), r.octets) << r.length;
    }
}

// Headers, including hostile lengths: every length is compared with what remains.
TEST(Der, ReadTagLength)
{
    // The header value counts the tag and length octets, not the content: 30 82 00 03 gives 4. The
    // length is compared only when the header is accepted.
    struct Row {
        const char* der;
        u64 header;   // 0: refused
        u64 length;
    } rows[] = {
        {"3000", 2, 0},
        {"3003010203", 2, 3},
        {"3003010203ff", 2, 3},                 // trailing bytes are the caller's
        {"3004010203", 0, 0},                   // content runs past the buffer
        {"30820003010203", 4, 3},
        {"3084000000030102 03", 6, 3},          // non-minimal long form accepted
        {"3080", 0, 0},                         // indefinite form
        {"30800000", 0, 0},
        {"3089010000000000000000", 0, 0},       // nine length octets
        {"3088ffffffffffffffff00", 0, 0},       // 2^64 - 1
        {"3088fffffffffffffff6", 0, 0},         // header + length would wrap to 0
        {"3088ffffffffffffffff", 0, 0},
        {"308400", 0, 0},                       // truncated long form
        {"30", 0, 0},                           // tag only
        {"", 0, 0},
        {"3100", 0, 0},                         // another tag
    };
    for (const Row& r : rows) {
        Bytes der = fromHex(r.der);
        u64 length = 77;
        u64 header = Asn1ReadTagLength(0x30, der.data(), der.size(), &length);
        EXPECT_EQ(header, r.header) << r.der;
        if (r.header != 0) {
            EXPECT_EQ(length, r.length) << r.der;
        }
    }
}

TEST(Der, Integer)
{
    // Leading zeros are dropped down to the last byte, so 0000 keeps one. A zero is then put in
    // front when the top bit is set, as 80 alone would read as a negative number.
    EXPECT_EQ(derOf(Asn1CreateInteger, fromHex("000005")), "020105");
    EXPECT_EQ(derOf(Asn1CreateInteger, fromHex("80")), "02020080");
    EXPECT_EQ(derOf(Asn1CreateInteger, fromHex("0000")), "020100");
    EXPECT_EQ(derOf(Asn1CreateInteger, fromHex("7f01")), "02027f01");
    EXPECT_EQ(derOf(Asn1CreateInteger, Bytes()), "fail");

    // Here end is the offset just past the whole element. The content comes back as an unsigned
    // number: the zero in front of 80 is removed, and ff is returned as it stands.
    struct Row {
        const char* der;
        const char* content;  // null: refused
        u64 end;
    } rows[] = {
        {"02020080", "80", 4},
        {"020100", "00", 3},
        {"0201ff", "ff", 3},
        {"02020001", "01", 4},
        {"02030000 01", "0001", 5},   // only one zero byte is dropped
        {"0200", nullptr, 0},         // empty content
        {"0203 0102", nullptr, 0},
        {"0288ffffffffffffffff01", nullptr, 0},
        {"0401 00", nullptr, 0},
    };
    for (const Row& r : rows) {
        Bytes der = fromHex(r.der);
        u8* out = nullptr;
        u64 length = 0;
        u64 end = Asn1ReadInteger(der.data(), der.size(), &length, &out);
        // A refused element returns 0 and leaves the output pointer null, so there is nothing to
        // free.
        if (r.content == nullptr) {
            EXPECT_EQ(end, 0u) << r.der;
            EXPECT_EQ(out, nullptr) << r.der;
            continue;
        }
        EXPECT_EQ(end, r.end) << r.der;
        ASSERT_NE(out, nullptr) << r.der;
        EXPECT_EQ(toHex(out, length), r.content) << r.der;
        free(out);
        u64 measured = 0;
        // Without an output pointer the call checks and measures only, with the same end and
        // length as before.
        EXPECT_EQ(Asn1ReadInteger(der.data(), der.size(), &measured, nullptr), r.end) << "measure " << r.der;
        EXPECT_EQ(measured, length);
    }
}

TEST(Der, Oid)
{
    // The first two arcs share one value, 40 * first + second: 1.2 gives 42, which is 2a, and 2.5
    // gives 85, which is 55. Later arcs are written in groups of 7 bits, so 643 = 5 * 128 + 3
    // becomes 85 03. The largest arc accepted is 2^32 - 1.
    struct Row {
        const char* text;
        const char* der;  // "fail": refused
    } rows[] = {
        {"1.2.643.7.1.1.1.1", "06082a850307010101 01"},
        {"1.2.840.10045.2.1", "06072a8648ce3d0201"},
        {"2.5.4.3", "0603550403"},
        {"1.2.4294967295", "06062a8fffffff7f"},
        {"1..2", "fail"},
        {".1.2", "fail"},
        {"1.2.", "fail"},
        {"3.1.2", "fail"},
        {"1.2a.3", "fail"},
        {"1", "fail"},
        {"", "fail"},
        {"1.2.4294967296", "fail"},
    };
    for (const Row& r : rows) {
        u8* der = nullptr;
        u64 size = Asn1CreateOid(r.text, &der, nullptr);
        if (std::string(r.der) == "fail") {
            EXPECT_EQ(size, 0u) << r.text;
            continue;
        }
        Bytes expected = fromHex(r.der);
        ASSERT_EQ(toHex(der, size), toHex(expected)) << r.text;
        char* text = nullptr;
        u64 length = 0;
        // Reading back must return the same text. It is terminated by a zero that the reported
        // length does not count, and the caller frees it.
        EXPECT_EQ(Asn1ReadOid(der, size, &length, &text), size) << r.text;
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, r.text);
        EXPECT_EQ(length, strlen(r.text));
        free(text);
        free(der);
    }
    const char* refused[] = {
        "06012a",                  // one content byte
        "06022a85",                // last byte continues
        "06082a8585858585850101",  // six-byte arc
        "06032a8001",              // non-minimal arc
        "0609 2a85030701010101",   // content runs past the buffer
        "0488 ffffffffffffffff",
    };
    // A refusal leaves the text pointer null as well as returning 0.
    for (const char* hex : refused) {
        Bytes der = fromHex(hex);
        char* text = nullptr;
        u64 length = 0;
        u64 end = Asn1ReadOid(der.data(), der.size(), &length, &text);
        EXPECT_EQ(end, 0u) << hex;
        EXPECT_EQ(text, nullptr) << hex;
    }
}

TEST(Der, BitAndOctetStrings)
{
    u8 value = 0x15;
    u8* der = nullptr;
    // The third argument is the number of unused bits at the end. The value is shifted up by it,
    // so 0x15 becomes 0xa8 behind a count octet of 03, and reading shifts it down again.
    u64 size = Asn1CreateBitString(&value, 1, 3, &der, nullptr);
    ASSERT_EQ(toHex(der, size), "030203a8");
    u8* bits = nullptr;
    u64 length = 0;
    EXPECT_EQ(Asn1ReadBitString(der, size, &length, &bits), size);
    ASSERT_EQ(length, 1u);
    EXPECT_EQ(bits[0], 0x15);
    free(bits);
    free(der);

    Bytes wide = fromHex("0123ff");
    // The shift carries across bytes: 01 23 ff moved up by 4 bits is 12 3f f0. It fits because the
    // top four bits are zero.
    size = Asn1CreateBitString(wide.data(), wide.size(), 4, &der, nullptr);
    ASSERT_EQ(toHex(der, size), "030404123ff0");
    EXPECT_EQ(Asn1ReadBitString(der, size, &length, &bits), size);
    EXPECT_EQ(toHex(bits, length), "0123ff");
    free(bits);
    free(der);
    u8 high = 0xF0;
    // 0xF0 would lose set bits when shifted up by 3, so it is refused rather than cut. The count
    // itself may be 0 to 7, so 8 is refused below.
    EXPECT_EQ(Asn1CreateBitString(&high, 1, 3, &der, nullptr), 0u) << "top unused bits set";
    EXPECT_EQ(Asn1CreateBitString(&high, 1, 8, &der, nullptr), 0u);

    // In order: no count octet, a count of 8 without content, unused bits claimed with no content,
    // a count of 8 with content, content running past the buffer, and a length of 2^64 - 1.
    const char* refused[] = {"0300", "030108", "030105", "03020801", "0304000102", "0388ffffffffffffffff00"};
    for (const char* hex : refused) {
        Bytes in = fromHex(hex);
        u8* out = nullptr;
        EXPECT_EQ(Asn1ReadBitString(in.data(), in.size(), &length, &out), 0u) << hex;
        EXPECT_EQ(out, nullptr);
    }
    // The count octet alone is a valid empty string: three bytes are consumed and the length is 0.
    Bytes empty = fromHex("030100");
    EXPECT_EQ(Asn1ReadBitString(empty.data(), empty.size(), &length, &bits), 3u);
    EXPECT_EQ(length, 0u);
    free(bits);

    EXPECT_EQ(derOf(Asn1CreateOctetString, fromHex("0102")), "04020102");
    // Building and reading differ for empty content: the builder refuses it, while the reader
    // accepts 04 00.
    EXPECT_EQ(derOf(Asn1CreateOctetString, Bytes()), "fail");
    Bytes octets = fromHex("0400");
    u8* out = nullptr;
    EXPECT_EQ(Asn1ReadOctetString(octets.data(), octets.size(), &length, &out), 2u);
    EXPECT_NE(out, nullptr) << "empty content gives an empty buffer";
    EXPECT_EQ(length, 0u);
    free(out);
    // 200 bytes no longer fit the short length form, so the header becomes 04 81 c8.
    Bytes big(200, 0xAB);
    std::string expected = "0481c8" + toHex(big);
    EXPECT_EQ(derOf(Asn1CreateOctetString, big), expected);
}

TEST(Der, Tree)
{
    // Kept after the failed serialisation and added to the root further down, where it spoils the
    // larger tree.
    _asn1Node* empty = Asn1CreateNode(ASN1_SEQUENCE, nullptr, 0);
    ASSERT_NE(empty, nullptr);
    u8* out = nullptr;
    u64 length = 9;
    EXPECT_EQ(Asn1Serialise(empty, &out, &length), 0u) << "a SEQUENCE without children";
    EXPECT_EQ(length, 0u);

    // Serialised alone first and then added to the root, so it is released with the root and not
    // separately.
    _asn1Node* null = Asn1CreateNode(ASN1_NULL, nullptr, 0);
    ASSERT_EQ(Asn1Serialise(null, &out, &length), GK_SUCCESS);
    EXPECT_EQ(toHex(out, length), "0500");
    free(out);

    // Data and length must agree: a null pointer with a length is refused, and so is a pointer
    // with length 0.
    EXPECT_EQ(Asn1CreateNode(ASN1_OCTET_STRING, nullptr, 3), nullptr);
    u8 byte = 1;
    EXPECT_EQ(Asn1CreateNode(ASN1_OCTET_STRING, &byte, 0), nullptr);

    // SEQUENCE { INTEGER 5, NULL, SEQUENCE { OCTET STRING 200 bytes } }
    _asn1Node* root = Asn1CreateNode(ASN1_SEQUENCE, nullptr, 0);
    _asn1Node* integer = nullptr;
    u8 five = 5;
    ASSERT_NE(Asn1CreateInteger(&five, 1, nullptr, &integer), 0u);
    ASSERT_EQ(Asn1AddChild(root, integer), GK_SUCCESS);
    ASSERT_EQ(Asn1AddChild(root, null), GK_SUCCESS);
    _asn1Node* inner = Asn1CreateNode(ASN1_SEQUENCE, nullptr, 0);
    Bytes big(200, 0x11);
    _asn1Node* octets = nullptr;
    ASSERT_NE(Asn1CreateOctetString(big.data(), big.size(), nullptr, &octets), 0u);
    ASSERT_EQ(Asn1AddChild(inner, octets), GK_SUCCESS);
    ASSERT_EQ(Asn1AddChild(root, inner), GK_SUCCESS);
    // The refused child stays with the caller, which is why the same node can still be added to
    // the root later.
    EXPECT_EQ(Asn1AddChild(octets, empty), 0u) << "a primitive node takes no child";
    ASSERT_EQ(Asn1Serialise(root, &out, &length), GK_SUCCESS);
    // Lengths build up from the inside: the OCTET STRING takes 3 + 200 = 203 bytes (cb), the inner
    // SEQUENCE 3 + 203 = 206, and with 3 for the INTEGER and 2 for the NULL the root holds 211
    // (d3).
    EXPECT_EQ(toHex(out, length), "3081d3020105050030" "81cb" "0481c8" + toHex(big));
    free(out);

    // An empty constructed descendant spoils the whole tree.
    ASSERT_EQ(Asn1AddChild(root, empty), GK_SUCCESS);
    EXPECT_EQ(Asn1Serialise(root, &out, &length), 0u);
    // Releases the whole tree, including each node added above, so none of them is freed on its
    // own.
    Asn1FreeNode(root);
    Asn1FreeNode(nullptr);

    // Five bytes are enough for a 32-bit arc, as each byte carries 7 bits.
    u8 arc[5];
    EXPECT_EQ(Asn1EncodeOidArc(arc, 643), 2u);
    EXPECT_EQ(toHex(arc, 2), "8503");
    EXPECT_EQ(Asn1EncodeOidArc(arc, 0xFFFFFFFFu), 5u);
    EXPECT_EQ(toHex(arc, 5), "8fffffff7f");
}

TEST(Der, OidTable)
{
    EXPECT_STREQ(GetOID(OID_EC_PUBLIC_KEY), "1.2.840.10045.2.1");
    EXPECT_STREQ(GetOID(OID_GOSTR3410_2012_256), "1.2.643.7.1.1.1.1");
    EXPECT_STREQ(GetOID(OID_CURVE_CRYPTOPRO_A), "1.2.643.2.2.35.1");
    EXPECT_STREQ(GetOID(OID_CURVE_TC26_512_A), "1.2.643.7.1.2.1.2.1");
    // The table has entries 0 to 24, so 25 is the first index past the end. It and -1 must both
    // give null instead of reading outside the table. A new entry changes this line and the loop
    // below.
    EXPECT_EQ(GetOID(static_cast<OIDname>(25)), nullptr);
    EXPECT_EQ(GetOID(static_cast<OIDname>(-1)), nullptr);
    // Every entry encodes and reads back.
    for (u32 i = 0; i < 25; ++i) {
        u8* der = nullptr;
        u64 size = Asn1CreateOid(GetOID(static_cast<OIDname>(i)), &der, nullptr);
        ASSERT_NE(size, 0u) << i;
        char* text = nullptr;
        u64 length = 0;
        EXPECT_EQ(Asn1ReadOid(der, size, &length, &text), size);
        EXPECT_STREQ(text, GetOID(static_cast<OIDname>(i)));
        free(text);
        free(der);
    }
}

TEST(Pkcs8, AcceptedForms)
{
    // All five files in the table hold this one key pair in different encodings, so they share the
    // expected private and public values.
    KeyPair pair = readPair("tc26-256-a.key");
    struct Row {
        const char* file;
        u32 version;
        u32 kind;
        bool hasPublic;
    } rows[] = {
        {"named-256.der", 0, ASYMMETRIC_PARAMS_NAMED, true},
        {"null-params.der", 0, ASYMMETRIC_PARAMS_NULL, true},
        {"explicit-256.der", 0, ASYMMETRIC_PARAMS_EXPLICIT, true},
        {"explicit-no-cofactor.der", 0, ASYMMETRIC_PARAMS_EXPLICIT, false},
        {"v1-outer-public.der", 1, ASYMMETRIC_PARAMS_NAMED, true},
    };
    for (const Row& r : rows) {
        Bytes der = readFixture(r.file);
        _asymmetricKey* key = ReadPKCS8Key(der.data(), der.size());
        ASSERT_NE(key, nullptr) << r.file;
        EXPECT_EQ(key->version, r.version) << r.file;
        EXPECT_STREQ(key->params->algorithm, "1.2.840.10045.2.1");
        EXPECT_EQ(key->params->kind, r.kind) << r.file;
        u64 length = 0;
        // The pointer is not freed here: it refers to data of the key, so it has to be used before
        // FreeAsymmetricKey.
        const u8* d = GetAsymmetricPrivateKey(key, &length);
        EXPECT_EQ(toHex(d, length), pair.d) << r.file;
        const u8* q = GetAsymmetricPublicKey(key, &length);
        if (r.hasPublic) {
            // The public key is an uncompressed point, the byte 04 followed by x and y, which
            // makes 1 + 32 + 32 = 65 bytes.
            EXPECT_EQ(toHex(q, length), "04" + pair.x + pair.y) << r.file;
        } else {
            EXPECT_EQ(length, 0u) << r.file;
        }
        if (r.kind == ASYMMETRIC_PARAMS_NAMED) {
            EXPECT_STREQ(key->params->curveOid, "1.2.643.7.1.2.1.1.1");
        }
        if (r.kind == ASYMMETRIC_PARAMS_EXPLICIT) {
            const EcParameters* ec = key->params->explicitParams;
            ASSERT_NE(ec, nullptr);
            EXPECT_EQ(toHex(ec->p, ec->pLength), "fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffd97");
            EXPECT_EQ(toHex(ec->q, ec->qLength), "400000000000000000000000000000000fd8cddfc87b6635c115af556c360c67");
            EXPECT_EQ(ec->aLength, 32u);
            EXPECT_EQ(ec->bLength, 32u);
            EXPECT_EQ(ec->basePointLength, 65u);
            // The cofactor is optional. Where the file leaves it out, the key is still accepted
            // and the length of h is 0.
            EXPECT_EQ(toHex(ec->h, ec->hLength), std::string(r.file) == "explicit-256.der" ? "04" : "");
        }
        FreeAsymmetricKey(key);
    }
    Bytes der = readFixture("named-512.der");
    _asymmetricKey* key = ReadPKCS8Key(der.data(), der.size());
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->privateKeyLength, 64u);
    // The same point form at the larger size: 1 + 64 + 64 bytes.
    EXPECT_EQ(key->publicKeyLength, 129u);
    FreeAsymmetricKey(key);
    FreeAsymmetricKey(nullptr);
    EXPECT_EQ(GetAsymmetricPrivateKey(nullptr, nullptr), nullptr);
}

TEST(Pkcs8, Refused)
{
    EXPECT_EQ(ReadPKCS8Key(nullptr, 10), nullptr);
    Bytes named = readFixture("named-256.der");
    EXPECT_EQ(ReadPKCS8Key(named.data(), 0), nullptr);
    const char* files[] = {"gost-algorithm.der", "v0-outer-public.der"};
    for (const char* file : files) {
        Bytes der = readFixture(file);
        EXPECT_EQ(ReadPKCS8Key(der.data(), der.size()), nullptr) << file;
    }
    // Every truncation of a valid key is refused.
    for (size_t cut = 1; cut < named.size(); ++cut) {
        EXPECT_EQ(ReadPKCS8Key(named.data(), cut), nullptr) << "truncated to " << cut;
    }
    // Single-byte changes never crash; those in the headers are refused.
    for (size_t at = 0; at < named.size(); ++at) {
        Bytes changed = named;
        // Inverting all eight bits guarantees that the byte really changes.
        changed[at] ^= 0xFF;
        // The result is not asserted, since a change inside the key value can still give a
        // readable key. FreeAsymmetricKey accepts null, so both outcomes pass through it.
        FreeAsymmetricKey(ReadPKCS8Key(changed.data(), changed.size()));
    }
    Bytes badVersion = named;
    // Offset 5 assumes a three-byte outer header followed by 02 01. A fixture with a header of
    // another size would need another offset.
    badVersion[5] = 2;  // INTEGER version 2
    EXPECT_EQ(ReadPKCS8Key(badVersion.data(), badVersion.size()), nullptr);
    // Lengths near 2^64 in the outer and the inner headers.
    Bytes hostile = fromHex("3088ffffffffffffffff020100");
    EXPECT_EQ(ReadPKCS8Key(hostile.data(), hostile.size()), nullptr);
    Bytes inner = fromHex("300f020100300b06072a8648ce3d020105000488fffffffffffffff0");
    EXPECT_EQ(ReadPKCS8Key(inner.data(), inner.size()), nullptr);
    // Deep nesting of SEQUENCE headers.
    Bytes deep;
    for (int i = 0; i < 100000; ++i) {
        deep.push_back(0x30);
        deep.push_back(0x84);
        // Each header takes 6 bytes, and its length is exactly what follows it: 599994 for the
        // first and 0 for the last. As the lengths are all consistent, the reader cannot refuse
        // the input for running past the buffer, and a parser that went one call deeper per level
        // could exhaust the stack.
        u32 left = static_cast<u32>(6 * (100000 - i - 1));
        deep.push_back(static_cast<u8>(left >> 24));
        deep.push_back(static_cast<u8>(left >> 16));
        deep.push_back(static_cast<u8>(left >> 8));
        deep.push_back(static_cast<u8>(left));
    }
    EXPECT_EQ(ReadPKCS8Key(deep.data(), deep.size()), nullptr);
}

// Random damage (fixed seed) to every fixture never crashes the reader.
TEST(Pkcs8, RandomDamage)
{
    const unsigned seed = 0x508;
    // The sequence of mt19937 is fixed by the C++ standard and is used without a library
    // distribution, so a seed gives the same damage on each platform. One generator serves all
    // files, so changing their list or order changes the damage to later ones.
    std::mt19937 random(seed);
    const char* files[] = {"named-256.der", "null-params.der", "explicit-256.der", "v1-outer-public.der"};
    for (const char* file : files) {
        Bytes original = readFixture(file);
        for (int round = 0; round < 2000; ++round) {
            Bytes d = original;
            // One to four bytes are overwritten. Positions can repeat and a new byte can equal the
            // old one, so a round may leave the key intact. For that reason the outcome is only
            // freed and not compared.
            int changes = 1 + static_cast<int>(random() % 4);
            for (int i = 0; i < changes; ++i) {
                d[random() % d.size()] = static_cast<u8>(random());
            }
            FreeAsymmetricKey(ReadPKCS8Key(d.data(), d.size()));
        }
    }
}
