// The marks of keys being imported: an empty file "<usi>" in the folder
// "importing" of the key storage, from before the key is stored until its
// records are written.
#include <system_error>

#include "Crypto/Engine.h"
#include "hoardix/File.h"

namespace crypto {

namespace {

const char* const importsFolder = "importing";

}  // namespace

void Engine::markImport(const hoardix::Usi& usi) const
{
    const std::filesystem::path folder = storageFolder_ / importsFolder;
    hoardix::files::createFolders(folder);
    hoardix::files::write(folder / std::string(usi), "");
}

void Engine::endImport(const hoardix::Usi& usi) const
{
    hoardix::files::remove(storageFolder_ / importsFolder / std::string(usi));
}

std::vector<hoardix::Usi> Engine::unfinishedImports() const
{
    std::vector<hoardix::Usi> marked;
    std::error_code absent;
    for (std::filesystem::directory_iterator entry(storageFolder_ / importsFolder, absent), end;
         !absent && entry != end; entry.increment(absent)) {
        const std::string name = entry->path().filename().string();
        if (entry->is_regular_file() && hoardix::Usi::valid(name))
            marked.emplace_back(name);
    }
    return marked;
}

}  // namespace crypto
