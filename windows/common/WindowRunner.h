// Runs one modal window of a window library on the calling thread.
#ifndef TALVEX_WINDOW_RUNNER_H
#define TALVEX_WINDOW_RUNNER_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QApplication;
class QDialog;

namespace talvex::windows {

// Borrows the caller's QApplication, or makes one for the lifetime of the
// runner when the process has none. Not ready when no window can be shown
// (where Qt would abort the process): no platform Qt would try has its plugin
// installed and, for xcb, an X server with the screen DISPLAY names or, for
// Wayland, a compositor on the socket; also a non-GUI application object, or
// an application that lives on another thread.
class WindowRunner {
public:
    WindowRunner();
    ~WindowRunner();
    WindowRunner(const WindowRunner&) = delete;
    WindowRunner& operator=(const WindowRunner&) = delete;

    bool ready() const { return app_ != nullptr; }
    // True when a runner made now would not be ready for want of a display:
    // the process has no application and no platform Qt would try can start.
    static bool displayMissing();
    // True when the application was made by this runner.
    bool ownsApplication() const { return owned_ != nullptr; }
    QApplication* application() const { return app_; }

    // Shows the dialog modally and returns QDialog::exec()'s result.
    int exec(QDialog& dialog);

private:
    // The application's arguments ("-platform" and the platform checked)
    // live as long as the application.
    std::string platform_;
    std::vector<char*> argv_;
    int argc_ = 0;
    std::unique_ptr<QApplication> owned_;
    QApplication* app_ = nullptr;
};

// Test seam: called once with every dialog right after it is shown.
void setShownHook(std::function<void(QDialog&)> hook);

// Overwrites n bytes in a way the compiler keeps.
void wipe(void* p, unsigned long n);

}  // namespace talvex::windows

#endif
