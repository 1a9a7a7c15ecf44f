// The PRNG key box: its files, wrapping keys and record, and the counter of generated keys.
#include "KeyBox.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Library.h"
#include "../ByteOrder.h"
#include "Prng.h"
#include "../Keys.h"
#include "safefiles/SafeFiles.h"
#include "../EngineUtils.h"
#include "../GostR3412/KeyExport.h"

// The two files hold the same box bytes. Writers fill the main file first and the mirror second,
// and readers turn to the mirror when the main one proves unusable.
const char keyBoxFileName[] = "keyBoxPrng";
const char keyBoxMirrorName[] = "keyBoxPrng.old";

namespace {

// Logs "Error: ..." with one text and one number filled in.
void LogPath(const char* source, u32 line, const char* format, const char* path, int number)
{
    char text[512];
    // The format must take a %s and then a %d, in that order. Output past 511 characters is cut.
    // The source and line come from the caller, so the log entry points there and not at this
    // helper.
    snprintf(text, sizeof(text), format, path, number);
    WriteLog(source, line, text);
}
void LogNumber(const char* source, u32 line, const char* format, int number)
{
    char text[256];
    snprintf(text, sizeof(text), format, number);
    WriteLog(source, line, text);
}

}  // namespace

// path must have room for 256 bytes, and directory must already end in a slash, since the format
// adds none. snprintf returns the length it wanted to write, so 256 or more means the text was
// cut: a 242-character directory fits with keyBoxPrng (252) but not with keyBoxPrng.old (256),
// which leaves no byte for the terminator.
bool KeyBoxPath(char* path, const char* directory, const char* name)
{
    int n = snprintf(path, 256, "%s%s", directory, name);
    return n >= 0 && n < 256;
}

// Gives the caller a malloc'd copy that ends in a slash, to be released with free; on failure
// *copy stays null. tooLong separates the two causes of GK_ERROR_BAD_ARGS: true for a path over
// the limit, false for a directory that did not pass the existence check.
u32 CopyKeyBoxDirectory(const char* directory, char** copy, bool* tooLong)
{
    *copy = nullptr;
    *tooLong = false;
    if (directory == nullptr) {
        directory = "./";
    } else if (DirectoryExists(directory) != GK_SUCCESS) {
        return GK_ERROR_BAD_ARGS;
    }
    size_t length = strlen(directory);
    bool slash = length > 0 && directory[length - 1] == '/';
    // The limit counts an added slash but not the terminator. "keys" has length 4 and no slash, so
    // total is 5 and 6 bytes are allocated: the slash goes to index 4 and the zero to index 5.
    size_t total = length + (slash ? 0 : 1);
    if (total > prngDirectoryLimit) {
        *tooLong = true;
        return GK_ERROR_BAD_ARGS;
    }
    char* out = static_cast<char*>(malloc(total + 1));
    if (out == nullptr) {
        return GK_ERROR_MEMORY;
    }
    memcpy(out, directory, length);
    if (!slash) {
        out[length] = '/';
    }
    out[total] = '\0';
    *copy = out;
    return GK_SUCCESS;
}

// box must have room for keyBoxSize bytes. It is filled in the last step, so an open or size
// failure leaves it as it was, while a short read may leave it partly filled.
KeyBoxFileResult ReadKeyBoxFile(const char* path, u8* box)
{
    const char* name;
    const int folder = OpenFolderOf(path, &name, nullptr);
    const int fd = folder >= 0 ? OpenInFolderForReading(folder, name, nullptr) : -1;
    if (folder >= 0) {
        close(folder);
    }
    // fdopen takes over the descriptor when it succeeds, and fclose then closes it. The separate
    // close(fd) is for the case where fdopen itself fails.
    FILE* f = fd >= 0 ? fdopen(fd, "rb") : nullptr;
    if (f == nullptr) {
        if (fd >= 0) {
            close(fd);
        }
        return KeyBoxFileOpenFailed;
    }
    // Starting from -1 makes a failed seek or ftell count as a wrong size. The size must match
    // exactly, so a file with extra bytes at its end is refused like a short one.
    long size = -1;
    if (fseek(f, 0, SEEK_END) == 0) {
        size = ftell(f);
    }
    if (size != static_cast<long>(keyBoxSize) || fseek(f, 0, SEEK_SET) != 0) {
        fclose(f);
        return KeyBoxFileBadSize;
    }
    size_t got = fread(box, 1, keyBoxSize, f);
    fclose(f);
    return got == keyBoxSize ? KeyBoxFileOk : KeyBoxFileShortRead;
}

