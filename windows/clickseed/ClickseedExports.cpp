// Exports of the clickseed library.
#include "clickseed.h"

#include "BioRng.h"
#include "Clickseed.h"
#include "WindowRunner.h"

#include <QApplication>
#include <QDebug>
#include <QIcon>

#include <cstring>
#include <exception>

using talvex::clickseed::BioRng;

extern "C" int BIORNG_InitWindow()
{
    try {
        BioRng::instance().restart();
        talvex::windows::WindowRunner runner;
        if (!runner.ready())
            return 0;
        if (runner.ownsApplication()) {
            runner.application()->setWindowIcon(QIcon(QStringLiteral(":/key.png")));
            runner.application()->setQuitOnLastWindowClosed(true);
        }
        // Declared after the runner so that it is destroyed first: a widget must not outlive the
        // QApplication, which the runner may own.
        talvex::clickseed::Clickseed dialog;
        if (runner.exec(dialog) == QDialog::Accepted)
            return 1;
        // Only an accepted dialog leaves the collection in place for BIORNG_GetResult.
        BioRng::instance().wipe();
        return 0;
    } catch (const std::exception& e) {
        qDebug() << e.what();
        BioRng::instance().wipe();
        return 0;
    }
}

extern "C" int BIORNG_NoDisplay()
{
    try {
        return talvex::windows::WindowRunner::displayMissing() ? 1 : 0;
    } catch (const std::exception& e) {
        qDebug() << e.what();
        return 0;
    }
}

extern "C" int BIORNG_GetResult(unsigned char* out)
{
    if (!out)
        return 0;
    BioRng& rng = BioRng::instance();
    try {
        // The digest is taken from the output pool, so wiping has to come second.
        rng.result(out);
        rng.wipe();
        return 1;
    } catch (const BioRngException&) {
        std::memset(out, 0, talvex::clickseed::kResultSize);
        rng.wipe();
        throw;
    } catch (const std::exception& e) {
        // Other standard exceptions change type here, because BioRngException is the definition
        // shared with callers. The handler for that class must stand first, since it derives from
        // std::exception.
        std::memset(out, 0, talvex::clickseed::kResultSize);
        rng.wipe();
        throw BioRngException(e.what());
    }
}
