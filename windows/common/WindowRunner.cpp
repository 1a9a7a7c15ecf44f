#include "WindowRunner.h"

#include <QApplication>
#include <QDialog>
#include <QThread>
#include <QTimer>

#include <dlfcn.h>
#include <cstdlib>
#include <string>

namespace talvex::windows {

namespace {

std::function<void(QDialog&)>& shownHook()
{
    static std::function<void(QDialog&)> hook;
    return hook;
}

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? std::string(v) : std::string();
}

// A connection to the X server named by DISPLAY. libxcb is loaded at run
// time: it is there wherever Qt's xcb platform is, and the project need not
// link it. Held open until Qt has its own connection: an X server without
// other clients resets when the last one leaves, and Qt aborts when it meets
// a server in the middle of that.
class XProbe {
public:
    XProbe()
    {
        lib_ = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
        if (!lib_)
            return;
        connect_ = reinterpret_cast<Connect>(dlsym(lib_, "xcb_connect"));
        hasError_ = reinterpret_cast<HasError>(dlsym(lib_, "xcb_connection_has_error"));
        disconnect_ = reinterpret_cast<Disconnect>(dlsym(lib_, "xcb_disconnect"));
        if (!connect_ || !hasError_ || !disconnect_)
            return;
        for (int attempt = 0; attempt < 10 && !ok_; ++attempt) {
            if (attempt > 0)
                QThread::msleep(50);  // a server that is resetting answers again soon
            connection_ = connect_(nullptr, nullptr);
            ok_ = connection_ && hasError_(connection_) == 0;
            if (!ok_ && connection_) {
                disconnect_(connection_);
                connection_ = nullptr;
            }
        }
    }
    ~XProbe()
    {
        if (connection_)
            disconnect_(connection_);
        if (lib_)
            dlclose(lib_);
    }
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;
    bool ok() const { return ok_; }

private:
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    void* lib_ = nullptr;
    Connect connect_ = nullptr;
    HasError hasError_ = nullptr;
    Disconnect disconnect_ = nullptr;
    void* connection_ = nullptr;
    bool ok_ = false;
};

enum class Display { None, X, Other };

// What Qt would open: an X display, another platform, or nothing.
Display displayKind()
{
    const std::string platform = env("QT_QPA_PLATFORM");
    const std::string x = env("DISPLAY");
    const std::string wayland = env("WAYLAND_DISPLAY");
    if (platform.empty())
        return !x.empty() ? Display::X : !wayland.empty() ? Display::Other : Display::None;
    if (platform.rfind("xcb", 0) == 0)
        return x.empty() ? Display::None : Display::X;
    if (platform.rfind("wayland", 0) == 0)
        return wayland.empty() ? Display::None : Display::Other;
    return Display::Other;
}

int appArgc = 1;
char appName[] = "talvex-window";
char* appArgv[] = {appName, nullptr};

}  // namespace

WindowRunner::WindowRunner()
{
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        auto* gui = qobject_cast<QApplication*>(existing);
        if (gui && gui->thread() == QThread::currentThread())
            app_ = gui;
        return;
    }
    const Display kind = displayKind();
    if (kind == Display::None)
        return;
    std::unique_ptr<XProbe> probe;
    if (kind == Display::X) {
        probe = std::make_unique<XProbe>();
        if (!probe->ok())
            return;
    }
    appArgc = 1;
    owned_ = std::make_unique<QApplication>(appArgc, appArgv);
    app_ = owned_.get();
}

WindowRunner::~WindowRunner()
{
    // Items and timers the window disposed of with deleteLater go now, before
    // the application made here is destroyed; a borrowed one's loop does it.
    if (owned_)
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

int WindowRunner::exec(QDialog& dialog)
{
    if (shownHook()) {
        QDialog* d = &dialog;
        QTimer::singleShot(0, d, [d] {
            if (shownHook())
                shownHook()(*d);
        });
    }
    return dialog.exec();
}

void setShownHook(std::function<void(QDialog&)> hook)
{
    shownHook() = std::move(hook);
}

void wipe(void* p, unsigned long n)
{
    if (p && n)
        explicit_bzero(p, n);
}

}  // namespace talvex::windows
