/*
 * Supports the storage of a data file with its digest file: it derives the related paths, locks
 * out other writers, takes stamps that reveal changes, and keeps a staged copy of the digest. The
 * lock is polled rather than waited for in the kernel, so that two limits can end the wait. One
 * limit applies to each single wait, the other to the waiting of the whole process, which is kept
 * in one mutex-guarded record.
 */
#include "hoardix/IntegrityFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <easylogging++.h>

#include <cerrno>
#include <chrono>
#include <mutex>
#include <thread>

#include "hoardix/StorageExceptions.h"
#include "hoardix/File.h"
#include "platform/Platform.h"
#include "platform/SafeFolder.h"

namespace hoardix::integrity {

namespace {

// On false, errno still holds the reason from flock, which the WriterLock constructor reads to
// tell a held lock from a real failure.
bool tryLock(int fd, int operation)
{
    int result;
    do
        result = ::flock(fd, operation | LOCK_NB);
    while (result != 0 && errno == EINTR);
    return result == 0;
}

// The writers' lock is the owner's alone, unless every account may write in
// the folder anyway: there each writer locks it through a read-only descriptor.
mode_t lockMode(const platform::SafeFolder& folder)
{
    return (folder.mode() & (S_IWGRP | S_IWOTH)) != 0 ? 0644 : 0600;
}

Stamp::File stampOfFile(const std::filesystem::path& path)
{
    Stamp::File file;
    struct stat info {};
    // A file that can't be examined yields the default stamp. A link is stamped itself, so
    // replacing it shows.
    if (::lstat(path.c_str(), &info) != 0)
        return file;
    file.present = true;
    file.device = info.st_dev;
    file.inode = info.st_ino;
    file.size = info.st_size;
    file.modified = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    file.changed = static_cast<int64_t>(info.st_ctim.tv_sec) * 1000000000 + info.st_ctim.tv_nsec;
    return file;
}

}  // namespace

PairPaths pairPaths(const std::filesystem::path& data, const std::filesystem::path& digest)
{
    PairPaths paths;
    paths.data = data;
    paths.digest = digest;
    paths.staged = digest;
    // "d/x.sum" gives "d/.x.sum.staged", beside the digest.
    paths.staged.replace_filename("." + digest.filename().string() + ".staged");
    const std::filesystem::path folder = data.parent_path();
    // The lock lies in the data file's folder, so all pairs with data there share one lock.
    paths.lock = (folder.empty() ? std::filesystem::path(".") : folder) / lockName;
    return paths;
}

WriterLock::WriterLock(const std::filesystem::path& lock, bool createFolder, bool wait)
{
    const std::filesystem::path folder = lock.parent_path().empty() ? std::filesystem::path(".") : lock.parent_path();
    // With no folder and no wish to create one, the constructor returns normally without holding a
    // lock.
    if (!std::filesystem::exists(folder) && !createFolder)
        return;
    try {
        const platform::SafeFolder held(folder, createFolder);
        fd_ = held.openLock(lock.filename().string(), true, lockMode(held));
    } catch (const platform::Error&) {
        throw exceptions::CanNotWriteFile(lock);
    }
    const uint64_t start = now();
    while (!tryLock(fd_, LOCK_EX)) {
        // Without waiting, a lock held elsewhere is no error: the object is built but holds
        // nothing.
        if (errno == EWOULDBLOCK && !wait) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        // errno is tested before expired() runs, which could overwrite it. The descriptor is
        // closed here because a constructor that throws never reaches its destructor.
        if (errno != EWOULDBLOCK || expired(start)) {
            ::close(fd_);
            fd_ = -1;
            throw exceptions::CanNotWriteFile(lock);
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

WriterLock::~WriterLock()
{
    if (fd_ >= 0)
        ::close(fd_);  // closing the only descriptor releases the lock
}

bool Stamp::File::operator==(const File& other) const
{
    // The change time catches a rewrite that keeps the size and sets the old modification time
    // back.
    return present == other.present && device == other.device && inode == other.inode && size == other.size &&
           modified == other.modified && changed == other.changed;
}

Stamp stampOf(const PairPaths& paths)
{
    Stamp stamp;
    stamp.data = stampOfFile(paths.data);
    stamp.digest = stampOfFile(paths.digest);
    stamp.staged = stampOfFile(paths.staged);
    return stamp;
}

std::optional<std::vector<uint8_t>> readStaged(const std::filesystem::path& staged)
{
    try {
        const std::string content = files::read(staged, files::limits::digest);
        return std::vector<uint8_t>(content.begin(), content.end());
    } catch (const exceptions::CanNotReadFile&) {
        // Only an unreadable file becomes nullopt; other exceptions pass through, and an empty
        // file gives an empty vector.
        return std::nullopt;
    }
}

void writeStaged(const std::filesystem::path& staged, const std::vector<uint8_t>& digest,
                 files::Durability durability)
{
    files::write(staged, std::string(digest.begin(), digest.end()), durability);
}

void removeStaged(const std::filesystem::path& staged)
{
    files::remove(staged);
}

void reportStagedOnly(const std::filesystem::path& digest, const std::exception& error)
{
    LOG(WARNING) << "The digest file " << digest.u8string() << " could not be written (" << error.what()
                 << "); its staged digest confirms the new data until the next write";
}

void pause()
{
    std::this_thread::sleep_for(std::chrono::microseconds(100));
}

uint64_t now()
{
    return platform::monotonicNanoseconds();
}

namespace {

// The time this process has waited for other processes' locks: each wait
// is known by its start, and a wait of another start ends the one before.
struct Patience {
    std::mutex mutex;
    bool limited = false;
    uint64_t allowed = 0;
    // Sum of the waits that have ended; the current one is added only when compared with the
    // allowance.
    uint64_t spent = 0;
    uint64_t waitStart = 0;
    uint64_t lastLook = 0;
    // Stays set until limitWaiting starts a new allowance.
    bool out = false;
};

Patience& patience()
{
    static Patience kept;
    return kept;
}

}  // namespace

bool expired(uint64_t start)
{
    const uint64_t time = now();
    // The limit for a single wait holds even when no process-wide limit is set, and reaching it
    // leaves the shared record untouched.
    if (static_cast<double>(time - start) >= waitSeconds * 1e9)
        return true;
    Patience& kept = patience();
    std::lock_guard<std::mutex> guard(kept.mutex);
    if (!kept.limited)
        return false;
    if (start != kept.waitStart) {
        // The earlier wait is charged up to its last check, not up to now. With an allowance of
        // 40, a wait begun at 100 and last checked at 130 adds 30; a new one begun at 200 and
        // checked at 215 makes 45, so patience is out.
        kept.spent += kept.lastLook - kept.waitStart;
        kept.waitStart = start;
    }
    kept.lastLook = time;
    if (kept.spent + (time - start) >= kept.allowed)
        kept.out = true;
    // Once out, later waits fail at their first check, while a lock that is free at once is still
    // taken.
    return kept.out;
}

void limitWaiting(double seconds)
{
    Patience& kept = patience();
    std::lock_guard<std::mutex> guard(kept.mutex);
    kept.limited = true;
    // 0.5 seconds become 500000000 nanoseconds; with 0 the first check already ends the wait.
    kept.allowed = static_cast<uint64_t>(seconds * 1e9);
    kept.spent = 0;
    // Equal zeros make the first wait after this add nothing to the sum.
    kept.waitStart = kept.lastLook = 0;
    kept.out = false;
}

bool waitedOut()
{
    Patience& kept = patience();
    std::lock_guard<std::mutex> guard(kept.mutex);
    // True only for the process-wide allowance, which lets a caller tell it from a single wait
    // that ran too long.
    return kept.out;
}

}  // namespace hoardix::integrity
