// Key storage: names, paths, file writes with checked results, list files.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../CryptoLibrary/Kernel/Library.h"
#include "safefiles/SafeFiles.h"
#include "../CryptoLibrary/EngineUtils.h"
#include "KeyStorage.h"

namespace {

// Does the file work of a key storage and keeps its chain of key entries in memory. Content
// writes, copies and list files all end in WriteFileBytes and deletions in RemoveStorageFile; both
// count the attempt, ask the fault hook, sync to disk and then notify the file hook. List files
// are built from the entry chain by WriteListFile and read back line by line through a ListReader.
// The routines that write do not take the folder lock themselves, so a caller that needs exclusion
// holds LockStorageFolder's descriptor around them. The last part links entries in order and finds
// them by name, either by walking the chain or through a hash index laid over it.
gostkern_internal::StorageFileHook fileHook = nullptr;
gostkern_internal::StorageFaultHook faultHook = nullptr;
bool syncWrites = true;
long lockWaitMs = STORAGE_LOCK_WAIT_MS;
// Counts attempts, not successes, and is raised before the file is touched, so two equal readings
// on a thread mean that no write or deletion was started between them.
thread_local u64 fileChanges = 0;

void Notify(u32 phase, const char* path)
{
    if (fileHook != nullptr) {
        fileHook(phase, path);
    }
}

// True when the test seam makes this call fail.
bool Faulted(u32 call, const char* path)
{
    if (faultHook != nullptr && faultHook(call, path)) {
        // Gives code that looks at errno a plain I/O error in place of a value left by some
        // earlier call.
        errno = EIO;
        return true;
    }
    return false;
}

// Succeeds only when every byte was taken by write(); a short write moves data forward and goes on
// with the rest. An empty half returns before the fault hook is asked.
bool WriteAll(int fd, const char* path, const u8* data, u64 length)
{
    if (length == 0) {
        return true;
    }
    if (Faulted(gostkern_internal::FILE_CALL_WRITE, path)) {
        // A short write: half of the bytes reach the file.
        ssize_t part = write(fd, data, static_cast<size_t>(length / 2));
        (void)part;
        return false;
    }
    while (length > 0) {
        ssize_t n = write(fd, data, static_cast<size_t>(length));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        // A return of 0 for a non-empty request counts as a failure, otherwise the loop could spin
        // without progress.
        if (n <= 0) {
            return false;
        }
        data += n;
        length -= static_cast<u64>(n);
    }
    return true;
}

// The folder that holds path, walked safely (see SafeFiles.h), and the
// file's name in it. Closes the folder on every way out.
struct FolderOfPath {
    int fd = -1;
    const char* name = nullptr;
    explicit FolderOfPath(const char* path) { fd = OpenFolderOf(path, &name, nullptr); }
    ~FolderOfPath()
    {
        if (fd >= 0) {
            close(fd);
        }
    }
    // A copy would close the same descriptor a second time, perhaps after the number was reused
    // for another file.
    FolderOfPath(const FolderOfPath&) = delete;
    FolderOfPath& operator=(const FolderOfPath&) = delete;
};

// fsync of the folder that holds path.
bool SyncFolder(int folder, const char* path)
{
    if (Faulted(gostkern_internal::FILE_CALL_DIR_SYNC, path)) {
        return false;
    }
    return !syncWrites || fsync(folder) == 0;
}

// A key file stays 0600 whatever mode it was found with; closes fd on failure.
bool KeepOwnerOnly(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || ((st.st_mode & 07777) != 0600 && fchmod(fd, 0600) != 0)) {
        close(fd);
        return false;
    }
    return true;
}

