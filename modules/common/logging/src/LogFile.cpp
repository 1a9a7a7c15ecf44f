/*
 * Appends lines to one file and keeps count of its size. write first checks, through follow and
 * names, that the open descriptor is still the file its name leads to, then rolls at the limit,
 * and only then writes. Failed opens and writes are reported on standard error, not thrown; the
 * rest of the line is lost and the next call tries again. There is no lock here: callers must take
 * turns, as LineSink does under its mutex.
 */
#include "LogFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>

namespace logging {

// Opens nothing; the first write does. path_ has to stay declared before name_, which is taken
// from it.
LogFile::LogFile(std::filesystem::path path, uintmax_t limit)
    : path_(std::move(path)), name_(path_.filename().string()), limit_(limit)
{
}

LogFile::~LogFile()
{
    close();
}

void LogFile::write(const std::string& line)
{
    if (fd_ < 0 || checkDue())
        follow();
    if (fd_ >= 0 && full(line.size()))
        roll();
    // Both steps above may leave no descriptor; the line is then dropped, and the next call opens
    // the file anew.
    if (fd_ < 0)
        return;
    for (size_t written = 0; written < line.size();) {
        const ssize_t n = ::write(fd_, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            report("write");
            return;
        }
        written += static_cast<size_t>(n);
        size_ += static_cast<uintmax_t>(n);
    }
}

bool LogFile::checkDue()
{
    const auto now = std::chrono::steady_clock::now();
    if (now - checked_ < std::chrono::seconds(1))
        return false;
    checked_ = now;
    return true;
}

std::filesystem::path LogFile::folderPath() const
{
    return path_.has_parent_path() ? path_.parent_path() : ".";
}

bool LogFile::names(const platform::SafeFolder& folder)
{
    struct stat named {};
    struct stat held {};
    if (::fstatat(folder.fd(), name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || ::fstat(fd_, &held) != 0 ||
        named.st_dev != held.st_dev || named.st_ino != held.st_ino)
        return false;
    size_ = static_cast<uintmax_t>(held.st_size);
    return true;
}

void LogFile::follow()
{
    if (fd_ >= 0) {
        try {
            auto walked = std::make_unique<platform::SafeFolder>(folderPath());
            if (names(*walked)) {
                folder_ = std::move(walked);
                return;
            }
        } catch (const platform::Error&) {
        }
    }
    close();
    open();
}

void LogFile::open()
{
    checked_ = std::chrono::steady_clock::now();
    // Made like every file of the user's folders (see platform::SafeFolder).
    try {
        folder_ = std::make_unique<platform::SafeFolder>(folderPath(), true);
        fd_ = folder_->open(name_, O_WRONLY | O_APPEND, 0600);
    } catch (const platform::Error& error) {
        // report prints errno, so the exception's code is put there.
        errno = error.code();
        fd_ = -1;
    }
    struct stat held {};
    if (fd_ < 0 || ::fstat(fd_, &held) != 0) {
        report("open");
        close();
        return;
    }
    size_ = static_cast<uintmax_t>(held.st_size);
}

void LogFile::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    folder_.reset();
}

void LogFile::report(const char* call) const
{
    // Saved first, since the output below may change errno.
    const int error = errno;
    std::cerr << "Unable to " << call << " the log file [" << path_.string() << "]: " << std::strerror(error)
              << std::endl;
}

}  // namespace logging
