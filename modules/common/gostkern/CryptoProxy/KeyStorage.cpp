// Key storage: the record, loading with its fall-backs, mirrors and the
// temporary copy that makes a key-file rewrite recoverable.
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "../CryptoLibrary/Kernel/Library.h"
#include "../CryptoLibrary/EngineUtils.h"
#include "safefiles/SafeFiles.h"
#include "KeyStorage.h"
#include "StorageCrypto.h"

namespace {

// Loads, verifies and rewrites a folder that holds a list of key names, a file per key and a
// digest over the key files, with list and digest mirrored. LoadStorageKnowing locks the folder
// and calls LoadStorageUnlocked, which tries the main side, the temporary-copy state and the
// mirror in turn, then copies the side that verified over the other. Writers work between
// BeginStorageWrite and EndStorageWrite, which hold the same lock and compare the folder with the
// record's remembered state. A key-file rewrite starts with CopyKeyFileToTmp and ends with
// FinishKeyFileRewrite.
const char* const listSuffix[2] = {"", ".old"};
// Indexed like listSuffix, 0 for the main side and 1 for the mirror, but these are whole file
// names.
const char* const checksumName[2] = {"checksum", "checksum.old"};

bool ListPath(const _storage* storage, u8 mirror, char* path)
{
    return StoragePath(storage, storage->storageName, listSuffix[mirror ? 1 : 0], path) == GK_SUCCESS;
}

bool FileIsEmpty(const char* path)
{
    // A missing file gives false, so that it is not taken for an empty list.
    struct stat st;
    return stat(path, &st) == 0 && st.st_size == 0;
}

// Digest of empty input equals the checksum file of that side.
bool ChecksumIsEmptyDigest(_cryptoLibraryInstance* instance, const _storage* storage, u8 mirror)
{
    u8 expected[STORAGE_CHECKSUM_SIZE];
    u8 empty[STORAGE_CHECKSUM_SIZE];
    // A checksum file that is missing or of the wrong size also gives false: the empty state has
    // to be proved by a matching digest.
    return ReadChecksumFile(storage->directory, mirror, expected) == GK_SUCCESS &&
           EmptyChecksum(instance, empty) == GK_SUCCESS && memcmp(expected, empty, STORAGE_CHECKSUM_SIZE) == 0;
}

bool KeyFileAsKnown(int folder, const char* name, const _storageKeyEntry* known);
u32 TakeKnownKeyFile(const _storageKeyEntry* known, _storageKeyEntry** entry, void* digest);

// Reads the lines of one list side into the storage's entries, feeding the
// digest. With tmpName the lines naming a temporary copy are accepted and the
// last one is returned there (a copy, caller frees).
u32 ReadListSide(_cryptoLibraryInstance* instance, _storage* storage, ListReader* reader, void* digest,
                 char** tmpName, const char* operation)
{
    // Holds the names taken so far, starting with the entries already in the storage, so that a
    // repeated line is noticed.
    StorageNameIndex index;
    if (!InitStorageNameIndex(&index, storage)) {
        STORAGE_ERROR(operation, "memory allocate");
        return GK_ERROR_MEMORY;
    }
    // The entries of the record's load before this one, by name.
    _storage before;
    // The index is built from a storage, so the earlier entries are put into a bare one. It
    // borrows them and must not be released as a storage.
    memset(&before, 0, sizeof before);
    before.entries = storage->previousEntries;
    StorageNameIndex previous;
    if (!InitStorageNameIndex(&previous, &before)) {
        FreeStorageNameIndex(&index);
        STORAGE_ERROR(operation, "memory allocate");
        return GK_ERROR_MEMORY;
    }
    // May be -1. The key files are then read by their full path and no earlier entry is reused.
    const int folder = OpenSafeFolder(storage->directory, 0, nullptr);
    u32 status = GK_SUCCESS;
    for (;;) {
        const char* line;
        if (ReadListLine(reader, &line) != GK_SUCCESS) {
            STORAGE_ERROR(operation, "too long line");
            status = GK_FAIL;
            break;
        }
        // A null line after a successful read is the end of the list.
        if (line == nullptr) {
            break;
        }
        char name[STORAGE_PATH_SIZE];
        strcpy(name, line);
        bool isTmp = false;
        size_t n = strlen(name);
        if (tmpName != nullptr && strstr(name, ".tmp") != nullptr) {
            // The mark must be the end of the line with a name before it: "key1.tmp" has 8
            // characters and is cut to "key1", while ".tmp" and "a.tmpb" are refused.
            if (n <= 4 || strcmp(name + n - 4, ".tmp") != 0) {
                STORAGE_ERROR(operation, "bad tmp line");
                status = GK_FAIL;
                break;
            }
            name[n - 4] = '\0';
            isTmp = true;
        }
        // Checked before the name becomes part of a path.
        if (!IsSafeKeyName(name)) {
            STORAGE_ERROR(operation, "bad key name");
            status = GK_FAIL;
            break;
        }
        // The same key listed twice would be digested twice and stand in the record twice.
        if (FindIndexedKeyEntry(&index, name) != nullptr) {
            STORAGE_ERROR(operation, "duplicate key name");
            status = GK_FAIL;
            break;
        }
        char path[STORAGE_PATH_SIZE];
        if (StoragePath(storage, name, isTmp ? ".tmp" : ".key", path) != GK_SUCCESS) {
            STORAGE_ERROR(operation, "path too long");
            status = GK_FAIL;
            break;
        }
        _storageKeyEntry* entry = nullptr;
        // The path begins with the directory, slash included, so what follows it is the name
        // relative to the held folder.
        const char* file = path + strlen(storage->directory);
        // A key file as the load before read it is not read again.
        const _storageKeyEntry* known = folder >= 0 && !isTmp ? FindIndexedKeyEntry(&previous, name) : nullptr;
        if (known != nullptr && KeyFileAsKnown(folder, file, known)) {
            // Both ways feed the same bytes to the digest at the same place in the list, so the
            // checksum does not depend on which one was taken.
            status = TakeKnownKeyFile(known, &entry, digest);
        } else {
            status = folder >= 0 ? ReadKeyFileIn(instance, folder, file, path, &entry, digest, storage->loadBegan)
                                 : ReadKeyFile(instance, path, &entry, digest);
        }
        if (status != GK_SUCCESS) {
            STORAGE_ERROR(operation, "read key file");
            break;
        }
        entry->keyName = CopyText(name);
        // The storage owns the entry once the append succeeds; before that it has to be released
        // here.
        if (entry->keyName == nullptr || !AppendIndexedKeyEntry(&index, storage, entry)) {
            FreeStorageKeyEntry(entry);
            STORAGE_ERROR(operation, "memory allocate");
            status = GK_ERROR_MEMORY;
            break;
        }
        if (isTmp) {
            // A later marked line replaces the name of an earlier one, whose copy is released
            // first.
            free(*tmpName);
            *tmpName = CopyText(name);
            if (*tmpName == nullptr) {
                status = GK_ERROR_MEMORY;
                break;
            }
        }
    }
    if (folder >= 0) {
        close(folder);
    }
    FreeStorageNameIndex(&previous);
    FreeStorageNameIndex(&index);
    return status;
}

// Where a key file that no list names is set aside, as a discarded key's is.
const char* const discardedFolder = "discarded";

// The name of a key file ("<name>.key") that the loaded list does not name,
// or false for any other entry of the folder.
bool IsUnlistedKeyFile(const StorageNameIndex* listed, int folder, const char* entry, char* name)
{
    const size_t length = strlen(entry);
    // ".key" alone has length 4 and is refused, "a.key" gives the name "a". The upper bound leaves
    // room in `name` for the terminator.
    if (length <= 4 || length - 4 >= STORAGE_PATH_SIZE || strcmp(entry + length - 4, ".key") != 0) {
        return false;
    }
    memcpy(name, entry, length - 4);
    name[length - 4] = '\0';
    struct stat st;
    // The entry itself is looked at and not what it points to, so a link that ends in ".key" stays
    // where it is.
    return IsSafeKeyName(name) && FindIndexedKeyEntry(listed, name) == nullptr &&
           fstatat(folder, entry, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// Moves the key file into the folder of discarded keys as
// "<name>.<seconds since 1970>.key" (a number added when that is taken);
// false when it stays where it is.
bool MoveAside(int folder, int aside, const char* entry, const char* name, char* target)
{
    const long long now = static_cast<long long>(time(nullptr));
    for (int n = 0; n < 100; ++n) {
        // With the name "k" and the time 1000 the tries are "k.1000.key", "k.1000-1.key" and so on
        // up to "k.1000-99.key".
        const int written = n == 0 ? snprintf(target, STORAGE_PATH_SIZE, "%s.%lld.key", name, now)
                                   : snprintf(target, STORAGE_PATH_SIZE, "%s.%lld-%d.key", name, now, n);
        if (written < 0 || written >= STORAGE_PATH_SIZE) {
            return false;
        }
        // Never over a file kept there before.
        struct stat st;
        // renameat would replace an existing file without notice, hence the look beforehand. When
        // the look fails for some other reason than a missing file, the rename decides.
        if (fstatat(aside, target, &st, AT_SYMLINK_NOFOLLOW) == 0) {
            continue;
        }
        return renameat(folder, entry, aside, target) == 0;
    }
    return false;
}

// After a successful load every key file is sound, so a temporary copy left
// by an interrupted rewrite is not needed; it may hold the key under an old
// PIN, so it is removed. With setAside, a key file that no list names (a save
// stopped between its key file and the list, which no list, record or
// discard pass accounts for) is set aside, kept whole as a discarded key's
// file is, and logged once: it is no longer there at the next load. One
// listing of the folder serves both.
void TidyLoadedFolder(_storage* storage, bool setAside)
{
    StorageNameIndex listed;
    // Tidying is extra work after a good load, so a failure here leaves the load's result as it
    // is.
    if (!InitStorageNameIndex(&listed, storage)) {
        return;
    }
    const int folder = OpenSafeFolder(storage->directory, 0, nullptr);
    if (folder < 0) {
        FreeStorageNameIndex(&listed);
        return;
    }
    // The listing gets a descriptor of its own, which closedir closes; `folder` is still needed
    // for looking up and moving entries.
    DIR* listing = fdopendir(dup(folder));
    int aside = -1;
    char name[STORAGE_PATH_SIZE];
    char target[STORAGE_PATH_SIZE];
    char message[3 * STORAGE_PATH_SIZE + 128];
    while (listing != nullptr) {
        const dirent* item = readdir(listing);
        if (item == nullptr) {
            break;
        }
        const size_t length = strlen(item->d_name);
        if (length > 4 && length - 4 < STORAGE_PATH_SIZE && strcmp(item->d_name + length - 4, ".tmp") == 0) {
            memcpy(name, item->d_name, length - 4);
            name[length - 4] = '\0';
            // A copy is removed when its key is in the loaded list. One whose name is not listed
            // is left alone.
            if (FindIndexedKeyEntry(&listed, name) != nullptr &&
                StoragePath(storage, name, ".tmp", target) == GK_SUCCESS && RemoveStorageFile(target) != GK_SUCCESS) {
                STORAGE_ERROR("load storage", "remove tmp file");
            }
            // Entries ending in ".tmp" stop here, so they are not tried as unlisted key files.
            continue;
        }
        if (!setAside || !IsUnlistedKeyFile(&listed, folder, item->d_name, name)) {
            continue;
        }
        // Opened when the first unlisted file turns up and then kept for the following ones. While
        // it cannot be opened, each further file tries again and is logged as staying.
        if (aside < 0 && StoragePath(storage, discardedFolder, nullptr, target) == GK_SUCCESS) {
            aside = OpenSafeFolder(target, 1, nullptr);
        }
        if (aside >= 0 && MoveAside(folder, aside, item->d_name, name, target)) {
            // MoveAside has written the new file name into `target`, over the folder path that was
            // there.
            snprintf(message, sizeof message,
                     "Warning: key file %s%s is in no key list (a save that was cut short): set aside as %s%s/%s\n",
                     storage->directory, item->d_name, storage->directory, discardedFolder, target);
        } else {
            snprintf(message, sizeof message, "Warning: key file %s%s is in no key list and cannot be set aside\n",
                     storage->directory, item->d_name);
        }
        WriteLog(__FILE__, __LINE__, message);
    }
    if (listing != nullptr) {
        closedir(listing);
    }
    if (aside >= 0) {
        close(aside);
    }
    close(folder);
    FreeStorageNameIndex(&listed);
}

// An add into a storage without keys stopped before its main files were
// complete: the mirror side (empty list, no mirror checksum or the digest of
// empty input) is the storage. "checksum" follows the mirror first, then the
// list file becomes empty again, so that a stop in between repeats this.
u32 RestoreEmptyStorage(_cryptoLibraryInstance* instance, _storage* storage)
{
    char path[STORAGE_PATH_SIZE];
    if (StoragePath(storage, checksumName[1], nullptr, path) != GK_SUCCESS) {
        return GK_FAIL;
    }
    u32 status;
    if (FileExists(path) == GK_SUCCESS) {
        // A mirror checksum that is not the digest of empty input means that the mirror had keys,
        // so its empty list cannot be taken as the storage.
        if (!ChecksumIsEmptyDigest(instance, storage, 1)) {
            return GK_FAIL;
        }
        status = RegenerateChecksumFile(storage, 1);
    } else {
        // Without a mirror checksum the main one has to go as well, so that both sides agree on
        // having none.
        status = StoragePath(storage, checksumName[0], nullptr, path) == GK_SUCCESS ? RemoveStorageFile(path) : GK_FAIL;
    }
    // Direction 1 copies the empty mirror list over the main list.
    return status == GK_SUCCESS ? RegenerateStorageFile(storage, 1) : status;
}

}  // namespace

// ---- Checksum ------------------------------------------------------------

u32 EmptyChecksum(_cryptoLibraryInstance* instance, u8* checksum)
{
    const _storageCrypto* crypto = GetStorageCrypto();
    u32 error = GK_SUCCESS;
    // Initialised and finished with no update between, which gives the digest of empty input.
    void* digest = crypto->digestInit(instance, &error);
    if (digest == nullptr) {
        return error;
    }
    u32 status = crypto->digestFinal(digest, checksum);
    crypto->digestFree(digest);
    return status;
}

// Computes the checksum the storage will have after a change, without changing it. For the entries
// A, B, C with B as `special` the digest covers A, specialBytes, C and then appendBytes: this
// serves a replaced key, a removed one (specialBytes null) and an added one. The order of the
// entries must be that of the written list, since ReadListSide digests the files in list order.
u32 ComputeStorageChecksum(_cryptoLibraryInstance* instance, const _storage* storage, const _storageKeyEntry* special,
                           const u8* specialBytes, u64 specialLength, const u8* appendBytes, u64 appendLength,
                           u8* checksum)
{
    const _storageCrypto* crypto = GetStorageCrypto();
    u32 error = GK_SUCCESS;
    void* digest = crypto->digestInit(instance, &error);
    if (digest == nullptr) {
        return error;
    }
    u32 status = GK_SUCCESS;
    u8* buffer = nullptr;
    u64 capacity = 0;
    for (const _storageKeyEntry* e = storage->entries; e != nullptr && status == GK_SUCCESS; e = e->next) {
        if (e == special) {
            if (specialBytes != nullptr) {
                status = crypto->digestUpdate(digest, specialBytes, specialLength);
            }
            continue;
        }
        // An entry that kept its file's bytes is digested from memory; otherwise the key file is
        // read.
        if (e->fileBytes != nullptr) {
            status = crypto->digestUpdate(digest, e->fileBytes, e->fileLength);
            continue;
        }
        char path[STORAGE_PATH_SIZE];
        if (StoragePath(storage, e->keyName, ".key", path) != GK_SUCCESS) {
            status = GK_FAIL;
            break;
        }
        FILE* f = OpenStorageFileForReading(path);
        long size;
        if (f == nullptr) {
            status = GK_FAIL;
            break;
        }
        // The size comes from seeking to the end, and the last seek returns to the start for the
        // read.
        if (fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) {
            fclose(f);
            status = GK_FAIL;
            break;
        }
        // One buffer serves the files in turn and grows when needed: sizes 100, 80 and 300
        // allocate 100, reuse it, then enlarge it to 300.
        if (static_cast<u64>(size) > capacity) {
            u8* larger = static_cast<u8*>(realloc(buffer, static_cast<size_t>(size)));
            // A failed realloc leaves the old buffer valid; it is released after the loop.
            if (larger == nullptr) {
                fclose(f);
                status = GK_ERROR_MEMORY;
                break;
            }
            buffer = larger;
            capacity = static_cast<u64>(size);
        }
        // An empty file needs no read, and the buffer may still be null then.
        size_t got = size > 0 ? fread(buffer, 1, static_cast<size_t>(size), f) : 0;
        fclose(f);
        if (got != static_cast<size_t>(size)) {
            status = GK_ERROR_MEMORY;
            break;
        }
        status = crypto->digestUpdate(digest, buffer, static_cast<u64>(size));
    }
    free(buffer);
    if (status == GK_SUCCESS && appendBytes != nullptr) {
        status = crypto->digestUpdate(digest, appendBytes, appendLength);
    }
    if (status == GK_SUCCESS) {
        status = crypto->digestFinal(digest, checksum);
    }
    crypto->digestFree(digest);
    return status;
}

// ---- Reading -------------------------------------------------------------

namespace {

// Parses the bytes of a key file read whole, feeding the digest first.
u32 TakeKeyFileBytes(u8* data, u64 length, _storageKeyEntry** entry, void* digest)
{
    // `data` is released on every path of this function, so a caller hands it over and must not
    // use it afterwards.
    if (length < STORAGE_MIN_KEY_FILE) {
        free(data);
        return GK_FAIL;
    }
    // The digest takes the raw file bytes and not the parsed fields, as ComputeStorageChecksum
    // does with fileBytes.
    u32 status = GetStorageCrypto()->digestUpdate(digest, data, length);
    if (status != GK_SUCCESS) {
        free(data);
        STORAGE_ERROR("read key file", "digest");
        return status;
    }
    status = ParseKeyRecord(data, length, entry);
    free(data);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR("read key file", "parse");
    }
    return status;
}

}  // namespace

// Reads a key file by its path. Unlike ReadKeyFileIn it keeps no file state in the entry, so the
// next load reads the file again.
u32 ReadKeyFile(_cryptoLibraryInstance* instance, const char* path, _storageKeyEntry** entry, void* digest)
{
    (void)instance;
    *entry = nullptr;
    u8* data;
    u64 length;
    u32 status = ReadWholeFile(path, &data, &length);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR("read key file", "open file");
        return status;
    }
    return TakeKeyFileBytes(data, length, entry, digest);
}

