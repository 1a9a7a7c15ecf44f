/*
 * Holds the countdown BlockFaultNow counts down, and its test setter.
 */
#include "FaultSeam.h"

u32 blockFaultCountdown = 0;

namespace gostkern_internal {
void InjectBlockFault(u32 n) { blockFaultCountdown = n; }
}
