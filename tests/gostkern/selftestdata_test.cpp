// The self-tests' built-in answers are the published examples of the vector files.
#include <gtest/gtest.h>

#include "CryptoLibrary/Kernel/SelftestData.h"
#include "Hex.h"
#include "Vectors.h"

using namespace testsupport;
using namespace selftestdata;

namespace {

// Copies a raw range into Bytes. The explicit length also allows a part of an array, as the
// 40-byte message in the table needs.
Bytes Of(const uint8_t* data, size_t length) { return Bytes(data, data + length); }
// Works only on real arrays, whose size the compiler knows. With a pointer, sizeof would give the
// size of the pointer and the comparison would cover the wrong number of bytes.
#define BYTES(array) Of(array, sizeof(array))

// Fetches one field of one named block and decodes its hex. The file is read again on each call,
// which keeps the table rows independent of each other.
Bytes Value(const char* file, const char* name, const char* key)
{
    return fromHex(findVector(readVectors(file), name).at(key));
}

// Turns a little-endian point, x then y, into big-endian halves in the same order. The halves are
// reversed one by one: 01 02 03 04 becomes 02 01 04 03. Reversing the whole string would give 04
// 03 02 01, with y in front.
Bytes Point(const char* file, const char* name, const char* key)
{
    Bytes le = Value(file, name, key);
    // The two coordinates have equal length, so the middle is the border between them.
    size_t n = le.size() / 2;
    Bytes x = reversed(Bytes(le.begin(), le.begin() + n));
    Bytes y = reversed(Bytes(le.begin() + n, le.end()));
    x.insert(x.end(), y.begin(), y.end());
    return x;
}

// The first argument is taken by value and extended, so the caller's data stays unchanged.
Bytes Concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Raw S-box: row r, entry j = hex digit j of kr+1.
Bytes RawSbox(const char* name)
{
    // Read once and kept for the loop, since the eight rows all come from the same block.
    VectorBlock block = findVector(readVectors("gost94.txt"), name);
    Bytes raw;
    // The fields are named k1 to k8, hence the count from 1. The rows are appended in this order,
    // which must match the order in the built-in table.
    for (int r = 1; r <= 8; ++r) {
        for (char c : block.at("k" + std::to_string(r))) {
            // Each digit becomes a whole byte from 0 to 15, so "A" gives 0x0A and two entries are
            // not packed together. stoi needs a string, so the character is wrapped first; a
            // character that is no hex digit throws and fails the test.
            raw.push_back(static_cast<uint8_t>(std::stoi(std::string(1, c), nullptr, 16)));
        }
    }
    return raw;
}

}  // namespace

