// Base64 codec, memory and file checks, S-box expansion, converters and the
// random-sequence test.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "CryptoLibrary/Kernel/RandomTests.h"
#include "CryptoLibrary/EngineUtils.h"
#include "Hex.h"

using testsupport::Bytes;

// Padding follows from the length modulo 3: one byte left over gives two '=' signs, two give one,
// none gives no padding. The tail of the test covers the size query and the refused arguments.
TEST(Base64, Encoder)
{
    struct Row {
        std::string in;
        int result;
        std::string out;
    } rows[] = {
        {"abc", 0, "YWJj"},
        {"a", 0, "YQ=="},
        {"ab", 0, "YWI="},
        {"abcd", 0, "YWJjZA=="},
        {"", 0, ""},
    };
    for (const Row& r : rows) {
        uint8_t* out = nullptr;
        // A start value that matches no expected length, so a size the encoder failed to set would
        // show in the comparison of the text.
        uint32_t size = 99;
        int rc = Base64Encoder(reinterpret_cast<const uint8_t*>(r.in.data()), r.in.size(), &out, &size);
        EXPECT_EQ(rc, r.result) << r.in;
        // For empty input the return code is the one thing checked. out starts as null, so the
        // free below is harmless if no buffer was handed out.
        if (!r.in.empty()) {
            ASSERT_NE(out, nullptr);
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), r.out);
        }
        free(out);
    }
    uint32_t size = 0;
    // A null output with a size pointer asks for the length alone: 4 bytes make two groups of 4
    // characters, so 8, with no terminator counted.
    EXPECT_EQ(Base64Encoder(reinterpret_cast<const uint8_t*>("abcd"), 4, nullptr, &size), 0);
    EXPECT_EQ(size, 8u) << "size query";
    EXPECT_EQ(Base64Encoder(nullptr, 4, nullptr, &size), -1);
    // With neither an output nor a size pointer there is nothing to answer, which is refused.
    EXPECT_EQ(Base64Encoder(reinterpret_cast<const uint8_t*>("a"), 1, nullptr, nullptr), -1);
}

// A stray character is answered by its place: -2 for "YWJ*" but -1 for "YW*j". A newline after the
// last group passes even with allowWhitespace at 0, while blanks between characters need the flag.
TEST(Base64, Decoder)
{
    struct Row {
        std::string in;
        uint8_t allowWhitespace;
        int result;
        std::string out;
    } rows[] = {
        {"YWJj", 0, 0, "abc"},
        {"YWI=\n", 0, 0, "ab"},
        {"YQ==", 0, 0, "a"},
        {"YW J j", 1, 0, "abc"},
        {"YW J j", 0, -1, ""},
        {"YWJ*", 0, -2, ""},
        {"YW*j", 0, -1, ""},
        {"YWJjY Q==", 1, 0, "abca"},  // whitespace inside the padded group
        {"YWJjY\r\nQ==", 1, 0, "abca"},
        {"YWJ", 0, -1, ""},           // not a multiple of 4
        {"=", 0, -1, ""},
        {"Y=I=", 0, -1, ""},          // '=' inside the final group
        {"YWJj\0", 0, 0, "abc"},
    };
    for (const Row& r : rows) {
        uint8_t* out = reinterpret_cast<uint8_t*>(1);
        uint32_t size = 0;
        // A std::string made from or compared with this literal stops at its zero byte, so both
        // YWJj rows match and are passed with size 5: four characters and the terminator that
        // c_str() guarantees.
        int rc = Base64Decoder(r.in.c_str(), r.in == "YWJj\0" ? 5 : r.in.size(), &out, &size, r.allowWhitespace);
        EXPECT_EQ(rc, r.result) << r.in;
        // The buffer is read and freed on success alone. After a refusal out may still hold the
        // marker 1, which must never reach free.
        if (rc == 0) {
            ASSERT_NE(out, nullptr) << r.in;
            EXPECT_EQ(std::string(reinterpret_cast<char*>(out), size), r.out) << r.in;
            free(out);
        }
    }
    // Both values are set to something else first, so the null and the 0 expected below must have
    // been written by the call.
    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    uint32_t size = 5;
    EXPECT_EQ(Base64Decoder(" \t\r\n", 4, &out, &size, 0), 0);
    EXPECT_EQ(out, nullptr) << "whitespace only gives an empty result";
    EXPECT_EQ(size, 0u);
    // A length of zero is an error, unlike text that holds nothing but whitespace, which decodes
    // to an empty result.
    EXPECT_EQ(Base64Decoder("YWJj", 0, &out, &size, 0), -1);
    EXPECT_EQ(Base64Decoder(nullptr, 4, &out, &size, 0), -1);
}

