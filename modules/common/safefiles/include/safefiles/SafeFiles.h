/* Reading and writing in a folder that another account may own, for every
 * reader and writer of the project: the engine (key box, key storage) and
 * the platform layer's SafeFolder. The folder is walked once from a trusted descriptor and held
 * open; every later call is made relative to it (the *at calls), so that a
 * folder on the path swapped for a link after the walk cannot move a write
 * or a read elsewhere. Files root makes in another account's folder go to
 * that folder's owner. Temporaries are ".~<pid>-<start>-<n>": the writer's
 * process id, its start time and a counter.
 *
 * C++ written in C style behind a C interface: compiled once, with hidden
 * symbols, into the engine and into the library the platform layer links;
 * nothing here is exported by the engine.
 * Every routine that fails returns -1 (or 0) with errno set, and names the
 * failed system call in *call when `call` is not null. */
#ifndef TALVEX_SAFE_FILES_H
#define TALVEX_SAFE_FILES_H

#include <stddef.h>
#include <sys/types.h>
#include <time.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the folder `folder` for the *at calls. As root every part is opened
 * with O_NOFOLLOW | O_DIRECTORY from "/" (or the working folder), and a link
 * is followed only inside a folder that no other account can change (root's,
 * not writable by group or others); another account's process opens the
 * parts as they are named. With `create`, missing folders are made 0700
 * whatever the umask, each handed to the owner of the folder it is made in.
 * The folder's descriptor, or -1. */
int OpenSafeFolder(const char* folder, int create, const char** call);
/* The same for the folder that holds `path` (the text up to its last '/',
 * "." without one); *name points at the last part of path. */
int OpenFolderOf(const char* path, const char** name, const char** call);

/* Opens the regular file `name` of the folder for reading, never through a
 * link, and never blocked by a FIFO in its place (EINVAL for anything but a
 * regular file). -1. */
int OpenInFolderForReading(int folder, const char* name, const char** call);
/* Opens `name` of the folder with `flags` (O_WRONLY or O_RDWR, O_APPEND;
 * O_TRUNC truncates only a file that passed the checks). A missing file is
 * created with `mode` whatever the umask and handed over; an existing one
 * must be a regular file (EINVAL), never a link, and for root have no other
 * name (EPERM: a hard link could lead outside the folder). *created (when
 * not null) tells which. -1. */
int OpenInFolderForWriting(int folder, const char* name, int flags, mode_t mode, int* created, const char** call);
/* Hands a file or folder that root just made in the folder to the folder's
 * owner; nothing to do for other processes or a root-owned folder. 1, or 0. */
int HandToFolderOwner(int folder, int fd, const char** call);

/* Replaces `name` with the bytes through a new temporary, synced and renamed
 * over it, then syncs the folder: a stop or failure at any point leaves the
 * old or the new file, and no temporary after a failure. The file gets
 * `mode` and is handed over like a new one, whatever the old file's mode
 * and owner were. An existing name that is no regular file is refused
 * (EISDIR, EINVAL). The folder is swept first when this process has not
 * swept it yet (SweepFolderOnce). 0, or -1. */
int ReplaceInFolder(int folder, const char* name, const void* data, size_t length, mode_t mode, const char** call);
/* ReplaceInFolder with the syncs chosen: `syncs` ORs REPLACE_SYNC_FILE (the
 * temporary before its rename) and REPLACE_SYNC_FOLDER (the folder after
 * it). A stop of the process leaves the old or the new file whatever is
 * chosen; the syncs only order what a crash of the machine keeps. A writer
 * of several files syncs each file and then the folder once. */
enum { REPLACE_SYNC_FILE = 1, REPLACE_SYNC_FOLDER = 2 };
int ReplaceInFolderSyncing(int folder, const char* name, const void* data, size_t length, mode_t mode, int syncs,
                           const char** call);

/* Opens the lock file `name` of the folder for flock: a regular file, never
 * a link, never blocked by a FIFO in its place (EINVAL); read-only when the
 * process may not write it (another account's). With `create` a missing one
 * is made with `mode` and handed over. -1. */
int OpenLockFile(int folder, const char* name, int create, mode_t mode, const char** call);
/* Removes `name` of the folder when it is a regular file of the owner that
 * this process's new files there get (its own, or for root the folder's
 * owner); anything else stays. 1 removed, 0 left (or missing), -1. */
int RemoveOwnFile(int folder, const char* name, const char** call);

/* Opens `path`, a file a command was given, for reading with this
 * process's own rights: a regular file only (EINVAL), never blocked by a
 * FIFO; as root a link is followed only where no other account could have
 * put it (ELOOP). Root acting for an account reads in a process that has
 * become that account. -1. */
int OpenInputFile(const char* path, const char** call);
/* Reads the whole input file `path` (OpenInputFile) of at most `limit`
 * bytes (EFBIG beyond) into a new buffer *data of *length bytes, which the
 * caller frees with free(). 0, or -1. */
int ReadInputFile(const char* path, size_t limit, char** data, size_t* length, const char** call);

/* A new temporary's name for this process, ".~<pid>-<start>-<n>" (start:
 * its start time in clock ticks since boot), in `name` of `size` bytes. 0,
 * or -1 (ENAMETOOLONG). */
int TemporaryName(char* name, size_t size);
/* The writer's process id in a temporary's name, or 0 for a name that is
 * none: ".~<pid>-<start>-<n>", and those of earlier versions, ".~<pid>-<n>",
 * ".<file>.tmp-<pid>-<n>" (the service's) and "keyBoxPrng.tmp-<pid>",
 * "keyBoxPrng.old.tmp-<pid>" (the key box's). */
pid_t TemporaryWriter(const char* name);
/* Whether the entry `name` of the folder is a temporary that this process
 * may remove: a regular file of the running account in a folder of the
 * running account, whose writer no longer runs (no process of that id, or
 * one that started at another time than the name says). A temporary of a
 * running writer is never dead, however old. */
int IsDeadWritersTemporary(int folder, const char* name);
/* Removes the dead writers' temporaries of the folder (a folder of another
 * account is left as it is). */
void RemoveDeadTemporaries(int folder);
/* The same, once per process and folder: later calls for a folder this
 * process swept already do nothing, so a write costs the same in a folder
 * of any size. */
void SweepFolderOnce(int folder);

/* Writes the `length` bytes of `data` at fd's offset, again after an
 * interruption or a short write (EIO when the file takes no byte). 0, or
 * -1. */
int WriteAll(int fd, const void* data, size_t length);

/* Whether a write failed for want of space (ENOSPC, EDQUOT). */
int IsNoSpaceError(int error);

/* Whether the open folder lies on a local file system whose change times
 * tell a file changed after it was read from the state it was read in
 * (ext4, XFS, Btrfs, tmpfs: stamped by this machine's clock): 1 or 0. */
int StampsChangesFinely(int folder);

/* Whether a change time is a fine stamp of such a file system: one in
 * whole milliseconds comes from a coarser stamp (the small inodes of ext4
 * keep seconds) and tells nothing within its second: 1 or 0. */
int IsFineChangeStamp(const struct timespec* changed);

#ifdef __cplusplus
}
#endif

#endif
