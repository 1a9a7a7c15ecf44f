// The engine's PRNG: states, init data, the self-test generator and the key box.
#ifndef GOSTKERN_KERNEL_PRNG_H
#define GOSTKERN_KERNEL_PRNG_H

#include "../Types.h"

// Shortest PIN of the key box.
const u64 prngMinimumPinLength = 8;
// Largest single request of GetRandomBytesAdvanced.
const u64 prngRequestLimit = 0x200000;
// Longest key-box directory, '/' included: the longest file name still fits 256 bytes.
const u64 prngDirectoryLimit = 241;

// Init data of the kinds 2 and 3; every buffer is a copy it owns.
struct _prngInitDataAdvanced {
    u32 kind;
    u8* pin;
    u64 pinLength;
    u8* seed;         // 32 bytes (kind 2) or null
    char* directory;  // ends in '/'
};

// Init data of the self-test generator (kind 1): pointers, not copies.
struct _prngInitDataSelftest {
    u32 kind;
    const u8* key;   // 32 bytes
    const u8* mask;  // 32 bytes
    const u8* iv;    // 4 bytes, unused by the generator
};

// A PRNG state; the key is K[i] = keyShare[i] + keyMask[i] mod 2^32.
struct _prngState {
    u32 kind;  // PRNGinitType; 0 once the generator gave up
    u32 keyShare[8];
    u32 keyMask[8];
    u8 block[32];  // the last output block
};

// Kind-1 init data of the self-test generator from a 32-byte key, 32-byte mask and 4-byte IV.
void* CreateSelftestPrngInitData(const u8* key, const u8* mask, const u8* iv, u32* error);
void FreeSelftestPrngInitData(void* data);
// PRNG state of the self-test generator.
void* InitSelftestPrng(_cryptoLibraryInstance* instance, void* data, u32* error);
// Random-bytes callback of the self-test generator.
u32 GetRandomBytesSelftest(_cryptoLibraryInstance* instance, void* buffer, u64 length);
// Magma under the state's key over the four 8-byte halves of a 32-byte block,
// in place: N1 = bytes 4-7, N2 = bytes 0-3, both big-endian. 65535 or 0.
u32 PrngEncryptBlocks(const _prngState* state, u8* block);
// K := the state's current output block (the mask stays); the block is wiped.
void PrngRekeyFromBlock(_prngState* state);
// One output block into state->block: 65535; 21 when the system source
// gives no bytes, 0 after five failed quality tests (the state is dead then,
// in both cases).
u32 PrngStep(_prngState* state);
// Wipes and releases a PRNG state of any kind; null is ignored.
void FreePrngState(void* state);

#endif
