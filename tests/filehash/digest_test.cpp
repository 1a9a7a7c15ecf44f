// The block-wise file digest: known answers and independent tools, the block
// counts at their size limits, files above 2 GiB, failures.
#include <gtest/gtest.h>

#include <botan/hash.h>
#include <botan/hex.h>

#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

#include "Crypto/Streebog.h"
#include "FileDigest.h"
#include "FileHashTestSupport.h"
#include "Hex.h"
#include "Vectors.h"

namespace {

using filehashtest::TempFolder;
using testsupport::Bytes;

struct Outcome {
    std::string digest;
    std::vector<uint32_t> blocks;  // indices the progress callback saw
    int pumps = 0;
};

Outcome hash(const std::string& path)
{
    Outcome run;
    const filehash::DigestBuffer digest = filehash::hashFile(
        path, [&](uint32_t index) { run.blocks.push_back(index); }, [&] { ++run.pumps; });
    run.digest = filehash::digestText(digest);
    return run;
}

TEST(FileDigest, MatchesBotanAndGostsum)
{
    const Bytes m1 = testsupport::fromHex(testsupport::findVector(testsupport::readVectors("streebog.txt"),
                                                                  "streebog256-m1").at("message"));
    const std::string text = "Talvex file hash!";
    struct Case {
        const char* name;
        Bytes content;
    };
    const Case cases[] = {
        {"empty", {}},
        {"m1", m1},
        {"seventeen", Bytes(text.begin(), text.end())},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.file(c.name);
        filehashtest::writeFile(path, c.content);
        const Outcome run = hash(path);
        EXPECT_EQ(run.digest, filehashtest::botanDigest(c.content));
        EXPECT_EQ(run.digest, filehashtest::gostsumDigest(path));
        EXPECT_EQ(run.blocks.size(), 16u);
        for (uint32_t i = 0; i < run.blocks.size(); ++i)
            EXPECT_EQ(run.blocks[i], i);
        EXPECT_EQ(run.pumps, 16);
    }
    // The published value, as the standard prints it read backwards.
    EXPECT_EQ(hash(folder.file("m1")).digest,
              filehashtest::upper(testsupport::findVector(testsupport::readVectors("streebog.txt"), "streebog256-m1")
                                      .at("digest")));
}

TEST(FileDigest, SeventeenBytesSplitIntoSixteenBlocks)
{
    TempFolder folder;
    const std::string path = folder.file("seventeen");
    filehashtest::writeFile(path, Bytes(17, 0x5a));
    std::vector<size_t> sizes;
    for (uint32_t i = 0; i < 16; ++i)
        sizes.push_back(filehash::readBlock(path, 17, 16, i).size());
    EXPECT_EQ(sizes, (std::vector<size_t>{2, 2, 2, 2, 2, 2, 2, 2, 1, 0, 0, 0, 0, 0, 0, 0}));
}

// Sizes at the limits of the three block counts (sparse files); every block
// but the last has the rounded-up size and together they cover the file.
TEST(FileDigest, BlockCountsAtTheirLimits)
{
    struct Case {
        uint64_t size;
        uint32_t blocks;
    };
    const Case cases[] = {
        {0, 16}, {104857599, 16}, {104857600, 256}, {1048575999, 256}, {1048576000, 2048},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        const std::string path = folder.file("sparse");
        filehashtest::truncateTo(path, c.size);
        ASSERT_EQ(filehash::fileSize(path), static_cast<int64_t>(c.size));
        EXPECT_EQ(filehash::blockCount(path), c.blocks);
        const uint64_t step = filehash::blockSize(c.size, c.blocks);
        EXPECT_EQ(step, (c.size + c.blocks - 1) / c.blocks);
        uint64_t covered = 0;
        for (uint32_t i = 0; i < c.blocks; ++i) {
            const uint64_t length = filehash::readBlock(path, c.size, c.blocks, i).size();
            if (i + 1 < c.blocks && covered + step <= c.size) {
                EXPECT_EQ(length, step) << i;
            }
            covered += length;
        }
        EXPECT_EQ(covered, c.size);
        std::remove(path.c_str());
    }
}

// A file above 2 GiB with marks before and past the 2 GiB offset: the whole
// file is digested, each byte in its place.
TEST(FileDigest, FileLargerThanTwoGiB)
{
    const uint64_t size = (uint64_t(1) << 31) + (uint64_t(1) << 20) + 17;
    struct Mark {
        uint64_t offset;
        std::string bytes;
    };
    const std::vector<Mark> marks = {
        {3, "start"}, {(uint64_t(1) << 31) - 2, "across"}, {(uint64_t(1) << 31) + 4099, "past"}, {size - 3, "end"}};
    TempFolder folder;
    const std::string path = folder.file("large");
    filehashtest::truncateTo(path, size);
    {
        const int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (const Mark& m : marks)
            ASSERT_EQ(::pwrite(fd, m.bytes.data(), m.bytes.size(), static_cast<off_t>(m.offset)),
                      static_cast<ssize_t>(m.bytes.size()));
        ::close(fd);
    }
    EXPECT_EQ(filehash::blockCount(path), 2048u);

    // The same content made in memory, piece by piece, for Botan.
    auto botan = Botan::HashFunction::create_or_throw("Streebog-256");
    const uint64_t piece = 1 << 20;
    std::vector<uint8_t> buffer;
    for (uint64_t at = 0; at < size; at += piece) {
        buffer.assign(std::min(piece, size - at), 0);
        for (const Mark& m : marks)
            for (size_t k = 0; k < m.bytes.size(); ++k)
                if (m.offset + k >= at && m.offset + k < at + buffer.size())
                    buffer[m.offset + k - at] = static_cast<uint8_t>(m.bytes[k]);
        botan->update(buffer);
    }
    const Outcome run = hash(path);
    EXPECT_EQ(run.digest, Botan::hex_encode(botan->final(), true));
    EXPECT_EQ(run.blocks.size(), 2048u);
}

TEST(FileDigest, UnusablePathsFailWithOneMessage)
{
    TempFolder folder;
    const std::string cases[] = {"", folder.file("missing"), folder.path()};
    for (const std::string& path : cases) {
        SCOPED_TRACE(path);
        EXPECT_EQ(filehash::fileSize(path), -1);
        EXPECT_EQ(filehash::blockCount(path), 16u);
        try {
            hash(path);
            ADD_FAILURE() << "no failure";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "Путь к файлу некорректен");
        }
    }
}

