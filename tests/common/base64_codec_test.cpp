// The stored form's Base64 decoder: strict padded text only, checked against
// Botan's decoder (an independent implementation) on the texts it takes.
#include <gtest/gtest.h>

#include <botan/base64.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "hoardix/Codec.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

TEST(Base64Codec, StrictForm)
{
    struct Case {
        const char* name;
        std::string text;
        bool accepted;
        // Left empty where the text is refused; only accepted rows compare it.
        Bytes decoded;
    };
    // The alphabet's last two characters stand for 62 and 63, so "+/+/" is 111110 111111 111110
    // 111111, which regroups into fb ff bf. The NUL row gives its length, 4, because a plain
    // literal would end at the NUL and test "YW" instead.
    const Case cases[] = {
        {"empty", "", true, {}},
        {"padded, no padding needed", "YWJj", true, bytesOf("abc")},
        {"padded with one", "YWI=", true, bytesOf("ab")},
        {"padded with two", "YQ==", true, bytesOf("a")},
        {"several groups", "YWJjZGVmZw==", true, bytesOf("abcdefg")},
        {"every byte value of the alphabet's ends", "+/+/", true, Bytes{0xfb, 0xff, 0xbf}},
        {"unpadded, two characters short", "YQ", false, {}},
        {"unpadded, one character short", "YWI", false, {}},
        {"unpadded after a whole group", "YWJjYQ", false, {}},
        {"one character", "Y", false, {}},
        {"padding alone", "====", false, {}},
        {"three padding characters", "Y===", false, {}},
        {"padding inside the last group", "YW=j", false, {}},
        {"padding inside an earlier group", "YQ==YWJj", false, {}},
        {"padding first", "=YWJ", false, {}},
        {"a character outside the alphabet", "YW*j", false, {}},
        {"URL alphabet", "YW_j", false, {}},
        {"a character outside the alphabet in the last group", "YWJjYW-=", false, {}},
        {"a blank inside", "YW Jj", false, {}},
        {"a line end after", "YWJj\n", false, {}},
        {"a NUL byte", std::string("YW\0j", 4), false, {}},
        {"a byte above 127", "YW\xc3j", false, {}},
    };
    for (const Case& c : cases) {
        if (c.accepted) {
            EXPECT_EQ(hoardix::codec::base64Decode(c.text), c.decoded) << c.name;
        } else {
            // The exception type is part of the check: any other one fails the row too.
            EXPECT_THROW(hoardix::codec::base64Decode(c.text), std::invalid_argument) << c.name;
        }
    }
}

// Random bytes of every length up to 300 and random strict texts (the last
// group's unused bits set too): the same bytes as Botan's decoder.
TEST(Base64Codec, AgreesWithBotan)
{
    // A fixed seed gives the same texts on each run, so a failure can be repeated.
    std::mt19937 rng(20261217);
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Lengths 0 to 300 pass through all three remainders by 3, and so through texts with no, one
    // and two padding characters.
    for (size_t length = 0; length <= 300; ++length) {
        Bytes bytes(length);
        for (auto& b : bytes)
            b = static_cast<uint8_t>(rng());
        const std::string text = Botan::base64_encode(bytes.data(), bytes.size());
        ASSERT_EQ(hoardix::codec::base64Decode(text), bytes) << text;
    }
    for (int round = 0; round < 2000; ++round) {
        // One to eight whole groups, 4 to 32 characters, since a strict text has a length
        // divisible by 4.
        std::string text(4 * (1 + rng() % 8), 'A');
        for (auto& c : text)
            c = alphabet[rng() % 64];
        // Overwrites the last 0 to 2 characters with '='. The character before them stays random,
        // so its unused low bits may be set: "QR==" must decode to the byte 0x41 just as "QQ=="
        // does, with the low four bits of R dropped.
        const size_t padding = rng() % 3;
        text.replace(text.size() - padding, padding, padding, '=');
        // The false tells Botan not to skip whitespace. Its result uses another allocator than
        // Bytes, so it is copied before comparing.
        const Botan::secure_vector<uint8_t> expected = Botan::base64_decode(text, false);
        ASSERT_EQ(hoardix::codec::base64Decode(text), Bytes(expected.begin(), expected.end())) << text;
    }
}

}  // namespace
