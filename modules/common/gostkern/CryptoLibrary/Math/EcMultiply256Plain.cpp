// Multiply for the 256-bit curves: ADX, p = 2^(64N) - c0 in the plain domain.
#include "EcPointKernels.h"

GK_EC_DEFINE_MULTIPLY(4, true, true, true)
