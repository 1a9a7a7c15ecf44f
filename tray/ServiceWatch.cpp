/*
 * Finds the user's running service and watches it until it ends. The look goes first to the
 * configured port and falls back to the service lock; what it found stays readable even when it is
 * not the service. attach relies on the id from that look, and the end of the process releases the
 * watch before finished() is emitted.
 */
#include "ServiceWatch.h"

#include <QSocketNotifier>

#include <QDebug>
#include <QFile>

#include <unistd.h>

#include "Config.h"
#include "TrayStart.h"
#include "platform/Platform.h"
#include "platform/Processes.h"

namespace {

// The port of the service's configuration, as the service reads it.
std::optional<uint16_t> configuredPort()
{
    // A config that cannot be opened or read gives no port instead of an error, which leaves
    // findRunning with the lock alone.
    try {
        QFile config(QString::fromStdString(
            (platform::commonDataFolder() / "Talvex" / platform::userName() / "config.txt").string()));
        if (!config.open(QIODevice::ReadOnly))
            return std::nullopt;
        return config::configuredPort(config.readAll().toStdString());
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace

Process::Process(const QByteArray& name, QObject* parent) : QObject(parent), name_(name) {}

Process::~Process()
{
    release();
}

bool Process::findRunning()
{
    // The account's service holds the lock in its ".Talvex"; a program that
    // is merely named alike (a test's service, `Talvex stop`) holds none.
    const std::string folder = tray::talvexFolder().toStdString();
    const std::optional<uint16_t> port = configuredPort();
    holder_ = platform::PortHolder();
    try {
        if (port)
            holder_ = platform::portHolder(folder, *port);
    } catch (const std::exception& error) {
        // Without the socket table the lock alone tells.
        qDebug().noquote() << "Can not tell who holds the service's port: " + QString::fromStdString(error.what());
        holder_ = platform::PortHolder();
    }
    // The lock is asked only when there is no port or nobody was found at it. Another account's
    // program there skips this step and stays in holder_, where the launcher reads it to explain
    // why it starts nothing.
    if (!port || holder_.kind == platform::PortHolder::Kind::none) {
        holder_.pid = platform::runningService(folder);
        if (holder_.pid > 0) {
            holder_.kind = platform::PortHolder::Kind::service;
            holder_.locked = true;
        }
    }
    // Only a holder of kind service yields an id; -1 makes attach refuse.
    pid_ = holder_.kind == platform::PortHolder::Kind::service ? holder_.pid : -1;
    return pid_ > 0;
}

bool Process::attach()
{
    if (pid_ < 0)
        return false;
    handle_ = platform::openProcessWatch(pid_);
    if (handle_ < 0)
        return false;
    attached_ = true;
    notifier_ = new QSocketNotifier(handle_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        // Released first, so a slot of finished() that asks exitCode() gets detachedExitCode.
        release();
        emit finished();
    });
    return true;
}

int Process::exitCode() const
{
    return handle_ < 0 ? detachedExitCode : exitCode_;
}

QString Process::ownerName(int pid)
{
    return QString::fromStdString(platform::processOwnerName(pid));
}

void Process::release()
{
    if (notifier_) {
        notifier_->setEnabled(false);
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    if (handle_ >= 0) {
        ::close(handle_);
        handle_ = -1;
    }
    attached_ = false;
}
