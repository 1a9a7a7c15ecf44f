/*
 * Computes a file's digest block by block: hashFile picks a block count from the file's size, then
 * gets each block from readBlock and feeds it to one Streebog context in file order, with a
 * callback before and after. The path is opened afresh for each size query and each block read, so
 * no descriptor stays open between them. Status codes pass through digestStatus before they are
 * compared, and file or digest failures end as one std::runtime_error message.
 */
#include "FileDigest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "Crypto/Streebog.h"

namespace filehash {

const char* const invalidPathMessage = "Путь к файлу некорректен";

namespace {

const uint32_t landedSuccess = 65535;
const int64_t smallLimit = 104857599;   // 100 MiB - 1
const int64_t mediumLimit = 1048575999;  // 1000 MiB - 1

class File {
public:
    explicit File(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
    ~File()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Size of a regular file, else -1.
    int64_t size() const
    {
        struct stat info {};
        if (fd_ < 0 || ::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode))
            return -1;
        return static_cast<int64_t>(info.st_size);
    }
    // Reads exactly length bytes at offset; false on an error or an early end.
    bool readAt(uint8_t* out, uint64_t length, uint64_t offset) const
    {
        // pread may return fewer bytes than asked, so the loop advances all three values until
        // nothing is left; a call interrupted by a signal is repeated.
        while (length > 0) {
            ssize_t got = ::pread(fd_, out, length, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            out += got;
            length -= static_cast<uint64_t>(got);
            offset += static_cast<uint64_t>(got);
        }
        return true;
    }

private:
    int fd_;
};

// Releases the context with free on every exit from hashFile, also when a callback throws.
struct ContextFree {
    void operator()(GostR3411Context_* context) const { std::free(context); }
};

[[noreturn]] void fail()
{
    throw std::runtime_error(invalidPathMessage);
}

}  // namespace

uint32_t digestStatus(uint32_t status)
{
    return status == landedSuccess ? digestSuccess : status;
}

int64_t fileSize(const std::string& path)
{
    return File(path).size();
}

uint32_t blockCount(int64_t size)
{
    if (size <= smallLimit)
        return 16;
    if (size <= mediumLimit)
        return 256;
    return maxBlockCount;
}

uint32_t blockCount(const std::string& path)
{
    return blockCount(fileSize(path));
}

uint64_t blockSize(uint64_t size, uint32_t count)
{
    // Rounds up without forming size + count - 1, which could overflow: 100 bytes in 16 blocks
    // give 6 + 1 = 7.
    return size / count + (size % count != 0 ? 1 : 0);
}

std::vector<uint8_t> readBlock(const std::string& path, uint64_t size, uint32_t count, uint32_t index)
{
    const uint64_t step = blockSize(size, count);
    const uint64_t begin = static_cast<uint64_t>(index) * step;
    // Rounding up can use up the file before the last index: with 100 bytes and a step of 7, block
    // 14 holds bytes 98 and 99, and block 15 would begin at 105, so it is empty.
    if (begin >= size)
        return {};
    const uint64_t end = index + 1 < count ? std::min(begin + step, size) : size;
    std::vector<uint8_t> block(end - begin);
    File file(path);
    if (file.size() < 0 || !file.readAt(block.data(), block.size(), begin))
        throw std::runtime_error(invalidPathMessage);
    return block;
}

DigestBuffer hashFile(const std::string& path, const BlockProgress& onBlockProgress, const MessagePump& pumpMessages)
{
    uint32_t status = 0;
    std::unique_ptr<GostR3411Context_, ContextFree> context(streebogInit(1, &status));
    if (!context || digestStatus(status) != digestSuccess)
        fail();
    const uint32_t count = blockCount(path);
    const int64_t size = fileSize(path);
    if (size < 0)
        fail();
    for (uint32_t index = 0; index < count; ++index) {
        onBlockProgress(index);
        const std::vector<uint8_t> block = readBlock(path, static_cast<uint64_t>(size), count, index);
        // Empty blocks are not fed, yet both callbacks still run for them, so progress reaches the
        // full block count even for an empty file.
        if (!block.empty() && digestStatus(streebogUpdate(context.get(), block.data(), block.size())) != digestSuccess)
            fail();
        pumpMessages();
    }
    DigestBuffer digest{};
    if (digestStatus(streebogFinal(context.get(), digest.data())) != digestSuccess)
        fail();
    return digest;
}

std::string digestText(const DigestBuffer& digest)
{
    std::string text;
    char pair[3];
    for (size_t i = 0; i < 32; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", digest[i]);
        text += pair;
    }
    return text;
}

}  // namespace filehash
