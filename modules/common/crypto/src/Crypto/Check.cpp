/*
 * Turns engine status codes into a plain true, a false where the caller allows it, or an
 * exception, running the caller's failure action for statuses that block the instance.
 */
#include "Crypto/Check.h"

#include <easylogging++.h>

#include <gostkern.h>

#include "exceptions/CryptoExceptions.h"

namespace crypto {

bool blocksInstance(uint32_t status)
{
    switch (status) {
    case GK_ERROR_LIBRARY:
    case GK_ERROR_CALCULATION:
    case GK_ERROR_PRNG:
    case GK_ERROR_SELFTEST:
    case GK_ERROR_TIME:
        return true;
    default:
        return false;
    }
}

// Success with a null result becomes GK_FAIL, so the pointer is not used; a status that already
// failed passes through unchanged.
uint32_t made(const void* result, uint32_t status)
{
    return status == GK_SUCCESS && !result ? GK_FAIL : status;
}

void runFailure(const Failure& action, const std::string& what)
{
    const std::string text = "Executing action on exception \"" + what + "\"";
    LOG(WARNING) << text;
    action(text);
}

bool check(uint32_t status, const std::optional<std::string>& context, const Failure* action, Zero zero)
{
    if (status == GK_SUCCESS)
        return true;
    // A null pointer and an empty function both count as no action, so neither is ever called.
    const std::optional<exceptions::Action> kept =
        action && *action ? std::optional<exceptions::Action>(*action) : std::nullopt;
    const std::shared_ptr<exceptions::crypto::Base> record = exceptions::crypto::create(status, context, kept);
    // Only GK_FAIL can become false, and only under Zero::MeansNo; no action runs then.
    if (status == GK_FAIL && zero == Zero::MeansNo)
        return false;
    // The time error runs its kept action in throw_; the other blocking
    // statuses run it here.
    if (kept && blocksInstance(status) && status != GK_ERROR_TIME)
        runFailure(*kept, record->what());
    record->throw_(kept.has_value());
    // throw_ passes 0; here it is a failure.
    throw exceptions::crypto::Base(*exceptions::crypto::create(status));
}

}  // namespace crypto
