#include "Crypto/Engine.h"

#include <cstring>
#include <ctime>

#include <easylogging++.h>

#include "Window/Window.h"
#include "exceptions/CryptoExceptions.h"
#include "exceptions/Exceptions.h"
#include "selftest/Selftest.h"

namespace crypto {

namespace {

const double keyLifetimeSeconds = 3600;

void freeStorage(_storage* storage)
{
    if (!storage)
        return;
    LOG(DEBUG) << "FreeStorage " << static_cast<const void*>(storage);
    FreeStorage(storage);
}

}  // namespace

uint32_t handleLog(const char* text)
{
    if (text && *text) {
        // The library puts a line end before its text and most often one
        // after it: the record is the text between them, on one line.
        std::string line(text);
        const size_t first = line.find_first_not_of("\r\n");
        const size_t last = line.find_last_not_of("\r\n");
        line = first == std::string::npos ? std::string() : line.substr(first, last - first + 1);
        if (line.find("ERROR") != std::string::npos)
            LOG(ERROR) << line;
        else
            LOG(WARNING) << line;
    }
    return 1;
}

namespace {

bool clockReadable()
{
    const time_t now = ::time(nullptr);
    struct tm local {};
    return now != static_cast<time_t>(-1) && ::localtime_r(&now, &local) != nullptr;
}

}  // namespace

Engine::Engine(const std::filesystem::path& storageFolder, const std::string& storageName, Metastorages metastorages,
               Failure onFailure, const std::filesystem::path& initFilesFolder,
               const std::optional<std::string>& prngPassword, bool newPrng, const std::filesystem::path& errorFile)
    : storageFolder_(storageFolder), prng_(initFilesFolder, storageName, prngPassword, onFailure, errorFile),
      storageName_(storageName),
      metastorages_(std::move(metastorages)), onFailure_(std::move(onFailure)), keys_(keyLifetimeSeconds)
{
    if (newPrng || !std::filesystem::exists(initFilesFolder / "keyBoxPrng")) {
        createPrng();
    } else {
        uint64_t& attempts = window::attempts.get("PRNG" + storageFolder.u8string());
        try {
            instance_ = prng_.open(attempts);
        } catch (const exceptions::crypto::Base& error) {
            // A key box past its lifetime under a readable clock is no fault
            // of the service.
            if (error.engineCode() == GK_ERROR_TIME && clockReadable())
                throw exceptions::crypto::ErrorExpired(std::string("opening PRNG key box"));
            if (error.engineCode() != GK_ERROR_NO_PRNG_FILE) {
                // Opening never runs the failure callback itself; a blocked
                // or faulty instance still stops the service.
                if (blocksInstance(error.engineCode()) && onFailure_)
                    runFailure(onFailure_, error.what());
                throw;
            }
            LOG(WARNING) << "PRNG key box in " << initFilesFolder.u8string()
                         << " is missing or unusable, creating a new one: " << error.what();
            createPrng();
        }
    }

    createFolder(storageFolder, "creating directories for cryptographic storage");

    uint32_t status = GK_SUCCESS;
    const std::string folder = ansiPath(storageFolder);
    storage_ = std::shared_ptr<_storage>(CreateStorageInstance(folder.c_str(), storageName_.c_str(), &status),
                                         freeStorage);
    check(status, std::string("creating crypto storage instance"));
    const uint32_t loaded = LoadStorage(instance_.get(), storage_.get());
    if (loaded == GK_FAIL) {
        // Neither the list nor its copy reads (or the copy cannot be put
        // back): no key can be found, and repeating changes nothing.
        const std::filesystem::path list = storageFolder / storageName_;
        LOG(ERROR) << "Can not read the key storage list `" << list.u8string() << "` nor its copy";
        throw exceptions::NoIntegrity(
            std::runtime_error("restore the folder `" + storageFolder.u8string() +
                               "` from a backup, or move the folder aside to log in with no keys (they stay in it)"),
            "The key storage reads neither from its list `" + list.u8string() + "` nor from its copy `" +
                storageName_ + ".old`: both are damaged, or the copy cannot be written back");
    }
    check(loaded, std::string("loading storage"));

    const selftest::Test factory(this, metastorages_);
    for (const std::string& name : selftest::names) {
        const std::optional<std::string> failure = factory.byName(name)->run();
        if (failure) {
            const exceptions::FailedSelftest failed(std::string("initializing cryptographic module"), name, *failure);
            if (onFailure_)
                onFailure_(failed.what());
            throw failed;
        }
    }
}

void Engine::createPrng()
{
    prng_.collectSeed();
    prng_.askNewPassword("Создайте пароль датчика случайных чисел");
    instance_ = prng_.create();
}

bool Engine::check(uint32_t status, const std::optional<std::string>& context, Zero zero) const
{
    // A clock that cannot be read or was set back blocks the instance; a
    // ready one after 29 means the key or the key box is too old.
    if (status == GK_ERROR_TIME && instance_ && IsLibraryInitialized(instance_.get()) == GK_SUCCESS)
        throw exceptions::crypto::ErrorExpired(context);
    return crypto::check(status, context, &onFailure_, zero);
}

}  // namespace crypto
