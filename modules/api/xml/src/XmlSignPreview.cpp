// The preview window of the signpreview library.
#include <cstdlib>

#include "exceptions/Exceptions.h"
#include "Window/Display.h"
#include "signpreview.h"
#include "xml/XmlCrypto.h"

namespace xmlsec {

namespace {

bool set(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

}  // namespace

int showSignPreview(const std::string& title, const std::string& text)
{
    const crypto::window::WindowDisplay display;
    // The library answers 0 both for Cancel and when it has nowhere to
    // show the window; without any display the window error is the answer.
    if (!set("QT_QPA_PLATFORM") && !set("DISPLAY") && !set("WAYLAND_DISPLAY"))
        throw exceptions::ErrorWindow("sign preview: no display to show the window on");
    return InitWindow(title.c_str(), text.c_str());
}

}  // namespace xmlsec
