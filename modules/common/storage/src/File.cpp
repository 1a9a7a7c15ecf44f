#include "hoardix/File.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "hoardix/Exceptions.h"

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

// A new file beside `path` that no other writer uses: ".<name>.tmp-<pid>-<n>".
int createTemporary(const std::filesystem::path& path, std::filesystem::path& temporary)
{
    static std::atomic<unsigned long> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temporary = path;
        temporary.replace_filename("." + path.filename().string() + ".tmp-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(counter++));
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

// A folder that nobody but its owner may enter.
bool ownerOnlyFolder(const std::filesystem::path& folder)
{
    struct stat info {};
    return ::stat(folder.empty() ? "." : folder.c_str(), &info) == 0 && (info.st_mode & 077) == 0;
}

}  // namespace

std::string read(const std::filesystem::path& path)
{
    Descriptor file;
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (file.fd < 0 || ::fstat(file.fd, &info) != 0 || S_ISDIR(info.st_mode))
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
        std::filesystem::create_directories(parent);

    std::filesystem::path temporary;
    Descriptor file;
    file.fd = createTemporary(path, temporary);
    if (file.fd < 0)
        throw exceptions::CanNotWriteFile(path);
    struct stat old {};
    bool ok = true;
    if (::stat(path.c_str(), &old) == 0)
        ok = ::fchmod(file.fd, old.st_mode & 07777) == 0;  // keep the old file's permissions
    else if (ownerOnlyFolder(parent))
        ok = ::fchmod(file.fd, 0600) == 0;  // a new file is no more open than its folder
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
}

void remove(const std::filesystem::path& path)
{
    std::error_code error;
    std::filesystem::remove(path, error);
    if (error && error != std::errc::no_such_file_or_directory)
        throw exceptions::CanNotRemoveFile(path);
}

}  // namespace hoardix::files
