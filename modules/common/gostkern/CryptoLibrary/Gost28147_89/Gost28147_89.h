// GOST 28147-89 modes: context, key meshing and the counter step.
#ifndef GOSTKERN_GOST28147_89_H
#define GOSTKERN_GOST28147_89_H

#include "../Types.h"

struct _gost89Context {
    u32 mode;              // 1 ECB, 2 counter mode, 3 CFB; 0 once closed
    const u32* sboxTable;  // the built-in table or ownTable
    u64 blocksSinceMesh;   // blocks under the current key, 0-127
    u32 keyShare[8];       // changed by key meshing
    u32 keyMask[8];
    u8 gamma[8];
    u8 pending[8];
    u64 pendingCount;
    u8 ivRegister[8];      // CFB feedback block; counter mode (N3, N4)
    u64 gammaLeft;         // counter mode: unused gamma bytes after a part final
    u32* ownTable;         // expansion of a caller's S-box (1024 words, owned), or null
    _cryptoLibraryInstance* instance;
};

enum { GOST89_MODE_CLOSED = 0, GOST89_MODE_ECB = 1, GOST89_MODE_CTR = 2, GOST89_MODE_CFB = 3 };

// Key meshing: K' = D_K(C) block by block (each checked); share := K' - mask.
u32 Gost89MeshKey(u32* keyShare, const u32* keyMask, const u32* table);
// Meshes the key, then enciphers ivRegister under the new key (checked).
u32 Gost89MeshKeyAndIv(u8* ivRegister, u32* keyShare, const u32* keyMask, const u32* table);
// N3 += C2 mod 2^32, N4 += C1 mod 2^32 - 1 on the context's ivRegister.
void Gost89CtrStep(_gost89Context* context);

#endif
