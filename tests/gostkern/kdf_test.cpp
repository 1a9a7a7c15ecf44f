// HMAC, PBKDF2, KDF_TREE and the TLS PRF over GOST R 34.11-2012: known
// answers, the cuts and bounds of their arguments, their statuses.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "CryptoLibrary/GostR3411/GostR3411.h"
#include "DigestTestSupport.h"

using namespace enginetest;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// Runs HMAC, PBKDF2, KDF_TREE and the TLS PRF on stored vectors and hand-made arguments, and
// compares output bytes, statuses and log text. The helpers turn raw-buffer calls into byte
// strings or self-freeing results; a failed PBKDF2 comes back empty, so a size check also checks
// the status. Each test makes its own ReadyInstance, and BlockLibraryInstance comes near a test's
// end because the calls after it get GK_ERROR_LIBRARY. The log and the random-byte counter outlive
// a single call, so tests reset them where an earlier entry could satisfy a later check.
Bytes pbkdf2(_cryptoLibraryInstance* instance, const Bytes& password, const Bytes& salt, uint32_t iterations,
             uint32_t blocks, uint32_t* status = nullptr)
{
    Bytes out(64 * blocks);
    uint32_t s = PBKDF2(instance, bytesOf(password), password.size(), bytesOf(salt), salt.size(), out.data(),
                        iterations, blocks);
    if (status != nullptr) {
        *status = s;
    }
    return s == GK_SUCCESS ? out : Bytes{};
}

// Owns the buffer that the KDF returns and releases it with free, so a test that stops at an
// ASSERT does not leak it. A copy would free the same buffer twice, so pass it by reference.
struct KdfOutput {
    uint32_t error = 0;
    uint8_t* buffer = nullptr;
    ~KdfOutput() { free(buffer); }
};

// Fills a caller's KdfOutput instead of returning one, which keeps a single owner for the buffer.
// The error field is passed by address, so this helper cannot test the null error pointer;
// LengthEncodingAndBounds calls the function directly for that.
void kdfTree(_cryptoLibraryInstance* instance, const Bytes& key, const Bytes& label, const Bytes& seed, uint8_t R,
             uint64_t L, KdfOutput& out)
{
    out.buffer = GostR3411_2012_256_KDF_TREE(instance, bytesOf(key), key.size(), bytesOf(label), label.size(),
                                             bytesOf(seed), seed.size(), R, L, &out.error);
}

Bytes ascii(const char* text) { return Bytes(text, text + strlen(text)); }

// A global, because the random callback has no parameter through which a test could hand it a
// counter.
uint64_t drawnBytes = 0;
// Adds up the requested lengths and then draws real random bytes, so the code under test behaves
// as usual while it is being counted.
uint32_t countingRandom(_cryptoLibraryInstance* instance, void* buffer, uint64_t length)
{
    drawnBytes += length;
    return gostkern_internal::SystemRandomBytes(instance, buffer, length);
}

// Refuses each draw and leaves the buffer untouched, to reach the paths where a wipe with random
// bytes cannot be done.
uint32_t failingRandom(_cryptoLibraryInstance*, void*, uint64_t) { return GK_ERROR_PRNG; }

}  // namespace

TEST(Hmac, KnownAnswers)
{
    ReadyInstance ri;
    auto vectors = testsupport::readVectors("hmac-kdf.txt");
    // The number is a selector, not a length: 1 picks the 32-byte hash and 0 the 64-byte one.
    for (auto [name, size] : {std::pair<const char*, uint8_t>{"hmac-streebog256", 1}, {"hmac-streebog512", 0}}) {
        SCOPED_TRACE(name);
        auto v = testsupport::findVector(vectors, name);
        EXPECT_EQ(toHex(hmac2012(ri.get(), size, fromHex(v.at("key")), fromHex(v.at("message")))), v.at("hmac"));
    }
    // KDF_GOSTR3411_2012_256 is one HMAC_256 of 01 || label || 00 || seed || 01 00.
    auto kdf = testsupport::findVector(vectors, "kdf-256");
    Bytes message = {0x01};
    for (auto b : fromHex(kdf.at("label"))) message.push_back(b);
    message.push_back(0x00);
    for (auto b : fromHex(kdf.at("seed"))) message.push_back(b);
    // The closing 01 00 is the output length in bits, big-endian: 0x0100 = 256. The leading 01 is
    // the block counter.
    message.push_back(0x01);
    message.push_back(0x00);
    EXPECT_EQ(toHex(hmac2012(ri.get(), 1, fromHex(kdf.at("k_in")), message)), kdf.at("k_out"));
}

