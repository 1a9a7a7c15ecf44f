// Key storage operations: saving, importing, listing and removing keys.
#include <stdlib.h>
#include <string.h>

#include "../CryptoLibrary/Kernel/Library.h"
#include "../CryptoLibrary/EngineUtils.h"
#include "KeyStorage.h"
#include "StorageCrypto.h"

namespace {

// The list file, then the checksum file of one side (mirror: the ".old" list
// and "checksum.old"). false on any failure.
bool WriteListAndChecksum(_storage* storage, bool mirror, const char* extraName, const u8* checksum)
{
    char path[STORAGE_PATH_SIZE];
    if (StoragePath(storage, storage->storageName, mirror ? ".old" : nullptr, path) != GK_SUCCESS ||
        WriteListFile(path, storage->entries, extraName, nullptr) != GK_SUCCESS) {
        return false;
    }
    // The checksum follows only a list that was written; a failure here leaves the new list
    // without its matching checksum.
    if (StoragePath(storage, mirror ? "checksum.old" : "checksum", nullptr, path) != GK_SUCCESS ||
        WriteWholeFile(path, checksum, STORAGE_CHECKSUM_SIZE) != GK_SUCCESS) {
        return false;
    }
    return true;
}

// Writes the list file and "checksum" of the main side.
u32 WriteMainListAndChecksum(_storage* storage, const char* extraName, const u8* checksum)
{
    // While a key is being added it is not in storage->entries yet, so its name comes in as
    // extraName.
    return WriteListAndChecksum(storage, false, extraName, checksum) ? GK_SUCCESS : GK_FAIL;
}

// Mirror list (all names), then "checksum.old": 65535 or 532.
u32 WriteMirrors(_storage* storage, const u8* checksum)
{
    // By now the main list and checksum are already written, so a failure has its own code,
    // GK_UNKNOWN, instead of the main side's GK_FAIL.
    return WriteListAndChecksum(storage, true, nullptr, checksum) ? GK_SUCCESS : GK_UNKNOWN;
}

// Opens a parsed record with the PIN; the key is deleted again.
u32 CheckRecordPin(_cryptoLibraryInstance* instance, const _storageKeyEntry* record, const u8* pin, u64 pinLength)
{
    const _storageCrypto* crypto = GetStorageCrypto();
    // An OID without a known key type is refused before the PIN is tried.
    u32 type = OidKeyType(record->algorithmOid);
    if (type == 0) {
        return GK_ERROR_BAD_ARGS;
    }
    u32 error = GK_SUCCESS;
    _secretKey* key = crypto->importKey(instance, pin, pinLength, record->salt, STORAGE_SALT_SIZE,
                                        record->exportRecord, record->exportRecordLength, &error);
    if (key == nullptr) {
        // A null key without an error code still has to fail, or the PIN would count as checked.
        return error != GK_SUCCESS ? error : GK_FAIL;
    }
    // The type is compared while the key object still exists. A mismatch is reported ahead of the
    // result of the deletion, but a failed deletion alone also fails the check.
    u32 status = crypto->keyType(key) == type ? GK_SUCCESS : GK_ERROR_BAD_ARGS;
    u32 deleted = crypto->deleteKey(instance, key);
    return status != GK_SUCCESS ? status : deleted;
}

}  // namespace

// The order of the checks matters: callers put the null test of instance into argsOk, so
// IsLibraryInitialized is reached only with a real pointer. Missing globals return without a log
// entry.
u32 EnterStorageCall(_cryptoLibraryInstance* instance, bool argsOk, const char* operation)
{
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (!argsOk) {
        STORAGE_ERROR(operation, "bad args");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        STORAGE_ERROR(operation, "library init");
        return GK_ERROR_LIBRARY;
    }
    return GK_SUCCESS;
}

// The counterpart for calls that return a pointer. False means the caller returns null. The error
// code is left untouched when the globals are not set, is GK_SUCCESS after a passed check, and is
// never written through a null pointer.
bool EnterStoragePointerCall(bool argsOk, u32* error, const char* operation)
{
    if (!GlobalsSet()) {
        return false;
    }
    if (error == nullptr) {
        STORAGE_ERROR(operation, "cannot return error code");
        return false;
    }
    *error = GK_SUCCESS;
    if (!argsOk) {
        STORAGE_ERROR(operation, "bad args");
        *error = GK_ERROR_BAD_ARGS;
        return false;
    }
    return true;
}

