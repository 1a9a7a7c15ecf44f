// Engine statuses as exceptions: one class per status the service knows, each
// an exceptions::Base whose code is the status and whose message is the
// status name (after the context, when one is given).
#ifndef TALVEX_EXCEPTIONS_CRYPTO_EXCEPTIONS_H
#define TALVEX_EXCEPTIONS_CRYPTO_EXCEPTIONS_H

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "exceptions/Exceptions.h"

namespace exceptions::crypto {

class Base : public exceptions::Base {
public:
    Base(const uint32_t& engineCode, const std::string& word, const std::optional<std::string>& context,
         std::optional<Reply> response = std::nullopt, std::optional<Action> action = std::nullopt);

    uint32_t engineCode() const { return engineCode_; }
    // Returns for 65535 and 0. Otherwise runs the action when asked (after a
    // WARNING line "Executing action on exception \"<message>\""), then throws
    // an exceptions::crypto::Base of the status, built without context.
    void throw_(bool runAction) const;

private:
    uint32_t engineCode_;
};

// The object of the status's class; the action reaches ErrorTime only, and a
// status that is not listed gives Unknown (532).
std::shared_ptr<Base> create(const uint32_t& status, const std::optional<std::string>& context = std::nullopt,
                             const std::optional<Action>& action = std::nullopt);

#define TALVEX_ENGINE_STATUS_CLASS(Name)                                      \
    class Name : public Base {                                                \
    public:                                                                   \
        explicit Name(const std::optional<std::string>& context = std::nullopt); \
    };

TALVEX_ENGINE_STATUS_CLASS(Success)
TALVEX_ENGINE_STATUS_CLASS(Fail)
TALVEX_ENGINE_STATUS_CLASS(ErrorLibrary)
TALVEX_ENGINE_STATUS_CLASS(ErrorBadArgs)
TALVEX_ENGINE_STATUS_CLASS(ErrorContext)
TALVEX_ENGINE_STATUS_CLASS(ErrorCalculation)
TALVEX_ENGINE_STATUS_CLASS(ErrorMemory)
TALVEX_ENGINE_STATUS_CLASS(ErrorPrng)
TALVEX_ENGINE_STATUS_CLASS(ErrorPointNotOnCurve)
TALVEX_ENGINE_STATUS_CLASS(ErrorThread)
TALVEX_ENGINE_STATUS_CLASS(ErrorSelftest)
TALVEX_ENGINE_STATUS_CLASS(ErrorPin)
TALVEX_ENGINE_STATUS_CLASS(ErrorNoPrngFile)
TALVEX_ENGINE_STATUS_CLASS(ErrorAsn1)
TALVEX_ENGINE_STATUS_CLASS(ErrorPrngLimitOut)
TALVEX_ENGINE_STATUS_CLASS(ErrorSetGlobalVars)
TALVEX_ENGINE_STATUS_CLASS(ErrorRngPirsonBorder)
TALVEX_ENGINE_STATUS_CLASS(ErrorRngInvalidOneCount)
TALVEX_ENGINE_STATUS_CLASS(ErrorRngInvalidBitVolatile)
TALVEX_ENGINE_STATUS_CLASS(ErrorRngInvalidLength)
TALVEX_ENGINE_STATUS_CLASS(NoStorageDir)
TALVEX_ENGINE_STATUS_CLASS(NoStorageFile)
TALVEX_ENGINE_STATUS_CLASS(NoStorageOldFile)
TALVEX_ENGINE_STATUS_CLASS(NoChecksumFile)
TALVEX_ENGINE_STATUS_CLASS(NoChecksumOldFile)
TALVEX_ENGINE_STATUS_CLASS(EmptyStorageFile)
TALVEX_ENGINE_STATUS_CLASS(BadMacValue)
TALVEX_ENGINE_STATUS_CLASS(NoKeyFileInStorage)
TALVEX_ENGINE_STATUS_CLASS(BadKeyFilePin)
TALVEX_ENGINE_STATUS_CLASS(EqualPins)
TALVEX_ENGINE_STATUS_CLASS(Unknown)

#undef TALVEX_ENGINE_STATUS_CLASS

// The time error keeps the action it is given (the service's shutdown callback).
class ErrorTime : public Base {
public:
    explicit ErrorTime(const std::optional<std::string>& context = std::nullopt,
                       const std::optional<Action>& action = std::nullopt);
};

// Status 29 for a key or the key box past its lifetime while the clock is
// sound: the request's error, with no action.
class ErrorExpired : public Base {
public:
    explicit ErrorExpired(const std::optional<std::string>& context = std::nullopt);
};

}  // namespace exceptions::crypto

#endif
