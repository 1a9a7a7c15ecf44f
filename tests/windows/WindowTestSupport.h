// Drives the window of one library call from inside its modal loop.
#ifndef TALVEX_WINDOW_TEST_SUPPORT_H
#define TALVEX_WINDOW_TEST_SUPPORT_H

#include "WindowRunner.h"

#include <QApplication>
#include <QDialog>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <functional>

namespace windowtest {

// Runs body(window) once the next window is shown; the window is closed
// afterwards if the body left it open, so a failing body never hangs a test.
template <class Window>
class Drive {
public:
    explicit Drive(std::function<void(Window&)> body)
    {
        talvex::windows::setShownHook([body, this](QDialog& dialog) {
            ran = true;
            auto* window = qobject_cast<Window*>(&dialog);
            if (!window) {
                ADD_FAILURE() << "unexpected window " << dialog.metaObject()->className();
            } else {
                body(*window);
            }
            if (dialog.isVisible())
                dialog.reject();
        });
    }
    ~Drive() { talvex::windows::setShownHook({}); }
    Drive(const Drive&) = delete;
    Drive& operator=(const Drive&) = delete;

    bool ran = false;
};

// A picture of the window in TALVEX_SCREENSHOT_DIR, when that is set.
inline void screenshot(QWidget& widget, const QString& name)
{
    const QString folder = qEnvironmentVariable("TALVEX_SCREENSHOT_DIR");
    if (!folder.isEmpty())
        widget.grab().save(folder + "/" + name);
}

}  // namespace windowtest

#endif
