// The engine's file writes into a folder: the folder is walked once from a
// trusted descriptor, and every later call is made relative to it (the *at
// calls), so that a folder on the path swapped for a link after the walk
// cannot move a write elsewhere. Used by every engine writer (key box, key
// storage).
#ifndef GOSTKERN_SAFE_FILES_H
#define GOSTKERN_SAFE_FILES_H

#include <stddef.h>

// Opens the folder `folder` for the *at calls. As root every part is opened
// with O_NOFOLLOW | O_DIRECTORY from "/" (or the working folder), and a link
// is followed only inside a folder that no other account can change (root's,
// not writable by group or others); another account's process opens the
// folder as it is named. -1 with errno on failure.
int OpenSafeFolder(const char* folder);
// The same for the folder that holds `path` (the text up to its last '/',
// "." without one); *name points at the last part of path.
int OpenFolderOf(const char* path, const char** name);

// Opens the regular file `name` of the folder for reading, never through a
// link. -1 with errno.
int OpenInFolderForReading(int folder, const char* name);
// Opens `name` of the folder with `flags` (O_WRONLY or O_RDWR; O_TRUNC
// truncates only a file that passed the checks). A missing file is created
// 0600 and, when root creates it in another account's folder, handed to the
// folder's owner; an existing one must be a regular file, and for root have
// no other name (hard link). *created tells which.
// -1 with errno.
int OpenInFolderForWriting(int folder, const char* name, int flags, bool* created);
// Hands a file or folder that root just created in the folder to the
// folder's owner; nothing to do for other processes or a root-owned folder.
bool HandToFolderOwner(int folder, int fd);

// Temporaries are ".~<pid>-<n>": the writer's process id and a counter.
// Creates a new one in the folder (0600, handed over as above) and leaves
// its name in `name` (of `size` bytes). -1 with errno.
int CreateTemporaryInFolder(int folder, char* name, size_t size);
// Whether the entry `name` of the folder is a temporary (".~<pid>-<n>", or
// the key box's "keyBoxPrng.tmp-<pid>" and "keyBoxPrng.old.tmp-<pid>" of
// earlier versions) whose writer is gone: no process of that id runs, or it
// was untouched for a minute.
bool IsDeadWritersTemporary(int folder, const char* name);
// Removes the dead writers' temporaries of the folder.
void RemoveDeadTemporaries(int folder);

// Whether a write failed for want of space (ENOSPC, EDQUOT).
bool IsNoSpaceError(int error);

#endif
