// Errors of the storage library: plain exceptions with a message and no HTTP
// reply; the service's runners translate them.
#ifndef TALVEX_HOARDIX_EXCEPTIONS_H
#define TALVEX_HOARDIX_EXCEPTIONS_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>

namespace hoardix::exceptions {

class Base : public std::exception {
public:
    explicit Base(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

class CanNotBuild : public Base {
public:
    explicit CanNotBuild(uint64_t parts);
};

class CanNotReadFile : public Base {
public:
    explicit CanNotReadFile(const std::filesystem::path& path);
    // With why: "Can not read file `path`: <why>".
    CanNotReadFile(const std::filesystem::path& path, const std::string& why);
};

// A file larger than its kind's bound, refused unread.
class FileTooLarge : public CanNotReadFile {
public:
    FileTooLarge(const std::filesystem::path& path, size_t limit);
};

class CanNotWriteFile : public Base {
public:
    explicit CanNotWriteFile(const std::filesystem::path& path);
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class CanNotRemoveFile : public Base {
public:
    explicit CanNotRemoveFile(const std::filesystem::path& path);
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

class IntegrityError : public Base {
public:
    explicit IntegrityError(const std::string& usi);
};

class KeyError : public Base {
public:
    explicit KeyError(const std::string& usi);
};

class NoSuchPart : public Base {
public:
    NoSuchPart(const std::string& usi, uint64_t part);
};

class NotImplemented : public Base {
public:
    NotImplemented(const std::string& className, const std::string& method);
};

}  // namespace hoardix::exceptions

#endif