TEST(Base64, RoundTripAllLengths)
{
    // The factor 37 is odd, so i * 37 + 11 takes 256 different values modulo 256 and the first 256
    // bytes hold every byte value once.
    Bytes data(300);
    for (size_t i = 0; i < data.size(); ++i) {
        data[i] = static_cast<uint8_t>(i * 37 + 11);
    }
    // The step 7 leaves 1 modulo 3, so the lengths 1, 8, 15 leave 1, 2 and 0 bytes over, and the
    // three forms of padding take turns.
    for (uint32_t n = 1; n < data.size(); n += 7) {
        uint8_t* text = nullptr;
        uint32_t textSize = 0;
        ASSERT_EQ(Base64Encoder(data.data(), n, &text, &textSize), 0);
        uint8_t* back = nullptr;
        uint32_t backSize = 0;
        ASSERT_EQ(Base64Decoder(reinterpret_cast<char*>(text), textSize, &back, &backSize, 0), 0) << n;
        EXPECT_EQ(Bytes(back, back + backSize), Bytes(data.begin(), data.begin() + n));
        free(text);
        free(back);
    }
}

// On success the buffer has been overwritten with zeros, so the caller loses what was in it. The
// odd size of 33 leaves one byte beyond the last whole word, and a size of 0 is accepted.
TEST(Utils, CheckMemory)
{
    uint8_t buffer[33];
    memset(buffer, 0x77, sizeof(buffer));
    EXPECT_EQ(CheckMemory(buffer, sizeof(buffer)), GK_SUCCESS);
    EXPECT_EQ(Bytes(buffer, buffer + sizeof(buffer)), Bytes(sizeof(buffer), 0));
    EXPECT_EQ(CheckMemory(buffer, 0), GK_SUCCESS);
}

// The call has three answers: GK_SUCCESS when the file holds exactly the given bytes, 0 when it
// differs, is absent or is not a regular file, and GK_ERROR_BAD_ARGS for a null pointer or a zero
// length.
TEST(Utils, CheckFileWritten)
{
    // mkstemp writes the chosen name over the X characters, so this has to be a writable array and
    // not a pointer to a literal.
    char path[] = "/tmp/gostkern-written-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    const uint8_t data[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(write(fd, data, sizeof(data)), static_cast<ssize_t>(sizeof(data)));
    close(fd);
    // Differs from data in the last byte alone, so a comparison that stopped early would wrongly
    // accept it.
    const uint8_t other[] = {1, 2, 3, 4, 6};
    struct Row {
        const char* path;
        const uint8_t* data;
        uint64_t length;
        uint32_t expected;
    } rows[] = {
        {path, data, 5, GK_SUCCESS},
        {path, other, 5, 0},
        {path, data, 4, 0},  // the file is one byte longer
        {"/tmp/gostkern-no-such-file", data, 5, 0},
        {nullptr, data, 5, GK_ERROR_BAD_ARGS},
        {path, nullptr, 5, GK_ERROR_BAD_ARGS},
        {path, data, 0, GK_ERROR_BAD_ARGS},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(CheckFileWritten(r.path, r.data, r.length), r.expected) << r.length;
    }
    // Read back never through a link, and a FIFO in the file's place answers
    // at once instead of blocking.
    const std::string link = std::string(path) + ".link";
    const std::string fifo = std::string(path) + ".fifo";
    // The link leads to the file with the right bytes, so the refusal below can come only from its
    // being a link.
    ASSERT_EQ(symlink(path, link.c_str()), 0);
    // Opening a FIFO for reading normally waits for a writer, and none exists here: a plain
    // blocking open would hang the test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_EQ(CheckFileWritten(link.c_str(), data, 5), 0u);
    EXPECT_EQ(CheckFileWritten(fifo.c_str(), data, 5), 0u);
    unlink(link.c_str());
    unlink(fifo.c_str());
    unlink(path);
}

