/*
 * Maps stores and items to file paths, reads their bytes and lists the items present. Extensions
 * are compared with their leading dot, the form normaliseExtension gives, and an item's file name
 * is its USI plus the extension, so list() can turn a name back into a USI.
 */
#include "hoardix/Storage.h"

namespace hoardix::filestore {

namespace {

const float storeLockTimeout = 10.0f;

std::shared_ptr<Lock> fileLock(const std::filesystem::path& path)
{
    return std::make_shared<FileLock>(path, storeLockTimeout, path.string());
}

}  // namespace

std::string normaliseExtension(const std::string& extension)
{
    if (!extension.empty() && extension.front() != '.')
        return "." + extension;
    return extension;
}

std::optional<std::shared_ptr<Lock>> makeLock(const std::filesystem::path& directory, const std::string& extension,
                                              const LockChoice& choice)
{
    if (const auto* path = std::get_if<std::filesystem::path>(&choice))
        return fileLock(*path);
    if (!std::get<bool>(choice))
        return std::nullopt;
    std::filesystem::path lockPath = directory;
    // The lock lies beside the directory, not in it: `data/items` with `.bin` gives
    // `data/items.bin.lock`.
    lockPath.replace_extension(extension + ".lock");
    return fileLock(lockPath);
}

std::filesystem::path itemPath(const std::filesystem::path& directory, const Usi& usi, const std::string& extension)
{
    std::filesystem::path path = directory / static_cast<const std::string&>(usi);
    path.replace_extension(extension);
    return path;
}

std::vector<uint8_t> readBytes(const std::filesystem::path& path, size_t limit)
{
    const std::string content = files::read(path, limit);
    return std::vector<uint8_t>(content.begin(), content.end());
}

std::vector<Usi> list(const std::filesystem::path& directory, const std::string& extension)
{
    std::vector<Usi> found;
    // A store whose directory does not exist yet lists as empty; iterating over it would throw.
    if (!std::filesystem::exists(directory))
        return found;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        const std::filesystem::path name = entry.path().filename();
        // Hidden names are no items (a USI has no dot): temporaries of a write.
        if (name.string().front() == '.')
            continue;
        // The Usi constructor checks the stem, so a matching file with a character outside its
        // alphabet makes the whole listing throw.
        if (name.extension().string() == extension)
            found.emplace_back(name.stem().string());
    }
    return found;
}

}  // namespace hoardix::filestore
