// The log file as the line sink writes it: one line per call, followed when
// another process removes, rolls or grows it, rolled at its size limit.
#ifndef TALVEX_LOGGING_LOG_FILE_H
#define TALVEX_LOGGING_LOG_FILE_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/SafeFolder.h"

namespace logging {

// One log file, written a line per call. Its size is kept here; at most once
// a second the file's name is looked up again, so that a file removed,
// rolled or grown by another process is followed. A line that would take it
// past the limit first renames it to the rolled name, replacing the older
// roll, and a new file is begun (Rolling.cpp). Names are looked up, renamed
// and opened through the descriptor of the file's folder, never by path; a
// file that another writer has rolled already is followed, not rolled again.
// Folders made on the way are 0700, files 0600.
class LogFile {
public:
    LogFile(std::filesystem::path path, uintmax_t limit);
    ~LogFile();
    LogFile(const LogFile&) = delete;
    LogFile& operator=(const LogFile&) = delete;

    void write(const std::string& line);

private:
    bool checkDue();
    std::filesystem::path folderPath() const;
    // Whether the name in `folder` leads to the open file; its size then.
    bool names(const platform::SafeFolder& folder);
    // Keeps the open file while its name, in its folder walked anew, still
    // leads to it; else opens the name anew.
    void follow();
    void open();
    // Whether a line of `bytes` takes the file past its limit.
    bool full(size_t bytes) const;
    // Renames the open file to the rolled name in its own folder, and begins
    // a new file there. When the name leads elsewhere (another writer rolled
    // it), that file is followed instead.
    void roll();
    void close();
    void report(const char* call) const;

    std::filesystem::path path_;
    std::string name_;
    uintmax_t limit_;
    std::unique_ptr<platform::SafeFolder> folder_;  // holds the open file
    int fd_ = -1;
    uintmax_t size_ = 0;
    std::chrono::steady_clock::time_point checked_;
};

}  // namespace logging

#endif
