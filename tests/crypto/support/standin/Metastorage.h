// Test stand-in of the Metastorage record stores, until the real module is
// built: the four stores as GOST integrity stores of raw bytes, laid out as
// the real ones (U.json beside U.json.digest).
#ifndef TALVEX_TESTS_CRYPTO_METASTORAGE_H
#define TALVEX_TESTS_CRYPTO_METASTORAGE_H

#include <filesystem>
#include <memory>
#include <vector>

#include "Crypto/Digest.h"
#include "hoardix/IntegrityStorage.h"
#include "hoardix/Storage.h"

namespace teststores {

using Bytes = std::vector<uint8_t>;

// Keeps records as raw bytes with a GOST digest in a second file, and bundles four such stores.
// Each store hands its base class two file storages over the same folder, ".json" for the data and
// ".json.digest" for the digest, and supplies the digest calculation through two overrides.
class GostBytesStore : public hoardix::IntegrityStorage<Bytes> {
public:
    explicit GostBytesStore(const std::filesystem::path& folder)
        : hoardix::IntegrityStorage<Bytes>(std::make_shared<hoardix::FileStorage<Bytes>>(folder, ".json", false),
                                           std::make_shared<hoardix::FileStorage<Bytes>>(folder, ".json.digest", false))
    {
    }
    // The object is already its raw bytes, so both overrides must give the same value, or a digest
    // of the object would not match one taken from the file.
    Bytes digest(const Bytes& object) override { return digestRaw(object); }
    Bytes digestRaw(const Bytes& bytes) override
    {
        // A new digest object for each call keeps the bytes of one record out of the next one's
        // value.
        crypto::Digest digest;
        digest.update(bytes);
        return digest.finalize();
    }
};

}  // namespace teststores

class Metastorage {
public:
    // The unnamed flag is accepted for the callers that pass it and has no effect here. The four
    // paths share one type, so their order is all that ties a folder to its store.
    Metastorage(const std::filesystem::path& requestsFolder, const std::filesystem::path& certificatesFolder,
                const std::filesystem::path& revokedListsFolder, const std::filesystem::path& keysFolder, bool)
        : requests(std::make_shared<teststores::GostBytesStore>(requestsFolder)),
          certificates(std::make_shared<teststores::GostBytesStore>(certificatesFolder)),
          revokedLists(std::make_shared<teststores::GostBytesStore>(revokedListsFolder)),
          keys(std::make_shared<teststores::GostBytesStore>(keysFolder))
    {
    }

    std::shared_ptr<teststores::GostBytesStore> requests;
    std::shared_ptr<teststores::GostBytesStore> certificates;
    std::shared_ptr<teststores::GostBytesStore> revokedLists;
    std::shared_ptr<teststores::GostBytesStore> keys;
};

#endif
