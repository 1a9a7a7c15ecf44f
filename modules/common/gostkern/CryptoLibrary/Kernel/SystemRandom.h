// The operating system's random source, buffered (getrandom).
#ifndef GOSTKERN_KERNEL_SYSTEMRANDOM_H
#define GOSTKERN_KERNEL_SYSTEMRANDOM_H

#include "../Types.h"

// Fills buffer with length bytes; false when the source fails.
bool SystemRandomFill(void* buffer, u64 length);

#endif
