/*
 * Provides the low-level helpers of the library: a memory pattern test, a check of a file's
 * content against a buffer, S-box expansion, conversion between byte and word arrays, parity, and
 * wiping. The array converters check for null and leave the byte order to one pair of load and
 * store helpers. The path form of the file check opens the folder and passes it on to the folder
 * form, which does the comparing. Wiping through an instance overwrites with its random source,
 * and falls back to zeroing and blocks the instance when that fails. The only shared data is a
 * bit-count table, filled during static initialisation and read by the parity function.
 */
#include "EngineUtils.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Kernel/Library.h"
#include "safefiles/SafeFiles.h"

namespace {

struct BitCounts {
    u8 count[256];
    BitCounts()
    {
        for (int v = 0; v < 256; ++v) {
            int c = 0;
            for (int b = 0; b < 8; ++b) {
                c += (v >> b) & 1;
            }
            count[v] = static_cast<u8>(c);
        }
    }
};
const BitCounts bitCounts;

}  // namespace

namespace {

// Makes the compiler treat the memory at p as read and written by someone
// else, so that the pattern writes and read-backs around it are all done.
inline void MemoryBarrier(void* p) { __asm__ __volatile__("" : : "r"(p) : "memory"); }

}  // namespace

// The test destroys the content and leaves the memory zeroed whether it passes or not, so run it
// before anything is stored there. Differences gather in bad instead of ending the loops early. A
// length of 0 succeeds even with a null pointer.
u32 CheckMemory(void* pointer, u64 length)
{
    if (length == 0) {
        return GK_SUCCESS;
    }
    if (pointer == nullptr) {
        return 0;
    }
    // Byte i holds 0xA5 / 0x5A (even / odd i), then i mod 256. Whole groups
    // of eight bytes go as 64-bit words: a group starts at an even i, and
    // i mod 256 + 7 stays below 256.
    u8* p = static_cast<u8*>(pointer);
    const u64 words = length / 8;
    // On a little-endian machine the lowest byte, 0xA5, lands at the even address, matching the
    // bytewise loop for the tail.
    const u64 first = 0x5AA55AA55AA55AA5ULL;
    u64 bad = 0;
    for (u64 w = 0; w < words; ++w) {
        memcpy(p + 8 * w, &first, 8);
    }
    for (u64 i = 8 * words; i < length; ++i) {
        p[i] = (i & 1) ? 0x5A : 0xA5;
    }
    MemoryBarrier(p);
    for (u64 w = 0; w < words; ++w) {
        u64 v;
        memcpy(&v, p + 8 * w, 8);
        bad |= v ^ first;
    }
    for (u64 i = 8 * words; i < length; ++i) {
        bad |= static_cast<u8>(p[i] ^ ((i & 1) ? 0x5A : 0xA5));
    }
    MemoryBarrier(p);
    for (u64 w = 0; w < words; ++w) {
        // Multiplying by 0x01...01 adds the group's start to all eight bytes. For w = 33 the start
        // is 264 & 0xff = 8, giving bytes 08 to 0F. The largest start, 0xF8, reaches 0xFF, so no
        // byte carries into the next.
        u64 v = 0x0706050403020100ULL + ((8 * w) & 0xff) * 0x0101010101010101ULL;
        memcpy(p + 8 * w, &v, 8);
    }
    for (u64 i = 8 * words; i < length; ++i) {
        p[i] = static_cast<u8>(i);
    }
    MemoryBarrier(p);
    for (u64 w = 0; w < words; ++w) {
        u64 v;
        memcpy(&v, p + 8 * w, 8);
        bad |= v ^ (0x0706050403020100ULL + ((8 * w) & 0xff) * 0x0101010101010101ULL);
    }
    for (u64 i = 8 * words; i < length; ++i) {
        bad |= static_cast<u8>(p[i] ^ static_cast<u8>(i));
    }
    MemoryBarrier(p);
    memset(p, 0, static_cast<size_t>(length));
    MemoryBarrier(p);
    return bad == 0 ? GK_SUCCESS : 0;
}

