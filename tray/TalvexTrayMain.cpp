// TalvexTray: keeps the user's Talvex service running from the notification area.
#include <QApplication>
#include <QFile>
#include <QLocale>
#include <QLockFile>
#include <QStringList>
#include <QTranslator>

#include <clocale>
#include <cstdio>
#include <memory>

#include "TrayGUI.h"
#include "TrayStart.h"
#include "WindowRunner.h"
#include "platform/Platform.h"

int main(int argc, char* argv[])
{
    // A desktop launcher may start us without standard streams; the GUI we
    // start inherits what we hold there.
    platform::openMissingStandardStreams();

    QLockFile instance(tray::instanceLockPath());
    if (!instance.tryLock(0)) {
        // Not silently: the running launcher shows its menu.
        QCoreApplication second(argc, argv);
        if (TrayGUI::askRunningToShow(tray::instanceSocketPath()))
            std::fprintf(stderr, "TalvexTray runs already: its menu is shown\n");
        else
            std::fprintf(stderr, "TalvexTray runs already (lock %s)\n",
                         QFile::encodeName(tray::instanceLockPath()).constData());
        return -1;
    }

    if (std::setlocale(LC_ALL, "ru_RU.utf8") == nullptr)
        std::setlocale(LC_ALL, "en_US.utf8");

    talvex::windows::WindowRunner runner;
    if (!runner.ready()) {
        std::fprintf(stderr, "TalvexTray: no display to run on\n");
        return 1;
    }
    QApplication* app = runner.application();

    QApplication::setApplicationName(QStringLiteral("TalvexTray"));
    QApplication::setQuitOnLastWindowClosed(false);
    tray::quitOnEndSignals();
    // A menu starts us by our plain path: we run in ~/.Talvex.
    platform::enterUserFolder();

    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromUtf8(argv[i]);

    // The language the administration GUI was set to; Qt's own texts follow it.
    auto translator = std::make_unique<QTranslator>();
    if (tray::wantsEnglish(QLocale::system().name(), tray::settingsPath())) {
        if (tray::loadEnglish(*translator))
            QApplication::installTranslator(translator.get());
    } else if (tray::loadQtRussian(*translator)) {
        QApplication::installTranslator(translator.get());
    }

    auto window = std::make_unique<TrayGUI>();
    window->listenForSecondStarts(tray::instanceSocketPath());
    window->setArguments(arguments);
    const int result = app->exec();
    window.reset();
    translator.reset();
    return result;
}
