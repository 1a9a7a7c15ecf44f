// Known-answer self-tests of the engine's algorithms.
#include "KnownAnswerTests.h"

#include <stdlib.h>
#include <string.h>

#include "Library.h"
#include "SelftestData.h"
#include "../Keys.h"
#include "../GostR3410/GostR3410.h"
#include "../GostR3412/KeyExport.h"

using namespace selftestdata;
using gostkern_internal::SelftestAnswer;

namespace {

// Which known answer to spoil, shared by all groups in this process. SetSelftestFault writes it
// and Answer reads it. None is the resting value: no test below passes it to Answer, so published
// values are then compared unchanged. It stays set across runs until it is replaced.
SelftestAnswer faultyAnswer = gostkern_internal::SelftestAnswerNone;

// Fixed masks of the example keys; the results do not depend on them.
const u8 symmetricMask[32] = {0x3c, 0x5a, 0x96, 0x0f, 0xe1, 0x27, 0x48, 0xb3, 0x6d, 0x81, 0xf4, 0x12, 0xa7, 0x59, 0xc0, 0x2e,
                              0x93, 0x7b, 0x04, 0xde, 0x65, 0xba, 0x18, 0xcf, 0x42, 0xe9, 0x8d, 0x36, 0x71, 0x0a, 0xfc, 0x55};
const u8 ecMask256[32] = {0x00, 0x4e, 0x1d, 0x93, 0x7a, 0x25, 0xc8, 0x61, 0xb4, 0x0f, 0xd2, 0x39, 0x86, 0x5b, 0xe7, 0x14,
                          0xa9, 0x70, 0x2c, 0xf3, 0x48, 0x9e, 0x05, 0xdb, 0x62, 0x37, 0xce, 0x81, 0x1a, 0xf5, 0x4c, 0xb7};
// 64 bytes long to pair with the 512-bit VKO private key; the signature test uses the 32-byte mask
// for its 256-bit key. Each call passes key and mask with their own sizeof, so a mask must keep
// the length of its key.
const u8 ecMask512[64] = {0x00, 0x4e, 0x1d, 0x93, 0x7a, 0x25, 0xc8, 0x61, 0xb4, 0x0f, 0xd2, 0x39, 0x86, 0x5b, 0xe7, 0x14,
                          0xa9, 0x70, 0x2c, 0xf3, 0x48, 0x9e, 0x05, 0xdb, 0x62, 0x37, 0xce, 0x81, 0x1a, 0xf5, 0x4c, 0xb7,
                          0x58, 0x13, 0xe6, 0xaa, 0x0d, 0x74, 0xc1, 0x3f, 0x92, 0x2b, 0xf8, 0x67, 0x0e, 0xd5, 0x49, 0xb0,
                          0x36, 0x8f, 0xc2, 0x1b, 0x7d, 0xe4, 0x50, 0xa3, 0x09, 0xbe, 0x65, 0xf1, 0x2a, 0x97, 0x4d, 0xc6};

// This object identifier names the TC26 512-bit parameter set A, so the VKO private key and peer
// point must belong to that curve.
const char vkoCurve[] = "1.2.643.7.1.2.1.2.1";
// Signing and verification must name the same curve, since a signature is checked against the
// domain parameters it was made with.
const char testCurve[] = "test";

// The known answer to compare with; a corrupted copy in scratch when a test asked for it.
const u8* Answer(SelftestAnswer which, const u8* published, u64 length, u8* scratch)
{
    // In the normal case the published array itself is returned and scratch is left untouched. In
    // the spoiled case the result points into scratch, so it is valid only while the caller's
    // buffer lives, and that buffer must hold length bytes.
    if (which != faultyAnswer) {
        return published;
    }
    memcpy(scratch, published, static_cast<size_t>(length));
    // Flipping the lowest bit of the first byte, for example 0x3c to 0x3d, guarantees that a
    // correct engine result no longer matches. The published array is not modified, so later runs
    // compare with the right value again.
    scratch[0] ^= 0x01;
    return scratch;
}

// Compares an engine result with its known answer. A requested fault changes the expected side,
// not the result, so it exercises the same failure path as a wrong computation.
bool Matches(SelftestAnswer which, const u8* got, const u8* published, u64 length)
{
    // Limits length to 128 bytes, because Answer may copy the whole known answer here. A test with
    // a longer answer must enlarge this buffer first.
    u8 scratch[128];
    return memcmp(got, Answer(which, published, length, scratch), static_cast<size_t>(length)) == 0;
}

// Common frame of the groups: 65535 to go on, else the group's result.
u32 GroupFrame(_cryptoLibraryInstance* instance, const char* badArgs, const char* libraryInit)
{
    // Checked before the instance and returned without a log entry, so this status stays distinct
    // from the bad-argument cases below.
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (instance == nullptr) {
        GK_LOG(badArgs);
        return GK_ERROR_BAD_ARGS;
    }
    // Runs only after the null check. Whatever status the initialization check gives is replaced
    // by the bad-argument code, so only the log text tells a null instance from an uninitialized
    // one.
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        GK_LOG(libraryInit);
        return GK_ERROR_BAD_ARGS;
    }
    return GK_SUCCESS;
}

