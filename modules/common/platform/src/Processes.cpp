#include "platform/Processes.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <limits.h>

#include "Passwd.h"

namespace platform {

namespace {

bool allDigits(const char* text)
{
    if (*text == '\0')
        return false;
    for (; *text; ++text)
        if (!std::isdigit(static_cast<unsigned char>(*text)))
            return false;
    return true;
}

bool sameIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

std::string readComm(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
}

std::string readExecutable(pid_t pid)
{
    char target[PATH_MAX];
    const std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
    if (length <= 0)
        return {};
    std::string path(target, static_cast<size_t>(length));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
        path.resize(path.size() - deleted.size());
    return path;
}

std::string readExecutableBase(pid_t pid)
{
    const std::string path = readExecutable(pid);
    return path.substr(path.find_last_of('/') + 1);
}

}  // namespace

std::string processExecutable(pid_t pid)
{
    return pid < 0 ? std::string() : readExecutable(pid);
}

std::vector<ProcessEntry> listProcesses()
{
    std::vector<ProcessEntry> found;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return found;
    while (dirent* item = ::readdir(proc)) {
        if (!allDigits(item->d_name))
            continue;
        ProcessEntry entry;
        entry.pid = static_cast<pid_t>(std::stol(item->d_name));
        entry.name = readComm(entry.pid);
        if (entry.name.empty())
            continue;  // ended meanwhile
        entry.executable = readExecutableBase(entry.pid);
        found.push_back(std::move(entry));
    }
    ::closedir(proc);
    std::sort(found.begin(), found.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return found;
}

bool runsProgram(const ProcessEntry& entry, const std::string& name)
{
    if (!entry.executable.empty() && sameIgnoringCase(entry.executable, name))
        return true;
    return sameIgnoringCase(entry.name, name.substr(0, 15));
}

std::string processOwnerName(pid_t pid)
{
    if (pid < 0)
        return {};
    struct stat info {};
    if (::stat(("/proc/" + std::to_string(pid)).c_str(), &info) != 0)
        return "Undefined";
    const std::optional<detail::PasswdEntry> owner = detail::passwdOfUid(info.st_uid);
    if (!owner)
        return "Undefined";
    return owner->name;
}

int openProcessWatch(pid_t pid)
{
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

}  // namespace platform