// The caller owns the returned salt and frees it. Null comes with the reason in status; on success
// status is not written.
u8* NewStorageSalt(_cryptoLibraryInstance* instance, const char* operation, u32* status)
{
    u8* salt = static_cast<u8*>(malloc(STORAGE_SALT_SIZE));
    if (salt == nullptr) {
        STORAGE_ERROR(operation, "memory allocate");
        *status = GK_ERROR_MEMORY;
        return nullptr;
    }
    if (GetRandomBytes(instance, salt, STORAGE_SALT_SIZE) != GK_SUCCESS) {
        free(salt);
        STORAGE_ERROR(operation, "prng");
        *status = GK_ERROR_PRNG;
        return nullptr;
    }
    return salt;
}

namespace {

// Saving on the locked folder, after the argument checks.
u32 SaveKey(_cryptoLibraryInstance* instance, _storage* storage, _secretKey* key, const char* keyName, const u8* pin,
            u64 pinLength)
{
    const char* operation = "save key";
    // A taken name is refused before any write, because the new key file would have the same path
    // as the stored one.
    if (FindStorageKeyEntry(storage, keyName) != nullptr) {
        STORAGE_ERROR(operation, "bad key name");
        return GK_ERROR_BAD_ARGS;
    }
    const _storageCrypto* crypto = GetStorageCrypto();
    u32 status = GK_SUCCESS;
    u8* salt = NewStorageSalt(instance, operation, &status);
    if (salt == nullptr) {
        return status;
    }
    // The OID is stored in the record so that a later import can compare it with the type of the
    // key it opened.
    const char* oid = KeyTypeOid(crypto->keyType(key));
    if (oid == nullptr) {
        free(salt);
        STORAGE_ERROR(operation, "bad key type");
        return GK_ERROR_BAD_ARGS;
    }
    u64 exportLength = 0;
    u8* exportRecord = crypto->exportKey(instance, key, pin, pinLength, salt, STORAGE_SALT_SIZE, &exportLength, &status);
    if (exportRecord == nullptr) {
        free(salt);
        STORAGE_ERROR(operation, "export key");
        // The export may fail without setting a code; GK_FAIL then keeps the failure from passing
        // as success.
        return status != GK_SUCCESS ? status : GK_FAIL;
    }
    // These variables stand before the first goto because C++ forbids jumping forward past an
    // initialised variable. That is also why the exits above free the salt by hand instead of
    // going to the cleanup.
    u8* record = nullptr;
    u64 recordLength = 0;
    _storageKeyEntry* entry = nullptr;
    char keyPath[STORAGE_PATH_SIZE];
    u8 checksum[STORAGE_CHECKSUM_SIZE];
    status = BuildKeyRecord(oid, salt, exportRecord, exportLength, &record, &recordLength);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "build key record");
        goto done;
    }
    // The key file is written before the list names it. WriteCheckedFile gives two results: the
    // returned one for the write and, through status, the one for the check, which is looked at
    // separately below.
    if (StoragePath(storage, keyName, ".key", keyPath) != GK_SUCCESS ||
        WriteCheckedFile(keyPath, record, recordLength, &status) != GK_SUCCESS) {
        STORAGE_ERROR(operation, "write key file");
        status = GK_FAIL;
        goto done;
    }
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "check key file");
        goto done;
    }
    // The record is handed over apart from the storage, since its entry is not linked yet and the
    // checksum has to cover it.
    status = ComputeStorageChecksum(instance, storage, nullptr, nullptr, 0, record, recordLength, checksum);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "checksum");
        goto done;
    }
    // With "a" and "b" stored and "c" being saved, the entries still hold two names and the list
    // file gets all three.
    status = WriteMainListAndChecksum(storage, keyName, checksum);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "write storage file");
        goto done;
    }
    entry = static_cast<_storageKeyEntry*>(calloc(1, sizeof(_storageKeyEntry)));
    // The zeroed entry can be freed at any stage of this condition. It does not own the salt or
    // the export record yet, so those are freed once, in the cleanup.
    if (entry == nullptr || (entry->keyName = CopyText(keyName)) == nullptr ||
        (entry->algorithmOid = CopyText(oid)) == nullptr) {
        FreeStorageKeyEntry(entry);
        STORAGE_ERROR(operation, "memory allocate");
        status = GK_FAIL;
        goto done;
    }
    // From here the entry owns the salt, the export record and the file bytes. The local pointers
    // are set to null so that the cleanup, which the success path also runs through, does not free
    // them.
    entry->salt = salt;
    entry->exportRecord = exportRecord;
    entry->exportRecordLength = exportLength;
    SetEntryFileBytes(entry, record, recordLength);
    salt = nullptr;
    exportRecord = nullptr;
    record = nullptr;
    AppendStorageKeyEntry(storage, entry);
    // The entry is linked by now, so the mirror list contains the new name without an extra one.
    // If the mirrors fail, the entry stays in the storage and the call still returns the error.
    status = WriteMirrors(storage, checksum);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "write storage old file");
    }
