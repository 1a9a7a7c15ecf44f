// The 256-bit GOST R 34.11-2012 digest of a file, read in a fixed number of
// blocks chosen by its size so that a window can show progress between them.
#ifndef TALVEX_FILEHASH_FILEDIGEST_H
#define TALVEX_FILEHASH_FILEDIGEST_H

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace filehash {

// The one message of every failed computation.
extern const char* const invalidPathMessage;

// Success as this tool checks it: 1.
const uint32_t digestSuccess = 1;
// The stand-alone digest's status as this tool reads it: its success codes
// (65535, and 1 from an update that only buffered bytes) become
// digestSuccess; failures keep their codes.
uint32_t digestStatus(uint32_t status);

// Size of the regular file at path in bytes, or -1 when it cannot be opened
// or is not a regular file.
int64_t fileSize(const std::string& path);
// The number of blocks for a file of that size: 16 up to 100 MiB - 1 bytes
// (also for -1), 256 up to 1000 MiB - 1, 2048 above.
uint32_t blockCount(int64_t size);
constexpr uint32_t maxBlockCount = 2048;
uint32_t blockCount(const std::string& path);
// Size of every block but the last: the file size divided by the count,
// rounded up.
uint64_t blockSize(uint64_t size, uint32_t count);
// The bytes of block `index` of `count` of a file of `size` bytes. Throws
// std::runtime_error when the file cannot be read or ends early.
std::vector<uint8_t> readBlock(const std::string& path, uint64_t size, uint32_t count, uint32_t index);

// The 64 bytes of the digest's final step; the 256-bit digest is the first 32.
using DigestBuffer = std::array<uint8_t, 64>;
// Called with each block's index before the block is read.
using BlockProgress = std::function<void(uint32_t index)>;
// Called after each block is fed; it may throw to abandon the computation,
// and that exception passes out unchanged.
using MessagePump = std::function<void()>;

// Every byte of the file, in order, block by block. Any failure of the file
// or the digest throws std::runtime_error(invalidPathMessage).
DigestBuffer hashFile(const std::string& path, const BlockProgress& onBlockProgress, const MessagePump& pumpMessages);

// The first 32 bytes as 64 upper-case hexadecimal digits.
std::string digestText(const DigestBuffer& digest);

}  // namespace filehash

#endif
