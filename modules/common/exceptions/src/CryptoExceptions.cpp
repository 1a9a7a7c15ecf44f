/*
 * Turns numeric engine statuses into exception objects and raises them. create() picks the class
 * for a status, that class's constructor supplies a fixed word, and Base hands status, word and
 * context to exceptions::Base, which settles the reply and writes the log line. throw_() goes
 * through create() again, so what it raises is built anew from the status alone and not taken from
 * the object it is called on. A new status needs a class in the header, a constructor line here
 * and a case in create(); without the case it comes out as Unknown.
 */
#include "exceptions/CryptoExceptions.h"

#include <easylogging++.h>

#include <gostkern.h>

#include "Responses.h"

namespace exceptions::crypto {

// The status is kept twice: widened as the general code(), and unchanged as engineCode(), which
// throw_() tests. The context "sign" with the word "ERROR_PIN" gives the message "sign :
// ERROR_PIN".
Base::Base(const uint32_t& engineCode, const std::string& word, const std::optional<std::string>& context,
           std::optional<Reply> response, std::optional<Action> action)
    : exceptions::Base(engineCode, Description(describe(context, word)), std::move(response), std::move(action)),
      engineCode_(engineCode)
{
}

void Base::throw_(bool runAction) const
{
    // Both values count as nothing to throw, so a caller can use this on whatever create()
    // returned without testing the status first.
    if (engineCode_ == GK_SUCCESS || engineCode_ == GK_FAIL)
        return;
    // Both tests are needed: the optional may be empty, or it may hold an empty std::function,
    // whose call would throw std::bad_function_call. If the action itself throws, that exception
    // leaves here in place of the status exception.
    if (runAction && action() && *action()) {
        const std::string text = "Executing action on exception \"" + std::string(what()) + "\"";
        LOG(WARNING) << text;
        (*action())(text);
    }
    // With no context and no action, an ErrorExpired is raised as plain "ERROR_TIME", and the
    // raised object has no action to run again. Building it writes an ERROR line of its own,
    // unless the catcher does the logging.
    const std::shared_ptr<Base> bare = create(engineCode_);
    // Copies just the Base part, so a handler for ErrorTime or another status class does not
    // match: catch exceptions::crypto::Base and compare engineCode(). The copy constructor does
    // not log, so no further line appears.
    throw Base(*bare);
}

// Classes defined this way pass neither reply nor action. One that needs either, as Success and
// ErrorTime do, must have its constructor written out.
#define TALVEX_ENGINE_STATUS_CTOR(Name, status, word) \
    Name::Name(const std::optional<std::string>& context) : Base(status, word, context) {}

TALVEX_ENGINE_STATUS_CTOR(Fail, GK_FAIL, "FAIL")
TALVEX_ENGINE_STATUS_CTOR(ErrorLibrary, GK_ERROR_LIBRARY, "ERROR_LIBRARY")
TALVEX_ENGINE_STATUS_CTOR(ErrorBadArgs, GK_ERROR_BAD_ARGS, "ERROR_BAD_ARGS")
TALVEX_ENGINE_STATUS_CTOR(ErrorContext, GK_ERROR_CONTEXT, "ERROR_CONTEXT")
TALVEX_ENGINE_STATUS_CTOR(ErrorCalculation, GK_ERROR_CALCULATION,
                          "ERROR_CALCULATION (critical error, blocking library)")
TALVEX_ENGINE_STATUS_CTOR(ErrorMemory, GK_ERROR_MEMORY, "ERROR_MEMORY")
TALVEX_ENGINE_STATUS_CTOR(ErrorPrng, GK_ERROR_PRNG, "ERROR_PRNG")
TALVEX_ENGINE_STATUS_CTOR(ErrorPointNotOnCurve, GK_ERROR_POINT_NOT_ON_CURVE, "ERROR_POINT_NOT_ON_CURVE")
TALVEX_ENGINE_STATUS_CTOR(ErrorThread, GK_ERROR_THREAD, "ERROR_THREAD")
TALVEX_ENGINE_STATUS_CTOR(ErrorSelftest, GK_ERROR_SELFTEST, "ERROR_SELFTEST")
TALVEX_ENGINE_STATUS_CTOR(ErrorPin, GK_ERROR_PIN, "ERROR_PIN")
TALVEX_ENGINE_STATUS_CTOR(ErrorNoPrngFile, GK_ERROR_NO_PRNG_FILE, "ERROR_NO_PRNG_FILE")
TALVEX_ENGINE_STATUS_CTOR(ErrorAsn1, GK_ERROR_ASN1, "ERROR_ASN1")
TALVEX_ENGINE_STATUS_CTOR(ErrorPrngLimitOut, GK_ERROR_PRNG_LIMIT_OUT, "ERROR_PRNG_LIMIT_OUT")
TALVEX_ENGINE_STATUS_CTOR(ErrorSetGlobalVars, GK_ERROR_SET_GLOBAL_VARS, "ERROR_SET_GLOBAL_VARS")
TALVEX_ENGINE_STATUS_CTOR(ErrorRngPirsonBorder, GK_REG_CONTROL_PIRRSON_BORDER, "REG_CONTROL_PIRRSON_BORDER")
TALVEX_ENGINE_STATUS_CTOR(ErrorRngInvalidOneCount, GK_REG_CONTROL_INVALID_ONE_COUNT,
                          "REG_CONTROL_INVALID_ONE_COUNT")
TALVEX_ENGINE_STATUS_CTOR(ErrorRngInvalidBitVolatile, GK_REG_CONTROL_INVALID_BIT_VOLATILE,
                          "REG_CONTROL_INVALID_BIT_VOLATILE")
TALVEX_ENGINE_STATUS_CTOR(ErrorRngInvalidLength, GK_REG_CONTROL_INVALID_LENGTH, "REG_CONTROL_INVALID_LENGTH")
TALVEX_ENGINE_STATUS_CTOR(NoStorageDir, GK_NO_STORAGE_DIR, "NO_STORAGE_DIR")
TALVEX_ENGINE_STATUS_CTOR(NoStorageFile, GK_NO_STORAGE_FILE, "NO_STORAGE_FILE")
TALVEX_ENGINE_STATUS_CTOR(NoStorageOldFile, GK_NO_STORAGE_OLD_FILE, "NO_STORAGE_OLD_FILE")
TALVEX_ENGINE_STATUS_CTOR(NoChecksumFile, GK_NO_CHEKSUM_FILE, "NO_CHEKSUM_FILE")
TALVEX_ENGINE_STATUS_CTOR(NoChecksumOldFile, GK_NO_CHEKSUM_OLD_FILE, "NO_CHEKSUM_OLD_FILE")
TALVEX_ENGINE_STATUS_CTOR(EmptyStorageFile, GK_EMPTY_STORAGE_FILE, "EMPTY_STORAGE_FILE")
TALVEX_ENGINE_STATUS_CTOR(BadMacValue, GK_BAD_MAC_VALUE, "BAD_MAC_VALUE")
TALVEX_ENGINE_STATUS_CTOR(NoKeyFileInStorage, GK_NO_KEY_FILE_IN_STORAGE, "NO_KEY_FILE_IN_STORAGE")
TALVEX_ENGINE_STATUS_CTOR(BadKeyFilePin, GK_BAD_KEY_FILE_PIN, "BAD_KEY_FILE_PIN")
TALVEX_ENGINE_STATUS_CTOR(EqualPins, GK_EQUAL_PINS, "EQUAL_PINS")
TALVEX_ENGINE_STATUS_CTOR(Unknown, GK_UNKNOWN, "UNKNOWN")

#undef TALVEX_ENGINE_STATUS_CTOR

Success::Success(const std::optional<std::string>& context)
    : Base(GK_SUCCESS, "Success", context, statusResponse(200))
{
}

// The action is just stored here; it runs when throw_(true) is called on this object.
ErrorTime::ErrorTime(const std::optional<std::string>& context, const std::optional<Action>& action)
    : Base(GK_ERROR_TIME, "ERROR_TIME", context, std::nullopt, action)
{
}

// Shares its code with ErrorTime, so only the class and the wording tell them apart. create()
// answers this status with ErrorTime, so code that means an expired key has to construct this
// class itself.
ErrorExpired::ErrorExpired(const std::optional<std::string>& context)
    : Base(GK_ERROR_TIME, "ERROR_TIME (key or key box expired)", context)
{
}

// Building the object already logs it, even if the caller never throws it.
std::shared_ptr<Base> create(const uint32_t& status, const std::optional<std::string>& context,
                             const std::optional<Action>& action)
{
    switch (status) {
    case GK_SUCCESS: return std::make_shared<Success>(context);
    case GK_FAIL: return std::make_shared<Fail>(context);
    case GK_ERROR_LIBRARY: return std::make_shared<ErrorLibrary>(context);
    case GK_ERROR_BAD_ARGS: return std::make_shared<ErrorBadArgs>(context);
    case GK_ERROR_CONTEXT: return std::make_shared<ErrorContext>(context);
    case GK_ERROR_CALCULATION: return std::make_shared<ErrorCalculation>(context);
    case GK_ERROR_MEMORY: return std::make_shared<ErrorMemory>(context);
    case GK_ERROR_PRNG: return std::make_shared<ErrorPrng>(context);
    case GK_ERROR_POINT_NOT_ON_CURVE: return std::make_shared<ErrorPointNotOnCurve>(context);
    case GK_ERROR_THREAD: return std::make_shared<ErrorThread>(context);
    case GK_ERROR_SELFTEST: return std::make_shared<ErrorSelftest>(context);
    case GK_ERROR_PIN: return std::make_shared<ErrorPin>(context);
    case GK_ERROR_NO_PRNG_FILE: return std::make_shared<ErrorNoPrngFile>(context);
    case GK_ERROR_ASN1: return std::make_shared<ErrorAsn1>(context);
    case GK_ERROR_TIME: return std::make_shared<ErrorTime>(context, action);
    case GK_ERROR_PRNG_LIMIT_OUT: return std::make_shared<ErrorPrngLimitOut>(context);
    case GK_ERROR_SET_GLOBAL_VARS: return std::make_shared<ErrorSetGlobalVars>(context);
    case GK_REG_CONTROL_PIRRSON_BORDER: return std::make_shared<ErrorRngPirsonBorder>(context);
    case GK_REG_CONTROL_INVALID_ONE_COUNT: return std::make_shared<ErrorRngInvalidOneCount>(context);
    case GK_REG_CONTROL_INVALID_BIT_VOLATILE: return std::make_shared<ErrorRngInvalidBitVolatile>(context);
    case GK_REG_CONTROL_INVALID_LENGTH: return std::make_shared<ErrorRngInvalidLength>(context);
    case GK_NO_STORAGE_DIR: return std::make_shared<NoStorageDir>(context);
    case GK_NO_STORAGE_FILE: return std::make_shared<NoStorageFile>(context);
    case GK_NO_STORAGE_OLD_FILE: return std::make_shared<NoStorageOldFile>(context);
    case GK_NO_CHEKSUM_FILE: return std::make_shared<NoChecksumFile>(context);
    case GK_NO_CHEKSUM_OLD_FILE: return std::make_shared<NoChecksumOldFile>(context);
    case GK_EMPTY_STORAGE_FILE: return std::make_shared<EmptyStorageFile>(context);
    case GK_BAD_MAC_VALUE: return std::make_shared<BadMacValue>(context);
    case GK_NO_KEY_FILE_IN_STORAGE: return std::make_shared<NoKeyFileInStorage>(context);
    case GK_BAD_KEY_FILE_PIN: return std::make_shared<BadKeyFilePin>(context);
    case GK_EQUAL_PINS: return std::make_shared<EqualPins>(context);
    // Also taken by a status without a case. The number passed in then appears neither in code()
    // nor in the message, so a caller that needs it must keep it.
    default: return std::make_shared<Unknown>(context);
    }
}

}  // namespace exceptions::crypto