done:
    // Reached on success as well as failure; what is still held locally is freed, and free ignores
    // null.
    free(record);
    free(exportRecord);
    free(salt);
    return status;
}

// Importing on the locked folder, after the argument checks.
u32 ImportKey(_cryptoLibraryInstance* instance, _storage* storage, const u8* record, u64 recordLength,
              const char* keyName, const u8* pin, u64 pinLength)
{
    const char* operation = "import key to storage";
    // As in saving, a name already in the storage is refused before the record is even parsed.
    if (FindStorageKeyEntry(storage, keyName) != nullptr) {
        STORAGE_ERROR(operation, "bad key name");
        return GK_ERROR_BAD_ARGS;
    }
    _storageKeyEntry* entry = nullptr;
    // The parsed entry has no name of its own here; the name comes from the caller and is set only
    // after the files are written.
    u32 status = ParseKeyRecord(record, recordLength, &entry);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "parse key record");
        return status;
    }
    u8 checksum[STORAGE_CHECKSUM_SIZE];
    // Starts as a failure, so a check result that was not filled in cannot pass as success.
    u32 check = GK_FAIL;
    char path[STORAGE_PATH_SIZE];
    // The PIN has to open the record before any file is written, so a wrong PIN leaves the storage
    // as it was.
    status = CheckRecordPin(instance, entry, pin, pinLength);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "check pin");
        goto fail;
    }
    // The record's bytes are used exactly as given, both for the checksum and for the key file, so
    // the two belong together.
    status = ComputeStorageChecksum(instance, storage, nullptr, nullptr, 0, record, recordLength, checksum);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "checksum");
        goto fail;
    }
    // Unlike saving, the list and checksum go out before the key file. Both results of
    // WriteCheckedFile have to be GK_SUCCESS, and any failure in the chain becomes GK_FAIL.
    if (WriteMainListAndChecksum(storage, keyName, checksum) != GK_SUCCESS ||
        StoragePath(storage, keyName, ".key", path) != GK_SUCCESS ||
        WriteCheckedFile(path, record, recordLength, &check) != GK_SUCCESS || check != GK_SUCCESS) {
        STORAGE_ERROR(operation, "write storage file");
        status = GK_FAIL;
        goto fail;
    }
    entry->keyName = CopyText(keyName);
    if (entry->keyName == nullptr) {
        STORAGE_ERROR(operation, "memory allocate");
        status = GK_FAIL;
        goto fail;
    }
    // The storage owns the entry from here. The code below therefore returns directly, even when
    // the mirrors fail; going to the failure label would free an entry that is still linked.
    AppendStorageKeyEntry(storage, entry);
    status = WriteMirrors(storage, checksum);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "write storage old file");
    }
    return status;
fail:
    FreeStorageKeyEntry(entry);
    return status;
}

// Removal on the locked folder, after the argument checks; without a PIN
// (discarding) the key is not opened.
u32 RemoveStoredKey(_cryptoLibraryInstance* instance, _storage* storage, const char* keyName, const u8* pin,
                    u64 pinLength, const char* keyPath, const char* operation)
{
    _storageKeyEntry* entry = FindStorageKeyEntry(storage, keyName);
    // The file and the entry both have to exist. Either one missing gives the same code, and this
    // is decided before the PIN is looked at.
    if (FileExists(keyPath) != GK_SUCCESS || entry == nullptr) {
        STORAGE_ERROR(operation, "no key file in storage");
        return GK_NO_KEY_FILE_IN_STORAGE;
    }
    // A null PIN means discarding and skips opening the key, so a key whose PIN is lost can still
    // be removed.
    u32 status = pin != nullptr ? CheckRecordPin(instance, entry, pin, pinLength) : GK_SUCCESS;
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "check pin");
        return status;
    }
    // The checksum of the remaining keys is known before anything changes.
    u8 checksum[STORAGE_CHECKSUM_SIZE];
    // The entry is passed as the one to leave out, so it can stay linked until the checksum has
    // been computed.
    status = ComputeStorageChecksum(instance, storage, entry, nullptr, 0, nullptr, 0, checksum);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "checksum");
        return status;
    }
    // Walking over the links instead of the entries lets the first entry be unlinked like any
    // other. The loop needs no null test because the entry was found in this same list.
    _storageKeyEntry** place = &storage->entries;
    while (*place != entry) {
        place = &(*place)->next;
    }
    *place = entry->next;
    // The entry is gone from memory before the files are written, so a failed write below does not
    // bring it back.
    FreeStorageKeyEntry(entry);
    // The list and checksum stop naming the key before its file is deleted, so an interruption
    // between the two leaves an unlisted file and not a listed key without one.
    if (WriteMainListAndChecksum(storage, nullptr, checksum) != GK_SUCCESS || RemoveStorageFile(keyPath) != GK_SUCCESS) {
        STORAGE_ERROR(operation, "write storage file");
        return GK_FAIL;
    }
    status = WriteMirrors(storage, checksum);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "write storage old file");
    }
    return status;
}