// Creates or truncates the file, 0600. *created tells whether it is new.
int OpenForWriting(int folder, const char* name, const char* path, bool* created)
{
    ++fileChanges;
    if (Faulted(gostkern_internal::FILE_CALL_OPEN, path)) {
        return -1;
    }
    int made = 0;
    int fd = OpenInFolderForWriting(folder, name, O_WRONLY | O_TRUNC, 0600, &made, nullptr);
    *created = made != 0;
    if (fd < 0) {
        return -1;
    }
    if (!KeepOwnerOnly(fd)) {
        return -1;
    }
    return fd;
}

// Writes the bytes in two halves so that a test can stop between them.
// With `check`, reads the file back from the same folder descriptor.
u32 WriteFileBytes(const char* path, const u8* data, u64 length, u32* check = nullptr)
{
    FolderOfPath folder(path);
    if (folder.fd < 0) {
        // OpenForWriting, which normally counts the attempt, is not reached on this path.
        ++fileChanges;
        return GK_FAIL;
    }
    bool created = false;
    int fd = OpenForWriting(folder.fd, folder.name, path, &created);
    if (fd < 0) {
        return GK_FAIL;
    }
    // For 5 bytes the halves are 2 and 3. For a single byte the first half is empty, so phase 1 is
    // not notified.
    u64 half = length / 2;
    bool ok = WriteAll(fd, path, data, half);
    if (ok && half > 0) {
        Notify(1, path);
    }
    // fsync reports a failed write-back, and keeps the order of the writes
    // that recovery relies on.
    ok = ok && WriteAll(fd, path, data + half, length - half) && !Faulted(gostkern_internal::FILE_CALL_SYNC, path) &&
         (!syncWrites || fsync(fd) == 0);
    // close() comes first in the condition so that the descriptor is released even when the hook
    // then makes the call fail, or when an earlier step already failed.
    if (close(fd) != 0 || Faulted(gostkern_internal::FILE_CALL_CLOSE, path)) {
        ok = false;
    }
    // A new file's name reaches the disk before any later step names it.
    if (ok && created && !SyncFolder(folder.fd, path)) {
        ok = false;
    }
    if (!ok) {
        return GK_FAIL;
    }
    Notify(2, path);
    if (check != nullptr) {
        *check = CheckFileWrittenAt(folder.fd, folder.name, data, length);
    }
    return GK_SUCCESS;
}

}  // namespace

namespace gostkern_internal {
void SetStorageFileHook(StorageFileHook hook) { fileHook = hook; }
void SetStorageSync(bool sync) { syncWrites = sync; }
void SetStorageFaultHook(StorageFaultHook hook) { faultHook = hook; }
void SetStorageLockWait(u32 ms) { lockWaitMs = ms != 0 ? static_cast<long>(ms) : STORAGE_LOCK_WAIT_MS; }
}

// The file for binary reading, never through a link, or null.
FILE* OpenStorageFileForReading(const char* path)
{
    const char* name;
    int folder = OpenFolderOf(path, &name, nullptr);
    if (folder < 0) {
        return nullptr;
    }
    int fd = OpenInFolderForReading(folder, name, nullptr);
    // The open file does not depend on the folder descriptor, which can go at once whether or not
    // the open succeeded.
    close(folder);
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    // fdopen takes over the descriptor only on success; after a failure it still has to be closed
    // here.
    if (f == nullptr && fd >= 0) {
        close(fd);
    }
    return f;
}

u64 StorageFileChanges(void) { return fileChanges; }

void StorageLogError(const char* source, u32 line, const char* operation, const char* problem)
{
    // Longer messages are cut to 199 characters, which drops the closing word and the line feed.
    char message[200];
    snprintf(message, sizeof message, "Error: %s %s error\n", operation, problem);
    WriteLog(source, line, message);
}

