#include "TrayStart.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLibraryInfo>
#include <QSettings>
#include <QSocketNotifier>
#include <QTranslator>

#include <fcntl.h>
#include <sys/stat.h>
#include <signal.h>
#include <unistd.h>

namespace tray {

namespace {

int hangUpPipe[2] = {-1, -1};

void onHangUp(int)
{
    const char byte = 1;
    [[maybe_unused]] ssize_t written = ::write(hangUpPipe[1], &byte, 1);
}

}  // namespace

QString instanceLockPath()
{
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::tempPath();
    return QDir(folder).filePath(QStringLiteral("TalvexTrayMutex-%1.lock").arg(::getuid()));
}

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

void quitOnHangUp()
{
    if (hangUpPipe[0] >= 0 || ::pipe2(hangUpPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(hangUpPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, [] {
        char byte;
        while (::read(hangUpPipe[0], &byte, 1) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onHangUp;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGHUP, &action, nullptr);
}

}  // namespace tray
