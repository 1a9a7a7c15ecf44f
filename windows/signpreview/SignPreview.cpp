// Export of the sign preview library.
#include "signpreview.h"

#include "SignPreviewWindow.h"
#include "WindowRunner.h"

#include <cstdio>
#include <exception>

extern "C" int InitWindow(const char* title, const char* text)
{
    try {
        talvex::windows::WindowRunner runner;
        if (!runner.ready()) {
            std::fputs("DLL NO INIT\n", stdout);
            // Flushed so that the line goes out at once even when stdout is a buffered pipe.
            std::fflush(stdout);
            return 0;
        }
        talvex::signpreview::SignPreviewWindow window(title ? QString::fromUtf8(title) : QString(),
                                                      text ? QString::fromUtf8(text) : QString());
        // 0 stands for a closed window, no window and an exception alike; only the second also
        // prints the line above.
        return runner.exec(window) == QDialog::Accepted ? 1 : 0;
    } catch (const std::exception&) {
        return 0;
    }
}