// ---- GOST R 34.12-2015 Magma in the modes of GOST R 34.13-2015 ----

struct ModeTexts {
    // One message for each stage of RunMode. The tables below fill these members by position, so a
    // change in their order would silently attach messages to the wrong stage.
    const char* init;
    const char* update;
    const char* final;
    const char* result;
};

// Both directions of CFB, CTR and CTR-ACPKM fit these two signatures, which lets one RunMode drive
// all of them.
typedef u32 (*UpdateFunction)(_gostR3412Context*, const u8*, u64, u8*, u64*);
typedef u32 (*FinalFunction)(_gostR3412Context*, u8*, u64*);

// Runs one direction of a cipher mode over in through Update and Final and
// compares the output with the known answer; the context is freed on every path.
u32 RunMode(_gostR3412Context* context, u32 initStatus, UpdateFunction update, FinalFunction final, const u8* in,
            u64 length, SelftestAnswer which, const u8* expected, const ModeTexts& texts)
{
    // The init call has already been made by the caller, which hands over both its results. A null
    // context means init failed, so there is nothing to free and the caller's init status becomes
    // the test's status.
    if (context == nullptr) {
        GK_LOG(texts.init);
        return initStatus;
    }
    // Bounds the texts that can be tested: length must not exceed 64 bytes, because the output is
    // as long as the input.
    u8 out[64];
    u64 outLength = 0;
    u32 status = update(context, in, length, out, &outLength);
    if (status != GK_SUCCESS) {
        FreeGostR3412Context(context);
        GK_LOG(texts.update);
        return status;
    }
    // Final receives the same buffer and the same counter as Update. The check below treats the
    // counter as the total output of both calls, not as the size of the last piece.
    status = final(context, out, &outLength);
    // Freed before the status is examined, so success and failure of Final share one release. The
    // output is in a local buffer and does not need the context any more.
    FreeGostR3412Context(context);
    if (status != GK_SUCCESS) {
        GK_LOG(texts.final);
        return status;
    }
    // The length is compared first, so the bytes are looked at only when the full output was
    // reported. A mode that held back or added bytes fails here even if its first bytes are right.
    if (outLength != length || !Matches(which, out, expected, length)) {
        GK_LOG(texts.result);
        return GK_FAIL;
    }
    return GK_SUCCESS;
}

const ModeTexts cfbEncryptTexts = {
    "Selftest gostR 3412 64 CFB encrypt init error\n", "Selftest gostR 3412 64 CFB encrypt update error\n",
    "Selftest gostR 3412 64 CFB encrypt final error\n", "Selftest gostR 3412 64 CFB encrypt result error\n"};
const ModeTexts cfbDecryptTexts = {
    "Selftest gostR 3412 64 CFB decrypt init error\n", "Selftest gostR 3412 64 CFB decrypt update error\n",
    "Selftest gostR 3412 64 CFB decrypt final error\n", "Selftest gostR 3412 64 CFB decrypt result error\n"};
const ModeTexts ctrEncryptTexts = {
    "Selftest gostR 3412 64 CTR encrypt init error\n", "Selftest gostR 3412 64 CTR encrypt update error\n",
    "Selftest gostR 3412 64 CTR encrypt final error\n", "Selftest gostR 3412 64 CTR encrypt result error\n"};
