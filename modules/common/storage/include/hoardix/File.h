// One file holding one value: a record (a hoardix::Json with a constructor from
// a tree), a whole text, or whole bytes. Writes go to a temporary file in the
// same folder that replaces the old file only once it is completely on disk, so
// a failed write leaves the old content and is always reported.
#ifndef TALVEX_HOARDIX_FILE_H
#define TALVEX_HOARDIX_FILE_H

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "hoardix/Json.h"

namespace hoardix {

namespace files {

// The most bytes a file of each kind may hold when read: whatever a folder
// holds costs a run no more time or memory than its kind needs.
namespace limits {
// A digest file (a GOST R 34.11-2012 digest, 32 or 64 bytes).
constexpr size_t digest = 64;
// A small text: the configuration, "log.conf", the stop signal, a key
// record, a lock's or marker's text.
constexpr size_t text = 64 * 1024;
// A list of files with their digests (the integrity list).
constexpr size_t list = 1024 * 1024;
// A stored certificate, request or revocation list: an input file of at
// most 64 MiB as base64 in its record.
constexpr size_t record = 96 * 1024 * 1024;
// A program file of the installation.
constexpr size_t program = 1024 * 1024 * 1024;
}  // namespace limits

// The whole file of at most `limit` bytes; CanNotReadFile when it cannot be
// opened or read or is no regular file (missing, a folder, a FIFO, a
// device); FileTooLarge, a CanNotReadFile naming the bound, when it holds
// more (it is not read then). Without `followLink` a
// symbolic link is no file either, and the folder is walked as
// platform::SafeFolder does (no link planted by another account is followed).
std::string read(const std::filesystem::path& path, size_t limit, bool followLink = false);
// The same for a file already open for reading (`fd`, which is closed),
// named by `path` in errors; `state`, when given, receives its state.
std::string readOpened(int fd, const std::filesystem::path& path, size_t limit, struct stat* state = nullptr);
// Creates missing parent folders (`createFolders`), then replaces the file
// through platform::SafeFolder::replace; CanNotWriteFile on any failure (also
// for a path through an untrusted link). A new file is 0600, 0644 in a
// root-owned folder open to all (the machine's shared folders); a replaced
// one keeps its mode. Removes the temporaries of dead writers in the folder.
void write(const std::filesystem::path& path, const std::string& content);
// What a write makes durable before it returns: the file and its folder
// entry (each write on its own), the file only (a writer of several files,
// which then calls syncFolder once), or neither (a file that only a stopped
// process's next reader needs, such as a staged digest of a new record).
enum class Durability { synced, fileOnly, none };
void write(const std::filesystem::path& path, const std::string& content, Durability durability);
// Makes the entries of the folder durable (fsync of the folder); failures
// are ignored, as after a write.
void syncFolder(const std::filesystem::path& folder);
// Creates every missing folder of the path with mode 0700, handed to the
// owner of the folder it is made in when root makes it; CanNotWriteFile on
// failure and for a path through an untrusted link.
void createFolders(const std::filesystem::path& folder);
// The mode of a new file in the folder: 0600, or 0644 in a root-owned folder
// open to all (the machine's shared folders).
unsigned newFileMode(const std::filesystem::path& folder);
// A missing file is no error; any other failure throws CanNotRemoveFile.
void remove(const std::filesystem::path& path);
// Renames the file to the hidden ".<name>.aside" in its folder (replacing
// an older one), through the folder's walk; CanNotWriteFile on failure.
void setAside(const std::filesystem::path& path);

}  // namespace files

template <class T>
class File {
public:
    // A file of at most `limit` bytes (files::read).
    explicit File(std::filesystem::path path, size_t limit = files::limits::text)
        : path_(std::move(path)), limit_(limit)
    {
    }

    T read() const
    {
        const std::string text = files::read(path_, limit_);
        if constexpr (std::is_same_v<T, std::string>)
            return text;
        else if constexpr (std::is_same_v<T, std::vector<uint8_t>>)
            return std::vector<uint8_t>(text.begin(), text.end());
        else
            return T(Json::parse(text));
    }

    void write(const T& value, files::Durability durability = files::Durability::synced) const
    {
        if constexpr (std::is_same_v<T, std::string>)
            files::write(path_, value, durability);
        else if constexpr (std::is_same_v<T, std::vector<uint8_t>>)
            files::write(path_, std::string(value.begin(), value.end()), durability);
        else
            files::write(path_, Json::dump(value), durability);
    }

    void remove() const { files::remove(path_); }
    bool exists() const { return std::filesystem::exists(path_); }
    const std::filesystem::path& path() const { return path_; }

    size_t limit() const { return limit_; }

private:
    std::filesystem::path path_;
    size_t limit_;
};

}  // namespace hoardix

#endif