// Returns 0 when the file cannot be opened or differs, and an error code for bad arguments or lack
// of memory. The folder descriptor stays open and remains the caller's.
u32 CheckFileWrittenAt(int folder, const char* name, const u8* data, u64 length)
{
    if (name == nullptr || data == nullptr || length == 0) {
        return GK_ERROR_BAD_ARGS;
    }
    // Never through a link, and never blocked by a FIFO in the file's place.
    const int fd = OpenInFolderForReading(folder, name, nullptr);
    if (fd < 0) {
        return 0;
    }
    struct stat st;
    // Comparing sizes first also rejects a file that begins with the right data but continues past
    // it.
    if (fstat(fd, &st) != 0 || st.st_size < 0 || static_cast<u64>(st.st_size) != length) {
        close(fd);
        return 0;
    }
    u8* buffer = static_cast<u8*>(malloc(static_cast<size_t>(length)));
    if (buffer == nullptr) {
        close(fd);
        return GK_ERROR_MEMORY;
    }
    u64 got = 0;
    // pread may return less than asked or be interrupted by a signal, so it repeats from the
    // offset reached. End of file or another error leaves got short, which counts as a mismatch.
    while (got < length) {
        const ssize_t n = pread(fd, buffer + got, static_cast<size_t>(length - got), static_cast<off_t>(got));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<u64>(n);
    }
    const u32 result = got == length && memcmp(buffer, data, static_cast<size_t>(length)) == 0 ? GK_SUCCESS : 0;
    // The buffer holds a full copy of the file's content, so it is wiped before it goes back to
    // the heap.
    SecureZero(buffer, static_cast<size_t>(length));
    free(buffer);
    close(fd);
    return result;
}

u32 CheckFileWritten(const char* path, const u8* data, u64 length)
{
    if (path == nullptr || data == nullptr || length == 0) {
        return GK_ERROR_BAD_ARGS;
    }
    const char* name;
    const int folder = OpenFolderOf(path, &name, nullptr);
    if (folder < 0) {
        return 0;
    }
    const u32 result = CheckFileWrittenAt(folder, name, data, length);
    close(folder);
    return result;
}

// Merges the eight 4-bit rows into four 256-entry tables, one per input byte, with the rotation by
// 11 already applied. A null table only asks for the size; otherwise table must have room for 1024
// words, as *size is not read as a capacity.
u32 ExpandSbox(const u8* raw, i32 rawLength, u32* table, u32* size)
{
    if (size == nullptr) {
        return GK_ERROR_BAD_ARGS;
    }
    if (table == nullptr) {
        *size = 1024;
        return GK_SUCCESS;
    }
    if (raw == nullptr || rawLength == 0) {
        return GK_ERROR_BAD_ARGS;
    }
    if (rawLength < 128) {
        return GK_ERROR_BAD_ARGS;  // a raw S-box is 8 rows of 16 entries
    }
    for (u32 k = 0; k < 4; ++k) {
        for (u32 b = 0; b < 256; ++b) {
            u32 h = b >> 4;
            u32 l = b & 15;
            // Row 2k serves the low nibble of byte k and row 2k + 1 the high one. For k = 0 and b
            // = 0x12, entries 7 (row 1, column 1) and 9 (row 0, column 2) give 0x79, stored
            // rotated as 0x3C800.
            u32 v = (static_cast<u32>(raw[16 * (2 * k + 1) + h] & 15) << 4 | (raw[16 * (2 * k) + l] & 15)) << (8 * k);
            table[256 * k + b] = (v << 11) | (v >> 21);
        }
    }
    *size = 1024;
    return GK_SUCCESS;
}

u32 DirectoryExists(const char* path)
{
    // stat follows symbolic links, so a link to a directory counts as one.
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) {
        return 0;
    }
    return S_ISDIR(st.st_mode) ? GK_SUCCESS : 0;
}

u32 FileExists(const char* path)
{
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) {
        return 0;
    }
    // The type is not examined, so a directory also counts as existing.
    return GK_SUCCESS;
}

u32 ReverseBytes(u8* bytes, u64 length)
{
    if (bytes == nullptr) {
        return GK_ERROR_BAD_ARGS;
    }
    // j is one past the element to swap, so lengths 0 and 1 end at once without j - 1 wrapping.
    // With three bytes the middle one stays in place.
    for (u64 i = 0, j = length; i + 1 < j; ++i, --j) {
        u8 t = bytes[i];
        bytes[i] = bytes[j - 1];
        bytes[j - 1] = t;
    }
    return GK_SUCCESS;
}

