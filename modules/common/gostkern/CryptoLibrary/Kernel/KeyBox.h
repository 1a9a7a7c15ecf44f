// The PRNG key box: file layout, wrapping keys, record, file reading and writing.
//
// File "keyBoxPrng" (mirror "keyBoxPrng.old"), 122 bytes:
//   0   32  PBKDF2 salt
//   32   4  KExp15 IV
//   36  78  record, encrypted
//   114  8  MAC, encrypted
// Record, 78 bytes: counter (u32 BE), key type 2, year since 1900 (u32 BE),
// month, day, hour, minute, second, key share (8 words BE), key mask (8 words BE).
#ifndef GOSTKERN_KERNEL_KEYBOX_H
#define GOSTKERN_KERNEL_KEYBOX_H

#include <time.h>

#include "../Types.h"

struct _secretKey;
struct _prngInitDataAdvanced;
struct _prngState;

const u64 keyBoxSize = 122;
const u64 keyBoxSaltSize = 32;
const u64 keyBoxIvOffset = 32;
const u64 keyBoxIvSize = 4;
const u64 keyBoxWrappedOffset = 36;
const u64 keyBoxRecordSize = 78;
const u64 keyBoxRecordShareOffset = 14;
const u64 keyBoxRecordMaskOffset = 46;
const u32 keyBoxIterations = 2000;

extern const char keyBoxFileName[];
extern const char keyBoxMirrorName[];

// directory (ending in '/') + name into path[256]; false when it does not fit.
bool KeyBoxPath(char* path, const char* directory, const char* name);

// Checks an optional key-box directory and makes its '/'-terminated copy
// (malloc; "./" for null). 65535, 17 missing (*tooLong false) or too long
// (*tooLong true), 20 allocation.
u32 CopyKeyBoxDirectory(const char* directory, char** copy, bool* tooLong);

enum KeyBoxFileResult {
    KeyBoxFileOk,
    KeyBoxFileOpenFailed,
    KeyBoxFileBadSize,
    KeyBoxFileShortRead,
    KeyBoxFileShortWrite,
    KeyBoxFileCheckFailed
};

// Reads a whole key box of exactly 122 bytes.
KeyBoxFileResult ReadKeyBoxFile(const char* path, u8* box);
// Replaces the file with the 122 bytes, then re-reads and compares them.
// *osError: errno of a failed open or write; *checkStatus: the re-read's status.
KeyBoxFileResult WriteKeyBoxFile(const char* path, const u8* box, int* osError, u32* checkStatus);

// The two wrapping keys derived from PIN and salt.
struct KeyBoxKeys {
    _secretKey* enc;
    _secretKey* mac;
};

enum KeyBoxKeyStep { KeyBoxStepPbkdf2, KeyBoxStepMask, KeyBoxStepEncKey, KeyBoxStepMacKey, KeyBoxStepPurge };

// PBKDF2 (2000 iterations, 64 bytes) of PIN and the 32-byte salt; encryption
// key from bytes 0-31, MAC key from bytes 32-63, both under one fresh mask.
// On failure *failed names the step and nothing is left allocated.
u32 DeriveKeyBoxKeys(_cryptoLibraryInstance* instance, const u8* pin, u64 pinLength, const u8* salt,
                     KeyBoxKeys* keys, KeyBoxKeyStep* failed);
// Deletes both keys (null members are skipped); 65535 or 21.
u32 DeleteKeyBoxKeys(_cryptoLibraryInstance* instance, KeyBoxKeys* keys);

// Encrypts the record into box bytes 36-121 under the IV at box bytes 32-35.
u32 WrapKeyBox(_cryptoLibraryInstance* instance, const KeyBoxKeys* keys, const u8* record, u8* box);
// Decrypts box bytes 36-121 into the record; 26 when the MAC does not match.
u32 UnwrapKeyBox(_cryptoLibraryInstance* instance, const KeyBoxKeys* keys, const u8* box, u8* record);

void BuildKeyBoxRecord(u8* record, u32 counter, const struct tm& written, const u32* share, const u32* mask);
u32 KeyBoxRecordCounter(const u8* record);
void SetKeyBoxRecordCounter(u8* record, u32 counter);
// 65535 when the record's write time is within the key lifetime.
u32 CheckKeyBoxRecordLifetime(const u8* record);

// Overwrites key material with PRNG bytes (zeroes when that fails); the draw's status.
u32 PurgeKeyMaterial(_cryptoLibraryInstance* instance, void* buffer, u64 length);

// Steps of PrngInitAdvanced with a key box; each logs its own failures.
// Key material (share then mask, 64 bytes) and counter from the key box: the
// main file, or the mirror when the main file is unusable.
u32 ReadKeyBoxForInit(_cryptoLibraryInstance* instance, const _prngInitDataAdvanced* data, u8* material,
                      u32* counter);
// A new box for the state: fresh salt and wrapping keys, the state re-keyed
// to its first output block, the record (counter, local time, key) under
// KExp15 with the given IV.
u32 WriteNewKeyBox(_cryptoLibraryInstance* instance, const _prngInitDataAdvanced* data, _prngState* state,
                   u32 counter, const u8* iv, u8* box);
// Writes the box to the main file, then to the mirror, each re-read.
u32 StoreNewKeyBox(const char* directory, const u8* box);

#endif
