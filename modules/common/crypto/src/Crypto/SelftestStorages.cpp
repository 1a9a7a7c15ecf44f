// The integrity self-tests over the stores of each Metastorage.
#include <optional>
#include <string>

#include "Metastorage.h"
#include "selftest/Selftest.h"

namespace crypto::selftest {

namespace {

template <class Store>
std::optional<std::string> checkStore(Store& store, const std::string& label)
{
    for (const hoardix::Usi& usi : store.list()) {
        if (!store.check(usi))
            return "failed integrity test for item with USI `" + usi + "` from " + label;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> certificatesIntegrity(const Storages& storages)
{
    for (const std::shared_ptr<Metastorage>& storage : storages) {
        if (auto failure = checkStore(*storage->certificates, "certificates storage"))
            return failure;
        if (auto failure = checkStore(*storage->requests, "certificates requests storage"))
            return failure;
        if (auto failure = checkStore(*storage->revokedLists, "revoked certificates list storage"))
            return failure;
    }
    return std::nullopt;
}

std::optional<std::string> keysIntegrity(const Storages& storages)
{
    for (const std::shared_ptr<Metastorage>& storage : storages) {
        if (auto failure = checkStore(*storage->keys, "keys metadata storage"))
            return failure;
    }
    return std::nullopt;
}

}  // namespace crypto::selftest
