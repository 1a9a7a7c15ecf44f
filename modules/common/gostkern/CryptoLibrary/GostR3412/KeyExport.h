// Secret keys at rest: the export record under PIN-derived keys, and the
// KExp15 / KImp15 key wrap with Magma.
#ifndef GOSTKERN_GOSTR3412_KEYEXPORT_H
#define GOSTKERN_GOSTR3412_KEYEXPORT_H

#include "../Types.h"

enum : u64 {
    KEXP15_MAC_SIZE = 8,
    KEXP15_IV_SIZE = 4,
    EXPORT_RECORD_MIN_SIZE = 86,  // IV, a plain record of a 32-byte key, MAC
    PIN_ITERATIONS = 2000,
};

// KExp15 with Magma: appends CTR(data || MAC(IV || data)) at out + *outLength
// and advances *outLength by length + 8. data may be the memory at
// out + *outLength. IV: 4 bytes. Both keys of type 2.
u32 KExp15(_cryptoLibraryInstance* instance, _secretKey* encryptionKey, _secretKey* macKey, const u8* data,
           u64 length, const u8* iv, u8* out, u64* outLength);
// KImp15 with Magma: decrypts wrapped (data followed by its MAC, at least 9
// bytes) into out[0 .. wrappedLength - 8) and sets *outLength to that count;
// 26 when the MAC does not match (out is then wiped).
u32 KImp15(_cryptoLibraryInstance* instance, _secretKey* encryptionKey, _secretKey* macKey, const u8* wrapped,
           u64 wrappedLength, const u8* iv, u8* out, u64* outLength);

// The export record of a key under two ready wrapping keys (type 2, kept by
// the caller). Null on failure with *error set; the caller frees the record.
u8* ExportKeysExternalPinKey(_cryptoLibraryInstance* instance, _secretKey* key, _secretKey* encryptionKey,
                             _secretKey* macKey, u64* recordLength, u32* error);
// The key of an export record under two ready wrapping keys, with a fresh mask.
_secretKey* ImportKeysExternalPinKey(_cryptoLibraryInstance* instance, _secretKey* encryptionKey,
                                     _secretKey* macKey, const u8* record, u64 recordLength, u32* error);

// The two wrapping keys of a PIN and salt: PBKDF2 (2000 iterations, one
// block), bytes 0..31 the encryption key and 32..63 the MAC key, both type 2
// under one fresh mask. On failure both are null and the status is returned.
u32 DerivePinKeys(_cryptoLibraryInstance* instance, const u8* pin, u64 pinLength, const u8* salt, u64 saltLength,
                  _secretKey** encryptionKey, _secretKey** macKey, const char* logPrefix);

#endif
