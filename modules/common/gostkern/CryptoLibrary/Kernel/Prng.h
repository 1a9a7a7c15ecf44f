// PRNG states and the self-test generator.
#ifndef GOSTKERN_KERNEL_PRNG_H
#define GOSTKERN_KERNEL_PRNG_H

#include "../Types.h"

// Kind-1 init data of the self-test generator from a 32-byte key, 32-byte mask and 4-byte IV.
void* CreateSelftestPrngInitData(const u8* key, const u8* mask, const u8* iv, u32* error);
void FreeSelftestPrngInitData(void* data);
// PRNG state of the self-test generator.
void* InitSelftestPrng(_cryptoLibraryInstance* instance, void* data, u32* error);
// Random-bytes callback of the self-test generator.
u32 GetRandomBytesSelftest(_cryptoLibraryInstance* instance, void* buffer, u64 length);
// Wipes and releases a PRNG state of any kind; null is ignored.
void FreePrngState(void* state);

#endif
