// The key operations of crypto::Engine over the engine's PIN-protected key
// storage: open, re-protect, remove, export, import, save, create and list.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <easylogging++.h>

#include "Crypto/Digest.h"
#include "Crypto/Engine.h"
#include "Users/Users.h"
#include "Window/Window.h"
#include "exceptions/CryptoExceptions.h"
#include "exceptions/Exceptions.h"
#include "hoardix/File.h"
#include "hoardix/Storage.h"

namespace crypto {

namespace {

// The upper length limit for each password request in these operations; the lower one belongs to
// the window code.
const uint64_t pinMaximum = 64;

// Points into the string without copying, so the result is good only while the string lives
// unchanged.
const uint8_t* bytesOf(const std::string& text)
{
    return reinterpret_cast<const uint8_t*>(text.data());
}

// The key cache compares these digests, so it need not hold the PIN itself.
std::vector<uint8_t> pinDigest(const std::string& pin)
{
    Digest digest;
    digest.update(std::vector<uint8_t>(pin.begin(), pin.end()));
    return digest.finalize();
}

std::string quoted(const std::string& text)
{
    return "\"" + text + "\"";
}

std::string existentPrompt(const std::string& name)
{
    return "Введите пароль для ключа " + quoted(name);
}

std::string newPrompt(const std::string& name)
{
    return "Создайте пароль ключа " + quoted(name);
}

// The engine's buffer copied into bytes, then wiped and released.
std::vector<uint8_t> take(uint8_t* buffer, uint64_t length)
{
    std::vector<uint8_t> bytes;
    // A null buffer gives empty bytes, so the result of a failed engine call can be passed in as
    // it is.
    if (buffer) {
        bytes.assign(buffer, buffer + length);
        // Not memset: a store just before free() may be dropped.
        explicit_bzero(buffer, static_cast<size_t>(length));
        std::free(buffer);
    }
    return bytes;
}

// The key storage file of a key, for messages: beside the key's record.
std::string keyFile(const Engine::Metastorages& metastorages, const hoardix::Usi& usi)
{
    // Without a metastorage only the bare file name is known.
    return metastorages.empty() ? usi + ".key" : metastorages.front()->keyFile(usi);
}

// The engine's bare failure of a storage call on an opened key is a file
// that could not be written (the key storage's other failures have their
// own statuses): said as the file-system error it is. The file's path goes
// to the log only: no reply names the service's files.
[[noreturn]] void rethrowStorageFailure(const exceptions::crypto::Base& error, const Engine::Metastorages& metastorages,
                                        const hoardix::Usi& usi)
{
    if (error.code() == GK_FAIL) {
        LOG(ERROR) << "Can not write file `" << keyFile(metastorages, usi) << "`";
        throw exceptions::ErrorFilesystem(std::optional<std::string>("Can not write file of key with usi " + usi));
    }
    // Rethrows the exception being handled with its full type, so this function may be called only
    // from inside a catch block.
    throw;
}

// Wrong PINs of opening a key for its use (signing, a kept PIN) are counted
// per key, by its USI: names repeat. PIN change, export and removal share
// another count of the key.
uint64_t& signingAttempts(const hoardix::Usi& usi)
{
    // The prefix keeps this count apart from the one under the bare USI: wrong PINs while signing
    // use up no tries for removal or export.
    return window::attempts.get("opening " + usi);
}

}  // namespace

Engine::Key Engine::own(_secretKey* key) const
{
    // The deleter uses this engine's instance, so the engine has to outlive the keys it hands out.
    // Null is accepted, which lets a failed call be wrapped before its status is looked at.
    return Key(key, [this](_secretKey* held) {
        if (held)
            DeleteKey(instance_.get(), held);
    });
}

std::string Engine::keyName(const hoardix::Usi& usi) const
{
    if (metastorages_.empty())
        throw std::runtime_error("No keys store to read the record of key with usi " + usi);
    return metastorages_.front()->keyName(usi);
}

void Engine::forget(const hoardix::Usi& usi)
{
    // Keys::erase() removes one entry per call and Keys::insert() does not look for an existing
    // one, so a USI may be cached more than once. The loop runs until a pass removes nothing: with
    // two entries of this USI among five, the size goes 5, 4, 3 and stays at 3. Starting from size
    // + 1 makes the first pass run.
    for (size_t before = keys_.size() + 1; keys_.size() < before;) {
        before = keys_.size();
        keys_.erase(usi);
    }
}

Engine::Key Engine::getSecretKey(const hoardix::Usi& usi, const std::optional<std::string>& pin)
{
    // Without a PIN there is no digest to compare, so an absent or empty one skips the cache and
    // goes on to _getSecretKey().
    if (pin && !pin->empty()) {
        if (std::optional<Key> cached = keys_.get(usi, pinDigest(*pin)))
            return *cached;
    }
    std::pair<Key, std::string> opened = _getSecretKey(usi, pin);
    // Uses the PIN that really opened the key, which may have been typed in the window, so a later
    // call that gives this PIN finds the entry.
    keys_.insert(usi, opened.first, pinDigest(opened.second));
    return opened.first;
}

// Returns the key with the PIN that opened it, since the caller needs that PIN for the cache. Each
// try opens the key by its USI in the engine; the record's name serves only the prompt and the
// log.
std::pair<Engine::Key, std::string> Engine::_getSecretKey(const hoardix::Usi& usi,
                                                          const std::optional<std::string>& pin)
{
    try {
        const std::string name = keyName(usi);
        const window::Password password(existentPrompt(name), storageName_, std::nullopt, pinMaximum, pin);
        const std::any result = password.ask_existent(
            [&](std::string candidate, std::any& slot) {
                uint32_t status = GK_SUCCESS;
                Key key = own(CreateKeyByName(instance_.get(), storage_.get(), usi.c_str(), bytesOf(candidate),
                                              candidate.size(), &status));
                status = made(key.get(), status);
                // Filled on each try, right or wrong: a later try overwrites it, and
                // ask_existent() returns it only through finish(). The candidate can be moved
                // because the engine call is over.
                slot = std::make_pair(key, std::move(candidate));
                return status;
            },
            signingAttempts(usi), "getting secret key " + name, onFailure_, false);
        auto opened = std::any_cast<std::pair<Key, std::string>>(result);
        LOG(INFO) << "Secret key with name " << name << " loaded from container";
        return opened;
    } catch (const exceptions::crypto::Base& error) {
        LOG(ERROR) << "Error while loading secret key with usi " << usi << " from container: " << error.what();
        rethrowStorageFailure(error, metastorages_, usi);
    }
}

// Proves the old PIN by opening the key with it, gets the new PIN, then lets the engine protect
// the key again. After a failed change the stored key itself is tested with both PINs to learn
// which one is in force.
void Engine::changeKeyPin(const hoardix::Usi& usi, const std::optional<std::string>& oldPin,
                          const std::optional<std::string>& newPin)
{
    try {
        const std::string name = keyName(usi);
        const window::Password existent(existentPrompt(name), storageName_, std::nullopt, pinMaximum, oldPin);
        const std::string old = std::any_cast<std::string>(existent.ask_existent(
            [&](std::string candidate, std::any& slot) {
                // Copied, not moved, as the engine call below still reads the candidate.
                slot = candidate;
                uint32_t status = GK_SUCCESS;
                // Opened only as proof of the old PIN; the key is released when the lambda
                // returns.
                Key key = own(CreateKeyByName(instance_.get(), storage_.get(), usi.c_str(), bytesOf(candidate),
                                              candidate.size(), &status));
                return made(key.get(), status);
            },
            window::attempts.get(usi), "getting secret key " + name, onFailure_, false));
        // Comes after the old PIN was accepted, so nobody is asked for a new one in vain.
        const std::string fresh =
            window::Password(newPrompt(name), storageName_, std::nullopt, pinMaximum, newPin).ask_new();
        const uint32_t changed = ChangeKeyPin(instance_.get(), storage_.get(), usi.c_str(), bytesOf(old), old.size(),
                                              bytesOf(fresh), fresh.size());
        // A failure once the new PIN was written (a mirror, the checksum's
        // sync) may leave it in force: the answer is what the storage holds.
        if (changed != GK_SUCCESS) {
            // The storage in memory may differ from the files after a failed write, so it is
            // loaded again before the PINs are tried.
            reread();
            // The change counts as done only when the old PIN no longer opens the key and the new
            // one does. If both open it, as when they are equal, or neither does, the failure is
            // reported.
            if (pinOpens(usi, old) || !pinOpens(usi, fresh)) {
                // Reported as GK_FAIL, so that it ends as the same file-system error as a key file
                // that could not be written.
                if (changed == GK_UNKNOWN)
                    check(GK_FAIL, std::string("changing key pin"));
                check(changed, std::string("changing key pin"));
            }
            LOG(WARNING) << "The key storage answered " << changed << " to the PIN change of key with usi " << usi
                         << ", but holds the new PIN";
        }
        // Cached entries carry the old PIN's digest and would still answer to it.
        forget(usi);
        LOG(INFO) << "Pin for container for key with usi " << usi << " changed";
    } catch (const exceptions::crypto::Base& error) {
        LOG(ERROR) << "Error while changing pin for container for key with usi " << usi << ": " << error.what();
        rethrowStorageFailure(error, metastorages_, usi);
    }
}

// Removes the key from the storage first and its record second. The PIN is checked by the removal
// call itself, so a right PIN removes the key at once and there is no separate opening step.
void Engine::removeKey(const hoardix::Usi& usi, const std::optional<std::string>& pin)
{
    try {
        // A key stored without its record (a save stopped between the two)
        // is named by its USI; its PIN still proves the right to remove it.
        const std::vector<std::string> stored = keysUsis().usis;
        // Looked up in the storage itself and not in the records, since the two can disagree after
        // a stopped save.
        const bool listed = std::find(stored.begin(), stored.end(), usi) != stored.end();
        const bool orphan = !metastorages_.empty() && !metastorages_.front()->hasKeyRecord(usi) && listed;
        // A key that the log-in set aside is gone already.
        if (!listed && discarded(usi))
            throw exceptions::NotFound("key", usi);
        // An orphan has no record to read a name from, so its USI stands in the prompt.
        const std::string name = orphan ? std::string(usi) : keyName(usi);
        const window::Password password(existentPrompt(name), storageName_, std::nullopt, pinMaximum, pin);
        password.ask_existent(
            [&](std::string candidate, std::any&) {
                const uint32_t status =
                    RemoveKey(instance_.get(), storage_.get(), usi.c_str(), bytesOf(candidate), candidate.size());
                // A wrong PIN goes back to ask_existent() to be counted. Only these two statuses
                // leave open whether the key is gone.
                if (status != GK_FAIL && status != GK_UNKNOWN)
                    return status;
                // A file that could not be written: removed or not, as the
                // storage holds it now.
                if (holdsKey(usi))
                    return GK_FAIL;
                LOG(WARNING) << "The key storage answered " << status << " to the removal of key with usi " << usi
                             << ", but holds it no more";
                // Answering success lets the cache entries and the record be cleared as after a
                // plain removal.
                return GK_SUCCESS;
            },
            window::attempts.get(usi), "removing secret key " + usi, onFailure_, false);
        // Otherwise getSecretKey() would go on handing out the removed key from the cache.
        forget(usi);
        try {
            // There is a front element here: with no metastorage, `orphan` is false and keyName()
            // has thrown before this point.
            metastorages_.front()->removeKeyRecord(usi);
        } catch (const std::exception& error) {
            // The key is gone: its record names nothing that can be used.
            LOG(WARNING) << "Can not remove the record of removed secret key with usi " << usi << ": "
                         << error.what();
        }
        LOG(INFO) << "removed secret key with usi " << usi;
    } catch (const exceptions::crypto::Base& error) {
        LOG(ERROR) << "Error removing secret key with usi " << usi << ": " << error.what();
        rethrowStorageFailure(error, metastorages_, usi);
    } catch (const std::exception& error) {
        // Errors outside the engine's family, such as a missing record, are logged and passed on
        // as they are.
        LOG(ERROR) << "Error removing secret key with usi " << usi << ": " << error.what();
        throw;
    }
}

// Returns the key's protected container. The PIN is asked for and checked by the engine each time;
// a key already open in the cache does not replace it.
Engine::Bytes Engine::exportKey(const hoardix::Usi& usi, const std::optional<std::string>& pin) const
{
    try {
        const std::string name = keyName(usi);
        const window::Password password(existentPrompt(name), storageName_, std::nullopt, pinMaximum, pin);
        Bytes container = std::any_cast<Bytes>(password.ask_existent(
            [&](std::string candidate, std::any& slot) {
                uint32_t status = GK_SUCCESS;
                uint64_t length = 0;
                uint8_t* buffer = ExportKeyFromStorage(instance_.get(), storage_.get(), usi.c_str(),
                                                       bytesOf(candidate), candidate.size(), &length, &status);
                status = made(buffer, status);
                // Taken before the status is looked at, so the engine's buffer is wiped and freed
                // after a failed call too.
                Bytes bytes = take(buffer, length);
                if (status == GK_SUCCESS)
                    slot = std::move(bytes);
                return status;
            },
            window::attempts.get(usi), "getting secret key with usi " + usi, onFailure_, false));
        LOG(INFO) << "Secret key with usi " << usi << " exported";
        return container;
    } catch (const exceptions::crypto::Base& error) {
        LOG(ERROR) << "Error while exporting secret key with usi " << usi << ": " << error.what();
        throw;
    }
}

// Opens the container with its PIN, derives the USI from the public key, refuses a key already
// stored, then marks, stores and records the key and ends the mark. Each failure after the mark
// undoes the steps before it as far as it can. The result map holds the key under "result" and its
// USI under "usi".
std::map<std::string, std::any> Engine::importKey(const Bytes& container, const std::optional<std::string>& pin,
                                                  const std::string& name, const Records& records) const
{
    if (container.empty())
        throw exceptions::ZeroSize("key container to import");
    std::optional<hoardix::Usi> stored;
    try {
        const window::Password password(existentPrompt(name), storageName_, std::nullopt, pinMaximum, pin);
        // Local to this call: the USI is not known before the container opens, so there is no
        // lasting count to use, and each import starts with the full number of tries.
        uint64_t attempts = window::Attempts::defaultCount;
        std::string used;
        const std::any result = password.ask_existent(
            [&](std::string candidate, std::any& slot) {
                uint32_t status = GK_SUCCESS;
                Key key = own(ImportKeyToSecretKey(instance_.get(), container.data(), container.size(),
                                                   bytesOf(candidate), candidate.size(), &status));
                status = made(key.get(), status);
                if (status != GK_SUCCESS)
                    return status;
                Digest digest;
                // The USI is the digest of the public key with each half reversed, so the same key
                // gets the same USI from whichever container it comes.
                digest.update(publicKey(key, true));
                const hoardix::Usi usi(digest.finalize());
                slot = std::map<std::string, std::any>{{"result", key}, {"usi", usi}};
                // A key stored already keeps its container, PIN and record.
                const std::vector<std::string> listed = keysUsis().usis;
                // Only noted here and thrown after ask_existent() is done: the PIN was right, so
                // this must not look like a wrong try.
                if (std::find(listed.begin(), listed.end(), usi) != listed.end())
                    stored = usi;
                // Storing the key, and taking it back if its records fail, needs the PIN that
                // opened the container.
                used = std::move(candidate);
                return status;
            },
            attempts, "importing secret key " + name, onFailure_, false);
        if (stored)
            throw exceptions::Repeated(*stored);
        auto imported = std::any_cast<std::map<std::string, std::any>>(result);
        const auto usi = std::any_cast<hoardix::Usi>(imported.at("usi"));
        // A reference into `imported`, which has to stay alive and unchanged while the key is
        // stored and recorded.
        const Key& key = std::any_cast<const Key&>(imported.at("result"));
        // Marked until its records are written: a log-in after a stop on the
        // way takes a marked key without records back (discardUnrecordedKeys).
        markImport(usi);
        try {
            storeKey(key, usi, used, name);
        } catch (const std::exception&) {
            // storeKey() has tried to take the key back before it throws, so the mark ends here.
            endImport(usi);
            throw;
        }
        if (records.write) {
            try {
                records.write(usi, key);
            } catch (const std::exception& error) {
                LOG(ERROR) << "Error while writing the records of imported key with usi " << usi << ": "
                           << error.what() << "; the key is taken back";
                // Has its own try block, so that a failing undo neither hides the first error nor
                // stops the key from being taken back.
                try {
                    if (records.undo)
                        records.undo(usi);
                } catch (const std::exception& undoError) {
                    LOG(ERROR) << "Can not remove the records of imported key with usi " << usi << ": "
                               << undoError.what();
                }
                takeBack(usi, used);
                // If the key is still in the storage the mark stays, and unfinishedImports() goes
                // on listing it.
                if (!holdsKey(usi))
                    endImport(usi);
                // Passes on the error of records.write; the handlers above have ended, so this is
                // the current exception again.
                throw;
            }
        }
        try {
            endImport(usi);
        } catch (const std::exception& error) {
            // The key and its records are stored: the next log-in ends the mark.
            LOG(WARNING) << "Can not end the import mark of key with usi " << usi << ": " << error.what();
        }
        return imported;
    } catch (const exceptions::crypto::Base& error) {
        LOG(ERROR) << "Error while importing key with name " << name << ": " << error.what();
        throw;
    }
}

// Gets a PIN for the new key, counts the key in the PRNG's key box, stores it, then writes its
// records. The order matters: a refused PIN costs no count, and records are never written for a
// key that was not stored.
void Engine::saveSecretKey(const Key& key, const hoardix::Usi& usi, const std::optional<std::string>& pin,
                           const std::optional<std::string>& name, const Records& records)
{
    try {
        // keyName() reads the record, so a key that has none yet needs its name passed in.
        const std::string shown = name ? *name : keyName(usi);
        const std::string fresh =
            window::Password(newPrompt(shown), storageName_, std::nullopt, pinMaximum, pin).ask_new();
        // The count lies in the PRNG's key box, which opens only with this password; without it
        // the save stops before anything is written.
        const std::optional<std::string>& boxPassword = prng_.password();
        if (!boxPassword)
            check(GK_ERROR_BAD_ARGS, std::string("counting generated keys: no PRNG password"));
        // Counted before it is stored: a creation that fails after this may
        // use up a count, a stored key is never left uncounted.
        const std::string folder = ansiPath(prng_.folder());
        const uint32_t counted = IncrementNumberOfGeneratedKeys(instance_.get(), folder.c_str(), bytesOf(*boxPassword),
                                                                boxPassword->size());
        // Thrown here and not through check(), because the handler below would report GK_FAIL as
        // an unwritable file of the key.
        if (counted == GK_FAIL) {
            // The key box could not be rewritten.
            LOG(ERROR) << "Can not write file `" << (prng_.folder() / "keyBoxPrng").u8string() << "`";
            throw exceptions::ErrorFilesystem(std::optional<std::string>("Can not write the key box of the PRNG"));
        }
        check(counted, std::string("counting generated keys"));
        storeKey(key, usi, fresh, shown);
        // A key is kept only with its records: a failure to write them takes
        // the stored key back.
        try {
            // Without a write function the key is stored alone, and that counts as success.
            if (records.write)
                records.write(usi, key);
        } catch (const std::exception& error) {
            LOG(ERROR) << "Error while writing the records of secret key with usi " << usi << ": " << error.what()
                       << "; the key is taken back";
            try {
                // The records go before the key, and an error here is only logged, so the key is
                // still taken back and the first error reaches the caller.
                if (records.undo)
                    records.undo(usi);
            } catch (const std::exception& undoError) {
                LOG(ERROR) << "Can not remove the records of secret key with usi " << usi << ": "
                           << undoError.what();
            }
            takeBack(usi, fresh);
            throw;
        }
        LOG(INFO) << "Secret key with usi " << usi << " saved into container";
    } catch (const exceptions::crypto::Base& error) {
        LOG(ERROR) << "Error while saving secret key with usi " << usi << " into container: " << error.what();
        rethrowStorageFailure(error, metastorages_, usi);
    }
}

// Stores the key under its USI and PIN, and leaves either a complete save or, as far as it can,
// nothing. Both saveSecretKey() and importKey() rely on this, since they undo only what follows
// it.
void Engine::storeKey(const Key& key, const hoardix::Usi& usi, const std::string& pin, const std::string& shown) const
{
    try {
        const uint32_t saved =
            SaveKeyInStorage(instance_.get(), storage_.get(), key.get(), usi.c_str(), bytesOf(pin), pin.size());
        if (saved == GK_UNKNOWN) {
            // Stored in the main files, not in their mirrors: taken back, as
            // a key is kept only where a damaged storage would still find it.
            LOG(ERROR) << "Can not write the mirror files of the key storage for key with usi " << usi
                       << ": the key is taken back";
            takeBack(usi, pin);
            // The status becomes GK_FAIL, so the handler below reports a file that could not be
            // written.
            check(GK_FAIL, "saving key " + quoted(shown) + " in storage");
        }
        // A failed save may still have listed the key: it is not kept.
        if (saved != GK_SUCCESS && holdsKey(usi)) {
            LOG(ERROR) << "The key storage answered " << saved << " to the save of key with usi " << usi
                       << " but holds it: the key is taken back";
            takeBack(usi, pin);
        }
        // Comes after the key was taken back, because it throws for a failed save; after a good
        // one it lets the call end.
        check(saved, "saving key " + quoted(shown) + " in storage");
    } catch (const exceptions::crypto::Base& error) {
        // A full disk is said as every failed key file write says it.
        rethrowStorageFailure(error, metastorages_, usi);
    }
}

// Drops a key without asking for its PIN, keeping a copy of its file. The cache is cleared only
// after setAside() succeeds, so a failure leaves the cached entries in place.
void Engine::discardKey(const hoardix::Usi& usi)
{
    setAside(usi);
    forget(usi);
    LOG(WARNING) << "Secret key with usi " << usi << " discarded, its key file kept in "
                 << discardedKeysFolder().u8string();
}

void Engine::setAside(const hoardix::Usi& usi) const
{
    // The copy is read and written before DiscardKey() runs, so a failure in either leaves the key
    // in the storage.
    const std::string bytes = hoardix::files::read(storageFolder_ / (usi + ".key"), hoardix::files::limits::text);
    const std::filesystem::path aside = discardedKeysFolder();
    hoardix::files::createFolders(aside);
    // Adds the time in seconds: USI "ab12" at time 1000 gives "ab12.1000.key", so a later discard
    // of the same USI gets its own file. discarded() relies on this form.
    hoardix::files::write(aside / (usi + "." + std::to_string(::time(nullptr)) + ".key"), bytes);
    check(DiscardKey(instance_.get(), storage_.get(), usi.c_str()), "discarding secret key " + quoted(usi));
}

void Engine::reread() const
{
    // A failed load is only logged, and callers go on with what the storage object then holds.
    const uint32_t loaded = LoadStorage(instance_.get(), storage_.get());
    if (loaded != GK_SUCCESS)
        LOG(ERROR) << "Can not read the key storage again after a failed write: status " << loaded;
}

bool Engine::holdsKey(const hoardix::Usi& usi) const
{
    // Loads the files again first, so the answer reflects what was written and not what the engine
    // had in memory.
    reread();
    try {
        const std::vector<std::string> listed = keysUsis().usis;
        return std::find(listed.begin(), listed.end(), usi) != listed.end();
    } catch (const std::exception& error) {
        LOG(ERROR) << "Can not list the key storage after a failed write: " << error.what();
        // When in doubt the key counts as held: a removal is then not reported as done, and an
        // import keeps its mark.
        return true;
    }
}

// Tests a PIN by exporting the key with it. No window opens and no try is counted, so it serves
// only to find out which PIN is in force.
bool Engine::pinOpens(const hoardix::Usi& usi, const std::string& pin) const
{
    uint32_t status = GK_SUCCESS;
    uint64_t length = 0;
    uint8_t* record = ExportKeyFromStorage(instance_.get(), storage_.get(), usi.c_str(), bytesOf(pin), pin.size(),
                                           &length, &status);
    // Worked out before take() frees the buffer.
    const bool opened = record != nullptr && status == GK_SUCCESS;
    // Called for its wiping and freeing; the returned bytes are dropped.
    take(record, length);
    return opened;
}

// Undoes a save: removes the key with the PIN it was stored under and, if it is still there, sets
// it aside. A failure of the second step is only logged, since callers are already handling an
// error that they still have to report.
void Engine::takeBack(const hoardix::Usi& usi, const std::string& pin) const
{
    const uint32_t removed = RemoveKey(instance_.get(), storage_.get(), usi.c_str(), bytesOf(pin), pin.size());
    // The storage is read again only if the removal did not report success.
    if (removed == GK_SUCCESS || !holdsKey(usi))
        return;
    LOG(ERROR) << "Can not take back secret key with usi " << usi << ": status " << removed << "; it is set aside";
    try {
        setAside(usi);
    } catch (const std::exception& error) {
        // The next log-in sets aside a key without its records.
        LOG(ERROR) << "Can not set aside secret key with usi " << usi << ": " << error.what();
    }
}

bool Engine::discarded(const hoardix::Usi& usi) const
{
    // The dot stops a match on a mere beginning: "ab." does not match "ab12.1000.key".
    const std::string prefix = usi + ".";
    std::error_code absent;
    // A missing folder sets `absent`, so the loop does not run and the answer is false.
    for (std::filesystem::directory_iterator entry(discardedKeysFolder(), absent), end; !absent && entry != end;
         entry.increment(absent)) {
        const std::string name = entry->path().filename().string();
        if (name.rfind(prefix, 0) == 0 && entry->path().extension() == ".key")
            return true;
    }
    return false;
}

// Creates a key in memory only; saveSecretKey() stores and counts it. With `checkBudget` set, a
// spent budget first leads to a new seed, which may open the seed window or fail when windows are
// turned off.
Engine::Key Engine::composeSecretKey(KeyTypes type, const std::string& curveOid, bool checkBudget)
{
    try {
        if (checkBudget && CheckNumberOfGeneratedKeys(instance_.get()) != GK_SUCCESS) {
            LOG(INFO) << "Generated keys budget spent, collecting a new seed for the PRNG";
            prng_.collectSeed();
            // Runs after the seed is collected, so the engine instance that replaces the old one
            // starts from the new seed.
            instance_ = prng_.create();
            authentication::Users::instance().clear();
        }
        uint32_t status = GK_SUCCESS;
        // An empty OID is passed as null, not as an empty string.
        Key key = own(CreateKey(instance_.get(), type, curveOid.empty() ? nullptr : curveOid.c_str(), &status));
        check(made(key.get(), status), std::string("composing secret key"));
        LOG(INFO) << "Composed secret key with curve oid " << curveOid;
        return key;
    } catch (const exceptions::crypto::Base& error) {
        LOG(ERROR) << "Error while composing secret key with curve oid " << curveOid << ": " << error.what();
        throw;
    }
}

Engine::KeyList Engine::listKeys() const
{
    uint32_t status = GK_SUCCESS;
    // Owned before the status is checked, so the list is freed even when check() throws.
    KeyList list(GetListOfKeys(storage_.get(), &status), FreeListOfKeys);
    check(status, std::string("getting list of keys from storage"));
    return list;
}

KeysUsis Engine::keysUsis() const
{
    return KeysUsis(listKeys());
}

// Returns the engine's own buffer and sets `length` to its size. With `reverse` set, the byte
// order is turned around within each half.
Engine::Buffer Engine::composePublicKey(const Key& key, uint64_t& length, bool reverse) const
{
    try {
        uint32_t status = GK_SUCCESS;
        length = 0;
        // The buffer is released with std::free, and it has an owner before check() can throw.
        Buffer bytes(CreatePublicKey(instance_.get(), key.get(), &length, &status), std::free);
        check(made(bytes.get(), status), std::string("composing public key"));
        if (reverse) {
            uint8_t* start = bytes.get();
            // The halves keep their places and only the bytes inside them turn: 1 2 3 4 becomes 2
            // 1 4 3, and for 64 bytes 0 to 31 and 32 to 63 are reversed apart. With an odd length
            // the last byte stays as it is.
            const uint64_t half = length / 2;
            std::reverse(start, start + half);
            std::reverse(start + half, start + 2 * half);
        }
        LOG(INFO) << "Public key composed";
        return bytes;
    } catch (const exceptions::crypto::Base& error) {
        LOG(ERROR) << "Error while composing public key: " << error.what();
        throw;
    }
}

Engine::Bytes Engine::publicKey(const Key& key, bool reverse) const
{
    uint64_t length = 0;
    const Buffer bytes = composePublicKey(key, length, reverse);
    // Copies the bytes into a vector, as the engine's buffer is freed on return. `length` was set
    // by the call above.
    return Bytes(bytes.get(), bytes.get() + length);
}

}  // namespace crypto
