// Temporaries: their names, their writers, and the sweep of a folder's
// dead writers' temporaries once per process (see SafeFiles.h).
#include "safefiles/SafeFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

namespace {

std::atomic<unsigned long> temporaryCounter{0};

bool AllDigits(const char* from, const char* to)
{
    if (from >= to) {
        return false;
    }
    for (const char* c = from; c < to; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
    }
    return true;
}

// The number of the digits from..to, 0 when it is no process id.
pid_t PidOf(const char* from, const char* to)
{
    if (!AllDigits(from, to) || to - from > 10) {
        return 0;
    }
    const long pid = strtol(from, nullptr, 10);
    return pid > 0 && pid <= 0x3fffffff ? static_cast<pid_t>(pid) : 0;
}

// The start time of process `pid` in clock ticks since boot (field 22 of
// /proc/<pid>/stat), or 0 when there is no such process or it can not be read.
unsigned long long StartTimeOf(pid_t pid)
{
    char path[32];
    snprintf(path, sizeof path, "/proc/%ld/stat", static_cast<long>(pid));
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[1024];
    ssize_t got;
    do {
        got = read(fd, text, sizeof text - 1);
    } while (got < 0 && errno == EINTR);
    close(fd);
    if (got <= 0) {
        return 0;
    }
    text[got] = '\0';
    // The command name in parentheses may hold blanks and parentheses.
    const char* at = strrchr(text, ')');
    if (at == nullptr) {
        return 0;
    }
    ++at;
    for (int field = 3; field < 22 && at != nullptr; ++field) {
        at = strchr(at + 1, ' ');
    }
    return at != nullptr ? strtoull(at + 1, nullptr, 10) : 0;
}

std::atomic<pid_t> startPid{0};
std::atomic<unsigned long long> startTicks{0};

// This process's start time (kept per process id: a forked child has its own).
unsigned long long OwnStartTime()
{
    const pid_t self = getpid();
    if (startPid.load() != self) {
        startTicks = StartTimeOf(self);
        startPid = self;
    }
    return startTicks.load();
}

// Whether the writer of a temporary runs: a process of that id, and, when
// the name holds the writer's start time, one that started then (not a
// later process that took the id).
bool WriterRuns(pid_t pid, bool timed, unsigned long long start)
{
    if (pid == getpid()) {
        return !timed || start == OwnStartTime();
    }
    if (kill(pid, 0) != 0 && errno != EPERM) {
        return false;
    }
    if (!timed) {
        return true;
    }
    const unsigned long long running = StartTimeOf(pid);
    // Unreadable (/proc hidden): the id alone decides.
    return running == 0 || running == start;
}

// The writer's process id and start time (*timed false for the forms
// without one) of a temporary's name; pid 0 for a name that is none.
void ParseTemporary(const char* name, pid_t* pid, bool* timed, unsigned long long* start)
{
    *pid = 0;
    *timed = false;
    *start = 0;
    const char* end = name + strlen(name);
    if (name[0] == '.' && name[1] == '~') {
        // ".~<pid>-<n>" of earlier versions, ".~<pid>-<start>-<n>".
        const char* dash = strchr(name + 2, '-');
        if (dash == nullptr) {
            return;
        }
        const char* second = strchr(dash + 1, '-');
        if (second == nullptr) {
            *pid = AllDigits(dash + 1, end) ? PidOf(name + 2, dash) : 0;
            return;
        }
        if (second - dash - 1 > 20 || !AllDigits(dash + 1, second) || !AllDigits(second + 1, end)) {
            return;
        }
        *pid = PidOf(name + 2, dash);
        *timed = true;
        *start = strtoull(dash + 1, nullptr, 10);
        return;
    }
    // The key box's temporaries of earlier versions.
    static const char* const earlier[] = {"keyBoxPrng.tmp-", "keyBoxPrng.old.tmp-"};
    for (const char* prefix : earlier) {
        const size_t n = strlen(prefix);
        if (strncmp(name, prefix, n) == 0) {
            *pid = PidOf(name + n, end);
            return;
        }
    }
    // ".<file>.tmp-<pid>-<n>" of earlier versions: hidden, never an item.
    if (name[0] == '.' && name[1] != '\0') {
        const char* tail = nullptr;
        for (const char* at = strstr(name + 1, ".tmp-"); at != nullptr; at = strstr(at + 1, ".tmp-")) {
            tail = at;
        }
        const char* dash = tail != nullptr && tail > name + 1 ? strchr(tail + 5, '-') : nullptr;
        *pid = dash != nullptr && AllDigits(dash + 1, end) ? PidOf(tail + 5, dash) : 0;
    }
}

// The folders this process swept already, each held open so that its
// inode can not come back as another folder. Reset in a forked child.
struct SweptFolder {
    dev_t device;
    ino_t inode;
    int fd;
};
const size_t sweptKept = 64;
pthread_mutex_t sweptLock = PTHREAD_MUTEX_INITIALIZER;
SweptFolder swept[sweptKept];
size_t sweptCount = 0;
size_t sweptNext = 0;
pid_t sweptPid = 0;

// Whether the folder was swept by this process; else marks it swept.
bool SweptBefore(int folder)
{
    struct stat st;
    if (fstat(folder, &st) != 0) {
        return false;
    }
    pthread_mutex_lock(&sweptLock);
    if (sweptPid != getpid()) {
        for (size_t i = 0; i < sweptCount; ++i) {
            close(swept[i].fd);
        }
        sweptCount = 0;
        sweptNext = 0;
        sweptPid = getpid();
    }
    bool found = false;
    for (size_t i = 0; i < sweptCount && !found; ++i) {
        found = swept[i].device == st.st_dev && swept[i].inode == st.st_ino;
    }
    if (!found) {
        const int held = fcntl(folder, F_DUPFD_CLOEXEC, 0);
        if (held >= 0) {
            size_t slot = sweptCount;
            if (sweptCount < sweptKept) {
                ++sweptCount;
            } else {
                // The oldest entry makes room: that folder is swept again later.
                slot = sweptNext;
                close(swept[slot].fd);
                sweptNext = (sweptNext + 1) % sweptKept;
            }
            swept[slot] = SweptFolder{st.st_dev, st.st_ino, held};
        }
    }
    pthread_mutex_unlock(&sweptLock);
    return found;
}

}  // namespace

