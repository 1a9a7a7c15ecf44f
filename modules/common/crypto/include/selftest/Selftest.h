// The service's named self-tests. A test answers a failure text; it throws
// only when something other than the tested condition goes wrong.
#ifndef TALVEX_CRYPTO_SELFTEST_H
#define TALVEX_CRYPTO_SELFTEST_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Crypto/Records.h"

namespace crypto {
class Engine;
}

namespace crypto::selftest {

// Every test name, in the order of a full run.
extern const std::vector<std::string> names;

using Storages = RecordStores;

class Test {
public:
    // engine: the Engine whose instance and key storage are tested, or null
    // before anyone has logged in; not owned.
    Test(const Engine* engine, Storages storages);
    virtual ~Test() = default;

    virtual std::string name() const;
    // A new test of that exact name with this factory's engine and storages;
    // another name throws exceptions::NotSupported.
    std::shared_ptr<Test> byName(const std::string& name) const;
    // The failure text (none: passed), logged as one line either way.
    std::optional<std::string> run();

protected:
    virtual std::optional<std::string> _run();

    const Engine* engine;
    Storages storages;
};

#define TALVEX_SELFTEST_CLASS(Name)                                \
    class Name : public Test {                                     \
    public:                                                        \
        using Test::Test;                                          \
        std::string name() const override;                         \
                                                                   \
    protected:                                                     \
        std::optional<std::string> _run() override;                \
    };

TALVEX_SELFTEST_CLASS(CertificatesStorage)
TALVEX_SELFTEST_CLASS(GostR34102012GostR34112012256)
TALVEX_SELFTEST_CLASS(GostR34122015Magma)
TALVEX_SELFTEST_CLASS(Core)
TALVEX_SELFTEST_CLASS(KeyStorage)
TALVEX_SELFTEST_CLASS(Rng)

#undef TALVEX_SELFTEST_CLASS

// The integrity checks over the record stores in turn: the first item
// whose digest does not match ends them with its failure text. The
// certificates, requests and revoked lists of each; or its key records.
std::optional<std::string> certificatesIntegrity(const Storages& storages);
std::optional<std::string> keysIntegrity(const Storages& storages);

}  // namespace crypto::selftest

#endif