const ModeTexts ctrDecryptTexts = {
    "Selftest gostR 3412 64 CTR decrypt init error\n", "Selftest gostR 3412 64 CTR decrypt update error\n",
    "Selftest gostR 3412 64 CTR decrypt final error\n", "Selftest gostR 3412 64 CTR decrypt result error\n"};
const ModeTexts acpkmEncryptTexts = {"Selftest gostR 3412 64 CTR_ACPKM encrypt init error\n",
                                     "Selftest gostR 3412 64 CTR_ACPKM encrypt update error\n",
                                     "Selftest gostR 3412 64 CTR_ACPKM encrypt final error\n",
                                     "Selftest gostR 3412 64 CTR_ACPKM encrypt result error\n"};
const ModeTexts acpkmDecryptTexts = {"Selftest gostR 3412 64 CTR_ACPKM decrypt init error\n",
                                     "Selftest gostR 3412 64 CTR_ACPKM decrypt update error\n",
                                     "Selftest gostR 3412 64 CTR_ACPKM decrypt final error\n",
                                     "Selftest gostR 3412 64 CTR_ACPKM decrypt result error\n"};

// CFB and CTR under the key of GOST R 34.13-2015 A.2.
u32 TestMagmaCfbCtr(_cryptoLibraryInstance* instance, _secretKey* key)
{
    u32 error = GK_SUCCESS;
    // Init stands in its own statement because it writes error, which the next call passes by
    // value. Nested in that argument list, error could be read before init had set it, as C++
    // leaves the evaluation order of arguments open.
    _gostR3412Context* context = GostR3412_InitCFB(instance, key, 8, magmaCfbIv, &error);
    u32 status = RunMode(context, error, GostR3412_UpdateEncryptCFB, GostR3412_FinalEncryptCFB, magmaPlaintext,
                         sizeof(magmaPlaintext), gostkern_internal::SelftestAnswerCfbEncrypt, magmaCfbCiphertext,
                         cfbEncryptTexts);
    if (status != GK_SUCCESS) {
        return status;
    }
    // A new context is needed for each direction, since RunMode has freed the previous one.
    // Starting again from the same IV is also what makes the published texts apply.
    context = GostR3412_InitCFB(instance, key, 8, magmaCfbIv, &error);
    // Decryption starts from the published ciphertext, not from the output of the step above.
    // Errors that cancel out in a round trip are therefore still found.
    status = RunMode(context, error, GostR3412_UpdateDecryptCFB, GostR3412_FinalDecryptCFB, magmaCfbCiphertext,
                     sizeof(magmaCfbCiphertext), gostkern_internal::SelftestAnswerCfbDecrypt, magmaPlaintext,
                     cfbDecryptTexts);
    if (status != GK_SUCCESS) {
        return status;
    }
    context = GostR3412_InitCTR(instance, key, 8, magmaCtrIv, &error);
    // CTR combines the text with a keystream by XOR, so encryption and decryption use the same
    // Update and Final. The two runs differ only in which published text is the input and which is
    // the answer.
    status = RunMode(context, error, GostR3412_UpdateCTR, GostR3412_FinalCTR, magmaPlaintext, sizeof(magmaPlaintext),
                     gostkern_internal::SelftestAnswerCtrEncrypt, magmaCtrCiphertext, ctrEncryptTexts);
    if (status != GK_SUCCESS) {
        return status;
    }
    context = GostR3412_InitCTR(instance, key, 8, magmaCtrIv, &error);
    return RunMode(context, error, GostR3412_UpdateCTR, GostR3412_FinalCTR, magmaCtrCiphertext,
                   sizeof(magmaCtrCiphertext), gostkern_internal::SelftestAnswerCtrDecrypt, magmaPlaintext,
                   ctrDecryptTexts);
}

