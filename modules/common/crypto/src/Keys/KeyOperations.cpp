// The key operations of crypto::Engine over the engine's PIN-protected key
// storage: open, re-protect, remove, export, import, save, create and list.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <easylogging++.h>

#include "Crypto/Digest.h"
#include "Crypto/Engine.h"
#include "Metastorage.h"
#include "Users/Users.h"
#include "Window/Window.h"
#include "exceptions/CryptoExceptions.h"
#include "exceptions/Exceptions.h"

namespace crypto {

namespace {

const uint64_t pinMaximum = 64;

const uint8_t* bytesOf(const std::string& text)
{
    return reinterpret_cast<const uint8_t*>(text.data());
}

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
    if (buffer) {
        bytes.assign(buffer, buffer + length);
        // Not memset: a store just before free() may be dropped.
        explicit_bzero(buffer, static_cast<size_t>(length));
        std::free(buffer);
    }
    return bytes;
}

}  // namespace

Engine::Key Engine::own(_secretKey* key) const
{
    return Key(key, [this](_secretKey* held) {
        if (held)
            DeleteKey(instance_.get(), held);
    });
}

std::string Engine::keyName(const hoardix::Usi& usi) const
{
    if (metastorages_.empty())
        throw std::runtime_error("No keys store to read the record of key with usi " + usi);
    return metastorages_.front()->keys->get(usi).name;
}

void Engine::forget(const hoardix::Usi& usi)
{
    for (size_t before = keys_.size() + 1; keys_.size() < before;) {
        before = keys_.size();
        keys_.erase(usi);
    }
}

Engine::Key Engine::getSecretKey(const hoardix::Usi& usi, const std::optional<std::string>& pin)
{
    if (pin && !pin->empty()) {
        if (std::optional<Key> cached = keys_.get(usi, pinDigest(*pin)))
            return *cached;
    }
    std::pair<Key, std::string> opened = _getSecretKey(usi, pin);
    keys_.insert(usi, opened.first, pinDigest(opened.second));
    return opened.first;
}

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
                slot = std::make_pair(key, std::move(candidate));
                return status;
            },
            window::attempts.get(name), "getting secret key " + name, onFailure_, false);
        auto opened = std::any_cast<std::pair<Key, std::string>>(result);
        LOG(INFO) << "Secret key with name " << name << " loaded from container";
        return opened;
    } catch (const exceptions::crypto::Base& error) {
        LOG(ERROR) << "Error while loading secret key with usi " << usi << " from container: " << error.what();
        throw;
    }
}

void Engine::changeKeyPin(const hoardix::Usi& usi, const std::optional<std::string>& oldPin,
                          const std::optional<std::string>& newPin)
{
    try {
        const std::string name = keyName(usi);
        const window::Password existent(existentPrompt(name), storageName_, std::nullopt, pinMaximum, oldPin);
        const std::string old = std::any_cast<std::string>(existent.ask_existent(
            [&](std::string candidate, std::any& slot) {
                slot = candidate;
                uint32_t status = GK_SUCCESS;
                Key key = own(CreateKeyByName(instance_.get(), storage_.get(), usi.c_str(), bytesOf(candidate),
                                              candidate.size(), &status));
                return made(key.get(), status);
            },
            window::attempts.get(usi), "getting secret key " + name, onFailure_, false));
        const std::string fresh =
            window::Password(newPrompt(name), storageName_, std::nullopt, pinMaximum, newPin).ask_new();
        crypto::check(ChangeKeyPin(instance_.get(), storage_.get(), usi.c_str(), bytesOf(old), old.size(),
                                   bytesOf(fresh), fresh.size()),
                      std::string("changing key pin"));
        forget(usi);
        LOG(INFO) << "Pin for container for key with usi " << usi << " changed";
    } catch (const exceptions::crypto::Base& error) {
        LOG(ERROR) << "Error while changing pin for container for key with usi " << usi << ": " << error.what();
        throw;
    }
}

void Engine::removeKey(const hoardix::Usi& usi, const std::optional<std::string>& pin)
{
    try {
        const std::string name = keyName(usi);
        const window::Password password(existentPrompt(name), storageName_, std::nullopt, pinMaximum, pin);
        password.ask_existent(
            [&](std::string candidate, std::any&) {
                return RemoveKey(instance_.get(), storage_.get(), usi.c_str(), bytesOf(candidate), candidate.size());
            },
            window::attempts.get(usi), "removing secret key " + usi, onFailure_, false);
        metastorages_.front()->keys->remove(usi);
        forget(usi);
        LOG(INFO) << "removed secret key with usi " << usi;
    } catch (const std::exception& error) {
        LOG(ERROR) << "Error removing secret key with usi " << usi << ": " << error.what();
        throw;
    }
}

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