namespace {

i64 Nanoseconds(const struct timespec& time)
{
    // Widened before the multiplication: 2 seconds and 5 nanoseconds give 2000000005.
    return static_cast<i64>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// Whether the key file in the held folder is in the state the entry kept.
bool KeyFileAsKnown(int folder, const char* name, const _storageKeyEntry* known)
{
    struct stat st;
    // Device and inode notice a file put in place of the old one, size and modification time a
    // rewrite, and the mode a change of rights. The change time also moves when the modification
    // time is set by hand. A difference in one of them has the file read again.
    return known->fileStateKnown && fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           static_cast<u64>(st.st_dev) == known->fileDevice && static_cast<u64>(st.st_ino) == known->fileInode &&
           static_cast<u64>(st.st_size) == known->fileSize && static_cast<u64>(st.st_mode) == known->fileMode &&
           Nanoseconds(st.st_mtim) == known->fileModified && Nanoseconds(st.st_ctim) == known->fileChanged;
}

// Stores the fields that KeyFileAsKnown compares; a field added to one of the two belongs in the
// other and in TakeKnownKeyFile.
void KeepFileState(_storageKeyEntry* entry, const struct stat& st)
{
    entry->fileStateKnown = 1;
    entry->fileDevice = static_cast<u64>(st.st_dev);
    entry->fileInode = static_cast<u64>(st.st_ino);
    entry->fileSize = static_cast<u64>(st.st_size);
    entry->fileMode = static_cast<u64>(st.st_mode);
    entry->fileModified = Nanoseconds(st.st_mtim);
    entry->fileChanged = Nanoseconds(st.st_ctim);
}

// The entry of a key file as the load before read it: its bytes taken from
// there, fed to the digest and parsed as if read again.
u32 TakeKnownKeyFile(const _storageKeyEntry* known, _storageKeyEntry** entry, void* digest)
{
    *entry = nullptr;
    // malloc(0) may return null, which would look like a lack of memory, hence at least 1 byte.
    u8* data = static_cast<u8*>(malloc(known->fileLength > 0 ? static_cast<size_t>(known->fileLength) : 1));
    if (data == nullptr) {
        STORAGE_ERROR("read key file", "memory allocate");
        return GK_ERROR_MEMORY;
    }
    // A copy, because TakeKeyFileBytes releases what it is given while the earlier entry keeps its
    // own bytes.
    memcpy(data, known->fileBytes, static_cast<size_t>(known->fileLength));
    u32 status = TakeKeyFileBytes(data, known->fileLength, entry, digest);
    // The state is passed on from the earlier entry: ReadListSide has just found the file equal to
    // it, and the load after this one can then reuse the entry again.
    if (status == GK_SUCCESS) {
        (*entry)->fileStateKnown = 1;
        (*entry)->fileDevice = known->fileDevice;
        (*entry)->fileInode = known->fileInode;
        (*entry)->fileSize = known->fileSize;
        (*entry)->fileMode = known->fileMode;
        (*entry)->fileModified = known->fileModified;
        (*entry)->fileChanged = known->fileChanged;
    }
    return status;
}

}  // namespace

u32 ReadKeyFileIn(_cryptoLibraryInstance* instance, int folder, const char* name, const char* path,
                  _storageKeyEntry** entry, void* digest, i64 changedBefore)
{
    (void)instance;
    *entry = nullptr;
    u8* data;
    u64 length;
    struct stat st;
    // Zeroed, so that a state which is not filled in fails the regular-file test below and is not
    // kept.
    memset(&st, 0, sizeof st);
    u32 status = ReadWholeFileIn(folder, name, path, &data, &length, true, &st);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR("read key file", "open file");
        return status;
    }
    status = TakeKeyFileBytes(data, length, entry, digest);
    // A file changed within the tick in which it was read could keep its
    // times: only an older one is known by its state.
    if (status == GK_SUCCESS && S_ISREG(st.st_mode) && static_cast<u64>(st.st_size) == length &&
        IsFineChangeStamp(&st.st_ctim) && Nanoseconds(st.st_ctim) < changedBefore) {
        // Reached when the size on record equals the bytes read and the last change lies before
        // changedBefore. With changedBefore 0 no file changed since 1970 qualifies, which turns
        // the reuse off.
        KeepFileState(*entry, st);
    }
    return status;
}

