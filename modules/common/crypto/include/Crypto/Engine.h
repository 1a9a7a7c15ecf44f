// The service's one object over the GOST engine for the logged-in user: the
// PIN-protected key storage, the library instance with its PRNG, the cache
// of opened keys. Built whole or not at all.
#ifndef TALVEX_CRYPTO_ENGINE_H
#define TALVEX_CRYPTO_ENGINE_H

#include <any>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gostkern.h>

#include "Crypto/Algorithm.h"
#include "Crypto/Check.h"
#include "Crypto/KeyCache.h"
#include "Crypto/KeysUsis.h"
#include "Crypto/PrngSetup.h"
#include "Crypto/Records.h"
#include "hoardix/Usi.h"


namespace crypto {

// The engine's log callback: the line without its last character, at error
// level when it holds "ERROR", else at warning level. Always 1.
uint32_t handleLog(const char* text);

class Engine {
public:
    // The record stores the caller keeps (the service's Metastorages).
    using Metastorages = RecordStores;
    using Bytes = std::vector<uint8_t>;
    using Key = Keys::Key;
    using KeyList = std::shared_ptr<__ListOfKeys>;
    // A buffer of the engine's own, released with free().
    using Buffer = std::shared_ptr<uint8_t>;

    Engine(const std::filesystem::path& storageFolder, const std::string& storageName, Metastorages metastorages,
           Failure onFailure, const std::filesystem::path& initFilesFolder,
           const std::optional<std::string>& prngPassword, bool newPrng, const std::filesystem::path& errorFile);
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    // Checks a status of one of this Engine's engine calls. 0 is a failure
    // unless `zero` says it means "no" (then false is returned). Statuses
    // that block the instance run onFailure first; 29 does so only when the
    // clock is at fault (the instance not ready), else it is the age of a key
    // or the key box and throws exceptions::crypto::ErrorExpired.
    bool check(uint32_t status, const std::optional<std::string>& context, Zero zero = Zero::Fails) const;

    // count bytes from the PRNG; 0 throws ZeroSize, a failing engine call its
    // error without the failure callback.
    std::vector<uint8_t> randomBytes(uint64_t count);

    _cryptoLibraryInstance* instance() const { return instance_.get(); }
    // A new instance from the PRNG set-up (re-seeding, PRNG refresh).
    void setInstance(Prng::Instance instance) { instance_ = std::move(instance); }
    _storage* storage() const { return storage_.get(); }
    const std::filesystem::path& storageFolder() const { return storageFolder_; }
    const std::string& storageName() const { return storageName_; }
    const Metastorages& metastorages() const { return metastorages_; }
    const Failure& onFailure() const { return onFailure_; }
    Prng& prng() { return prng_; }
    const Prng& prng() const { return prng_; }
    Keys& keys() { return keys_; }

    // Key operations (src/Keys/KeyOperations.cpp). PINs absent are asked
    // for in the password windows.

    // From the cache when a non-empty PIN is given and matches, else opened;
    // every opened key enters the cache under the PIN that opened it.
    Key getSecretKey(const hoardix::Usi& usi, const std::optional<std::string>& pin);
    // Opens the stored key: the key and the PIN used.
    std::pair<Key, std::string> _getSecretKey(const hoardix::Usi& usi, const std::optional<std::string>& pin);
    void changeKeyPin(const hoardix::Usi& usi, const std::optional<std::string>& oldPin,
                      const std::optional<std::string>& newPin);
    // The stored key, its record and its cache entries.
    void removeKey(const hoardix::Usi& usi, const std::optional<std::string>& pin);
    // Takes a stored key out of the storage without its PIN (a key whose
    // creation was cut short before it was answered). Its key file is kept
    // first in the folder "discarded" of the key storage (0700), as
    // "<usi>.<seconds since 1970>.key", and stays there until removed by
    // hand; it imports again as it is. A copy that cannot be made throws
    // (hoardix's file errors) and keeps the key.
    void discardKey(const hoardix::Usi& usi);
    // The folder of discarded key files.
    std::filesystem::path discardedKeysFolder() const { return storageFolder_ / "discarded"; }
    // An import marks its key in the folder "importing" of the key storage
    // before storing it and ends the mark once the records are written: the
    // USIs still marked (an import stopped on the way), and the end of a mark.
    std::vector<hoardix::Usi> unfinishedImports() const;
    void endImport(const hoardix::Usi& usi) const;
    Bytes exportKey(const hoardix::Usi& usi, const std::optional<std::string>& pin) const;
    // The records written beside a key that is stored: `write` once the
    // container is stored, `undo` when the key is taken back afterwards. A
    // `write` that throws has written nothing.
    struct Records {
        std::function<void(const hoardix::Usi&, const Key&)> write;
        std::function<void(const hoardix::Usi&)> undo;
    };
    // "result": the key (Key), "usi": its USI (hoardix::Usi), the base32 of
    // the digest of its public key. A key stored already is refused
    // (exceptions::Repeated) and keeps its container and records. Records
    // that fail to be written take the new container back.
    std::map<std::string, std::any> importKey(const Bytes& container, const std::optional<std::string>& pin,
                                              const std::string& name, const Records& records = {}) const;
    // Counts the key against the PRNG's budget, stores it under a new PIN and
    // writes its records; a failure after the count takes back what was
    // stored (the count stays spent), so that a stored key is always counted
    // and kept with its records.
    void saveSecretKey(const Key& key, const hoardix::Usi& usi, const std::optional<std::string>& pin,
                       const std::optional<std::string>& name, const Records& records = {});
    // A new key; with checkBudget, a spent budget first re-seeds the PRNG
    // from the seed window and ends every session. An empty curve OID is none.
    Key composeSecretKey(KeyTypes type, const std::string& curveOid, bool checkBudget);
    KeyList listKeys() const;
    KeysUsis keysUsis() const;
    // x || y; with reverse, each coordinate least significant byte first.
    Buffer composePublicKey(const Key& key, uint64_t& length, bool reverse) const;
    Bytes publicKey(const Key& key, bool reverse) const;