namespace {

// The box from the start of fd, a file just opened, then synced.
bool WriteBox(int fd, const u8* box)
{
    // fsync is part of the result, so a box that reached the page cache but could not be synced
    // counts as not written.
    return WriteAll(fd, box, keyBoxSize) == 0 && fsync(fd) == 0;
}

// The other file of the pair: the mirror of the box, the box of the mirror.
const char* TwinName(const char* name)
{
    return strcmp(name, keyBoxFileName) == 0 ? keyBoxMirrorName : keyBoxFileName;
}

// Whether `file` has a second name, or is the twin file under another name:
// a write into it would change both files of the pair at once.
bool SharesItsData(int folder, const char* name, const struct stat* file)
{
    struct stat twin;
    // A link count of 0, which an open file has once its last name is removed, is refused too. A
    // missing twin makes fstatat fail and counts as not shared.
    return file->st_nlink != 1 || (fstatat(folder, TwinName(name), &twin, AT_SYMLINK_NOFOLLOW) == 0 &&
                                   twin.st_dev == file->st_dev && twin.st_ino == file->st_ino);
}

void LogSharedData(const char* name, const struct stat* file)
{
    LogPath(__FILE__, __LINE__, "Error: init prng rewrite in place refused, %s is one file with its twin (%d names)\n",
            name, static_cast<int>(file->st_nlink));
}

// The old box overwritten where it lies: needs no free space, for a full
// disk. A stop halfway leaves this file damaged and the other one whole,
// which reading passes over to; so a file that is also the other one (two
// names of one file) is never overwritten.
KeyBoxFileResult OverwriteKeyBoxFile(int folder, const char* name, const u8* box, int* osError)
{
    struct stat present;
    // A refusal leaves *osError alone, so it still holds the no-space error of the replacement
    // tried just before.
    if (fstatat(folder, name, &present, AT_SYMLINK_NOFOLLOW) == 0 && SharesItsData(folder, name, &present)) {
        LogSharedData(name, &present);
        return KeyBoxFileShortWrite;
    }
    int created = 0;
    // O_TRUNC is not asked for, so the old bytes stay until new ones are written over them. The
    // ftruncate below cuts off whatever a longer old file had past keyBoxSize.
    const int fd = OpenInFolderForWriting(folder, name, O_WRONLY, 0600, &created, nullptr);
    if (fd < 0) {
        *osError = errno;
        return KeyBoxFileOpenFailed;
    }
    // Checked again on the file opened: a name may have been linked since.
    if (!created && (fstat(fd, &present) != 0 || SharesItsData(folder, name, &present))) {
        LogSharedData(name, &present);
        close(fd);
        return KeyBoxFileShortWrite;
    }
    // The chain stops at the first failure. fchmod comes before the write, so an old file with a
    // wider mode is narrowed before it receives any byte of the new box.
    bool ok = (created || fchmod(fd, 0600) == 0) && WriteBox(fd, box) && ftruncate(fd, keyBoxSize) == 0;
    // errno is saved before close can change it. A failing close also turns the result into a
    // failure, since some file systems report a write error that late.
    int error = ok ? 0 : errno;
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        // A file created here is removed again so that no partial box stays behind; a file that
        // was there before keeps its name.
        if (created) {
            unlinkat(folder, name, 0);
        }
        *osError = error;
        return KeyBoxFileShortWrite;
    }
    return KeyBoxFileOk;
}

// A new file in the folder, synced, then renamed over the box: a stop at any
// point leaves the old or the new box. 0600 whatever the old box had.
KeyBoxFileResult ReplaceKeyBoxFile(int folder, const char* name, const u8* box, int* osError)
{
    const char* call = "";
    // On failure call names the step that failed: "openat" is reported as a file that did not
    // open, and any other step as a failed write.
    if (ReplaceInFolder(folder, name, box, keyBoxSize, 0600, &call) != 0) {
        *osError = errno;
        return strcmp(call, "openat") == 0 ? KeyBoxFileOpenFailed : KeyBoxFileShortWrite;
    }
    return KeyBoxFileOk;
}

}  // namespace

