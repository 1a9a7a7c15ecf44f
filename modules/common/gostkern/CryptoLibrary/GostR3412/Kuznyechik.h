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
// count consecutive blocks (1 to KuznyechikBatch()) side by side. 65535.
u32 KuznyechikEncryptBlocks(const u8* in, u8* out, u64 count, const u8* shares, const u8* masks);
u32 KuznyechikDecryptBlocks(const u8* in, u8* out, u64 count, const u8* shares, const u8* masks);
// Blocks the modes hand over at once: 32 with the sliced forms, 8 with the
// 512-bit affine form, else 4.
u32 KuznyechikBatch(void);
// encOut := E(encIn) and decOut := D(decIn) side by side (independent blocks;
// an output may be the other input). 65535.
u32 KuznyechikEncryptDecrypt(const u8* encIn, u8* encOut, const u8* decIn, u8* decOut, const u8* shares,
                             const u8* masks);
// The forms of the rounds. The engine takes the first of these the CPU has:
// 512-bit affine, 512-bit row groups, 256-bit affine, 256-bit sliced, portable.
enum {
    KUZNYECHIK_FORM_PORTABLE = 0,   // row parities, a block at a time
    KUZNYECHIK_FORM_SLICED = 1,     // AVX2: 32 blocks byte-sliced, L by nibble lookups
    KUZNYECHIK_FORM_AFFINE256 = 2,  // GFNI with AVX2: the same, L by the affine instruction
    KUZNYECHIK_FORM_ROWS512 = 3,    // AVX-512: row groups of L in 512-bit registers
    KUZNYECHIK_FORM_AFFINE512 = 4,  // GFNI with AVX-512 VBMI: eight blocks byte-sliced
};
// The form in use, and a form's name for reports.
u32 KuznyechikForm(void);
const char* KuznyechikFormName(u32 form);
// One key-schedule step F[c](a1, a0) = (L(S(a1 ^ c)) ^ a0, a1).
void KuznyechikFeistelRound(const u8* c, const u8* a1, const u8* a0, u8* outA1, u8* outA0);
// block := matrix * block (128 rows of two 64-bit words); null for null arguments.
u8* KuznyechikMultiplyL(u8* block, const u64 (*matrix)[2]);

namespace gostkern_internal {
// Whether this CPU has the instructions of a form.
bool KuznyechikFormSupported(u32 form);
// Puts a form in use; false, and nothing changed, when the CPU lacks it.
// Test and benchmark use only.
bool SetKuznyechikForm(u32 form);
}

#endif
