#include "hoardix/FolderPass.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hoardix/File.h"
#include "hoardix/StorageExceptions.h"
#include "platform/Platform.h"
#include "platform/SafeFolder.h"

namespace hoardix::integrity {

FolderPass::FolderPass(const std::filesystem::path& folder) : path_(folder)
{
    try {
        folder_ = std::make_unique<platform::SafeFolder>(folder);
    } catch (const platform::Error&) {
        throw exceptions::CanNotReadFile(folder);
    }
    const int listed = ::fcntl(folder_->fd(), F_DUPFD_CLOEXEC, 0);
    DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (listing == nullptr) {
        if (listed >= 0)
            ::close(listed);
        throw exceptions::CanNotReadFile(folder);
    }
    ::rewinddir(listing);
    for (errno = 0; const dirent* entry = ::readdir(listing); errno = 0) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        names_.emplace_back(entry->d_name);
    }
    const int failure = errno;
    ::closedir(listing);
    if (failure != 0)
        throw exceptions::CanNotReadFile(folder);
    index_.reserve(names_.size());
    index_.insert(names_.begin(), names_.end());
}

FolderPass::~FolderPass() = default;

std::string FolderPass::read(const std::string& name, size_t limit) const
{
    // Never through a link, never blocked by a FIFO: readOpened takes
    // regular files only.
    const int fd = ::openat(folder_->fd(), name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw exceptions::CanNotReadFile(path_ / name);
    return files::readOpened(fd, path_ / name, limit);
}

void FolderPass::setAside(const std::string& name) const
{
    if (::renameat(folder_->fd(), name.c_str(), folder_->fd(), ("." + name + ".aside").c_str()) != 0)
        throw exceptions::CanNotWriteFile(path_ / name);
}

void FolderPass::remove(const std::string& name) const
{
    try {
        folder_->remove(name);
    } catch (const platform::Error& error) {
        if (error.code() != ENOENT)
            throw exceptions::CanNotRemoveFile(path_ / name);
    }
}

void FolderPass::sync() const
{
    try {
        folder_->sync();
    } catch (const platform::Error&) {
    }
}

}  // namespace hoardix::integrity
