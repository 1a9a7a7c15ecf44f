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

// A descriptor that becomes readable when the process ends (pidfd_open), or
// -1 with errno set. The caller closes it.
int openProcessWatch(pid_t pid);

}  // namespace platform

#endif
