/*
 * Puts the SafeFolder class over a set of C functions that work on a folder descriptor. The object
 * owns that descriptor and hands it to the C functions with a name and a `call` pointer, through
 * which they name the system function that failed. The methods turn a failure result, that name
 * and errno into a thrown Error. Their conventions for success differ, so check each test before
 * copying it. The free functions below wrap the same C interface or ask statvfs about the file
 * system.
 */
#include "platform/SafeFolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "safefiles/SafeFiles.h"
#include "platform/Platform.h"

namespace platform {

namespace {

[[noreturn]] void fail(const std::string& action, const char* function, int code)
{
    // `call` starts as null at the callers and may still be null on failure, so an empty text
    // stands in for it.
    throw Error(action, function != nullptr ? function : "", code);
}

}  // namespace

SafeFolder::SafeFolder(const std::filesystem::path& folder, bool create) : path_(folder)
{
    const char* call = nullptr;
    // An empty path means the current folder. If this throws, the destructor does not run, and
    // there is no descriptor to close.
    fd_ = ::OpenSafeFolder(folder.empty() ? "." : folder.c_str(), create ? 1 : 0, &call);
    if (fd_ < 0)
        fail("opening folder " + (folder.empty() ? std::string(".") : folder.string()), call, errno);
}

SafeFolder::~SafeFolder()
{
    if (fd_ >= 0)
        ::close(fd_);
}

SafeFolder::SafeFolder(SafeFolder&& other) noexcept : fd_(other.fd_), path_(std::move(other.path_))
{
    // Leaves the moved-from object without a descriptor, so that only one of the two closes it.
    other.fd_ = -1;
}

uid_t SafeFolder::owner() const
{
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        fail("reading folder " + path_.string(), "fstat", errno);
    return info.st_uid;
}

mode_t SafeFolder::mode() const
{
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        fail("reading folder " + path_.string(), "fstat", errno);
    return info.st_mode;
}

void SafeFolder::handOver(int fd) const
{
    const char* call = nullptr;
    // Non-zero is success here, the reverse of ReplaceInFolderSyncing below.
    if (!::HandToFolderOwner(fd_, fd, &call))
        fail("handing over " + path_.string(), call, errno);
}

int SafeFolder::open(const std::string& name, int flags, mode_t mode, bool* created) const
{
    const char* call = nullptr;
    int made = 0;
    const int fd = ::OpenInFolderForWriting(fd_, name.c_str(), flags, mode, &made, &call);
    if (fd < 0)
        fail("opening " + (path_ / name).string(), call, errno);
    // Written only after success; when the call throws, the caller's variable keeps its value.
    if (created)
        *created = made != 0;
    return fd;
}

int SafeFolder::openForReading(const std::string& name) const
{
    const char* call = nullptr;
    const int fd = ::OpenInFolderForReading(fd_, name.c_str(), &call);
    if (fd < 0)
        fail("reading " + (path_ / name).string(), call, errno);
    return fd;
}

void SafeFolder::replace(const std::string& name, const std::string& content, mode_t mode, bool syncFile,
                         bool syncFolder) const
{
    const char* call = nullptr;
    // The two switches are independent and travel as bits of one argument: syncing the file
    // concerns its content, syncing the folder the rename.
    const int syncs = (syncFile ? REPLACE_SYNC_FILE : 0) | (syncFolder ? REPLACE_SYNC_FOLDER : 0);
    if (::ReplaceInFolderSyncing(fd_, name.c_str(), content.data(), content.size(), mode, syncs, &call) != 0)
        fail("writing " + (path_ / name).string(), call, errno);
}

// The caller owns the returned descriptor and must close it; the folder object keeps no record of
// it.
int SafeFolder::openLock(const std::string& name, bool create, mode_t mode) const
{
    const char* call = nullptr;
    const int fd = ::OpenLockFile(fd_, name.c_str(), create ? 1 : 0, mode, &call);
    if (fd < 0)
        fail("opening lock " + (path_ / name).string(), call, errno);
    return fd;
}

// Three outcomes: a negative result throws, 1 gives true, and anything else gives false without an
// error.
bool SafeFolder::removeOwn(const std::string& name) const
{
    const char* call = nullptr;
    const int removed = ::RemoveOwnFile(fd_, name.c_str(), &call);
    if (removed < 0)
        fail("removing " + (path_ / name).string(), call, errno);
    return removed == 1;
}

void SafeFolder::remove(const std::string& name) const
{
    // A missing entry counts as removed, so calling this twice does no harm.
    if (::unlinkat(fd_, name.c_str(), 0) == 0 || errno == ENOENT)
        return;
    // The entry is a folder, which goes only when it is empty.
    if (errno == EISDIR && (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT))
        return;
    fail("removing " + (path_ / name).string(), "unlinkat", errno);
}

void SafeFolder::sync() const
{
    ::fsync(fd_);
}

void SafeFolder::removeDeadTemporaries() const
{
    ::RemoveDeadTemporaries(fd_);
}

std::string readInputFile(const std::filesystem::path& path)
{
    const char* call = nullptr;
    char* data = nullptr;
    size_t length = 0;
    // c_str would end at a NUL inside the path and so name another file. Such a path never reaches
    // the C function; `call` stays null, and the error is reported as ENOENT from "open".
    if (path.native().find('\0') != std::string::npos ||
        ::ReadInputFile(path.c_str(), inputFileLimit, &data, &length, &call) != 0)
        fail("reading " + path.string(), call != nullptr ? call : "open", call != nullptr ? errno : ENOENT);
    // The length is given because the content may itself hold NUL bytes. The buffer is released
    // here, once the string has its copy.
    std::string content(data, length);
    ::free(data);
    return content;
}

// Turns the errno value of a refused input file into words for a message; codes without a wording
// of their own get the system's text.
std::string inputFileRefusal(int code)
{
    switch (code) {
    case EINVAL:
        return "not a regular file";
    case EFBIG:
        // Whole MiB by integer division, so a limit that is not a multiple of 1 MiB would be shown
        // rounded down.
        return "larger than " + std::to_string(inputFileLimit / (1024 * 1024)) + " MiB";
    case ELOOP:
        return "a link that another account could have made is not followed";
    case EACCES:
    case EPERM:
        return "the account may not read it";
    case ENOENT:
        return "no such file";
    default:
        return std::strerror(code);
    }
}

void createFile(const std::filesystem::path& file, mode_t mode)
{
    // The parent folders are made when missing. An existing file is opened without O_TRUNC and
    // keeps its content.
    const SafeFolder folder(file.parent_path(), true);
    ::close(folder.open(file.filename().string(), O_WRONLY, mode));
}

std::string temporaryName()
{
    char name[64];
    if (::TemporaryName(name, sizeof name) != 0)
        fail("naming a temporary", "snprintf", errno);
    return name;
}

pid_t temporaryWriter(const std::string& name)
{
    // A name with a NUL inside is none the file system could hold.
    return name.find('\0') == std::string::npos ? ::TemporaryWriter(name.c_str()) : 0;
}

bool isDeadWritersTemporary(int folder, const std::string& name)
{
    // A name with a NUL is refused first, since c_str would cut it and a different name would be
    // judged.
    return name.find('\0') == std::string::npos && ::IsDeadWritersTemporary(folder, name.c_str()) != 0;
}

bool noSpaceLeft(const std::filesystem::path& folder)
{
    struct statvfs info {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &info) != 0)
        return false;
    // The inode count matters only where the file system reports a total; f_files is 0 where there
    // is none.
    return info.f_bavail == 0 || (info.f_files != 0 && info.f_favail == 0);
}

bool readOnly(const std::filesystem::path& folder)
{
    struct statvfs info {};
    if (::statvfs(folder.empty() ? "." : folder.c_str(), &info) != 0)
        return false;
    // Tells of a read-only mount, not of the folder's permissions. Since a failed statvfs also
    // gives false, false does not prove that writing will work.
    return (info.f_flag & ST_RDONLY) != 0;
}

}  // namespace platform
