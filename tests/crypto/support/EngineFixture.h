// An Engine over a fresh home folder with the scripted windows: a new key box
// under a known PRNG password, the keys store of "current", and the failure
// callback recorded instead of stopping anything.
#ifndef TALVEX_TESTS_CRYPTO_ENGINE_FIXTURE_H
#define TALVEX_TESTS_CRYPTO_ENGINE_FIXTURE_H

#include <gostkern.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Crypto/Engine.h"
#include "CryptoTestSupport.h"
#include "Metastorage.h"
#include "exceptions/CryptoExceptions.h"

namespace cryptotest {

inline const char* const prngPassword = "prng-password";

// Whether an engine error is the generator's routine statistical test
// rejecting a sound generator, which happens now and then.
inline bool statistical(const exceptions::crypto::Base& error)
{
    return error.engineCode() >= GK_REG_CONTROL_PIRRSON_BORDER && error.engineCode() <= GK_REG_CONTROL_INVALID_LENGTH;
}

// The engine library's globals with the service's log callback, set once a
// process.
inline void setEngineGlobals()
{
    static bool globals = false;
    if (!globals) {
        CryptoLibrarySetGlobalVariables(crypto::handleLog, 1, 15);
        globals = true;
    }
}

class EngineHome : public Scripted {
protected:
    void SetUp() override
    {
        Scripted::SetUp();
        setEngineGlobals();
        home = root / "home";
        current = std::make_shared<Metastorage>(home / "current" / "requests", home / "current" / "certificates",
                                                home / "current" / "crls", home / "current" / "keys", false);
    }

    // A new Engine over <home>/<name>: a new key box (seed and password windows).
    std::unique_ptr<crypto::Engine> makeEngine(const std::string& name = "storage")
    {
        for (int run = 1;; ++run) {
            answers(std::string("seed random\npin ") + prngPassword + "\n");
            try {
                auto engine = std::make_unique<crypto::Engine>(
                    home / name / "keys", "default", crypto::Engine::Metastorages{current},
                    [this](const std::string& text) { failures.push_back(text); }, home / name / "init",
                    std::nullopt, true, home / "stop_signal.txt");
                clearCalls();
                return engine;
            } catch (const exceptions::crypto::Base& error) {
                if (!statistical(error) || run == 3)
                    throw;
            }
        }
    }

    // The USI of a key: base32 of the digest of its public key.
    static hoardix::Usi usiOf(const crypto::Engine& engine, const crypto::Engine::Key& key)
    {
        return hoardix::Usi(streebog256(engine.publicKey(key, true)));
    }

    // A new key of the type and curve saved under its USI with the PIN, with
    // its record in the keys store.
    hoardix::Usi storeKey(crypto::Engine& engine, KeyTypes type, const std::string& curveOid, const std::string& pin,
                          const std::string& name, bool checkBudget = false)
    {
        const crypto::Engine::Key key = engine.composeSecretKey(type, curveOid, checkBudget);
        const hoardix::Usi usi = usiOf(engine, key);
        engine.saveSecretKey(key, usi, pin, name);
        current->keys->set(usi, KeyMetadata(engine.listKeys(), usi, name, key, engine.publicKey(key, true)));
        return usi;
    }

    std::filesystem::path home;
    std::shared_ptr<Metastorage> current;
    std::vector<std::string> failures;
};

}  // namespace cryptotest

#endif
