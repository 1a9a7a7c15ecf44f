// filehash: shows the GOST R 34.11-2012 digest of a chosen file.
#include <QApplication>
#include <QTranslator>

#include <cstdio>

#include "FileHashWindow.h"
#include "WindowRunner.h"
#include "platform/Platform.h"

int main()
{
    // Started from a desktop entry without standard streams, the display
    // connection would take their numbers.
    platform::openMissingStandardStreams();
    talvex::windows::WindowRunner runner;
    if (!runner.ready()) {
        std::fprintf(stderr, "filehash: no display to run on\n");
        return 2;
    }
    QApplication::setApplicationName(QStringLiteral("filehash"));
    // The window speaks Russian; so do the dialog and the box Qt draws for it.
    QTranslator qtTexts;
    if (FileHashWindow::loadQtRussian(qtTexts))
        QApplication::installTranslator(&qtTexts);
    FileHashWindow window;
    window.show();
    return runner.application()->exec();
}
