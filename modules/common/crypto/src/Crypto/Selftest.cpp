/*
 * Runs named self-tests of the crypto engine and of the record stores given by the caller. byName
 * turns a name into a test object that carries the engine pointer and the stores; run then calls
 * its _run and logs the outcome. An empty optional means passed, a text means failed, and an
 * exception means the test could not be evaluated. The engine is passed as a plain pointer: it may
 * be null before authentication, and otherwise has to outlive the test.
 */
#include "selftest/Selftest.h"

#include <easylogging++.h>

#include <gostkern.h>

#include "Crypto/Check.h"
#include "Crypto/Engine.h"
#include "Crypto/PrngSetup.h"
#include "exceptions/CryptoExceptions.h"
#include "exceptions/Exceptions.h"

namespace crypto::selftest {

// These are the names byName accepts; a new test has to be added in both places.
const std::vector<std::string> names = {"certStorage", "gostr34102012-gostr34112012-256", "gost34122015-magma",
                                        "core",        "keyStorage",                      "rng"};

namespace {

const char* const noEngine = "authentication required";

// The engine's status as a failure text; 0 is a failure too.
std::optional<std::string> engineResult(uint32_t status, const std::string& failure)
{
    // Reuses the wording of check by catching its exception. Exceptions outside the crypto family
    // pass through to run.
    try {
        check(status, std::nullopt);
    } catch (const exceptions::crypto::Base& error) {
        return failure + error.what();
    }
    return std::nullopt;
}

}  // namespace

Test::Test(const Engine* engine, Storages storages) : engine(engine), storages(std::move(storages)) {}

std::string Test::name() const
{
    return "unspecified";
}

std::optional<std::string> Test::_run()
{
    // A plain Test only serves to call byName on; running it is an error.
    throw std::runtime_error("Test not specified yet");
}

// The new test gets this object's engine and stores, so a null engine is passed on and shows up
// only when the test runs.
std::shared_ptr<Test> Test::byName(const std::string& name) const
{
    if (name == "certStorage")
        return std::make_shared<CertificatesStorage>(engine, storages);
    if (name == "gostr34102012-gostr34112012-256")
        return std::make_shared<GostR34102012GostR34112012256>(engine, storages);
    if (name == "gost34122015-magma")
        return std::make_shared<GostR34122015Magma>(engine, storages);
    if (name == "core")
        return std::make_shared<Core>(engine, storages);
    if (name == "keyStorage")
        return std::make_shared<KeyStorage>(engine, storages);
    if (name == "rng")
        return std::make_shared<Rng>(engine, storages);
    throw exceptions::NotSupported("Can not specify `Test` with name `" + exceptions::excerpt(name) + "`");
}

std::optional<std::string> Test::run()
{
    std::optional<std::string> result;
    try {
        result = _run();
    } catch (const std::exception& error) {
        LOG(ERROR) << "Error while evaluating selftest `" << name() << "`: " << error.what();
        // Rethrown, so that an error in the evaluation is not taken for a failed test.
        throw;
    }
    if (result)
        LOG(ERROR) << "Selftest " << name() << " failed: " << *result;
    else
        LOG(INFO) << "Selftest " << name() << " passed";
    return result;
}

std::string CertificatesStorage::name() const
{
    return "certStorage";
}

std::optional<std::string> CertificatesStorage::_run()
{
    return certificatesIntegrity(storages);
}

std::string GostR34102012GostR34112012256::name() const
{
    return "gostr34102012-gostr34112012-256";
}

std::optional<std::string> GostR34102012GostR34112012256::_run()
{
    // A missing engine counts as a failed test, not as an exception.
    if (!engine)
        return std::string(noEngine);
    return engineResult(SelftestGostR3411(engine->instance()), "failed GostR34102012GostR34112012256 selftest: ");
}

std::string GostR34122015Magma::name() const
{
    return "gost34122015-magma";
}

std::optional<std::string> GostR34122015Magma::_run()
{
    if (!engine)
        return std::string(noEngine);
    return engineResult(SelftestGostR3412_64(engine->instance()), "failed GostR34122015Magma selftest: ");
}

std::string Core::name() const
{
    return "core";
}

std::optional<std::string> Core::_run()
{
    // The one engine test that needs no instance, so it also works before authentication.
    return engineResult(Selftest_HW(), "failed cryptographic library core selftest: ");
}

std::string KeyStorage::name() const
{
    return "keyStorage";
}

std::optional<std::string> KeyStorage::_run()
{
    if (!engine)
        return std::string(noEngine);
    // Read into a record of its own: a load that fails on the way (a mirror
    // it rewrites) leaves the engine's record, and the keys it lists, as
    // they were. Key files unchanged since the engine's load are not read
    // again.
    uint32_t status = GK_SUCCESS;
    const std::string folder = ansiPath(engine->storageFolder());
    const std::unique_ptr<_storage, void (*)(_storage*)> storage(
        CreateStorageInstance(folder.c_str(), engine->storageName().c_str(), &status), FreeStorage);
    // When no storage was created, status still holds the reason from CreateStorageInstance, and
    // the check below reports it.
    if (storage)
        status = LoadStorageBeside(engine->instance(), storage.get(), engine->storage());
    if (std::optional<std::string> failure = engineResult(status, "failed keys data storage selftest: "))
        return failure;
    // The callers' stores are examined only after the engine's key storage has loaded.
    return keysIntegrity(storages);
}

std::string Rng::name() const
{
    return "rng";
}

std::optional<std::string> Rng::_run()
{
    if (!engine)
        return std::string(noEngine);
    const uint32_t status = regControl(engine->instance());
    // Only a statistical refusal is the generator's own failure, and so a test result.
    if (statisticalRefusal(status))
        return engineResult(status, "failed RNG selftest: ");
    // An engine failure is no test result: it is thrown on.
    check(status, std::nullopt);
    return std::nullopt;
}

}  // namespace crypto::selftest