extern "C" {

int TemporaryName(char* name, size_t size)
{
    const int n = snprintf(name, size, ".~%ld-%llu-%lu", static_cast<long>(getpid()), OwnStartTime(),
                           temporaryCounter++);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    return 0;
}

pid_t TemporaryWriter(const char* name)
{
    pid_t pid;
    bool timed;
    unsigned long long start;
    ParseTemporary(name, &pid, &timed, &start);
    return pid;
}

int IsDeadWritersTemporary(int folder, const char* name)
{
    pid_t pid;
    bool timed;
    unsigned long long start;
    ParseTemporary(name, &pid, &timed, &start);
    if (pid == 0) {
        return 0;
    }
    // Only the running account's own, in a folder of its own.
    const uid_t self = geteuid();
    struct stat owner;
    struct stat st;
    if (fstat(folder, &owner) != 0 || owner.st_uid != self ||
        fstatat(folder, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) || st.st_uid != self) {
        return 0;
    }
    return !WriterRuns(pid, timed, start);
}

void RemoveDeadTemporaries(int folder)
{
    SweptBefore(folder);
    struct stat owner;
    if (fstat(folder, &owner) != 0 || owner.st_uid != geteuid()) {
        return;
    }
    const int copy = dup(folder);
    if (copy < 0) {
        return;
    }
    DIR* dir = fdopendir(copy);
    if (dir == nullptr) {
        close(copy);
        return;
    }
    while (const dirent* entry = readdir(dir)) {
        if (IsDeadWritersTemporary(folder, entry->d_name)) {
            unlinkat(folder, entry->d_name, 0);
        }
    }
    closedir(dir);
}

void SweepFolderOnce(int folder)
{
    if (!SweptBefore(folder)) {
        RemoveDeadTemporaries(folder);
    }
}

}  // extern "C"