// CTR-ACPKM and OMAC-ACPKM under the key of R 1323565.1.017.
u32 TestMagmaAcpkm(_cryptoLibraryInstance* instance, _secretKey* key)
{
    u32 error = GK_SUCCESS;
    // The error variable, the fresh context per direction and the handover to RunMode follow the
    // same pattern as in TestMagmaCfbCtr.
    _gostR3412Context* context = GostR3412_InitCTR_ACPKM(instance, key, 8, acpkmIv, &error, 2);
    u32 status = RunMode(context, error, GostR3412_UpdateCTR_ACPKM, GostR3412_FinalCTR_ACPKM, acpkmPlaintext,
                         sizeof(acpkmPlaintext), gostkern_internal::SelftestAnswerCtrAcpkmEncrypt, acpkmCiphertext,
                         acpkmEncryptTexts);
    if (status != GK_SUCCESS) {
        return status;
    }
    context = GostR3412_InitCTR_ACPKM(instance, key, 8, acpkmIv, &error, 2);
    status = RunMode(context, error, GostR3412_UpdateCTR_ACPKM, GostR3412_FinalCTR_ACPKM, acpkmCiphertext,
                     sizeof(acpkmCiphertext), gostkern_internal::SelftestAnswerCtrAcpkmDecrypt, acpkmPlaintext,
                     acpkmDecryptTexts);
    if (status != GK_SUCCESS) {
        return status;
    }

    // The MAC mode cannot go through RunMode: its Update produces no output and its Final reports
    // no length. The stages are therefore written out here, and each path after a successful init
    // must free the context itself.
    context = GostR3412_InitOMAC_ACPKM(instance, key, 8, &error, 2, 10);
    if (context == nullptr) {
        GK_LOG("Selftest gostR 3412 64 OMAC_ACPKM init error\n");
        return error;
    }
    // Only the first 40 bytes are authenticated, which is five Magma blocks of 8 bytes. The
    // published MAC belongs to exactly this length, so it must not follow the size of the
    // plaintext array.
    status = GostR3412_UpdateOMAC_ACPKM(context, acpkmPlaintext, 40);
    if (status != GK_SUCCESS) {
        FreeGostR3412Context(context);
        GK_LOG("Selftest gostR 3412 64 OMAC_ACPKM update error\n");
        return status;
    }
    u8 mac[8];
    status = GostR3412_FinalOMAC_ACPKM(context, mac);
    FreeGostR3412Context(context);
    if (status != GK_SUCCESS) {
        GK_LOG("Selftest gostR 3412 64 OMAC_ACPKM final error\n");
        return status;
    }
    if (!Matches(gostkern_internal::SelftestAnswerOmacAcpkm, mac, omacAcpkmMac, sizeof(mac))) {
        GK_LOG("Selftest gostR 3412 64 OMAC_ACPKM decrypt result error\n");
        return GK_FAIL;
    }
    return GK_SUCCESS;
}

// KExp15 and KImp15 with Magma, R 1323565.1.017 Appendix B.
u32 TestKExp15(_cryptoLibraryInstance* instance)
{
    u32 error = GK_SUCCESS;
    _secretKey* enc = CreateKeyFromShares(instance, 2, kexpEncKey, symmetricMask, 32, nullptr, &error);
    if (enc == nullptr) {
        GK_LOG("Selftest gostR 3412 64 import/export create key error\n");
        return error;
    }
    _secretKey* mac = CreateKeyFromShares(instance, 2, kexpMacKey, symmetricMask, 32, nullptr, &error);
    if (mac == nullptr) {
        // The encryption key already exists at this point, so it has to be deleted before
        // returning; the common cleanup at the end is not reached.
        DeleteKey(instance, enc);
        GK_LOG("Selftest gostR 3412 64 import/export create key error\n");
        return error;
    }
    // KExp15 output is the key followed by its MAC, both encrypted. With Magma the MAC adds 8
    // bytes, just as the 78-byte key box record takes 86 bytes in the file, so 40 bytes hold a
    // wrapped key of up to 32.
    u8 wrapped[40];
    u64 wrappedLength = 0;
    // From here on failures are kept in status instead of being returned at once, so that every
    // path reaches the deletion of both keys.
    u32 status = KExp15(instance, enc, mac, kexpKey, sizeof(kexpKey), kexpIv, wrapped, &wrappedLength);
    if (status != GK_SUCCESS) {
        GK_LOG("Selftest gostR 3412 64 import/export data export error\n");
    } else if (wrappedLength != sizeof(kexpResult) ||
               !Matches(gostkern_internal::SelftestAnswerKExp15, wrapped, kexpResult, sizeof(kexpResult))) {
        GK_LOG("Selftest gostR 3412 64 import/export export result error\n");
        status = GK_FAIL;
    }
    // Import runs only after the export has matched, so its input equals the published wrapped
    // key. If the KExp15 answer is spoiled on purpose, the import is skipped and the export
    // failure is what the caller sees.
    if (status == GK_SUCCESS) {
        u8 unwrapped[40];
        u64 unwrappedLength = 0;
        status = KImp15(instance, enc, mac, wrapped, wrappedLength, kexpIv, unwrapped, &unwrappedLength);
        if (status != GK_SUCCESS) {
            GK_LOG("Selftest gostR 3412 64 import/export data import error\n");
        } else if (unwrappedLength != sizeof(kexpKey) ||
                   !Matches(gostkern_internal::SelftestAnswerKImp15, unwrapped, kexpKey, sizeof(kexpKey))) {
            GK_LOG("Selftest gostR 3412 64 import/export import result error\n");
            status = GK_FAIL;
        }
    }
    DeleteKey(instance, mac);
    DeleteKey(instance, enc);
    return status;
}

