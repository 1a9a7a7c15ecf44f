/*
 * Finds the launcher's per-session files, picks its language and sees to the service when the
 * launcher ends. Two ways of ending are covered. A signal travels through endPipe to a notifier
 * that quits the event loop, while an exit() outside that loop reaches runStopAtExit(), which acts
 * on what stopAtExit() last stored in exitStop. That handler first offers the service to the
 * launchers found by otherSessionSockets(), through handOver() and connectOwnLauncher(), and runs
 * the stop command only when none takes it. endPipe and exitStop are process-wide and have no
 * lock.
 */
#include "TrayStart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QSaveFile>
#include <QSettings>
#include <QSocketNotifier>
#include <QTranslator>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/Processes.h"
#include "platform/Session.h"
#include "Window/Display.h"

extern char** environ;

namespace tray {

namespace {

// Read end first, write end second; -1 means quitOnEndSignals() has not made the pipe yet.
int endPipe[2] = {-1, -1};

// Runs in signal context, so it only calls write(), which is async-signal-safe. The pipe does not
// block: when it is full the byte is dropped, which loses nothing, as unread bytes already wake
// the notifier.
void onEndSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(endPipe[1], &byte, 1);
}

// What the exit handler stops; plain data, as it runs after Qt may be gone.
struct ExitStop {
    pid_t service = -1;
    std::string program;
    std::string folder;
    int stopWaitMs = 0;
    int endWaitMs = 0;
    // This launcher's socket; the others beside it are asked to take the
    // service before it is stopped.
    std::string ownSocket;
};

// Constructed before stopAtExit() registers the handler, so its strings are destroyed only after
// the handler has run.
ExitStop exitStop;

// True when the watched process has ended within `ms`.
bool endsWithin(int watch, int ms)
{
    // Also used on sockets by handOver(), where ready means data or a closed peer. With 0 ms it
    // only looks; a timeout or a poll error gives false.
    pollfd p{watch, POLLIN, 0};
    int ready;
    do
        ready = ::poll(&p, 1, ms);
    while (ready < 0 && errno == EINTR);
    return ready > 0;
}

void runStopAtExit()
{
    const ExitStop stop = exitStop;
    // Disarmed before any work, from a copy, so the same service is not handled twice.
    exitStop.service = -1;
    if (stop.service <= 0)
        return;
    const int service = platform::openProcessWatch(stop.service);
    if (service < 0)
        return;  // already gone
    if (!endsWithin(service, 0) && !stop.ownSocket.empty() &&
        handOver(stop.service, otherSessionSockets(stop.ownSocket), handOverWaitMs)) {
        std::fprintf(stderr, "TalvexTray: ending; the service is left to the launcher of another session\n");
    } else if (!endsWithin(service, 0)) {
        std::fprintf(stderr, "TalvexTray: ending; stopping the service it started\n");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The command starts in `folder` without changing the launcher's own working directory.
        posix_spawn_file_actions_addchdir_np(&actions, stop.folder.c_str());
        char* const arguments[] = {const_cast<char*>(stop.program.c_str()), const_cast<char*>("stop"), nullptr};
        pid_t command = -1;
        if (::posix_spawn(&command, stop.program.c_str(), &actions, nullptr, arguments, environ) == 0) {
            // This wait covers the stop command alone; the service gets its own wait below. The
            // waitpid() after it uses WNOHANG, so a command that hangs cannot hold up the exit any
            // longer.
            const int watch = platform::openProcessWatch(command);
            if (watch >= 0) {
                endsWithin(watch, stop.stopWaitMs);
                ::close(watch);
            }
            ::waitpid(command, nullptr, WNOHANG);
        }
        posix_spawn_file_actions_destroy(&actions);
        if (!endsWithin(service, stop.endWaitMs))
            std::fprintf(stderr, "TalvexTray: Talvex has not ended after the stop command; left running\n");
    }
    ::close(service);
}

}  // namespace

