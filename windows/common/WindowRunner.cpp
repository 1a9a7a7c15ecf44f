#include "WindowRunner.h"

#include <QApplication>
#include <QDialog>
#include <QThread>
#include <QTimer>

#include <dlfcn.h>
#include <cstdlib>
#include <cstring>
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

// The X server named by DISPLAY answers. libxcb is loaded at run time: it is
// there wherever Qt's xcb platform is, and the project need not link it.
bool xDisplayReachable()
{
    void* lib = dlopen("libxcb.so.1", RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return false;
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    auto connect = reinterpret_cast<Connect>(dlsym(lib, "xcb_connect"));
    auto hasError = reinterpret_cast<HasError>(dlsym(lib, "xcb_connection_has_error"));
    auto disconnect = reinterpret_cast<Disconnect>(dlsym(lib, "xcb_disconnect"));
    bool ok = false;
    if (connect && hasError && disconnect) {
        void* c = connect(nullptr, nullptr);
        if (c) {
            ok = hasError(c) == 0;
            disconnect(c);
        }
    }
    dlclose(lib);
    return ok;
}

int appArgc = 1;
char appName[] = "talvex-window";
char* appArgv[] = {appName, nullptr};

}  // namespace

bool displayAvailable()
{
    const std::string platform = env("QT_QPA_PLATFORM");
    const std::string x = env("DISPLAY");
    const std::string wayland = env("WAYLAND_DISPLAY");
    if (platform.empty() && x.empty() && wayland.empty())
        return false;
    // Qt's xcb platform aborts when it finds no X server: try one first.
    if (platform.empty())
        return x.empty() ? true : xDisplayReachable();
    if (platform.rfind("xcb", 0) == 0)
        return !x.empty() && xDisplayReachable();
    if (platform.rfind("wayland", 0) == 0)
        return !wayland.empty();
    return true;
}

WindowRunner::WindowRunner()
{
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        auto* gui = qobject_cast<QApplication*>(existing);
        if (gui && gui->thread() == QThread::currentThread())
            app_ = gui;
        return;
    }
    if (!displayAvailable())
        return;
    appArgc = 1;
    owned_ = std::make_unique<QApplication>(appArgc, appArgv);
    app_ = owned_.get();
}

WindowRunner::~WindowRunner()
{
    // Items and timers the window disposed of with deleteLater go now, before
    // an application made here is destroyed.
    if (app_)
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
