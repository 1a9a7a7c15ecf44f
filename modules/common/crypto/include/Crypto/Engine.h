// The service's one object over the GOST engine for the logged-in user: the
// PIN-protected key storage, the library instance with its PRNG, the cache
// of opened keys. Built whole or not at all.
#ifndef TALVEX_CRYPTO_ENGINE_H
#define TALVEX_CRYPTO_ENGINE_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gostkern.h>

#include "Crypto/Check.h"
#include "Crypto/Keys.h"
#include "Crypto/Prng.h"

class Metastorage;

namespace crypto {

// The engine's log callback: the line without its last character, at error
// level when it holds "ERROR", else at warning level. Always 1.
uint32_t handleLog(const char* text);

class Engine {
public:
    using Metastorages = std::vector<std::shared_ptr<Metastorage>>;

    Engine(const std::filesystem::path& storageFolder, const std::string& storageName, Metastorages metastorages,
           Failure onFailure, const std::filesystem::path& initFilesFolder,
           const std::optional<std::string>& prngPassword, bool newPrng, const std::filesystem::path& errorFile);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Checks a status of one of this Engine's engine calls. 0 is a failure
    // unless `zero` says it means "no" (then false is returned). Statuses
    // that block the instance run onFailure first.
    bool check(uint32_t status, const std::optional<std::string>& context, Zero zero = Zero::Fails) const;

    // count bytes from the PRNG; 0 throws ZeroSize, a failing engine call its
    // error without the failure callback.
    std::vector<uint8_t> randomBytes(uint64_t count);

    _cryptoLibraryInstance* instance() const { return instance_.get(); }
    // A new instance from the PRNG set-up (re-seeding, PRNG refresh).
    void setInstance(Prng::Instance instance) { instance_ = std::move(instance); }
    _storage* storage() const { return storage_.get(); }
    const std::string& storageName() const { return storageName_; }
    const Metastorages& metastorages() const { return metastorages_; }
    const Failure& onFailure() const { return onFailure_; }
    Prng& prng() { return prng_; }
    const Prng& prng() const { return prng_; }
    Keys& keys() { return keys_; }

private:
    void createPrng();

    std::shared_ptr<_storage> storage_;
    Prng::Instance instance_;
    Prng prng_;
    std::string storageName_;
    Metastorages metastorages_;
    Failure onFailure_;
    Keys keys_;
};

}  // namespace crypto

#endif
