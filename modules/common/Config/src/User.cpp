/*
 * Ties a user name to its folders and opens the stores that live in them. Constructing a User
 * checks the name, settles the private and the common directory, and then creates the folders on
 * disk. The free functions below derive their paths from those two directories, so they expect a
 * fully constructed User. The certificate stores create no folders themselves, which is why the
 * constructor does it first.
 */
#include "User.h"

#include <easylogging++.h>

#include <stdexcept>

#include "Templates.h"
#include "platform/Platform.h"

namespace commands {

namespace {

// These names must match the subfolders makeMetastorage opens; a name changed in one place only
// leaves a store without its prepared folder.
const char* const certificateFolders[] = {"requests", "certificates", "revoked_certificates_list"};

std::filesystem::path baseStorage(const User& user)
{
    return user.directory / "storage" / "base";
}

std::filesystem::path keysFolder(const User& user)
{
    return user.directory / "crypto_storage" / "default";
}

std::filesystem::path commonFolder()
{
    return templates::variables::CommonAppData("common").value();
}

std::filesystem::path trustedStorage()
{
    return commonFolder() / "trusted";
}

// The name becomes a single path component under the common folder: ".." or a '/' would lead
// elsewhere, and a NUL would cut the path short in system calls. The result refers to the argument
// and lives only as long as it does.
const std::string& plainName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos)
        throw std::invalid_argument("Invalid user name \"" + name + "\"");
    return name;
}

// The folders in the profile: private, made before any file goes into them;
// made by root in an account's home, each is that account's.
void createOwnFolders(const User& user)
{
    hoardix::files::createFolders(user.directory);
    for (const char* folder : certificateFolders)
        hoardix::files::createFolders(baseStorage(user) / folder);
    hoardix::files::createFolders(keysFolder(user));
    hoardix::files::createFolders(user.directory / "init_files");
    hoardix::files::createFolders(user.directory / "tokens");
}

}  // namespace

// A bad name throws from the initialisers, before any folder is made. In the body, `this->` is
// needed because the parameters hide the members of the same name.
User::User(const std::string& name, const std::optional<std::filesystem::path>& directory)
    : name(plainName(name)),
      directory(directory ? *directory
                          : std::filesystem::path(templates::variables::CurrentUserDirectory("home").value()) /
                                ".Talvex"),
      commonDirectory(commonFolder() / name)
{
    LOG(INFO) << "Use directory " << this->directory.string();
    LOG(INFO) << "Use common directory " << commonDirectory.string();
    createOwnFolders(*this);
    createCommonFolders(this->name);
}

// Only the administrator can make the common folder and the trusted storage
// once installed; a user who cannot is told, and the reads and writes there
// report their own errors later.
void createCommonFolders(const std::string& name)
{
    // Outside the try block, so an invalid name reaches the caller instead of becoming a warning.
    const std::filesystem::path own = commonFolder() / plainName(name);
    try {
        platform::createSharedFolder(commonFolder());
        for (const char* folder : certificateFolders)
            platform::createSharedFolder(trustedStorage() / folder);
        // A folder that already exists keeps its owner and permissions; only one made here is
        // handed to the account.
        if (!std::filesystem::exists(own)) {
            platform::createPrivateFolder(own);
            platform::giveToAccount(own, name);
        }
    } catch (const std::filesystem::filesystem_error& error) {
        LOG(WARNING) << "Can not prepare common folders: " << error.what();
    }
}

std::any User::to_json() const
{
    return Dict{{"name", name}};
}

hoardix::File<std::string> stopSignal(const User& user)
{
    const std::filesystem::path path = user.directory / "stop_signal.txt";
    LOG(INFO) << "stop signal path is " << path.string();
    return hoardix::File<std::string>(path);
}

// With configUsi the item is config.txt beside config.txt.digest in the user's common directory.
// The text limit replaces the default record limit.
std::shared_ptr<GOSTIntegrityStorage<std::vector<uint8_t>>> configStorage(const User& user)
{
    return makeGOSTIntegrityStorage<std::vector<uint8_t>>(user.commonDirectory, ".txt", false,
                                                          hoardix::files::limits::text);
}

hoardix::Usi configUsi()
{
    return hoardix::Usi("config");
}

// Both storages share the user's one keys folder and differ in their certificate folders. The
// parent of commonDirectory is the common folder, so "trusted" here is the folder
// createCommonFolders prepares.
std::shared_ptr<Storages> storages(const User& user)
{
    auto current = makeMetastorage(baseStorage(user), keysFolder(user));
    auto trusted = makeMetastorage(user.commonDirectory.parent_path() / "trusted", keysFolder(user));
    return std::make_shared<Storages>(std::vector<Storages::Entry>{{"current", current}, {"TrustedCA", trusted}});
}

}  // namespace commands

std::shared_ptr<Metastorage> makeMetastorage(const std::filesystem::path& folder,
                                             const std::filesystem::path& keysFolder)
{
    return std::make_shared<Metastorage>(folder / "requests", folder / "certificates",
                                         folder / "revoked_certificates_list", keysFolder, false);
}