bool IsPlainStorageName(const char* name)
{
    static const char* const reserved[] = {"checksum", "checksum.old", STORAGE_LOCK_NAME};
    if (name == nullptr || name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
        strchr(name, '/') != nullptr) {
        return false;
    }
    for (const char* r : reserved) {
        if (strcmp(name, r) == 0) {
            return false;
        }
    }
    size_t n = strlen(name);
    // Names under 4 characters cannot hold either ending, and the length test keeps name + n - 4
    // inside the string. "a.key" has n = 5, is compared from index 1 and refused; "key" passes.
    return n < 4 || (strcmp(name + n - 4, ".key") != 0 && strcmp(name + n - 4, ".tmp") != 0);
}

bool IsSafeKeyName(const char* name)
{
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
    // Leaving out "/", ".", CR and LF keeps a name inside the folder and on one list line, and
    // means that no key name can itself end in ".tmp", the mark WriteListFile puts on a line.
    for (const char* p = name; *p != '\0'; ++p) {
        char c = *p;
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
                  c == '-' || c == '|' || c == '=';
        if (!ok) {
            return false;
        }
    }
    return true;
}

u32 StoragePath(const _storage* storage, const char* name, const char* suffix, char* out)
{
    size_t d = strlen(storage->directory);
    size_t n = strlen(name);
    size_t s = suffix != nullptr ? strlen(suffix) : 0;
    // Each test subtracts only what the tests before it proved to fit, so nothing wraps below
    // zero. With a directory of 200 and a name of 50, a suffix of 5 gives exactly 255 and passes;
    // 6 is refused before out is touched.
    if (d > STORAGE_PATH_SIZE - 1 || n > STORAGE_PATH_SIZE - 1 - d || s > STORAGE_PATH_SIZE - 1 - d - n) {
        return GK_ERROR_BAD_ARGS;
    }
    memcpy(out, storage->directory, d);
    memcpy(out + d, name, n);
    if (s > 0) {
        memcpy(out + d + n, suffix, s);
    }
    out[d + n + s] = '\0';
    return GK_SUCCESS;
}

bool NewKeyPathsFit(const _storage* storage, const char* keyName)
{
    size_t d = strlen(storage->directory);
    size_t s = strlen(storage->storageName);
    size_t k = strlen(keyName);
    size_t m = s > k ? s : k;
    // 12 is the length of "checksum.old" and of "storage.lock"; 4 leaves room for an ending such
    // as ".key" or ".tmp". A directory of 244 with names of 3 passes the first test (251) but
    // fails the second (256).
    return d + m + 4 <= 255 && d + 12 <= 255;
}

bool StorageFilePathsFit(const _storage* storage)
{
    size_t d = strlen(storage->directory);
    size_t s = strlen(storage->storageName) + 4;
    return d + (s > 12 ? s : 12) <= 255;
}

bool KeyFilePathFits(const _storage* storage, const char* keyName)
{
    return strlen(storage->directory) + strlen(keyName) + 4 <= 255;
}

u32 ReadWholeFile(const char* path, u8** data, u64* length)
{
    *data = nullptr;
    *length = 0;
    const char* name;
    if (Faulted(gostkern_internal::FILE_CALL_READ, path)) {
        return GK_FAIL;
    }
    int folder = OpenFolderOf(path, &name, nullptr);
    if (folder < 0) {
        return GK_FAIL;
    }
    // The null path keeps the fault hook, already asked above, from being asked twice for one
    // read.
    u32 status = ReadWholeFileIn(folder, name, nullptr, data, length, false);
    close(folder);
    return status;
}

