/*
 * Lists a folder once at construction, then answers name lookups from that list without touching
 * the disk again. The names lie end to end in one NUL-separated buffer, and an open-addressing
 * hash table holds their 32-bit offsets. Reading, inspecting, renaming and removing go to the live
 * folder through the descriptor opened at the start, so they don't update the list: a removed name
 * is still reported as present.
 */
#include "hoardix/FolderPass.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <string_view>

#include "hoardix/File.h"
#include "hoardix/StorageExceptions.h"
#include "platform/Platform.h"
#include "platform/SafeFolder.h"
#include "safefiles/SafeFiles.h"

namespace hoardix::integrity {

namespace {

const uint32_t empty = std::numeric_limits<uint32_t>::max();

}  // namespace

FolderPass::FolderPass(const std::filesystem::path& folder) : path_(folder)
{
    try {
        folder_ = std::make_unique<platform::SafeFolder>(folder);
    } catch (const platform::Error&) {
        throw exceptions::CanNotReadFile(folder);
    }
    // closedir closes the descriptor it was given, so the listing gets a duplicate and folder_
    // keeps its own. Duplicates share one read position, hence the rewind.
    const int listed = ::fcntl(folder_->fd(), F_DUPFD_CLOEXEC, 0);
    DIR* listing = listed >= 0 ? ::fdopendir(listed) : nullptr;
    if (listing == nullptr) {
        if (listed >= 0)
            ::close(listed);
        throw exceptions::CanNotReadFile(folder);
    }
    ::rewinddir(listing);
    // readdir returns null both at the end and on failure; clearing errno before each call tells
    // them apart.
    for (errno = 0; const dirent* entry = ::readdir(listing); errno = 0) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // Keeps each offset within 32 bits and below the marker for an empty slot.
        if (blob_.size() > std::numeric_limits<uint32_t>::max() - sizeof entry->d_name) {
            errno = EOVERFLOW;
            break;
        }
        starts_.push_back(static_cast<uint32_t>(blob_.size()));
        blob_.append(entry->d_name);
        blob_.push_back('\0');
    }
    // Saved first, since closedir may change errno.
    const int failure = errno;
    ::closedir(listing);
    if (failure != 0)
        throw exceptions::CanNotReadFile(folder);
    blob_.shrink_to_fit();
    starts_.shrink_to_fit();
    // A power of two lets a mask replace the modulo, and at least half the slots stay empty, which
    // ends every probe. 20 names give 64 slots.
    size_t slots = 16;
    while (slots < 2 * starts_.size())
        slots *= 2;
    slots_.assign(slots, empty);
    for (const uint32_t start : starts_) {
        const std::string_view name(blob_.data() + start);
        size_t at = std::hash<std::string_view>()(name) & (slots - 1);
        while (slots_[at] != empty)
            at = (at + 1) & (slots - 1);
        slots_[at] = start;
    }
}

FolderPass::~FolderPass() = default;

bool FolderPass::has(std::string_view name) const
{
    const size_t mask = slots_.size() - 1;
    // Nothing is ever taken out of the table, so the first empty slot proves the name absent.
    for (size_t at = std::hash<std::string_view>()(name) & mask; slots_[at] != empty; at = (at + 1) & mask) {
        if (std::string_view(blob_.data() + slots_[at]) == name)
            return true;
    }
    return false;
}

std::string FolderPass::read(std::string_view name, size_t limit, struct stat* state) const
{
    const std::string file(name);
    // Never through a link, never blocked by a FIFO: readOpened takes
    // regular files only.
    const int fd = ::openat(folder_->fd(), file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        throw exceptions::CanNotReadFile(path_ / file);
    return files::readOpened(fd, path_ / file, limit, state);
}

bool FolderPass::state(std::string_view name, struct stat& out) const
{
    const std::string file(name);
    // False covers any failure, not just a missing file; a link is described itself, not its
    // target.
    return ::fstatat(folder_->fd(), file.c_str(), &out, AT_SYMLINK_NOFOLLOW) == 0;
}

void FolderPass::setAside(std::string_view name) const
{
    const std::string file(name);
    // "a.db" becomes ".a.db.aside" in the same folder, replacing an earlier one.
    if (::renameat(folder_->fd(), file.c_str(), folder_->fd(), ("." + file + ".aside").c_str()) != 0)
        throw exceptions::CanNotWriteFile(path_ / file);
}

void FolderPass::remove(std::string_view name) const
{
    const std::string file(name);
    try {
        folder_->remove(file);
    } catch (const platform::Error& error) {
        // A file already gone counts as removed.
        if (error.code() != ENOENT)
            throw exceptions::CanNotRemoveFile(path_ / file);
    }
}

bool FolderPass::stampsChangesFinely() const
{
    return ::StampsChangesFinely(folder_->fd()) != 0;
}

void FolderPass::sync() const
{
    try {
        folder_->sync();
    } catch (const platform::Error&) {
    }
}

}  // namespace hoardix::integrity