// 0600; root writing into another account's folder hands the file to that
// account. Every call is made from the folder's descriptor.
KeyBoxFileResult WriteKeyBoxFile(const char* path, const u8* box, int* osError, u32* checkStatus)
{
    *osError = 0;
    *checkStatus = GK_SUCCESS;
    const char* name;
    const int folder = OpenFolderOf(path, &name, nullptr);
    if (folder < 0) {
        *osError = errno;
        return KeyBoxFileOpenFailed;
    }
    // Only a regular file is replaced: a folder or a link in its place is
    // refused as a file that does not open.
    struct stat present;
    const bool exists = fstatat(folder, name, &present, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(present.st_mode)) {
        *osError = S_ISDIR(present.st_mode) ? EISDIR : ELOOP;
        close(folder);
        return KeyBoxFileOpenFailed;
    }
    KeyBoxFileResult result = ReplaceKeyBoxFile(folder, name, box, osError);
    // Overwriting in place is the last resort, taken when the disk is full and an old file exists
    // whose space can be used again. Other errors go back to the caller as they are.
    if (result != KeyBoxFileOk && exists && IsNoSpaceError(*osError)) {
        result = OverwriteKeyBoxFile(folder, name, box, osError);
    }
    // The check works from the same folder descriptor as the write, so the folder is closed after
    // it. Its own status goes out through checkStatus, because KeyBoxFileCheckFailed alone does
    // not tell the cause.
    if (result == KeyBoxFileOk) {
        *checkStatus = CheckFileWrittenAt(folder, name, box, keyBoxSize);
        if (*checkStatus != GK_SUCCESS) {
            result = KeyBoxFileCheckFailed;
        }
    }
    close(folder);
    return result;
}

// Stretches the PIN and salt into 64 bytes: bytes 0 to 31 go into the encryption key, 32 to 63
// into the MAC key. On success the caller owns both keys and must release them with
// DeleteKeyBoxKeys. On failure both pointers are null and *failed names the step; on success
// *failed is not written.
u32 DeriveKeyBoxKeys(_cryptoLibraryInstance* instance, const u8* pin, u64 pinLength, const u8* salt,
                     KeyBoxKeys* keys, KeyBoxKeyStep* failed)
{
    // Cleared before the first step that can fail, so DeleteKeyBoxKeys works with one key made:
    // when the MAC key fails, it deletes enc and skips mac.
    keys->enc = nullptr;
    keys->mac = nullptr;
    u8 derived[64];
    u8 mask[32];
    u32 status = PBKDF2(instance, pin, pinLength, salt, keyBoxSaltSize, derived, keyBoxIterations, 1);
    if (status != GK_SUCCESS) {
        *failed = KeyBoxStepPbkdf2;
        SecureZero(derived, sizeof(derived));
        return status;
    }
    status = GetRandomBytes(instance, mask, sizeof(mask));
    if (status != GK_SUCCESS) {
        *failed = KeyBoxStepMask;
        SecureZero(derived, sizeof(derived));
        return status;
    }
    keys->enc = CreateKeyFromShares(instance, 2, derived, mask, 32, nullptr, &status);
    if (keys->enc == nullptr) {
        *failed = KeyBoxStepEncKey;
        SecureZero(derived, sizeof(derived));
        return status;
    }
    keys->mac = CreateKeyFromShares(instance, 2, derived + 32, mask, 32, nullptr, &status);
    if (keys->mac == nullptr) {
        *failed = KeyBoxStepMacKey;
        SecureZero(derived, sizeof(derived));
        DeleteKeyBoxKeys(instance, keys);
        return status;
    }
    // derived still holds the raw bytes of both keys here, so it is overwritten before the return.
    // If the PRNG cannot supply the bytes, the buffer is zeroed instead and both keys are given
    // up.
    status = GetRandomBytes(instance, derived, sizeof(derived));
    if (status != GK_SUCCESS) {
        *failed = KeyBoxStepPurge;
        SecureZero(derived, sizeof(derived));
        DeleteKeyBoxKeys(instance, keys);
        return status;
    }
    return GK_SUCCESS;
}

// Both deletions are tried even when the first fails, and the pointers are cleared either way. A
// second call on the same keys therefore does nothing and returns GK_SUCCESS.
u32 DeleteKeyBoxKeys(_cryptoLibraryInstance* instance, KeyBoxKeys* keys)
{
    u32 status = GK_SUCCESS;
    if (keys->enc != nullptr && DeleteKey(instance, keys->enc) != GK_SUCCESS) {
        status = GK_ERROR_PRNG;
    }
    keys->enc = nullptr;
    if (keys->mac != nullptr && DeleteKey(instance, keys->mac) != GK_SUCCESS) {
        status = GK_ERROR_PRNG;
    }
    keys->mac = nullptr;
    return status;
}

