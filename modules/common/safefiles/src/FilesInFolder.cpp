// Files inside a held folder: opening, making, replacing, locking and
// removing them with the *at calls (see SafeFiles.h).
#include "safefiles/SafeFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include "SafeFilesShared.h"

using namespace safefiles;

namespace {

// The owner a file that this process makes in the folder gets.
uid_t NewFilesOwner(const struct stat& folder)
{
    // Root in a folder of uid 1000 gets 1000, since its new files there are handed over; a process
    // of uid 1000 gets 1000 in every folder. RemoveOwnFile compares a file's owner with this
    // result.
    const uid_t self = geteuid();
    return self == 0 && folder.st_uid != 0 ? folder.st_uid : self;
}

// An existing file opened with O_NONBLOCK (so that a planted FIFO cannot
// block): a regular file, for root with no second name when `refuseLinked`;
// then blocking again. false with errno and *call.
bool CheckRegular(int fd, bool refuseLinked, const char** call)
{
    struct stat st;
    if (fstat(fd, &st) != 0) {
        Failed(call, "fstat", errno);
        return false;
    }
    // The test looks at the open descriptor, not at the name, so a name that is swapped after the
    // open cannot change what was checked.
    if (!S_ISREG(st.st_mode)) {
        Failed(call, "openat", EINVAL);
        return false;
    }
    // Only OpenInFolderForWriting asks for this; files opened for reading or locking may have
    // further names.
    if (refuseLinked && geteuid() == 0 && st.st_nlink != 1) {
        Failed(call, "openat", EPERM);
        return false;
    }
    // The flags are read first so that the others, such as O_APPEND, survive when O_NONBLOCK is
    // cleared.
    const int status = fcntl(fd, F_GETFL);
    if (status < 0 || fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
        Failed(call, "fcntl", errno);
        return false;
    }
    return true;
}

}  // namespace

namespace safefiles {

// fd when CheckRegular passes; otherwise fd closed and -1.
int RegularOrClosed(int fd, bool refuseLinked, const char** call)
{
    // Takes over fd: after -1 it is already closed, and the caller must not close it again.
    if (!CheckRegular(fd, refuseLinked, call)) {
        CloseKeepingError(fd);
        return -1;
    }
    return fd;
}

}  // namespace safefiles

namespace {

// fd of the file `name` just created in the folder, given `mode` and the
// folder's owner; when either fails, the file is closed and removed again
// and the result is -1.
int SettleNewFile(int folder, const char* name, int fd, mode_t mode, const char** call)
{
    // The umask narrows the mode that openat was given, so it is set again here: with umask 077 a
    // file asked for as 0644 starts as 0600 and becomes 0644.
    if (fchmod(fd, mode) != 0) {
        Failed(call, "fchmod", errno);
    } else if (HandToFolderOwner(folder, fd, call)) {
        return fd;
    }
    CloseKeepingError(fd);
    // unlinkat may set errno itself, and the caller needs the error that made the file fail.
    const int error = errno;
    unlinkat(folder, name, 0);
    errno = error;
    return -1;
}

// A new temporary of the folder, 0600: its descriptor, its name in `name`.
int CreateTemporary(int folder, char* name, size_t size, const char** call)
{
    // O_EXCL makes openat fail on a name that exists, so a temporary is never somebody else's
    // file. EEXIST asks for a new name; any other error would only repeat and ends the loop.
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (TemporaryName(name, size) != 0) {
            return Failed(call, "snprintf", ENAMETOOLONG);
        }
        const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0) {
            return fd;
        }
        if (errno != EEXIST) {
            return Failed(call, "openat", errno);
        }
    }
    return Failed(call, "openat", EEXIST);
}

}  // namespace

extern "C" {

int OpenInFolderForReading(int folder, const char* name, const char** call)
{
    const int fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return Failed(call, "openat", errno);
    }
    return RegularOrClosed(fd, false, call);
}

// The result is 1 or 0, not 0 or -1, so callers test it with "!". The file gets the folder's group
// along with its owner.
int HandToFolderOwner(int folder, int fd, const char** call)
{
    if (geteuid() != 0) {
        return 1;
    }
    struct stat owner;
    if (fstat(folder, &owner) != 0) {
        Failed(call, "fstat", errno);
        return 0;
    }
    if (owner.st_uid != 0 && fchown(fd, owner.st_uid, owner.st_gid) != 0) {
        Failed(call, "fchown", errno);
        return 0;
    }
    return 1;
}

int OpenInFolderForWriting(int folder, const char* name, int flags, mode_t mode, int* created, const char** call)
{
    // O_TRUNC is taken out because openat would empty an existing file before CheckRegular has
    // seen it. O_WRONLY | O_APPEND | O_TRUNC, for example, leaves O_WRONLY | O_APPEND for both
    // opens.
    const int access = flags & ~(O_TRUNC | O_CREAT | O_EXCL);
    // Trying the exclusive creation first tells a new file from an old one in a single step, so
    // mode and owner are set only on a file made here. A link at the name counts as existing, even
    // one that leads nowhere, and the second open then refuses it.
    int fd = openat(folder, name, access | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
        if (created != nullptr) {
            *created = 1;
        }
        return SettleNewFile(folder, name, fd, mode, call);
    }
    if (errno != EEXIST) {
        return Failed(call, "openat", errno);
    }
    if (created != nullptr) {
        *created = 0;
    }
    fd = openat(folder, name, access | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        return Failed(call, "openat", errno);
    }
    if (RegularOrClosed(fd, true, call) < 0) {
        return -1;
    }
    // Comes after the checks, so that a refused file keeps its content.
    if ((flags & O_TRUNC) != 0 && ftruncate(fd, 0) != 0) {
        Failed(call, "ftruncate", errno);
        CloseKeepingError(fd);
        return -1;
    }
    return fd;
}

