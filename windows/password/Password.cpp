// Exports of the password library.
#include "password.h"

#include "PasswordWindow.h"
#include "WindowRunner.h"

#include <cstring>
#include <exception>

using talvex::password::PasswordKind;
using talvex::password::PasswordTexts;
using talvex::password::PasswordWindow;

namespace {

// A null pointer becomes a null QString, which a label shows as empty text, so callers may leave
// out any text.
QString fromUtf8(const char* text)
{
    return text ? QString::fromUtf8(text) : QString();
}

int runPasswordWindow(PasswordKind kind, int* state, char* password, const PasswordTexts& texts)
{
    // Checked before a runner is made, so a call with a null output shows no window and writes
    // nothing.
    if (!state || !password)
        return 0;
    try {
        talvex::windows::WindowRunner runner;
        if (!runner.ready())
            return 0;
        // Declared after the runner and so destroyed before it: widgets must be gone before a
        // QApplication the runner owns.
        PasswordWindow window(kind, texts);
        runner.exec(window);
        // Copies the whole buffer, padding included. When the window was closed, done() has
        // already wiped it, so the caller receives 64 zeros together with state 499.
        std::memcpy(password, window.newPassword(), talvex::password::kPasswordBufferSize);
        *state = static_cast<int>(window.stateCode());
        // The caller has its copy now, so the window's own need not wait for the destructor.
        window.wipeResult();
        // 1 means that the window was shown and answered; whether it was confirmed is told by
        // *state alone.
        return 1;
    } catch (const std::exception&) {
        // An exception must not travel through the extern "C" boundary into the caller.
        return 0;
    }
}

}  // namespace

extern "C" int InitWindow_Password(int* state, char* password, const char* title,
                                   const char* windowText, const char* registryText,
                                   const char* registry, const char* containerText,
                                   const char* container, const char* errorText)
{
    const PasswordTexts texts{fromUtf8(title),         fromUtf8(windowText), fromUtf8(registryText),
                              fromUtf8(registry),      fromUtf8(containerText), fromUtf8(container),
                              fromUtf8(errorText)};
    return runPasswordWindow(PasswordKind::Enter, state, password, texts);
}

extern "C" int InitWindow_NewPassword(int* state, char* password, const char* title,
                                      const char* windowText, const char* registryText,
                                      const char* registry, const char* containerText,
                                      const char* container)
{
    // The error text stays null here: the line starts empty and is filled by confirm() when an
    // entry is refused.
    const PasswordTexts texts{fromUtf8(title),    fromUtf8(windowText),    fromUtf8(registryText),
                              fromUtf8(registry), fromUtf8(containerText), fromUtf8(container),
                              QString()};
    return runPasswordWindow(PasswordKind::New, state, password, texts);
}

extern "C" int InitWindow_NoDisplay(void)
{
    try {
        return talvex::windows::WindowRunner::displayMissing() ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}
