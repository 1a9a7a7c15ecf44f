// Start-up pieces of the launcher: one instance per user, the language, and
// the hang-up of its terminal in place of a closed console.
#ifndef TALVEX_TRAY_TRAYSTART_H
#define TALVEX_TRAY_TRAYSTART_H

#include <QString>

class QTranslator;

namespace tray {

// Path of the lock file that keeps a second launcher of the user from
// starting: "TalvexTrayMutex-<uid>.lock" in $XDG_RUNTIME_DIR, else the
// temporary folder.
QString instanceLockPath();

// Where the first launcher listens for a second start: beside the lock,
// "TalvexTray-<uid>.socket".
QString instanceSocketPath();

// True when the menu should be English: the `Locale` of "config_admin.ini" at
// `settingsPath` when that file exists (else the system locale name) is
// "en_US", or anything but "ru_RU" while the system locale is not "ru_RU".
bool wantsEnglish(const QString& systemLocale, const QString& settingsPath);

// The administration GUI's settings, whose `Locale` the launcher follows:
// "config_admin.ini" in ".Talvex" under the user's home folder.
QString settingsPath();

// The user's ".Talvex" folder, where the service and the administration GUI
// run (made, owner only, when missing; it is where the service writes its
// "log.conf" and where the GUI listens for requests to raise its window).
QString talvexFolder();

// Loads the English catalogue compiled into the program.
bool loadEnglish(QTranslator& translator);

// Loads Qt's own Russian catalogue (standard buttons and dialogs).
bool loadQtRussian(QTranslator& translator);

// From now on a hang-up, a termination request or an interrupt (SIGHUP,
// SIGTERM, SIGINT) asks the application to quit, so that the launcher ends
// through its event loop. Call with the application made.
void quitOnEndSignals();

// Where the launcher ends without its event loop (Qt calls exit() when the
// display's connection breaks), the service it started is still stopped: at
// process exit "<program> stop" is run in `folder` and waited for
// `stopWaitMs`, then the service `pid` is waited for `endWaitMs`. Replaces
// what an earlier call set.
void stopAtExit(long pid, const QString& program, const QString& folder, int stopWaitMs, int endWaitMs);
// Nothing more to stop at exit: the service has ended or is left on purpose.
void forgetStopAtExit();

}  // namespace tray

#endif
