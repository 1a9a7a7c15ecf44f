// The digests, HMAC, PBKDF2 and the TLS PRF against Botan 2 over random
// inputs with a fixed seed; random splits of the data into Updates.
#include <gtest/gtest.h>

#include <botan/hash.h>
#include <botan/kdf.h>
#include <botan/mac.h>
#include <botan/pbkdf.h>

#include <random>

#include "DigestTestSupport.h"

using namespace enginetest;
using testsupport::toHex;

namespace {

// Feeds the same random input to the engine and to Botan and compares the results as hex text. The
// first test covers the three digests with the data cut into random pieces, the second the keyed
// functions built on them. Each test seeds its own generator, so a run repeats exactly as long as
// the order of the draws stays the same; adding a draw in a loop changes every later case.
const uint64_t kSeed = 0x5eed3411;

// Random piece sizes covering the data, small pieces more likely.
std::vector<size_t> randomSplit(std::mt19937_64& rng, size_t length)
{
    std::vector<size_t> pieces;
    size_t left = length;
    while (left > 0) {
        // One draw in four may take up to all that is left, the others at most 130 bytes, just
        // over two 64-byte blocks. With 1000 bytes left the limit is thus 1000 or 130. As n is at
        // least 1 and at most left, the loop ends and the subtraction cannot wrap.
        size_t limit = (rng() % 4 == 0) ? left : std::min<size_t>(left, 130);
        size_t n = 1 + rng() % limit;
        pieces.push_back(n);
        left -= n;
    }
    // A length of 0 gives an empty list.
    return pieces;
}

Bytes oracleHash(const std::string& name, const Bytes& data)
{
    // Throws when the Botan build lacks the algorithm, so the test fails instead of passing
    // without a comparison.
    auto hash = Botan::HashFunction::create_or_throw(name);
    hash->update(data.data(), data.size());
    auto out = hash->final();
    return Bytes(out.begin(), out.end());
}

std::string describe(const Bytes& data, const std::vector<size_t>& pieces)
{
    std::string s = "seed " + std::to_string(kSeed) + ", length " + std::to_string(data.size()) + ", pieces";
    for (size_t p : pieces) {
        s += " " + std::to_string(p);
    }
    // Longer inputs would swamp the failure message, so only their length and pieces are printed.
    if (data.size() <= 256) {
        s += ", data " + toHex(data);
    }
    return s;
}

}  // namespace

TEST(DigestOracle, StreebogAndGost94AgainstBotan)
{
    ReadyInstance ri;
    std::mt19937_64 rng(kSeed);
    for (int i = 0; i < 400; ++i) {
        // The first 200 rounds walk through the lengths 0 to 199 in order, which meets the block
        // boundaries at 32, 64, 128 and 192 bytes from both sides; the rest draw from 0 to 4096.
        size_t length = (i < 200) ? static_cast<size_t>(i) : static_cast<size_t>(rng() % 4097);
        Bytes data = randomBytes(rng, length);
        std::vector<size_t> pieces = randomSplit(rng, length);
        ASSERT_EQ(toHex(digest2012(ri.get(), 1, data, pieces)), toHex(oracleHash("Streebog-256", data)))
            << describe(data, pieces);
        ASSERT_EQ(toHex(digest2012(ri.get(), 0, data, pieces)), toHex(oracleHash("Streebog-512", data)))
            << describe(data, pieces);
        if (length == 0) {
            continue;  // the empty 94 digest is pinned by the known-answer test
        }
        // The null S-box selects the built-in CryptoPro table, the parameter set that Botan's
        // GOST-34.11 uses.
        ASSERT_EQ(toHex(digest94(ri.get(), nullptr, data, pieces)), toHex(oracleHash("GOST-34.11", data)))
            << describe(data, pieces);
    }
}

TEST(DigestOracle, HmacPbkdf2AndPrfAgainstBotan)
{
    ReadyInstance ri;
    std::mt19937_64 rng(kSeed + 1);
    for (int i = 0; i < 100; ++i) {
        Bytes key = randomBytes(rng, 1 + rng() % 64);
        Bytes data = randomBytes(rng, rng() % 300);
        for (auto [size, name] : {std::pair<uint8_t, const char*>{1, "HMAC(Streebog-256)"}, {0, "HMAC(Streebog-512)"}}) {
            auto mac = Botan::MessageAuthenticationCode::create_or_throw(name);
            mac->set_key(key.data(), key.size());
            mac->update(data.data(), data.size());
            auto want = mac->final();
            ASSERT_EQ(toHex(hmac2012(ri.get(), size, key, data)), toHex(Bytes(want.begin(), want.end())))
                << name << " key " << toHex(key) << " " << describe(data, {});
        }
    }
    auto pbkdf = Botan::PBKDF::create_or_throw("PBKDF2(HMAC(Streebog-512))");
    for (int i = 0; i < 30; ++i) {
        Bytes password = randomBytes(rng, 1 + rng() % 64);
        // At most 60 bytes: with the four-byte block counter that PBKDF2 appends, the longest salt
        // makes exactly one 64-byte hash block.
        Bytes salt = randomBytes(rng, rng() % 61);
        uint32_t iterations = 1 + static_cast<uint32_t>(rng() % 20);
        uint32_t blocks = 1 + static_cast<uint32_t>(rng() % 3);
        // The export counts its output in blocks of 64 bytes, so 3 blocks fill 192 bytes.
        Bytes ours(64 * blocks);
        ASSERT_EQ(PBKDF2(ri.get(), password.data(), password.size(), bytesOf(salt), salt.size(), ours.data(),
                         iterations, blocks),
                  GK_SUCCESS);
        Bytes want(ours.size());
        // The password is built from iterators, so zero bytes inside it are kept.
        pbkdf->pbkdf_iterations(want.data(), want.size(), std::string(password.begin(), password.end()),
                                salt.data(), salt.size(), iterations);
        ASSERT_EQ(toHex(ours), toHex(want)) << "password " << toHex(password) << " salt " << toHex(salt)
                                            << " iterations " << iterations;
    }
    for (auto [size, name] : {std::pair<uint8_t, const char*>{1, "TLS-12-PRF(HMAC(Streebog-256))"},
                              {0, "TLS-12-PRF(HMAC(Streebog-512))"}}) {
        auto prf = Botan::KDF::create_or_throw(name);
        for (int i = 0; i < 30; ++i) {
            Bytes secret = randomBytes(rng, 1 + rng() % 64);
            Bytes label = randomBytes(rng, 1 + rng() % 20);
            Bytes seed = randomBytes(rng, 1 + rng() % 70);
            size_t length = rng() % 300;
            Bytes ours(length);
            // The length may be 0, and data() of an empty vector may be null; this byte gives the
            // call a real address.
            uint8_t spare = 0;
            ASSERT_EQ(PRF_TLS_GostR3411_2012(ri.get(), secret.data(), secret.size(), label.data(), label.size(),
                                             seed.data(), seed.size(), ours.empty() ? &spare : ours.data(), length,
                                             size),
                      GK_SUCCESS);
            // Botan takes the seed in its salt position, before the label, while the export takes
            // the label first. Swapping either pair changes the result.
            auto want = prf->derive_key(length, secret.data(), secret.size(), seed.data(), seed.size(),
                                        label.data(), label.size());
            ASSERT_EQ(toHex(ours), toHex(Bytes(want.begin(), want.end())))
                << name << " secret " << toHex(secret) << " label " << toHex(label) << " seed " << toHex(seed)
                << " length " << length;
        }
    }
}