u32 ReadChecksumFile(const char* directory, u8 mirror, u8* checksum)
{
    const char* name = checksumName[mirror ? 1 : 0];
    char path[STORAGE_PATH_SIZE];
    size_t d = strlen(directory);
    // The name is appended directly, so the directory must end in a slash. "checksum.old" has 12
    // characters, which allows a directory of 243; "checksum" has 8 and allows 247.
    if (d + strlen(name) > 255) {
        return GK_ERROR_BAD_ARGS;
    }
    memcpy(path, directory, d);
    strcpy(path + d, name);
    FILE* f = OpenStorageFileForReading(path);
    if (f == nullptr) {
        // The code tells which side has no checksum file that can be opened.
        return mirror ? GK_NO_CHEKSUM_OLD_FILE : GK_NO_CHEKSUM_FILE;
    }
    long size;
    if (fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0) {
        fclose(f);
        return GK_FAIL;
    }
    // A file of the wrong length cannot match, so it is reported like a wrong checksum and not
    // like a read error.
    if (size != STORAGE_CHECKSUM_SIZE) {
        fclose(f);
        return GK_BAD_MAC_VALUE;
    }
    u32 status = fseek(f, 0, SEEK_SET) == 0 && fread(checksum, 1, STORAGE_CHECKSUM_SIZE, f) == STORAGE_CHECKSUM_SIZE
                     ? GK_SUCCESS
                     : GK_FAIL;
    fclose(f);
    return status;
}