// ---- GOST R 34.11 digests and the functions built on them ----

struct DigestTexts {
    const char* init;
    const char* update;
    const char* final;
    const char* result;
};

// Digest of length bytes of message; full: must equal the answer, else must differ.
u32 TestGost94(_cryptoLibraryInstance* instance, u64 length, bool full, const DigestTexts& texts)
{
    // The caller pairs the arguments: the whole message with full true, or a shortened one with
    // full false. The second form proves that the digest really depends on the last byte.
    u32 error = GK_SUCCESS;
    _gostR3411Context* context = DigestGostR3411_94Init(instance, gost94TestSbox, nullptr, &error);
    if (context == nullptr) {
        GK_LOG(texts.init);
        return error;
    }
    u32 status = DigestGostR3411_94Update(context, gost94Message, length);
    if (status != GK_SUCCESS) {
        FreeGostR3411Context(context);
        GK_LOG(texts.update);
        return status;
    }
    u8 digest[32];
    status = DigestGostR3411_94DoFinal(context, digest);
    FreeGostR3411Context(context);
    if (status != GK_SUCCESS) {
        GK_LOG(texts.final);
        return status;
    }
    // Only the full-length run goes through Matches. The shortened run compares directly with the
    // published digest, so a requested fault cannot influence it.
    bool equal = full ? Matches(gostkern_internal::SelftestAnswerGost94, digest, gost94Digest, sizeof(digest))
                      : memcmp(digest, gost94Digest, sizeof(digest)) == 0;
    // Example for the shortened run: the digest differs, equal is false and full is false, so the
    // test passes. If the digest still matched, equal would be true and the test would fail.
    if (equal != full) {
        GK_LOG(texts.result);
        return GK_FAIL;
    }
    return GK_SUCCESS;
}

// Same scheme as TestGost94, with the 64-byte digest of GOST R 34.11-2012: full selects whether
// the digest must equal the published one or differ from it.
u32 TestStreebog(_cryptoLibraryInstance* instance, u64 length, bool full, const DigestTexts& texts)
{
    u32 error = GK_SUCCESS;
    _gostR3411Context* context = DigestGostR3411_2012Init(instance, 0, &error);
    if (context == nullptr) {
        GK_LOG(texts.init);
        return error;
    }
    u32 status = DigestGostR3411_2012Update(context, streebogMessage, length);
    if (status != GK_SUCCESS) {
        FreeGostR3411Context(context);
        GK_LOG(texts.update);
        return status;
    }
    u8 digest[64];
    status = DigestGostR3411_2012DoFinal(context, digest);
    FreeGostR3411Context(context);
    if (status != GK_SUCCESS) {
        GK_LOG(texts.final);
        return status;
    }
    bool equal = full ? Matches(gostkern_internal::SelftestAnswerStreebog, digest, streebogDigest, sizeof(digest))
                      : memcmp(digest, streebogDigest, sizeof(digest)) == 0;
    if (equal != full) {
        GK_LOG(texts.result);
        return GK_FAIL;
    }
    return GK_SUCCESS;
}

