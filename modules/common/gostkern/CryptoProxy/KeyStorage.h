// Key storage: the record, its files and the routines shared by its operations.
#ifndef GOSTKERN_CRYPTOPROXY_STORAGE_H
#define GOSTKERN_CRYPTOPROXY_STORAGE_H

#include <stdio.h>
#include <sys/stat.h>

#include "../CryptoLibrary/Types.h"

#define STORAGE_PATH_SIZE 256
#define STORAGE_SALT_SIZE 32
#define STORAGE_CHECKSUM_SIZE 32
#define STORAGE_MIN_PIN 8
#define STORAGE_MIN_KEY_FILE 25

struct _storageKeyEntry {
    char* keyName;
    char* algorithmOid;
    u8* salt;                 // STORAGE_SALT_SIZE bytes
    u8* exportRecord;         // the wrapped key
    u64 exportRecordLength;
    _storageKeyEntry* next;
    // The key file's bytes as this record last read or wrote them: what the
    // checksum of a write covers for this key.
    u8* fileBytes;
    u64 fileLength;
    // The state of the key file when a load read those bytes from it, kept
    // when the file had last changed before that load began: a later load
    // of the same record that finds the file in this state takes the bytes
    // from here (see LoadStorage).
    u8 fileStateKnown;
    u64 fileDevice;
    u64 fileInode;
    u64 fileSize;
    u64 fileMode;
    i64 fileModified;
    i64 fileChanged;
};

struct _storage {
    char* directory;          // ends with "/"
    char* storageName;        // name of the list file
    _storageKeyEntry* entries;
    // Set by a successful load, cleared by a reset or a failed load; writes
    // need it.
    u8 loaded;
    // The list file and "checksum" as this record last saw them complete
    // (after its load or its last write). A write finds the folder changed,
    // by another process or by a write of its own that failed, when they
    // differ, and loads the folder again first.
    u8 knownValid;
    u8 knownHasChecksum;
    u8 knownChecksum[STORAGE_CHECKSUM_SIZE];
    u8* knownList;
    u64 knownListLength;
    // While a load runs: the entries of the record's load before it, and
    // the time of the clock that stamps files when it began (nanoseconds).
    _storageKeyEntry* previousEntries;
    i64 loadBegan;
};

// ---- Logging ------------------------------------------------------------

// Writes "Error: <operation> <problem> error\n" to the engine log.
void StorageLogError(const char* source, u32 line, const char* operation, const char* problem);
#define STORAGE_ERROR(operation, problem) StorageLogError(__FILE__, __LINE__, (operation), (problem))

// ---- Names and paths ----------------------------------------------------

// The lock file of a storage folder; never deleted.
#define STORAGE_LOCK_NAME "storage.lock"
// How long a call waits for the folder lock before it fails.
#define STORAGE_LOCK_WAIT_MS 30000

// A storage name is a plain file name (not empty, ".", "..", no "/") that
// none of the storage's own files can take: not "checksum", "checksum.old",
// the lock file, nor a key file or temporary copy name (".key", ".tmp").
bool IsPlainStorageName(const char* name);

// A key name is one list line and part of file names: non-empty, ASCII
// letters, digits, "_", "-", "|" and "=" only.
bool IsSafeKeyName(const char* name);
// directory + name + suffix into out (STORAGE_PATH_SIZE); 17 when longer than 255.
u32 StoragePath(const _storage* storage, const char* name, const char* suffix, char* out);
// The length checks of a new key: directory + max(storage name, key name) + 4
// and directory + 12 at most 255 characters.
bool NewKeyPathsFit(const _storage* storage, const char* keyName);
// directory + max(storage name + 4, 12) at most 255.
bool StorageFilePathsFit(const _storage* storage);
// directory + key name + 4 at most 255.
bool KeyFilePathFits(const _storage* storage, const char* keyName);

// ---- Files --------------------------------------------------------------
// Every change of the folder goes through these routines; each checks open,
// write, flush and close.

