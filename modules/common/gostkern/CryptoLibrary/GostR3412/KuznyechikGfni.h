// Kuznyechik rounds through the GF(2) affine instruction: L as the product
// of its 256 8x8 bit blocks (taken from the 128 x 128 matrix) with the block
// bytes, eight blocks side by side in byte-sliced form. Only the file of
// this form is compiled for those instructions; callers ask first.
#ifndef GOSTKERN_KUZNYECHIK_GFNI_H
#define GOSTKERN_KUZNYECHIK_GFNI_H

#include "../Types.h"

// True when the CPU has the instructions of this form.
bool KuznyechikGfniSupported(void);
// Eight consecutive blocks (128 bytes) each way; in and out may be the same.
void KuznyechikGfniEncrypt8(const u8* in, u8* out, const u8* shares, const u8* masks);
void KuznyechikGfniDecrypt8(const u8* in, u8* out, const u8* shares, const u8* masks);
// One block each way (the same work as eight).
void KuznyechikGfniEncrypt1(const u8* in, u8* out, const u8* shares, const u8* masks);
void KuznyechikGfniDecrypt1(const u8* in, u8* out, const u8* shares, const u8* masks);
// block := L(block) or L^-1(block).
void KuznyechikGfniMultiply(u8* block, bool inverse);

#endif