u32 WrapKeyBox(_cryptoLibraryInstance* instance, const KeyBoxKeys* keys, const u8* record, u8* box)
{
    // length goes in as the offset at which the wrapped record starts in box, the same offset
    // UnwrapKeyBox reads from. The IV must already stand at keyBoxIvOffset when this is called.
    u64 length = keyBoxWrappedOffset;
    return KExp15(instance, keys->enc, keys->mac, record, keyBoxRecordSize, box + keyBoxIvOffset, box, &length);
}

// A wrong PIN and a damaged box look alike here: with either one the MAC that KImp15 checks does
// not match, and the import fails.
u32 UnwrapKeyBox(_cryptoLibraryInstance* instance, const KeyBoxKeys* keys, const u8* box, u8* record)
{
    u64 length = 0;
    return KImp15(instance, keys->enc, keys->mac, box + keyBoxWrappedOffset, keyBoxSize - keyBoxWrappedOffset,
                  box + keyBoxIvOffset, record, &length);
}

// Bytes 0 to 3 hold the counter, 4 the type, 5 to 8 the year, and 9 to 13 the month, day, hour,
// minute and second; the share and mask words have their own offsets. Words are big-endian. The
// units of struct tm are kept, so March 2024 is stored as year 124 (00 00 00 7C) and month 2.
void BuildKeyBoxRecord(u8* record, u32 counter, const struct tm& written, const u32* share, const u32* mask)
{
    StoreBE32(counter, record);
    // OpenBoxForInit refuses a record whose type byte differs from this value.
    record[4] = 2;
    StoreBE32(static_cast<u32>(written.tm_year), record + 5);
    record[9] = static_cast<u8>(written.tm_mon);
    record[10] = static_cast<u8>(written.tm_mday);
    record[11] = static_cast<u8>(written.tm_hour);
    record[12] = static_cast<u8>(written.tm_min);
    record[13] = static_cast<u8>(written.tm_sec);
    for (int i = 0; i < 8; ++i) {
        StoreBE32(share[i], record + keyBoxRecordShareOffset + 4 * i);
        StoreBE32(mask[i], record + keyBoxRecordMaskOffset + 4 * i);
    }
}

u32 KeyBoxRecordCounter(const u8* record) { return LoadBE32(record); }

// Rewrites bytes 0 to 3 and nothing else, so the date and the key in the record survive an
// increment.
void SetKeyBoxRecordCounter(u8* record, u32 counter) { StoreBE32(counter, record); }

// Reads the date back from the offsets BuildKeyBoxRecord writes, still as years since 1900 and
// months from 0. The two functions must change together.
u32 CheckKeyBoxRecordLifetime(const u8* record)
{
    KeyTime written;
    written.year = static_cast<i32>(LoadBE32(record + 5));
    written.month = record[9];
    written.day = record[10];
    written.hour = record[11];
    written.minute = record[12];
    written.second = record[13];
    return CheckLifetime(&written);
}

// Overwrites a local buffer of key material with PRNG bytes; zeroes it when that fails.
u32 PurgeKeyMaterial(_cryptoLibraryInstance* instance, void* buffer, u64 length)
{
    u32 status = GetRandomBytes(instance, buffer, length);
    // The error is still returned after the zeroing, and the callers here treat it as a failure of
    // their whole operation.
    if (status != GK_SUCCESS) {
        SecureZero(buffer, static_cast<size_t>(length));
    }
    return status;
}

