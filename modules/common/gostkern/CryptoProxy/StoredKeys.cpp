// Stored keys: opening with a rewrap, export as a key record, PIN change.
#include <stdlib.h>
#include <string.h>

#include "../CryptoLibrary/Kernel/Library.h"
#include "KeyStorage.h"
#include "StorageCrypto.h"

namespace {

// Opens password-protected key entries of a storage and writes them back wrapped anew. An open
// derives two PIN keys from the PIN and the entry's salt, unwraps the secret key with them and
// checks its type against the entry's OID. A rewrite runs in a fixed order: copy the key file
// aside, write the new key file and checksum, update the entry in memory, then finish the rewrite.
// Opening by name keeps the salt and PIN keys, while a PIN change does that first and then a
// second rewrite with a new salt. Export builds a record from the opened entry without rewriting
// its key file.
struct OpenedKey {
    // Borrowed from the storage. DeleteOpenedKeys leaves it set, and ExportKeyFromStorage still
    // reads the OID and salt through it after the keys are gone.
    _storageKeyEntry* entry;
    _secretKey* key;
    // Both PIN keys come from one derivation over the PIN and the entry's salt, so they fit only
    // records that carry that same salt.
    _secretKey* encryptionKey;
    _secretKey* macKey;
};

// Failure paths call this with some slots still null, because OpenStoredKey clears the struct
// before it fills it. A caller that wants to keep one key moves it out and nulls its slot first.
void DeleteOpenedKeys(_cryptoLibraryInstance* instance, OpenedKey* opened)
{
    const _storageCrypto* crypto = GetStorageCrypto();
    crypto->deleteKey(instance, opened->key);
    crypto->deleteKey(instance, opened->encryptionKey);
    crypto->deleteKey(instance, opened->macKey);
    // Clearing the slots keeps a second call from passing pointers to keys already deleted.
    opened->key = opened->encryptionKey = opened->macKey = nullptr;
}

// Finds the entry, derives its PIN keys and unwraps the key.
u32 OpenStoredKey(_cryptoLibraryInstance* instance, _storage* storage, const char* keyName, const u8* pin,
                  u64 pinLength, OpenedKey* opened)
{
    // Must come before the first return, so that a failed open leaves null key pointers and not
    // stack garbage.
    memset(opened, 0, sizeof *opened);
    const _storageCrypto* crypto = GetStorageCrypto();
    opened->entry = FindStorageKeyEntry(storage, keyName);
    if (opened->entry == nullptr) {
        return GK_NO_KEY_FILE_IN_STORAGE;
    }
    // The type expected from the stored OID; 0 means the OID maps to no key type. It is checked
    // before the PIN derivation, so nothing has to be released here.
    u32 type = OidKeyType(opened->entry->algorithmOid);
    if (type == 0) {
        return GK_ERROR_BAD_ARGS;
    }
    u32 status = crypto->derivePinKeys(instance, pin, pinLength, opened->entry->salt, STORAGE_SALT_SIZE,
                                       &opened->encryptionKey, &opened->macKey);
    if (status != GK_SUCCESS) {
        DeleteOpenedKeys(instance, opened);
        return status;
    }
    opened->key = crypto->importKeyExternal(instance, opened->encryptionKey, opened->macKey,
                                            opened->entry->exportRecord, opened->entry->exportRecordLength, &status);
    // The null pointer decides the failure, not the status. If the import gave no key but left
    // GK_SUCCESS in status, GK_FAIL is returned, so a caller never sees success without a key.
    if (opened->key == nullptr) {
        DeleteOpenedKeys(instance, opened);
        return status != GK_SUCCESS ? status : GK_FAIL;
    }
    // The unwrapped key carries its own type, and the entry's OID names one too. A disagreement
    // refuses the key even though the PIN opened it.
    if (crypto->keyType(opened->key) != type) {
        DeleteOpenedKeys(instance, opened);
        return GK_ERROR_BAD_ARGS;
    }
    // From here the caller owns all three keys and has to delete them or move them out.
    return GK_SUCCESS;
}

// Writes a rewritten key file and "checksum", then takes the new record into
// the entry (salt given when it changes).
u32 WriteRewrittenKey(_cryptoLibraryInstance* instance, _storage* storage, _storageKeyEntry* entry, const char* oid,
                      u8* salt, u8* exportRecord, u64 exportLength, const char* operation)
{
    u8* record = nullptr;
    u64 recordLength = 0;
    // With a null salt the record is built with the entry's present salt, which is the one the
    // caller's PIN keys were derived from.
    u32 status = BuildKeyRecord(oid, salt != nullptr ? salt : entry->salt, exportRecord, exportLength, &record,
                                &recordLength);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "build key record");
        free(exportRecord);
        free(salt);
        return status;
    }
    u8 checksum[STORAGE_CHECKSUM_SIZE];
    // The entry still holds its old bytes at this point, so the new record is handed in separately
    // for the checksum.
    status = ComputeStorageChecksum(instance, storage, entry, record, recordLength, nullptr, 0, checksum);
    char path[STORAGE_PATH_SIZE];
    // The chain stops at the first failure, and path is reused for both files. The key file is
    // written before the checksum, so if the second write fails the new key file is already on
    // disk while the entry in memory is still the old one.
    if (status == GK_SUCCESS &&
        (StoragePath(storage, entry->keyName, ".key", path) != GK_SUCCESS ||
         WriteWholeFile(path, record, recordLength) != GK_SUCCESS ||
         StoragePath(storage, "checksum", nullptr, path) != GK_SUCCESS ||
         WriteWholeFile(path, checksum, STORAGE_CHECKSUM_SIZE) != GK_SUCCESS)) {
        status = GK_FAIL;
    }
    if (status != GK_SUCCESS) {
        free(record);
        STORAGE_ERROR(operation, "write key file");
        free(exportRecord);
        free(salt);
        return status;
    }
    // Memory changes only after both writes succeeded, so the entry does not take on a record that
    // failed to reach the disk.
    SetEntryFileBytes(entry, record, recordLength);
    free(entry->exportRecord);
    entry->exportRecord = exportRecord;
    entry->exportRecordLength = exportLength;
    // A null salt means the entry's salt was used for this record and stays valid.
    if (salt != nullptr) {
        free(entry->salt);
        entry->salt = salt;
    }
    return GK_SUCCESS;
}

