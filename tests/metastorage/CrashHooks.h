// Counts the process's file calls while armed and kills the process with
// SIGKILL right before the call numbered `killAt` (1-based), as a crash would.
#ifndef TALVEX_TESTS_METASTORAGE_CRASH_HOOKS_H
#define TALVEX_TESTS_METASTORAGE_CRASH_HOOKS_H

#include <string>
#include <vector>

namespace crashhooks {

// killAt 0: count only.
void arm(unsigned long killAt);
// Stops counting; the number of calls seen while armed.
unsigned long disarm();
// The names of the calls seen while armed, in order (count-only runs).
std::vector<std::string> calls();

}  // namespace crashhooks

#endif
