// A launcher made as TalvexTray's main makes it (its instance lock and
// socket of the session), with its programs named on the command line
// (folder, service name), for tests that end it as a desktop session ends:
// signals, or the X server going away.
#include <QApplication>
#include <QLockFile>
#include <QStringList>

#include <cstdio>
#include <memory>

#include "TrayGUI.h"
#include "TrayStart.h"
#include "WindowRunner.h"

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tray_child FOLDER SERVICE\n");
        return 2;
    }
    // One per desktop session, and reachable by a second start, as the
    // program is.
    QLockFile instance(tray::instanceLockPath());
    if (!instance.tryLock(0)) {
        std::fprintf(stderr, "tray_child: a launcher of this session runs already\n");
        return 4;
    }
    talvex::windows::WindowRunner runner;
    if (!runner.ready()) {
        std::fprintf(stderr, "tray_child: no display to run on\n");
        return 3;
    }
    QApplication::setQuitOnLastWindowClosed(false);
    tray::quitOnEndSignals();
    TrayGUI::Programs programs;
    programs.folder = QString::fromUtf8(argv[1]);
    programs.service = QString::fromUtf8(argv[2]);
    programs.control = QStringLiteral("no-control-here");
    auto window = std::make_unique<TrayGUI>(programs);
    window->listenForSecondStarts(tray::instanceSocketPath());
    window->setArguments({});
    const int result = runner.application()->exec();
    window.reset();
    return result;
}