namespace {

// Word index of size bytes (4 or 8) of bytes; the last word may be short.
inline u64 LoadWord(const u8* bytes, u64 length, u64 index, u64 size, bool bigEndian)
{
    const u8* p = bytes + index * size;
    // index * size must be below length, or the subtraction would wrap.
    const u64 n = length - index * size < size ? length - index * size : size;
    u64 v = 0;
    for (u64 i = 0; i < n; ++i) {
        // A short last word is not shifted up: a single byte EE gives 0xEE in either order.
        // Big-endian input thus acts as if zeros stood before the tail, little-endian as if they
        // followed it.
        v = bigEndian ? v << 8 | p[i] : v | static_cast<u64>(p[i]) << (8 * i);
    }
    return v;
}

inline void StoreWord(u64 value, u64 size, bool bigEndian, u8* out)
{
    for (u64 i = 0; i < size; ++i) {
        out[i] = static_cast<u8>(value >> (bigEndian ? 8 * (size - 1 - i) : 8 * i));
    }
}

}  // namespace

// words needs length / 4 entries, rounded up. Five bytes AA BB CC DD EE give 0xAABBCCDD and
// 0x000000EE, and WordsToBytesBE would turn these into eight bytes, not the original five.
u32 BytesToWordsBE(const u8* bytes, u64 length, u32* words)
{
    if (bytes == nullptr || words == nullptr) {
        return GK_ERROR_BAD_ARGS;
    }
    for (u64 w = 0; w * 4 < length; ++w) {
        words[w] = static_cast<u32>(LoadWord(bytes, length, w, 4, true));
    }
    return GK_SUCCESS;
}

u32 BytesToWordsLE(const u8* bytes, u64 length, u32* words)
{
    if (bytes == nullptr || words == nullptr) {
        return GK_ERROR_BAD_ARGS;
    }
    for (u64 w = 0; w * 4 < length; ++w) {
        words[w] = static_cast<u32>(LoadWord(bytes, length, w, 4, false));
    }
    return GK_SUCCESS;
}

u32 BytesToWords64BE(const u8* bytes, u64 length, u64* words)
{
    if (bytes == nullptr || words == nullptr) {
        return GK_ERROR_BAD_ARGS;
    }
    for (u64 w = 0; w * 8 < length; ++w) {
        words[w] = LoadWord(bytes, length, w, 8, true);
    }
    return GK_SUCCESS;
}

// Writes whole words, so bytes needs room for count * 4.
u32 WordsToBytesBE(const u32* words, u64 count, u8* bytes)
{
    if (words == nullptr || bytes == nullptr) {
        return GK_ERROR_BAD_ARGS;
    }
    for (u64 w = 0; w < count; ++w) {
        StoreWord(words[w], 4, true, bytes + w * 4);
    }
    return GK_SUCCESS;
}

u32 WordsToBytesLE(const u32* words, u64 count, u8* bytes)
{
    if (words == nullptr || bytes == nullptr) {
        return GK_ERROR_BAD_ARGS;
    }
    for (u64 w = 0; w < count; ++w) {
        StoreWord(words[w], 4, false, bytes + w * 4);
    }
    return GK_SUCCESS;
}

u32 Words64ToBytesBE(const u64* words, u64 count, u8* bytes)
{
    if (words == nullptr || bytes == nullptr) {
        return GK_ERROR_BAD_ARGS;
    }
    for (u64 w = 0; w < count; ++w) {
        StoreWord(words[w], 8, true, bytes + w * 8);
    }
    return GK_SUCCESS;
}

u32 Parity(u64 value)
{
    // Each fold XORs the upper half into the lower, which preserves the parity of the whole in the
    // low byte. 0x0103 has three bits set; its low byte becomes 02, with one bit, so the result is
    // 1.
    value ^= value >> 32;
    value ^= value >> 16;
    value ^= value >> 8;
    return bitCounts.count[value & 0xFF] & 1;
}

void SecureZero(void* pointer, size_t length)
{
    if (pointer != nullptr && length != 0) {
        // A plain memset just before a free may be removed as a dead store; explicit_bzero is not.
        explicit_bzero(pointer, length);
    }
}

// After success the memory holds random bytes, not zeros, so callers must not test it for zero. A
// failure status still means the secret has been overwritten, but by zeros.
u32 WipeSecret(_cryptoLibraryInstance* instance, void* pointer, u64 length)
{
    if (pointer == nullptr || length == 0) {
        return GK_SUCCESS;
    }
    // Starting from an error sends a missing instance or random source down the same path as a
    // failed call.
    u32 status = GK_ERROR_PRNG;
    if (instance != nullptr && instance->randomBytes != nullptr) {
        status = instance->randomBytes(instance, pointer, length);
    }
    if (status != GK_SUCCESS) {
        SecureZero(pointer, static_cast<size_t>(length));
        BlockLibraryInstance(instance);
    }
    return status;
}
