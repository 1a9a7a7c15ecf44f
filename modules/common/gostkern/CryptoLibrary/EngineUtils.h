// Engine utilities: memory and file checks, S-box expansion, converters.
#ifndef GOSTKERN_UTILS_H
#define GOSTKERN_UTILS_H

#include "Types.h"

// Tests fresh memory with two patterns; leaves it zero. 65535 or 0.
u32 CheckMemory(void* pointer, u64 length);
// Re-reads a just-written file and compares it with data: the file `name`
// of the open folder `folder` (see SafeFiles.h), never through a link and
// never a FIFO. 65535, 0 on a difference or a failed read, 17, 20.
u32 CheckFileWrittenAt(int folder, const char* name, const u8* data, u64 length);
// The same for `path`, its folder walked as every engine writer walks it.
u32 CheckFileWritten(const char* path, const u8* data, u64 length);
// Expands a 128-byte raw GOST 28147-89 S-box into 4 x 256 round-table words.
u32 ExpandSbox(const u8* raw, i32 rawLength, u32* table, u32* size);
u32 DirectoryExists(const char* path);
u32 FileExists(const char* path);
u32 ReverseBytes(u8* bytes, u64 length);
u32 BytesToWordsBE(const u8* bytes, u64 length, u32* words);
u32 BytesToWordsLE(const u8* bytes, u64 length, u32* words);
u32 BytesToWords64BE(const u8* bytes, u64 length, u64* words);
u32 WordsToBytesBE(const u32* words, u64 count, u8* bytes);
u32 WordsToBytesLE(const u32* words, u64 count, u8* bytes);
u32 Words64ToBytesBE(const u64* words, u64 count, u8* bytes);
u32 Parity(u64 value);

// Zeroes memory in a way the compiler keeps (for buffers without an instance).
void SecureZero(void* pointer, size_t length);
// Overwrites secret memory with random bytes of the instance; a failure
// blocks the instance. Every secret buffer is wiped through this routine
// before release. Returns the random source's status.
u32 WipeSecret(_cryptoLibraryInstance* instance, void* pointer, u64 length);

#endif
