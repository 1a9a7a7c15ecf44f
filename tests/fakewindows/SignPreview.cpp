// Test-only libsignpreview.so: the preview answered from the script.
#include "signpreview.h"

#include "FakeWindows.h"

#include <cstdio>
#include <optional>
#include <string>

extern "C" int InitWindow(const char* title, const char* text)
{
    const std::optional<std::string> line = fakewindows::takeAnswer(fakewindows::Window::SignPreview);
    const std::string kind = line ? *line : "none";
    fakewindows::logCall("InitWindow",
                         {{"title", fakewindows::argumentText(title)}, {"text", fakewindows::argumentText(text)}},
                         kind);
    if (kind == "sign")
        return 1;
    if (kind == "none") {
        // What the real library prints when it has no display.
        std::fputs("DLL NO INIT\n", stdout);
        std::fflush(stdout);
    }
    return 0;
}
