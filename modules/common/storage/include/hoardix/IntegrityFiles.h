// The files beside an integrity pair of file stores that make writing the pair
// safe against crashes and concurrent writers:
// - "<folder>/.integrity.lock": writers of the folder hold it exclusively for a
//   whole write; readers hold it shared when it exists. Never deleted.
// - ".<digest file name>.staged" beside the digest file: the digest of the
//   data being written, in place before the data file is replaced and removed
//   once the digest file is. A data file that matches it was completely written.
#ifndef TALVEX_HOARDIX_INTEGRITY_FILES_H
#define TALVEX_HOARDIX_INTEGRITY_FILES_H

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include "hoardix/File.h"

namespace hoardix::integrity {

struct PairPaths {
    std::filesystem::path data;
    std::filesystem::path digest;
    std::filesystem::path staged;
    std::filesystem::path lock;
};

PairPaths pairPaths(const std::filesystem::path& data, const std::filesystem::path& digest);

// Seconds a writer waits for the lock, and a reader for a consistent view.
constexpr double waitSeconds = 10.0;

// Exclusive hold of a folder's lock file; creates the file, and the folder
// when asked (else a missing folder is left alone and nothing is held).
// CanNotWriteFile naming the lock file when it cannot be taken in time.
// Without `wait`, a lock that another writer holds is not taken (held() false).
class WriterLock {
public:
    WriterLock(const std::filesystem::path& lock, bool createFolder, bool wait = true);
    ~WriterLock();
    WriterLock(const WriterLock&) = delete;
    WriterLock& operator=(const WriterLock&) = delete;
    bool held() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Shared hold of a lock file, taken without waiting.
class ReaderLock {
public:
    enum class State { Held, Busy, Absent, Refused };
    explicit ReaderLock(const std::filesystem::path& lock);
    ~ReaderLock();
    ReaderLock(const ReaderLock&) = delete;
    ReaderLock& operator=(const ReaderLock&) = delete;
    // Absent: no lock file, so no writer has ever written in the folder.
    // Refused: something that is no lock file stands in its place (a FIFO,
    // a link, a folder): no writer can hold it, one attempt decides.
    State state() const { return state_; }

private:
    int fd_ = -1;
    State state_ = State::Absent;
};

// The staged digest, or nothing when there is none or it cannot be read.
std::optional<std::vector<uint8_t>> readStaged(const std::filesystem::path& staged);
void writeStaged(const std::filesystem::path& staged, const std::vector<uint8_t>& digest,
                 files::Durability durability);
void removeStaged(const std::filesystem::path& staged);
// Logs that a replaced object's digest file could not be written and that its
// staged digest confirms it until the pair is ended.
void reportStagedOnly(const std::filesystem::path& digest, const std::exception& error);
// A short pause between two attempts of a reader that met a writer.
void pause();
// Whether `waitSeconds` have passed since `start` (monotonic nanoseconds),
// or the process has waited all the time limitWaiting gives it.
uint64_t now();
bool expired(uint64_t start);
// From now on this process waits for locks that other processes hold at
// most `seconds` in all, readers and writers together; past that each wait
// ends at its next look (a reader's last attempt decides).
void limitWaiting(double seconds);
// Whether this process has waited all the time limitWaiting gave it.
bool waitedOut();

}  // namespace hoardix::integrity

#endif
