// Writing into a folder that another account may own: the C++ face of the
// routines that every writer shares (safefiles/SafeFiles.h). The
// folder is walked once from a trusted descriptor and held open; every file
// is then created, renamed and removed relative to it (the *at calls), so
// that a folder on the path swapped for a link after the walk cannot move a
// write elsewhere.
// New files and folders that root makes in another account's folder go to
// that folder's owner. Temporaries are ".~<pid>-<start>-<n>" (the writer's
// process id, its start time and a counter) beside the file they replace.
//
//   platform::SafeFolder folder(home / ".Talvex" / "storage", true);
//   folder.replace("record.json", text, 0600);
//   int fd = folder.open("Talvex.log", O_WRONLY | O_APPEND, 0600);
#ifndef TALVEX_PLATFORM_SAFE_FILES_H
#define TALVEX_PLATFORM_SAFE_FILES_H

#include <sys/types.h>

#include <filesystem>
#include <string>

#include "platform/Platform.h"

namespace platform {

class SafeFolder {
public:
    // Opens `folder` ("" is the working folder). As root every part is opened
    // with O_NOFOLLOW | O_DIRECTORY from "/" (or the working folder), and a
    // link is followed only inside a folder that no other account can change
    // (root's, not writable by group or others); another account's process
    // opens the folder as named. With `create`, missing folders are made
    // 0700 whatever the umask, each handed over like a new file.
    // Throws platform::Error (function "openat" or "mkdirat", with errno).
    explicit SafeFolder(const std::filesystem::path& folder, bool create = false);
    ~SafeFolder();
    SafeFolder(SafeFolder&& other) noexcept;
    SafeFolder& operator=(SafeFolder&&) = delete;
    SafeFolder(const SafeFolder&) = delete;
    SafeFolder& operator=(const SafeFolder&) = delete;

    int fd() const { return fd_; }
    const std::filesystem::path& path() const { return path_; }
    // Owner and mode of the folder itself.
    uid_t owner() const;
    mode_t mode() const;

    // Opens `name` with `flags` (O_WRONLY or O_RDWR, O_APPEND; O_TRUNC cuts
    // only a file that passed the checks). A missing file is created with
    // `mode`, whatever the umask, and handed over; an existing one must be a
    // regular file, never a link, and for root have no other name (hard
    // link). `created` tells which. The caller closes
    // the descriptor. Throws platform::Error.
    int open(const std::string& name, int flags, mode_t mode, bool* created = nullptr) const;
    // Opens the regular file `name` for reading, never through a link.
    // Throws platform::Error.
    int openForReading(const std::string& name) const;
    // Replaces `name` with `content` through a temporary that is synced and
    // renamed over it: a stop or failure at any point leaves the old or the
    // new file. The file gets `mode` and is handed over like a new one, never
    // the old file's mode or owner. The first write of the process into the
    // folder removes the dead writers' temporaries first. Throws
    // platform::Error.
    // `syncFile` false leaves out the sync of the temporary, `syncFolder`
    // false the folder's after the rename (ReplaceInFolderSyncing).
    void replace(const std::string& name, const std::string& content, mode_t mode, bool syncFile = true,
                 bool syncFolder = true) const;
    // Opens the lock file `name` for flock (regular, never a link, never
    // blocked by a FIFO; read-only when it is another account's); with
    // `create` a missing one is made with `mode` and handed over. Throws
    // platform::Error.
    int openLock(const std::string& name, bool create, mode_t mode) const;
    // Removes `name` when it is a regular file of the owner this process's
    // new files here get; anything else stays. Whether it was removed.
    // Throws platform::Error.
    bool removeOwn(const std::string& name) const;
    // Removes `name`; a missing one is no error. Throws platform::Error.
    void remove(const std::string& name) const;
    // Makes the folder's entries durable (fsync of the folder).
    void sync() const;
    // Hands a file or folder that root has just made in this folder to the
    // folder's owner; nothing to do for other processes or a root-owned folder.
    // Throws platform::Error ("fchown").
    void handOver(int fd) const;
    // Removes the temporaries of the folder whose writers are gone.
    void removeDeadTemporaries() const;

private:
    int fd_ = -1;
    std::filesystem::path path_;
};

// The most bytes an input file of a command may hold.
constexpr size_t inputFileLimit = 64 * 1024 * 1024;

// The content of `path`, a file a command was given, read with this
// process's own rights: a regular file of at most inputFileLimit bytes,
// never blocked by a FIFO; as root never through a link another account
// could have made. Throws platform::Error with errno (EINVAL no regular
// file, EFBIG too large, ELOOP such a link, EACCES the account may not read
// it).
std::string readInputFile(const std::filesystem::path& path);
// Why an input file was refused, in words, for an errno of readInputFile.
std::string inputFileRefusal(int code);

// Creates the empty file `file` with `mode` (and its missing folders, 0700)
// through the walk of SafeFolder, handed over like any new file there; an
// existing file is left as it is. Throws platform::Error.
void createFile(const std::filesystem::path& file, mode_t mode);

// A name for a new temporary of this process: ".~<pid>-<start>-<n>".
std::string temporaryName();
// The writer's process id in a temporary's name (".~<pid>-<start>-<n>", or
// of earlier versions ".~<pid>-<n>", ".<file>.tmp-<pid>-<n>" and the key box's
// "keyBoxPrng.tmp-<pid>", "keyBoxPrng.old.tmp-<pid>"), or 0.
pid_t temporaryWriter(const std::string& name);
// Whether the entry `name` of the open folder `folder` is a temporary this
// process may remove: the running account's own, in its own folder, whose
// writer is gone (no process of that id runs, or one that started at
// another time). A temporary of a running writer is never removed, however
// old.
bool isDeadWritersTemporary(int folder, const std::string& name);

// Whether the file system that holds `folder` has no block or no file entry
// left for an ordinary account (a write there fails for want of space).
bool noSpaceLeft(const std::filesystem::path& folder);
// Whether the file system of the folder is mounted read-only there.
bool readOnly(const std::filesystem::path& folder);

}  // namespace platform

#endif