TEST(Hmac, KeyLengthAndArguments)
{
    ReadyInstance ri;
    Bytes data = ascii("data");
    // 64 bytes is the longest key accepted. General HMAC would hash a longer key down first; here
    // the 65-byte row below is refused instead.
    EXPECT_EQ(hmac2012(ri.get(), 1, Bytes(64, 0x0b), data).size(), 32u);
    // Each row spoils one argument and leaves the others valid, so the status can be traced to
    // that argument.
    struct Case {
        const char* what;
        _cryptoLibraryInstance* instance;
        Bytes key;
        uint8_t size;
    } cases[] = {
        {"65-byte key", ri.get(), Bytes(65, 0x0b), 1},
        {"empty key", ri.get(), Bytes{}, 1},
        {"size 2", ri.get(), Bytes(16, 1), 2},
        {"null instance", nullptr, Bytes(16, 1), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        uint32_t error = 0;
        // Cleared for each row; otherwise the message logged by the first row would satisfy the
        // check in the later ones.
        logLines().clear();
        // An empty vector's data() may or may not be null, so the empty key is passed as an
        // explicit null pointer with length 0.
        EXPECT_EQ(HMACGostR3411_2012Init(c.instance, c.key.empty() ? nullptr : c.key.data(), c.key.size(), c.size,
                                         &error),
                  nullptr);
        EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
        EXPECT_TRUE(logged("Error: HMAC gostR 3411 2012 bad args error\n"));
    }
    uint8_t key[16] = {};
    // With no place for a status, the null result and the log line are the two signs of the
    // refusal.
    EXPECT_EQ(HMACGostR3411_2012Init(ri.get(), key, 16, 1, nullptr), nullptr);
    EXPECT_TRUE(logged("Error: HMAC gostR 3411 2012 init cannot return error code\n"));
    // Readiness is checked before the key.
    BlockLibraryInstance(ri.get());
    uint32_t error = 0;
    // A null key on a ready instance gives GK_ERROR_BAD_ARGS, as in the table above, so the
    // library status here shows which check came first.
    EXPECT_EQ(HMACGostR3411_2012Init(ri.get(), nullptr, 0, 1, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_LIBRARY);
}

TEST(Hmac, StreamingAndFinishedContext)
{
    ReadyInstance ri;
    Bytes key(32, 0x42);
    Bytes data(200, 0x17);
    // The one-shot MAC over the same key and data is the reference for the streamed one.
    Bytes whole = hmac2012(ri.get(), 0, key, data);
    uint32_t error = 0;
    _gostR3411HmacContext* c = HMACGostR3411_2012Init(ri.get(), key.data(), key.size(), 0, &error);
    ASSERT_NE(c, nullptr);
    // Stops one byte short of the 64-byte hash block, so a later update has to complete a buffered
    // block. The cuts are 63 + 0 + 137 = 200 bytes.
    ASSERT_EQ(HMACGostR3411_2012Update(c, data.data(), 63), GK_SUCCESS);
    ASSERT_EQ(HMACGostR3411_2012Update(c, data.data() + 63, 0), GK_SUCCESS);
    ASSERT_EQ(HMACGostR3411_2012Update(c, data.data() + 63, data.size() - 63), GK_SUCCESS);
    Bytes out(64);
    // The two refused calls must leave the context usable: the proper final after them still has
    // to match the one-shot MAC.
    EXPECT_EQ(HMACGostR3411_2012Update(c, nullptr, 1), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(HMACGostR3411_2012DoFinal(c, nullptr), GK_ERROR_BAD_ARGS);
    ASSERT_EQ(HMACGostR3411_2012DoFinal(c, out.data()), GK_SUCCESS);
    EXPECT_EQ(toHex(out), toHex(whole));
    // The key material is gone: a second final or more data is refused.
    EXPECT_EQ(HMACGostR3411_2012DoFinal(c, out.data()), GK_ERROR_CONTEXT);
    EXPECT_EQ(HMACGostR3411_2012Update(c, data.data(), 1), GK_ERROR_CONTEXT);
    // A finished context still has to be freed by the caller, and freeing null is accepted.
    FreeGostR3411HmacContext(c);
    FreeGostR3411HmacContext(nullptr);
}

TEST(Hmac, FailedWipeBlocksInstance)
{
    ReadyInstance ri(failingRandom);
    Bytes key(32, 1);
    uint32_t error = 0;
    _gostR3411HmacContext* c = HMACGostR3411_2012Init(ri.get(), key.data(), key.size(), 1, &error);
    // Init succeeds although the random source fails, so the failure first shows in the final,
    // which overwrites its key pads with random bytes.
    ASSERT_NE(c, nullptr);
    uint8_t out[32];
    logLines().clear();
    EXPECT_EQ(HMACGostR3411_2012DoFinal(c, out), GK_ERROR_PRNG);
    EXPECT_TRUE(logged("Error: HMAC gostR 3411 2012 final prng error\n"));
    // A failed wipe is more than an error of one call: the whole instance stops being ready.
    EXPECT_NE(IsLibraryInitialized(ri.get()), GK_SUCCESS);
    // Freeing tries the wipe again, fails again and logs its own message, which differs from the
    // one logged by the final.
    FreeGostR3411HmacContext(c);
    EXPECT_TRUE(logged("Error: gostr 3411 2012 HMAC free prng critical error\n"));
}

TEST(Pbkdf2, KnownAnswers)
{
    ReadyInstance ri;
    for (const auto& v : testsupport::readVectors("pbkdf2.txt")) {
        const std::string& name = v.at("name");
        // rfind with position 0 is a prefix test. Vectors for other functions and those above 5000
        // iterations are passed over.
        if (name.rfind("pbkdf2-streebog512-", 0) != 0 || std::stoul(v.at("iterations")) > 5000) {
            continue;
        }
        SCOPED_TRACE(name);
        size_t dkLength = std::stoul(v.at("dk_len"));
        // PBKDF2 counts output in 64-byte blocks, so the length is rounded up: 100 bytes give (100
        // + 63) / 64 = 2 blocks, and 64 bytes give 1. The comparison then uses the first dkLength
        // bytes.
        uint32_t blocks = static_cast<uint32_t>((dkLength + 63) / 64);
        Bytes dk = pbkdf2(ri.get(), fromHex(v.at("password")), fromHex(v.at("salt")),
                          static_cast<uint32_t>(std::stoul(v.at("iterations"))), blocks);
        // Must stop the test on failure: the helper returns an empty vector then, and the next
        // line would read dkLength bytes from it.
        ASSERT_EQ(dk.size(), 64u * blocks);
        EXPECT_EQ(toHex(dk.data(), dkLength), v.at("dk"));
    }
}

// The password is cut to 64 bytes and the salt to 60; an empty salt is fine.
TEST(Pbkdf2, Cuts)
{
    ReadyInstance ri;
    Bytes password70(70);
    for (size_t i = 0; i < password70.size(); ++i) password70[i] = static_cast<uint8_t>('a' + i % 26);
    Bytes salt64(64);
    for (size_t i = 0; i < salt64.size(); ++i) salt64[i] = static_cast<uint8_t>(i);
    Bytes salt = ascii("salt");
    EXPECT_EQ(toHex(pbkdf2(ri.get(), password70, salt, 3, 1)),
              toHex(pbkdf2(ri.get(), Bytes(password70.begin(), password70.begin() + 64), salt, 3, 1)));
    EXPECT_EQ(toHex(pbkdf2(ri.get(), ascii("password"), salt64, 3, 1)),
              toHex(pbkdf2(ri.get(), ascii("password"), Bytes(salt64.begin(), salt64.begin() + 60), 3, 1)));
    // Shows that the cut is not shorter than 60: salt byte 59 still changes the result.
    EXPECT_NE(toHex(pbkdf2(ri.get(), ascii("password"), salt64, 3, 1)),
              toHex(pbkdf2(ri.get(), ascii("password"), Bytes(salt64.begin(), salt64.begin() + 59), 3, 1)));
    EXPECT_EQ(pbkdf2(ri.get(), ascii("password"), Bytes{}, 2, 1).size(), 64u);
}

TEST(Pbkdf2, Arguments)
{
    ReadyInstance ri;
    uint8_t p[8] = {1};
    uint8_t out[64];
    struct Case {
        const char* what;
        _cryptoLibraryInstance* instance;
        const uint8_t* password;
        uint64_t passwordLength;
        const uint8_t* salt;
        uint8_t* out;
        uint32_t iterations;
        uint32_t blocks;
    } cases[] = {
        {"null instance", nullptr, p, 8, p, out, 1, 1},   {"null password", ri.get(), nullptr, 8, p, out, 1, 1},
        {"empty password", ri.get(), p, 0, p, out, 1, 1}, {"null salt", ri.get(), p, 8, nullptr, out, 1, 1},
        {"null out", ri.get(), p, 8, p, nullptr, 1, 1},   {"no iterations", ri.get(), p, 8, p, out, 0, 1},
        {"no blocks", ri.get(), p, 8, p, out, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The salt length stays 4 in each row, so the null salt row is a null pointer with a
        // non-zero length. A salt of length 0 is accepted, as Cuts shows.
        EXPECT_EQ(PBKDF2(c.instance, c.password, c.passwordLength, c.salt, 4, c.out, c.iterations, c.blocks),
                  GK_ERROR_BAD_ARGS);
    }
    BlockLibraryInstance(ri.get());
    logLines().clear();
    // The arguments are valid here, so the status can come only from the blocked instance.
    EXPECT_EQ(PBKDF2(ri.get(), p, 8, p, 4, out, 1, 1), GK_ERROR_LIBRARY);
    EXPECT_TRUE(logged("Error: pbkdf2 library init error\n"));
}

// Every HMAC final overwrites pad and inner with 128 random bytes.
TEST(Pbkdf2, DrawsRandomBytesForEveryFinal)
{
    ReadyInstance ri(countingRandom);
    // Reset after the instance exists, so that bytes drawn while it was being set up do not count.
    drawnBytes = 0;
    EXPECT_EQ(pbkdf2(ri.get(), ascii("1234"), ascii("salt"), 2000, 1).size(), 64u);
    // One block of 2000 iterations needs at least 2000 finals, hence 2000 * 128 = 256000 bytes.
    // The bound is a minimum because other draws may add to it.
    EXPECT_GE(drawnBytes, 2000u * 128u);
}

TEST(KdfTree, KnownAnswer)
{
    ReadyInstance ri;
    auto v = testsupport::findVector(testsupport::readVectors("hmac-kdf.txt"), "kdf-tree-256");
    KdfOutput out;
    kdfTree(ri.get(), fromHex(v.at("k_in")), fromHex(v.at("label")), fromHex(v.at("seed")),
            static_cast<uint8_t>(std::stoul(v.at("r_bytes"))), std::stoull(v.at("out_bits")), out);
    ASSERT_NE(out.buffer, nullptr);
    EXPECT_EQ(out.error, GK_SUCCESS);
    // Compares two 32-byte blocks, so out_bits in the vector has to reach into the second block.
    EXPECT_EQ(toHex(out.buffer, 64), v.at("k_out"));
}

// L = 300 gives two blocks; the second is HMAC_256(key, 02 || label || 00 || seed || 01 2c).
TEST(KdfTree, LengthEncodingAndBounds)
{
    ReadyInstance ri;
    Bytes key(32, 0x33);
    Bytes label = ascii("kdf");
    Bytes seed = ascii("seed");
    KdfOutput out300;
    kdfTree(ri.get(), key, label, seed, 1, 300, out300);
    ASSERT_NE(out300.buffer, nullptr);
    Bytes message = {0x02, 'k', 'd', 'f', 0x00, 's', 'e', 'e', 'd', 0x01, 0x2c};
    // The length is encoded big-endian in as few bytes as it needs: 300 = 0x012c gives 01 2c. The
    // whole second block is compared although 300 bits end inside it, so the buffer has to hold
    // full blocks.
    EXPECT_EQ(toHex(out300.buffer + 32, 32), toHex(hmac2012(ri.get(), 1, key, message)));

    KdfOutput empty;
    kdfTree(ri.get(), key, label, seed, 1, 0, empty);
    // A zero length still returns a buffer, which lets callers read a null result as failure.
    EXPECT_NE(empty.buffer, nullptr);
    EXPECT_EQ(empty.error, GK_SUCCESS);

    KdfOutput most;
    // With R = 1 the block counter is one byte, so at most 255 blocks of 256 bits fit: 255 * 256 =
    // 65280. One bit more would need block 256, and the first row below is refused.
    kdfTree(ri.get(), key, label, seed, 1, 65280, most);
    EXPECT_NE(most.buffer, nullptr);

    struct Case {
        const char* what;
        Bytes key;
        Bytes label;
        Bytes seed;
        uint8_t R;
        uint64_t L;
        uint32_t status;
    } cases[] = {
        {"L above 255 * 2^8", key, label, seed, 1, 65281, GK_ERROR_BAD_ARGS},
        {"R 0", key, label, seed, 0, 256, GK_ERROR_BAD_ARGS},
        {"R 5", key, label, seed, 5, 256, GK_ERROR_BAD_ARGS},
        {"31-byte key", Bytes(31, 1), label, seed, 1, 256, GK_ERROR_BAD_ARGS},
        {"empty label", key, Bytes{}, seed, 1, 256, GK_ERROR_BAD_ARGS},
        {"empty seed", key, label, Bytes{}, 1, 256, GK_ERROR_BAD_ARGS},
        {"65-byte key, refused by HMAC", Bytes(65, 1), label, seed, 1, 256, GK_ERROR_BAD_ARGS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Made anew for each row, so neither a buffer nor an error can carry over from the row
        // before.
        KdfOutput out;
        kdfTree(ri.get(), c.key, c.label, c.seed, c.R, c.L, out);
        EXPECT_EQ(out.buffer, nullptr);
        EXPECT_EQ(out.error, c.status);
    }
    // This message comes from the 65-byte key, which passes the tree's own checks and is refused
    // when the HMAC is set up.
    EXPECT_TRUE(logged("Error: kdf tree hmac init error\n"));
    EXPECT_EQ(GostR3411_2012_256_KDF_TREE(ri.get(), key.data(), 32, label.data(), 3, seed.data(), 4, 1, 256, nullptr),
              nullptr);
    EXPECT_TRUE(logged("Error: kdf tree cannot return error code\n"));
    BlockLibraryInstance(ri.get());
    KdfOutput blocked;
    kdfTree(ri.get(), key, label, seed, 1, 256, blocked);
    EXPECT_EQ(blocked.error, GK_ERROR_LIBRARY);
}

TEST(PrfTls, KnownAnswersAndLengths)
{
    ReadyInstance ri;
    auto vectors = testsupport::readVectors("hmac-kdf.txt");
    for (auto [name, size] : {std::pair<const char*, uint8_t>{"prf-tls-streebog256", 1}, {"prf-tls-streebog512", 0}}) {
        SCOPED_TRACE(name);
        auto v = testsupport::findVector(vectors, name);
        Bytes secret = fromHex(v.at("secret"));
        Bytes label = fromHex(v.at("label"));
        Bytes seed = fromHex(v.at("seed"));
        const std::string& want = v.at("output");
        // The lengths fall on both sides of the hash sizes: 33 needs a second 32-byte block, 65 a
        // second 64-byte block, and 1 is a cut inside the first block.
        for (size_t length : {std::stoul(v.at("out_len")), size_t{33}, size_t{1}, size_t{64}, size_t{65}}) {
            // One spare byte holds 0xee, so a write past the requested length shows up.
            Bytes out(length + 1, 0xee);
            ASSERT_EQ(PRF_TLS_GostR3411_2012(ri.get(), secret.data(), secret.size(), label.data(), label.size(),
                                             seed.data(), seed.size(), out.data(), length, size),
                      GK_SUCCESS);
            // The expected text has two hex digits per byte. Shorter outputs must be prefixes of
            // the vector; a longer one is checked for its status and the guard byte alone.
            if (2 * length <= want.size()) {
                EXPECT_EQ(toHex(out.data(), length), want.substr(0, 2 * length)) << length;
            }
            EXPECT_EQ(out[length], 0xee) << "wrote past " << length;
        }
    }
}

TEST(PrfTls, Arguments)
{
    ReadyInstance ri;
    uint8_t s[65] = {1};
    uint8_t out[4] = {0xaa, 0xaa, 0xaa, 0xaa};
    // A zero output length is a success that writes nothing, so the 0xaa filling stays in place.
    EXPECT_EQ(PRF_TLS_GostR3411_2012(ri.get(), s, 32, s, 5, s, 8, out, 0, 1), GK_SUCCESS);
    EXPECT_EQ(out[0], 0xaa);
    EXPECT_EQ(PRF_TLS_GostR3411_2012(ri.get(), s, 32, s, 5, s, 8, out, 4, 2), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(PRF_TLS_GostR3411_2012(ri.get(), s, 0, s, 5, s, 8, out, 4, 1), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(PRF_TLS_GostR3411_2012(ri.get(), s, 32, s, 0, s, 8, out, 4, 1), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(PRF_TLS_GostR3411_2012(ri.get(), s, 32, s, 5, nullptr, 8, out, 4, 1), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(PRF_TLS_GostR3411_2012(ri.get(), s, 32, s, 5, s, 8, nullptr, 4, 1), GK_ERROR_BAD_ARGS);
    logLines().clear();
    // A 65-byte secret gets past the PRF's own checks and fails in HMAC setup, as the log line
    // shows. The array s has 65 bytes to cover this length.
    EXPECT_EQ(PRF_TLS_GostR3411_2012(ri.get(), s, 65, s, 5, s, 8, out, 4, 1), GK_ERROR_BAD_ARGS);
    EXPECT_TRUE(logged("Error: PRF HMAC init error\n"));
    // A null instance gives the library status here, whereas HMAC and PBKDF2 answer
    // GK_ERROR_BAD_ARGS to it.
    EXPECT_EQ(PRF_TLS_GostR3411_2012(nullptr, s, 32, s, 5, s, 8, out, 4, 1), GK_ERROR_LIBRARY);
    BlockLibraryInstance(ri.get());
    EXPECT_EQ(PRF_TLS_GostR3411_2012(ri.get(), s, 32, s, 5, s, 8, out, 4, 1), GK_ERROR_LIBRARY);
}
