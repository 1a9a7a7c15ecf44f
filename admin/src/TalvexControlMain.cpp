// TalvexControl: the administration GUI of the Talvex service.
#include "AdminGUI.h"
#include "Application.h"
#include "Requester.h"
#include "Settings.h"
#include "WindowRaise.h"
#include "platform/Platform.h"
#include "platform/Session.h"

#include <QDir>
#include <QFont>
#include <QIcon>
#include <QLockFile>
#include <QStyleFactory>

#include <clocale>
#include <cstdio>
#include <cstdlib>

namespace {

// Qt aborts without a screen to show on; say so instead.
bool haveDisplay()
{
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (platform && *platform) || (display && *display) || (wayland && *wayland);
}

}  // namespace

int main(int argc, char** argv)
{
    // Started without output streams (a tray started so hands its own on),
    // the lock file and the X connection would take their numbers.
    platform::openMissingStandardStreams();
    // A menu starts us by our plain path: we run in ~/.Talvex.
    platform::enterUserFolder();

    // One instance per desktop session of the user: a lock in the user's own
    // folder, cleared when its owner has died.
    QLockFile instanceLock(talvexFolder() + "/" +
                           QString::fromStdString(platform::perSessionName("TalvexControlMutex", ".lock")));
    instanceLock.setStaleLockTime(0);
    if (!instanceLock.tryLock(0))
        return -1;

    if (!std::setlocale(LC_ALL, "ru_RU.utf8"))
        std::setlocale(LC_ALL, "en_US.utf8");

    if (!haveDisplay()) {
        std::fputs("TalvexControl: no display to show the window on\n", stderr);
        return 1;
    }

    auto* app = new Application(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QApplication::setFont(QFont("Segoe UI", 10));
    QApplication::setWindowIcon(QIcon(":/admin.png"));

    auto* settings = new Settings(QDir::homePath() + "/.Talvex/config_admin.ini");
    Settings::setInstance(settings);
    app->setTranslator(settings->isOpened() ? settings->locale() : QString("DEFAULT"));

    auto* window = new AdminGUI;
    Requester* requester = Requester::instance();
    QObject::connect(window, &AdminGUI::setTranslation, app, &Application::setTranslator);
    QObject::connect(app, &Application::translateAll, window, &AdminGUI::translateAll);
    QObject::connect(requester, &Requester::sendConnectionRez, window, &AdminGUI::connectionChanged);
    QObject::connect(requester, &Requester::setGUIEnabled, window, &AdminGUI::setGUIEnabled);
    QObject::connect(app, &QCoreApplication::aboutToQuit, requester, &Requester::deleteUser);

    window->show();
    RaiseListener raiseRequests(window);
    requester->setUrl(settings->serverPort());

    const int result = app->exec();
    delete window;
    delete app;
    return result;
}
