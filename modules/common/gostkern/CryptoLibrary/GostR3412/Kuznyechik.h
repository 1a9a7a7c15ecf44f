// Kuznyechik (GOST R 34.12-2015, 128-bit block) over masked round keys.
// Round key K_i = shares[16(i-1)..16i-1] XOR masks[same bytes]; the linear
// layer is a bit-matrix product by row parities (no combined tables).
#ifndef GOSTKERN_KUZNYECHIK_H
#define GOSTKERN_KUZNYECHIK_H

#include "../Types.h"

enum { KUZNYECHIK_ROUND_KEYS_SIZE = 160 };

// Fills shares (160 bytes) from a type-2 key; masks holds 160 random bytes already.
void KuznyechikExpandKey(const _secretKey* key, u8* shares, const u8* masks);
// One block each way; in and out may be the same. 65535.
u32 KuznyechikEncryptBlock(const u8* in, u8* out, const u8* shares, const u8* masks);
u32 KuznyechikDecryptBlock(const u8* in, u8* out, const u8* shares, const u8* masks);
// Two consecutive blocks (32 bytes) side by side. 65535.
u32 KuznyechikEncryptBlocks2(const u8* in, u8* out, const u8* shares, const u8* masks);
u32 KuznyechikDecryptBlocks2(const u8* in, u8* out, const u8* shares, const u8* masks);
// Four consecutive blocks (64 bytes) side by side. 65535.
u32 KuznyechikEncryptBlocks4(const u8* in, u8* out, const u8* shares, const u8* masks);
u32 KuznyechikDecryptBlocks4(const u8* in, u8* out, const u8* shares, const u8* masks);
// Eight consecutive blocks (128 bytes) side by side. 65535.
u32 KuznyechikEncryptBlocks8(const u8* in, u8* out, const u8* shares, const u8* masks);
u32 KuznyechikDecryptBlocks8(const u8* in, u8* out, const u8* shares, const u8* masks);
// Blocks the modes hand over at once: 8 with the affine form, else 4.
u32 KuznyechikBatch(void);
// encOut := E(encIn) and decOut := D(decIn) side by side (independent blocks;
// an output may be the other input). 65535.
u32 KuznyechikEncryptDecrypt(const u8* encIn, u8* encOut, const u8* decIn, u8* decOut, const u8* shares,
                             const u8* masks);
// True when the 512-bit vector form of the rounds is in use on this CPU.
bool KuznyechikVectorUnit(void);
// True when the affine (GFNI) form is in use; it comes before the vector form.
bool KuznyechikGfniUnit(void);
// One key-schedule step F[c](a1, a0) = (L(S(a1 ^ c)) ^ a0, a1).
void KuznyechikFeistelRound(const u8* c, const u8* a1, const u8* a0, u8* outA1, u8* outA0);
// block := matrix * block (128 rows of two 64-bit words); null for null arguments.
u8* KuznyechikMultiplyL(u8* block, const u64 (*matrix)[2]);

namespace gostkern_internal {
// Chooses the vector form (when the CPU has it) or the portable one; returns
// whether the vector form is now in use. Test use only.
bool SetKuznyechikVectorUnit(bool on);
// Chooses the affine form (when the CPU has it) before the others; returns
// whether it is now in use. Test use only.
bool SetKuznyechikGfniUnit(bool on);
}

#endif
