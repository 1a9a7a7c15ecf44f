#include "WindowRunner.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QLibrary>
#include <QPluginLoader>
#include <QThread>
#include <QTimer>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// A connection to the X server named by DISPLAY, on a screen that server has.
// libxcb is loaded at run time: it is there wherever Qt's xcb platform is,
// and the project need not link it. Held open until Qt has its own
// connection: an X server without other clients resets when the last one
// leaves, and Qt aborts when it meets a server in the middle of that.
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
        getSetup_ = reinterpret_cast<GetSetup>(dlsym(lib_, "xcb_get_setup"));
        rootsLength_ = reinterpret_cast<RootsLength>(dlsym(lib_, "xcb_setup_roots_length"));
        if (!connect_ || !hasError_ || !disconnect_ || !getSetup_ || !rootsLength_)
            return;
        for (int attempt = 0; attempt < 10 && !connection_; ++attempt) {
            if (attempt > 0)
                QThread::msleep(50);  // a server that is resetting answers again soon
            int screen = 0;
            connection_ = connect_(nullptr, &screen);
            const int error = connection_ ? hasError_(connection_) : 0;
            if (error == invalidScreen) {
                disconnect_(connection_);  // the server answered: no use asking again
                connection_ = nullptr;
                return;
            }
            if (connection_ && error == 0) {
                // Qt aborts on a screen number the server lacks (":0.5").
                const void* setup = getSetup_(connection_);
                ok_ = setup != nullptr && screen >= 0 && screen < rootsLength_(setup);
                if (!ok_)
                    return;
            } else if (connection_) {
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
    static constexpr int invalidScreen = 6;  // XCB_CONN_CLOSED_INVALID_SCREEN
    using Connect = void* (*)(const char*, int*);
    using HasError = int (*)(void*);
    using Disconnect = void (*)(void*);
    using GetSetup = const void* (*)(void*);
    using RootsLength = int (*)(const void*);
    void* lib_ = nullptr;
    Connect connect_ = nullptr;
    HasError hasError_ = nullptr;
    Disconnect disconnect_ = nullptr;
    GetSetup getSetup_ = nullptr;
    RootsLength rootsLength_ = nullptr;
    void* connection_ = nullptr;
    bool ok_ = false;
};

// Whether a Wayland compositor listens where the Wayland client library
// looks: WAYLAND_DISPLAY (default "wayland-0"), under XDG_RUNTIME_DIR unless
// it is an absolute path.
bool waylandAnswers()
{
    if (!env("WAYLAND_SOCKET").empty())
        return true;  // a connection handed over by the parent
    std::string name = env("WAYLAND_DISPLAY");
    if (name.empty())
        name = "wayland-0";
    std::string path = name;
    if (name.front() != '/') {
        const std::string runtime = env("XDG_RUNTIME_DIR");
        if (runtime.empty())
            return false;
        path = runtime + "/" + name;
    }
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

// Keys of the platform plugins Qt can load: the folder QT_QPA_PLATFORM_PLUGIN_PATH
// names and "platforms" under each library path. Read from the plugins'
// metadata, without loading them.
std::vector<std::string> platformPluginKeys()
{
    QStringList folders;
    const std::string own = env("QT_QPA_PLATFORM_PLUGIN_PATH");
    if (!own.empty())
        folders << QString::fromStdString(own);
    for (const QString& path : QCoreApplication::libraryPaths())
        folders << path + QStringLiteral("/platforms");
    std::vector<std::string> keys;
    for (const QString& folder : folders) {
        const QDir dir(folder);
        for (const QString& file : dir.entryList(QDir::Files)) {
            if (!QLibrary::isLibrary(file))
                continue;
            const QJsonObject meta = QPluginLoader(dir.absoluteFilePath(file)).metaData();
            if (!meta.value(QStringLiteral("IID")).toString().startsWith(
                    QStringLiteral("org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface")))
                continue;
            for (const QJsonValue& key : meta.value(QStringLiteral("MetaData")).toObject().value(QStringLiteral("Keys")).toArray())
                keys.push_back(key.toString().toLower().toStdString());
        }
    }
    return keys;
}

// The platforms Qt would try, in its order: the ";"-separated QT_QPA_PLATFORM,
// else its default (Wayland first in a Wayland session, then xcb). Each
// entry is a name with optional ":"-separated arguments.
std::vector<std::string> platformCandidates()
{
    std::vector<std::string> candidates;
    const std::string list = env("QT_QPA_PLATFORM");
    if (list.empty()) {
        if (env("XDG_SESSION_TYPE") == "wayland")
            candidates.push_back("wayland");
        candidates.push_back("xcb");
        return candidates;
    }
    size_t start = 0;
    while (start <= list.size()) {
        const size_t end = std::min(list.find(';', start), list.size());
        if (end > start)
            candidates.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return candidates;
}

std::string platformName(const std::string& entry)
{
    std::string name = entry.substr(0, entry.find(':'));
    for (char& c : name)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return name;
}

// The first platform Qt could start on: its plugin is installed and, for
// xcb and Wayland, a server answers. Empty when there is none; Qt would
// abort the process on every one of them.
std::string usablePlatform(std::unique_ptr<XProbe>& probe)
{
    const std::vector<std::string> keys = platformPluginKeys();
    for (const std::string& entry : platformCandidates()) {
        const std::string name = platformName(entry);
        if (std::find(keys.begin(), keys.end(), name) == keys.end())
            continue;
        if (name == "xcb") {
            if (env("DISPLAY").empty())
                continue;
            auto x = std::make_unique<XProbe>();
            if (!x->ok())
                continue;
            probe = std::move(x);
        } else if (name.rfind("wayland", 0) == 0) {
            if (!waylandAnswers())
                continue;
        }
        return entry;
    }
    return std::string();
}

char appName[] = "talvex-window";
char platformOption[] = "-platform";

}  // namespace

WindowRunner::WindowRunner()
{
    if (QCoreApplication* existing = QCoreApplication::instance()) {
        auto* gui = qobject_cast<QApplication*>(existing);
        if (gui && gui->thread() == QThread::currentThread())
            app_ = gui;
        return;
    }
    std::unique_ptr<XProbe> probe;
    platform_ = usablePlatform(probe);
    if (platform_.empty())
        return;
    // The platform checked is the one Qt starts on, whatever else it would try first.
    argv_ = {appName, platformOption, platform_.data(), nullptr};
    argc_ = 3;
    owned_ = std::make_unique<QApplication>(argc_, argv_.data());
    app_ = owned_.get();
}

bool WindowRunner::displayMissing()
{
    if (QCoreApplication::instance() != nullptr)
        return false;
    std::unique_ptr<XProbe> probe;
    return usablePlatform(probe).empty();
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