// Loads one side and verifies it against its checksum. Entries may already be in the storage when
// this fails, for example on a wrong checksum, so the caller must drop them before it tries
// another side.
u32 LoadStorageFile(_cryptoLibraryInstance* instance, _storage* storage, u8 mirror)
{
    const char* operation = "load storage file";
    char path[STORAGE_PATH_SIZE];
    if (!ListPath(storage, mirror, path)) {
        STORAGE_ERROR(operation, "path too long");
        return GK_ERROR_BAD_ARGS;
    }
    ListReader reader;
    if (!OpenListReader(&reader, path)) {
        FreeStorageKeyEntries(storage->entries);
        storage->entries = nullptr;
        if (FileExists(path) == GK_SUCCESS) {
            STORAGE_ERROR(operation, "open storage file");  // there but unreadable: never truncated
            return GK_FAIL;
        }
        // A missing list is created empty and reported with a code of its own, so
        // LoadStorageUnlocked can tell a new storage from a damaged one.
        if (WriteWholeFile(path, reinterpret_cast<const u8*>(""), 0) != GK_SUCCESS) {
            STORAGE_ERROR(operation, "create storage file");
            return GK_FAIL;
        }
        return mirror ? GK_NO_STORAGE_OLD_FILE : GK_NO_STORAGE_FILE;
    }
    // Reported before the checksum is looked at: the caller decides whether an empty list is a
    // storage without keys or the remains of a stopped write.
    if (FileIsEmpty(path)) {
        CloseListReader(&reader);
        return GK_EMPTY_STORAGE_FILE;
    }
    u8 expected[STORAGE_CHECKSUM_SIZE];
    u32 status = ReadChecksumFile(storage->directory, mirror, expected);
    if (status != GK_SUCCESS) {
        CloseListReader(&reader);
        WriteLog(__FILE__, __LINE__, "Warning: load storage file get checksum value error\n");
        return status;
    }
    const _storageCrypto* crypto = GetStorageCrypto();
    u32 error = GK_SUCCESS;
    void* digest = crypto->digestInit(instance, &error);
    if (digest == nullptr) {
        CloseListReader(&reader);
        STORAGE_ERROR(operation, "digest init");
        return error;
    }
    // With null for the name of the temporary copy, marked lines get no special treatment on this
    // path.
    status = ReadListSide(instance, storage, &reader, digest, nullptr, operation);
    CloseListReader(&reader);
    u8 actual[STORAGE_CHECKSUM_SIZE];
    if (status == GK_SUCCESS) {
        status = crypto->digestFinal(digest, actual);
    }
    // Released before the status is looked at, so that failed reads and failed digests take the
    // same way out.
    crypto->digestFree(digest);
    if (status != GK_SUCCESS) {
        return status;
    }
    if (memcmp(actual, expected, STORAGE_CHECKSUM_SIZE) != 0) {
        WriteLog(__FILE__, __LINE__, "Warning: load storage file wrong checksum error\n");
        return GK_BAD_MAC_VALUE;
    }
    return GK_SUCCESS;
}

// Looks for the mark that CopyKeyFileToTmp leaves in the mirror list. GK_SUCCESS means found and 0
// not found or not readable, so the result has to be compared with GK_SUCCESS.
u32 IsTmpFile(_storage* storage)
{
    char path[STORAGE_PATH_SIZE];
    if (!ListPath(storage, 1, path)) {
        STORAGE_ERROR("is tmp file", "path too long");
        return GK_ERROR_BAD_ARGS;
    }
    ListReader reader;
    if (!OpenListReader(&reader, path)) {
        WriteLog(__FILE__, __LINE__, "Warning: is tmp file cannot open file error\n");
        return 0;
    }
    u32 result = 0;
    const char* line;
    // A read error ends the search like the end of the list does, with the result "not found".
    while (ReadListLine(&reader, &line) == GK_SUCCESS && line != nullptr) {
        if (strstr(line, ".tmp") != nullptr) {
            result = GK_SUCCESS;
            break;
        }
    }
    CloseListReader(&reader);
    return result;
}

