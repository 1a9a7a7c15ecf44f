// What the launcher tells of the lines its service wrote: which of them are
// errors, the user's sentence for one, and the text wrapped for a balloon.
#ifndef TALVEX_TRAY_SERVICEERRORS_H
#define TALVEX_TRAY_SERVICEERRORS_H

#include <QString>

namespace tray {

// True when the line tells an error of the service itself: a log line of
// level ERROR or FATAL ("<date> <time> ERROR <message>") that is not about one
// request, or, on the error output, a line outside the log format (written
// before the service's logging starts).
bool isServiceError(const QString& line, bool errorOutput);

// The user's sentence (Russian source, catalogue context "TrayGUI") for an
// error line; never the line itself.
QString errorSentence(const QString& line);

// The text broken into lines of at most `width` characters at blanks; a
// longer word is cut into pieces of that width. Existing line ends stay.
QString wrapped(const QString& text, int width = 48);

}  // namespace tray

#endif
