// Stand-alone GOST R 34.11-2012 (256- and 512-bit) over one context record.
// Every 512-bit value is 64 bytes, least significant byte first; the digest
// comes out in the same order (the standard's printed value read backwards).
// Statuses follow the engine: 65535 success, 17 bad arguments, 18 context not
// initialised, 20 allocation failed. Failures print one line to stdout.
#ifndef TALVEX_CRYPTO_STREEBOG_H
#define TALVEX_CRYPTO_STREEBOG_H

#include <stdint.h>

struct GostR3411Context_ {
    uint8_t initialised;  // 1 once streebogInit has set the context up
    uint8_t h[64];        // chaining value
    uint8_t sigma[64];    // sum of all blocks modulo 2^512
    uint8_t N[64];        // number of message bits processed
    uint8_t m[64];        // block buffer; bytes past `count` are zero
    uint8_t scratch[64];  // output area of the LPS transformation
    uint8_t K[64];        // round key of the compression function
    uint64_t count;       // bytes held in m (0 to 63 between calls)
    uint64_t size;        // digest length in bytes: 32 or 64
};

// A new context (free it with free()), or null. A non-zero low byte of `flag`
// selects the 256-bit digest, zero the 512-bit one. `status` is required.
GostR3411Context_* streebogInit(unsigned int flag, uint32_t* status);
// Feeds `length` bytes. Returns 17, 18, or success: 1 when nothing was
// compressed and the bytes joined a partly filled block (or length is 0),
// 65535 otherwise; callers treat 1 and 65535 alike.
uint32_t streebogUpdate(GostR3411Context_* context, const uint8_t* data, uint64_t length);
// Closes the digest into out (room for 64 bytes; the first `size` bytes are
// written). Returns 65535, 17 or 18.
uint32_t streebogFinal(GostR3411Context_* context, uint8_t* out);
// The compression function on the context in place: h = g_N(h, m), with the
// context's N when the low byte of `withCounter` is non-zero, N = 0 otherwise.
// m and K are overwritten; N and sigma are left as they are. False for a null
// or uninitialised context.
bool streebogCompress(GostR3411Context_* context, unsigned int withCounter);
// The LPS transformation of a 64-byte block in place, through the context's
// scratch area. Returns 1, or 0 for a null pointer or uninitialised context.
int streebogLps(GostR3411Context_* context, uint8_t* block);

#endif
