// One pass over the files of a store's folder: the folder walked once and
// held open, its entries listed once, every file read, set aside or removed
// relative to the held folder, so that a pass costs a few calls a file
// whatever the folder's path and size.
#ifndef TALVEX_HOARDIX_FOLDER_PASS_H
#define TALVEX_HOARDIX_FOLDER_PASS_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform {
class SafeFolder;
}

namespace hoardix::integrity {

class FolderPass {
public:
    // The names of a listing, in its order, as views into the pass.
    class Names {
    public:
        class Iterator {
        public:
            Iterator(const FolderPass& pass, size_t at) : pass_(&pass), at_(at) {}
            std::string_view operator*() const { return pass_->name(at_); }
            Iterator& operator++()
            {
                ++at_;
                return *this;
            }
            bool operator!=(const Iterator& other) const { return at_ != other.at_; }

        private:
            const FolderPass* pass_;
            size_t at_;
        };
        explicit Names(const FolderPass& pass) : pass_(pass) {}
        Iterator begin() const { return Iterator(pass_, 0); }
        Iterator end() const { return Iterator(pass_, pass_.starts_.size()); }

    private:
        const FolderPass& pass_;
    };

    // Walks to the folder and lists it; CanNotReadFile when either fails.
    explicit FolderPass(const std::filesystem::path& folder);
    ~FolderPass();
    FolderPass(const FolderPass&) = delete;
    FolderPass& operator=(const FolderPass&) = delete;

    // The entries in the order of the listing, hidden names too.
    Names names() const { return Names(*this); }
    size_t size() const { return starts_.size(); }
    bool has(std::string_view name) const;
    // The whole file as files::read gives it (CanNotReadFile, FileTooLarge);
    // `state`, when given, receives the state of the file that was read.
    std::string read(std::string_view name, size_t limit, struct stat* state = nullptr) const;
    // The state of the entry itself (a link is not followed); false when
    // it can not be had.
    bool state(std::string_view name, struct stat& out) const;
    // Renames the file to the hidden ".<name>.aside" (CanNotWriteFile).
    void setAside(std::string_view name) const;
    // Removes the file; a missing one is no error (CanNotRemoveFile).
    void remove(std::string_view name) const;
    // Whether the folder's file system stamps changes finely enough that a
    // file's state tells a later change (StampsChangesFinely).
    bool stampsChangesFinely() const;
    // Makes the changes of the pass durable (fsync of the folder).
    void sync() const;
    const std::filesystem::path& path() const { return path_; }

private:
    std::string_view name(size_t at) const { return std::string_view(blob_.data() + starts_[at]); }

    std::filesystem::path path_;
    std::unique_ptr<platform::SafeFolder> folder_;
    // The names one after another, each ended by a NUL: a listing of many
    // entries costs a few blocks of memory, not an allocation a name.
    std::string blob_;
    // Where each name starts, in the order of the listing; and the same
    // starts by the hash of their names (open addressing, a power of two
    // of slots, `empty` in those unused).
    std::vector<uint32_t> starts_;
    std::vector<uint32_t> slots_;
};

}  // namespace hoardix::integrity

#endif