u32 CheckUpdateArgs(_cryptoLibraryInstance* instance, _storage* storage, const char* keyName, const char* operation)
{
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        STORAGE_ERROR(operation, "library init");
        return GK_ERROR_LIBRARY;
    }
    // Name and path lengths are checked before a file is touched, so an unsuitable name is refused
    // at the start and not halfway through a rewrite.
    if (!IsSafeKeyName(keyName) || !StorageFilePathsFit(storage) || !KeyFilePathFits(storage, keyName)) {
        STORAGE_ERROR(operation, "bad key name");
        return GK_ERROR_BAD_ARGS;
    }
    return GK_SUCCESS;
}

// Opens a stored key and rewraps its key file through the temporary copy.
_secretKey* OpenAndRewrap(_cryptoLibraryInstance* instance, _storage* storage, const char* keyName, const u8* pin,
                          u64 pinLength, u32* error)
{
    const char* operation = "create key by name";
    const _storageCrypto* crypto = GetStorageCrypto();
    OpenedKey opened;
    // Opening comes before the copy, so a wrong PIN or a missing key ends the call with no file
    // changed.
    u32 status = OpenStoredKey(instance, storage, keyName, pin, pinLength, &opened);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "open key");
        *error = status;
        return nullptr;
    }
    status = CopyKeyFileToTmp(instance, storage, keyName);
    if (status != GK_SUCCESS) {
        // The key file itself was not touched (a full disk stops the copy):
        // the key opens as it is and the rewrap waits for a later open.
        STORAGE_ERROR(operation, "copy key file");
        // The undo result is kept only to decide about the copy below; it does not turn this open
        // into a failure.
        const u32 undone = UndoCopyKeyFileToTmp(storage, status);
        char tmpPath[STORAGE_PATH_SIZE];
        // A mirror list that still names the copy needs the copy for its recovery.
        if ((status != GK_UNKNOWN || undone == GK_UNKNOWN) &&
            StoragePath(storage, keyName, ".tmp", tmpPath) == GK_SUCCESS && RemoveStorageFile(tmpPath) != GK_SUCCESS) {
            STORAGE_ERROR(operation, "remove tmp file");
        }
        // Moving the key out and nulling its slot makes the cleanup delete just the two PIN keys.
        _secretKey* key = opened.key;
        opened.key = nullptr;
        DeleteOpenedKeys(instance, &opened);
        *error = GK_SUCCESS;
        return key;
    }
    // Wraps under the PIN keys from the open, so the salt stays the same and the same PIN opens
    // the new file.
    status = UpdateKeyFileExternalPinKey(instance, storage, opened.key, keyName, opened.encryptionKey, opened.macKey);
    // The temporary copy is left in place here and FinishKeyFileRewrite is not called, since the
    // key file may already have been partly replaced.
    if (status != GK_SUCCESS) {
        DeleteOpenedKeys(instance, &opened);
        STORAGE_ERROR(operation, "update key file");
        *error = status;
        return nullptr;
    }
    _secretKey* key = opened.key;
    opened.key = nullptr;
    // The PIN keys are deleted one by one to catch a failing status, which DeleteOpenedKeys would
    // drop. Each slot is nulled right after its attempt; if the first deletion fails, the MAC key
    // is still in its slot and the cleanup below deletes it.
    u32 deleted = crypto->deleteKey(instance, opened.encryptionKey);
    opened.encryptionKey = nullptr;
    if (deleted == GK_SUCCESS) {
        deleted = crypto->deleteKey(instance, opened.macKey);
        opened.macKey = nullptr;
    }
    // A PIN key that could not be deleted fails the whole open: the secret key is deleted as well
    // and the rewrite is not finished.
    if (deleted != GK_SUCCESS) {
        DeleteOpenedKeys(instance, &opened);
        crypto->deleteKey(instance, key);
        *error = deleted;
        return nullptr;
    }
    // Runs last, once the new key file and checksum are written. If it fails, the caller gets no
    // key, although the file already holds the new wrapping.
    status = FinishKeyFileRewrite(storage, keyName, operation);
    if (status != GK_SUCCESS) {
        crypto->deleteKey(instance, key);
        *error = status;
        return nullptr;
    }
    *error = GK_SUCCESS;
    return key;
}

}  // namespace