int ReplaceInFolder(int folder, const char* name, const void* data, size_t length, mode_t mode, const char** call)
{
    return ReplaceInFolderSyncing(folder, name, data, length, mode, REPLACE_SYNC_FILE | REPLACE_SYNC_FOLDER, call);
}

int ReplaceInFolderSyncing(int folder, const char* name, const void* data, size_t length, mode_t mode, int syncs,
                           const char** call)
{
    SweepFolderOnce(folder);
    struct stat old;
    // renameat would put the new file in the place of a link or FIFO without complaint, so the
    // refusal has to happen here. A missing name passes.
    const bool exists = fstatat(folder, name, &old, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        return Failed(call, "fstatat", S_ISDIR(old.st_mode) ? EISDIR : EINVAL);
    }
    char temporary[64];
    const int fd = CreateTemporary(folder, temporary, sizeof temporary, call);
    if (fd < 0) {
        return -1;
    }
    // The first failure is kept in `error` and `function`, and the later steps are skipped while
    // it is set; closing and removing the temporary still happen.
    int error = 0;
    const char* function = "";
    // Mode and owner are settled while the file has only its temporary name, so that nobody finds
    // `name` with the wrong ones.
    if (fchmod(fd, mode) != 0) {
        error = errno, function = "fchmod";
    } else if (!HandToFolderOwner(folder, fd, &function)) {
        error = errno;
    }
    if (error == 0 && WriteAll(fd, data, length) != 0) {
        error = errno, function = "write";
    }
    // Synced before the rename: otherwise a crash of the machine could keep the new name without
    // its content.
    if (error == 0 && (syncs & REPLACE_SYNC_FILE) != 0 && fsync(fd) != 0) {
        error = errno, function = "fsync";
    }
    // Closed after a failure too, but its own error counts only when nothing failed before. Some
    // file systems report a failed write only here.
    if (close(fd) != 0 && error == 0) {
        error = errno, function = "close";
    }
    // Both names lie in the same folder, so the rename is atomic: a reader opens either the old
    // file or the new one.
    if (error == 0 && renameat(folder, temporary, folder, name) != 0) {
        error = errno, function = "renameat";
    }
    if (error != 0) {
        unlinkat(folder, temporary, 0);
        return Failed(call, function, error);
    }
    // Makes the rename itself durable; the new content is in place either way.
    if ((syncs & REPLACE_SYNC_FOLDER) != 0) {
        fsync(folder);
    }
    return 0;
}

int OpenLockFile(int folder, const char* name, int create, mode_t mode, const char** call)
{
    // Only the process that really makes the file sets its mode and owner; one that finds it there
    // already goes on to the plain open below.
    if (create) {
        const int fd = openat(folder, name, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
        if (fd >= 0) {
            return SettleNewFile(folder, name, fd, mode, call);
        }
        if (errno != EEXIST) {
            return Failed(call, "openat", errno);
        }
    }
    // A lock needs no write access: another account's lock file is read-only.
    int fd = openat(folder, name, O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0 && errno == EACCES) {
        fd = openat(folder, name, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    }
    if (fd < 0) {
        return Failed(call, "openat", errno);
    }
    return RegularOrClosed(fd, false, call);
}

int RemoveOwnFile(int folder, const char* name, const char** call)
{
    struct stat owner;
    struct stat st;
    if (fstat(folder, &owner) != 0) {
        return Failed(call, "fstat", errno);
    }
    if (fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        return errno == ENOENT ? 0 : Failed(call, "fstatat", errno);
    }
    // A link is not followed by the fstatat above, so it fails the first test and stays. Root in a
    // folder of uid 1000 removes files of uid 1000 there, but leaves root's own.
    if (!S_ISREG(st.st_mode) || st.st_uid != NewFilesOwner(owner)) {
        return 0;
    }
    if (unlinkat(folder, name, 0) != 0) {
        // A file that another process removed in the meantime counts as missing, not as an error.
        return errno == ENOENT ? 0 : Failed(call, "unlinkat", errno);
    }
    return 1;
}

int WriteAll(int fd, const void* data, size_t length)
{
    const char* at = static_cast<const char*>(data);
    // When 4 of 10 bytes are written, `at` moves on by 4 and 6 remain for the next round. A length
    // of 0 succeeds without calling write.
    while (length > 0) {
        const ssize_t written = write(fd, at, length);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            // A write of 0 bytes sets no errno, but callers read it after -1.
            if (written == 0) {
                errno = EIO;
            }
            return -1;
        }
        at += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

int IsNoSpaceError(int error)
{
    return error == ENOSPC || error == EDQUOT;
}

int StampsChangesFinely(int folder)
{
    struct statfs fs;
    if (fstatfs(folder, &fs) != 0) {
        return 0;
    }
    // The Btrfs number needs all 32 bits and f_type may be a signed type, hence the unsigned
    // comparison. ext2, ext3 and ext4 share one number, so a 1 says nothing certain about a single
    // stamp; IsFineChangeStamp looks at that.
    switch (static_cast<unsigned long>(fs.f_type)) {
    case 0xEF53UL:      // ext2, ext3, ext4
    case 0x58465342UL:  // XFS
    case 0x9123683EUL:  // Btrfs
    case 0x01021994UL:  // tmpfs
        return 1;
    default:
        return 0;
    }
}

int IsFineChangeStamp(const struct timespec* changed)
{
    // 123456789 ns leaves 456789 and is fine; 250000000 ns leaves 0 and is not. A fine stamp that
    // happens to fall on a whole millisecond is also answered with 0, the cautious side.
    return changed->tv_nsec % 1000000 != 0 ? 1 : 0;
}

}  // extern "C"