const DigestTexts gost94Texts = {"Selftest gostR 3411 hash 94 init error\n", "Selftest gostR 3411 hash 94 update error\n",
                                 "Selftest gostR 3411 hash 94 final error\n",
                                 "Selftest gostR 3411 hash 94 result error\n"};
const DigestTexts gost94ShortTexts = {"Selftest gostR 3411 hash 94 wrong input init error\n",
                                      "Selftest gostR 3411 hash 94 wrong input update error\n",
                                      "Selftest gostR 3411 hash 94 wrong input final error\n",
                                      "Selftest gostR 3411 hash 94 wrong input result error\n"};
const DigestTexts streebogTexts = {"Selftest gostR 3411 hash 2012 init error\n",
                                   "Selftest gostR 3411 hash 2012 update error\n",
                                   "Selftest gostR 3411 hash 2012 final error\n",
                                   "Selftest gostR 3411 hash 2012 result error\n"};
const DigestTexts streebogShortTexts = {"Selftest gostR 3411 hash 2012 wrong input init error\n",
                                        "Selftest gostR 3411 hash 2012 wrong input update error\n",
                                        "Selftest gostR 3411 hash 2012 wrong input final error\n",
                                        "Selftest gostR 3411 hash 2012 wrong input result error\n"};

u32 TestHmac(_cryptoLibraryInstance* instance)
{
    u32 error = GK_SUCCESS;
    _gostR3411HmacContext* context = HMACGostR3411_2012Init(instance, hmacKey, sizeof(hmacKey), 0, &error);
    if (context == nullptr) {
        GK_LOG("Selftest gostR 3411 hmac init error\n");
        return error;
    }
    u32 status = HMACGostR3411_2012Update(context, hmacMessage, sizeof(hmacMessage));
    if (status != GK_SUCCESS) {
        FreeGostR3411HmacContext(context);
        GK_LOG("Selftest gostR 3411 hmac update error\n");
        return status;
    }
    u8 mac[64];
    status = HMACGostR3411_2012DoFinal(context, mac);
    // The MAC has been written to the local buffer, so the context can go before the status check,
    // which covers both outcomes with one call.
    FreeGostR3411HmacContext(context);
    if (status != GK_SUCCESS) {
        GK_LOG("Selftest gostR 3411 hmac final error\n");
        return status;
    }
    if (!Matches(gostkern_internal::SelftestAnswerHmac, mac, hmacResult, sizeof(mac))) {
        GK_LOG("Selftest gostR 3411 hmac result error\n");
        return GK_FAIL;
    }
    return GK_SUCCESS;
}

u32 TestPbkdf2(_cryptoLibraryInstance* instance)
{
    u8 out[64];
    // A single call with no context, so no path here has anything to release. All 64 output bytes
    // are compared below.
    u32 status = PBKDF2(instance, pbkdf2Password, sizeof(pbkdf2Password), pbkdf2Salt, sizeof(pbkdf2Salt), out, 2, 1);
    if (status != GK_SUCCESS) {
        GK_LOG("Selftest pbkdf2 error\n");
        return status;
    }
    if (!Matches(gostkern_internal::SelftestAnswerPbkdf2, out, pbkdf2Result, sizeof(out))) {
        GK_LOG("Selftest pbkdf2 result error\n");
        return GK_FAIL;
    }
    return GK_SUCCESS;
}

u32 TestKdfTree(_cryptoLibraryInstance* instance)
{
    u32 error = GK_SUCCESS;
    // The result is an allocated buffer that this function owns, and null signals failure with the
    // reason in error.
    u8* out = GostR3411_2012_256_KDF_TREE(instance, kdfTreeKey, sizeof(kdfTreeKey), kdfTreeLabel,
                                          sizeof(kdfTreeLabel), kdfTreeSeed, sizeof(kdfTreeSeed), 1, 512, &error);
    if (out == nullptr) {
        GK_LOG("Selftest gostR 3411 kdf tree error\n");
        return error;
    }
    // The comparison result is stored first because the buffer is released before the outcome is
    // handled; both outcomes then share one free.
    bool equal = Matches(gostkern_internal::SelftestAnswerKdfTree, out, kdfTreeResult, sizeof(kdfTreeResult));
    free(out);
    if (!equal) {
        GK_LOG("Selftest gostR 3411 kdf tree result error\n");
        return GK_FAIL;
    }
    return GK_SUCCESS;
}