// A name a new key may take in this folder; logs "bad key name" when not.
bool NewKeyNameFits(_storage* storage, const char* keyName, const char* operation)
{
    // The character check comes first because it also handles a null name, which the length check
    // would pass to strlen.
    if (!IsSafeKeyName(keyName) || !NewKeyPathsFit(storage, keyName)) {
        STORAGE_ERROR(operation, "bad key name");
        return false;
    }
    return true;
}

}  // namespace

uint32_t SaveKeyInStorage(_cryptoLibraryInstance* instance, _storage* storage, _secretKey* key, const char* keyName,
                          const uint8_t* pin, uint64_t pinLength)
{
    GK_EXPORT_ENTRY();
    const char* operation = "save key";
    const bool argsOk = instance != nullptr && storage != nullptr && key != nullptr && keyName != nullptr &&
                        pin != nullptr && pinLength >= STORAGE_MIN_PIN;
    u32 frame = EnterStorageCall(instance, argsOk, operation);
    if (frame != GK_SUCCESS) {
        return frame;
    }
    // This has to follow EnterStorageCall, since the length check reads the directory and name
    // from storage, which may be null until then.
    if (!NewKeyNameFits(storage, keyName, operation)) {
        return GK_ERROR_BAD_ARGS;
    }
    // The lambda captures by reference, so it may only run while this call is still active.
    return RunStorageWrite(instance, storage, operation,
                           [&] { return SaveKey(instance, storage, key, keyName, pin, pinLength); });
}

uint32_t ImportKeyToStorage(_cryptoLibraryInstance* instance, _storage* storage, const uint8_t* record,
                            uint64_t recordLength, const char* keyName, const uint8_t* pin, uint64_t pinLength)
{
    GK_EXPORT_ENTRY();
    const char* operation = "import key to storage";
    const bool argsOk = instance != nullptr && storage != nullptr && record != nullptr && recordLength != 0 &&
                        keyName != nullptr && pin != nullptr && pinLength >= STORAGE_MIN_PIN;
    u32 frame = EnterStorageCall(instance, argsOk, operation);
    if (frame != GK_SUCCESS) {
        return frame;
    }
    if (!NewKeyNameFits(storage, keyName, operation)) {
        return GK_ERROR_BAD_ARGS;
    }
    return RunStorageWrite(instance, storage, operation, [&] {
        return ImportKey(instance, storage, record, recordLength, keyName, pin, pinLength);
    });
}

// Opens an exported record without a storage: no files or entries are touched. The caller owns the
// returned key object; on failure the result is null.
_secretKey* ImportKeyToSecretKey(_cryptoLibraryInstance* instance, const uint8_t* record, uint64_t recordLength,
                                 const uint8_t* pin, uint64_t pinLength, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    const char* operation = "import key to secret key";
    const bool argsOk = instance != nullptr && record != nullptr && recordLength != 0 && pin != nullptr &&
                        pinLength >= STORAGE_MIN_PIN;
    if (!EnterStoragePointerCall(argsOk, error, operation)) {
        return nullptr;
    }
    // EnterStoragePointerCall does not take the instance, so the library check is made here, after
    // argsOk has ruled out a null instance.
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        STORAGE_ERROR(operation, "library init");
        *error = GK_ERROR_LIBRARY;
        return nullptr;
    }
    _storageKeyEntry* entry = nullptr;
    u32 status = ParseKeyRecord(record, recordLength, &entry);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "parse key record");
        *error = status;
        return nullptr;
    }
    const _storageCrypto* crypto = GetStorageCrypto();
    _secretKey* key = nullptr;
    u32 type = OidKeyType(entry->algorithmOid);
    if (type == 0) {
        status = GK_ERROR_BAD_ARGS;
    } else {
        key = crypto->importKey(instance, pin, pinLength, entry->salt, STORAGE_SALT_SIZE, entry->exportRecord,
                                entry->exportRecordLength, &status);
        // The same rule as in CheckRecordPin: a null key may not be reported together with
        // GK_SUCCESS.
        if (key == nullptr && status == GK_SUCCESS) {
            status = GK_FAIL;
        }
        // A key that opens but has another type than the record's OID states is deleted here, so
        // the caller does not receive a key together with an error.
        if (key != nullptr && crypto->keyType(key) != type) {
            crypto->deleteKey(instance, key);
            key = nullptr;
            status = GK_ERROR_BAD_ARGS;
        }
    }
    // The salt and export record belong to the entry, so it can be freed only after the import has
    // used them.
    FreeStorageKeyEntry(entry);
    if (key == nullptr) {
        STORAGE_ERROR(operation, "import key");
    }
    *error = status;
    return key;
}

