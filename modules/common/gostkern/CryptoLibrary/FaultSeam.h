// Test seam of the block checks: disturbs one block computation on request,
// so that tests can see the inverse check catch it.
#ifndef GOSTKERN_FAULT_SEAM_H
#define GOSTKERN_FAULT_SEAM_H

#include "Types.h"

extern u32 blockFaultCountdown;  // 0: off; n: the n-th checked block from now is disturbed

// True once, for the block the countdown points at.
inline bool BlockFaultNow()
{
    if (__builtin_expect(blockFaultCountdown == 0, 1)) {
        return false;
    }
    return --blockFaultCountdown == 0;
}

namespace gostkern_internal {
// Disturbs the n-th checked block operation from now (0 cancels). Test use only.
void InjectBlockFault(u32 n);
}

#endif
