// The export record of a secret key:
//   IV (4) || CTR( type, time, share, mask, curve text || MAC(IV || plain record) )
// under two keys derived from a PIN and salt by PBKDF2 (KExp15 with Magma).
#include "KeyExport.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "../ByteOrder.h"
#include "../GostR3410/GostR3410.h"
#include "../Keys.h"
#include "../Kernel/Library.h"
#include "../Math/EllipticCurves.h"
#include "../EngineUtils.h"

namespace {

const u64 MAGMA_BLOCK = 8;
// Type at 0, big-endian year at 1 to 4 and five single bytes at 5 to 9, so the share starts at 1 +
// 4 + 5 = 10.
const u64 PLAIN_HEADER = 10;  // type, year (4), month, day, hour, minute, second

const char* const EXPORT_PREFIX = "export keys ";
const char* const IMPORT_PREFIX = "import keys ";
const char* const EXPORT_EXTERNAL_PREFIX = "export keys external pin key ";
// RebuildKey recognises this prefix by its address, not its text, so callers must pass the
// constant itself.
const char* const IMPORT_EXTERNAL_PREFIX = "import keys external pin key ";

// The line number comes in as an argument because LOG_PROBLEM expands __LINE__ where the problem
// is reported. Text beyond 159 characters is cut off by snprintf.
void LogProblem(u32 line, const char* prefix, const char* problem)
{
    char text[160];
    snprintf(text, sizeof(text), "Error: %s%s\n", prefix, problem);
    WriteLog(__FILE__, line, text);
}
#define LOG_PROBLEM(prefix, problem) LogProblem(__LINE__, (prefix), (problem))

// The frame of the pointer-returning calls: globals (error untouched), the
// error pointer, error := 65535, the arguments (17), the instance (16).
// true to go on.
bool EnterPointerCall(_cryptoLibraryInstance* instance, bool argsOk, u32* error, const char* prefix)
{
    if (!GlobalsSet()) {
        return false;
    }
    // Has to precede the remaining checks, as they all report through this pointer.
    if (error == nullptr) {
        LOG_PROBLEM(prefix, "cannot return error code");
        return false;
    }
    *error = GK_SUCCESS;
    if (!argsOk) {
        LOG_PROBLEM(prefix, "bad args error");
        *error = GK_ERROR_BAD_ARGS;
        return false;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        LOG_PROBLEM(prefix, "library init error");
        *error = GK_ERROR_LIBRARY;
        return false;
    }
    return true;
}

// KExp15 and KImp15 run both wrapping keys through Magma contexts, hence the demand for this key
// type.
bool IsWrappingKey(const _secretKey* key) { return IsSymmetricKeyOfType(key, KEY_TYPE_GOSTR3412_2015); }

// Constant-time comparison of two MACs.
bool SameMac(const u8* a, const u8* b)
{
    u8 difference = 0;
    for (u64 i = 0; i < KEXP15_MAC_SIZE; ++i) {
        // A differing bit stays set to the end and the loop never stops early, so the running time
        // does not show how many leading bytes matched.
        difference |= static_cast<u8>(a[i] ^ b[i]);
    }
    return difference == 0;
}

// MAC(IV || data) with Magma into mac (8 bytes).
u32 ComputeMac(_cryptoLibraryInstance* instance, _secretKey* macKey, const u8* iv, const u8* data, u64 length,
               u8* mac)
{
    u32 status = GK_SUCCESS;
    _gostR3412Context* context = GostR3412_InitMAC(instance, macKey, MAGMA_BLOCK, &status);
    if (context == nullptr) {
        return status;
    }
    // The IV goes in first, so a record with an altered IV fails the check on import. The two
    // updates form one message: the first 8-byte block is made of 4 IV bytes and 4 data bytes.
    status = GostR3412_UpdateMAC(context, iv, KEXP15_IV_SIZE);
    if (status == GK_SUCCESS) {
        status = GostR3412_UpdateMAC(context, data, length);
    }
    if (status == GK_SUCCESS) {
        status = GostR3412_FinalMAC(context, mac);
    }
    // Reached whether the steps above succeeded or failed, so the context does not leak.
    FreeGostR3412Context(context);
    return status;
}

// Magma CTR over in (length bytes) appended at out + *outLength.
u32 CtrStream(_cryptoLibraryInstance* instance, _secretKey* key, const u8* iv, const u8* in, u64 length,
              const u8* tail, u64 tailLength, u8* out, u64* outLength)
{
    u32 status = GK_SUCCESS;
    _gostR3412Context* context = GostR3412_InitCTR(instance, key, MAGMA_BLOCK, iv, &status);
    if (context == nullptr) {
        return status;
    }
    status = GostR3412_UpdateCTR(context, in, length, out, outLength);
    // The tail must go through the same context, so that the counter runs on. A second context
    // with the same key and IV would repeat the keystream already used for in.
    if (status == GK_SUCCESS && tailLength != 0) {
        status = GostR3412_UpdateCTR(context, tail, tailLength, out, outLength);
    }
    if (status == GK_SUCCESS) {
        status = GostR3412_FinalCTR(context, out, outLength);
    }
    FreeGostR3412Context(context);
    return status;
}

// Writes count * 4 bytes. The byte order depends on the key type: a single word 0x01020304 becomes
// 04 03 02 01 for GOST 28147-89 and 01 02 03 04 otherwise. Share and mask must use the same order.
void PutWords(u32 type, const u32* words, u64 count, u8* out)
{
    if (type == KEY_TYPE_GOST28147_89) {
        WordsToBytesLE(words, count, out);
    } else {
        WordsToBytesBE(words, count, out);
    }
}

// The record of key under the two wrapping keys; the common part of both exports.
u8* ExportWithKeys(_cryptoLibraryInstance* instance, _secretKey* key, _secretKey* encryptionKey, _secretKey* macKey,
                   u64* recordLength, u32* error, const char* prefix)
{
    // The type is stored in a single byte, and RebuildKey accepts the same range of 1 to 6.
    if (key->type < 1 || key->type > 6) {
        LOG_PROBLEM(prefix, "bad key type error");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    // k is the size of the share and of the mask in bytes, c the length of the curve text. These
    // starting values hold for symmetric keys, which have no curve.
    u64 k = 32;
    u64 c = 0;
    if (IsEcKeyType(key->type)) {
        const FpCurve* curve = key->curve != nullptr ? GetCurveByOid(key->curve) : nullptr;
        if (curve == nullptr) {
            LOG_PROBLEM(prefix, "bad key type error");
            *error = GK_ERROR_BAD_ARGS;
            return nullptr;
        }
        // A 256-bit curve gives 32 bytes, a 512-bit curve 64.
        k = curve->bits / 8;
        c = strlen(key->curve);
    }
    // PutWords writes words * 4 bytes into slots of k bytes. A larger count would run over the
    // next field, and a smaller one would leave bytes of the record unset.
    if (key->words * 4 != k) {
        LOG_PROBLEM(prefix, "bad key type error");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    // A symmetric key gives 10 + 2 * 32 + 0 = 74 bytes, and 4 + 74 + 8 = 86 with IV and MAC. The
    // curve text is stored without a terminator or length; the import gets its length from what
    // remains of the record.
    const u64 plainLength = PLAIN_HEADER + 2 * k + c;
    const u64 size = KEXP15_IV_SIZE + plainLength + KEXP15_MAC_SIZE;
    u8* record = static_cast<u8*>(malloc(static_cast<size_t>(size)));
    if (record == nullptr) {
        LOG_PROBLEM(prefix, "memory allocate error");
        *error = GK_ERROR_MEMORY;
        return nullptr;
    }
    // A fresh IV for each record matters because the same PIN and salt lead to the same keys, and
    // a repeated IV would then repeat the CTR keystream.
    u32 status = GetRandomBytes(instance, record, KEXP15_IV_SIZE);
    if (status != GK_SUCCESS) {
        LOG_PROBLEM(prefix, "prng error");
        free(record);
        *error = status;
        return nullptr;
    }
    u8* plain = record + KEXP15_IV_SIZE;
    // A key without a time is written with all date fields 0.
    const KeyTime* t = key->time;
    plain[0] = static_cast<u8>(key->type);
    u32 year = t != nullptr ? static_cast<u32>(t->year) : 0;
    StoreBE32(year, plain + 1);
    plain[5] = static_cast<u8>(t != nullptr ? t->month : 0);
    plain[6] = static_cast<u8>(t != nullptr ? t->day : 0);
    plain[7] = static_cast<u8>(t != nullptr ? t->hour : 0);
    plain[8] = static_cast<u8>(t != nullptr ? t->minute : 0);
    plain[9] = static_cast<u8>(t != nullptr ? t->second : 0);
    PutWords(key->type, key->share, key->words, plain + PLAIN_HEADER);
    // The share is of no use without its mask, so both travel in the record. RebuildKey needs this
    // copy to take the old mask off again.
    PutWords(key->type, key->mask, key->words, plain + PLAIN_HEADER + k);
    if (c != 0) {
        memcpy(plain + PLAIN_HEADER + 2 * k, key->curve, static_cast<size_t>(c));
    }
    // Starting at the IV size makes KExp15 write at record + 4, which is plain itself. The record
    // is thus encrypted in place, with the MAC placed right behind it.
    u64 written = KEXP15_IV_SIZE;
    status = KExp15(instance, encryptionKey, macKey, plain, plainLength, record, record, &written);
    if (status != GK_SUCCESS) {
        // The share may still lie in the clear where the wrap stopped.
        WipeSecret(instance, record, size);
        free(record);
        LOG_PROBLEM(prefix, "free prng error");
        *error = status;
        return nullptr;
    }
    *recordLength = size;
    // The caller now owns this malloc block.
    return record;
}

// The key of a decrypted plain record, rebuilt under a fresh mask.
_secretKey* RebuildKey(_cryptoLibraryInstance* instance, const u8* plain, u64 plainLength, u32* error,
                       const char* prefix)
{
    const u32 type = plain[0];
    if (type < 1 || type > 6) {
        LOG_PROBLEM(prefix, "bad key type error");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    // Only type 6 has 64-byte shares. For curve keys the size is compared with the named curve
    // further down.
    const u64 k = type == 6 ? 64 : 32;
    // Share and mask must both be present before they are read: at least 10 + 64 = 74 bytes, or 10
    // + 128 = 138 for type 6. This also keeps the curve length below from wrapping around.
    if (plainLength < PLAIN_HEADER + 2 * k) {
        LOG_PROBLEM(prefix, "bad input data error");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    const u8* share = plain + PLAIN_HEADER;
    const u8* storedMask = share + k;
    KeyTime* time = static_cast<KeyTime*>(malloc(sizeof(KeyTime)));
    u8* mask = static_cast<u8*>(malloc(static_cast<size_t>(k)));
    char* curveText = nullptr;
    _secretKey* key = nullptr;
    u32 status = GK_SUCCESS;
    // From here on failures only set status and fall through to the common cleanup at the end,
    // which copes with whatever was not allocated.
    if (time == nullptr || mask == nullptr) {
        LOG_PROBLEM(prefix, "memory allocate error");
        status = GK_ERROR_MEMORY;
    } else if (type == KEY_TYPE_GOST28147_89 || type == KEY_TYPE_GOSTR3412_2015) {
        status = GetRandomBytes(instance, mask, k);
        if (status != GK_SUCCESS) {
            LOG_PROBLEM(prefix, "create mask error");
        } else {
            // The stored share is still under its old mask. The new mask goes on first and
            // RemoveOldMask takes the old one off later; the other way round the key would lie
            // bare in between.
            key = CreateKeyFromShares(instance, type, share, mask, k, nullptr, &status);
            if (key == nullptr) {
                LOG_PROBLEM(prefix, "create key error");
            }
        }
    } else {
        const u64 c = plainLength - PLAIN_HEADER - 2 * k;
        // One byte more than the text, for the terminator the record does not carry.
        curveText = static_cast<char*>(malloc(static_cast<size_t>(c + 1)));
        const FpCurve* curve = nullptr;
        if (curveText == nullptr) {
            if (prefix == IMPORT_EXTERNAL_PREFIX) {
                GK_LOG("Error:import keys external pin key allocate memory error\n");
            } else {
                LOG_PROBLEM(prefix, "allocate memory error");
            }
            status = GK_ERROR_MEMORY;
        } else {
            memcpy(curveText, share + 2 * k, static_cast<size_t>(c));
            curveText[c] = '\0';
            // The strlen test refuses a zero byte inside the text. If 20 bytes had a zero at
            // offset 5, the lookup would see only the first 5 and the rest would be ignored. An
            // empty text is refused as well.
            curve = c != 0 && strlen(curveText) == c ? GetCurveByOid(curveText) : nullptr;
            // A record names a built-in curve of its key size; never the test curve.
            if (curve == nullptr || CurveBytes(curve) != k || IsTestCurve(curve) || !TypeFitsCurve(type, curve)) {
                LOG_PROBLEM(prefix, "bad input data error");
                status = GK_ERROR_BAD_ARGS;
            }
        }
        if (status == GK_SUCCESS) {
            status = GenerateCorrectSequence(instance, mask, k, curve);
            if (status != GK_SUCCESS) {
                LOG_PROBLEM(prefix, "create ec mask error");
            } else {
                key = CreatePrivateKey(instance, share, k, mask, k, curveText, type);
                if (key == nullptr) {
                    LOG_PROBLEM(prefix, "create private key error");
                    // CreatePrivateKey has no status argument, so without this line a null key
                    // would be returned together with a success code.
                    status = GK_ERROR_BAD_ARGS;
                }
            }
        }
    }
    if (key != nullptr) {
        time->year = static_cast<i32>(LoadBE32(plain + 1));
        time->month = plain[5];
        time->day = plain[6];
        time->hour = plain[7];
        time->minute = plain[8];
        time->second = plain[9];
        // The key holds the time from here on. Clearing the local pointer keeps the free at the
        // end from releasing memory the key still uses.
        SetKeyTime(key, time);
        time = nullptr;
        // Needs the time set just above. A key that fails the check is refused before any work on
        // its masks.
        if (CheckKeyLifetime(key) != GK_SUCCESS) {
            LOG_PROBLEM(prefix, "check key's lifetime error");
            status = GK_ERROR_TIME;
        } else {
            status = RemoveOldMask(instance, key, storedMask);
            if (status != GK_SUCCESS) {
                LOG_PROBLEM(prefix, "remove old mask error");
            }
        }
        // A key that is out of its lifetime or still carries the old mask must not reach the
        // caller, so it is deleted and null is returned.
        if (status != GK_SUCCESS) {
            DeleteKey(instance, key);
            key = nullptr;
        }
    }
    free(time);
    free(curveText);
    if (mask != nullptr) {
        // The fresh mask is wiped before it is freed, on the failure paths too.
        WipeSecret(instance, mask, k);
        free(mask);
    }
    *error = status;
    return key;
}

// Decrypts and checks the record, then rebuilds its key; the common part of both imports.
_secretKey* ImportWithKeys(_cryptoLibraryInstance* instance, _secretKey* encryptionKey, _secretKey* macKey,
                           const u8* record, u64 recordLength, u32* error, const char* prefix)
{
    // Cannot wrap around, because both import calls have refused records below
    // EXPORT_RECORD_MIN_SIZE. An 86-byte record gives 86 - 4 - 8 = 74.
    const u64 plainLength = recordLength - KEXP15_IV_SIZE - KEXP15_MAC_SIZE;
    u8* plain = static_cast<u8*>(malloc(static_cast<size_t>(plainLength)));
    if (plain == nullptr) {
        LOG_PROBLEM(prefix, "allocate memory error");
        *error = GK_ERROR_MEMORY;
        return nullptr;
    }
    u64 written = 0;
    // The IV is read from the head of the record and the wrapped part starts right after it.
    // KImp15 returns that part less the MAC, which is exactly plainLength.
    u32 status = KImp15(instance, encryptionKey, macKey, record + KEXP15_IV_SIZE, recordLength - KEXP15_IV_SIZE,
                        record, plain, &written);
    _secretKey* key = nullptr;
    if (status != GK_SUCCESS) {
        LOG_PROBLEM(prefix, "import error");
        *error = status;
    } else {
        // The fields are parsed only after the MAC has matched; on any failure of KImp15 nothing
        // in plain is interpreted.
        key = RebuildKey(instance, plain, plainLength, error, prefix);
    }
    // Share and mask together give the key, so the buffer is wiped whether or not a key was built.
    WipeSecret(instance, plain, plainLength);
    free(plain);
    return key;
}

void DeletePair(_cryptoLibraryInstance* instance, _secretKey* a, _secretKey* b, const char* prefix)
{
    if (DeleteKey(instance, a) != GK_SUCCESS || DeleteKey(instance, b) != GK_SUCCESS) {
        LOG_PROBLEM(prefix, "delete key error");
    }
}

}  // namespace

// Wraps data as CTR(data || MAC(IV || data)), with one IV for both steps. Output is appended at
// out + *outLength, which the caller must set beforehand, and takes length + 8 bytes. Data may lie
// exactly where the output goes, as in ExportWithKeys, since the MAC is finished before encryption
// overwrites anything.
u32 KExp15(_cryptoLibraryInstance* instance, _secretKey* encryptionKey, _secretKey* macKey, const u8* data,
           u64 length, const u8* iv, u8* out, u64* outLength)
{
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (instance == nullptr || encryptionKey == nullptr || macKey == nullptr || data == nullptr || iv == nullptr ||
        out == nullptr || outLength == nullptr || length == 0) {
        GK_LOG("Error: export bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        GK_LOG("Error: export library init error\n");
        return GK_ERROR_LIBRARY;
    }
    u8 mac[KEXP15_MAC_SIZE];
    u32 status = ComputeMac(instance, macKey, iv, data, length, mac);
    if (status == GK_SUCCESS) {
        status = CtrStream(instance, encryptionKey, iv, data, length, mac, KEXP15_MAC_SIZE, out, outLength);
    }
    // The MAC leaves this function only in encrypted form, so the clear copy is erased.
    SecureZero(mac, sizeof(mac));
    return status;
}

// Reverses KExp15: decrypts, recomputes the MAC and compares. out and *outLength are written only
// after a match, so a caller never sees unverified data. Unlike KExp15 it writes at the start of
// out and sets *outLength instead of adding to it.
u32 KImp15(_cryptoLibraryInstance* instance, _secretKey* encryptionKey, _secretKey* macKey, const u8* wrapped,
           u64 wrappedLength, const u8* iv, u8* out, u64* outLength)
{
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    // The length must exceed the MAC size, which leaves at least one byte of data and keeps the
    // subtraction below from wrapping around.
    if (instance == nullptr || encryptionKey == nullptr || macKey == nullptr || wrapped == nullptr ||
        iv == nullptr || out == nullptr || outLength == nullptr || wrappedLength <= KEXP15_MAC_SIZE) {
        GK_LOG("Error: import bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        GK_LOG("Error: import library init error\n");
        return GK_ERROR_LIBRARY;
    }
    // One CTR stream over data and MAC, into a buffer of our own.
    u8* opened = static_cast<u8*>(malloc(static_cast<size_t>(wrappedLength)));
    if (opened == nullptr) {
        return GK_ERROR_MEMORY;
    }
    const u64 dataLength = wrappedLength - KEXP15_MAC_SIZE;
    u64 written = 0;
    // No tail is passed, as data and MAC already lie one behind the other in wrapped.
    u32 status = CtrStream(instance, encryptionKey, iv, wrapped, wrappedLength, nullptr, 0, opened, &written);
    // After a short result the end of opened would be uninitialised, and the MAC comparison would
    // read it.
    if (status == GK_SUCCESS && written != wrappedLength) {
        status = GK_ERROR_CALCULATION;
    }
    u8 mac[KEXP15_MAC_SIZE];
    if (status == GK_SUCCESS) {
        status = ComputeMac(instance, macKey, iv, opened, dataLength, mac);
    }
    if (status == GK_SUCCESS && !SameMac(mac, opened + dataLength)) {
        // A wrong PIN shows only here, through wrong keys that give a different MAC. A damaged
        // record ends in the same code, so the two cannot be told apart.
        status = GK_ERROR_PIN;
    }
    if (status == GK_SUCCESS) {
        memcpy(out, opened, static_cast<size_t>(dataLength));
        *outLength = dataLength;
    }
    WipeSecret(instance, opened, wrappedLength);
    free(opened);
    SecureZero(mac, sizeof(mac));
    return status;
}

// Turns PIN and salt into the two wrapping keys. On success the caller owns both and must delete
// them; on failure both pointers are null, even if the first key had already been made.
u32 DerivePinKeys(_cryptoLibraryInstance* instance, const u8* pin, u64 pinLength, const u8* salt, u64 saltLength,
                  _secretKey** encryptionKey, _secretKey** macKey, const char* logPrefix)
{
    *encryptionKey = nullptr;
    *macKey = nullptr;
    // One block for three parts: encryption key at 0 to 31, MAC key at 32 to 63, mask at 64 to 95.
    u8* derived = static_cast<u8*>(malloc(64 + 32));
    if (derived == nullptr) {
        LOG_PROBLEM(logPrefix, "memory allocate error");
        return GK_ERROR_MEMORY;
    }
    u8* mask = derived + 64;
    u32 status = PBKDF2(instance, pin, pinLength, salt, saltLength, derived, PIN_ITERATIONS, 1);
    if (status != GK_SUCCESS) {
        LOG_PROBLEM(logPrefix, "pbkdf2 error");
    } else if ((status = GetRandomBytes(instance, mask, 32)) != GK_SUCCESS) {
        LOG_PROBLEM(logPrefix, "create mask error");
    } else {
        *encryptionKey = CreateKeyFromShares(instance, KEY_TYPE_GOSTR3412_2015, derived, mask, 32, nullptr, &status);
        if (*encryptionKey == nullptr) {
            LOG_PROBLEM(logPrefix, "create enc key error");
        } else {
            *macKey = CreateKeyFromShares(instance, KEY_TYPE_GOSTR3412_2015, derived + 32, mask, 32, nullptr, &status);
            if (*macKey == nullptr) {
                LOG_PROBLEM(logPrefix, "create mac key error");
            }
        }
    }
    // The wipe stands first in the condition so that it runs even after an earlier error; with the
    // operands swapped it would be skipped then. A failed wipe turns success into GK_ERROR_PRNG
    // but does not replace an earlier error code.
    if (WipeSecret(instance, derived, 64) != GK_SUCCESS && status == GK_SUCCESS) {
        LOG_PROBLEM(logPrefix, "prng error");
        status = GK_ERROR_PRNG;
    }
    free(derived);
    // Also covers the case where the encryption key was created and the MAC key was not.
    if (status != GK_SUCCESS) {
        DeleteKey(instance, *encryptionKey);
        DeleteKey(instance, *macKey);
        *encryptionKey = nullptr;
        *macKey = nullptr;
    }
    return status;
}

// Export under wrapping keys that the caller supplies. They stay the caller's and are not deleted
// here, unlike the derived pair in ExportSecretKey.
u8* ExportKeysExternalPinKey(_cryptoLibraryInstance* instance, _secretKey* key, _secretKey* encryptionKey,
                             _secretKey* macKey, u64* recordLength, u32* error)
{
    const char* prefix = EXPORT_EXTERNAL_PREFIX;
    // The order matters: key is tested for null before its share and mask are looked at. The
    // result is handed on as a flag, so that EnterPointerCall can report it after its own earlier
    // checks.
    const bool argsOk = instance != nullptr && key != nullptr && encryptionKey != nullptr && macKey != nullptr &&
                        recordLength != nullptr && key->share != nullptr && key->mask != nullptr;
    if (!EnterPointerCall(instance, argsOk, error, prefix)) {
        return nullptr;
    }
    if (CheckKeyLifetime(key) != GK_SUCCESS) {
        LOG_PROBLEM(prefix, "key lifetime error");
        *error = GK_ERROR_TIME;
        return nullptr;
    }
    // The keys come from outside, so their type must be checked; the pair made by DerivePinKeys
    // has this type by construction.
    if (!IsWrappingKey(encryptionKey) || !IsWrappingKey(macKey)) {
        LOG_PROBLEM(prefix, "pin key's type error");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    return ExportWithKeys(instance, key, encryptionKey, macKey, recordLength, error, prefix);
}

// Counterpart of ExportKeysExternalPinKey. It needs the same two keys in the same roles: exchanged
// keys decrypt to other bytes and end in the MAC mismatch of KImp15.
_secretKey* ImportKeysExternalPinKey(_cryptoLibraryInstance* instance, _secretKey* encryptionKey,
                                     _secretKey* macKey, const u8* record, u64 recordLength, u32* error)
{
    const char* prefix = IMPORT_EXTERNAL_PREFIX;
    const bool argsOk = instance != nullptr && encryptionKey != nullptr && macKey != nullptr && record != nullptr &&
                        recordLength >= EXPORT_RECORD_MIN_SIZE;
    if (!EnterPointerCall(instance, argsOk, error, prefix)) {
        return nullptr;
    }
    if (!IsWrappingKey(encryptionKey) || !IsWrappingKey(macKey)) {
        LOG_PROBLEM(prefix, "pin key's type error");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    return ImportWithKeys(instance, encryptionKey, macKey, record, recordLength, error, prefix);
}

extern "C" {

// Export under a PIN of at least 8 bytes and a non-empty salt. The salt is not part of the record,
// so the caller has to keep it for the import.
GOSTKERN_API uint8_t* ExportSecretKey(_cryptoLibraryInstance* instance, _secretKey* key, const uint8_t* pin,
                                      uint64_t pinLength, const uint8_t* salt, uint64_t saltLength,
                                      uint64_t* recordLength, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    const char* prefix = EXPORT_PREFIX;
    const bool argsOk = instance != nullptr && key != nullptr && pin != nullptr && salt != nullptr &&
                        recordLength != nullptr && pinLength >= 8 && saltLength != 0 && key->share != nullptr &&
                        key->mask != nullptr;
    if (!EnterPointerCall(instance, argsOk, error, prefix)) {
        return nullptr;
    }
    // Checked before the PIN keys are derived, so a key out of its lifetime costs no PBKDF2 run.
    if (CheckKeyLifetime(key) != GK_SUCCESS) {
        LOG_PROBLEM(prefix, "key lifetime error");
        *error = GK_ERROR_TIME;
        return nullptr;
    }
    _secretKey* encryptionKey = nullptr;
    _secretKey* macKey = nullptr;
    u32 status = DerivePinKeys(instance, pin, pinLength, salt, saltLength, &encryptionKey, &macKey, prefix);
    if (status != GK_SUCCESS) {
        *error = status;
        return nullptr;
    }
    u8* record = ExportWithKeys(instance, key, encryptionKey, macKey, recordLength, error, prefix);
    // The derived keys serve this one call and are given up whether or not a record was made;
    // *error already holds the result of the export.
    DeletePair(instance, encryptionKey, macKey, prefix);
    return record;
}

// Repeats the derivation of ExportSecretKey, so PIN and salt must be the same bytes as at export;
// otherwise the result is null with GK_ERROR_PIN. The caller owns the returned key, which carries
// a new mask.
GOSTKERN_API _secretKey* ImportSecretKey(_cryptoLibraryInstance* instance, const uint8_t* pin, uint64_t pinLength,
                                         const uint8_t* salt, uint64_t saltLength, const uint8_t* record,
                                         uint64_t recordLength, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    const char* prefix = IMPORT_PREFIX;
    const bool argsOk = instance != nullptr && pin != nullptr && salt != nullptr && record != nullptr &&
                        pinLength >= 8 && saltLength != 0 && recordLength >= EXPORT_RECORD_MIN_SIZE;
    if (!EnterPointerCall(instance, argsOk, error, prefix)) {
        return nullptr;
    }
    _secretKey* encryptionKey = nullptr;
    _secretKey* macKey = nullptr;
    u32 status = DerivePinKeys(instance, pin, pinLength, salt, saltLength, &encryptionKey, &macKey, prefix);
    if (status != GK_SUCCESS) {
        *error = status;
        return nullptr;
    }
    _secretKey* key = ImportWithKeys(instance, encryptionKey, macKey, record, recordLength, error, prefix);
    // The imported key does not depend on the wrapping keys, so they can go before it is returned.
    DeletePair(instance, encryptionKey, macKey, prefix);
    return key;
}

}  // extern "C"
