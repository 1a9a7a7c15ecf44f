// One pass over the files of a store's folder: the folder walked once and
// held open, its entries listed once, every file read, set aside or removed
// relative to the held folder, so that a pass costs a few calls a file
// whatever the folder's path and size.
#ifndef TALVEX_HOARDIX_FOLDER_PASS_H
#define TALVEX_HOARDIX_FOLDER_PASS_H

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

namespace platform {
class SafeFolder;
}

namespace hoardix::integrity {

class FolderPass {
public:
    // Walks to the folder and lists it; CanNotReadFile when either fails.
    explicit FolderPass(const std::filesystem::path& folder);
    ~FolderPass();
    FolderPass(const FolderPass&) = delete;
    FolderPass& operator=(const FolderPass&) = delete;

    // The entries in the order of the listing, hidden names too.
    const std::vector<std::string>& names() const { return names_; }
    bool has(const std::string& name) const { return index_.count(name) != 0; }
    // The whole file as files::read gives it (CanNotReadFile, FileTooLarge).
    std::string read(const std::string& name, size_t limit) const;
    // Renames the file to the hidden ".<name>.aside" (CanNotWriteFile).
    void setAside(const std::string& name) const;
    // Removes the file; a missing one is no error (CanNotRemoveFile).
    void remove(const std::string& name) const;
    // Makes the changes of the pass durable (fsync of the folder).
    void sync() const;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    std::unique_ptr<platform::SafeFolder> folder_;
    std::vector<std::string> names_;
    std::unordered_set<std::string> index_;
};

}  // namespace hoardix::integrity

#endif
