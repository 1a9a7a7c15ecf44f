// The integrity self-tests over the record stores their caller gives.
#include <optional>
#include <string>

#include "selftest/Selftest.h"

namespace crypto::selftest {

std::optional<std::string> certificatesIntegrity(const Storages& storages)
{
    for (const std::shared_ptr<Records>& storage : storages) {
        if (auto failure = storage->certificatesFailure())
            return failure;
    }
    return std::nullopt;
}

std::optional<std::string> keysIntegrity(const Storages& storages)
{
    for (const std::shared_ptr<Records>& storage : storages) {
        if (auto failure = storage->keyRecordsFailure())
            return failure;
    }
    return std::nullopt;
}

}  // namespace crypto::selftest