// ---- GOST R 34.10-2012 ----

u32 TestSignature(_cryptoLibraryInstance* instance)
{
    // CreatePrivateKey has no error parameter, unlike CreateKeyFromShares, so a null key is
    // reported with the general self-test code.
    _secretKey* key = CreatePrivateKey(instance, signD, sizeof(signD), ecMask256, sizeof(ecMask256), testCurve, 4);
    if (key == nullptr) {
        GK_LOG("Selftest gostR 3410 sign hash error\n");
        return GK_ERROR_SELFTEST;
    }
    u8 signature[64];
    // A GOST R 34.10 signature depends on a per-signature number k. The exact comparison below
    // holds only when the engine uses the k of the published example; another k would give a
    // different, equally valid pair.
    u32 status = GostR3410_SignHash(instance, key, signE, signature);
    DeleteKey(instance, key);
    if (status != GK_SUCCESS) {
        GK_LOG("Selftest gostR 3410 sign hash error\n");
        return status;
    }
    if (!Matches(gostkern_internal::SelftestAnswerSign, signature, signRS, sizeof(signature))) {
        GK_LOG("Selftest gostR 3410 sign hash result error\n");
        return GK_FAIL;
    }
    u8 scratch[64];
    // Verification yields a status and no bytes to compare, so a requested fault is applied to the
    // input: the signature gets one flipped bit and the engine has to reject it.
    const u8* published = Answer(gostkern_internal::SelftestAnswerVerify, signRS, sizeof(signRS), scratch);
    // Verification works on local copies of signature, public key and digest, so the published
    // arrays stay intact whatever the call does with its arguments. It also starts from the
    // published signature, not from the one computed above.
    memcpy(signature, published, sizeof(signature));
    u8 publicKey[64];
    u8 digest[32];
    memcpy(publicKey, signQ, sizeof(publicKey));
    memcpy(digest, signE, sizeof(digest));
    // Every status other than success becomes the general failure code here; the engine's own
    // status is not passed on.
    if (GostR3410_VerifyHash(instance, publicKey, digest, signature, testCurve) != GK_SUCCESS) {
        GK_LOG("Selftest gostR 3410 verify hash result error\n");
        return GK_FAIL;
    }
    return GK_SUCCESS;
}

u32 TestVko(_cryptoLibraryInstance* instance)
{
    // The 512-bit private key is combined with the peer's public key and the UKM, and the agreed
    // key comes out as 32 bytes. As in TestSignature, a null key has no status of its own.
    _secretKey* key =
        CreatePrivateKey(instance, vkoPrivate, sizeof(vkoPrivate), ecMask512, sizeof(ecMask512), vkoCurve, 6);
    if (key == nullptr) {
        GK_LOG("Selftest gostR 3410 VKO error\n");
        return GK_ERROR_SELFTEST;
    }
    u8 kek[32];
    u32 status = GostR3410_2012_VKO(instance, key, vkoPeer, vkoUkm, sizeof(vkoUkm), 1, kek);
    DeleteKey(instance, key);
    if (status != GK_SUCCESS) {
        GK_LOG("Selftest gostR 3410 VKO error\n");
        return status;
    }
    if (!Matches(gostkern_internal::SelftestAnswerVko, kek, vkoKek, sizeof(kek))) {
        GK_LOG("Selftest gostR 3410 VKO result error\n");
        return GK_FAIL;
    }
    return GK_SUCCESS;
}

}  // namespace

namespace gostkern_internal {

// Holds one answer at a time: a new value replaces the earlier one. Passing SelftestAnswerNone
// restores normal tests, which matters because the setting applies to every instance tested
// afterwards.
void SetSelftestFault(SelftestAnswer answer) { faultyAnswer = answer; }

}  // namespace gostkern_internal