u32 LoadStorageWithTmpFile(_cryptoLibraryInstance* instance, _storage* storage)
{
    const char* operation = "load storage with tmp file";
    char path[STORAGE_PATH_SIZE];
    ListReader reader;
    if (!ListPath(storage, 1, path) || !OpenListReader(&reader, path)) {
        STORAGE_ERROR(operation, "open storage file");
        return GK_FAIL;
    }
    u8 expected[STORAGE_CHECKSUM_SIZE];
    // The mirror checksum still covers the old key file, and the temporary copy has those same
    // bytes. The marked mirror list with the copy in place of the key file therefore verifies
    // against it.
    u32 status = ReadChecksumFile(storage->directory, 1, expected);
    if (status != GK_SUCCESS) {
        CloseListReader(&reader);
        STORAGE_ERROR(operation, "read checksum");
        return status;
    }
    const _storageCrypto* crypto = GetStorageCrypto();
    u32 error = GK_SUCCESS;
    void* digest = crypto->digestInit(instance, &error);
    if (digest == nullptr) {
        CloseListReader(&reader);
        return error;
    }
    char* tmpName = nullptr;
    status = ReadListSide(instance, storage, &reader, digest, &tmpName, operation);
    CloseListReader(&reader);
    u8 actual[STORAGE_CHECKSUM_SIZE];
    if (status == GK_SUCCESS) {
        status = crypto->digestFinal(digest, actual);
    }
    crypto->digestFree(digest);
    if (status == GK_SUCCESS && memcmp(actual, expected, STORAGE_CHECKSUM_SIZE) != 0) {
        STORAGE_ERROR(operation, "wrong checksum");
        status = GK_BAD_MAC_VALUE;
    }
    // A list that verifies but has no marked line gives nothing to restore from.
    if (status == GK_SUCCESS && tmpName == nullptr) {
        status = GK_FAIL;
    }
    if (status != GK_SUCCESS) {
        free(tmpName);
        return status;
    }
    // The temporary copy becomes the key file again.
    char tmpPath[STORAGE_PATH_SIZE];
    char keyPath[STORAGE_PATH_SIZE];
    u8* data = nullptr;
    u64 length = 0;
    if (StoragePath(storage, tmpName, ".tmp", tmpPath) != GK_SUCCESS ||
        StoragePath(storage, tmpName, ".key", keyPath) != GK_SUCCESS) {
        status = GK_FAIL;
    } else {
        status = ReadWholeFile(tmpPath, &data, &length);
    }
    u32 check = GK_FAIL;
    // Two results have to be good: that of the writing and that of the check, which starts as
    // failed.
    if (status == GK_SUCCESS &&
        (WriteCheckedFile(keyPath, data, length, &check) != GK_SUCCESS || check != GK_SUCCESS)) {
        STORAGE_ERROR(operation, "restore key file");
        status = GK_FAIL;
    }
    free(data);
    // The main list is written from the entries just read, with no name marked. The key file came
    // first, so the list does not vouch for it before it is whole.
    if (status == GK_SUCCESS && (!ListPath(storage, 0, path) ||
                                 WriteListFile(path, storage->entries, nullptr, nullptr) != GK_SUCCESS)) {
        STORAGE_ERROR(operation, "write storage file");
        status = GK_FAIL;
    }
    // `actual` equals the mirror checksum here, as the comparison above has passed.
    if (status == GK_SUCCESS && (StoragePath(storage, checksumName[0], nullptr, path) != GK_SUCCESS ||
                                 WriteWholeFile(path, actual, STORAGE_CHECKSUM_SIZE) != GK_SUCCESS)) {
        STORAGE_ERROR(operation, "write checksum");
        status = GK_FAIL;
    }
    // The copy goes last. After a stop before this point the marked mirror list and the copy are
    // still there, and the next load can do the same again. A copy that cannot be removed does not
    // fail the load.
    if (status == GK_SUCCESS && RemoveStorageFile(tmpPath) != GK_SUCCESS) {
        STORAGE_ERROR(operation, "remove tmp file");
    }
    free(tmpName);
    return status;
}

// ---- Mirrors -------------------------------------------------------------

namespace {

// Copies a file of one side over its twin (direction 0: main to mirror).
u32 CopyToOtherSide(bool pathsFit, const char* mainPath, const char* mirrorPath, u8 direction, const char* operation)
{
    // Tested before the paths are used: when the first one does not fit, the second was not filled
    // in.
    if (!pathsFit) {
        STORAGE_ERROR(operation, "path too long");
        return GK_ERROR_BAD_ARGS;
    }
    // Direction 0 copies main to mirror, other values copy mirror to main.
    u32 status = direction == 0 ? CopyWholeFile(mainPath, mirrorPath) : CopyWholeFile(mirrorPath, mainPath);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "copy");
        return GK_FAIL;
    }
    return GK_SUCCESS;
}

}  // namespace

// Copies the list file alone. The matching checksum is left to RegenerateChecksumFile, so callers
// that want a consistent side need both calls.
u32 RegenerateStorageFile(_storage* storage, u8 direction)
{
    char mainPath[STORAGE_PATH_SIZE];
    char mirrorPath[STORAGE_PATH_SIZE];
    const bool pathsFit = ListPath(storage, 0, mainPath) && ListPath(storage, 1, mirrorPath);
    return CopyToOtherSide(pathsFit, mainPath, mirrorPath, direction, "regenerate storage file");
}

u32 RegenerateChecksumFile(_storage* storage, u8 direction)
{
    char mainPath[STORAGE_PATH_SIZE];
    char mirrorPath[STORAGE_PATH_SIZE];
    const bool pathsFit = StoragePath(storage, checksumName[0], nullptr, mainPath) == GK_SUCCESS &&
                          StoragePath(storage, checksumName[1], nullptr, mirrorPath) == GK_SUCCESS;
    return CopyToOtherSide(pathsFit, mainPath, mirrorPath, direction, "regenerate checksum file");
}

// ---- Rewrite of one key file --------------------------------------------