    // Cryptographic operations (src/Crypto/Signatures.cpp, Cipher.cpp;
    // randomBytes above, src/Crypto/EngineRandom.cpp). Client bytes are
    // checked against the key's or the curve's sizes before the engine reads
    // them (crypto::InvalidSize).

    Bytes composeSign(const Bytes& data, const Key& key) const;
    // The digest as crypto::Digest gives it, least significant byte first.
    Bytes composeHashSign(const Bytes& digest, const Key& key) const;
    // The public key as publicKey(key, true) gives it.
    bool verifySign(const Bytes& data, const Bytes& signature, const Bytes& publicKey, const Algorithm& algorithm,
                    const Curve& curve, const std::string& label) const;
    bool verifyTextSign(const std::string& data, const Bytes& signature, const Bytes& publicKey,
                        const Algorithm& algorithm, const Curve& curve, const std::string& label) const;
    bool verifyHash(const Bytes& digest, const Bytes& signature, const Bytes& publicKey, const Algorithm& algorithm,
                    const Curve& curve) const;
    // Each half byte-reversed; an odd last byte stays.
    static Bytes reverseCoordinates(const Bytes& publicKey);
    // Magma CTR-ACPKM; the cipher is the input's length plus one zero byte.
    Bytes composeCipher(const Bytes& input, const Key& key) const;
    Bytes composeTextCipher(const std::string& input, const Key& key) const;
    // All but the last byte of the cipher run again.
    std::string decomposeCipher(const Bytes& cipher, const Key& key) const;
    // The recipient's public key in the engine's order (publicKey(key, false)).
    Bytes composeKeyTransport(const Key& contentKey, const Bytes& recipientPublicKey, const std::string& curveOid) const;
    Key decomposeKeyTransport(const Bytes& transport, const Key& recipientKey) const;

private:
    void createPrng();
    // Keys made here release themselves with the instance current then.
    Key own(_secretKey* key) const;
    // The name field of the key's record in the keys store.
    std::string keyName(const hoardix::Usi& usi) const;
    // Drops every cache entry of the USI.
    void forget(const hoardix::Usi& usi);
    void markImport(const hoardix::Usi& usi) const;
    // SaveKeyInStorage under the PIN; a key whose mirror files could not be
    // written is taken back. The disk error (exceptions::ErrorFilesystem)
    // for a file that could not be written, else the engine's status.
    void storeKey(const Key& key, const hoardix::Usi& usi, const std::string& pin, const std::string& shown) const;
    // Whether a key file of the USI was set aside into "discarded".
    bool discarded(const hoardix::Usi& usi) const;
    // After a write of the key storage failed: the storage read again from
    // its folder, as the next start reads it; whether it holds the key
    // (read again first), and whether the PIN opens it there (nothing is
    // written, no attempt spent).
    void reread() const;
    bool holdsKey(const hoardix::Usi& usi) const;
    bool pinOpens(const hoardix::Usi& usi, const std::string& pin) const;
    // Takes a key that is not to be kept out of the storage: removed with
    // its PIN, or, when that fails too, set aside as the next log-in would
    // set aside a key without its records. Logged; never throws.
    void takeBack(const hoardix::Usi& usi, const std::string& pin) const;
    // The key file copied into "discarded", then the key out of the storage.
    void setAside(const hoardix::Usi& usi) const;

    std::filesystem::path storageFolder_;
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