// A file cut short while it is read: the missing block is a failure, not a
// shorter digest.
TEST(FileDigest, FileEndingEarlyFails)
{
    TempFolder folder;
    const std::string path = folder.file("shrinking");
    filehashtest::writeFile(path, Bytes(1000, 1));
    EXPECT_THROW(filehash::readBlock(path, 2000, 16, 15), std::runtime_error);
    bool cut = false;
    try {
        filehash::hashFile(
            path,
            [&](uint32_t index) {
                if (index == 3 && !cut) {
                    filehashtest::truncateTo(path, 100);
                    cut = true;
                }
            },
            [] {});
        ADD_FAILURE() << "no failure";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Путь к файлу некорректен");
    }
}

// What the pump throws (the window abandoning a computation) passes out as it is.
TEST(FileDigest, PumpExceptionPassesOut)
{
    struct Stop {};
    TempFolder folder;
    const std::string path = folder.file("data");
    filehashtest::writeFile(path, Bytes(100, 7));
    int blocks = 0;
    EXPECT_THROW(filehash::hashFile(
                     path, [&](uint32_t) { ++blocks; }, [] { throw Stop{}; }),
                 Stop);
    EXPECT_EQ(blocks, 1);
}

// The stand-alone digest's codes as this tool reads them.
TEST(FileDigest, DigestStatusReadsBothSuccessCodesAsOne)
{
    EXPECT_EQ(filehash::digestStatus(65535), filehash::digestSuccess);
    EXPECT_EQ(filehash::digestStatus(1), filehash::digestSuccess);
    for (uint32_t failure : {17u, 18u, 20u})
        EXPECT_EQ(filehash::digestStatus(failure), failure);
    // What the digest really answers: success on init, on a buffering and a
    // compressing update, and on final.
    uint32_t status = 0;
    GostR3411Context_* context = streebogInit(1, &status);
    ASSERT_NE(context, nullptr);
    EXPECT_EQ(filehash::digestStatus(status), 1u);
    const uint8_t bytes[100] = {0};
    EXPECT_EQ(filehash::digestStatus(streebogUpdate(context, bytes, 10)), 1u);
    EXPECT_EQ(filehash::digestStatus(streebogUpdate(context, bytes, 90)), 1u);
    uint8_t out[64];
    EXPECT_EQ(filehash::digestStatus(streebogFinal(context, out)), 1u);
    EXPECT_NE(filehash::digestStatus(streebogUpdate(nullptr, bytes, 1)), 1u);
    free(context);
}

}  // namespace
