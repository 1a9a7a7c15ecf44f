// What the launcher tells of the lines its service wrote: which of them are
// errors, the user's sentence for one, the balloon for the service's end,
// and the text wrapped for a balloon.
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

// An error line tells what ended the service only when it came at most this
// long before the end; an older one (a refused request, a cancelled log-in)
// did not end it.
constexpr qint64 recentErrorMs = 5000;

// The balloon for a started service that ended unasked: what ended and how
// (its exit code, or the signal that ended it), and after it the sentence of
// `errorLine` when that came `errorAgeMs` (0 to recentErrorMs) before the end;
// wrapped for the balloon.
QString endNotice(bool bySignal, int code, const QString& errorLine, qint64 errorAgeMs);

// Ends the service makes by itself, told by one of its log lines: 24 hours
// of running ("Session timeout, stopping"), or the clock set back ("Time
// moved backwards, stopping", "Session start in future, stopping").
enum class SelfEnd { None, SessionTimeout, ClockBack };

// Which self-made end the line tells of; None for every other line.
SelfEnd selfEnd(const QString& line);

// What the last "..., stopping" line among the log's `text` tells: a
// self-made end, or None when the service stopped for another reason (a
// stop signal, a failed check) or said nothing.
SelfEnd lastSelfEnd(const QString& text);

// The balloon for a self-made end: its reason and what follows, a start
// again (`restarted`) or, after too many in a row, none; wrapped.
QString selfEndNotice(SelfEnd why, bool restarted);

// The text broken into lines of at most `width` characters at blanks; a
// longer word is cut into pieces of that width. Existing line ends stay.
QString wrapped(const QString& text, int width = 48);

}  // namespace tray

#endif
