#include "Process.h"

#include <QSocketNotifier>

#include <unistd.h>

#include "platform/Platform.h"
#include "platform/Processes.h"

Process::Process(const QByteArray& name, QObject* parent) : QObject(parent), name_(name) {}

Process::~Process()
{
    release();
}

bool Process::findRunning()
{
    std::string user;
    try {
        user = platform::userName();
    } catch (const std::exception&) {
        return false;
    }
    for (const platform::ProcessEntry& entry : platform::listProcesses()) {
        if (!platform::runsProgram(entry, name_.toStdString()))
            continue;
        pid_ = entry.pid;
        const std::string owner = platform::processOwnerName(entry.pid);
        if (owner != "Undefined" && !owner.empty() && owner == user)
            return true;
    }
    pid_ = -1;
    return false;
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
