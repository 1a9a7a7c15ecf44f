// A launcher made as TalvexTray's main makes it, with its programs named on
// the command line (folder, service name), for tests that end it as a
// desktop session ends: signals, or the X server going away.
#include <QApplication>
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
    window->setArguments({});
    const int result = runner.application()->exec();
    window.reset();
    return result;
}