namespace {

QString runtimeFolder()
{
    // A variable that is unset or names no existing folder falls back to the temporary folder.
    // Lock and sockets share this choice, which keeps them side by side.
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::tempPath();
    return folder;
}

QString perSession(const QString& stem, const char* extension)
{
    return QString::fromStdString(platform::perSessionName(stem.toStdString(), extension));
}

}  // namespace

QString instanceLockPath()
{
    // The uid is in the name because the fallback folder may be shared between accounts.
    return QDir(runtimeFolder()).filePath(perSession(QStringLiteral("TalvexTrayMutex-%1").arg(::getuid()), ".lock"));
}

QString instanceSocketPath()
{
    // otherSessionSockets() looks for this same stem and extension, so a change here must be made
    // there too.
    return QDir(runtimeFolder()).filePath(perSession(QStringLiteral("TalvexTray-%1").arg(::getuid()), ".socket"));
}

QString controlSocketPath()
{
    return talvexFolder() + QLatin1Char('/') + perSession(QStringLiteral("TalvexControl"), ".socket");
}

// With uid 1000 it accepts "TalvexTray-1000.socket" and "TalvexTray-1000-x.socket", but not
// "TalvexTray-10001.socket", as a dash must follow the uid. An unreadable folder gives an empty
// list.
std::vector<std::string> otherSessionSockets(const std::string& own)
{
    // Plain calls: this runs at process exit too.
    std::vector<std::string> found;
    const std::string::size_type slash = own.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string(".") : own.substr(0, slash);
    const std::string prefix = "TalvexTray-" + std::to_string(::getuid());
    const std::string suffix = ".socket";
    DIR* listing = ::opendir(folder.c_str());
    if (!listing)
        return found;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        const bool plain = name == prefix + suffix;
        // The size test asks for at least one character between the dash and the suffix, and keeps
        // the suffix compare below from starting before the name does.
        const bool session = name.size() > prefix.size() + 1 + suffix.size() && name.compare(0, prefix.size() + 1, prefix + "-") == 0 &&
                             name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
        const std::string path = folder + "/" + name;
        // `own` is compared as text, so it has to be spelled as folder, slash and name, like the
        // paths built here.
        if ((plain || session) && path != own)
            found.push_back(path);
    }
    ::closedir(listing);
    return found;
}

int connectOwnLauncher(const std::string& path)
{
    // The node and the peer behind it must both be this account's: in a
    // shared folder anyone may bind a name of ours.
    const uid_t account = ::geteuid();
    struct stat node {};
    sockaddr_un address{};
    // A path that would leave no room for the closing zero is refused rather than cut. lstat()
    // judges a symbolic link itself, which then fails the socket test.
    if (path.size() >= sizeof address.sun_path || ::lstat(path.c_str(), &node) != 0 || !S_ISSOCK(node.st_mode) ||
        node.st_uid != account)
        return -1;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    ucred peer{};
    socklen_t length = sizeof peer;
    // The peer is asked for after connecting, since the node may have been replaced since lstat().
    // On success the caller owns the descriptor and closes it.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer ||
        peer.uid != account) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// For pid 4321 the request is "take 4321" and a newline. Launchers are asked in turn, and one that
// cannot be reached, stays silent or answers anything but "taken" is passed over.
bool handOver(long pid, const std::vector<std::string>& sockets, int waitMs)
{
    const std::string request = "take " + std::to_string(pid) + "\n";
    for (const std::string& path : sockets) {
        const int fd = connectOwnLauncher(path);
        if (fd < 0)
            continue;
        std::string answer;
        // MSG_NOSIGNAL turns a peer that has already closed into a failed send instead of a
        // SIGPIPE that would end the launcher.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[64];
            // The answer may come in pieces, so reading goes on to the newline, 64 bytes or a
            // closed peer; `waitMs` applies to each piece.
            while (answer.find('\n') == std::string::npos && answer.size() < 64 && endsWithin(fd, waitMs)) {
                const ssize_t got = ::read(fd, buffer, sizeof buffer);
                if (got <= 0)
                    break;
                answer.append(buffer, static_cast<size_t>(got));
            }
        }
        ::close(fd);
        if (answer == "taken\n")
            return true;
    }
    return false;
}