namespace {

// Logs the failing step of the wrapping-key derivation with the caller's texts.
void LogKeyStep(const char* const texts[5], KeyBoxKeyStep step)
{
    GK_LOG(texts[step]);
}

// Indexed by KeyBoxKeyStep, so the order must follow its values: pbkdf2, mask, encryption key, MAC
// key, purge. The increment texts below keep the same order.
const char* const initKeyTexts[5] = {
    "Error: init prng pbkdf2 error\n", "Error: init prng create mask error\n",
    "Error: init prng create enc key error\n", "Error: init prng create mac key error\n",
    "Error: init prng pugre error\n"};

const char* const incrementKeyTexts[5] = {
    "Error: increment number of generated keys pbkdf2 error\n",
    "Error: increment number of generated keys create mask error\n",
    "Error: increment number of generated keys create enc key error\n",
    "Error: increment number of generated keys create mac key error\n",
    "Error: increment number of generated keys pugre error\n"};

// Result of opening one key-box file with the PIN.
struct OpenedBox {
    u32 status;        // 65535, or why this file is unusable
    bool unusable;     // the file itself is bad (the mirror may help)
    const char* text;  // log text of the failure
};

// Reads and unwraps one key-box file of the initialisation; the record is
// left in record, the raw box in box.
OpenedBox OpenBoxForInit(_cryptoLibraryInstance* instance, const _prngInitDataAdvanced* data, const char* name,
                         bool mirror, u8* box, u8* record)
{
    // mirror changes the log texts, not the checks. A null text means that this failure of the
    // main file goes unlogged before the mirror is tried.
    char path[256];
    if (!KeyBoxPath(path, data->directory, name)) {
        return {GK_ERROR_NO_PRNG_FILE, true, "Error: init prng no correct prng init file\n"};
    }
    switch (ReadKeyBoxFile(path, box)) {
    case KeyBoxFileOk:
        break;
    case KeyBoxFileBadSize:
        return {GK_ERROR_NO_PRNG_FILE, true,
                mirror ? "Error: init prng no correct prng init file\n" : "kBoxSize != MIN_KEYBOX_SIZE"};
    case KeyBoxFileShortRead:
        return {GK_ERROR_NO_PRNG_FILE, true,
                mirror ? "Error: init prng read from disk error\n" : "else fclose fKeyBox"};
    default:
        return {GK_ERROR_NO_PRNG_FILE, true, mirror ? "Error: init prng no correct prng init file\n" : nullptr};
    }

    KeyBoxKeys keys;
    KeyBoxKeyStep step;
    // The salt stands at the start of the box, so box itself is passed as the salt. A failure here
    // is not blamed on the file: unusable is false and the mirror is not tried.
    u32 status = DeriveKeyBoxKeys(instance, data->pin, data->pinLength, box, &keys, &step);
    if (status != GK_SUCCESS) {
        return {status, false, initKeyTexts[step]};
    }
    status = UnwrapKeyBox(instance, &keys, box, record);
    if (status != GK_SUCCESS) {
        DeleteKeyBoxKeys(instance, &keys);
        return {status, true, mirror ? "Error: init prng import key error\n" : nullptr};
    }
    if (DeleteKeyBoxKeys(instance, &keys) != GK_SUCCESS) {
        return {GK_ERROR_PRNG, false, "Error: init prng delete key failed\n"};
    }
    // The type and the date are looked at after the unwrap, once the MAC has shown that the record
    // is intact.
    if (record[4] != 2) {
        return {GK_ERROR_NO_PRNG_FILE, true, mirror ? "Error: init prng bad input key type error\n" : nullptr};
    }
    if (CheckKeyBoxRecordLifetime(record) != GK_SUCCESS) {
        return {GK_ERROR_TIME, true, mirror ? "Error: init prng key out of date error\n" : nullptr};
    }
    return {GK_SUCCESS, false, nullptr};
}

}  // namespace

u32 ReadKeyBoxForInit(_cryptoLibraryInstance* instance, const _prngInitDataAdvanced* data, u8* material,
                      u32* counter)
{
    u8 box[keyBoxSize];
    u8 record[keyBoxRecordSize];
    OpenedBox opened = OpenBoxForInit(instance, data, keyBoxFileName, false, box, record);
    // The mirror's result replaces that of the main file. With a wrong PIN both unwraps fail, and
    // the caller gets the status of the second one.
    if (opened.status != GK_SUCCESS && opened.unusable) {
        if (opened.text != nullptr) {
            GK_LOG(opened.text);
        }
        // A record that unwrapped but failed the type or date check still holds the key, so it is
        // wiped before the buffer is used again.
        SecureZero(record, sizeof(record));
        opened = OpenBoxForInit(instance, data, keyBoxMirrorName, true, box, record);
    }
    if (opened.status != GK_SUCCESS) {
        if (opened.text != nullptr) {
            GK_LOG(opened.text);
        }
        SecureZero(record, sizeof(record));
        return opened.status;
    }
    *counter = KeyBoxRecordCounter(record);
    // One copy takes the 32 share bytes and the 32 mask bytes, which relies on the mask directly
    // following the share in the record.
    memcpy(material, record + keyBoxRecordShareOffset, 64);
    u32 status = PurgeKeyMaterial(instance, record + keyBoxRecordShareOffset, 32);
    SecureZero(record, sizeof(record));
    if (status != GK_SUCCESS) {
        GK_LOG("Error: init prng purge memory error\n");
        return GK_ERROR_PRNG;
    }
    return GK_SUCCESS;
}

