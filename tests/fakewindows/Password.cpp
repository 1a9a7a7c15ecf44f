// Test-only libpassword.so: the two password calls answered from the script.
#include "password.h"

#include "FakeWindows.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace {

using fakewindows::argumentText;

// The size the caller's buffer must have: both answering branches clear all 64 bytes whatever the
// pin's length, so a shorter buffer would be overrun.
constexpr int kBufferSize = 64;
constexpr int kStateConfirmed = 0;
constexpr int kStateClosed = 499;

// Answers as the real window would: 0 with nothing written when no window can
// be shown, else 1 with the state and the 64-byte buffer.
int answer(const char* call, int* state, char* password, std::vector<fakewindows::Argument> arguments)
{
    // This check stands before the script is read, so a call with a null pointer uses up no answer
    // line and leaves no log entry.
    if (!state || !password)
        return 0;
    std::optional<std::string> line = fakewindows::takeAnswer(fakewindows::Window::Password);
    int result = 0;
    std::string kind = "none";
    // rfind with position 0 matches only at the start of the line. The four characters of the
    // prefix are skipped below, so "pin secret password" yields the 15 bytes after the blank.
    if (line && line->rfind("pin ", 0) == 0) {
        kind = "pin";
        std::memset(password, 0, kBufferSize);
        // Like the real field: at most 63 bytes and a NUL.
        const size_t n = std::min<size_t>(line->size() - 4, kBufferSize - 1);
        // The copy brings no NUL of its own; the cleared buffer supplies it, and also leaves no
        // earlier bytes behind a shorter pin.
        std::memcpy(password, line->data() + 4, n);
        *state = kStateConfirmed;
        result = 1;
    } else if (line && *line == "close") {
        kind = "close";
        std::memset(password, 0, kBufferSize);
        *state = kStateClosed;
        result = 1;
    } else if (line) {
        // Any other line is used up as well, but the result stays 0 and the caller's state and
        // buffer are left untouched. The log tells this case from an empty script by "fail"
        // against "none".
        kind = "fail";
    }
    // The line may hold the pin, and by now the caller has its copy.
    if (line)
        fakewindows::wipe(line->data(), line->size());
    // Only the kind of answer is logged, so the pin itself stays out of calls.log.
    fakewindows::logCall(call, arguments, kind);
    return result;
}

}  // namespace

extern "C" int InitWindow_Password(int* state, char* password, const char* title, const char* windowText,
                                   const char* registryText, const char* registry, const char* containerText,
                                   const char* container, const char* errorText)
{
    return answer("InitWindow_Password", state, password,
                  {{"title", argumentText(title)},
                   {"text", argumentText(windowText)},
                   {"registryText", argumentText(registryText)},
                   {"registry", argumentText(registry)},
                   {"containerText", argumentText(containerText)},
                   {"container", argumentText(container)},
                   {"error", argumentText(errorText)}});
}

extern "C" int InitWindow_NewPassword(int* state, char* password, const char* title, const char* windowText,
                                      const char* registryText, const char* registry, const char* containerText,
                                      const char* container)
{
    return answer("InitWindow_NewPassword", state, password,
                  {{"title", argumentText(title)},
                   {"text", argumentText(windowText)},
                   {"registryText", argumentText(registryText)},
                   {"registry", argumentText(registry)},
                   {"containerText", argumentText(containerText)},
                   {"container", argumentText(container)}});
}

extern "C" int InitWindow_NoDisplay(void)
{
    return fakewindows::answeredAsWithoutDisplay() ? 1 : 0;
}
