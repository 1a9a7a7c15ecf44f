// The operating system's random source, buffered (getrandom, through the
// vDSO where the kernel offers it there).
#ifndef GOSTKERN_KERNEL_SYSTEMRANDOM_H
#define GOSTKERN_KERNEL_SYSTEMRANDOM_H

#include "../Types.h"

// Fills buffer with length bytes; false when the source fails.
bool SystemRandomFill(void* buffer, u64 length);

namespace gostkern_internal {
// Reads the source through the vDSO (when the kernel has it there) or by the
// system call; returns whether the vDSO is now in use. Test use only.
bool SetSystemRandomVdso(bool on);
}

#endif