namespace {

// The frame of RemoveKey and DiscardKey: arguments, the key's path, the write.
u32 RemoveKeyCall(_cryptoLibraryInstance* instance, _storage* storage, const char* keyName, const uint8_t* pin,
                  uint64_t pinLength, bool argsOk, const char* operation)
{
    u32 frame = EnterStorageCall(instance, argsOk, operation);
    if (frame != GK_SUCCESS) {
        return frame;
    }
    char keyPath[STORAGE_PATH_SIZE];
    // Removal applies the same limits as saving, so a name that could not have been saved is
    // refused. The path is built once here and lives in this frame while the lambda uses it.
    if (!IsSafeKeyName(keyName) || !NewKeyPathsFit(storage, keyName) ||
        StoragePath(storage, keyName, ".key", keyPath) != GK_SUCCESS) {
        STORAGE_ERROR(operation, "bad key name");
        return GK_ERROR_BAD_ARGS;
    }
    return RunStorageWrite(instance, storage, operation, [&] {
        return RemoveStoredKey(instance, storage, keyName, pin, pinLength, keyPath, operation);
    });
}

}  // namespace

uint32_t RemoveKey(_cryptoLibraryInstance* instance, _storage* storage, const char* keyName, const uint8_t* pin,
                   uint64_t pinLength)
{
    GK_EXPORT_ENTRY();
    // Requiring a PIN here matters beyond the usual argument check: a null PIN further down would
    // mean discarding and would skip the PIN check.
    const bool argsOk = instance != nullptr && storage != nullptr && keyName != nullptr && pin != nullptr &&
                        pinLength >= STORAGE_MIN_PIN;
    return RemoveKeyCall(instance, storage, keyName, pin, pinLength, argsOk, "remove key");
}

uint32_t DiscardKey(_cryptoLibraryInstance* instance, _storage* storage, const char* keyName)
{
    GK_EXPORT_ENTRY();
    // The null PIN is what tells RemoveStoredKey to remove the key without opening it.
    return RemoveKeyCall(instance, storage, keyName, nullptr, 0,
                         instance != nullptr && storage != nullptr && keyName != nullptr, "discard key");
}

// Returns copies of the names and OIDs in storage order, which the caller frees with
// FreeListOfKeys. An empty storage also gives null, with the error at GK_SUCCESS, so only the
// error code tells it from a failure.
__ListOfKeys* GetListOfKeys(_storage* storage, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    const char* operation = "get list of keys";
    if (!EnterStoragePointerCall(storage != nullptr, error, operation)) {
        return nullptr;
    }
    __ListOfKeys* list = nullptr;
    __ListOfKeys** place = &list;
    for (const _storageKeyEntry* e = storage->entries; e != nullptr; e = e->next) {
        __ListOfKeys* node = static_cast<__ListOfKeys*>(calloc(1, sizeof(__ListOfKeys)));
        if (node != nullptr) {
            node->keyName = CopyText(e->keyName);
            node->algorithmOid = CopyText(e->algorithmOid);
        }
        if (node == nullptr || node->keyName == nullptr || node->algorithmOid == nullptr) {
            // The node is not linked yet, so it is freed apart from the list. Its next is null
            // from calloc, and a null node is accepted, which covers all three ways to get here.
            FreeListOfKeys(node);
            FreeListOfKeys(list);
            STORAGE_ERROR(operation, "memory allocate");
            *error = GK_ERROR_MEMORY;
            return nullptr;
        }
        *place = node;
        // Keeping the address of the last next field appends without a walk and needs no special
        // case for the first node.
        place = &node->next;
    }
    return list;
}

void FreeListOfKeys(__ListOfKeys* list)
{
    GK_EXPORT_ENTRY();
    while (list != nullptr) {
        // The next pointer is read before its node is freed; a null list is simply nothing to do.
        __ListOfKeys* next = list->next;
        free(list->algorithmOid);
        free(list->keyName);
        free(list);
        list = next;
    }
}
