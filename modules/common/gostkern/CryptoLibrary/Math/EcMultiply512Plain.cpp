// Multiply for the 512-bit curves: ADX, p = 2^(64N) - c0 in the plain domain.
#include "EcPointKernels.h"

GK_EC_DEFINE_MULTIPLY(8, true, true, true)