// The caller frees *data after success; on failure it stays null with length 0. The size is taken
// once from fstat, so a file that shrinks meanwhile gives GK_FAIL, and bytes added after that are
// not read.
u32 ReadWholeFileIn(int folder, const char* name, const char* path, u8** data, u64* length, bool keepPrivate,
                    struct stat* state)
{
    *data = nullptr;
    *length = 0;
    if (path != nullptr && Faulted(gostkern_internal::FILE_CALL_READ, path)) {
        return GK_FAIL;
    }
    // Never through a link, never blocked by a FIFO: regular files only.
    int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return GK_FAIL;
    }
    struct stat info;
    if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0) {
        close(fd);
        return GK_FAIL;
    }
    if (state != nullptr) {
        *state = info;
    }
    // A key file of a storage made before its files were created 0600.
    if (keepPrivate && (info.st_mode & 077) != 0) {
        // A mode that cannot be changed is only logged and the read goes on; the state is cleared
        // in either case.
        if (fchmod(fd, 0600) != 0) {
            STORAGE_ERROR("load storage", "make file private");
        }
        // Its state is not the one read here any more: none is given.
        if (state != nullptr) {
            memset(state, 0, sizeof *state);
        }
    }
    const size_t size = static_cast<size_t>(info.st_size);
    // An empty file still gets a one-byte buffer, so malloc(0) returning null is not mistaken for
    // lack of memory and success yields a non-null pointer.
    u8* buffer = static_cast<u8*>(malloc(size > 0 ? size : 1));
    if (buffer == nullptr) {
        close(fd);
        return GK_ERROR_MEMORY;
    }
    size_t got = 0;
    while (got < size) {
        ssize_t n = read(fd, buffer + got, size - got);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            break;
        }
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (got != size) {
        free(buffer);
        return GK_FAIL;
    }
    *data = buffer;
    *length = static_cast<u64>(size);
    return GK_SUCCESS;
}

u32 WriteWholeFile(const char* path, const u8* data, u64 length) { return WriteFileBytes(path, data, length); }

// The return value tells whether the write finished, *check what the comparison found, and both
// must be looked at: a mismatch still returns success here. *check starts as GK_FAIL so that a
// failed write does not leave it unset.
u32 WriteCheckedFile(const char* path, const u8* data, u64 length, u32* check)
{
    *check = GK_FAIL;
    return WriteFileBytes(path, data, length, check);
}

// The source is completely in memory before the target is opened, so a source that cannot be read
// leaves the target untouched.
u32 CopyWholeFile(const char* from, const char* to)
{
    u8* data;
    u64 length;
    u32 status = ReadWholeFile(from, &data, &length);
    if (status != GK_SUCCESS) {
        return status;
    }
    status = WriteFileBytes(to, data, length);
    free(data);
    return status;
}

u32 RemoveStorageFile(const char* path)
{
    ++fileChanges;
    if (Faulted(gostkern_internal::FILE_CALL_REMOVE, path)) {
        return GK_FAIL;
    }
    FolderOfPath folder(path);
    if (folder.fd < 0) {
        // A missing folder means the file is missing too, which counts as deleted.
        return errno == ENOENT ? GK_SUCCESS : GK_FAIL;
    }
    if (unlinkat(folder.fd, folder.name, 0) != 0) {
        // When the file was already absent nothing changed, so neither the folder sync nor the
        // notification takes place.
        return errno == ENOENT ? GK_SUCCESS : GK_FAIL;
    }
    // The name is already gone from the folder at this point; the failure says only that the
    // deletion may not have reached the disk.
    if (!SyncFolder(folder.fd, path)) {
        return GK_FAIL;
    }
    Notify(2, path);
    return GK_SUCCESS;
}

