// A certificate storage ("current", "TrustedCA"): four integrity-protected
// record stores; and `Storages`, the registry of storages by name.
#ifndef TALVEX_METASTORAGE_METASTORAGE_H
#define TALVEX_METASTORAGE_METASTORAGE_H

#include <any>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "CertificateMetadata.h"
#include "Crypto/Records.h"
#include "CsrGenMetadata.h"
#include "GOSTIntegrityStorage.h"
#include "KeyMetadata.h"
#include "RevokedCertificatesList.h"
#include "hoardix/Json.h"
#include "hoardix/Storage.h"

// The record stores are what the crypto layer reads as its Records.
class Metastorage : public crypto::Records {
public:
    // Each store over its folder with extension ".json"; nothing is created on disk.
    Metastorage(const std::filesystem::path& requestsDirectory, const std::filesystem::path& certificatesDirectory,
                const std::filesystem::path& revokedListsDirectory, const std::filesystem::path& keysDirectory,
                bool lock);

    std::shared_ptr<GOSTIntegrityStorage<hoardix::Item<CsrGenMetadata>>> requests;
    std::shared_ptr<GOSTIntegrityStorage<hoardix::Item<CertificateMetadata>>> certificates;
    std::shared_ptr<GOSTIntegrityStorage<hoardix::Item<RevokedCertificatesList>>> revokedLists;
    std::shared_ptr<GOSTIntegrityStorage<KeyMetadata>> keys;

    std::string keyName(const hoardix::Usi& usi) const override;
    bool hasKeyRecord(const hoardix::Usi& usi) const override;
    void removeKeyRecord(const hoardix::Usi& usi) const override;
    // Beside the key's record: <keys folder>/<usi>.key.
    std::string keyFile(const hoardix::Usi& usi) const override;
    std::optional<std::string> certificatesFailure() const override;
    std::optional<std::string> keyRecordsFailure() const override;
    // The keys store's folder.
    std::string keyRecordsPlace() const override;
};

// Sets aside, once, each digest file of the storage's four stores whose
// record is gone (a removal stopped between the two), with a log line
// naming it; a store where that fails is logged and left.
void setAsideLoneDigests(Metastorage& storage, const std::string& name);

class Storages : public hoardix::Json {
public:
    using Entry = std::pair<std::string, std::shared_ptr<Metastorage>>;

    // In list order; a name given twice keeps the later storage.
    explicit Storages(const std::vector<Entry>& storages);

    // Exact, case-sensitive name.
    bool has(const std::string& name) const;
    // std::out_of_range for an unregistered name.
    std::shared_ptr<Metastorage> get(const std::string& name) const;
    // [{"name": ...}, ...] in registration order.
    std::any to_json() const override;

private:
    // Registration order: the first place of each name.
    std::vector<Entry> storages_;
};

#endif
