// Known answers of the self-tests: published examples of the standards.
#ifndef GOSTKERN_KERNEL_SELFTESTDATA_H
#define GOSTKERN_KERNEL_SELFTESTDATA_H

#include "../Types.h"

namespace selftestdata {

extern const u8 magmaKey[32];  // GOST R 34.13-2015 A.2: Magma key
extern const u8 magmaPlaintext[32];  // A.2: four-block plaintext
extern const u8 magmaCfbIv[16];  // A.2.5: CFB initial register
extern const u8 magmaCfbCiphertext[32];  // A.2.5: CFB ciphertext
extern const u8 magmaCtrIv[4];  // A.2.2: CTR IV
extern const u8 magmaCtrCiphertext[32];  // A.2.2: CTR ciphertext
extern const u8 acpkmKey[32];  // R 1323565.1.017: key of the Magma examples
extern const u8 acpkmIv[4];  // CTR-ACPKM IV
extern const u8 acpkmPlaintext[56];  // CTR-ACPKM plaintext (56 bytes)
extern const u8 acpkmCiphertext[56];  // CTR-ACPKM ciphertext, section of two blocks
extern const u8 omacAcpkmMac[8];  // OMAC-ACPKM over the first 40 plaintext bytes, section 2 blocks, T* 10 blocks
extern const u8 kexpEncKey[32];  // KExp15 with Magma: encryption key
extern const u8 kexpMacKey[32];  // KExp15 with Magma: MAC key
extern const u8 kexpIv[4];  // KExp15 with Magma: IV
extern const u8 kexpKey[32];  // KExp15 with Magma: key to export
extern const u8 kexpResult[40];  // KExp15 with Magma: output
extern const u8 gost94TestSbox[128];  // GOST R 34.11-94 test parameter set, raw S-box: row r substitutes bits 4r..4r+3
extern const u8 gost94Message[50];  // "Suppose the original message has length = 50 bytes"
extern const u8 gost94Digest[32];  // its digest, least significant byte first
extern const u8 streebogMessage[72];  // GOST R 34.11-2012 second example message (72 bytes)
extern const u8 streebogDigest[64];  // its 512-bit digest, least significant byte first
extern const u8 hmacKey[32];  // R 50.1.113-2016: HMAC_GOSTR3411_2012_512 key
extern const u8 hmacMessage[16];  // HMAC message
extern const u8 hmacResult[64];  // HMAC value
extern const u8 pbkdf2Password[8];  // R 50.1.111-2016: "password"
extern const u8 pbkdf2Salt[4];  // "salt"
extern const u8 pbkdf2Result[64];  // 2 iterations, one 64-byte block
extern const u8 kdfTreeKey[32];  // R 50.1.113-2016: KDF_TREE_GOSTR3411_2012_256 key
extern const u8 kdfTreeLabel[4];  // label
extern const u8 kdfTreeSeed[8];  // seed
extern const u8 kdfTreeResult[64];  // R = 1, 512 bits
extern const u8 signD[32];  // GOST R 34.10-2012 A.1: private key d (big-endian)
extern const u8 signE[32];  // digest e (big-endian)
extern const u8 signQ[64];  // public key x || y (big-endian)
extern const u8 signRS[64];  // signature r || s (big-endian)
extern const u8 vkoPrivate[64];  // R 50.1.113-2016 VKO_GOSTR3410_2012_256: private key of A (big-endian)
extern const u8 vkoPeer[128];  // public key of B, x || y (big-endian)
extern const u8 vkoUkm[8];  // UKM (big-endian)
extern const u8 vkoKek[32];  // key-encryption key

}  // namespace selftestdata

#endif
