// Secret key objects: a key lives only as two shares combined at the point of use.
#ifndef GOSTKERN_KEYS_H
#define GOSTKERN_KEYS_H

#include "Types.h"

struct _secretKey {
    u32 type;       // KeyTypes value
    u32* share;     // words entries, owned
    u32* mask;      // words entries, owned
    char* curve;    // dotted curve OID, owned; null for the symmetric types
    KeyTime* time;  // creation time (local), owned
    u64 words;      // key length in 32-bit words
};

// The constructor every key source ends in. Types 1 and 2: value is the key's
// byte form and mask a mask; EC types: the two arguments are the pair's share
// and mask. Both are read by the type's word order. Null on failure with *error.
_secretKey* CreateKeyFromShares(_cryptoLibraryInstance* instance, u32 type, const u8* value, const u8* mask,
                                u64 length, const char* curveOid, u32* error);
u32* GetKeyShare(const _secretKey* key);
u32* GetKeyMask(const _secretKey* key);
// Folds a second mask (the key's byte length, the type's word order) into the share.
u32 RemoveOldMask(_cryptoLibraryInstance* instance, _secretKey* key, const u8* mask);
// The key takes ownership of time and frees its old one; nothing when either is null.
void SetKeyTime(_secretKey* key, KeyTime* time);
// The lifetime rule: 65535 within the global lifetime (or checking off), else 0.
u32 CheckLifetime(const KeyTime* time);

// EC key types 3-6 (KeysEc.cpp). The shares of a key on a built-in curve;
// a fresh random key; the stored mask folded into the share (share x M mod q).
u32 FillEcShares(_secretKey* key, const u8* share, const u8* mask, u64 length, const char* curveOid);
_secretKey* CreateEcKey(_cryptoLibraryInstance* instance, u32 type, const char* curveOid, u32* error);
u32 RemoveOldMaskEc(_cryptoLibraryInstance* instance, _secretKey* key, const u8* mask);

// True for a key object of the given type with both arrays of 8 words.
bool IsSymmetricKeyOfType(const _secretKey* key, u32 type);

#endif