// The returned descriptor is the lock itself: it must stay open for as long as the lock is needed
// and go to UnlockStorageFolder afterwards. *status is set to GK_FAIL early so that the later
// exits need only return -1.
int LockStorageFolder(const _storage* storage, u32* status)
{
    char path[STORAGE_PATH_SIZE];
    if (StoragePath(storage, STORAGE_LOCK_NAME, nullptr, path) != GK_SUCCESS) {
        *status = GK_ERROR_BAD_ARGS;
        return -1;
    }
    *status = GK_FAIL;
    if (Faulted(gostkern_internal::FILE_CALL_LOCK, path)) {
        return -1;
    }
    int fd = -1;
    {
        // The inner block closes the folder descriptor before the wait, which may be long.
        FolderOfPath folder(path);
        if (folder.fd < 0) {
            return -1;
        }
        fd = OpenInFolderForWriting(folder.fd, folder.name, O_RDWR, 0600, nullptr, nullptr);
    }
    if (fd < 0) {
        return -1;
    }
    if (!KeepOwnerOnly(fd)) {
        return -1;
    }
    // Waits for the other process's call to end, but not for ever: a peer
    // that hangs holding the lock makes the call fail.
    const long stepMs[] = {1, 2, 5, 10, 20};
    long waitedMs = 0;
    // Tries without blocking, then pauses 1, 2, 5, 10 and from then on 20 ms. The limit is tested
    // before each pause: with a limit of 30 the sums are 1, 3, 8, 18, 38, and the try after 38 is
    // the last. The sums count requested pauses, so the real wait can differ somewhat.
    for (unsigned tries = 0; flock(fd, LOCK_EX | LOCK_NB) != 0; ++tries) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || waitedMs >= lockWaitMs) {
            close(fd);
            return -1;
        }
        long ms = stepMs[tries < 4 ? tries : 4];
        struct timespec pause = {0, ms * 1000000L};
        nanosleep(&pause, nullptr);
        waitedMs += ms;
    }
    *status = GK_SUCCESS;
    return fd;
}

void UnlockStorageFolder(int lock)
{
    // Accepts the -1 of a failed lock. The explicit LOCK_UN releases the lock even if a forked
    // child still holds a copy of the descriptor, where close() alone would not.
    if (lock >= 0) {
        flock(lock, LOCK_UN);
        close(lock);
    }
}

void MakeStorageFolderPrivate(const _storage* storage)
{
    int folder = OpenSafeFolder(storage->directory, 0, nullptr);
    if (folder < 0) {
        return;
    }
    struct stat st;
    // Best effort, since nothing is returned. A folder of the caller's own at 0755 becomes 0700;
    // one at 01777 has the sticky bit and is left alone, as is a folder of another user.
    if (fstat(folder, &st) == 0 && st.st_uid == geteuid() && (st.st_mode & S_ISVTX) == 0 &&
        (st.st_mode & 07777) != 0700 && fchmod(folder, 0700) != 0) {
        STORAGE_ERROR("load storage", "make folder private");
    }
    close(folder);
}

u32 WriteListFile(const char* path, const _storageKeyEntry* entries, const char* extraName, const char* tmpName)
{
    // This pass must add up exactly what the loop below copies, as the buffer has no slack. The
    // entry "k1" takes 4 bytes, or 8 when it is the one that gets ".tmp".
    u64 length = 0;
    for (const _storageKeyEntry* e = entries; e != nullptr; e = e->next) {
        length += strlen(e->keyName) + 2;
        if (tmpName != nullptr && strcmp(e->keyName, tmpName) == 0) {
            length += 4;
        }
    }
    if (extraName != nullptr) {
        length += strlen(extraName) + 2;
    }
    u8* text = static_cast<u8*>(malloc(length > 0 ? static_cast<size_t>(length) : 1));
    if (text == nullptr) {
        return GK_FAIL;
    }
    u64 at = 0;
    // The loop has no end test because the round with e null still writes extraName; it leaves by
    // one of the two breaks before e->next could be read from null. No entries and no extra name
    // give an empty file.
    for (const _storageKeyEntry* e = entries;; e = e->next) {
        const char* name = e != nullptr ? e->keyName : extraName;
        if (name == nullptr) {
            break;
        }
        size_t n = strlen(name);
        memcpy(text + at, name, n);
        at += n;
        if (e != nullptr && tmpName != nullptr && strcmp(name, tmpName) == 0) {
            memcpy(text + at, ".tmp", 4);
            at += 4;
        }
        text[at++] = '\r';
        text[at++] = '\n';
        if (e == nullptr) {
            break;
        }
    }
    u32 status = WriteFileBytes(path, text, at);
    free(text);
    return status;
}

