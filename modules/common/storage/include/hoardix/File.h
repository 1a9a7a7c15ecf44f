// One file holding one value: a record (a hoardix::Json with a constructor from
// a tree), a whole text, or whole bytes. Writes go to a temporary file in the
// same folder that replaces the old file only once it is completely on disk, so
// a failed write leaves the old content and is always reported.
#ifndef TALVEX_HOARDIX_FILE_H
#define TALVEX_HOARDIX_FILE_H

#include <cstdint>
#include <filesystem>
#include <string>
#include <type_traits>
#include <vector>

#include "hoardix/Json.h"

namespace hoardix {

namespace files {

// The whole file; CanNotReadFile when it cannot be opened or read or is no
// regular file (missing, a folder, a FIFO, a device).
std::string read(const std::filesystem::path& path);
// Creates missing parent folders (std::filesystem errors for "create_directories"
// and "exists"), then replaces the file; CanNotWriteFile on any failure.
// Afterwards removes temporaries of interrupted writes older than a minute.
void write(const std::filesystem::path& path, const std::string& content);
// A missing file is no error; any other failure throws CanNotRemoveFile.
void remove(const std::filesystem::path& path);

}  // namespace files

template <class T>
class File {
public:
    explicit File(std::filesystem::path path) : path_(std::move(path)) {}

    T read() const
    {
        const std::string text = files::read(path_);
        if constexpr (std::is_same_v<T, std::string>)
            return text;
        else if constexpr (std::is_same_v<T, std::vector<uint8_t>>)
            return std::vector<uint8_t>(text.begin(), text.end());
        else
            return T(Json::parse(text));
    }

    void write(const T& value) const
    {
        if constexpr (std::is_same_v<T, std::string>)
            files::write(path_, value);
        else if constexpr (std::is_same_v<T, std::vector<uint8_t>>)
            files::write(path_, std::string(value.begin(), value.end()));
        else
            files::write(path_, Json::dump(value));
    }

    void remove() const { files::remove(path_); }
    bool exists() const { return std::filesystem::exists(path_); }
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace hoardix

#endif
