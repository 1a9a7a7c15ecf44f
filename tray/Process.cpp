/*
 * Finds the account's service by the lock it holds and watches that process until it ends.
 * findRunning has to come first, since attach opens its watch on the process id kept there. When
 * the watch becomes readable, it is released and finished() is emitted.
 */
#include "Process.h"

#include <QSocketNotifier>

#include <unistd.h>

#include "TrayStart.h"
#include "platform/Processes.h"

Process::Process(const QByteArray& name, QObject* parent) : QObject(parent), name_(name) {}

Process::~Process()
{
    release();
}

bool Process::findRunning()
{
    // The account's service holds the lock in its ".Talvex"; a program that
    // is merely named alike (a test's service, `Talvex stop`) holds none.
    pid_ = platform::runningService(tray::talvexFolder().toStdString());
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
    // This can run inside the notifier's own signal, so the notifier is only disabled here and
    // deleted later, and that before its descriptor is closed.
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