bool OpenListReader(ListReader* reader, const char* path)
{
    reader->file = OpenStorageFileForReading(path);
    return reader->file != nullptr;
}

void CloseListReader(ListReader* reader)
{
    if (reader->file != nullptr) {
        fclose(static_cast<FILE*>(reader->file));
        reader->file = nullptr;
    }
}

// *line points into the reader's own buffer and is overwritten by the next call. The end of the
// file is a success with *line null, so callers must test both results.
u32 ReadListLine(ListReader* reader, const char** line)
{
    FILE* f = static_cast<FILE*>(reader->file);
    *line = nullptr;
    for (;;) {
        // fgets takes at most 255 characters, line end included: a name of 253 with CR LF just
        // fits, while one of 254 leaves its LF unread and fails below.
        if (fgets(reader->line, STORAGE_PATH_SIZE, f) == nullptr) {
            return ferror(f) ? GK_FAIL : GK_SUCCESS;
        }
        size_t n = strlen(reader->line);
        if (n > 0 && reader->line[n - 1] == '\n') {
            reader->line[--n] = '\0';
            if (n > 0 && reader->line[n - 1] == '\r') {
                reader->line[--n] = '\0';
            }
        } else if (n == STORAGE_PATH_SIZE - 1) {
            // A full buffer without LF is still a whole line if the file ends right here; any
            // further character means it was cut.
            int c = getc(f);
            if (c != EOF) {
                return GK_FAIL;  // longer than the line buffer
            }
        }
        if (n > 0) {
            *line = reader->line;
            return GK_SUCCESS;
        }
    }
}

char* CopyText(const char* text)
{
    size_t n = strlen(text) + 1;
    char* copy = static_cast<char*>(malloc(n));
    if (copy != nullptr) {
        memcpy(copy, text, n);
    }
    return copy;
}

// Does not touch the entry's next link or its neighbours, so an entry still in a chain has to be
// unlinked first. Null members are fine, which lets a partly filled entry be freed as well.
void FreeStorageKeyEntry(_storageKeyEntry* entry)
{
    if (entry == nullptr) {
        return;
    }
    free(entry->keyName);
    free(entry->algorithmOid);
    free(entry->salt);
    free(entry->exportRecord);
    free(entry->fileBytes);
    free(entry);
}

// The entry owns the bytes from here on; they must not be the buffer it already holds, which is
// freed first. The known file state belonged to the old bytes and is dropped, so a caller that has
// a new state must set it after this call.
void SetEntryFileBytes(_storageKeyEntry* entry, u8* bytes, u64 length)
{
    free(entry->fileBytes);
    entry->fileBytes = bytes;
    entry->fileLength = length;
    entry->fileStateKnown = 0;
}

void FreeStorageKeyEntries(_storageKeyEntry* entries)
{
    while (entries != nullptr) {
        _storageKeyEntry* next = entries->next;
        FreeStorageKeyEntry(entries);
        entries = next;
    }
}

_storageKeyEntry* FindStorageKeyEntry(const _storage* storage, const char* keyName)
{
    for (_storageKeyEntry* e = storage->entries; e != nullptr; e = e->next) {
        if (strcmp(e->keyName, keyName) == 0) {
            return e;
        }
    }
    return nullptr;
}

// Adding at the end matters, because the order of entries is the order of lines in the list file.
// place points at the link to fill, so an empty storage needs no case of its own.
void AppendStorageKeyEntry(_storage* storage, _storageKeyEntry* entry)
{
    entry->next = nullptr;
    _storageKeyEntry** place = &storage->entries;
    while (*place != nullptr) {
        place = &(*place)->next;
    }
    *place = entry;
}

namespace {

// FNV-1a of a key name.
u64 NameHash(const char* name)
{
    u64 hash = 14695981039346656037ull;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != 0; ++p) {
        hash = (hash ^ *p) * 1099511628211ull;
    }
    return hash;
}

