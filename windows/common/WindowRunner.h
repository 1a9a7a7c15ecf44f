// Runs one modal window of a window library on the calling thread.
#ifndef TALVEX_WINDOW_RUNNER_H
#define TALVEX_WINDOW_RUNNER_H

#include <functional>
#include <memory>

class QApplication;
class QDialog;

namespace talvex::windows {

// Borrows the caller's QApplication, or makes one for the lifetime of the
// runner when the process has none. Not ready when no window can be shown:
// no display (QT_QPA_PLATFORM, DISPLAY and WAYLAND_DISPLAY all unset, or an
// X server that does not answer), a non-GUI application object, or an
// application that lives on another thread.
class WindowRunner {
public:
    WindowRunner();
    ~WindowRunner();
    WindowRunner(const WindowRunner&) = delete;
    WindowRunner& operator=(const WindowRunner&) = delete;

    bool ready() const { return app_ != nullptr; }
    // True when the application was made by this runner.
    bool ownsApplication() const { return owned_ != nullptr; }
    QApplication* application() const { return app_; }

    // Shows the dialog modally and returns QDialog::exec()'s result.
    int exec(QDialog& dialog);

private:
    std::unique_ptr<QApplication> owned_;
    QApplication* app_ = nullptr;
};

// Test seam: called once with every dialog right after it is shown.
void setShownHook(std::function<void(QDialog&)> hook);

// Overwrites n bytes in a way the compiler keeps.
void wipe(void* p, unsigned long n);

}  // namespace talvex::windows

#endif
