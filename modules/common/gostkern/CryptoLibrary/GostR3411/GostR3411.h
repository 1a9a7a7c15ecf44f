// GOST R 34.11-2012 and GOST R 34.11-94 digest contexts, the HMAC context and
// the internal steps the keyed functions build on.
#ifndef GOSTKERN_GOSTR3411_H
#define GOSTKERN_GOSTR3411_H

#include "../Types.h"

#if !defined(__BYTE_ORDER__) || __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the digest contexts keep their 64-bit words in little-endian byte order"
#endif

// One record for both digests. h, sigma, N and m are little-endian byte
// strings held as 64-bit words (byte 0 is the least significant byte of the
// standard's vector); the 94 digest uses their first 32 bytes.
struct _gostR3411Context {
    u8 ready;          // 1 once Init has filled the context
    u64 h[8];          // 2012: chaining value; 94: H
    u64 sigma[8];      // 2012: sum of the blocks mod 2^512; 94: control sum mod 2^256
    u64 N[8];          // 2012: bits processed mod 2^512; 94: length L in bits
    u64 m[8];          // pending block, zeros after the count bytes
    u64 scratch[8];    // 2012: LPS output
    u64 K[8];          // 2012: round key
    u64 count;         // bytes held in m
    u64 digestSize;    // 2012: 32 or 64
    const u32* sboxTable;  // 94: expanded S-box in use
    // 94: expansion of a caller's S-box (1024 words), allocated with the
    // context and released by FreeGostR3411Context; null otherwise. Kept out
    // of the record so that 2012 contexts stay small to check and to copy.
    u32* ownTable;
    _cryptoLibraryInstance* instance;
};

struct _gostR3411HmacContext {
    u8 ready;
    _gostR3411Context digest;  // inner hash, later the outer hash
    u8 pad[64];                // key ^ ipad, turned into key ^ opad by DoFinal
    u8 inner[64];              // inner digest; follows pad so both wipe in one draw
    u64 digestSize;            // 32 or 64
    _cryptoLibraryInstance* instance;
};

// size 1: 256-bit digest, 0: 512-bit digest.
void GostR3411_2012InitState(_cryptoLibraryInstance* instance, _gostR3411Context* context, u8 size);
// g_N(h, m) over the context's m (N taken as zero when useN is 0); m is
// destroyed. False, h unchanged, when a readiness check fails.
bool GostR3411_2012Compress(_gostR3411Context* context, u8 useN);
// LPS of a 64-byte vector in place; false, vector unchanged, when not ready.
bool GostR3411_2012LPS(_gostR3411Context* context, u8* vector);

// The GOST R 34.11-94 step H := f(H, block) with an expanded S-box. False when
// a block encryption failed its check (H is then unusable).
bool GostR3411_94Compress(u8* H, const u8* block, const u32* table);
// One GOST 28147-89 block encryption in place with a plain key.
bool Gost89EncryptBlockWithTable(u32* n1, u32* n2, const u32* key, const u32* table);

#endif