u32 CopyKeyFileToTmp(_cryptoLibraryInstance* instance, _storage* storage, const char* keyName)
{
    (void)instance;
    const char* operation = "copy key file";
    char keyPath[STORAGE_PATH_SIZE];
    char tmpPath[STORAGE_PATH_SIZE];
    char mirrorPath[STORAGE_PATH_SIZE];
    if (StoragePath(storage, keyName, ".key", keyPath) != GK_SUCCESS ||
        StoragePath(storage, keyName, ".tmp", tmpPath) != GK_SUCCESS || !ListPath(storage, 1, mirrorPath)) {
        STORAGE_ERROR(operation, "path too long");
        return GK_ERROR_BAD_ARGS;
    }
    // A key file without an entry is refused, because the marked list is written from the entries
    // and could not name it.
    if (FindStorageKeyEntry(storage, keyName) == nullptr) {
        STORAGE_ERROR(operation, "no key");
        return GK_NO_KEY_FILE_IN_STORAGE;
    }
    u8* data;
    u64 length;
    u32 status = ReadWholeFile(keyPath, &data, &length);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "read key file");
        return status;
    }
    // `status` receives the result of the check, while the return value tells about the writing;
    // they are handled one after the other.
    if (WriteCheckedFile(tmpPath, data, length, &status) != GK_SUCCESS) {
        free(data);
        STORAGE_ERROR(operation, "write tmp file");
        return GK_FAIL;
    }
    free(data);
    if (status != GK_SUCCESS) {
        STORAGE_ERROR(operation, "check tmp file");
        return status;
    }
    // The mirror list is marked after the copy has been written and checked, so a marked line does
    // not name a half-written copy. GK_UNKNOWN tells the caller that the mirror list itself may be
    // damaged, which is the case UndoCopyKeyFileToTmp handles.
    if (WriteListFile(mirrorPath, storage->entries, nullptr, keyName) != GK_SUCCESS) {
        STORAGE_ERROR(operation, "write storage old file");
        return GK_UNKNOWN;
    }
    return GK_SUCCESS;
}

// Puts the mirror list back from the main one after a failed marking. Other statuses pass through,
// since CopyKeyFileToTmp returns them before it touches the mirror. GK_UNKNOWN stays as it is when
// the repair works and becomes GK_FAIL when it does not.
u32 UndoCopyKeyFileToTmp(_storage* storage, u32 status)
{
    if (status != GK_UNKNOWN) {
        return status;
    }
    return RegenerateStorageFile(storage, 0) == GK_SUCCESS ? GK_UNKNOWN : GK_FAIL;
}

// Closes a rewrite whose main side is complete: the mirror follows it, and the unmarked list
// replaces the marked one before the copy is removed. With the order reversed, a stop in between
// would leave a mirror list that names a missing copy.
u32 FinishKeyFileRewrite(_storage* storage, const char* keyName, const char* operation)
{
    if (RegenerateStorageFile(storage, 0) != GK_SUCCESS || RegenerateChecksumFile(storage, 0) != GK_SUCCESS) {
        STORAGE_ERROR(operation, "regenerate storage files");
        return GK_UNKNOWN;
    }
    // The rewrite is complete: a copy that stays is only logged; the next
    // load removes it.
    char tmpPath[STORAGE_PATH_SIZE];
    if (StoragePath(storage, keyName, ".tmp", tmpPath) != GK_SUCCESS || RemoveStorageFile(tmpPath) != GK_SUCCESS) {
        STORAGE_ERROR(operation, "remove tmp file");
    }
    return GK_SUCCESS;
}

// ---- The record and its folder ------------------------------------------

namespace {

// true when the file holds exactly these bytes.
bool FileHolds(const char* path, const u8* bytes, u64 length)
{
    u8* data;
    u64 size;
    if (ReadWholeFile(path, &data, &size) != GK_SUCCESS) {
        return false;
    }
    // An empty file is compared by size alone, as there may be no buffer on either side.
    bool same = size == length && (length == 0 || memcmp(data, bytes, static_cast<size_t>(length)) == 0);
    free(data);
    return same;
}

// The folder is consistent and as this record last saw it.
bool FolderMatchesRecord(const _storage* storage)
{
    if (!storage->knownValid) {
        return false;
    }
    char path[STORAGE_PATH_SIZE];
    // Both sides are compared with the bytes remembered from the main one, so a mirror that
    // differs from it leads to a reload too.
    for (u8 mirror = 0; mirror < 2; ++mirror) {
        if (!ListPath(storage, mirror, path) || !FileHolds(path, storage->knownList, storage->knownListLength) ||
            StoragePath(storage, checksumName[mirror], nullptr, path) != GK_SUCCESS) {
            return false;
        }
        // If the record remembers no checksum file, there must be none; one that has appeared
        // since counts as a difference.
        if (storage->knownHasChecksum ? !FileHolds(path, storage->knownChecksum, STORAGE_CHECKSUM_SIZE)
                                      : FileExists(path) == GK_SUCCESS) {
            return false;
        }
    }
    return true;
}

// Files of a storage made before its files were created 0600.
void MakeStorageFilesPrivate(const _storage* storage)
{
    char path[STORAGE_PATH_SIZE];
    // Takes `path` by reference, so it works on whichever path was built last.
    auto tighten = [&path]() {
        FILE* f = OpenStorageFileForReading(path);
        if (f == nullptr) {
            return;
        }
        struct stat st;
        // 077 are the rights of group and others: 0644 leaves 044 and is changed, 0600 leaves 0
        // and is not. The change goes through the open descriptor, and a failure is logged without
        // failing the load.
        if (fstat(fileno(f), &st) == 0 && (st.st_mode & 077) != 0 && fchmod(fileno(f), 0600) != 0) {
            STORAGE_ERROR("load storage", "make file private");
        }
        fclose(f);
    };
    for (u8 mirror = 0; mirror < 2; ++mirror) {
        if (ListPath(storage, mirror, path)) {
            tighten();
        }
        if (StoragePath(storage, checksumName[mirror], nullptr, path) == GK_SUCCESS) {
            tighten();
        }
    }
    // Key files are made private as the load reads them (ReadKeyFileIn).
}

// Loads the folder into a scratch record and takes its entries; on failure
// the record keeps its entries and forgets the folder state.
u32 ReloadStorageRecord(_cryptoLibraryInstance* instance, _storage* storage)
{
    _storage scratch;
    memset(&scratch, 0, sizeof scratch);
    // The names are borrowed from the real record, so of the scratch record the entries alone may
    // be released.
    scratch.directory = storage->directory;
    scratch.storageName = storage->storageName;
    u32 status = LoadStorageUnlocked(instance, &scratch);
    if (status != GK_SUCCESS) {
        // A main side that verifies on its own is what the folder holds, also
        // when its mirrors could not be written back (a full disk): the write
        // goes on from it and writes the mirrors itself.
        FreeStorageKeyEntries(scratch.entries);
        // Cleared because LoadStorageFile releases or extends whatever entries it finds here.
        scratch.entries = nullptr;
        if (LoadStorageFile(instance, &scratch, 0) == GK_SUCCESS) {
            status = GK_SUCCESS;
        }
    }
    if (status != GK_SUCCESS) {
        FreeStorageKeyEntries(scratch.entries);
        // The record's own entries stay usable for reading, but the next write has to load the
        // folder again first.
        ForgetFolderState(storage);
        return status;
    }
    FreeStorageKeyEntries(storage->entries);
    // The entries now belong to the record, and the scratch record is left without a release.
    storage->entries = scratch.entries;
    RememberFolderState(storage);
    return GK_SUCCESS;
}

}  // namespace

// Marks the remembered folder state as unknown, so that FolderMatchesRecord fails and the next
// write reloads. The entries and the loaded flag are not touched. It also serves to release a
// half-read state.
void ForgetFolderState(_storage* storage)
{
    free(storage->knownList);
    storage->knownList = nullptr;
    storage->knownListLength = 0;
    storage->knownHasChecksum = 0;
    storage->knownValid = 0;
}