// Reads a whole file: 65535; FAIL when it cannot be opened or read; 20.
u32 ReadWholeFile(const char* path, u8** data, u64* length);
// The same for `name` of the held folder (path names it for the test seams);
// with keepPrivate a file open to group or others is set to 0600.
// `state`, when given, receives the state of the file that was read (all
// zero when it was made private on the way).
u32 ReadWholeFileIn(int folder, const char* name, const char* path, u8** data, u64* length, bool keepPrivate,
                    struct stat* state = nullptr);
// A storage file for binary reading, never through a link (see SafeFiles.h), or null.
FILE* OpenStorageFileForReading(const char* path);
// Creates (truncates) the file and writes length bytes: 65535 or FAIL.
u32 WriteWholeFile(const char* path, const u8* data, u64 length);
// The same, then the file read back and compared (CheckFileWrittenAt)
// through the folder descriptor of the write: *check is its status.
u32 WriteCheckedFile(const char* path, const u8* data, u64 length, u32* check);
// Byte copy of one file over another: 65535, FAIL, 20.
u32 CopyWholeFile(const char* from, const char* to);
// Deletes a file; a file that is not there counts as deleted. 65535 or FAIL.
// The folder is synced after it.
u32 RemoveStorageFile(const char* path);
// Files are created 0600 (an existing file is set to 0600 when rewritten);
// a write that creates its file syncs the folder afterwards, so that a later
// step that names the file never reaches the disk before it.

// Exclusive lock of the storage folder (flock on STORAGE_LOCK_NAME) held by
// one load or write, waited for up to STORAGE_LOCK_WAIT_MS: the descriptor,
// or -1 with *status (17 path too long, FAIL).
int LockStorageFolder(const _storage* storage, u32* status);
void UnlockStorageFolder(int lock);
// The folder of a storage is private to its owner: a folder of the caller's
// own with group or other access, and not a shared sticky folder, is set
// to 0700.
void MakeStorageFolderPrivate(const _storage* storage);
// Counts attempted changes of storage files on this thread.
u64 StorageFileChanges(void);
// Writes a list file: the name of every entry, each followed by CR LF; when
// extraName is given it follows as the last line; the line of the entry
// named tmpName (may be null) reads that name followed by ".tmp". 65535 or FAIL.
u32 WriteListFile(const char* path, const _storageKeyEntry* entries, const char* extraName, const char* tmpName);

// Line reader of list files: lines end in LF or CR LF, a last line may lack
// its end, a line of the end alone is skipped, at most 255 characters.
struct ListReader {
    void* file;
    char line[STORAGE_PATH_SIZE];
};
// Opens the list file for reading; false when it cannot be opened.
bool OpenListReader(ListReader* reader, const char* path);
void CloseListReader(ListReader* reader);
// Next non-empty line without its end: 65535 with *line set, or with *line
// null at the end of the file; FAIL for a line too long for the buffer.
u32 ReadListLine(ListReader* reader, const char** line);

// ---- Checksum and key records ------------------------------------------

// Streebog-256 over the key files of the entries in order, as the entries
// hold them (an entry without its bytes is read from disk). The file of
// `special` is replaced by specialBytes (skipped when specialBytes is null);
// appendBytes, when given, is digested last. Statuses: 65535; FAIL for a
// missing file or a failed seek; 20 for allocation or a short read; a
// digest failure its status.
u32 ComputeStorageChecksum(_cryptoLibraryInstance* instance, const _storage* storage, const _storageKeyEntry* special,
                           const u8* specialBytes, u64 specialLength, const u8* appendBytes, u64 appendLength,
                           u8* checksum);
// Digest of empty input.
u32 EmptyChecksum(_cryptoLibraryInstance* instance, u8* checksum);

// Key record: SEQUENCE { INTEGER version, OID, OCTET STRING salt(32), OCTET STRING export record }.
// Builds the record with version 01 01: 65535, 28 for a bad OID, 20.
u32 BuildKeyRecord(const char* oid, const u8* salt, const u8* exportRecord, u64 exportRecordLength, u8** record,
                   u64* recordLength);
