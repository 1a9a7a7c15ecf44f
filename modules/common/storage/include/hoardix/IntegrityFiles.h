// The files beside an integrity pair of file stores that make writing the pair
// safe against crashes and concurrent writers:
// - "<folder>/.integrity.writer.lock": writers of the folder hold it
//   exclusively for a whole write. Only the folder's owner can open it (0600;
//   0644 in a folder that every account may write), so no reader and no other
//   account can keep a writer waiting. Never deleted. Readers take no lock:
//   each file is replaced by a rename, and a read that its files changed under
//   is read again (Stamp).
// - ".<digest file name>.staged" beside the digest file: the digest of the
//   data being written, in place before the data file is replaced and removed
//   once the digest file is. A data file that matches it was completely written.
#ifndef TALVEX_HOARDIX_INTEGRITY_FILES_H
#define TALVEX_HOARDIX_INTEGRITY_FILES_H

#include <sys/types.h>

#include <cstdint>
#include <exception>
#include <filesystem>
#include <optional>
#include <vector>

#include "hoardix/File.h"

namespace hoardix::integrity {

// The writers' lock file of a folder (an earlier one, ".integrity.lock",
// which every account could open, is left alone and locked by none).
inline constexpr const char* lockName = ".integrity.writer.lock";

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

// What a reader knows of a pair's files without opening them: for each of
// the data, digest and staged file whether it is there and which file it is
// (device, inode, size, modification and change times). Every write replaces
// or removes one of them, so a read between two equal stamps saw the files
// of one moment, and a digest that did not confirm the data then is wrong.
struct Stamp {
    struct File {
        bool present = false;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t modified = 0;
        int64_t changed = 0;
        bool operator==(const File& other) const;
    };
    File data, digest, staged;
    bool operator==(const Stamp& other) const
    {
        return data == other.data && digest == other.digest && staged == other.staged;
    }
    bool operator!=(const Stamp& other) const { return !(*this == other); }
};
Stamp stampOf(const PairPaths& paths);

// The staged digest, or nothing when there is none or it cannot be read.
std::optional<std::vector<uint8_t>> readStaged(const std::filesystem::path& staged);
void writeStaged(const std::filesystem::path& staged, const std::vector<uint8_t>& digest,
                 files::Durability durability);
void removeStaged(const std::filesystem::path& staged);
// Logs that a replaced object's digest file could not be written and that its
// staged digest confirms it until the pair is ended.
void reportStagedOnly(const std::filesystem::path& digest, const std::exception& error);
// A short pause between two attempts of a reader whose files changed.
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
