// Processes in place of the Windows process snapshot and process handles:
// /proc for the list and the owners, pidfd for watching a process that is
// not our child.
#ifndef TALVEX_PLATFORM_PROCESSES_H
#define TALVEX_PLATFORM_PROCESSES_H

#include <string>
#include <sys/types.h>
#include <vector>

namespace platform {

// One entry of the process list.
struct ProcessEntry {
    pid_t pid = -1;
    std::string name;        // command name (/proc/<pid>/comm, at most 15 bytes)
    std::string executable;  // base name of /proc/<pid>/exe; empty when it cannot be read
};

// Every process the system shows under /proc, by ascending id. Processes that
// end while the list is read are left out.
std::vector<ProcessEntry> listProcesses();

// True when the entry runs the program `name`: the base name of its executable
// or its command name (a script's name; the kernel keeps 15 bytes of it)
// equals `name` without regard to ASCII case.
bool runsProgram(const ProcessEntry& entry, const std::string& name);

// Account name of the user owning the process; empty for a negative id,
// "Undefined" when the process or its owner cannot be read.
std::string processOwnerName(pid_t pid);

// Full path of the process's executable (/proc/<pid>/exe); empty when it
// cannot be read.
std::string processExecutable(pid_t pid);

// The running service of an account's folder (its ".Talvex") is the process
// that holds the file "service.pid" there locked (a POSIX write lock on the
// whole file, which the system drops when the process ends); the file holds
// its id in decimal for people to read.
extern const char* const serviceLockName;

// Takes the folder's service lock for the rest of this process: 0 when taken
// (the descriptor stays open, close-on-exec), else the id of the process that
// holds it. The file must be a regular file of the folder's owner (no link, no
// FIFO); std::system_error when it cannot be opened so.
pid_t holdServiceLock(const std::string& folder);

// The process that holds the folder's service lock, or -1 when none does. The
// lock file and that process must both belong to the folder's owner and to
// this process's account (any account for root), so nothing another account
// planted, nor another account's service (its folder reached through a
// link), is ever named. The holder itself may ask
// too (it is answered its own id without the file being opened).
pid_t runningService(const std::string& folder);

// A descriptor that becomes readable when the process ends (pidfd_open), or
// -1 with errno set. The caller closes it.
int openProcessWatch(pid_t pid);

}  // namespace platform

#endif