namespace {

// How writing the two key-box files went.
struct KeyBoxPairWrite {
    bool pathFits;            // false: the path of file did not fit
    KeyBoxFileResult result;  // of file; KeyBoxFileOk when both are written
    int file;                 // 0 the main file, 1 the mirror
    char path[256];
    int osError;
    u32 checkStatus;
};

// Writes the box to the main file, then to the mirror; stops at the first failure.
void WriteKeyBoxPair(const char* directory, const u8* box, KeyBoxPairWrite* w)
{
    const char* names[2] = {keyBoxFileName, keyBoxMirrorName};
    w->pathFits = true;
    w->result = KeyBoxFileOk;
    // The counter is the field itself: after a failure it names the file concerned, and after
    // success it is 2. When the main file fails, the mirror is not touched and keeps its earlier
    // box.
    for (w->file = 0; w->file < 2; ++w->file) {
        w->pathFits = KeyBoxPath(w->path, directory, names[w->file]);
        // result still says KeyBoxFileOk on this return, and osError and checkStatus may be unset,
        // so callers must test pathFits first.
        if (!w->pathFits) {
            return;
        }
        w->result = WriteKeyBoxFile(w->path, box, &w->osError, &w->checkStatus);
        if (w->result != KeyBoxFileOk) {
            return;
        }
    }
}

}  // namespace

// Turns the outcome of the pair into a log entry and a status. Open and write failures both give
// GK_ERROR_MEMORY, and a failed check gives the status of that check. A path that does not fit
// gives GK_ERROR_BAD_ARGS with no log entry.
u32 StoreNewKeyBox(const char* directory, const u8* box)
{
    KeyBoxPairWrite w;
    WriteKeyBoxPair(directory, box, &w);
    if (!w.pathFits) {
        return GK_ERROR_BAD_ARGS;
    }
    const bool mirror = w.file == 1;
    switch (w.result) {
    case KeyBoxFileOk:
        return GK_SUCCESS;
    case KeyBoxFileOpenFailed:
        LogPath(__FILE__, __LINE__,
                mirror ? "Error: old init prng open failed %s %d\n" : "Error: init prng open failed %s %d\n", w.path,
                w.osError);
        return GK_ERROR_MEMORY;
    case KeyBoxFileShortWrite:
        LogNumber(__FILE__, __LINE__,
                  mirror ? "Error: old init prng write on disk failed %d\n"
                         : "Error: init prng write on disk failed %d\n",
                  w.osError);
        return GK_ERROR_MEMORY;
    default:
        GK_LOG("Error: init prng check write on disk failed\n");
        return w.checkStatus;
    }
}

// Builds a complete new box in memory and leaves the disk to StoreNewKeyBox. The order matters:
// the salt must be in box before the keys are derived from it, and the IV before the record is
// wrapped.
u32 WriteNewKeyBox(_cryptoLibraryInstance* instance, const _prngInitDataAdvanced* data, _prngState* state,
                   u32 counter, const u8* iv, u8* box)
{
    time_t now;
    struct tm local;
    if (!LocalNow(&now, &local)) {
        GK_LOG("Error: init prng get time error\n");
        return GK_ERROR_TIME;
    }
    if (GetRandomBytes(instance, box, keyBoxSaltSize) != GK_SUCCESS) {
        GK_LOG("Error: init prng create salt error\n");
        return GK_ERROR_PRNG;
    }
    memcpy(box + keyBoxIvOffset, iv, keyBoxIvSize);
    KeyBoxKeys keys;
    KeyBoxKeyStep step;
    u32 status = DeriveKeyBoxKeys(instance, data->pin, data->pinLength, box, &keys, &step);
    if (status != GK_SUCCESS) {
        // There is nothing to delete on this path, since DeriveKeyBoxKeys has already released
        // whatever it made. The later failures have to delete both keys themselves.
        LogKeyStep(initKeyTexts, step);
        return status;
    }
    // The record is built after this call, so it stores the share and mask that the state holds
    // from here on and not the earlier ones.
    PrngRekeyFromBlock(state);
    u8 record[keyBoxRecordSize];
    BuildKeyBoxRecord(record, counter, local, state->keyShare, state->keyMask);
    status = WrapKeyBox(instance, &keys, record, box);
    if (status != GK_SUCCESS) {
        GK_LOG("Error: init prng export error\n");
        SecureZero(record, sizeof(record));
        DeleteKeyBoxKeys(instance, &keys);
        return status;
    }
    // The wrapped copy is already in box, so the plain record is no longer needed and is
    // overwritten whole.
    status = PurgeKeyMaterial(instance, record, sizeof(record));
    if (status != GK_SUCCESS) {
        GK_LOG("Error: init prng purge memory error\n");
        DeleteKeyBoxKeys(instance, &keys);
        return status;
    }
    status = DeleteKeyBoxKeys(instance, &keys);
    if (status != GK_SUCCESS) {
        GK_LOG("Error: init prng delete key failed\n");
        return status;
    }
    return GK_SUCCESS;
}