bool leaveDisplayToService(long pid)
{
    const std::string text =
        crypto::window::handedOverDisplayText(static_cast<pid_t>(pid), crypto::window::processDisplay());
    // QSaveFile writes to a temporary file and renames it in commit(), so a reader finds the old
    // text or the whole new one. A failed write makes commit() return false.
    QSaveFile file(QString::fromStdString(crypto::window::handedOverDisplayPath()));
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    file.write(text.data(), static_cast<qint64>(text.size()));
    return file.commit();
}

// A `Locale` of "en_US" wins even on a Russian system. With "de_DE" set, a "ru_RU" system gives
// Russian and a "de_DE" system gives English.
bool wantsEnglish(const QString& systemLocale, const QString& settingsPath)
{
    QString locale = systemLocale;
    if (QFileInfo(settingsPath).isFile()) {
        QSettings settings(settingsPath, QSettings::IniFormat);
        settings.setIniCodec("utf-8");
        locale = settings.value(QStringLiteral("Locale"), systemLocale).toString();
    }
    if (locale == QLatin1String("en_US"))
        return true;
    if (locale == QLatin1String("ru_RU") || systemLocale == QLatin1String("ru_RU"))
        return false;
    return true;
}

QString settingsPath()
{
    return QDir::homePath() + QStringLiteral("/.Talvex/config_admin.ini");
}

QString talvexFolder()
{
    // The result of mkdir() is not looked at: a folder that exists keeps its mode, and the path is
    // returned either way.
    const QString folder = QDir::homePath() + QStringLiteral("/.Talvex");
    ::mkdir(QFile::encodeName(folder).constData(), 0700);
    return folder;
}

bool loadQtRussian(QTranslator& translator)
{
    return translator.load(QStringLiteral("qt_ru"), QLibraryInfo::location(QLibraryInfo::TranslationsPath));
}

bool loadEnglish(QTranslator& translator)
{
    return translator.load(QStringLiteral(":/translation_en"));
}

void quitOnEndSignals()
{
    // A second call changes nothing. When the pipe cannot be made, the signals keep the handling
    // they had.
    if (endPipe[0] >= 0 || ::pipe2(endPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(endPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte;
        // Empties the pipe, or the notifier would fire again for the same bytes; the read fails
        // once nothing is left, as the pipe does not block.
        while (::read(endPipe[0], &byte, 1) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes many interrupted calls but not poll(), which is why endsWithin() repeats
    // on EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGHUP, SIGTERM, SIGINT})
        ::sigaction(signal, &action, nullptr);
}

void stopAtExit(long pid, const QString& program, const QString& folder, int stopWaitMs, int endWaitMs,
                const QString& ownSocket)
{
    // The static makes atexit() run once, however often the service changes; later calls only
    // replace the stored data.
    static const bool registered = std::atexit(runStopAtExit) == 0;
    if (!registered)
        return;
    exitStop.ownSocket = QFile::encodeName(ownSocket).toStdString();
    exitStop.program = QFile::encodeName(program).toStdString();
    exitStop.folder = QFile::encodeName(folder).toStdString();
    exitStop.stopWaitMs = stopWaitMs;
    exitStop.endWaitMs = endWaitMs;
    // Set last, because a positive pid is what arms the handler: by then the rest belongs to this
    // service.
    exitStop.service = static_cast<pid_t>(pid);
}

void forgetStopAtExit()
{
    // The handler stays registered and returns at once on this value.
    exitStop.service = -1;
}

}  // namespace tray