void RememberFolderState(_storage* storage)
{
    // Releases the list remembered before, whose pointer the read below overwrites.
    ForgetFolderState(storage);
    char path[STORAGE_PATH_SIZE];
    if (!ListPath(storage, 0, path) ||
        ReadWholeFile(path, &storage->knownList, &storage->knownListLength) != GK_SUCCESS ||
        StoragePath(storage, checksumName[0], nullptr, path) != GK_SUCCESS) {
        ForgetFolderState(storage);
        return;
    }
    // Having no checksum file is a state of its own and is remembered as such, not treated as an
    // error.
    if (FileExists(path) == GK_SUCCESS) {
        u8* data;
        u64 size;
        if (ReadWholeFile(path, &data, &size) != GK_SUCCESS || size != STORAGE_CHECKSUM_SIZE) {
            free(data);
            ForgetFolderState(storage);
            return;
        }
        memcpy(storage->knownChecksum, data, STORAGE_CHECKSUM_SIZE);
        free(data);
        storage->knownHasChecksum = 1;
    }
    // Set last, so that a state read only in part does not count as known.
    storage->knownValid = 1;
}

// Opens a write: takes the lock, brings the record up to date with the folder and returns the lock
// with the count of file changes so far. After success the caller must pass both to
// EndStorageWrite. After a failure the lock is not held and *lock is -1.
u32 BeginStorageWrite(_cryptoLibraryInstance* instance, _storage* storage, const char* operation, int* lock,
                      u64* changes)
{
    *lock = -1;
    // LoadStorage must have succeeded before; a reset or failed load leaves the flag at 0.
    if (!storage->loaded) {
        STORAGE_ERROR(operation, "storage not loaded");
        return GK_ERROR_CONTEXT;
    }
    u32 status;
    int fd = LockStorageFolder(storage, &status);
    if (fd < 0) {
        STORAGE_ERROR(operation, "lock storage");
        return status;
    }
    // Another process may have written the folder since this record last saw it, and writing from
    // stale entries would undo its changes. The reload writes files as well, so the change count
    // is taken after it.
    if (!FolderMatchesRecord(storage) && ReloadStorageRecord(instance, storage) != GK_SUCCESS) {
        UnlockStorageFolder(fd);
        STORAGE_ERROR(operation, "reload storage");
        return GK_FAIL;
    }
    *changes = StorageFileChanges();
    *lock = fd;
    return GK_SUCCESS;
}

// Ends what BeginStorageWrite began and hands back the status it was given, also when the reload
// after a failed write fails.
u32 EndStorageWrite(_cryptoLibraryInstance* instance, _storage* storage, u32 status, int lock, u64 changes)
{
    if (status == GK_SUCCESS) {
        RememberFolderState(storage);
    } else if (StorageFileChanges() != changes) {
        // The write failed after files had changed, so the record may no longer fit the folder and
        // is loaded again. With an unchanged count the remembered state stays.
        ForgetFolderState(storage);
        if (ReloadStorageRecord(instance, storage) != GK_SUCCESS) {
            STORAGE_ERROR("storage write", "reload storage");
        }
    }
    // Released last, because remembering and reloading both read the folder.
    UnlockStorageFolder(lock);
    return status;
}

// ---- Exports -------------------------------------------------------------

_storage* CreateStorageInstance(const char* directory, const char* storageName, uint32_t* error)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return nullptr;
    }
    // Without a place for the error code the reason can only be logged.
    if (error == nullptr) {
        STORAGE_ERROR("create storage", "cannot return error code");
        return nullptr;
    }
    *error = GK_SUCCESS;
    // The 5 covers a slash that may be added and the suffix ".old": a directory of 240 and a name
    // of 10 characters give exactly 255 and pass, one character more does not.
    if (directory == nullptr || storageName == nullptr || DirectoryExists(directory) != GK_SUCCESS ||
        strlen(directory) + strlen(storageName) + 5 > 255 || !IsPlainStorageName(storageName)) {
        STORAGE_ERROR("create storage", "bad args");
        *error = GK_ERROR_BAD_ARGS;
        return nullptr;
    }
    size_t d = strlen(directory);
    bool slash = d > 0 && directory[d - 1] == '/';
    _storage* storage = static_cast<_storage*>(calloc(1, sizeof(_storage)));
    // Two bytes more than the text, for the slash and the terminator: "keys" has length 4, takes 6
    // bytes and becomes "keys/".
    char* dir = static_cast<char*>(malloc(d + 2));
    char* name = CopyText(storageName);
    if (storage == nullptr || dir == nullptr || name == nullptr) {
        free(storage);
        free(dir);
        free(name);
        STORAGE_ERROR("create storage", "memory allocate");
        *error = GK_ERROR_MEMORY;
        return nullptr;
    }
    memcpy(dir, directory, d);
    if (!slash) {
        // Code such as ReadChecksumFile appends names straight to the directory and relies on this
        // slash.
        dir[d++] = '/';
    }
    dir[d] = '\0';
    storage->directory = dir;
    storage->storageName = name;
    return storage;
}

// Drops the entries and the remembered state but keeps directory and name, so the storage can be
// loaded again. BeginStorageWrite refuses it until then.
void ResetStorage(_storage* storage)
{
    GK_EXPORT_ENTRY();
    if (storage == nullptr) {
        return;
    }
    FreeStorageKeyEntries(storage->entries);
    storage->entries = nullptr;
    storage->loaded = 0;
    ForgetFolderState(storage);
}

void FreeStorage(_storage* storage)
{
    GK_EXPORT_ENTRY();
    if (storage == nullptr) {
        return;
    }
    FreeStorageKeyEntries(storage->entries);
    // The remembered list is a separate buffer of the record; the remembered checksum lies inside
    // the record and goes with it.
    free(storage->knownList);
    free(storage->directory);
    free(storage->storageName);
    free(storage);
}

// Copies list and checksum from one side to the other without locking, so the caller must hold the
// folder lock. The source side is only read, so a stop between the two copies leaves it intact for
// the next load.
u32 RegenerateStorageFilesUnlocked(_storage* storage, u8 direction)
{
    u32 status = RegenerateStorageFile(storage, direction);
    if (status != GK_SUCCESS) {
        return status;
    }
    return RegenerateChecksumFile(storage, direction);
}

uint32_t RegenerateStorageFiles(_storage* storage, uint8_t direction)
{
    GK_EXPORT_ENTRY();
    if (storage == nullptr || storage->directory == nullptr || storage->storageName == nullptr) {
        return GK_ERROR_BAD_ARGS;
    }
    u32 status;
    // The copies must not mix with another process's write. A failed lock has put its reason into
    // `status`.
    int lock = LockStorageFolder(storage, &status);
    if (lock < 0) {
        STORAGE_ERROR("regenerate storage files", "lock storage");
        return status;
    }
    status = RegenerateStorageFilesUnlocked(storage, direction);
    // The copied files are not what this record last saw.
    ForgetFolderState(storage);
    UnlockStorageFolder(lock);
    return status;
}

