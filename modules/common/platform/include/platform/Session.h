// The desktop session a program shows its windows in, for the files that
// keep one instance of a desktop program per session.
#ifndef TALVEX_PLATFORM_SESSION_H
#define TALVEX_PLATFORM_SESSION_H

#include <string>

namespace platform {

// The session as a part of file names: the X display ($DISPLAY without its
// screen number and leading colon, so ":1.0" gives "1"), else
// $WAYLAND_DISPLAY; characters other than letters, digits, '.', '-' and '_'
// become '_'. Empty without a display.
std::string displaySession();
// `stem` + "-" + displaySession() + `extension`; stem + extension without a
// display.
std::string perSessionName(const std::string& stem, const std::string& extension);

}  // namespace platform

#endif
