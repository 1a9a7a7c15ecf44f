// Test main of the GUI tests: a temporary HOME, our Application on the
// offscreen platform, and the scripted desktop installed before any test.
#include "AdminTestSupport.h"

#include "Application.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <cstdlib>

namespace {
ScriptedInteraction* scripted = nullptr;
QString home;
}  // namespace

ScriptedInteraction& desktop() { return *scripted; }
QString testHome() { return home; }

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir dir;
    home = dir.path();
    setenv("HOME", home.toLocal8Bit().constData(), 1);
    // The service's configuration is read from here: none unless a test writes one.
    setenv("TALVEX_COMMON_DATA", (home + "/common").toLocal8Bit().constData(), 1);
    if (!std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    Application app(argc, argv);
    ScriptedInteraction interaction;
    scripted = &interaction;
    Interaction::install(&interaction);
    const int result = RUN_ALL_TESTS();
    Interaction::install(nullptr);
    return result;
}
