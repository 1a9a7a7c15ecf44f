// The stand-alone GOST R 34.11-2012 digest: published vectors, any split of the
// input, statuses, crypto::Digest, and differential runs against Botan and openssl.
#include <gtest/gtest.h>

#include <botan/hash.h>
#include <botan/hex.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

#include <unistd.h>

#include "Crypto/Digest.h"
#include "Crypto/Streebog.h"
#include "Hex.h"
#include "Vectors.h"
#include "exceptions/Exceptions.h"

namespace {

using testsupport::Bytes;

// Checks the stand-alone digest both through its C-style calls and through crypto::Digest.
// digestInPieces makes a context, feeds it and closes it; standalone is the same with no pieces,
// and supplies the value that the vector, split, Botan and openssl tests compare. Other tests look
// inside the context, at its count, buffer, bit counter and state, between calls. A context is
// released with free, so the unique_ptr needs this deleter in place of delete.
struct ContextFree {
    void operator()(GostR3411Context_* p) const { free(p); }
};
using Context = std::unique_ptr<GostR3411Context_, ContextFree>;

// Selector 1 asks for 256 bits and 0 for 512; a successful init reports 65535.
Context makeContext(int bits)
{
    uint32_t status = 0;
    Context context(streebogInit(bits == 256 ? 1 : 0, &status));
    EXPECT_EQ(status, 65535u);
    return context;
}

// Digest of the message fed in pieces of the given sizes (the rest at the end).
Bytes digestInPieces(int bits, const Bytes& message, const std::vector<size_t>& pieces)
{
    Context context = makeContext(bits);
    size_t at = 0;
    for (size_t piece : pieces) {
        // The list may add up to more than the message: pieces of 150 and 100 over 200 bytes feed
        // 150, then 50.
        piece = std::min(piece, message.size() - at);
        uint32_t status = streebogUpdate(context.get(), message.data() + at, piece);
        // Both values are successes: 1 comes back for a zero length or for bytes that join a
        // partly filled block without completing it.
        EXPECT_TRUE(status == 1 || status == 65535) << status;
        at += piece;
    }
    // Skipped when nothing is left, so an empty message never hands update its possibly null
    // data(), which would give status 17.
    if (at < message.size())
        streebogUpdate(context.get(), message.data() + at, message.size() - at);
    uint8_t out[64] = {0};
    EXPECT_EQ(streebogFinal(context.get(), out), 65535u);
    // The buffer has room for the larger digest; for 256 bits just the first 32 bytes are the
    // result.
    return Bytes(out, out + bits / 8);
}

Bytes standalone(int bits, const Bytes& message)
{
    return digestInPieces(bits, message, {});
}

TEST(Streebog, PublishedVectors)
{
    const auto blocks = testsupport::readVectors("streebog.txt");
    ASSERT_FALSE(blocks.empty());
    for (const auto& block : blocks) {
        SCOPED_TRACE(block.at("name"));
        const int bits = std::stoi(block.at("name").substr(8, 3));  // "streebog256-..." / "streebog512-..."
        const Bytes message = testsupport::fromHex(block.at("message"));
        const Bytes expected = testsupport::fromHex(block.at("digest"));
        EXPECT_EQ(testsupport::toHex(standalone(bits, message)), testsupport::toHex(expected));

        // The numbering is the reverse of streebogInit's: here 0 is 256 bits and 1 is 512.
        crypto::Digest digest(crypto::Digest::Algorithm(bits == 256 ? 0 : 1));
        // Digest::update throws ZeroSize on empty input, so the empty vector goes straight to
        // finalize.
        if (!message.empty())
            digest.update(message);
        EXPECT_EQ(digest.finalize(), expected);
    }
}

TEST(Streebog, EmptyMessageThroughDigest)
{
    // A Digest made without an algorithm is the 256-bit one, hence 64 hex digits.
    crypto::Digest digest;
    EXPECT_EQ(testsupport::toHex(digest.finalize()),
              "3f539a213e97c802cc229d474c6aa32a825a360b2a933a949fd925208d9ce1bb");
}

TEST(Streebog, AnySplitGivesTheSameDigest)
{
    std::mt19937 random(20261215);
    Bytes message(200);
    for (auto& byte : message)
        byte = static_cast<uint8_t>(random());
    for (int bits : {256, 512}) {
        const Bytes whole = standalone(bits, message);
        // The sizes fall on and around the 64-byte block. {63, 1} fills a block with its second
        // piece; {65, 62, 1, 70} stops at 127, lands on 128, then leaves 2 bytes for the final
        // update; the zeros in {0, 5, 0, 127} must change nothing.
        const std::vector<std::vector<size_t>> splits = {
            std::vector<size_t>(200, 1), {63, 1}, {64, 64, 1}, {1, 63, 64}, {0, 5, 0, 127}, {199}, {65, 62, 1, 70}};
        for (const auto& split : splits)
            EXPECT_EQ(digestInPieces(bits, message, split), whole);
        // The ends count too: a cut at 0 feeds an empty piece first, and a cut at 200 leaves no
        // rest.
        for (size_t cut = 0; cut <= message.size(); ++cut)
            EXPECT_EQ(digestInPieces(bits, message, {cut}), whole) << "cut at " << cut;
    }
}

TEST(Streebog, StatusesAndContextState)
{
    uint8_t byte = 0x61;
    uint8_t out[64];
    // Without a place for the status, init gives no context at all.
    EXPECT_EQ(streebogInit(1, nullptr), nullptr);
    EXPECT_EQ(streebogUpdate(nullptr, &byte, 1), 17u);
    EXPECT_EQ(streebogFinal(nullptr, out), 17u);
    EXPECT_FALSE(streebogCompress(nullptr, 1));
    EXPECT_EQ(streebogLps(nullptr, out), 0);

    Context context = makeContext(256);
    EXPECT_EQ(context->size, 32u);
    // The starting state tells the sizes apart: bytes of 0x01 for 256 bits, 0x00 for 512.
    EXPECT_EQ(context->h[0], 0x01);
    EXPECT_EQ(streebogUpdate(context.get(), nullptr, 0), 17u);
    EXPECT_EQ(streebogFinal(context.get(), nullptr), 17u);
    EXPECT_EQ(streebogLps(context.get(), nullptr), 0);
    // A valid pointer with length 0 is accepted and leaves the count alone, unlike the null
    // pointer above.
    EXPECT_EQ(streebogUpdate(context.get(), &byte, 0), 1u);
    EXPECT_EQ(context->count, 0u);
    EXPECT_EQ(streebogUpdate(context.get(), &byte, 1), 65535u);  // empty buffer: 65535
    EXPECT_EQ(context->count, 1u);
    EXPECT_EQ(streebogUpdate(context.get(), &byte, 1), 1u);  // joins a partly filled block
    EXPECT_EQ(context->count, 2u);
    // 1 + 1 + 62 = 64, so this piece completes the block: it is compressed, the count returns to 0
    // and the buffer is cleared.
    Bytes rest(62, 0x61);
    EXPECT_EQ(streebogUpdate(context.get(), rest.data(), rest.size()), 65535u);  // completes the block
    EXPECT_EQ(context->count, 0u);
    // N counts message bits, lowest byte first: 64 * 8 = 512 = 0x0200, so byte 0 is 0x00 and byte
    // 1 is 0x02.
    EXPECT_EQ(context->N[0], 0x00);
    EXPECT_EQ(context->N[1], 0x02);  // 512 bits
    for (uint8_t b : context->m)
        EXPECT_EQ(b, 0);

    Context other = makeContext(512);
    EXPECT_EQ(other->size, 64u);
    EXPECT_EQ(other->h[0], 0x00);
    // With the flag cleared, update and final answer 18 rather than the 17 given for null
    // pointers.
    other->initialised = 0;
    EXPECT_EQ(streebogUpdate(other.get(), &byte, 1), 18u);
    EXPECT_EQ(streebogFinal(other.get(), out), 18u);
    EXPECT_FALSE(streebogCompress(other.get(), 1));
    EXPECT_EQ(streebogLps(other.get(), out), 0);
}

TEST(Streebog, SixtyFourBytesCompressDuringUpdate)
{
    Bytes message(64, 0x5a);
    Context context = makeContext(256);
    EXPECT_EQ(streebogUpdate(context.get(), message.data(), message.size()), 65535u);
    // The full block is already compressed, so nothing is buffered when final runs.
    EXPECT_EQ(context->count, 0u);
    uint8_t out[64];
    streebogFinal(context.get(), out);
    EXPECT_EQ(Bytes(out, out + 32), standalone(256, message));
    std::unique_ptr<Botan::HashFunction> botan = Botan::HashFunction::create_or_throw("Streebog-256");
    EXPECT_EQ(testsupport::toHex(Bytes(out, out + 32)), Botan::hex_encode(botan->process(message), false));
}

TEST(Streebog, LpsAndCompressAgreeWithTheDigest)
{
    // Rebuild one block of the digest from the two exported steps.
    Context byHand = makeContext(512);
    Bytes block(64);
    for (size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<uint8_t>(i * 7);
    // Fills the buffer directly, without update, so that the compress call below does the step
    // update would do for a full block.
    memcpy(byHand->m, block.data(), 64);
    EXPECT_TRUE(streebogCompress(byHand.get(), 1));
    Context fed = makeContext(512);
    streebogUpdate(fed.get(), block.data(), 64);
    EXPECT_EQ(Bytes(byHand->h, byHand->h + 64), Bytes(fed->h, fed->h + 64));

    // LPS of zero is the XOR of the tables' zero entries: the same word eight times.
    Context context = makeContext(256);
    uint8_t zero[64] = {0};
    // The result replaces the input in place and also stays in the context's scratch, which the
    // last check compares.
    EXPECT_EQ(streebogLps(context.get(), zero), 1);
    for (int i = 8; i < 64; ++i)
        EXPECT_EQ(zero[i], zero[i % 8]);
    EXPECT_EQ(Bytes(zero, zero + 64), Bytes(context->scratch, context->scratch + 64));
}

TEST(Digest, ErrorsAndCaching)
{
    try {
        // Only 0 and 1 are used as algorithms in these tests; 2 must be refused by the
        // constructor.
        crypto::Digest bad(crypto::Digest::Algorithm(2));
        FAIL();
    } catch (const exceptions::NotSupported& error) {
        EXPECT_STREQ(error.what(), "Algorithm not supported");
        EXPECT_EQ(error.code(), 1136u);
    }

    crypto::Digest digest;
    digest.update({0x61, 0x62, 0x63});
    const Bytes first = digest.finalize();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(digest.finalize(), first);
    try {
        digest.update({});
        FAIL();
    } catch (const exceptions::ZeroSize& error) {
        EXPECT_STREQ(error.what(), "Invalid size 0 of digest update input");
    }
    EXPECT_EQ(digest.finalize(), first);  // the cache survives a refused update

    // Copies share the context; an update after a finalize feeds the closed context.
    crypto::Digest copy = digest;
    // The new input makes the copy's finalize compute again instead of returning the cached
    // digest.
    copy.update({0x64});
    EXPECT_NE(copy.finalize(), first);
    EXPECT_EQ(copy.finalize().size(), 32u);

    crypto::Digest wide(crypto::Digest::Algorithm(1));
    EXPECT_EQ(wide.finalize().size(), 64u);
}

// Random messages with a fixed seed against Botan 2 (both sizes).
TEST(Streebog, MatchesBotan)
{
    const uint32_t seed = 0x5eed3411;
    std::mt19937 random(seed);
    std::unique_ptr<Botan::HashFunction> botan256 = Botan::HashFunction::create_or_throw("Streebog-256");
    std::unique_ptr<Botan::HashFunction> botan512 = Botan::HashFunction::create_or_throw("Streebog-512");
    for (int trial = 0; trial < 400; ++trial) {
        // Every length from 0 to 299 is tried once, which passes four block edges, then 100
        // lengths below 5000.
        const size_t length = trial < 300 ? static_cast<size_t>(trial) : random() % 5000;
        Bytes message(length);
        for (auto& byte : message)
            byte = static_cast<uint8_t>(random());
        // process also resets the hash object, so one object serves all trials; unlock copies
        // Botan's secure vector into a plain one for comparing.
        const Bytes expected256 = Botan::unlock(botan256->process(message));
        const Bytes expected512 = Botan::unlock(botan512->process(message));
        if (standalone(256, message) != expected256 || standalone(512, message) != expected512) {
            FAIL() << "seed " << seed << ", trial " << trial << ", message " << testsupport::toHex(message);
        }
    }
}

// A few random messages against openssl with its GOST engine, when present.
TEST(Streebog, MatchesOpensslGostEngine)
{
    const char* engine = "/usr/lib/x86_64-linux-gnu/engines-3/gost.so";
    if (std::ifstream(engine).fail())
        GTEST_SKIP() << "no GOST engine for openssl";
    // Names of this process only: parallel runs share the temporary folder.
    const std::string dir = ::testing::TempDir() + "streebog_openssl_" + std::to_string(::getpid());
    const std::string config = dir + ".cnf";
    const std::string input = dir + ".in";
    // Makes openssl load the GOST engine; the file is named in the environment of each command
    // alone, so the system's configuration stays as it is.
    std::ofstream(config) << "openssl_conf = openssl_def\n[openssl_def]\nengines = engine_section\n"
                             "[engine_section]\ngost = gost_section\n[gost_section]\nengine_id = gost\n"
                             "default_algorithms = ALL\n";
    const uint32_t seed = 0x0be11a;
    std::mt19937 random(seed);
    for (int trial = 0; trial < 6; ++trial) {
        Bytes message(random() % 3000);
        for (auto& byte : message)
            byte = static_cast<uint8_t>(random());
        // The unnamed stream closes at the end of this statement, so the file is complete before
        // openssl reads it.
        std::ofstream(input, std::ios::binary).write(reinterpret_cast<const char*>(message.data()),
                                                    static_cast<std::streamsize>(message.size()));
        for (int bits : {256, 512}) {
            const std::string command = "OPENSSL_CONF=" + config + " openssl dgst -md_gost12_" +
                                        std::to_string(bits) + " -binary " + input;
            FILE* pipe = popen(command.c_str(), "r");
            ASSERT_NE(pipe, nullptr);
            Bytes output(64);
            const size_t read = fread(output.data(), 1, output.size(), pipe);
            // pclose gives the command's exit status, so a failed openssl run ends the test here
            // rather than showing up as a wrong digest.
            ASSERT_EQ(pclose(pipe), 0) << command;
            // Cut to what openssl wrote, 32 or 64 bytes, so a short output also fails the
            // comparison.
            output.resize(read);
            EXPECT_EQ(testsupport::toHex(standalone(bits, message)), testsupport::toHex(output))
                << "seed " << seed << ", trial " << trial << ", message " << testsupport::toHex(message);
        }
    }
    std::remove(input.c_str());
    std::remove(config.c_str());
}

}  // namespace
