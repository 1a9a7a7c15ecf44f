/*
 * Asks the user for passwords and for random seed data through the native window libraries, or
 * throws a description of the request when windows are turned off. A Password holds the texts and
 * length limit of one request: ask_existent() runs a given or typed text through the caller's
 * check and counts wrong tries in a counter passed by reference, while ask_new() applies only the
 * length rule. Both use show() for the window itself. Typed text is copied out of the library's
 * buffer, and that buffer is wiped on each way out of show().
 */
#include "Window/Window.h"
#include "Window/Display.h"

#include <algorithm>
#include <cstring>

#include <easylogging++.h>

#include <gostkern.h>

#include "BioRngException.h"
#include "GlobalContext.h"
#include "clickseed.h"
#include "exceptions/CryptoExceptions.h"
#include "exceptions/Exceptions.h"
#include "hoardix/Json.h"
#include "password.h"

namespace crypto::window {

// Remaining tries by name, shared by the whole process, so wrong passwords add up across separate
// requests for the same name.
Attempts attempts;

namespace {

const char* const existentTitle = "Введите пароль";
const char* const newTitle = "Создание нового пароля";
const char* const registryLabel = "Считыватель:";
const char* const registryName = "Файл";
const char* const attemptsPrefix = "Осталось попыток: ";
const char* const nullText = "null";
// Counted in bytes, since fits() compares it with std::string::size().
const size_t minimumLength = 8;
// The window reports through its state argument that it was closed without a password; show()
// turns this into Cancelled.
const int stateClosed = 499;
// The window libraries write a 64-byte password buffer.
const size_t windowBuffer = 64;

void wipe(void* p, size_t n)
{
    explicit_bzero(p, n);
}

void wipe(std::string& text)
{
    // Clears size() bytes, so it has to run while the string still has its full length; the length
    // itself stays.
    wipe(text.data(), text.size());
}

// What a typed text that cannot be a password is told in the window.
std::string lengthRule(size_t length, uint64_t maximum)
{
    // Called only for a text that fits() refused, so one that is not too short must be too long:
    // with a maximum of 64, 5 bytes give this text and 70 bytes the next.
    if (length < minimumLength)
        return "Длина пароля должна быть не менее " + std::to_string(minimumLength) + " символов";
    return "Длина пароля должна быть не более " + std::to_string(maximum) + " символов";
}

std::optional<std::string> attemptsLine(uint64_t attempts)
{
    // The count is shown only when it gets low: 9 gives a line, 10 gives nothing, and the window
    // then opens without one.
    if (attempts <= 9)
        return attemptsPrefix + std::to_string(attempts);
    return std::nullopt;
}

std::string describe(const std::vector<std::string>& arguments, std::optional<int> left, const std::string& type)
{
    // This JSON becomes the message of a NoGui exception. "left" is absent when no value is
    // passed, as for the random seed.
    hoardix::Json::Dict description{{"arguments", arguments}, {"type", type}};
    if (left)
        description.emplace("left", *left);
    return hoardix::Json::encode(description);
}

}  // namespace

uint64_t& Attempts::get(const std::string& name)
{
    // Only the first use of a name inserts the default; later calls return the running count,
    // which callers change through the reference.
    return counts_.try_emplace(name, defaultCount).first->second;
}

bool noGui()
{
    // An unset option counts as windows being allowed.
    return globalContext()->noGui.value_or(false);
}

Password::Password(std::string text, std::string storage, std::optional<std::string> container, uint64_t maximum,
                   std::optional<std::string> given)
    : text_(std::move(text)), storage_(std::move(storage)), container_(std::move(container)), maximum_(maximum),
      given_(std::move(given))
{
}

std::string Password::show(int kind, const std::optional<std::string>& errorText) const
{
    // The library writes 64 bytes whatever the maximum is, so a maximum of 20 still needs a buffer
    // of 64, while a maximum of 100 gets 100.
    std::vector<char> buffer(std::max<size_t>(maximum_, windowBuffer), 0);
    int state = 0;
    const char* container = container_ ? container_->c_str() : nullptr;
    int shown = 0;
    // Has to live until the window call is over: it points the environment at the asking client's
    // display and its destructor puts the old values back.
    const WindowDisplay display;
    // Only this window takes an error line; the one for a new password has no argument for it.
    if (kind == Existent)
        shown = InitWindow_Password(&state, buffer.data(), existentTitle, text_.c_str(), registryLabel, registryName,
                                    container, nullptr, errorText ? errorText->c_str() : nullptr);
    else
        shown = InitWindow_NewPassword(&state, buffer.data(), newTitle, text_.c_str(), registryLabel, registryName,
                                       container, nullptr);
    // The window did not open or failed. The buffer is wiped before the throw because it may
    // already hold typed characters.
    if (!shown) {
        wipe(buffer.data(), buffer.size());
        throw exceptions::ErrorWindow(InitWindow_NoDisplay() != 0
                                          ? "no display (the password window needs a desktop session)"
                                          : "returned FALSE");
    }
    if (state == stateClosed) {
        wipe(buffer.data(), buffer.size());
        throw exceptions::Cancelled("getting password from user");
    }
    // The typed characters: the window pads them with zero bytes.
    const size_t limit = std::min<size_t>(buffer.size(), maximum_);
    // Ends at the first zero byte or at the limit: 8 typed characters give 8, and with a maximum
    // of 64 a buffer without a zero byte gives 64.
    const size_t length = static_cast<size_t>(std::find(buffer.begin(), buffer.begin() + limit, 0) - buffer.begin());
    std::string password(buffer.data(), length);
    wipe(buffer.data(), buffer.size());
    return password;
}

bool Password::fits(const std::string& password) const
{
    // Both ends are included: with a maximum of 64, lengths 8 and 64 pass, 7 and 65 do not.
    return password.size() >= minimumLength && password.size() <= maximum_;
}

void Password::wrong(uint64_t& attempts, const std::string& what) const
{
    // The counter is unsigned, so going below zero would wrap to a huge number of tries.
    if (attempts > 0)
        --attempts;
    LOG(ERROR) << "Invalid password entered while " << what << ", attempts left: " << attempts;
}

std::any Password::finish(uint32_t status, const std::string& context, const Failure& failure, bool runAction,
                          uint64_t& attempts, std::any& result) const
{
    // 0 from a check is a failed engine call, never a right password.
    check(status, context, runAction ? &failure : nullptr);
    // Reached only if check() did not throw: a failure other than a wrong PIN leaves the counter
    // as it was.
    attempts = Attempts::defaultCount;
    return result;
}

std::any Password::ask_existent(const Check& checkPassword, uint64_t& attempts, const std::string& what,
                                const Failure& failure, bool runAction) const
{
    // A used-up counter refuses even the right password, because finish() refills it only after a
    // try.
    if (attempts == 0)
        throw exceptions::OverPasswordAttempts(std::string("getting password from user"));
    std::any result;
    if (given_) {
        // A given text of impossible length counts as a wrong PIN without reaching the caller's
        // check, unlike a typed one, which costs no try.
        const uint32_t status = fits(*given_) ? checkPassword(*given_, result) : GK_ERROR_PIN;
        if (status != GK_ERROR_PIN)
            return finish(status, "entering existent password while " + what, failure, runAction, attempts, result);
        wrong(attempts, what);
        // A wrong given password ends the request with the remaining count; no window opens to ask
        // again.
        if (attempts > 0)
            throw exceptions::InvalidPassword("entering given password", attempts);
        throw exceptions::OverPasswordAttempts(std::string("getting password from user"));
    }
    // With no password given and no window allowed, the description tells the client what to ask
    // for.
    if (noGui())
        throw exceptions::NoGui(existentDescription(attempts));
    std::optional<std::string> errorText = attemptsLine(attempts);
    for (;;) {
        std::string password = show(Existent, errorText);
        // A typed text that cannot be a password was never a try: the window
        // comes again with the rule and the counter stays.
        if (!fits(password)) {
            errorText = lengthRule(password.size(), maximum_);
            wipe(password);
            continue;
        }
        // The check has to take what it needs during the call, as the local text is wiped right
        // after it.
        const uint32_t status = checkPassword(password, result);
        wipe(password);
        if (status != GK_ERROR_PIN)
            return finish(status, "entering existen password while " + what, failure, runAction, attempts, result);
        wrong(attempts, what);
        if (attempts == 0)
            throw exceptions::OverPasswordAttempts(std::string("getting password from user"));
        errorText = attemptsLine(attempts);
    }
}

std::string Password::ask_new() const
{
    if (given_) {
        if (fits(*given_))
            return *given_;
        // A given password of the wrong length is reported as a PIN error.
        check(GK_ERROR_PIN, std::string("entering new password"));
    }
    if (noGui())
        throw exceptions::NoGui(newDescription());
    // There is no counter here, since nothing is compared: a text of the wrong length just opens
    // the window again.
    for (;;) {
        std::string password = show(New);
        if (fits(password))
            return password;
        wipe(password);
    }
}

std::string Password::existentDescription(uint64_t attempts) const
{
    // The arguments stand in the order of the window call, with the text "null" where that call
    // would get a null pointer.
    return describe({existentTitle, text_, registryLabel, registryName, container_.value_or(nullText), nullText,
                     attemptsLine(attempts).value_or(nullText)},
                    static_cast<int>(attempts), "existent password");
}

std::string Password::newDescription() const
{
    // Creating a password has no tries to count, so "left" is -1.
    return describe({newTitle, text_, registryLabel, registryName, container_.value_or(nullText), nullText}, -1,
                    "new password");
}

std::string randomSequenceDescription()
{
    return describe({}, std::nullopt, "biorng");
}

std::vector<uint8_t> random_sequence(size_t size)
{
    if (noGui()) {
        // The reply's message is the description a client answers; the person
        // who runs the service reads what to do here.
        LOG(ERROR) << "The random generator needs a new seed (it gives ten new keys per seed, and a new "
                      "generator needs one too), and the seed window does not open in a service started with "
                      "--no-gui: run \"Talvex init-rng\" in the desktop session, log in again with the generator "
                      "password it sets and repeat the request, or run the service without --no-gui";
        throw exceptions::NoGui(randomSequenceDescription());
    }
    const WindowDisplay display;
    if (BIORNG_InitWindow() == 0)
        throw exceptions::ErrorWindow(
            BIORNG_NoDisplay() != 0
                ? "generating random sequence (no display: the seed window needs a desktop session)"
                : "generating random sequence (was cancelled by user or got error)");
    // The library writes its 32-byte result whatever is asked for.
    std::vector<uint8_t> buffer(std::max<size_t>(size, 32), 0);
    try {
        // A zero result arrives as BioRngException and is reported as a window error, so no caller
        // gets the buffer.
        BIORNG_GetResult(buffer.data());
    } catch (const BioRngException&) {
        wipe(buffer.data(), buffer.size());
        throw exceptions::ErrorWindow("generating random sequence (zero BioRNG result)");
    }
    // Asking for 16 bytes still gives the library 32 to write and returns the first 16.
    buffer.resize(size);
    return buffer;
}

}  // namespace crypto::window
