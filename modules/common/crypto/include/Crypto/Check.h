// The one way engine statuses are checked.
#ifndef TALVEX_CRYPTO_CHECK_H
#define TALVEX_CRYPTO_CHECK_H

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace crypto {

// Called with a text when a failure means the service must stop.
using Failure = std::function<void(const std::string&)>;

// What a status of 0 means for the call checked.
enum class Zero {
    Fails,    // the call failed (most calls)
    MeansNo,  // a negative answer: verification, budget, lifetime, point and curve checks
};

// The statuses after which the library instance is blocked or faulty:
// library error, calculation fault, PRNG failure, failed self-test, clock.
bool blocksInstance(uint32_t status);

// A status of success with nothing returned is no success (0 then).
uint32_t made(const void* result, uint32_t status);

// Runs the action with "Executing action on exception \"<what>\"", logged
// as a warning first.
void runFailure(const Failure& action, const std::string& what);

// Checks an engine status: 65535 passes, so does 0 with Zero::MeansNo (the
// function then answers false). Any other status makes the exception record
// (which logs its error line); when an action is given and the status blocks
// the instance, the action runs first with "Executing action on exception
// \"<text>\"". Then the status's exception (exceptions::crypto::Base) is thrown.
// Returns true for 65535.
bool check(uint32_t status, const std::optional<std::string>& context, const Failure* action = nullptr,
           Zero zero = Zero::Fails);

}  // namespace crypto

#endif
