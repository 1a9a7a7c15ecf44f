// A service process that the launcher found running and did not start.
#ifndef TALVEX_TRAY_PROCESS_H
#define TALVEX_TRAY_PROCESS_H

#include <QByteArray>
#include <QObject>
#include <QString>

#include "platform/ServicePort.h"

class QSocketNotifier;

class Process : public QObject {
    Q_OBJECT
public:
    // The code reported once no process is held. Linux cannot impose it on
    // another process; it is only logged.
    static constexpr int detachedExitCode = 62097;

    explicit Process(const QByteArray& name, QObject* parent = nullptr);
    // Stops watching; the process itself is left running.
    ~Process() override;

    // Looks for the current user's service: the process that holds the
    // service lock of ~/.Talvex, or one of the user's listening on the
    // configured port (a service of an earlier release), as
    // platform::portHolder finds it; true when one is found, its id kept.
    bool findRunning();
    // What the last look found at the port (another account's program, say).
    const platform::PortHolder& portHolder() const { return holder_; }
    // Watches the found process; false when it cannot be opened. When it
    // ends, the watch is released and finished() is emitted.
    bool attach();
    // detachedExitCode while no process is held; otherwise the last known code
    // (only a parent learns a process's exit status on Linux).
    int exitCode() const;
    int pid() const { return pid_; }

    // Account name of the process's owner; empty for a negative id,
    // "Undefined" when it cannot be read.
    static QString ownerName(int pid);

signals:
    void finished();

private:
    void release();

    platform::PortHolder holder_;
    QByteArray name_;
    int pid_ = -1;
    int exitCode_ = -1;
    bool attached_ = false;
    int handle_ = -1;
    QSocketNotifier* notifier_ = nullptr;
};

#endif