// Parses a record into a new entry (key name unset) that keeps a copy of
// the record as its file bytes: 65535, 28 for any structure fault, 20 for
// allocation.
u32 ParseKeyRecord(const u8* record, u64 recordLength, _storageKeyEntry** entry);
// The frame of the status-returning storage calls: globals (32), the
// arguments (17), the instance (16). 65535 to go on.
u32 EnterStorageCall(_cryptoLibraryInstance* instance, bool argsOk, const char* operation);
// The first steps of the pointer-returning storage calls: globals (error
// untouched), the error pointer, error := 65535, the arguments (17). true to
// go on; the instance check follows in each call.
bool EnterStoragePointerCall(bool argsOk, u32* error, const char* operation);
// A fresh salt of STORAGE_SALT_SIZE random bytes (malloc, the caller frees);
// null with *status (20 allocation, 21 random source) logged under operation.
u8* NewStorageSalt(_cryptoLibraryInstance* instance, const char* operation, u32* status);
// OID text of a key type 1..6, or null.
const char* KeyTypeOid(u32 keyType);
// Key type of an OID text, or 0.
u32 OidKeyType(const char* oid);

// ---- Entries ------------------------------------------------------------

void FreeStorageKeyEntry(_storageKeyEntry* entry);
void FreeStorageKeyEntries(_storageKeyEntry* entries);
_storageKeyEntry* FindStorageKeyEntry(const _storage* storage, const char* keyName);
void AppendStorageKeyEntry(_storage* storage, _storageKeyEntry* entry);
char* CopyText(const char* text);
// Takes the bytes (malloc'd) as the entry's key file bytes.
void SetEntryFileBytes(_storageKeyEntry* entry, u8* bytes, u64 length);

// The names of a storage's entries by hash, and the last entry, for the
// passes that meet every name (loading, the folder's listing): each name
// is looked up and appended in constant time.
struct StorageNameIndex {
    _storageKeyEntry** slots;
    u64 capacity;             // a power of two, or 0
    u64 count;
    _storageKeyEntry* tail;
};
// Indexes the entries the storage holds now; false on allocation failure.
bool InitStorageNameIndex(StorageNameIndex* index, const _storage* storage);
void FreeStorageNameIndex(StorageNameIndex* index);
_storageKeyEntry* FindIndexedKeyEntry(const StorageNameIndex* index, const char* keyName);
// Links the named entry at the end of the storage and indexes it; false on
// allocation failure (the entry is then not linked).
bool AppendIndexedKeyEntry(StorageNameIndex* index, _storage* storage, _storageKeyEntry* entry);

// ---- Internal operations of the family ---------------------------------

u32 ReadKeyFile(_cryptoLibraryInstance* instance, const char* path, _storageKeyEntry** entry, void* digest);
// ReadKeyFile of `name` in the held folder (path names it in the log and
// seams); a key file open to group or others is set to 0600.
// The entry keeps the file's state when it last changed before
// `changedBefore` (nanoseconds of the clock that stamps files; 0: never).
u32 ReadKeyFileIn(_cryptoLibraryInstance* instance, int folder, const char* name, const char* path,
                  _storageKeyEntry** entry, void* digest, i64 changedBefore = 0);
u32 ReadChecksumFile(const char* directory, u8 mirror, u8* checksum);
u32 LoadStorageFile(_cryptoLibraryInstance* instance, _storage* storage, u8 mirror);
u32 IsTmpFile(_storage* storage);
u32 LoadStorageWithTmpFile(_cryptoLibraryInstance* instance, _storage* storage);
u32 RegenerateStorageFile(_storage* storage, u8 direction);
u32 RegenerateChecksumFile(_storage* storage, u8 direction);
u32 CopyKeyFileToTmp(_cryptoLibraryInstance* instance, _storage* storage, const char* keyName);
// Ends a rewrite: list file over the mirror list, "checksum" over
// "checksum.old", then the temporary copy deleted. 65535, 532 for a mirror;
// a copy that cannot be deleted is logged (the next load removes it).
u32 FinishKeyFileRewrite(_storage* storage, const char* keyName, const char* operation);
// Loading without the lock and the argument checks (the body of LoadStorage);
// setAside also sets aside the key files that no list names.
u32 LoadStorageUnlocked(_cryptoLibraryInstance* instance, _storage* storage, bool setAside = false);
// Both mirror copies (list first), without the lock.
u32 RegenerateStorageFilesUnlocked(_storage* storage, u8 direction);
// Remembers the list file and "checksum" as they are now (the record
// agrees with them); the memory of a failed read is cleared.
void RememberFolderState(_storage* storage);
void ForgetFolderState(_storage* storage);