// The slot of the name: its entry, or the empty slot where it would go.
u64 IndexSlot(const StorageNameIndex* index, const char* keyName)
{
    const u64 mask = index->capacity - 1;
    u64 at = NameHash(keyName) & mask;
    while (index->slots[at] != nullptr && strcmp(index->slots[at]->keyName, keyName) != 0) {
        at = (at + 1) & mask;
    }
    return at;
}

// Keeps the table at most half full.
bool GrowIndex(StorageNameIndex* index)
{
    // With 64 slots, 32 names fit (2 * 32 = 64); the 33rd needs 66 and doubles the table to 128.
    if (2 * (index->count + 1) <= index->capacity) {
        return true;
    }
    const u64 capacity = index->capacity == 0 ? 64 : 2 * index->capacity;
    _storageKeyEntry** old = index->slots;
    const u64 oldCapacity = index->capacity;
    index->slots = static_cast<_storageKeyEntry**>(calloc(static_cast<size_t>(capacity), sizeof(_storageKeyEntry*)));
    // Putting the old table back leaves the index usable after a failed allocation.
    if (index->slots == nullptr) {
        index->slots = old;
        return false;
    }
    // Must be set before the names are moved, since IndexSlot takes its mask from it. calloc has
    // made every new slot null, that is empty.
    index->capacity = capacity;
    for (u64 i = 0; i < oldCapacity; ++i) {
        if (old[i] != nullptr) {
            index->slots[IndexSlot(index, old[i]->keyName)] = old[i];
        }
    }
    free(old);
    return true;
}

// Room for one more name, then the entry under its name unless the name is
// there already; false on allocation failure.
bool IndexEntry(StorageNameIndex* index, _storageKeyEntry* entry)
{
    if (!GrowIndex(index)) {
        return false;
    }
    const u64 at = IndexSlot(index, entry->keyName);
    // The first entry of a name keeps the slot, so a lookup here gives the same entry as
    // FindStorageKeyEntry does.
    if (index->slots[at] == nullptr) {
        index->slots[at] = entry;
        ++index->count;
    }
    return true;
}

}  // namespace

bool InitStorageNameIndex(StorageNameIndex* index, const _storage* storage)
{
    memset(index, 0, sizeof *index);
    for (_storageKeyEntry* e = storage->entries; e != nullptr; e = e->next) {
        if (!IndexEntry(index, e)) {
            FreeStorageNameIndex(index);
            return false;
        }
        // Moves on for a repeated name too, as the tail is the end of the chain and not the last
        // name indexed.
        index->tail = e;
    }
    return true;
}

// Frees only the table; the entries still belong to the storage. The index is left empty and can
// be freed again without harm.
void FreeStorageNameIndex(StorageNameIndex* index)
{
    free(index->slots);
    memset(index, 0, sizeof *index);
}

_storageKeyEntry* FindIndexedKeyEntry(const StorageNameIndex* index, const char* keyName)
{
    // An index without a table must be caught here: its slots are null and the mask would become
    // all ones.
    return index->capacity == 0 ? nullptr : index->slots[IndexSlot(index, keyName)];
}

// The index must still match the chain: an entry added through AppendStorageKeyEntry meanwhile
// would leave the tail behind, and this call would cut that entry off. An entry whose name is
// already present is linked all the same, but lookups keep returning the first.
bool AppendIndexedKeyEntry(StorageNameIndex* index, _storage* storage, _storageKeyEntry* entry)
{
    // Indexing comes before linking because it is the step that can fail; the chain is then
    // unchanged and the caller still owns the entry.
    if (!IndexEntry(index, entry)) {
        return false;
    }
    entry->next = nullptr;
    if (index->tail != nullptr) {
        index->tail->next = entry;
    } else {
        storage->entries = entry;
    }
    index->tail = entry;
    return true;
}
