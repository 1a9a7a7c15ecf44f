// Key storage: names, paths, file writes with checked results, list files.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "../CryptoLibrary/Kernel/Library.h"
#include "Storage.h"

namespace {

// Carries the key storage between memory and disk: paths in fixed buffers, whole-file reads and
// writes, list files, and the linked list of key entries. WriteWholeFile, CopyWholeFile and
// WriteListFile all end in WriteFileBytes, which reports failures of the write, flush, sync and
// close alike. The hook and the sync flag are shared by all storages and are read without a lock.
gostkern_internal::StorageFileHook fileHook = nullptr;
bool syncWrites = true;

void Notify(u32 phase, const char* path)
{
    if (fileHook != nullptr) {
        fileHook(phase, path);
    }
}

bool WriteAll(FILE* f, const u8* data, u64 length)
{
    return length == 0 || fwrite(data, 1, static_cast<size_t>(length), f) == length;
}

// Writes the bytes in two halves so that a test can stop between them.
u32 WriteFileBytes(const char* path, const u8* data, u64 length)
{
    // Opening with "wb" empties an existing file at once, so a failure after this point leaves the
    // target cut short.
    FILE* f = fopen(path, "wb");
    if (f == nullptr) {
        return GK_FAIL;
    }
    u64 half = length / 2;
    // The flush makes the first half reach the file before the hook runs. Five bytes go out as 2
    // and 3; a single byte has an empty first half, so phase 1 is not reported.
    bool ok = WriteAll(f, data, half) && fflush(f) == 0;
    if (ok && half > 0) {
        Notify(1, path);
    }
    // fsync reports a failed write-back, and keeps the order of the writes
    // that recovery relies on.
    ok = ok && WriteAll(f, data + half, length - half) && fflush(f) == 0 &&
         (!syncWrites || fsync(fileno(f)) == 0);
    // Closing happens even after a failed write, to release the handle, and a failed close fails
    // the whole write.
    if (fclose(f) != 0) {
        ok = false;
    }
    if (!ok) {
        return GK_FAIL;
    }
    Notify(2, path);
    return GK_SUCCESS;
}

}  // namespace

namespace gostkern_internal {
void SetStorageFileHook(StorageFileHook hook) { fileHook = hook; }
void SetStorageSync(bool sync) { syncWrites = sync; }
}

void StorageLogError(const char* source, u32 line, const char* operation, const char* problem)
{
    char message[200];
    snprintf(message, sizeof message, "Error: %s %s error\n", operation, problem);
    WriteLog(source, line, message);
}

// Dots and slashes are refused, so a key name cannot step into another folder or bring its own
// suffix. Line breaks are refused too, which keeps one name per line in the list file.
bool IsSafeKeyName(const char* name)
{
    if (name == nullptr || name[0] == '\0') {
        return false;
    }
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
    // No separator is put between directory and name, so the directory text has to end with one
    // already.
    size_t d = strlen(storage->directory);
    size_t n = strlen(name);
    size_t s = suffix != nullptr ? strlen(suffix) : 0;
    // Each length is bounded before it is subtracted, so the unsigned differences cannot wrap. The
    // 1 keeps room for the terminator.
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
    // The 4 covers a suffix such as ".key" or ".old", the 12 is the length of "checksum.old". With
    // a directory of 200 characters the longer name may have 51, as 200 + 51 + 4 is 255.
    return d + m + 4 <= 255 && d + 12 <= 255;
}

bool StorageFilePathsFit(const _storage* storage)
{
    size_t d = strlen(storage->directory);
    size_t s = strlen(storage->storageName) + 4;
    // The 4 for ".old" is already in s. A storage name of 5 gives 9, so the 12 of "checksum.old"
    // decides.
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
    FILE* f = fopen(path, "rb");
    if (f == nullptr) {
        return GK_FAIL;
    }
    long size;
    if (fseek(f, 0, SEEK_END) != 0 || (size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return GK_FAIL;
    }
    // An empty file still gets a one-byte buffer, because malloc(0) may return null and would look
    // like lack of memory. The caller frees the buffer.
    u8* buffer = static_cast<u8*>(malloc(size > 0 ? static_cast<size_t>(size) : 1));
    if (buffer == nullptr) {
        fclose(f);
        return GK_ERROR_MEMORY;
    }
    if (size > 0 && fread(buffer, 1, static_cast<size_t>(size), f) != static_cast<size_t>(size)) {
        free(buffer);
        fclose(f);
        return GK_FAIL;
    }
    fclose(f);
    *data = buffer;
    *length = static_cast<u64>(size);
    return GK_SUCCESS;
}

u32 WriteWholeFile(const char* path, const u8* data, u64 length) { return WriteFileBytes(path, data, length); }

u32 CopyWholeFile(const char* from, const char* to)
{
    u8* data;
    u64 length;
    // The source is read completely before the target is opened, so a failed read leaves the
    // target as it was.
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
    if (remove(path) != 0) {
        // A file that is already gone counts as removed, so a removal can be repeated; the hook is
        // not called then.
        return errno == ENOENT ? GK_SUCCESS : GK_FAIL;
    }
    Notify(2, path);
    return GK_SUCCESS;
}

// Writes one name per CR LF line, with ".tmp" after the entry named tmpName and extraName last.
// Entries "a" and "b" with tmpName "b" and extraName "c" need 3 + 7 + 3 = 13 bytes. The counting
// pass and the copying pass have to agree, or the buffer overflows.
u32 WriteListFile(const char* path, const _storageKeyEntry* entries, const char* extraName, const char* tmpName)
{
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
    // The loop takes one turn beyond the last entry, with e null, to write extraName; it breaks
    // before e->next would be read from null.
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
    reader->file = fopen(path, "rb");
    return reader->file != nullptr;
}

void CloseListReader(ListReader* reader)
{
    if (reader->file != nullptr) {
        fclose(static_cast<FILE*>(reader->file));
        reader->file = nullptr;
    }
}

// The end of the file is GK_SUCCESS with a null line, so callers have to test both. Empty lines
// are skipped, and the returned text lies in the reader's buffer until the next call.
u32 ReadListLine(ListReader* reader, const char** line)
{
    FILE* f = static_cast<FILE*>(reader->file);
    *line = nullptr;
    for (;;) {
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
            // A full buffer without a line break is accepted only if the file ends right there;
            // one more byte, even a line break, makes the line too long.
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

// Frees one entry and not its successors. Fields still null are fine, so a half-built entry from
// calloc can be passed.
void FreeStorageKeyEntry(_storageKeyEntry* entry)
{
    if (entry == nullptr) {
        return;
    }
    free(entry->keyName);
    free(entry->algorithmOid);
    free(entry->salt);
    free(entry->exportRecord);
    free(entry);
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

// Adding at the tail keeps the order of the list file, where a new name is also written last.
// Duplicates are not checked here; callers look the name up first.
void AppendStorageKeyEntry(_storage* storage, _storageKeyEntry* entry)
{
    entry->next = nullptr;
    _storageKeyEntry** place = &storage->entries;
    while (*place != nullptr) {
        place = &(*place)->next;
    }
    *place = entry;
}
