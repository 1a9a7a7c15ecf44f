// The integrity self-tests over the record stores their caller gives.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "selftest/Selftest.h"

namespace crypto::selftest {

std::optional<std::string> certificatesIntegrity(const Storages& storages)
{
    // The first failing store decides and later ones are not asked; without stores the test
    // passes.
    for (const std::shared_ptr<Records>& storage : storages) {
        if (auto failure = storage->certificatesFailure())
            return failure;
    }
    return std::nullopt;
}

std::optional<std::string> keysIntegrity(const Storages& storages)
{
    std::vector<std::string> checked;
    for (const std::shared_ptr<Records>& storage : storages) {
        const std::string place = storage->keyRecordsPlace();
        // Stores may share a place: for places A, A, B the records are checked once for A and once
        // for B. Stores with an empty place cannot be compared, so each is checked.
        if (!place.empty() && std::find(checked.begin(), checked.end(), place) != checked.end())
            continue;
        if (auto failure = storage->keyRecordsFailure())
            return failure;
        checked.push_back(place);
    }
    return std::nullopt;
}

}  // namespace crypto::selftest