std::map<std::string, std::any> Engine::importKey(const Bytes& container, const std::optional<std::string>& pin,
                                                  const std::string& name) const
{
    if (container.empty())
        throw exceptions::ZeroSize("key container to import");
    try {
        const window::Password password(existentPrompt(name), storageName_, std::nullopt, pinMaximum, pin);
        uint64_t attempts = window::Attempts::defaultCount;
        uint32_t saved = GK_SUCCESS;
        const std::any result = password.ask_existent(
            [&](std::string candidate, std::any& slot) {
                uint32_t status = GK_SUCCESS;
                Key key = own(ImportKeyToSecretKey(instance_.get(), container.data(), container.size(),
                                                   bytesOf(candidate), candidate.size(), &status));
                status = made(key.get(), status);
                if (status != GK_SUCCESS)
                    return status;
                Digest digest;
                digest.update(publicKey(key, true));
                const hoardix::Usi usi(digest.finalize());
                slot = std::map<std::string, std::any>{{"result", key}, {"usi", usi}};
                // A key stored already keeps its container and answers its USI.
                const std::vector<std::string> stored = keysUsis().usis;
                if (std::find(stored.begin(), stored.end(), usi) == stored.end())
                    saved = SaveKeyInStorage(instance_.get(), storage_.get(), key.get(), usi.c_str(),
                                             bytesOf(candidate), candidate.size());
                return status;
            },
            attempts, "importing secret key " + name, onFailure_, false);
        check(saved, "saving key " + quoted(name) + " in storage");
        return std::any_cast<std::map<std::string, std::any>>(result);
    } catch (const exceptions::crypto::Base& error) {
        LOG(ERROR) << "Error while importing key with name " << name << ": " << error.what();
        throw;
    }
}

void Engine::saveSecretKey(const Key& key, const hoardix::Usi& usi, const std::optional<std::string>& pin,
                           const std::optional<std::string>& name)
{
    try {
        const std::string shown = name ? *name : keyName(usi);
        const std::string fresh =
            window::Password(newPrompt(shown), storageName_, std::nullopt, pinMaximum, pin).ask_new();
        // The key is counted against the PRNG's budget before it is stored,
        // so that no stored key goes uncounted.
        const std::optional<std::string>& boxPassword = prng_.password();
        if (!boxPassword)
            check(GK_ERROR_BAD_ARGS, std::string("counting generated keys: no PRNG password"));
        const std::string folder = ansiPath(prng_.folder());
        check(IncrementNumberOfGeneratedKeys(instance_.get(), folder.c_str(), bytesOf(*boxPassword),
                                             boxPassword->size()),
              std::string("counting generated keys"));
        check(SaveKeyInStorage(instance_.get(), storage_.get(), key.get(), usi.c_str(), bytesOf(fresh), fresh.size()),
              "saving key " + quoted(shown) + " in storage");
        LOG(INFO) << "Secret key with usi " << usi << " saved into container";
    } catch (const exceptions::crypto::Base& error) {
        LOG(ERROR) << "Error while saving secret key with usi " << usi << " into container: " << error.what();
        throw;
    }
}

Engine::Key Engine::composeSecretKey(KeyTypes type, const std::string& curveOid, bool checkBudget)
{
    try {
        if (checkBudget && CheckNumberOfGeneratedKeys(instance_.get()) != GK_SUCCESS) {
            LOG(INFO) << "Generated keys budget spent, collecting a new seed for the PRNG";
            prng_.collectSeed();
            instance_ = prng_.create();
            authentication::Users::instance().clear();
        }
        uint32_t status = GK_SUCCESS;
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
    KeyList list(GetListOfKeys(storage_.get(), &status), FreeListOfKeys);
    check(status, std::string("getting list of keys from storage"));
    return list;
}

KeysUsis Engine::keysUsis() const
{
    return KeysUsis(listKeys());
}

Engine::Buffer Engine::composePublicKey(const Key& key, uint64_t& length, bool reverse) const
{
    try {
        uint32_t status = GK_SUCCESS;
        length = 0;
        Buffer bytes(CreatePublicKey(instance_.get(), key.get(), &length, &status), std::free);
        check(made(bytes.get(), status), std::string("composing public key"));
        if (reverse) {
            uint8_t* start = bytes.get();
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
    return Bytes(bytes.get(), bytes.get() + length);
}

}  // namespace crypto
