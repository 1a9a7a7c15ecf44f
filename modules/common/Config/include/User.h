// The user a command acts for, with the user's own folder in the profile and
// the user's common folder; and the files and stores that lie in them.
#ifndef TALVEX_CONFIG_USER_H
#define TALVEX_CONFIG_USER_H

#include <any>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "GOSTIntegrityStorage.h"
#include "Metastorage.h"
#include "hoardix/File.h"
#include "hoardix/Json.h"
#include "hoardix/Usi.h"

namespace commands {

class User : public hoardix::Json {
public:
    // directory: the given folder, else <profile>/.Talvex; commonDirectory:
    // <common data>/Talvex/<name>. The name must be a plain file name (no "/",
    // not "." or ".."): std::invalid_argument otherwise. Logs both folders and
    // makes what is missing of them: the user's folders 0700 before anything is
    // written into them; the common folder and its trusted storage 0755 (by
    // whoever may, the administrator), the user's common folder 0700 and, when
    // made by root, handed to the account of that name.
    User(const std::string& name, const std::optional<std::filesystem::path>& directory = std::nullopt);

    // {"name": name}
    std::any to_json() const override;

    std::string name;
    std::filesystem::path directory;
    std::filesystem::path commonDirectory;
};

// The machine's folders of the product: the common folder and its trusted
// storage (0755, by whoever may: the administrator), and the common folder
// of the user of that name (0700; handed to that account when root makes
// it). What can not be made is logged as a warning.
void createCommonFolders(const std::string& name);

// directory/stop_signal.txt; logs its path.
hoardix::File<std::string> stopSignal(const User& user);

// The configuration store: commonDirectory/<usi>.txt beside <usi>.txt.digest
// (GOST R 34.11-2012, 256 bits), no lock, a text of at most 64 KiB; a new
// store object per call.
std::shared_ptr<GOSTIntegrityStorage<std::vector<uint8_t>>> configStorage(const User& user);
// "config"
hoardix::Usi configUsi();

// The user's storages: "current" (directory/storage/base) and "TrustedCA"
// (<common data>/Talvex/trusted), both keeping key records in
// directory/crypto_storage/default. Nothing is created on disk.
std::shared_ptr<Storages> storages(const User& user);

}  // namespace commands

// A certificate storage over folder/requests, folder/certificates and
// folder/revoked_certificates_list with its keys in keysFolder, without lock.
std::shared_ptr<Metastorage> makeMetastorage(const std::filesystem::path& folder,
                                             const std::filesystem::path& keysFolder);

#endif