namespace {

// Opens one key-box file for the counter increment: raw box and record.
u32 OpenBoxForIncrement(_cryptoLibraryInstance* instance, const char* directory, const char* name, const u8* pin,
                        u64 pinLength, u8* box, u8* record, KeyBoxKeys* keys, bool* unusable, const char** text)
{
    *unusable = true;
    // unusable starts as true, so a failure of the file or of the unwrap can return at once and
    // let the caller try the mirror. A failed key derivation clears it.
    char path[256];
    if (!KeyBoxPath(path, directory, name)) {
        *text = "Error: increment number of generated keys cannot open keyBoxPrng file to read error\n";
        return GK_FAIL;
    }
    switch (ReadKeyBoxFile(path, box)) {
    case KeyBoxFileOk:
        break;
    case KeyBoxFileBadSize:
        *text = "Error: increment number of generated keys wrong size of keyBoxPrng file error\n";
        return GK_FAIL;
    case KeyBoxFileShortRead:
        *text = "Error: increment number of generated keys read data form disk error\n";
        return GK_ERROR_PRNG;
    default:
        *text = "Error: increment number of generated keys cannot open keyBoxPrng file to read error\n";
        return GK_FAIL;
    }
    KeyBoxKeyStep step;
    u32 status = DeriveKeyBoxKeys(instance, pin, pinLength, box, keys, &step);
    if (status != GK_SUCCESS) {
        *unusable = false;
        *text = incrementKeyTexts[step];
        return status;
    }
    status = UnwrapKeyBox(instance, keys, box, record);
    if (status != GK_SUCCESS) {
        DeleteKeyBoxKeys(instance, keys);
        *text = "Error: increment number of generated keys import error\n";
        return status;
    }
    *unusable = false;
    *text = nullptr;
    // Unlike OpenBoxForInit, this leaves the keys alive on success, because the caller wraps the
    // changed record with them and must then delete them. After a failure no key is left to
    // delete.
    return GK_SUCCESS;
}

// Every failure becomes GK_FAIL here, including a failed check, whose own status is dropped. A
// path that does not fit is not logged.
u32 StoreBoxForIncrement(const char* directory, const u8* box)
{
    KeyBoxPairWrite w;
    WriteKeyBoxPair(directory, box, &w);
    if (!w.pathFits) {
        return GK_FAIL;
    }
    switch (w.result) {
    case KeyBoxFileOk:
        return GK_SUCCESS;
    case KeyBoxFileOpenFailed:
        GK_LOG(w.file == 0
                   ? "Error: increment number of generated keys cannot open keyBoxPrng file to write error\n"
                   : "Error: increment number of generated keys cannot open keyBoxPrng.old file to write error\n");
        return GK_FAIL;
    case KeyBoxFileShortWrite:
        GK_LOG("Error: increment number of generated keys write on disk error\n");
        return GK_FAIL;
    default:
        GK_LOG("Error: increment number of generated keys check write on disk error\n");
        return GK_FAIL;
    }
}

}  // namespace

