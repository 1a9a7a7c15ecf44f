// Start-up pieces of the launcher: one instance per user, the language, and
// the hang-up of its terminal in place of a closed console.
#ifndef TALVEX_TRAY_TRAYSTART_H
#define TALVEX_TRAY_TRAYSTART_H

#include <QString>

#include <string>
#include <vector>

class QTranslator;

namespace tray {

// Path of the lock file that keeps a second launcher of the user from
// starting in the same desktop session: "TalvexTrayMutex-<uid>-<display>.lock"
// (platform::perSessionName) in $XDG_RUNTIME_DIR, else the temporary folder.
// Each session of the account has its own launcher on its own display.
QString instanceLockPath();

// Where the session's launcher listens for a second start and for a service
// handed over: beside the lock, "TalvexTray-<uid>-<display>.socket".
QString instanceSocketPath();

// Where the administration GUI of this session listens for requests to
// raise its window: "TalvexControl-<display>.socket" in ~/.Talvex.
QString controlSocketPath();

// The sockets of the user's launchers of other sessions beside `own`.
std::vector<std::string> otherSessionSockets(const std::string& own);

// A connection to the launcher listening at `path`, only when the socket's
// node is this account's and so is the peer that accepted (SO_PEERCRED);
// -1 otherwise.
int connectOwnLauncher(const std::string& path);

// Asks the launchers at `sockets` (those of this account only,
// connectOwnLauncher), one after the other, to take over the
// service `pid` (one attached to it stops it at its own end); waits up to
// `waitMs` for each answer. True when one took it.
bool handOver(long pid, const std::vector<std::string>& sockets, int waitMs);

// How long a launcher that ends waits for another session's launcher to
// take its service.
constexpr int handOverWaitMs = 2000;

// Leaves this session's display to the service `pid` taken over from
// another session's launcher (crypto::window::handedOverDisplayPath): its
// windows for a client without a display of its own open here. False when
// the file cannot be written.
bool leaveDisplayToService(long pid);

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
// process exit the launchers of other sessions beside `ownSocket` are asked
// to take it over (handOver); when none does, "<program> stop" is run in
// `folder` and waited for `stopWaitMs`, then the service `pid` is waited for
// `endWaitMs`. Replaces what an earlier call set.
void stopAtExit(long pid, const QString& program, const QString& folder, int stopWaitMs, int endWaitMs,
                const QString& ownSocket = QString());
// Nothing more to stop at exit: the service has ended or is left on purpose.
void forgetStopAtExit();

}  // namespace tray

#endif