// Rewraps under PIN keys the caller already has, so no PIN is needed. All three keys stay the
// caller's. It makes no copy of the old file itself: OpenAndRewrap calls CopyKeyFileToTmp before
// it and FinishKeyFileRewrite after it.
u32 UpdateKeyFileExternalPinKey(_cryptoLibraryInstance* instance, _storage* storage, _secretKey* key,
                                const char* keyName, _secretKey* encryptionKey, _secretKey* macKey)
{
    const char* operation = "update key file external pin key";
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (instance == nullptr || storage == nullptr || key == nullptr || keyName == nullptr ||
        encryptionKey == nullptr || macKey == nullptr) {
        STORAGE_ERROR(operation, "bad args");
        return GK_ERROR_BAD_ARGS;
    }
    u32 status = CheckUpdateArgs(instance, storage, keyName, operation);
    if (status != GK_SUCCESS) {
        return status;
    }
    const _storageCrypto* crypto = GetStorageCrypto();
    // Type 2 is KEY_TYPE_GOSTR3412_2015; keys of other types are refused as wrapping keys.
    if (crypto->keyType(encryptionKey) != 2 || crypto->keyType(macKey) != 2) {
        STORAGE_ERROR(operation, "pin key's type");
        return GK_ERROR_BAD_ARGS;
    }
    _storageKeyEntry* entry = FindStorageKeyEntry(storage, keyName);
    if (entry == nullptr) {
        STORAGE_ERROR(operation, "no key");
        return GK_NO_KEY_FILE_IN_STORAGE;
    }
    // The OID written to the file follows the type of the key passed in, not the OID stored in the
    // entry.
    const char* oid = KeyTypeOid(crypto->keyType(key));
    if (oid == nullptr) {
        STORAGE_ERROR(operation, "bad key type");
        return GK_FAIL;
    }
    u64 exportLength = 0;
    u8* exportRecord = crypto->exportKeyExternal(instance, key, encryptionKey, macKey, &exportLength, &status);
    if (exportRecord == nullptr) {
        STORAGE_ERROR(operation, "export key");
        return status != GK_SUCCESS ? status : GK_FAIL;
    }
    // The null salt keeps the entry's salt. The PIN keys must have been derived from it, or the
    // PIN would no longer open the written record.
    return WriteRewrittenKey(instance, storage, entry, oid, nullptr, exportRecord, exportLength, operation);
}

