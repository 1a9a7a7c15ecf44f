// Exclusion between processes that share a store folder.
#ifndef TALVEX_HOARDIX_LOCK_H
#define TALVEX_HOARDIX_LOCK_H

#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace hoardix {

class Lock {
public:
    explicit Lock(std::string name) : name_(std::move(name)) {}
    virtual ~Lock() = default;
    // True when the lock is now held by this object.
    virtual bool lock() = 0;
    // Releases a held lock; does nothing otherwise.
    virtual void unlock() = 0;
    const std::string& name() const { return name_; }

private:
    std::string name_;
};

// An exclusive flock on a lock file that is created when missing and never
// deleted, so every holder locks the same file. Excludes other processes and
// other FileLock objects on the same path. Waits by polling every millisecond.
class FileLock : public Lock {
public:
    FileLock(std::filesystem::path path, float timeout, std::string name);
    ~FileLock() override;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // At least one attempt; false once `timeout` seconds have passed.
    bool lock() override;
    void unlock() override;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
    float timeout_;
    std::optional<int> handle_;  // open descriptor while the lock is held
};

// Holds a lock for a scope.
class AcquiredLock {
public:
    class Fail : public std::exception {
    public:
        explicit Fail(std::string message) : message_(std::move(message)) {}
        const char* what() const noexcept override { return message_.c_str(); }

    private:
        std::string message_;
    };

    // With `throwOnFail`, a lock not taken throws Fail "Fail to acquire lock: <name>".
    AcquiredLock(std::shared_ptr<Lock> lock, bool throwOnFail);
    ~AcquiredLock();
    AcquiredLock(const AcquiredLock&) = delete;
    AcquiredLock& operator=(const AcquiredLock&) = delete;

private:
    std::shared_ptr<Lock> lock_;
};

}  // namespace hoardix

#endif