// The frame of every write on a loaded record: 18 for a record that was
// not loaded; the folder lock; the folder loaded again first when it is not
// as this record last saw it (FAIL when that load fails). 65535 with *lock
// held to go on.
u32 BeginStorageWrite(_cryptoLibraryInstance* instance, _storage* storage, const char* operation, int* lock,
                      u64* changes);
// Ends it: after success the folder state is remembered; after a failure
// that changed files the folder is loaded again at once (the interrupted
// rewrite rolled back from its temporary copy, the main files from the
// mirrors), so that the record and the folder agree before the next write.
// The lock is released; status is returned.
u32 EndStorageWrite(_cryptoLibraryInstance* instance, _storage* storage, u32 status, int lock, u64 changes);
// The whole frame: BeginStorageWrite, then write() under the lock, then
// EndStorageWrite with write's status.
template <class Write>
u32 RunStorageWrite(_cryptoLibraryInstance* instance, _storage* storage, const char* operation, Write write)
{
    int lock;
    u64 changes;
    const u32 frame = BeginStorageWrite(instance, storage, operation, &lock, &changes);
    if (frame != GK_SUCCESS) {
        return frame;
    }
    return EndStorageWrite(instance, storage, write(), lock, changes);
}

// After a failed CopyKeyFileToTmp: 532 once the mirror list is restored from
// the list file, FAIL when that fails too; other statuses pass through.
u32 UndoCopyKeyFileToTmp(_storage* storage, u32 status);

u32 UpdateKeyFileExternalPinKey(_cryptoLibraryInstance* instance, _storage* storage, struct _secretKey* key,
                                const char* keyName, struct _secretKey* encryptionKey, struct _secretKey* macKey);
u32 UpdateKeyFile(_cryptoLibraryInstance* instance, _storage* storage, struct _secretKey* key, const char* keyName,
                  const u8* pin, u64 pinLength);

namespace gostkern_internal {
// Test seam: called at every change of a storage file. phase 1: a write has
// put half its bytes on disk (flushed); phase 2: a write, copy or deletion is
// complete. Null removes the hook.
typedef void (*StorageFileHook)(u32 phase, const char* path);
void SetStorageFileHook(StorageFileHook hook);
// Test seam: false skips the fsync of every write and folder (tests that
// stop processes, not machines). True by default.
void SetStorageSync(bool sync);
// Test seam: asked before each file call of the storage; true makes that
// call fail as the system would (a write puts half its bytes on disk
// first), and the process goes on. Null removes the hook.
enum StorageFileCall : u32 {
    FILE_CALL_OPEN = 1,   // create or truncate a file for writing
    FILE_CALL_WRITE,      // each of the two halves of a write
    FILE_CALL_SYNC,       // fsync of a written file
    FILE_CALL_CLOSE,
    FILE_CALL_REMOVE,
    FILE_CALL_DIR_SYNC,   // fsync of the folder
    FILE_CALL_READ,       // a whole-file read
    FILE_CALL_LOCK,       // open and flock of the lock file
};
typedef bool (*StorageFaultHook)(u32 call, const char* path);
void SetStorageFaultHook(StorageFaultHook hook);
// Test seam: the longest wait for the folder lock in milliseconds (0
// restores STORAGE_LOCK_WAIT_MS).
void SetStorageLockWait(u32 ms);
}

#endif
