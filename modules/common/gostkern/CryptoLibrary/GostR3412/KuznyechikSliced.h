// Kuznyechik rounds in 256-bit registers. Runs of 32 blocks in byte-sliced
// form (register j holds byte j of every block), L applied as its 256 8x8
// bit blocks: by two 16-entry nibble lookups each (AVX2), or by the GF(2)
// affine instruction (GFNI with AVX2). One block on its own: L by the bit
// columns of its 8x8 blocks, pi by nibble lookups, both in registers. No
// memory lookup is indexed by data. Only the file of this form is compiled
// for those instructions; callers ask first.
#ifndef GOSTKERN_KUZNYECHIK_SLICED_H
#define GOSTKERN_KUZNYECHIK_SLICED_H

#include "../Types.h"

enum { KUZNYECHIK_SLICED_BLOCKS = 32 };

// True when the CPU has AVX2 (the nibble form and the single block).
bool KuznyechikSlicedSupported(void);
// True when it has GFNI beside AVX2 (the affine form of the runs).
bool KuznyechikSlicedAffineSupported(void);
// 32 consecutive blocks (512 bytes) each way; in and out may be the same.
// affine: L by the affine instruction instead of the nibble lookups.
void KuznyechikSlicedEncrypt32(const u8* in, u8* out, const u8* shares, const u8* masks, bool affine);
void KuznyechikSlicedDecrypt32(const u8* in, u8* out, const u8* shares, const u8* masks, bool affine);
// One block each way; in and out may be the same.
void KuznyechikSlicedEncrypt1(const u8* in, u8* out, const u8* shares, const u8* masks);
void KuznyechikSlicedDecrypt1(const u8* in, u8* out, const u8* shares, const u8* masks);
// block := L(block) or L^-1(block), one block.
void KuznyechikSlicedMultiply(u8* block, bool inverse);

#endif