namespace {

// LoadStorage; a key file that `known`'s last load of the same folder read in
// the state the file still has is taken from `known` (which stays as it is).
u32 LoadStorageKnowing(_cryptoLibraryInstance* instance, _storage* storage, const _storage* known)
{
    const char* operation = "load storage";
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (instance == nullptr || storage == nullptr) {
        STORAGE_ERROR(operation, "bad args");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        STORAGE_ERROR(operation, "library init");
        return GK_ERROR_BAD_ARGS;
    }
    if (storage->directory == nullptr || storage->storageName == nullptr) {
        STORAGE_ERROR(operation, "bad args");
        return GK_ERROR_BAD_ARGS;
    }
    if (DirectoryExists(storage->directory) != GK_SUCCESS) {
        STORAGE_ERROR(operation, "no storage dir");
        return GK_NO_STORAGE_DIR;
    }
    // Here 4 is enough where CreateStorageInstance adds 5, because the directory already has its
    // slash; ".old" is what remains.
    if (strlen(storage->directory) + strlen(storage->storageName) + 4 > 255) {
        STORAGE_ERROR(operation, "path too long");
        return GK_ERROR_BAD_ARGS;
    }
    // The entries of the load before stay until this one has read the
    // folder: a key file it finds as that load read it is not read again.
    _storageKeyEntry* previous = storage->entries;
    // Detached first, or ResetStorage would release the entries that this load wants to reuse.
    storage->entries = nullptr;
    ResetStorage(storage);
    u32 status;
    int lock = LockStorageFolder(storage, &status);
    if (lock < 0) {
        FreeStorageKeyEntries(previous);
        STORAGE_ERROR(operation, "lock storage");
        return status;
    }
    MakeStorageFolderPrivate(storage);
    // The clock that stamps files, read before any file of the load is;
    // none (nothing known by its state) where the stamps tell too little.
    struct timespec began;
    const int held = OpenSafeFolder(storage->directory, 0, nullptr);
    const bool fine = held >= 0 && StampsChangesFinely(held);
    if (held >= 0) {
        close(held);
    }
    storage->loadBegan = fine && clock_gettime(CLOCK_REALTIME_COARSE, &began) == 0 ? Nanoseconds(began) : 0;
    // Entries of another record are of use only for the same folder, compared by its text. The
    // storage itself does not count as `known`: its entries have just been moved to `previous`.
    const bool besideKnown = known != nullptr && known != storage && known->directory != nullptr &&
                             strcmp(known->directory, storage->directory) == 0;
    // A borrowed pointer for ReadListSide to look names up in; the entries still belong to `known`
    // or to `previous`.
    storage->previousEntries = besideKnown ? known->entries : previous;
    status = LoadStorageUnlocked(instance, storage, true);
    // Cleared before `previous` is released, so that the storage keeps no pointer to freed
    // entries.
    storage->previousEntries = nullptr;
    storage->loadBegan = 0;
    FreeStorageKeyEntries(previous);
    if (status == GK_SUCCESS) {
        // Set after success only. After a failure the storage has no entries and cannot be written
        // to.
        storage->loaded = 1;
        RememberFolderState(storage);
        MakeStorageFilesPrivate(storage);
    }
    UnlockStorageFolder(lock);
    return status;
}

}  // namespace

uint32_t LoadStorage(_cryptoLibraryInstance* instance, _storage* storage)
{
    GK_EXPORT_ENTRY();
    return LoadStorageKnowing(instance, storage, nullptr);
}

uint32_t LoadStorageBeside(_cryptoLibraryInstance* instance, _storage* storage, const _storage* known)
{
    GK_EXPORT_ENTRY();
    // Lets a fresh record profit from one already loaded: key files unchanged since then are taken
    // from its entries.
    return LoadStorageKnowing(instance, storage, known);
}

namespace {

// Writes both files again from the side that loaded and tidies the folder
// (TidyLoadedFolder); a storage that cannot be written back is not kept
// half-loaded.
u32 KeepLoadedSide(_storage* storage, int side, bool setAside)
{
    // The side number doubles as the copy direction: side 0 is copied over the mirror, side 1 over
    // the main files.
    if (RegenerateStorageFilesUnlocked(storage, side) != GK_SUCCESS) {
        ResetStorage(storage);
        STORAGE_ERROR("load storage", "regenerate storage files");
        return GK_FAIL;
    }
    // Follows the copying, because after it neither list names a temporary copy any more and such
    // files can go.
    TidyLoadedFolder(storage, setAside);
    return GK_SUCCESS;
}

}  // namespace

// Finds the side that can be used and makes both sides equal to it. The caller holds the folder
// lock. The order is main side, temporary copy, mirror, and last the states that stand for a
// storage without keys.
u32 LoadStorageUnlocked(_cryptoLibraryInstance* instance, _storage* storage, bool setAside)
{
    const char* operation = "load storage";
    // Does not touch previousEntries or loadBegan, so what LoadStorageKnowing has set up serves
    // all tries below.
    ResetStorage(storage);

    u32 mainSide = LoadStorageFile(instance, storage, 0);
    if (mainSide == GK_SUCCESS ||
        (mainSide == GK_EMPTY_STORAGE_FILE && ChecksumIsEmptyDigest(instance, storage, 0))) {
        return KeepLoadedSide(storage, 0, setAside);
    }
    // Tried before the plain mirror, because a marked mirror list belongs to an interrupted
    // rewrite and needs the copy read in place of the key file.
    if (IsTmpFile(storage) == GK_SUCCESS) {
        ResetStorage(storage);
        if (LoadStorageWithTmpFile(instance, storage) != GK_SUCCESS) {
            ResetStorage(storage);
            STORAGE_ERROR(operation, "load storage with tmp file");
            return GK_FAIL;
        }
        // Side 0, as the restore has just written the main list and checksum; the copying then
        // takes the mark out of the mirror list.
        return KeepLoadedSide(storage, 0, setAside);
    }
    // Entries read before the main side failed must go, or the mirror's lines would be refused as
    // duplicates.
    ResetStorage(storage);
    u32 mirrorSide = LoadStorageFile(instance, storage, 1);
    if (mirrorSide == GK_SUCCESS) {
        return KeepLoadedSide(storage, 1, setAside);
    }
    ResetStorage(storage);
    // A storage without keys has no leftover copy to remove.
    if ((mainSide == GK_NO_STORAGE_FILE && mirrorSide == GK_NO_STORAGE_OLD_FILE) ||
        (mainSide == GK_EMPTY_STORAGE_FILE && mirrorSide == GK_EMPTY_STORAGE_FILE) ||
        (mirrorSide == GK_EMPTY_STORAGE_FILE && mainSide != GK_NO_STORAGE_FILE &&
         mainSide != GK_EMPTY_STORAGE_FILE && RestoreEmptyStorage(instance, storage) == GK_SUCCESS)) {
        // Nothing was loaded, so with an empty list each regular key file with an acceptable name
        // counts as unlisted and is set aside.
        if (setAside) {
            TidyLoadedFolder(storage, true);
        }
        return GK_SUCCESS;
    }
    // The storage was reset after the last try, so the caller gets it without entries.
    STORAGE_ERROR(operation, "no usable storage file");
    return GK_FAIL;
}
