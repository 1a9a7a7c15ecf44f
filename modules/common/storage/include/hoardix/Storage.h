// The storage interface over objects keyed by USI, stored items, and the file
// storage (one file per object).
#ifndef TALVEX_HOARDIX_STORAGE_H
#define TALVEX_HOARDIX_STORAGE_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "hoardix/StorageExceptions.h"
#include "hoardix/File.h"
#include "hoardix/Json.h"
#include "hoardix/Lock.h"
#include "hoardix/Usi.h"

namespace hoardix {

template <class T, class P = T>
class Storage {
public:
    virtual ~Storage() = default;

    virtual void set(const Usi& usi, const T& object) = 0;
    // The part numbered 0 is the object itself; any other number throws NoSuchPart.
    virtual P part(const Usi& usi, const uint64_t& number)
    {
        if (number != 0)
            throw exceptions::NoSuchPart(usi, number);
        return get(usi);
    }
    virtual T get(const Usi& usi) = 0;
    // Exactly one part is the object; any other count throws CanNotBuild.
    virtual T build(std::vector<P> parts)
    {
        if (parts.size() != 1)
            throw exceptions::CanNotBuild(parts.size());
        T object = std::move(parts.front());
        parts.clear();
        return object;
    }
    virtual std::vector<uint8_t> raw(const Usi& usi) = 0;
    virtual bool has(const Usi& usi) = 0;
    virtual void remove(const Usi& usi) = 0;
    virtual std::vector<Usi> list() = 0;

    // Removes every listed object in list order; the first failure stops it.
    void clear()
    {
        for (const Usi& usi : list())
            remove(usi);
    }
};

// A binary object with its metadata record; JSON {"data": Base64, "metadata": {...}}.
template <class T>
class Item : public Json {
public:
    Item(std::vector<uint8_t> data, T metadata) : data(std::move(data)), metadata(std::move(metadata)) {}

    template <class Tree, FromTree<Tree> = 0>
    explicit Item(const Tree& tree) : Item(fromObject(Json::get<Dict>(tree, "something")))
    {
    }

    std::any to_json() const override { return Dict{{"data", data}, {"metadata", metadata.to_json()}}; }

    std::vector<uint8_t> data;
    T metadata;

private:
    static Item fromObject(const Dict& object)
    {
        auto metadataMember = object.find("metadata");
        if (metadataMember == object.end())
            throw Json::KeyError("metadata");
        T record(metadataMember->second);
        auto dataMember = object.find("data");
        if (dataMember == object.end())
            throw Json::KeyError("data");
        return Item(std::any_cast<const Json::String&>(dataMember->second).asBytes(), std::move(record));
    }
};

// Lock choice of a file storage: a lock-file path, or true for the default
// lock file "<directory><extension>.lock", or false for none.
using LockChoice = std::variant<std::filesystem::path, bool>;

// Helpers of the file storage that do not depend on the stored type.
namespace filestore {

// "." in front of an extension that has none.
std::string normaliseExtension(const std::string& extension);
std::optional<std::shared_ptr<Lock>> makeLock(const std::filesystem::path& directory, const std::string& extension,
                                              const LockChoice& choice);
std::filesystem::path itemPath(const std::filesystem::path& directory, const Usi& usi, const std::string& extension);
// The file of at most `limit` bytes (files::read).
std::vector<uint8_t> readBytes(const std::filesystem::path& path, size_t limit);
// USIs of the folder's entries whose last extension is `extension`; empty
// when the folder does not exist; a stem that is no USI throws. Hidden names
// (a leading dot) are skipped.
std::vector<Usi> list(const std::filesystem::path& directory, const std::string& extension);

}  // namespace filestore

// The file storage: object U lives in <directory>/U<extension>, a file of at
// most `limit` bytes (a larger one is refused unread: CanNotReadFile).
template <class T>
class Storage<File<T>, File<T>> : public Storage<T, T> {
public:
    Storage(std::filesystem::path directory, const std::string& extension, const LockChoice& lock,
            size_t limit = files::limits::record)
        : directory_(std::move(directory)), extension_(filestore::normaliseExtension(extension)),
          lock_(filestore::makeLock(directory_, extension_, lock)), limit_(limit)
    {
    }

    void set(const Usi& usi, const T& object) override { set(usi, object, files::Durability::synced); }
    // A set that makes durable only what `durability` says (files::write).
    void set(const Usi& usi, const T& object, files::Durability durability)
    {
        Guard guard(lock_);
        File<T>(path(usi), limit_).write(object, durability);
    }

    T get(const Usi& usi) override
    {
        Guard guard(lock_);
        return File<T>(path(usi), limit_).read();
    }

    std::vector<uint8_t> raw(const Usi& usi) override { return filestore::readBytes(path(usi), limit_); }
    // Any kind of directory entry counts, a dangling link too.
    bool has(const Usi& usi) override { return std::filesystem::exists(std::filesystem::symlink_status(path(usi))); }
    void remove(const Usi& usi) override { File<T>(path(usi)).remove(); }
    std::vector<Usi> list() override { return filestore::list(directory_, extension_); }

    std::filesystem::path path(const Usi& usi) const { return filestore::itemPath(directory_, usi, extension_); }
    const std::filesystem::path& directory() const { return directory_; }
    const std::string& extension() const { return extension_; }
    const std::optional<std::shared_ptr<Lock>>& lock() const { return lock_; }
    size_t limit() const { return limit_; }

private:
    // Holds the store's lock, when it has one, for one operation.
    struct Guard {
        explicit Guard(const std::optional<std::shared_ptr<Lock>>& lock)
        {
            if (lock)
                held.emplace(*lock, true);
        }
        std::optional<AcquiredLock> held;
    };

    std::filesystem::path directory_;
    std::string extension_;
    std::optional<std::shared_ptr<Lock>> lock_;
    size_t limit_;
};

template <class T>
using FileStorage = Storage<File<T>, File<T>>;

}  // namespace hoardix

#endif
