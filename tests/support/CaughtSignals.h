// Whether a process has a handler in place for a signal, as /proc shows it.
#ifndef TALVEX_TESTS_CAUGHT_SIGNALS_H
#define TALVEX_TESTS_CAUGHT_SIGNALS_H

#include <sys/types.h>

#include <fstream>
#include <string>

namespace testsupport {

// True once the process catches the signal (its "SigCgt" mask holds it).
inline bool catchesSignal(pid_t pid, int signal)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("SigCgt:", 0) == 0)
            return ((std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1) != 0;
    }
    return false;
}

}  // namespace testsupport

#endif
