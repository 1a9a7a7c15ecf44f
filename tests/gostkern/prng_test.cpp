// The PRNG: block cipher step, init data, the seed and self-test generators, request limits.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <thread>
#include <vector>

#include "CryptoLibrary/Gost28147_89/Gost89Core.h"
#include "CryptoLibrary/Gost28147_89/Gost89Sboxes.h"
#include "CryptoLibrary/Kernel/SystemRandom.h"
#include "Hex.h"
#include "PrngTestSupport.h"
#include "Vectors.h"

using namespace enginetest;
using namespace prngtest;
using testsupport::fromHex;
using testsupport::toHex;

namespace {

// Tests the random generator from its block step up through init data, the seeded and self-test
// generators and the request limits to the routine test and the system source beneath it. Most
// generator tests start a PRNG inside a ReadyInstance, draw bytes and then look straight into the
// state for its kind, key and last block. The state keeps its key as eight pairs of 32-bit words,
// share and mask, whose sum modulo 2^32 is the key word; ReadBE gives the big-endian words to
// compare with. Log lines are shared, so tests that look for a message clear them before the call.
uint32_t ReadBE(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Matches any part of any line, so a message left by an earlier call would count as well.
bool HasLog(const char* text)
{
    for (const std::string& line : logLines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

}  // namespace

TEST(PrngBlock, IsMagmaOfEachHalf)
{
    setGlobals();
    testsupport::VectorBlock v = testsupport::findVector(testsupport::readVectors("magma.txt"), "magma-block");
    Bytes key = fromHex(v.at("key"));
    Bytes plain = fromHex(v.at("plaintext"));
    _prngState state = {};
    for (int i = 0; i < 8; ++i) {
        // Each word gets its own mask, and the share is the key word minus the mask with
        // wraparound. For i = 0 a key word of 0xffeeddcc gives the share 0x61b76413, and adding
        // 0x9e3779b9 restores it.
        state.keyMask[i] = 0x9e3779b9u * uint32_t(i + 1);
        state.keyShare[i] = ReadBE(key.data() + 4 * i) - state.keyMask[i];
    }
    uint8_t block[32];
    // The same plaintext fills all four 8-byte places, so each must give the ciphertext of the
    // vector. This shows that the blocks are not chained.
    for (int b = 0; b < 4; ++b) {
        memcpy(block + 8 * b, plain.data(), 8);
    }
    ASSERT_EQ(PrngEncryptBlocks(&state, block), GK_SUCCESS);
    for (int b = 0; b < 4; ++b) {
        EXPECT_EQ(toHex(block + 8 * b, 8), v.at("ciphertext")) << "half " << b;
    }
    // Four different blocks: each comes out as the standard's single block does.
    uint8_t blocks[32];
    for (int i = 0; i < 32; ++i) {
        // The factor 61 is odd, so the 32 bytes are all different (7, 68, 129, ...) and blocks
        // swapped with each other would show.
        blocks[i] = static_cast<uint8_t>(0x3d * i + 7);
    }
    uint8_t expected[32];
    memcpy(expected, blocks, sizeof(blocks));
    for (int b = 0; b < 4; ++b) {
        // The first four bytes of a block go to n2 and the last four to n1, and the result is
        // written back in the same order.
        uint32_t n2 = ReadBE(expected + 8 * b), n1 = ReadBE(expected + 8 * b + 4);
        // The expected value comes from the single-block function with the same shares and masks,
        // so this part compares four blocks at once with one at a time. The vector above ties both
        // to the standard.
        ASSERT_EQ(Gost89EncryptBlock(&n1, &n2, state.keyShare, state.keyMask, kSboxParamZExpanded), GK_SUCCESS);
        for (int i = 0; i < 4; ++i) {
            expected[8 * b + i] = static_cast<uint8_t>(n2 >> (24 - 8 * i));
            expected[8 * b + 4 + i] = static_cast<uint8_t>(n1 >> (24 - 8 * i));
        }
    }
    ASSERT_EQ(PrngEncryptBlocks(&state, blocks), GK_SUCCESS);
    EXPECT_EQ(toHex(blocks, 32), toHex(expected, 32));
}

TEST(PrngInitData, Arguments)
{
    // Needed first: without the globals CreatePrngInitData returns null and leaves the error
    // untouched.
    setGlobals();
    Bytes seed = GoodSeed();
    const uint8_t pin7[] = "1234567";
    TempDir dir;
    // Kind 2 needs a seed and may go without a PIN; kind 3 needs a PIN and no seed. A PIN that is
    // given must be longer than 7 bytes, and a null PIN with a length is refused too. The kind is
    // an int so that values outside these two can be tried, and a null log means that no message
    // is checked.
    struct Row {
        const char* what;
        int kind;
        const uint8_t* pin;
        uint64_t pinLength;
        const Bytes* seed;
        std::string directory;
        uint32_t expected;
        const char* log;
    } rows[] = {
        {"kind 2 without PIN", 2, nullptr, 0, &seed, "", GK_SUCCESS, nullptr},
        {"kind 2 with PIN", 2, kPin, kPinLength, &seed, dir.path, GK_SUCCESS, nullptr},
        {"kind 3", 3, kPin, kPinLength, nullptr, dir.path, GK_SUCCESS, nullptr},
        {"kind 3 with 7-byte PIN", 3, pin7, 7, nullptr, "", GK_ERROR_BAD_ARGS, "create prng init bad PIN-code error"},
        {"kind 3 without PIN", 3, nullptr, 0, nullptr, "", GK_ERROR_BAD_ARGS, "create prng init bad PIN-code error"},
        {"kind 2 with 7-byte PIN", 2, pin7, 7, &seed, "", GK_ERROR_BAD_ARGS, "create prng init bad PIN-code error"},
        {"kind 2 null PIN with a length", 2, nullptr, 8, &seed, "", GK_ERROR_BAD_ARGS,
         "create prng init bad PIN-code error"},
        {"kind 2 without seed", 2, nullptr, 0, nullptr, "", GK_ERROR_BAD_ARGS, "create prng init no iv error"},
        {"kind 1", 1, kPin, kPinLength, &seed, "", GK_ERROR_BAD_ARGS, "create prng init bad args error"},
        {"kind 4", 4, kPin, kPinLength, &seed, "", GK_ERROR_BAD_ARGS, "create prng init bad args error"},
        {"missing directory", 3, kPin, kPinLength, nullptr, dir.path + "none", GK_ERROR_BAD_ARGS,
         "create prng init directory not exists"},
    };
    for (const Row& row : rows) {
        logLines().clear();
        uint32_t error = 1;
        _prngInitDataAdvanced* data =
            MakeInitData(static_cast<PRNGinitType>(row.kind), row.pin, row.pinLength, row.seed, row.directory, &error);
        EXPECT_EQ(error, row.expected) << row.what;
        EXPECT_EQ(data != nullptr, row.expected == GK_SUCCESS) << row.what;
        if (row.log != nullptr) {
            EXPECT_TRUE(HasLog(row.log)) << row.what;
        }
        FreePrngInitData(data);
    }
    // With no place to store the status the call is refused, though its other arguments are good.
    EXPECT_EQ(CreatePrngInitData(PRNG_INIT_SEED, nullptr, 0, seed.data(), nullptr, nullptr), nullptr);
    FreePrngInitData(nullptr);
}

TEST(PrngInitData, DirectoryCopies)
{
    setGlobals();
    Bytes seed = GoodSeed();
    uint32_t error;
    _prngInitDataAdvanced* data = CreatePrngInitData(PRNG_INIT_SEED, nullptr, 0, seed.data(), nullptr, &error);
    ASSERT_NE(data, nullptr);
    // A null directory stands for the current one.
    EXPECT_STREQ(data->directory, "./");
    EXPECT_EQ(data->kind, 2u);
    EXPECT_EQ(data->pin, nullptr);
    EXPECT_EQ(Bytes(data->seed, data->seed + 32), seed);
    FreePrngInitData(data);

    TempDir dir;
    // dir.path ends in '/'. The copy is passed without it, and the stored directory must have it
    // again.
    std::string noSlash = dir.path.substr(0, dir.path.size() - 1);
    data = CreatePrngInitData(PRNG_INIT_KEY_BOX, kPin, kPinLength, nullptr, noSlash.c_str(), &error);
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(std::string(data->directory), dir.path);
    EXPECT_EQ(Bytes(data->pin, data->pin + data->pinLength), Bytes(kPin, kPin + kPinLength));
    FreePrngInitData(data);
}

TEST(PrngInitData, DirectoryLengthBound)
{
    setGlobals();
    TempDir dir;
    // Build a folder whose path has exactly 240 characters (without a final '/').
    std::string base = dir.path.substr(0, dir.path.size() - 1);
    std::string path = base;
    // Each turn adds '/' and a name of at most 100 characters, the last one cut to fit. A base of
    // 20 characters grows to 121, then 222, then 240 with a name of 17.
    while (path.size() < 240) {
        size_t left = 240 - path.size();
        size_t part = left > 101 ? 100 : left - 1;  // '/' plus the name
        path += "/" + std::string(part, 'd');
    }
    ASSERT_EQ(path.size(), 240u);
    std::filesystem::create_directories(path);
    std::string longer = path + "e";  // 241 characters
    // Both folders exist, so the longer one can be refused only for its length.
    std::filesystem::create_directories(longer);

    // The limit counts the path with its final '/', whether the caller gave it or it was added:
    // 241 characters pass and 242 do not.
    struct Row {
        std::string directory;
        uint32_t expected;
    } rows[] = {
        {path, GK_SUCCESS},               // 241 with the '/' added
        {path + "/", GK_SUCCESS},         // 241 ending in '/'
        {longer, GK_ERROR_BAD_ARGS},      // 242 with the '/' added
        {longer + "/", GK_ERROR_BAD_ARGS},  // 242 ending in '/'
    };
    for (const Row& row : rows) {
        uint32_t error;
        logLines().clear();
        _prngInitDataAdvanced* data =
            CreatePrngInitData(PRNG_INIT_KEY_BOX, kPin, kPinLength, nullptr, row.directory.c_str(), &error);
        EXPECT_EQ(error, row.expected) << row.directory.size();
        if (row.expected != GK_SUCCESS) {
            EXPECT_TRUE(HasLog("create prng init too long path error"));
        }
        FreePrngInitData(data);
    }
}

TEST(PrngSeed, KeyIsTheSeedWithoutPin)
{
    ReadyInstance ready;
    Bytes seed = GoodSeed();
    ASSERT_EQ(InitPrng(ready.get(), PRNG_INIT_SEED, nullptr, 0, &seed, ""), GK_SUCCESS);
    auto* state = static_cast<_prngState*>(ready.get()->prngState);
    EXPECT_EQ(state->kind, 2u);
    // Without a PIN the seed itself is the key, word by word. Only the sum is compared, since
    // share and mask may each take any value.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(state->keyShare[i] + state->keyMask[i], ReadBE(seed.data() + 4 * i)) << i;
    }
    EXPECT_EQ(ready.get()->generatedKeys, 0u);

    uint8_t a[64];
    uint8_t b[64];
    ASSERT_EQ(GetRandomBytes(ready.get(), a, sizeof(a)), GK_SUCCESS);
    ASSERT_EQ(GetRandomBytes(ready.get(), b, sizeof(b)), GK_SUCCESS);
    EXPECT_NE(memcmp(a, b, sizeof(a)), 0);
    // 128 bytes have been handed out by now, and the key must still be the seed.
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(state->keyShare[i] + state->keyMask[i], ReadBE(seed.data() + 4 * i)) << "key stays the seed";
    }
}

TEST(PrngSeed, SeedMustPassTheQualityTest)
{
    ReadyInstance ready;
    Bytes zeros(32, 0);
    logLines().clear();
    EXPECT_EQ(InitPrng(ready.get(), PRNG_INIT_SEED, nullptr, 0, &zeros, ""), GK_ERROR_BAD_ARGS);
    // The message is that of starting the generator, not one of the "create prng init" messages
    // for bad init data.
    EXPECT_TRUE(HasLog("Error: init prng bad initialisation sequence error\n"));
}

TEST(PrngSeed, InitArguments)
{
    ReadyInstance ready;
    uint32_t error = 7;
    EXPECT_EQ(PrngInitAdvanced(ready.get(), nullptr, nullptr), nullptr);
    EXPECT_EQ(PrngInitAdvanced(nullptr, nullptr, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);

    const uint8_t key[32] = {1};
    const uint8_t iv[4] = {0};
    // The self-test generator has its own init data, made and freed by its own pair of functions.
    // PrngInitAdvanced must tell them from those it takes and refuse them.
    void* selftestData = CreateSelftestPrngInitData(key, key, iv, &error);
    ASSERT_NE(selftestData, nullptr);
    logLines().clear();
    EXPECT_EQ(PrngInitAdvanced(ready.get(), selftestData, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    EXPECT_TRUE(HasLog("Error: init prng data type error\n"));
    FreeSelftestPrngInitData(selftestData);
}

TEST(PrngRequests, LimitAndBlockUse)
{
    ReadyInstance ready;
    Bytes seed = GoodSeed();
    ASSERT_EQ(InitPrng(ready.get(), PRNG_INIT_SEED, nullptr, 0, &seed, ""), GK_SUCCESS);
    auto* state = static_cast<_prngState*>(ready.get()->prngState);

    // 0x200000 bytes, 65536 blocks of 32, is the most one request may ask for. The extra byte is
    // for the request that goes over.
    Bytes out(0x200001, 0xA5);
    EXPECT_EQ(GetRandomBytesAdvanced(ready.get(), out.data(), 0x200000), GK_SUCCESS);
    EXPECT_EQ(0, memcmp(out.data() + 0x200000 - 32, state->block, 32)) << "the last block ends the request";

    // 33 bytes: two blocks, the rest of the second dropped.
    uint8_t small[33];
    EXPECT_EQ(GetRandomBytesAdvanced(ready.get(), small, sizeof(small)), GK_SUCCESS);
    EXPECT_EQ(small[32], state->block[0]);

    EXPECT_EQ(GetRandomBytesAdvanced(ready.get(), out.data(), 0), GK_SUCCESS);
    // The earlier request has filled the buffer, so it is marked again to show that the refused
    // one writes nothing, not even the part within the limit.
    std::fill(out.begin(), out.end(), 0xA5);
    EXPECT_EQ(GetRandomBytesAdvanced(ready.get(), out.data(), 0x200001), GK_ERROR_PRNG_LIMIT_OUT);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t c) { return c == 0xA5; })) << "nothing written";
    EXPECT_EQ(IsLibraryInitialized(ready.get()), GK_SUCCESS) << "the callback alone blocks nothing";

    // The same request through the instance blocks it, so the next one fails even for a single
    // byte.
    EXPECT_EQ(GetRandomBytes(ready.get(), out.data(), 0x200001), GK_ERROR_PRNG_LIMIT_OUT);
    // IsLibraryInitialized gives GK_SUCCESS while the instance can be used and 0 once it is
    // blocked.
    EXPECT_EQ(IsLibraryInitialized(ready.get()), 0u);
    EXPECT_EQ(GetRandomBytes(ready.get(), out.data(), 1), GK_ERROR_LIBRARY);
}

TEST(PrngRequests, DeadOrForeignState)
{
    ReadyInstance ready;
    Bytes seed = GoodSeed();
    ASSERT_EQ(InitPrng(ready.get(), PRNG_INIT_SEED, nullptr, 0, &seed, ""), GK_SUCCESS);
    auto* state = static_cast<_prngState*>(ready.get()->prngState);
    uint8_t out[8];
    EXPECT_EQ(GetRandomBytesAdvanced(ready.get(), nullptr, 8), GK_ERROR_BAD_ARGS);
    EXPECT_EQ(GetRandomBytesAdvanced(nullptr, out, 8), GK_ERROR_BAD_ARGS);

    // The kind is overwritten in place to see which callback accepts which state.
    state->kind = PRNG_INIT_SELFTEST;
    EXPECT_EQ(GetRandomBytesAdvanced(ready.get(), out, 8), GK_ERROR_CONTEXT);
    EXPECT_EQ(GetRandomBytesSelftest(ready.get(), out, 8), GK_SUCCESS) << "the self-test callback takes any kind";

    state->kind = PRNG_INIT_DEAD;
    EXPECT_EQ(GetRandomBytesAdvanced(ready.get(), out, 8), GK_ERROR_CONTEXT);
    EXPECT_EQ(GetRandomBytesSelftest(ready.get(), out, 8), GK_ERROR_CONTEXT);
    EXPECT_EQ(GetRandomBytesSelftest(ready.get(), out, 0), GK_SUCCESS) << "length 0 before the state";
    // Comes after the direct calls because a failure through GetRandomBytes blocks the instance.
    EXPECT_EQ(GetRandomBytes(ready.get(), out, 8), GK_ERROR_CONTEXT);
    EXPECT_EQ(IsLibraryInitialized(ready.get()), 0u);

    // With the globals set, a null instance is a bad argument; before that the same call gives
    // GK_ERROR_SET_GLOBAL_VARS.
    EXPECT_EQ(PrngStep(nullptr), GK_ERROR_BAD_ARGS);
}

TEST(SelftestGenerator, KeyBecomesFirstOutputAndNoLimit)
{
    ReadyInstance ready;
    uint8_t key[32];
    uint8_t mask[32];
    for (int i = 0; i < 32; ++i) {
        key[i] = uint8_t(i * 7 + 1);
        mask[i] = uint8_t(255 - i * 3);
    }
    const uint8_t iv[4] = {1, 2, 3, 4};
    uint32_t error;
    void* data = CreateSelftestPrngInitData(key, mask, iv, &error);
    ASSERT_NE(data, nullptr);
    auto* state = static_cast<_prngState*>(InitSelftestPrng(ready.get(), data, &error));
    FreeSelftestPrngInitData(data);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->kind, 1u);
    bool rekeyed = false;
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(state->keyMask[i], ReadBE(mask + 4 * i));
        // The key passed in is itself a share, so the starting key is the sum of both arrays: word
        // 0 is 0x01080f16 + 0xfffcf9f6 = 0x0105090c modulo 2^32. The masks stay as given and only
        // the shares change; one differing word is enough.
        rekeyed = rekeyed || state->keyShare[i] + state->keyMask[i] != ReadBE(key + 4 * i) + ReadBE(mask + 4 * i);
    }
    EXPECT_TRUE(rekeyed) << "K is the first output block, not the given key";
    EXPECT_EQ(Bytes(state->block, state->block + 32), Bytes(32, 0)) << "the new key is not left in the block";
    // The instance already holds a state, which must be freed before its pointer is overwritten.
    FreePrngState(ready.get()->prngState);
    ready.get()->prngState = state;
    // The callback has to fit the state, since GetRandomBytesAdvanced refuses one of the self-test
    // kind.
    ready.get()->randomBytes = GetRandomBytesSelftest;
    // One byte more than a seeded generator gives in one request.
    Bytes big(0x200001);
    EXPECT_EQ(GetRandomBytes(ready.get(), big.data(), big.size()), GK_SUCCESS) << "no request limit";

    EXPECT_EQ(CreateSelftestPrngInitData(nullptr, mask, iv, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
    EXPECT_EQ(InitSelftestPrng(ready.get(), nullptr, &error), nullptr);
    EXPECT_EQ(error, GK_ERROR_BAD_ARGS);
}

// The routine test over the PRNG itself. Its bounds reject a perfect source
// now and then: about 3.7% of runs (chi-square above 309 with 255 degrees of
// freedom 1.2%, a run of 25 equal bits among 819200 2.4%, the bit counts
// 0.2%). The PRNG's blocks each pass the quick test first, which keeps long
// runs inside a block away, so it fails less often (about 1.5%). The rate is
// printed.
TEST(PrngRegControl, HealthyPrngFailureRate)
{
    ReadyInstance ready;
    Bytes seed = GoodSeed();
    ASSERT_EQ(InitPrng(ready.get(), PRNG_INIT_SEED, nullptr, 0, &seed, ""), GK_SUCCESS);
    const int runs = 400;
    // One counter for each failure status. The four codes follow one another from
    // GK_REG_CONTROL_PIRRSON_BORDER, and the two range checks below keep the index within 0 to 3.
    int failures[4] = {0, 0, 0, 0};
    int total = 0;
    for (int i = 0; i < runs; ++i) {
        uint32_t status = PrngRegControl(ready.get());
        if (status != GK_SUCCESS) {
            ASSERT_GE(status, GK_REG_CONTROL_PIRRSON_BORDER);
            ASSERT_LE(status, GK_REG_CONTROL_INVALID_LENGTH);
            ++failures[status - GK_REG_CONTROL_PIRRSON_BORDER];
            ++total;
        }
        // A failed routine test must not block the instance, or every later run would fail with
        // it.
        ASSERT_EQ(IsLibraryInitialized(ready.get()), GK_SUCCESS);
    }
    printf("PrngRegControl on the seeded PRNG: %d of %d runs failed (%.2f%%): byte frequency %d, ones %d, "
           "changes %d, run length %d\n",
           total, runs, 100.0 * total / runs, failures[0], failures[1], failures[2], failures[3]);
    // The bound is 40 of 400 runs. At a rate of 1.5% about 6 fail, so chance alone hardly reaches
    // it, while a broken generator does.
    EXPECT_LT(total, runs / 10);
}

// The system source read through the vDSO (where the kernel has it) and by
// the system call: pieces of every size across the buffer's refills give
// every byte value over 1 MiB, no 32-byte piece repeats the one before, and
// two threads never read the same bytes.
TEST(SystemSource, BothWaysGiveFreshBytes)
{
    // The call returns the way now in use, so asking for true and getting false means that the
    // kernel offers no vDSO function. The value is kept to put that way back at the end.
    const bool chosen = gostkern_internal::SetSystemRandomVdso(true);
    for (bool vdso : {false, true}) {
        if (gostkern_internal::SetSystemRandomVdso(vdso) != vdso) {
            std::cout << "this kernel has no getrandom in its vDSO: that way is not tested\n";
            continue;
        }
        SCOPED_TRACE(vdso ? "vDSO" : "system call");
        // Sizes just below and above 4096 make pieces end on either side of that boundary. One
        // pass over the table adds 81988 bytes, so the loop stops after 13 passes with 1065844.
        const size_t sizes[] = {1, 3, 32, 32, 4095, 4097, 8192, 65536};
        std::vector<uint8_t> all;
        for (size_t k = 0; all.size() < (1u << 20); ++k) {
            std::vector<uint8_t> piece(sizes[k % 8]);
            ASSERT_TRUE(SystemRandomFill(piece.data(), piece.size()));
            all.insert(all.end(), piece.begin(), piece.end());
        }
        size_t counts[256] = {0};
        for (uint8_t b : all) ++counts[b];
        // Each value should come up about 4160 times, so a count of zero means a fault and not bad
        // luck.
        for (int v = 0; v < 256; ++v) EXPECT_GT(counts[v], 0u) << "value " << v;
        uint8_t previous[32], next[32];
        ASSERT_TRUE(SystemRandomFill(previous, 32));
        for (int i = 0; i < 1000; ++i) {
            ASSERT_TRUE(SystemRandomFill(next, 32));
            // Two equal pieces in a row would mean that the same buffered bytes were handed out
            // twice.
            ASSERT_NE(memcmp(previous, next, 32), 0);
            memcpy(previous, next, 32);
        }
        uint8_t mine[64], theirs[64];
        std::thread other([&] { EXPECT_TRUE(SystemRandomFill(theirs, sizeof theirs)); });
        // Joined before this thread draws, so theirs is complete when the two are compared.
        other.join();
        ASSERT_TRUE(SystemRandomFill(mine, sizeof mine));
        EXPECT_NE(memcmp(mine, theirs, sizeof mine), 0);
    }
    gostkern_internal::SetSystemRandomVdso(chosen);
}

// A child process never reads the bytes its parent had buffered but not yet
// handed out: after a fork both draw, and the bytes differ.
TEST(SystemSource, ForkedChildDrawsItsOwnBytes)
{
    const bool chosen = gostkern_internal::SetSystemRandomVdso(true);
    for (bool vdso : {false, true}) {
        if (gostkern_internal::SetSystemRandomVdso(vdso) != vdso) {
            continue;
        }
        SCOPED_TRACE(vdso ? "vDSO" : "system call");
        uint8_t first[8];
        ASSERT_TRUE(SystemRandomFill(first, sizeof first));  // the buffer is filled and partly used
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child reports only through the pipe and its exit code. It leaves with _exit so that
        // it neither runs the parent's exit handlers nor flushes output buffers copied by the
        // fork.
        if (child == 0) {
            uint8_t bytes[64];
            const bool ok = SystemRandomFill(bytes, sizeof bytes);
            const bool written = ok && write(ends[1], bytes, sizeof bytes) == static_cast<ssize_t>(sizeof bytes);
            _exit(written ? 0 : 1);
        }
        // While the parent holds the write end open, the read below would wait forever if the
        // child ended without writing.
        close(ends[1]);
        uint8_t theirs[64], mine[64];
        size_t got = 0;
        // A pipe may deliver fewer bytes than asked for. End of file or an error ends the loop,
        // and the size check further down then fails.
        while (got < sizeof theirs) {
            const ssize_t n = read(ends[0], theirs + got, sizeof theirs - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        close(ends[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ASSERT_EQ(got, sizeof theirs);
        // The parent draws only now, so its next bytes are those that were buffered at the fork. A
        // child using its copy of that buffer would have sent the same 64.
        ASSERT_TRUE(SystemRandomFill(mine, sizeof mine));
        EXPECT_NE(memcmp(mine, theirs, sizeof mine), 0) << "the child read the parent's buffered bytes";
    }
    gostkern_internal::SetSystemRandomVdso(chosen);
}
