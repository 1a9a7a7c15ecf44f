/*
 * Takes an exclusive flock on a file, polling until it succeeds or the timeout passes, and ties a
 * lock to a scope. The open descriptor in handle_ is the held state: lock() fills it on success,
 * unlock() closes it, and the destructor calls unlock(). AcquiredLock locks on construction and
 * unlocks on destruction.
 */
#include "hoardix/Lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "platform/Platform.h"
#include "platform/SafeFolder.h"

namespace hoardix {

FileLock::FileLock(std::filesystem::path path, float timeout, std::string name)
    : Lock(std::move(name)), path_(std::move(path)), timeout_(timeout)
{
}

FileLock::~FileLock()
{
    unlock();
}

bool FileLock::lock()
{
    if (handle_)
        return false;  // this object already holds the file
    const uint64_t start = platform::monotonicNanoseconds();
    // A timeout of 0.5 gives 500000000 ns; zero or less gives 0, which still allows one attempt
    // because the clock is checked after it.
    const uint64_t wait = timeout_ > 0 ? static_cast<uint64_t>(static_cast<double>(timeout_) * 1e9) : 0;
    for (;;) {
        int fd = -1;
        try {
            const std::filesystem::path folder = path_.parent_path().empty() ? "." : path_.parent_path();
            fd = platform::SafeFolder(folder).openLock(path_.filename().string(), true, 0600);
        } catch (const platform::Error&) {
            // A failed open counts like a busy lock and is retried until the timeout.
            fd = -1;
        }
        if (fd >= 0) {
            int result;
            do
                result = ::flock(fd, LOCK_EX | LOCK_NB);
            while (result != 0 && errno == EINTR);
            if (result == 0) {
                handle_ = fd;
                return true;
            }
            ::close(fd);
        }
        if (platform::monotonicNanoseconds() - start >= wait)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

void FileLock::unlock()
{
    if (!handle_)
        return;
    ::close(*handle_);  // closing the only descriptor releases the flock
    handle_.reset();
}

AcquiredLock::AcquiredLock(std::shared_ptr<Lock> lock, bool throwOnFail) : lock_(std::move(lock))
{
    if (!lock_->lock() && throwOnFail)
        throw Fail("Fail to acquire lock: " + lock_->name());
}

AcquiredLock::~AcquiredLock()
{
    lock_->unlock();
}

}  // namespace hoardix