// Unlike UpdateKeyFileExternalPinKey, this wraps under a PIN and a new salt, which is what lets
// the PIN change. The copy before it and the finish after it are again the caller's job.
u32 UpdateKeyFile(_cryptoLibraryInstance* instance, _storage* storage, _secretKey* key, const char* keyName,
                  const u8* pin, u64 pinLength)
{
    const char* operation = "update key file";
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (instance == nullptr || storage == nullptr || key == nullptr || keyName == nullptr || pin == nullptr ||
        pinLength < STORAGE_MIN_PIN) {
        STORAGE_ERROR(operation, "bad args");
        return GK_ERROR_BAD_ARGS;
    }
    u32 status = CheckUpdateArgs(instance, storage, keyName, operation);
    if (status != GK_SUCCESS) {
        return status;
    }
    _storageKeyEntry* entry = FindStorageKeyEntry(storage, keyName);
    if (entry == nullptr) {
        STORAGE_ERROR(operation, "no key");
        return GK_NO_KEY_FILE_IN_STORAGE;
    }
    const _storageCrypto* crypto = GetStorageCrypto();
    const char* oid = KeyTypeOid(crypto->keyType(key));
    if (oid == nullptr) {
        STORAGE_ERROR(operation, "bad key type");
        return GK_FAIL;
    }
    u8* salt = NewStorageSalt(instance, operation, &status);
    // NewStorageSalt receives the operation name and reports its failure through status, so this
    // path only passes the status on.
    if (salt == nullptr) {
        return status;
    }
    u64 exportLength = 0;
    u8* exportRecord = crypto->exportKey(instance, key, pin, pinLength, salt, STORAGE_SALT_SIZE, &exportLength, &status);
    if (exportRecord == nullptr) {
        // The salt belongs to this function until WriteRewrittenKey takes it over, so a failed
        // export has to free it.
        free(salt);
        STORAGE_ERROR(operation, "export key");
        return status != GK_SUCCESS ? status : GK_FAIL;
    }
    return WriteRewrittenKey(instance, storage, entry, oid, salt, exportRecord, exportLength, operation);
}

_secretKey* CreateKeyByName(_cryptoLibraryInstance* instance, _storage* storage, const char* keyName,
                            const uint8_t* pin, uint64_t pinLength, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    const char* operation = "create key by name";
    const bool argsOk = instance != nullptr && storage != nullptr && keyName != nullptr && pin != nullptr &&
                        pinLength >= STORAGE_MIN_PIN;
    if (!EnterStoragePointerCall(argsOk, error, operation)) {
        return nullptr;
    }
    u32 status = CheckUpdateArgs(instance, storage, keyName, operation);
    if (status != GK_SUCCESS) {
        *error = status;
        return nullptr;
    }
    // Starts as null, so if the lambda does not run, the caller gets null along with the status
    // from RunStorageWrite.
    _secretKey* key = nullptr;
    *error = RunStorageWrite(instance, storage, operation, [&] {
        // OpenAndRewrap reports through error, and the lambda returns that value so
        // RunStorageWrite learns the outcome. The answer of RunStorageWrite then replaces *error.
        key = OpenAndRewrap(instance, storage, keyName, pin, pinLength, error);
        return *error;
    });
    return key;
}

// Does not go through RunStorageWrite or the copy and finish steps, because the stored key file is
// not rewritten. *recordLength is set only on success.
uint8_t* ExportKeyFromStorage(_cryptoLibraryInstance* instance, _storage* storage, const char* keyName,
                              const uint8_t* pin, uint64_t pinLength, uint64_t* recordLength, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    const char* operation = "export key from storage";
    const bool argsOk = instance != nullptr && storage != nullptr && keyName != nullptr && pin != nullptr &&
                        pinLength >= STORAGE_MIN_PIN && recordLength != nullptr;
    if (!EnterStoragePointerCall(argsOk, error, operation)) {
        return nullptr;
    }
    if (!IsSafeKeyName(keyName) || !KeyFilePathFits(storage, keyName)) {
        STORAGE_ERROR(operation, "bad key name");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        STORAGE_ERROR(operation, "library init");
        *error = GK_ERROR_LIBRARY;
        return nullptr;
    }
    OpenedKey opened;
    u32 status = OpenStoredKey(instance, storage, keyName, pin, pinLength, &opened);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "open key");
        *error = status;
        return nullptr;
    }
    const _storageCrypto* crypto = GetStorageCrypto();
    u64 exportLength = 0;
    // Uses the PIN keys from the open together with the entry's own salt further down, so the
    // exported record opens with the same PIN.
    u8* exportRecord =
        crypto->exportKeyExternal(instance, opened.key, opened.encryptionKey, opened.macKey, &exportLength, &status);
    // Done before the result is checked, so the keys are released whether or not the export
    // worked.
    DeleteOpenedKeys(instance, &opened);
    if (exportRecord == nullptr) {
        STORAGE_ERROR(operation, "export key");
        *error = status != GK_SUCCESS ? status : GK_FAIL;
        return nullptr;
    }
    u8* record = nullptr;
    u64 length = 0;
    status = BuildKeyRecord(opened.entry->algorithmOid, opened.entry->salt, exportRecord, exportLength, &record, &length);
    // The built record is a separate buffer, so the wrapped key is freed here on success and
    // failure alike.
    free(exportRecord);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "build key record");
        *error = status;
        return nullptr;
    }
    *recordLength = length;
    return record;
}

