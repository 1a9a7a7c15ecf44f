// The log file's roll at its size limit.
#include "LogFile.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

namespace logging {

bool LogFile::full(size_t bytes) const
{
    // An empty file is never full, even for a write above the limit; with limit 100 and size 90,
    // 10 bytes fit and 11 do not.
    return limit_ != 0 && size_ != 0 && size_ + bytes > limit_;
}

void LogFile::roll()
{
    if (!folder_ || !names(*folder_)) {
        close();
        open();
        return;
    }
    const std::string rolled = name_ + ".1";
    // The rename replaces an earlier ".1", so its lines are gone after this roll.
    if (::renameat(folder_->fd(), name_.c_str(), folder_->fd(), rolled.c_str()) != 0) {
        report("rename");
        close();
        open();
        return;
    }
    ::close(fd_);
    checked_ = std::chrono::steady_clock::now();
    try {
        fd_ = folder_->open(name_, O_WRONLY | O_APPEND, 0600);
        size_ = 0;
    } catch (const platform::Error& error) {
        // report is passed just the call's name, so the code goes back into errno first.
        errno = error.code();
        fd_ = -1;
        report("open");
        close();
    }
}

}  // namespace logging
