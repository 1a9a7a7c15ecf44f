// The storages "current" and "TrustedCA" of the certificate storage tests.
#ifndef TALVEX_TESTS_CERTIFICATES_STORAGE_SUPPORT_H
#define TALVEX_TESTS_CERTIFICATES_STORAGE_SUPPORT_H

#include <filesystem>
#include <memory>
#include <vector>

#include "Metastorage.h"

namespace storagetest {

// An unlocked storage with its requests, certificates, CRLs and keys in
// folders of those names below `folder`.
inline std::shared_ptr<Metastorage> folderStorage(const std::filesystem::path& folder)
{
    return std::make_shared<Metastorage>(folder / "requests", folder / "certificates", folder / "crls",
                                         folder / "keys", false);
}

// "current" and "TrustedCA", in that order.
inline std::shared_ptr<Storages> bothStorages(std::shared_ptr<Metastorage> current,
                                              std::shared_ptr<Metastorage> trusted)
{
    return std::make_shared<Storages>(
        std::vector<Storages::Entry>{{"current", std::move(current)}, {"TrustedCA", std::move(trusted)}});
}

}  // namespace storagetest

#endif