namespace {
// The PIN change on the locked folder, after the argument checks.
u32 ChangePin(_cryptoLibraryInstance* instance, _storage* storage, const char* keyName, const u8* oldPin,
              u64 oldPinLength, const u8* newPin, u64 newPinLength);
}

uint32_t ChangeKeyPin(_cryptoLibraryInstance* instance, _storage* storage, const char* keyName, const uint8_t* oldPin,
                      uint64_t oldPinLength, const uint8_t* newPin, uint64_t newPinLength)
{
    GK_EXPORT_ENTRY();
    const char* operation = "change key pin";
    const bool argsOk = instance != nullptr && storage != nullptr && keyName != nullptr && oldPin != nullptr &&
                        newPin != nullptr && oldPinLength >= STORAGE_MIN_PIN && newPinLength >= STORAGE_MIN_PIN;
    u32 frame = EnterStorageCall(instance, argsOk, operation);
    if (frame != GK_SUCCESS) {
        return frame;
    }
    // Lengths are compared first, so memcmp reads no further than either PIN: with 8 and 9 bytes
    // it is not called at all. This comes before the key is opened, so equal PINs answer
    // GK_EQUAL_PINS even if the old PIN is wrong.
    if (oldPinLength == newPinLength && memcmp(oldPin, newPin, static_cast<size_t>(oldPinLength)) == 0) {
        STORAGE_ERROR(operation, "equal pins");
        return GK_EQUAL_PINS;
    }
    u32 status = CheckUpdateArgs(instance, storage, keyName, operation);
    if (status != GK_SUCCESS) {
        return status;
    }
    return RunStorageWrite(instance, storage, operation, [&] {
        return ChangePin(instance, storage, keyName, oldPin, oldPinLength, newPin, newPinLength);
    });
}

namespace {

// Does two rewrites in a row. OpenAndRewrap proves the old PIN and rewraps under it, then the key
// is wrapped under the new PIN with its own copy and finish steps.
u32 ChangePin(_cryptoLibraryInstance* instance, _storage* storage, const char* keyName, const u8* oldPin,
              u64 oldPinLength, const u8* newPin, u64 newPinLength)
{
    const char* operation = "change key pin";
    u32 status = GK_SUCCESS;
    _secretKey* key = OpenAndRewrap(instance, storage, keyName, oldPin, oldPinLength, &status);
    if (key == nullptr) {
        STORAGE_ERROR(operation, "open key");
        return status;
    }
    const _storageCrypto* crypto = GetStorageCrypto();
    // The copy made during the open is not reused. That open can also succeed without a rewrap
    // when its copy failed; here a failed copy ends the PIN change, and the file stays under the
    // old PIN.
    status = CopyKeyFileToTmp(instance, storage, keyName);
    if (status != GK_SUCCESS) {
        crypto->deleteKey(instance, key);
        STORAGE_ERROR(operation, "copy key file");
        return UndoCopyKeyFileToTmp(storage, status);
    }
    status = UpdateKeyFile(instance, storage, key, keyName, newPin, newPinLength);
    // The key is deleted before the update status is checked, so both outcomes release it. A
    // deletion error is held back so that it does not stop the rewrite from being finished.
    u32 deleted = crypto->deleteKey(instance, key);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "update key file");
        return status;
    }
    status = FinishKeyFileRewrite(storage, keyName, operation);
    // Reported only when everything else worked. With status 65535 and deleted 0, for example, the
    // call returns 0 although the key file is already under the new PIN.
    if (status == GK_SUCCESS && deleted != GK_SUCCESS) {
        STORAGE_ERROR(operation, "delete key");
        return deleted;
    }
    return status;
}

}  // namespace