// Opens the box with the PIN, adds one to its counter, wraps the record again under the same keys
// and writes both files. The PRNG key and the date in the record stay as they were. With a stored
// counter of 41, both files receive 42 and then the instance is set to 42.
extern "C" GOSTKERN_API uint32_t IncrementNumberOfGeneratedKeys(_cryptoLibraryInstance* instance, const char* directory,
                                                     const uint8_t* pin, uint64_t pinLength)
{
    GK_EXPORT_ENTRY();
    if (!GlobalsSet()) {
        return GK_ERROR_SET_GLOBAL_VARS;
    }
    if (instance == nullptr || pin == nullptr || pinLength < prngMinimumPinLength) {
        GK_LOG("Error: increment number of generated keys bad args error\n");
        return GK_ERROR_BAD_ARGS;
    }
    if (IsLibraryInitialized(instance) != GK_SUCCESS) {
        GK_LOG("Error: increment number of generated keys kibrary init error\n");
        return GK_ERROR_LIBRARY;
    }
    char* dir;
    bool tooLong;
    u32 status = CopyKeyBoxDirectory(directory, &dir, &tooLong);
    // tooLong is meaningful for GK_ERROR_BAD_ARGS; a failed allocation returns its status without
    // a log entry. From here on dir must be freed on every return.
    if (status != GK_SUCCESS) {
        if (status == GK_ERROR_BAD_ARGS) {
            GK_LOG(tooLong ? "Error: increment number of generated keys too long path error\n"
                           : "Error: increment number of generated keys directory not exists\n");
        }
        return status;
    }

    // A damaged main file is passed over for the mirror, as at initialisation;
    // both files are rewritten from the one that opened.
    u8 box[keyBoxSize];
    u8 record[keyBoxRecordSize];
    KeyBoxKeys keys;
    bool unusable;
    const char* text;
    status = OpenBoxForIncrement(instance, dir, keyBoxFileName, pin, pinLength, box, record, &keys, &unusable, &text);
    if (status != GK_SUCCESS && unusable) {
        const char* mainText = text;
        u32 mainStatus = status;
        status = OpenBoxForIncrement(instance, dir, keyBoxMirrorName, pin, pinLength, box, record, &keys, &unusable,
                                     &text);
        // When both files are unusable, the main file's status and text are reported. If the
        // mirror failed in the key derivation instead, its own status stands.
        if (status != GK_SUCCESS && unusable) {
            status = mainStatus;
            text = mainText;
        }
    }
    if (status != GK_SUCCESS) {
        GK_LOG(text);
        SecureZero(record, sizeof(record));
        free(dir);
        return status;
    }

    u32 counter = KeyBoxRecordCounter(record);
    // At the largest value the call fails before anything is written; adding one would wrap the
    // count round to 0.
    if (counter == 0xFFFFFFFFu) {
        GK_LOG("Error: increment number of generated keys number of generated keys has maximal value error\n");
        DeleteKeyBoxKeys(instance, &keys);
        SecureZero(record, sizeof(record));
        free(dir);
        return GK_FAIL;
    }
    ++counter;
    SetKeyBoxRecordCounter(record, counter);

    // The salt must stay, because the keys in use were derived from it. The IV is renewed, since
    // the same keys now encrypt a different record, and the wrap is skipped if no new IV could be
    // drawn.
    status = GetRandomBytes(instance, box + keyBoxIvOffset, keyBoxIvSize);
    if (status == GK_SUCCESS && WrapKeyBox(instance, &keys, record, box) != GK_SUCCESS) {
        GK_LOG("Error: init prng export error\n");
        status = GK_FAIL;
    }
    // Deleting the keys and clearing the record happen whether or not the wrap worked. status
    // keeps the first failure, so a later one does not hide it.
    u32 deleted = DeleteKeyBoxKeys(instance, &keys);
    if (status == GK_SUCCESS && deleted != GK_SUCCESS) {
        GK_LOG("Error: init prng delete key failed\n");
        status = deleted;
    }
    u32 purged = PurgeKeyMaterial(instance, record + keyBoxRecordShareOffset, 32);
    SecureZero(record, sizeof(record));
    if (status == GK_SUCCESS && purged != GK_SUCCESS) {
        GK_LOG("Error: increment number of generated keys pugre error\n");
        status = purged;
    }
    // The files are touched only when the wrap and the whole cleanup have succeeded; an earlier
    // failure leaves both as they were.
    if (status == GK_SUCCESS) {
        status = StoreBoxForIncrement(dir, box);
    }
    free(dir);
    if (status != GK_SUCCESS) {
        return status;
    }
    // The count in memory follows the disk: it is set once both files are written and checked, so
    // a failed store leaves the instance with its old number.
    SetNumberOfGeneratedKeys(instance, counter);
    return GK_SUCCESS;
}
