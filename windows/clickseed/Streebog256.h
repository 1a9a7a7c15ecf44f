// The library's GOST R 34.11-2012 256-bit interface over a caller-allocated
// 396-byte context: initialised flag; h; Σ; N; block buffer; LPS work area;
// compression work area; buffered byte count and digest length (32-bit).
// Results: 1 success, 0 failure.
#ifndef TALVEX_STREEBOG256_H
#define TALVEX_STREEBOG256_H

#include <cstdint>

namespace talvex::clickseed {

constexpr int kStreebog256ContextSize = 396;

// size is required; a null ctx only reports the context size (396).
int streebog256_init(void* ctx, int* size);
int streebog256_update(void* ctx, const uint8_t* data, uint32_t length);
// Writes the 32-byte digest (least significant byte first) and clears ctx.
int streebog256_final(void* ctx, uint8_t* out);
// The standard's 72-byte example M2 against its 256-bit hash code.
int streebog256_selftest();

}  // namespace talvex::clickseed

#endif