TEST(Utils, ExpandSbox)
{
    uint32_t size = 0;
    // A null table asks for the size alone. The answer counts 32-bit words, not bytes: four tables
    // of 256 entries.
    EXPECT_EQ(ExpandSbox(nullptr, 0, nullptr, &size), GK_SUCCESS);
    EXPECT_EQ(size, 1024u);
    uint32_t table[1024];
    // Once a table is given, the S-box itself is required, whether or not a size pointer comes
    // with it.
    EXPECT_EQ(ExpandSbox(nullptr, 128, table, &size), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(ExpandSbox(nullptr, 128, table, nullptr), GK_ERROR_BAD_ARGS);

    // Row r maps nibble v to (v + r) mod 16: check the table against the rule.
    uint8_t raw[128];
    for (int r = 0; r < 8; ++r) {
        for (int v = 0; v < 16; ++v) {
            // Row r lies at raw[16 * r]. Each row is shifted by a different amount, so exchanged
            // rows or nibbles would change the table.
            raw[16 * r + v] = static_cast<uint8_t>((v + r) & 15);
        }
    }
    ASSERT_EQ(ExpandSbox(raw, 128, table, &size), GK_SUCCESS);
    for (uint32_t k = 0; k < 4; ++k) {
        for (uint32_t b = 0; b < 256; ++b) {
            // Table k joins row 2k for the low nibble with row 2k + 1 for the high one. For k = 1
            // and b = 0x21, lo = 1 + 2 = 3 and hi = 2 + 3 = 5, so v = 0x53 << 8 = 0x5300.
            uint32_t lo = ((b & 15) + 2 * k) & 15;
            uint32_t hi = ((b >> 4) + 2 * k + 1) & 15;
            uint32_t v = (hi << 4 | lo) << (8 * k);
            // The entries already contain the rotation left by 11 bits: 0x5300 becomes 0x02980000.
            // Bits from 21 upwards wrap round to the bottom, which concerns tables 2 and 3.
            EXPECT_EQ(table[256 * k + b], (v << 11) | (v >> 21)) << k << " " << b;
        }
    }
}

// The length is counted in bytes when converting from bytes and in words when converting from
// words. Mixing them up would overrun a buffer.
TEST(Utils, Converters)
{
    const uint8_t six[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
    uint32_t words[2] = {0, 0};
    ASSERT_EQ(BytesToWordsBE(six, 6, words), GK_SUCCESS);
    EXPECT_EQ(words[0], 0x01020304u);
    // A short last group is read as a number of its own and not moved to the top of the word: 05
    // 06 gives 0x0506, not 0x05060000.
    EXPECT_EQ(words[1], 0x0506u);
    ASSERT_EQ(BytesToWordsLE(six, 6, words), GK_SUCCESS);
    EXPECT_EQ(words[0], 0x04030201u);
    // In the little-endian reading the same two bytes fill the word from the bottom, so 05 06
    // gives 0x0605.
    EXPECT_EQ(words[1], 0x0605u);

    const uint8_t ten[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    uint64_t w64[2];
    ASSERT_EQ(BytesToWords64BE(ten, 10, w64), GK_SUCCESS);
    EXPECT_EQ(w64[0], 0x0102030405060708ull);
    // The 64-bit form treats its rest in the same way: the two bytes left after the first eight
    // give 0x090a.
    EXPECT_EQ(w64[1], 0x090aull);

    uint8_t out[16];
    const uint32_t w[2] = {0x01020304u, 0xa0b0c0d0u};
    ASSERT_EQ(WordsToBytesBE(w, 2, out), GK_SUCCESS);
    EXPECT_EQ(testsupport::toHex(out, 8), "01020304a0b0c0d0");
    ASSERT_EQ(WordsToBytesLE(w, 2, out), GK_SUCCESS);
    EXPECT_EQ(testsupport::toHex(out, 8), "04030201d0c0b0a0");
    const uint64_t x[1] = {0x0102030405060708ull};
    ASSERT_EQ(Words64ToBytesBE(x, 1, out), GK_SUCCESS);
    EXPECT_EQ(testsupport::toHex(out, 8), "0102030405060708");
    // Zero words is a valid request and not an argument error.
    EXPECT_EQ(WordsToBytesBE(w, 0, out), GK_SUCCESS);

    EXPECT_EQ(BytesToWordsBE(nullptr, 4, words), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(WordsToBytesLE(w, 1, nullptr), GK_ERROR_BAD_ARGS);

    // With an odd length the middle byte keeps its place while the others change sides.
    uint8_t r[] = {1, 2, 3, 4, 5};
    ASSERT_EQ(ReverseBytes(r, 5), GK_SUCCESS);
    EXPECT_EQ(testsupport::toHex(r, 5), "0504030201");
    EXPECT_EQ(ReverseBytes(r, 0), GK_SUCCESS);
    EXPECT_EQ(ReverseBytes(nullptr, 1), GK_ERROR_BAD_ARGS);

    // The result is 1 for an odd number of set bits. The single bit 63 shows that the upper half
    // counts, 64 set bits give 0, and the last value has bits 0, 40 and 63 set, so 1.
    EXPECT_EQ(Parity(0), 0u);
    EXPECT_EQ(Parity(1ull << 63), 1u);
    EXPECT_EQ(Parity(0xFFFFFFFFFFFFFFFFull), 0u);
    EXPECT_EQ(Parity(0x8000000000000001ull | 1ull << 40), 1u);
}

// FileExists answers for whatever stands at the path, a directory included, whereas
// DirectoryExists refuses a regular file. A null path gives 0 here and not an argument error. The
// machine must have /etc/hostname for these checks to hold.
TEST(Utils, FileProbes)
{
    EXPECT_EQ(DirectoryExists("/tmp"), GK_SUCCESS);
    EXPECT_EQ(DirectoryExists("/etc/hostname"), 0u);
    EXPECT_EQ(FileExists("/etc/hostname"), GK_SUCCESS);
    EXPECT_EQ(FileExists("/tmp"), GK_SUCCESS);
    EXPECT_EQ(FileExists("/no/such/path"), 0u);
    EXPECT_EQ(DirectoryExists(nullptr), 0u);
}

namespace {

Bytes pattern(uint8_t fill) { return Bytes(32, fill); }

// A 32-byte block that passes every default bound and the nibble test.
Bytes goodBlock()
{
    return testsupport::fromHex("6b1f0e93c4a25d78e01f3b96a7c45d2e8f17b06a39d4c25e71a08b3fd692ce45");
}

}  // namespace

// Null bounds stand for the default bounds plus the nibble test, while an explicit pointer to the
// same defaults leaves the nibble test out.
TEST(RandomSequence, DefaultBounds)
{
    Bytes good = goodBlock();
    ASSERT_EQ(TestRandomSequence(good.data(), nullptr), GK_SUCCESS);

    Bytes zeros = pattern(0x00);
    Bytes alternating = pattern(0x55);
    EXPECT_EQ(TestRandomSequence(zeros.data(), nullptr), 0u) << "0 one bits";
    EXPECT_EQ(TestRandomSequence(alternating.data(), nullptr), 0u) << "128 ones but 255 changes";
    EXPECT_EQ(TestRandomSequence(nullptr, nullptr), 0u);

    // A run of 30 bits at the very end is not measured.
    Bytes tail = good;
    // Bits are read from the lowest of each byte upwards, so 0xC0 covers the last two bits of byte
    // 28. They join the ones of bytes 29 to 31: 2 + 24 = 26 equal bits up to the end.
    tail[28] |= 0xC0;
    tail[29] = tail[30] = tail[31] = 0xFF;
    // The bounds are passed explicitly because the added f nibbles also move the nibble counts,
    // which are not the subject here.
    EXPECT_EQ(TestRandomSequence(tail.data(), &defaultRandomSequenceBounds), GK_SUCCESS);
    // The same run in the middle fails the run bound.
    Bytes middle = good;
    // Bytes 10 to 13 give 32 ones, and the lowest bit of byte 14 (0x5d) adds one more. The zero
    // above it closes the run at 33, so it is measured.
    middle[10] = middle[11] = middle[12] = middle[13] = 0xFF;
    EXPECT_EQ(TestRandomSequence(middle.data(), &defaultRandomSequenceBounds), 0u);
}

TEST(RandomSequence, NibbleTestOnlyWithoutBounds)
{
    // 128 ones, 103 changes, runs of at most 4, but only the nibbles 3 and c: X = 448.5.
    Bytes twoNibbles = testsupport::fromHex("333333cc3ccccc3cccc3cc33c33c3cc33ccc333c333333cccc333333cccc3c3c");
    // A copy has the same values at another address, so the result cannot depend on passing the
    // library's own default object.
    RandomSequenceBounds copy = defaultRandomSequenceBounds;
    ASSERT_EQ(TestRandomSequence(twoNibbles.data(), &copy), GK_SUCCESS);
    // Here 33 nibbles are 3 and 31 are c: (29^2 + 27^2 + 14 * 16) / 4 = 448.5, far above the limit
    // of 34.
    EXPECT_EQ(TestRandomSequence(twoNibbles.data(), nullptr), 0u);
}

TEST(RandomSequence, CallerBounds)
{
    Bytes data(64, 0);
    // The bounds on ones and changes are exclusive, so 513 still admits all 512 bits set, while a
    // low bound of 0 asks for at least one.
    RandomSequenceBounds loose = {64, 0, 513, 0, 512, 512};
    EXPECT_EQ(TestRandomSequence(data.data(), &loose), 0u) << "0 ones is not above 0";
    // The lowest bit of byte 0 is the first bit of the stream, so this gives one set bit and one
    // change, just above both low bounds.
    data[0] = 1;
    EXPECT_EQ(TestRandomSequence(data.data(), &loose), GK_SUCCESS);
}

namespace {

// The stream convention read bit by bit: 65535 or 0 as TestRandomSequence
// answers with the given bounds (nibble test not included).
uint32_t BitByBitVerdict(const uint8_t* bytes, const RandomSequenceBounds& b)
{
    // A run is compared with longest only when a change closes it, so the run that reaches the end
    // never counts. Data without a change keeps longest at 1.
    uint64_t ones = 0, changes = 0, longest = 1, run = 0;
    int previous = -1;
    for (uint64_t i = 0; i < 8 * b.length; ++i) {
        int bit = (bytes[i / 8] >> (i % 8)) & 1;
        ones += static_cast<uint64_t>(bit);
        // For the bits 1, 1, 0 the third closes a run of 2, so changes = 1 and longest = 2. The
        // value -1 keeps the first bit from counting as a change.
        if (previous >= 0 && bit != previous) {
            ++changes;
            longest = run > longest ? run : longest;
            run = 0;
        }
        ++run;
        previous = bit;
    }
    // The counts must lie strictly between their bounds, whereas a run exactly as long as maxRun
    // still passes.
    bool fail = ones <= b.onesLow || ones >= b.onesHigh || changes <= b.changesLow || changes >= b.changesHigh ||
                longest > b.maxRun;
    return fail ? 0u : GK_SUCCESS;
}

}  // namespace

// Every length from 1 to 72 bytes against the bit-by-bit reading, with long
// runs planted at random places and the run bound near them.
TEST(RandomSequence, AgreesWithBitByBitReading)
{
    const unsigned seed = 20261215;
    srand(seed);
    int failures = 0;
    for (int i = 0; i < 20000; ++i) {
        // Mostly the lengths of the PRNG blocks and scalars.
        const uint64_t usual[2] = {32, 64};
        // Three cases in four use 32 or 64 bytes, and the rest take a length from 1 to 72 bytes.
        uint64_t length = rand() % 4 != 0 ? usual[rand() & 1] : 1 + static_cast<uint64_t>(rand() % 72);
        Bytes data(length);
        for (auto& v : data) {
            v = static_cast<uint8_t>(rand());
        }
        uint64_t bits = 8 * length;
        int planted = rand() % 3;
        for (int k = 0; k < planted; ++k) {
            // The planted length may be 0 or more than the data holds. The test len < bits keeps
            // bits - len from wrapping below zero, and the loop below stops at the last bit.
            uint64_t len = static_cast<uint64_t>(rand() % 140);
            // Often a run that reaches the end, which is never measured.
            uint64_t at = rand() % 3 == 0 && len < bits ? bits - len : static_cast<uint64_t>(rand()) % bits;
            int bit = rand() & 1;
            for (uint64_t j = at; j < at + len && j < bits; ++j) {
                data[j / 8] = static_cast<uint8_t>((data[j / 8] & ~(1u << (j % 8))) | (bit << (j % 8)));
            }
        }
        // These count bounds refuse only data with no ones or no changes, which leaves the
        // decision to the run bound of 0 to 71. A bound of 0 always refuses, because longest
        // starts at 1.
        RandomSequenceBounds b = {length, 0, bits + 1, 0, bits + 1, static_cast<uint64_t>(rand() % 72)};
        if (rand() % 4 == 0) {
            // One case in four puts the count bounds within 8 of half the bits, where random data
            // falls on both sides. With a single byte, 4 - 7 - 1 wraps to a huge unsigned bound
            // that no count exceeds, and the expected answer is 0.
            b.onesLow = bits / 2 - static_cast<uint64_t>(rand() % 8) - 1;
            b.onesHigh = bits / 2 + static_cast<uint64_t>(rand() % 8) + 1;
            b.changesLow = bits / 2 - static_cast<uint64_t>(rand() % 8) - 1;
            b.changesHigh = bits / 2 + static_cast<uint64_t>(rand() % 8) + 1;
        }
        uint32_t got = TestRandomSequence(data.data(), &b);
        uint32_t want = BitByBitVerdict(data.data(), b);
        // The counter moves only on a mismatch, so the first three are printed in full and the
        // rest are just counted for the check after the loop.
        if (got != want && failures++ < 3) {
            ADD_FAILURE() << "seed " << seed << " case " << i << " bytes " << testsupport::toHex(data.data(), length)
                          << " maxRun " << b.maxRun << ": got " << got << ", want " << want;
        }
    }
    EXPECT_EQ(failures, 0);
}

namespace {

// The nibble statistic X = sum((count - 4)^2) / 4 over the 64 nibbles.
double NibbleStatistic(const Bytes& data)
{
    // With 64 nibbles over 16 values each is expected 4 times. If all were equal, X would be (60^2
    // + 15 * 16) / 4 = 960.
    int counts[16] = {0};
    for (uint8_t v : data) {
        ++counts[v & 15];
        ++counts[v >> 4];
    }
    double x = 0;
    for (int c : counts) {
        x += (c - 4.0) * (c - 4.0);
    }
    // The sum is a whole number, so X is an exact multiple of 0.25 and comparing it with 34.0 has
    // no rounding error.
    return 0.25 * x;
}

// The test without bounds read bit by bit: the default bounds and X <= 34.
uint32_t DefaultVerdict(const Bytes& data)
{
    return BitByBitVerdict(data.data(), defaultRandomSequenceBounds) == GK_SUCCESS && NibbleStatistic(data) <= 34.0
               ? GK_SUCCESS
               : 0u;
}

}  // namespace

// Without bounds, over blocks with runs of 20 to 30 equal bits planted
// anywhere (at the end too, where they are not measured) and bit counts
// moved towards their bounds: the run bound and the count bounds of the
// one-pass form agree with the bit-by-bit reading.
TEST(RandomSequence, DefaultRunsAgreeWithBitByBitReading)
{
    const unsigned seed = 20261217;
    srand(seed);
    int failures = 0, runFails = 0, passes = 0;
    for (int i = 0; i < 20000; ++i) {
        Bytes data(32);
        for (auto& v : data) {
            v = static_cast<uint8_t>(rand());
        }
        const int len = 20 + rand() % 11;
        // A quarter of the runs end at bit 255. The others start at 255 - len at the latest, so at
        // least one bit follows them.
        const int at = rand() % 4 == 0 ? 256 - len : rand() % (256 - len);
        const int bit = rand() & 1;
        for (int j = at; j < at + len; ++j) {
            data[j / 8] = static_cast<uint8_t>((data[j / 8] & ~(1u << (j % 8))) | (bit << (j % 8)));
        }
        // Up to 39 bits are set to one, which raises the count of ones and may break up a planted
        // run of zeros. The expected verdict is therefore worked out afterwards.
        for (int k = rand() % 40; k > 0; --k) {  // towards the bounds of ones or changes
            const int j = rand() % 256;
            data[j / 8] = static_cast<uint8_t>(data[j / 8] | (1u << (j % 8)));
        }
        const uint32_t want = DefaultVerdict(data);
        // Counts refused blocks that had more than 24 equal bits planted before the end, whichever
        // bound refused them.
        runFails += want != GK_SUCCESS && len > 24 && at + len < 256;
        passes += want == GK_SUCCESS;
        const uint32_t got = TestRandomSequence(data.data(), nullptr);
        if (got != want && failures++ < 3) {
            ADD_FAILURE() << "seed " << seed << " case " << i << " bytes " << testsupport::toHex(data) << ": got "
                          << got << ", want " << want;
        }
    }
    EXPECT_EQ(failures, 0);
    // These two minimums guard the test itself: agreement would mean little if nearly all blocks
    // passed or nearly all were refused.
    EXPECT_GT(runFails, 1000);
    EXPECT_GT(passes, 1000);
}

// Without bounds: the defaults plus X = sum((count - 4)^2) / 4 <= 34 over the
// 64 nibbles, with nibbles drawn from skewed sets so that X spreads around 34.
TEST(RandomSequence, NibbleTestAgreesWithItsFormula)
{
    const unsigned seed = 1215;
    srand(seed);
    int failures = 0, nibbleFails = 0, passes = 0;
    for (int i = 0; i < 20000; ++i) {
        Bytes data(32);
        // The smaller the spread, the more the counts pile up on few values and the larger X
        // grows. Spreads run from 6 to 16, and at 16 the nibbles are drawn evenly.
        int spread = 6 + rand() % 11;  // nibbles from 0 .. spread - 1, some from all 16
        for (auto& v : data) {
            int lo = rand() % 5 == 0 ? rand() % 16 : rand() % spread;
            int hi = rand() % 5 == 0 ? rand() % 16 : rand() % spread;
            v = static_cast<uint8_t>(lo | hi << 4);
        }
        if (rand() & 1) {
            for (auto& v : data) {
                v = static_cast<uint8_t>(v ^ 0x5a);  // other nibble values, other bit figures
            }
        }
        // Taken after the XOR, which maps low nibbles with a and high ones with 5: the two halves
        // move differently, so X can change as well.
        const double x = NibbleStatistic(data);
        uint32_t bitVerdict = BitByBitVerdict(data.data(), defaultRandomSequenceBounds);
        uint32_t want = bitVerdict == GK_SUCCESS && x <= 34.0 ? GK_SUCCESS : 0u;
        // Counts the blocks that the nibble test alone refuses, since the bit bounds have already
        // accepted them.
        nibbleFails += bitVerdict == GK_SUCCESS && x > 34.0;
        passes += want == GK_SUCCESS;
        uint32_t got = TestRandomSequence(data.data(), nullptr);
        if (got != want && failures++ < 3) {
            ADD_FAILURE() << "seed " << seed << " case " << i << " bytes " << testsupport::toHex(data)
                          << " X " << x << ": got " << got << ", want " << want;
        }
    }
    EXPECT_EQ(failures, 0);
    EXPECT_GT(nibbleFails, 100) << "the cases reach the nibble bound";
    EXPECT_GT(passes, 100);
}