TEST(SelftestData, EqualsPublishedVectors)
{
    // Each row sets a built-in array against the vector file it has to agree with. A changed
    // constant in the engine therefore fails here by name, apart from the self-test that uses it.
    struct Row {
        const char* what;
        // Taken from the engine as it stands. The OMAC message has no array of its own: it is the
        // first 40 bytes of the ACPKM plaintext, so changing that plaintext affects both checks.
        Bytes engine;
        // Brought into the engine's layout where the file stores it differently: the public key is
        // qx followed by qy, the signature is r followed by s, and the peer point is converted
        // from little-endian by Point.
        Bytes published;
    } rows[] = {
        {"magma key", BYTES(magmaKey), Value("modes-3413.txt", "magma-cfb", "key")},
        {"magma plaintext", BYTES(magmaPlaintext), Value("modes-3413.txt", "magma-cfb", "plaintext")},
        {"cfb iv", BYTES(magmaCfbIv), Value("modes-3413.txt", "magma-cfb", "iv")},
        {"cfb ciphertext", BYTES(magmaCfbCiphertext), Value("modes-3413.txt", "magma-cfb", "ciphertext")},
        {"ctr iv", BYTES(magmaCtrIv), Value("modes-3413.txt", "magma-ctr", "iv")},
        {"ctr ciphertext", BYTES(magmaCtrCiphertext), Value("modes-3413.txt", "magma-ctr", "ciphertext")},
        {"acpkm key", BYTES(acpkmKey), Value("acpkm.txt", "ctr-acpkm-magma", "key")},
        {"acpkm iv", BYTES(acpkmIv), Value("acpkm.txt", "ctr-acpkm-magma", "iv")},
        {"acpkm plaintext", BYTES(acpkmPlaintext), Value("acpkm.txt", "ctr-acpkm-magma", "plaintext")},
        {"acpkm ciphertext", BYTES(acpkmCiphertext), Value("acpkm.txt", "ctr-acpkm-magma", "ciphertext")},
        {"omac-acpkm message", Of(acpkmPlaintext, 40), Value("omac.txt", "omac-acpkm-magma-40", "message")},
        {"omac-acpkm mac", BYTES(omacAcpkmMac), Value("omac.txt", "omac-acpkm-magma-40", "mac")},
        {"kexp enc key", BYTES(kexpEncKey), Value("kexp15.txt", "kexp15-magma", "k_exp_enc")},
        {"kexp mac key", BYTES(kexpMacKey), Value("kexp15.txt", "kexp15-magma", "k_exp_mac")},
        {"kexp iv", BYTES(kexpIv), Value("kexp15.txt", "kexp15-magma", "iv")},
        {"kexp key", BYTES(kexpKey), Value("kexp15.txt", "kexp15-magma", "key")},
        {"kexp result", BYTES(kexpResult), Value("kexp15.txt", "kexp15-magma", "kexp")},
        {"gost94 sbox", BYTES(gost94TestSbox), RawSbox("sbox-id-GostR3411-94-TestParamSet")},
        {"gost94 message", BYTES(gost94Message), Value("gost94.txt", "gost94-test-50", "message")},
        {"gost94 digest", BYTES(gost94Digest), Value("gost94.txt", "gost94-test-50", "digest")},
        {"streebog message", BYTES(streebogMessage), Value("streebog.txt", "streebog512-m2", "message")},
        {"streebog digest", BYTES(streebogDigest), Value("streebog.txt", "streebog512-m2", "digest")},
        {"hmac key", BYTES(hmacKey), Value("hmac-kdf.txt", "hmac-streebog512", "key")},
        {"hmac message", BYTES(hmacMessage), Value("hmac-kdf.txt", "hmac-streebog512", "message")},
        {"hmac", BYTES(hmacResult), Value("hmac-kdf.txt", "hmac-streebog512", "hmac")},
        {"pbkdf2 password", BYTES(pbkdf2Password), Value("pbkdf2.txt", "pbkdf2-streebog512-2", "password")},
        {"pbkdf2 salt", BYTES(pbkdf2Salt), Value("pbkdf2.txt", "pbkdf2-streebog512-2", "salt")},
        {"pbkdf2 dk", BYTES(pbkdf2Result), Value("pbkdf2.txt", "pbkdf2-streebog512-2", "dk")},
        {"kdf tree key", BYTES(kdfTreeKey), Value("hmac-kdf.txt", "kdf-tree-256", "k_in")},
        {"kdf tree label", BYTES(kdfTreeLabel), Value("hmac-kdf.txt", "kdf-tree-256", "label")},
        {"kdf tree seed", BYTES(kdfTreeSeed), Value("hmac-kdf.txt", "kdf-tree-256", "seed")},
        {"kdf tree out", BYTES(kdfTreeResult), Value("hmac-kdf.txt", "kdf-tree-256", "k_out")},
        {"sign d", BYTES(signD), Value("gost3410-2012.txt", "gost3410-2012-a1", "d")},
        {"sign e", BYTES(signE), Value("gost3410-2012.txt", "gost3410-2012-a1", "e")},
        {"sign q", BYTES(signQ),
         Concat(Value("gost3410-2012.txt", "gost3410-2012-a1", "qx"),
                Value("gost3410-2012.txt", "gost3410-2012-a1", "qy"))},
        {"sign r||s", BYTES(signRS),
         Concat(Value("gost3410-2012.txt", "gost3410-2012-a1", "r"),
                Value("gost3410-2012.txt", "gost3410-2012-a1", "s"))},
        {"vko private", BYTES(vkoPrivate), Value("vko.txt", "vko-2012-256", "prv_a_num")},
        {"vko peer", BYTES(vkoPeer), Point("vko.txt", "vko-2012-256", "pub_b_le")},
        {"vko ukm", BYTES(vkoUkm), Value("vko.txt", "vko-2012-256", "ukm_num")},
        {"vko kek", BYTES(vkoKek), Value("vko.txt", "vko-2012-256", "kek")},
    };
    // The checks do not stop at the first difference, so one run lists all constants that
    // disagree.
    for (const Row& row : rows) {
        // Compared as hex text, which makes a failure readable next to the vector file. A
        // difference in length shows up as well, because the strings then differ in length.
        EXPECT_EQ(toHex(row.engine), toHex(row.published)) << row.what;
    }
}
