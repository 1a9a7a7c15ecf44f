#include "hoardix/File.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "hoardix/StorageExceptions.h"
#include "platform/Platform.h"
#include "platform/SafeFolder.h"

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

// The mode of a new file: 0644 in a root-owned folder open to all (one of
// the machine's shared folders), else 0600.
mode_t newFileMode(const platform::SafeFolder& folder)
{
    return folder.owner() == 0 && (folder.mode() & 055) != 0 ? 0644 : 0600;
}

std::filesystem::path folderOf(const std::filesystem::path& path)
{
    const std::filesystem::path parent = path.parent_path();
    return parent.empty() ? std::filesystem::path(".") : parent;
}

}  // namespace

unsigned newFileMode(const std::filesystem::path& folder)
{
    try {
        return newFileMode(platform::SafeFolder(folder));
    } catch (const platform::Error&) {
        throw exceptions::CanNotWriteFile(folder);
    }
}

void createFolders(const std::filesystem::path& folder)
{
    if (folder.empty())
        return;
    try {
        platform::SafeFolder made(folder, true);
    } catch (const platform::Error&) {
        throw exceptions::CanNotWriteFile(folder);
    }
}

std::string read(const std::filesystem::path& path, size_t limit, bool followLink)
{
    // Without blocking, and regular files only: a FIFO would wait for a writer
    // forever, a device could be read without end.
    Descriptor file;
    if (followLink) {
        file.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } else {
        try {
            file.fd = platform::SafeFolder(folderOf(path)).openForReading(path.filename().string());
        } catch (const platform::Error&) {
            throw exceptions::CanNotReadFile(path);
        }
    }
    return readOpened(file.release(), path, limit);
}

std::string readOpened(int fd, const std::filesystem::path& path, size_t limit, struct stat* state)
{
    Descriptor file;
    file.fd = fd;
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || !S_ISREG(info.st_mode))
        throw exceptions::CanNotReadFile(path);
    if (state != nullptr)
        *state = info;
    const auto tooLarge = [&] { return exceptions::FileTooLarge(path, limit); };
    if (static_cast<uintmax_t>(info.st_size) > limit)
        throw tooLarge();
    // The size the file had is read at once: a read that gives exactly
    // that much and leaves the buffer short ends it. A file that grew is
    // read on, up to one byte past the bound.
    const size_t size = static_cast<size_t>(info.st_size);
    std::string content(std::min(size + 1, limit + 1), '\0');
    size_t have = 0;
    for (;;) {
        const ssize_t got = ::read(file.fd, content.data() + have, content.size() - have);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw exceptions::CanNotReadFile(path);
        }
        have += static_cast<size_t>(got);
        if (have > limit)
            throw tooLarge();
        if (got == 0 || (have == size && have < content.size()))
            break;
        if (have == content.size())
            content.resize(std::min(content.size() + std::max<size_t>(content.size(), 65536), limit + 1));
    }
    content.resize(have);
    return content;
}

void write(const std::filesystem::path& path, const std::string& content)
{
    write(path, content, Durability::synced);
}

void write(const std::filesystem::path& path, const std::string& content, Durability durability)
{
    try {
        const platform::SafeFolder folder(folderOf(path), true);
        folder.replace(path.filename().string(), content, newFileMode(folder), durability != Durability::none,
                       durability == Durability::synced);
    } catch (const platform::Error&) {
        throw exceptions::CanNotWriteFile(path);
    }
}

void syncFolder(const std::filesystem::path& folder)
{
    try {
        platform::SafeFolder(folder.empty() ? std::filesystem::path(".") : folder).sync();
    } catch (const platform::Error&) {
    }
}

void remove(const std::filesystem::path& path)
{
    try {
        platform::SafeFolder(folderOf(path)).remove(path.filename().string());
    } catch (const platform::Error& error) {
        if (error.code() != ENOENT)
            throw exceptions::CanNotRemoveFile(path);
    }
}

void setAside(const std::filesystem::path& path)
{
    const std::string name = path.filename().string();
    try {
        const platform::SafeFolder folder(folderOf(path));
        if (::renameat(folder.fd(), name.c_str(), folder.fd(), ("." + name + ".aside").c_str()) != 0)
            throw platform::Error("setting aside " + path.string(), "renameat", errno);
        folder.sync();
    } catch (const platform::Error&) {
        throw exceptions::CanNotWriteFile(path);
    }
}

}  // namespace hoardix::files