extern "C" {

// Runs the Magma tests under two successive example keys, then the key export test, which makes
// its own pair. It stops at the first failure and returns that status. A failure here does not
// block the instance; only SelftestCryptoLibrary does that.
GOSTKERN_API uint32_t SelftestGostR3412_64(_cryptoLibraryInstance* instance)
{
    GK_EXPORT_ENTRY();
    u32 status = GroupFrame(instance, "Selftest gostR 3412 64 CFB bad args error\n",
                            "Selftest gostR 3412 64 CFB library init error\n");
    if (status != GK_SUCCESS) {
        return status;
    }
    u32 error = GK_SUCCESS;
    _secretKey* key = CreateKeyFromShares(instance, 2, magmaKey, symmetricMask, 32, nullptr, &error);
    if (key == nullptr) {
        GK_LOG("Selftest gostR 3412 64 CFB create key error\n");
        return error;
    }
    status = TestMagmaCfbCtr(instance, key);
    // Deleted before the status is checked, so a failed test does not leave the key behind. The
    // variable is then reused for the ACPKM key.
    DeleteKey(instance, key);
    if (status != GK_SUCCESS) {
        return status;
    }
    key = CreateKeyFromShares(instance, 2, acpkmKey, symmetricMask, 32, nullptr, &error);
    if (key == nullptr) {
        GK_LOG("Selftest gostR 3412 64 CTR_ACPKM create key error\n");
        return error;
    }
    status = TestMagmaAcpkm(instance, key);
    DeleteKey(instance, key);
    if (status != GK_SUCCESS) {
        return status;
    }
    return TestKExp15(instance);
}

// Each step runs only while status is still success, so the first failure skips the remaining
// steps and its status is returned. HMAC, PBKDF2 and the KDF tree come after the plain digests
// they are built on, so a broken hash is reported as such.
GOSTKERN_API uint32_t SelftestGostR3411(_cryptoLibraryInstance* instance)
{
    GK_EXPORT_ENTRY();
    u32 status =
        GroupFrame(instance, "Selftest gostR 3411 bad args error\n", "Selftest gostR 3411 library init error\n");
    if (status == GK_SUCCESS) {
        status = TestGost94(instance, sizeof(gost94Message), true, gost94Texts);
    }
    if (status == GK_SUCCESS) {
        // Leaving out the last byte of the message must change the digest; this catches an engine
        // that ignores the end of its input.
        status = TestGost94(instance, sizeof(gost94Message) - 1, false, gost94ShortTexts);
    }
    if (status == GK_SUCCESS) {
        status = TestStreebog(instance, sizeof(streebogMessage), true, streebogTexts);
    }
    if (status == GK_SUCCESS) {
        status = TestStreebog(instance, sizeof(streebogMessage) - 1, false, streebogShortTexts);
    }
    if (status == GK_SUCCESS) {
        status = TestHmac(instance);
    }
    if (status == GK_SUCCESS) {
        status = TestPbkdf2(instance);
    }
    if (status == GK_SUCCESS) {
        status = TestKdfTree(instance);
    }
    return status;
}

// The steps are chained as in SelftestGostR3411, so key agreement is tested only after signing and
// verification have passed.
GOSTKERN_API uint32_t SelftestGostR3410(_cryptoLibraryInstance* instance)
{
    GK_EXPORT_ENTRY();
    u32 status =
        GroupFrame(instance, "Selftest gostR 3410 bad args error\n", "Selftest gostR 3410 library init error\n");
    if (status == GK_SUCCESS) {
        status = TestSignature(instance);
    }
    if (status == GK_SUCCESS) {
        status = TestVko(instance);
    }
    return status;
}

GOSTKERN_API uint32_t Selftest_HW(void) { return GK_SUCCESS; }

GOSTKERN_API uint32_t SelftestCryptoLibrary(_cryptoLibraryInstance* instance)
{
    GK_EXPORT_ENTRY();
    // The groups make this check too, but there the status would count as a failed test and the
    // instance would be blocked. Checking first returns the setup error and leaves the instance
    // usable.
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    // Evaluation stops at the first group that does not succeed, so later groups are not run. The
    // group's status is dropped in favour of the general failure code; the log messages show which
    // step failed.
    if (SelftestGostR3412_64(instance) != GK_SUCCESS || SelftestGostR3411(instance) != GK_SUCCESS ||
        SelftestGostR3410(instance) != GK_SUCCESS) {
        // Reached for any unsuccessful group status, including an instance that is not
        // initialized, not just for a wrong answer.
        BlockLibraryInstance(instance);
        return GK_FAIL;
    }
    return GK_SUCCESS;
}

}  // extern "C"
