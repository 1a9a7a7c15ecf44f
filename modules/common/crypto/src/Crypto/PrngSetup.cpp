/*
 * Sets up the random generator behind a crypto library instance, either from an existing key box
 * or from a seed. Opening tries password candidates through openWithPassword; creating needs a
 * password beforehand, from the constructor or askNewPassword, and takes the seed that collectSeed
 * stored. Both routes pass through makeInitData and makeInstance, and both return an Instance that
 * frees the library instance. Only create runs the statistical control, and it leaves a message in
 * errorFile_ when it fails.
 */
#include "Crypto/PrngSetup.h"

#include <chrono>
#include <thread>

#include <easylogging++.h>

#include "Utils.h"
#include "hoardix/File.h"
#include "Window/Window.h"
#include "exceptions/CryptoExceptions.h"
#include "exceptions/Exceptions.h"
#include "platform/Platform.h"
#include "platform/SafeFolder.h"

namespace crypto {

namespace {

const int instanceTries = 10;
const std::chrono::milliseconds retryWait(250);

void freeInitData(_prngInitDataAdvanced* data)
{
    FreePrngInitData(data);
}

void freeInstance(_cryptoLibraryInstance* instance)
{
    FreeCryptoLibrary(instance);
}

const uint8_t* bytesOf(const std::string& text)
{
    return reinterpret_cast<const uint8_t*>(text.data());
}

}  // namespace

bool statisticalRefusal(uint32_t status)
{
    // Relies on the refusal statuses being one unbroken numeric range, both ends included.
    return status >= GK_REG_CONTROL_PIRRSON_BORDER && status <= GK_REG_CONTROL_INVALID_LENGTH;
}

uint32_t regControl(const std::function<RegControlRun()>& run)
{
    // The statuses of the runs refused near a bound, for the one line of the routine.
    std::string refused;
    const auto nearRefusals = [&refused] { return refused.empty() ? std::string("none") : refused; };
    // A running balance: a marginal refusal adds one, a clean run takes one away, and the first
    // bound reached decides. If the pass score were -1, one clean run would pass at once, but
    // after one marginal refusal two would be needed (1, 0, -1).
    int score = 0;
    uint32_t lastRefusal = GK_SUCCESS;
    for (int count = 1; count <= regControlRuns; ++count) {
        const RegControlRun result = run();
        if (!statisticalRefusal(result.status)) {
            // Any other failure is no statistical result, so it ends the control at once and does
            // not touch the score.
            if (result.status != GK_SUCCESS)
                return result.status;
            if (--score > regControlPassScore)
                continue;
            if (!refused.empty())
                LOG(WARNING) << "PRNG statistical control passed after " << count << " runs, refused near their "
                             << "bounds with statuses " << refused;
            return GK_SUCCESS;
        }
        // A refusal far past its bound is final, whatever the score says.
        if (!result.marginal) {
            LOG(ERROR) << "PRNG statistical control refused run " << count << " with status " << result.status
                       << ", far past its bound (runs refused before: " << nearRefusals() << ")";
            return result.status;
        }
        refused += (refused.empty() ? "" : ", ") + std::to_string(result.status);
        lastRefusal = result.status;
        if (++score >= regControlFailScore) {
            LOG(ERROR) << "PRNG statistical control failed: " << count << " runs, refused near their bounds with "
                       << "statuses " << refused;
            return lastRefusal;
        }
    }
    LOG(ERROR) << "PRNG statistical control failed: " << regControlRuns << " runs decided nothing, refused near "
               << "their bounds with statuses " << nearRefusals();
    return lastRefusal;
}

uint32_t regControl(_cryptoLibraryInstance* instance)
{
    return regControl([instance] {
        // Fresh for each run, so a marginal flag from an earlier run cannot carry over.
        uint32_t marginal = 0;
        const uint32_t status = PrngRegControlMargin(instance, &marginal);
        return RegControlRun{status, marginal != 0};
    });
}

std::string ansiPath(const std::filesystem::path& path)
{
    return utf8ToAnsi(path.u8string());
}

// Made like every folder of the user's profile (see platform::SafeFolder).
void createFolder(const std::filesystem::path& folder, const std::string& what)
{
    try {
        platform::SafeFolder made(folder, true);
    } catch (const ::platform::Error& failed) {
        // The platform code is read as an errno value, which gives the message its text.
        const std::error_code error(failed.code(), std::generic_category());
        throw exceptions::ErrorFilesystem(what + " at " + folder.u8string() + " : " + error.message() +
                                          " (code: " + std::to_string(error.value()) + ")");
    }
}

Prng::Prng(std::filesystem::path folder, std::string storage, std::optional<std::string> password, Failure failure,
           std::filesystem::path errorFile)
    : folder_(std::move(folder)), storage_(std::move(storage)), password_(std::move(password)),
      errorFile_(std::move(errorFile)), failure_(std::move(failure))
{
    // Uses folder_, because the folder parameter has already been moved from.
    createFolder(folder_, "creating directories for random sequence generator");
}

// Serves both routes: openWithPassword asks for PRNG_INIT_KEY_BOX with a null seed, create for
// PRNG_INIT_SEED. The caller has to look at status before it uses the result.
Prng::InitData Prng::makeInitData(PRNGinitType type, const std::string& password, const uint8_t* seed,
                                  uint32_t& status) const
{
    status = GK_SUCCESS;
    const std::string folder = ansiPath(folder_);
    return InitData(CreatePrngInitData(type, bytesOf(password), password.size(), seed, folder.c_str(), &status),
                    freeInitData);
}

// The engine tells a key box it could not write as 20 (memory); on a full
// or read-only disk that is the disk error.
void Prng::checkSpace(uint32_t status) const
{
    // Returns quietly for other statuses, so callers still have to handle the status themselves
    // afterwards.
    if (status == GK_ERROR_MEMORY && platform::noSpaceLeft(folder_))
        throw exceptions::ErrorFilesystem(
            std::optional<std::string>("Can not write the random generator's key box: no space left on the disk"));
    if (status == GK_ERROR_MEMORY && platform::readOnly(folder_)) {
        LOG(ERROR) << "Can not write the key box of the PRNG in `" << folder_.u8string() << "`: read-only file system";
        throw exceptions::ErrorFilesystem(std::optional<std::string>(
            "Can not write the random generator's key box: its folder is on a read-only file system"));
    }
}

// The caller owns the returned instance even when status reports a failure, and has to free it in
// that case too.
_cryptoLibraryInstance* Prng::makeInstance(_prngInitDataAdvanced* data, uint32_t& status) const
{
    _cryptoLibraryInstance* instance = nullptr;
    for (int attempt = 1;; ++attempt) {
        // Drops the instance of the failed attempt before the next one; on the first pass the
        // pointer is null.
        FreeCryptoLibrary(instance);
        status = GK_SUCCESS;
        instance = InitCryptoLibraryInstance(data, PrngInitAdvanced, GetRandomBytesAdvanced, &status);
        // Only the memory status is retried, and not on a full or read-only disk, where waiting
        // would not help. Ten attempts mean at most nine waits, 2.25 seconds in all.
        if (status != GK_ERROR_MEMORY || attempt == instanceTries || platform::noSpaceLeft(folder_) ||
            platform::readOnly(folder_))
            break;
        std::this_thread::sleep_for(retryWait);
    }
    return instance;
}

uint32_t Prng::openWithPassword(std::string candidate, std::any& result)
{
    uint32_t status = GK_SUCCESS;
    InitData data = makeInitData(PRNG_INIT_KEY_BOX, candidate, nullptr, status);
    if (status != GK_SUCCESS)
        return status;
    _cryptoLibraryInstance* instance = makeInstance(data.get(), status);
    if (status != GK_SUCCESS) {
        // Freed before checkSpace, which can throw and would otherwise leak the instance.
        FreeCryptoLibrary(instance);
        checkSpace(status);
        return status;
    }
    // The members change only after full success, so a wrong candidate leaves the earlier password
    // and data in place.
    password_ = std::move(candidate);
    initData_ = std::move(data);
    result = instance;
    return GK_SUCCESS;
}

Prng::Instance Prng::open(uint64_t& attempts)
{
    return open(attempts, password_);
}

Prng::Instance Prng::open(uint64_t& attempts, const std::optional<std::string>& candidate)
{
    const window::Password prompt("Введите пароль датчика случайных чисел", storage_, std::nullopt, 64, candidate);
    std::any result = prompt.ask_existent(
        [this](std::string candidate, std::any& opened) { return openWithPassword(std::move(candidate), opened); },
        attempts, "creating PRNG initialization data", failure_, false);
    // The std::any carries a bare pointer that it does not free; ownership starts with this
    // Instance. The cast needs exactly the type that openWithPassword stored.
    return Instance(std::any_cast<_cryptoLibraryInstance*>(result), freeInstance);
}

void Prng::collectSeed()
{
    seed_ = window::random_sequence(32);
}

void Prng::askNewPassword(const std::string& prompt)
{
    password_ = window::Password(prompt, storage_, std::nullopt, 64, std::nullopt).ask_new();
}

Prng::Instance Prng::create()
{
    try {
        // The throw from check also guards the dereference of password_ below.
        if (!password_)
            check(GK_ERROR_BAD_ARGS, std::string("creating prng init data: no password"));
        uint32_t status = GK_SUCCESS;
        initData_ = makeInitData(PRNG_INIT_SEED, *password_, seed_.empty() ? nullptr : seed_.data(), status);
        check(status, std::string("creating prng init data"), &failure_);
        // Wrapped before the status is examined, so the checks below can throw without leaking the
        // instance.
        Instance instance(makeInstance(initData_.get(), status), freeInstance);
        // Has to precede the general check, which would report a full disk as a memory error.
        checkSpace(status);
        check(status, std::string("in-place creating crypto library instance for PRNG reg. control"), &failure_);
        check(regControl(instance.get()), std::nullopt);
        return instance;
    } catch (const std::exception& error) {
        // Written like every file of the user's folders (owner-only there).
        try {
            hoardix::files::write(errorFile_, std::string("Stopping because failed refreshing PRNG: ") + error.what());
        } catch (const std::exception& writeError) {
            // Only logged, so that the rethrow below still delivers the original error and not
            // this one.
            LOG(ERROR) << "Can't write the stop signal " << errorFile_ << " : " << writeError.what();
        }
        throw;
    }
}

}  // namespace crypto
