#include "hoardix/File.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "hoardix/Exceptions.h"
#include "platform/Platform.h"

namespace hoardix::files {

namespace {

// Closes a descriptor on every path out of a scope unless released.
struct Descriptor {
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int release()
    {
        int value = fd;
        fd = -1;
        return value;
    }
};

bool writeAll(int fd, const char* data, size_t length)
{
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

// Temporary files are ".~<pid>-<n>" beside the file: short, so that any legal
// file name can be written, and hidden from the listing of a storage.
const char temporaryPrefix[] = ".~";

// A new file in the folder of `path` that no other writer uses.
int createTemporary(const std::filesystem::path& path, std::filesystem::path& temporary)
{
    static std::atomic<unsigned long> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path;
        temporary.replace_filename(temporaryPrefix + std::to_string(::getpid()) + "-" + std::to_string(counter++));
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// A root-owned folder that others may read: one of the machine's shared folders.
bool sharedFolder(const std::filesystem::path& folder)
{
    struct stat info {};
    return ::stat(folder.empty() ? "." : folder.c_str(), &info) == 0 && info.st_uid == 0 && (info.st_mode & 055) != 0;
}

// The owner of the folder holding `path`, when root should hand a new entry
// there to it: a folder of another account.
bool folderOwner(const std::filesystem::path& path, uid_t& uid, gid_t& gid)
{
    if (::geteuid() != 0)
        return false;
    const std::filesystem::path parent = path.parent_path();
    struct stat info {};
    if (::stat(parent.empty() ? "." : parent.c_str(), &info) != 0 || info.st_uid == 0)
        return false;
    uid = info.st_uid;
    gid = info.st_gid;
    return true;
}

bool digitsThenDashThenDigits(const char* text)
{
    const char* dash = std::strchr(text, '-');
    if (dash == nullptr || dash == text || dash[1] == '\0')
        return false;
    for (const char* c = text; *c != '\0'; ++c)
        if (c != dash && (*c < '0' || *c > '9'))
            return false;
    return true;
}

// A temporary of this writer: ".~<pid>-<n>", or ".<name>.tmp-<pid>-<n>" of
// earlier versions.
bool isTemporaryName(const char* name)
{
    if (std::strncmp(name, temporaryPrefix, sizeof temporaryPrefix - 1) == 0)
        return digitsThenDashThenDigits(name + sizeof temporaryPrefix - 1);
    if (name[0] != '.')
        return false;
    const char* tail = std::strstr(name + 1, ".tmp-");
    while (tail != nullptr && std::strstr(tail + 1, ".tmp-") != nullptr)
        tail = std::strstr(tail + 1, ".tmp-");
    return tail != nullptr && tail > name + 1 && digitsThenDashThenDigits(tail + 5);
}

// Removes temporaries that an interrupted write left in the folder: regular
// files untouched for a minute (a running write keeps its file fresh).
void removeStaleTemporaries(const std::filesystem::path& folder)
{
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return;
    }
    const std::time_t staleBefore = std::time(nullptr) - 60;
    while (const dirent* entry = ::readdir(dir)) {
        if (!isTemporaryName(entry->d_name))
            continue;
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
            info.st_mtime < staleBefore)
            ::unlinkat(fd, entry->d_name, 0);
    }
    ::closedir(dir);
}

}  // namespace

bool trusted(const std::filesystem::path& path)
{
    if (::geteuid() != 0)
        return true;
    std::error_code unresolved;
    const std::filesystem::path full = std::filesystem::absolute(path, unresolved);
    if (unresolved)
        return false;  // a working folder that is gone: nothing to trust in it
    std::filesystem::path built;
    uid_t owner = 0;  // of the folder that holds the next part
    for (const auto& part : full) {
        built /= part;
        struct stat info {};
        if (::lstat(built.c_str(), &info) != 0)
            return true;  // nothing further exists to follow
        if (S_ISLNK(info.st_mode)) {
            if (owner != 0)
                return false;
            if (::stat(built.c_str(), &info) != 0)
                return true;
        }
        owner = info.st_uid;
    }
    return true;
}

unsigned newFileMode(const std::filesystem::path& folder)
{
    return sharedFolder(folder) ? 0644 : 0600;
}

void adopt(const std::filesystem::path& path, int fd)
{
    uid_t uid = 0;
    gid_t gid = 0;
    if (!folderOwner(path, uid, gid))
        return;
    const int result = fd >= 0 ? ::fchown(fd, uid, gid) : ::lchown(path.c_str(), uid, gid);
    if (result != 0)
        throw exceptions::CanNotWriteFile(path);
}

void createFolders(const std::filesystem::path& folder)
{
    if (folder.empty() || std::filesystem::is_directory(folder))
        return;
    if (!trusted(folder))
        throw exceptions::CanNotWriteFile(folder);
    platform::createPrivateFolder(folder, [](const std::filesystem::path& made) { adopt(made); });
}

std::string read(const std::filesystem::path& path, bool followLink)
{
    // Without blocking, and regular files only: a FIFO would wait for a writer
    // forever, a device could be read without end.
    if (!followLink && !trusted(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path()))
        throw exceptions::CanNotReadFile(path);
    Descriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | (followLink ? 0 : O_NOFOLLOW));
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        throw exceptions::CanNotReadFile(path);
    std::string content;
    if (info.st_size > 0)
        content.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw exceptions::CanNotReadFile(path);
        }
        if (got == 0)
            break;
        content.append(buffer, static_cast<size_t>(got));
    }
    return content;
}

void write(const std::filesystem::path& path, const std::string& content)
{
    const std::filesystem::path parent = path.parent_path();
    if (!parent.empty() && !std::filesystem::exists(parent))
        createFolders(parent);
    if (!trusted(parent.empty() ? std::filesystem::path(".") : parent))
        throw exceptions::CanNotWriteFile(path);

    std::filesystem::path temporary;
    Descriptor file;
    file.fd = createTemporary(path, temporary);
    if (file.fd < 0)
        throw exceptions::CanNotWriteFile(path);
    struct stat old {};
    bool ok = true;
    if (::lstat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        ok = ::fchmod(file.fd, old.st_mode & 07777) == 0 &&  // keep the old file's mode and owner
             (::geteuid() != 0 || ::fchown(file.fd, old.st_uid, old.st_gid) == 0);
    } else {
        ok = ::fchmod(file.fd, newFileMode(parent)) == 0;
        try {
            adopt(path, file.fd);
        } catch (const exceptions::CanNotWriteFile&) {
            ok = false;
        }
    }
    ok = ok && writeAll(file.fd, content.data(), content.size()) && ::fsync(file.fd) == 0;
    ok = (::close(file.release()) == 0) && ok;
    ok = ok && ::rename(temporary.c_str(), path.c_str()) == 0;
    if (!ok) {
        ::unlink(temporary.c_str());
        throw exceptions::CanNotWriteFile(path);
    }
    // Make the rename itself durable; the new content is in place either way.
    Descriptor folder;
    folder.fd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder.fd >= 0)
        ::fsync(folder.fd);
    removeStaleTemporaries(parent);
}

void remove(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory)
        throw exceptions::CanNotRemoveFile(path);
}

}  // namespace hoardix::files
